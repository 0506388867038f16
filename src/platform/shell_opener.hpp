#pragma once

// Handing work to the desktop: opening a URL or a folder with the user's default handler,
// showing a file in its folder, opening the system's notification settings. Every action is
// started and not awaited; success means the request was handed over, not that a window came up.
// The base class can do none of it and says so.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/process_runner.hpp"

namespace tallyfern::platform {

class ShellOpener {
  public:
    virtual ~ShellOpener() = default;
    // Opens the URL exactly as given with the default handler.
    [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) const;
    // Opens the folder in the file manager.
    [[nodiscard]] virtual std::expected<void, std::string> open_folder(
        const std::filesystem::path& folder) const;
    // Shows the file in the file manager (its folder, with the file selected where the platform
    // can).
    [[nodiscard]] virtual std::expected<void, std::string> reveal_file(
        const std::filesystem::path& file) const;
    // Opens the system's notification settings page.
    [[nodiscard]] virtual std::expected<void, std::string> open_notification_settings() const;
};

// `xdg-open` from PATH for URLs and folders (the folder of a file for reveal), and the settings
// program of the running desktop for notifications: `gnome-control-center notifications`, else
// `systemsettings kcm_notifications`. Each is launched by the opener's own process runner (an
// argument vector, never a shell; standard streams on /dev/null; a session of its own), which
// reaps it. A folder's xdg-open is watched for kLaunchWatch, so that one that finds no file
// manager and gives up is a failure; it blocks the caller that long at most.
class XdgShellOpener final : public ShellOpener {
  public:
    explicit XdgShellOpener(std::shared_ptr<const Environment> environment);
    ~XdgShellOpener() override;

    std::expected<void, std::string> open_url(std::string_view url) const override;
    std::expected<void, std::string> open_folder(
        const std::filesystem::path& folder) const override;
    std::expected<void, std::string> reveal_file(const std::filesystem::path& file) const override;
    std::expected<void, std::string> open_notification_settings() const override;

  private:
    std::shared_ptr<const Environment> environment_;
    std::unique_ptr<ProcessRunner> runner_;
};

using SystemShellOpener = XdgShellOpener;

}  // namespace tallyfern::platform
