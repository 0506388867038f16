#pragma once

// System-wide keyboard shortcuts. The desktop shell implements the service (it needs the window
// system) and injects it into the core; the base class has none and says so.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tallyfern::platform {

enum class ShortcutEvent { Pressed, Released };
using ShortcutHandler = std::function<void(ShortcutEvent)>;

// Modifier bits of a parsed shortcut.
enum ShortcutModifier : std::uint8_t {
    kShortcutCtrl = 1,
    kShortcutShift = 2,
    kShortcutAlt = 4,
    kShortcutSuper = 8,
};

// A shortcut in the settings' form: modifier names, then one key, joined with "+" (Ctrl+Shift+K).
struct ShortcutChord {
    std::uint8_t modifiers = 0;
    // The key's canonical name: an upper-case letter, a digit, "F1" to "F24", one printable
    // ASCII character, or a named key such as "Enter", "Space", "ArrowUp", "PageDown".
    std::string key;

    bool operator==(const ShortcutChord&) const = default;
};

// Parses the text; names are matched without regard to case (Ctrl or Control, Shift, Alt, Super
// or Meta). Fails with a sentence on an unknown modifier, a missing key or more than one key.
[[nodiscard]] std::expected<ShortcutChord, std::string> parse_shortcut(std::string_view text);

class GlobalShortcut {
  public:
    virtual ~GlobalShortcut() = default;
    // Registers the shortcut; the handler is called on the main thread for each press and
    // release. Fails when the text does not parse, the combination is taken or the system
    // refuses.
    [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(
        std::string_view shortcut, ShortcutHandler handler);
    [[nodiscard]] virtual std::expected<void, std::string> unregister_shortcut(
        std::string_view shortcut);
    // Whether the shortcut is registered by this program now.
    virtual bool is_registered(std::string_view shortcut) const;
};

}  // namespace tallyfern::platform
