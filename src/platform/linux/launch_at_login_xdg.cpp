#include <string>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/regular_file.hpp"

namespace tallyfern::platform {
namespace {

namespace fs = std::filesystem;

// An autostart entry is a few lines; anything larger is not one we can judge.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The value of `key` in the [Desktop Entry] group, as written (still escaped).
std::optional<std::string_view> entry_value(std::string_view text, std::string_view key) {
    bool in_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.starts_with('[')) {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group || line.starts_with('#')) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string_view name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        if (name != key) {
            continue;
        }
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        return value;
    }
    return std::nullopt;
}

// A desktop-entry string value with its escapes undone; nothing on an unknown escape.
std::optional<std::string> unescape_string(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) {
            return std::nullopt;
        }
        switch (value[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::string desktop_entry_exec(const fs::path& program) {
    std::string quoted = "\"";
    for (const char c : program.native()) {
        switch (c) {
            case '"':
            case '`':
            case '$':
            case '\\':
                quoted += '\\';
                quoted += c;
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::optional<std::vector<std::string>> desktop_entry_exec_arguments(std::string_view value) {
    const auto text = unescape_string(value);
    if (!text) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c == '%') {
            if (i + 1 < text->size() && (*text)[i + 1] == '%') {
                current += '%';
                in_argument = true;
                ++i;
                continue;
            }
            return std::nullopt;
        }
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (i + 1 == text->size()) {
                    return std::nullopt;
                }
                const char next = (*text)[++i];
                if (next != '"' && next != '`' && next != '$' && next != '\\') {
                    return std::nullopt;
                }
                current += next;
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_argument) {
                arguments.push_back(std::move(current));
                current.clear();
                in_argument = false;
            }
            continue;
        }
        in_argument = true;
        if (c == '"') {
            quoted = true;
        } else {
            current += c;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    if (in_argument) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

XdgAutostart::XdgAutostart(fs::path autostart_folder, std::string identifier, std::string name,
                           fs::path launch_path)
    : entry_(std::move(autostart_folder) / (identifier + ".desktop")),
      name_(std::move(name)),
      launch_path_(std::move(launch_path)) {}

std::expected<void, std::string> XdgAutostart::enable() {
    if (const std::error_code error = create_private_directories(entry_.parent_path())) {
        return std::unexpected("The autostart folder could not be created: " + error.message());
    }
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    for (const char c : name_) {
        text += (c == '\n' || c == '\r') ? ' ' : c;
    }
    text += "\nExec=" + desktop_entry_exec(launch_path_);
    text += "\nX-GNOME-Autostart-enabled=true\n";
    if (const std::error_code error = platform::write_file_atomically(entry_, text)) {
        return std::unexpected("The autostart entry could not be written: " + error.message());
    }
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
    std::error_code error;
    fs::remove(entry_, error);
    if (error) {
        return std::unexpected("The autostart entry could not be removed: " + error.message());
    }
    return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() const {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(entry_, error);
    if (status.type() == fs::file_type::not_found) {
        return false;
    }
    if (error) {
        return std::unexpected("The autostart entry could not be read: " + error.message());
    }
    const auto text = read_regular_file(entry_, kMaxEntryBytes);
    if (!text) {
        return std::unexpected(std::string("The autostart entry could not be read."));
    }
    if (const auto hidden = entry_value(*text, "Hidden"); hidden && *hidden == "true") {
        return false;
    }
    if (const auto enabled = entry_value(*text, "X-GNOME-Autostart-enabled");
        enabled && *enabled == "false") {
        return false;
    }
    const auto exec = entry_value(*text, "Exec");
    if (!exec) {
        return false;
    }
    const auto arguments = desktop_entry_exec_arguments(*exec);
    return arguments && arguments->size() == 1 && fs::path(arguments->front()) == launch_path_;
}

std::optional<fs::path> autostart_folder(const KnownFolders& folders) {
    auto config = folders.config();
    if (!config) {
        return std::nullopt;
    }
    return *config / "autostart";
}

std::unique_ptr<LaunchAtLogin> system_launch_at_login(const KnownFolders& folders,
                                                      std::string identifier, std::string name,
                                                      fs::path launch_path) {
    auto folder = autostart_folder(folders);
    if (!folder) {
        return std::make_unique<LaunchAtLogin>();
    }
    return std::make_unique<XdgAutostart>(std::move(*folder), std::move(identifier),
                                          std::move(name), std::move(launch_path));
}

}  // namespace tallyfern::platform
