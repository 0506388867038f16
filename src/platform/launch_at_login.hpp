#pragma once

// Starting the program when the user signs in. The base class cannot and says so.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.hpp"

namespace tallyfern::platform {

class LaunchAtLogin {
  public:
    virtual ~LaunchAtLogin() = default;
    // The program's executable, without arguments, starts at sign-in.
    [[nodiscard]] virtual std::expected<void, std::string> enable();
    [[nodiscard]] virtual std::expected<void, std::string> disable();
    // Whether it is on; a failure when that cannot be read.
    [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() const;
};

// An XDG autostart entry `<identifier>.desktop` in the autostart folder. It is on when the
// entry's Exec names exactly the launch path and it is not hidden; enabling rewrites the entry
// whole (a hand-edited or foreign one is replaced), disabling removes it.
class XdgAutostart final : public LaunchAtLogin {
  public:
    XdgAutostart(std::filesystem::path autostart_folder, std::string identifier, std::string name,
                 std::filesystem::path launch_path);

    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;
    std::expected<bool, std::string> is_enabled() const override;

    const std::filesystem::path& entry_path() const { return entry_; }

  private:
    std::filesystem::path entry_;
    std::string name_;
    std::filesystem::path launch_path_;
};

// `<config>/autostart`, when the platform names a configuration folder.
std::optional<std::filesystem::path> autostart_folder(const KnownFolders& folders);

// The autostart entry for this platform, or the base class when there is no folder for it.
std::unique_ptr<LaunchAtLogin> system_launch_at_login(const KnownFolders& folders,
                                                      std::string identifier, std::string name,
                                                      std::filesystem::path launch_path);

// The Exec value that runs the program as one argument with no field code: the path in double
// quotes with `"`, `` ` ``, `$` and `\` escaped and `%` doubled, then written as a desktop-entry
// string (backslashes doubled, control characters escaped).
std::string desktop_entry_exec(const std::filesystem::path& program);

// The arguments of an Exec value read back by the same rules; nothing when it is malformed or
// holds a field code other than "%%".
std::optional<std::vector<std::string>> desktop_entry_exec_arguments(std::string_view value);

}  // namespace tallyfern::platform
