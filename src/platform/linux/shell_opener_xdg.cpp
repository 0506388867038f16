#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/process_runner.hpp"
#include "platform/shell_opener.hpp"

namespace tallyfern::platform {
namespace {

constexpr std::string_view kNotificationSettingsMessage =
    "Notification settings could not be opened on this system.";

// The first executable regular file called `name` in PATH. Relative PATH entries are skipped,
// so the working directory never supplies the program.
std::optional<std::string> find_on_path(const Environment& environment, std::string_view name) {
    const std::optional<std::string> path = environment.get("PATH");
    if (!path) {
        return std::nullopt;
    }
    std::string_view rest = *path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            std::string candidate(entry);
            if (candidate.back() != '/') {
                candidate += '/';
            }
            candidate.append(name);
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

// xdg-open with the target as its one argument, watched for `watch`.
std::expected<void, std::string> xdg_open(const ProcessRunner& runner,
                                          const Environment& environment, std::string target,
                                          std::chrono::milliseconds watch) {
    const auto program = find_on_path(environment, "xdg-open");
    if (!program) {
        return std::unexpected(std::string("xdg-open was not found on PATH"));
    }
    if (auto started = runner.launch(ChildProgram{*program, {std::move(target)}, {}}, watch);
        !started) {
        return std::unexpected(std::move(started.error().message));
    }
    return {};
}

}  // namespace

XdgShellOpener::XdgShellOpener(std::shared_ptr<const Environment> environment)
    : environment_(environment ? std::move(environment)
                               : std::make_shared<const ProcessEnvironment>()),
      runner_(std::make_unique<PosixProcessRunner>()) {}

XdgShellOpener::~XdgShellOpener() = default;

std::expected<void, std::string> XdgShellOpener::open_url(std::string_view url) const {
    return xdg_open(*runner_, *environment_, std::string(url), std::chrono::milliseconds(0));
}

std::expected<void, std::string> XdgShellOpener::open_folder(
    const std::filesystem::path& folder) const {
    return xdg_open(*runner_, *environment_, folder.string(), kLaunchWatch);
}

std::expected<void, std::string> XdgShellOpener::reveal_file(
    const std::filesystem::path& file) const {
    // xdg-open has no way to select a file; its folder is opened instead.
    const std::filesystem::path folder = file.parent_path();
    if (folder.empty()) {
        return std::unexpected(std::string("the file has no folder"));
    }
    return xdg_open(*runner_, *environment_, folder.string(), kLaunchWatch);
}

std::expected<void, std::string> XdgShellOpener::open_notification_settings() const {
    static constexpr std::pair<std::string_view, std::string_view> kSettingsPrograms[] = {
        {"gnome-control-center", "notifications"},
        {"systemsettings", "kcm_notifications"},
    };
    for (const auto& [name, page] : kSettingsPrograms) {
        const auto program = find_on_path(*environment_, name);
        if (program && runner_->launch(ChildProgram{*program, {std::string(page)}, {}},
                                       std::chrono::milliseconds(0))) {
            return {};
        }
    }
    return std::unexpected(std::string(kNotificationSettingsMessage));
}

}  // namespace tallyfern::platform
