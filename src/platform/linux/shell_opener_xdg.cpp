#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell_opener.hpp"

extern char** environ;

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

std::string errno_text(int error) {
    const char* text = strerrordesc_np(error);
    return text != nullptr ? std::string(text) : std::string("Unknown error");
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool have_actions = false;
    bool have_attributes = false;
    ~SpawnSetup() {
        if (have_actions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (have_attributes) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts `program` with `arguments`, each one argv element, and leaves it running; a detached
// thread waits for it so it leaves no zombie behind.
std::expected<void, std::string> start_detached(const std::string& program,
                                                const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            return std::unexpected(std::string("an argument holds a NUL byte"));
        }
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
        return std::unexpected(errno_text(rc));
    }
    setup.have_actions = true;
    if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) {
        return std::unexpected(errno_text(rc));
    }
    setup.have_attributes = true;

    int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    }
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
    }
    if (rc == 0) {
        // A session of its own: the opened program outlives us and ignores our terminal.
        rc = posix_spawnattr_setflags(
            &setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc != 0) {
        return std::unexpected(errno_text(rc));
    }

    pid_t pid = 0;
    rc =
        posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (rc != 0) {
        return std::unexpected(errno_text(rc));
    }
    try {
        std::thread([pid] { reap(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: reap it now if it is already done; otherwise it stays a
        // zombie until we exit, which costs a process-table entry and nothing else.
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
    }
    return {};
}

std::expected<void, std::string> xdg_open(const Environment& environment, std::string target) {
    const auto program = find_on_path(environment, "xdg-open");
    if (!program) {
        return std::unexpected(std::string("xdg-open was not found on PATH"));
    }
    return start_detached(*program, {std::move(target)});
}

}  // namespace

XdgShellOpener::XdgShellOpener(std::shared_ptr<const Environment> environment)
    : environment_(environment ? std::move(environment)
                               : std::make_shared<const ProcessEnvironment>()) {}

std::expected<void, std::string> XdgShellOpener::open_url(std::string_view url) const {
    return xdg_open(*environment_, std::string(url));
}

std::expected<void, std::string> XdgShellOpener::open_folder(
    const std::filesystem::path& folder) const {
    return xdg_open(*environment_, folder.string());
}

std::expected<void, std::string> XdgShellOpener::reveal_file(
    const std::filesystem::path& file) const {
    // xdg-open has no way to select a file; its folder is opened instead.
    const std::filesystem::path folder = file.parent_path();
    if (folder.empty()) {
        return std::unexpected(std::string("the file has no folder"));
    }
    return xdg_open(*environment_, folder.string());
}

std::expected<void, std::string> XdgShellOpener::open_notification_settings() const {
    static constexpr std::pair<std::string_view, std::string_view> kSettingsPrograms[] = {
        {"gnome-control-center", "notifications"},
        {"systemsettings", "kcm_notifications"},
    };
    for (const auto& [name, page] : kSettingsPrograms) {
        const auto program = find_on_path(*environment_, name);
        if (program && start_detached(*program, {std::string(page)})) {
            return {};
        }
    }
    return std::unexpected(std::string(kNotificationSettingsMessage));
}

}  // namespace tallyfern::platform
