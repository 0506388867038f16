#include "platform/global_shortcut.hpp"

#include <array>
#include <vector>

#include "model/text.hpp"

namespace tallyfern::platform {
namespace {

constexpr std::string_view kInvalid = "The global shortcut could not be read.";

std::uint8_t modifier_bit(std::string_view name) {
    struct Name {
        std::string_view text;
        std::uint8_t bit;
    };
    static constexpr std::array<Name, 6> kNames{{{"Ctrl", kShortcutCtrl},
                                                 {"Control", kShortcutCtrl},
                                                 {"Shift", kShortcutShift},
                                                 {"Alt", kShortcutAlt},
                                                 {"Super", kShortcutSuper},
                                                 {"Meta", kShortcutSuper}}};
    for (const Name& entry : kNames) {
        if (ascii_iequals(name, entry.text)) {
            return entry.bit;
        }
    }
    return 0;
}

// Named keys with the spellings the settings screen writes first, then common short forms.
std::string named_key(std::string_view name) {
    struct Alias {
        std::string_view text;
        std::string_view canonical;
    };
    static constexpr std::array<Alias, 32> kAliases{{
        {"Enter", "Enter"},
        {"Return", "Enter"},
        {"Tab", "Tab"},
        {"Space", "Space"},
        {"Escape", "Escape"},
        {"Esc", "Escape"},
        {"Backspace", "Backspace"},
        {"Delete", "Delete"},
        {"Del", "Delete"},
        {"Insert", "Insert"},
        {"Ins", "Insert"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "PageUp"},
        {"PgUp", "PageUp"},
        {"PageDown", "PageDown"},
        {"PgDn", "PageDown"},
        {"ArrowUp", "ArrowUp"},
        {"Up", "ArrowUp"},
        {"ArrowDown", "ArrowDown"},
        {"Down", "ArrowDown"},
        {"ArrowLeft", "ArrowLeft"},
        {"Left", "ArrowLeft"},
        {"ArrowRight", "ArrowRight"},
        {"Right", "ArrowRight"},
        {"PrintScreen", "PrintScreen"},
        {"Pause", "Pause"},
        {"ScrollLock", "ScrollLock"},
        {"ContextMenu", "ContextMenu"},
        {"Plus", "+"},
        {"Minus", "-"},
        {"Comma", ","},
    }};
    for (const Alias& alias : kAliases) {
        if (ascii_iequals(name, alias.text)) {
            return std::string(alias.canonical);
        }
    }
    return {};
}

std::string canonical_key(std::string_view key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'a' && c <= 'z') {
            return std::string(1, static_cast<char>(c - 'a' + 'A'));
        }
        // Printable ASCII other than the blank (written "Space").
        if (c > ' ' && c < 0x7f) {
            return std::string(key);
        }
        return {};
    }
    if ((key[0] == 'F' || key[0] == 'f') && key.size() <= 3) {
        int number = 0;
        for (const char c : key.substr(1)) {
            if (c < '0' || c > '9') {
                return named_key(key);
            }
            number = number * 10 + (c - '0');
        }
        if (key[1] != '0' && number >= 1 && number <= 24) {
            return "F" + std::to_string(number);
        }
        return {};
    }
    return named_key(key);
}

}  // namespace

std::expected<ShortcutChord, std::string> parse_shortcut(std::string_view text) {
    // Split on "+"; a key of "+" itself is written at the end ("Ctrl++").
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    if (parts.size() >= 3 && parts[parts.size() - 1].empty() && parts[parts.size() - 2].empty()) {
        parts.pop_back();
        parts.back() = "+";
    }
    ShortcutChord chord;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::uint8_t bit = modifier_bit(trim_unicode(parts[i]));
        if (bit == 0) {
            return std::unexpected(std::string(kInvalid));
        }
        chord.modifiers |= bit;
    }
    std::string_view key = parts.back();
    if (key != "+") {
        key = trim_unicode(key);
    }
    chord.key = key.empty() ? std::string() : canonical_key(key);
    if (chord.key.empty()) {
        return std::unexpected(std::string(kInvalid));
    }
    return chord;
}

std::expected<void, std::string> GlobalShortcut::register_shortcut(std::string_view,
                                                                   ShortcutHandler) {
    return std::unexpected(std::string("Global shortcuts are not supported on this system."));
}

std::expected<void, std::string> GlobalShortcut::unregister_shortcut(std::string_view) {
    return std::unexpected(std::string("Global shortcuts are not supported on this system."));
}

bool GlobalShortcut::is_registered(std::string_view) const {
    return false;
}

}  // namespace tallyfern::platform
