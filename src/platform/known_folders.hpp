#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/environment.hpp"

namespace tallyfern::platform {

// The per-user folders the program keeps its files in. Each answer is absent when the platform
// cannot name the folder; nothing is created here. The base class knows no folder.
class KnownFolders {
  public:
    virtual ~KnownFolders() = default;
    // The user's home folder (stands for %USERPROFILE%).
    virtual std::optional<std::filesystem::path> home() const { return std::nullopt; }
    // Per-user application data that follows the user (the database lives here).
    virtual std::optional<std::filesystem::path> roaming_app_data() const { return std::nullopt; }
    // Per-user application data of this machine (the log lives here).
    virtual std::optional<std::filesystem::path> local_app_data() const { return std::nullopt; }
    // Per-user caches.
    virtual std::optional<std::filesystem::path> cache() const { return std::nullopt; }
    // Per-user configuration (the desktop's autostart entries live under it).
    virtual std::optional<std::filesystem::path> config() const { return std::nullopt; }
};

// XDG base directories: roaming data under $XDG_DATA_HOME (else ~/.local/share), local data under
// $XDG_STATE_HOME (else ~/.local/state), caches under $XDG_CACHE_HOME (else ~/.cache),
// configuration under $XDG_CONFIG_HOME (else ~/.config), home from $HOME. Relative values are
// ignored, as the XDG rules say.
class XdgKnownFolders final : public KnownFolders {
  public:
    explicit XdgKnownFolders(const Environment& environment) : environment_(environment) {}
    std::optional<std::filesystem::path> home() const override;
    std::optional<std::filesystem::path> roaming_app_data() const override;
    std::optional<std::filesystem::path> local_app_data() const override;
    std::optional<std::filesystem::path> cache() const override;
    std::optional<std::filesystem::path> config() const override;

  private:
    std::optional<std::filesystem::path> base(const char* variable, const char* fallback) const;
    const Environment& environment_;
};

// The folders of this platform for the process environment.
std::unique_ptr<KnownFolders> system_known_folders();

// Creates the folder and every missing ancestor; folders created here are readable only by the
// user (0700), existing ones are left as they are. An existing non-folder in the chain fails.
std::error_code create_private_directories(const std::filesystem::path& path);

}  // namespace tallyfern::platform
