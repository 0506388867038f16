#include "shell/global_shortcut_x11.hpp"

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a field `explicit`.
#define explicit xcb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cstdlib>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>

#include "shell/main_thread.hpp"

namespace tallyfern::shell {
namespace {

constexpr std::uint8_t kBadAccess = 10;
// The modifier bits of a key event's state (the rest are mouse buttons).
constexpr std::uint16_t kModifierBits = 0xff;

std::unexpected<std::string> failure(std::string text) {
    return std::unexpected(std::move(text));
}

xcb_keysym_t keysym_for(const std::string& key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'A' && c <= 'Z') {
            return XK_a + static_cast<xcb_keysym_t>(c - 'A');
        }
        // Latin-1 keysyms are the ASCII codes for printable characters.
        return static_cast<xcb_keysym_t>(static_cast<unsigned char>(c));
    }
    if (key[0] == 'F' && key.size() <= 3 && key[1] >= '1' && key[1] <= '9') {
        return XK_F1 + static_cast<xcb_keysym_t>(std::atoi(key.c_str() + 1) - 1);
    }
    struct Named {
        std::string_view name;
        xcb_keysym_t keysym;
    };
    static constexpr std::array<Named, 19> kNamed{{
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Space", XK_space},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"PrintScreen", XK_Print},
        {"Pause", XK_Pause},
        {"ScrollLock", XK_Scroll_Lock},
        {"ContextMenu", XK_Menu},
    }};
    for (const Named& named : kNamed) {
        if (named.name == key) {
            return named.keysym;
        }
    }
    return XCB_NO_SYMBOL;
}

std::uint16_t modifier_mask(std::uint8_t modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & platform::kShortcutCtrl) {
        mask |= XCB_MOD_MASK_CONTROL;
    }
    if (modifiers & platform::kShortcutShift) {
        mask |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers & platform::kShortcutAlt) {
        mask |= XCB_MOD_MASK_1;
    }
    if (modifiers & platform::kShortcutSuper) {
        mask |= XCB_MOD_MASK_4;
    }
    return mask;
}

std::vector<xcb_keycode_t> keycodes_for(xcb_connection_t* connection, xcb_keysym_t keysym) {
    std::vector<xcb_keycode_t> codes;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (symbols == nullptr) {
        return codes;
    }
    if (xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, keysym); found != nullptr) {
        for (const xcb_keycode_t* code = found; *code != XCB_NO_SYMBOL; ++code) {
            codes.push_back(*code);
        }
        std::free(found);
    }
    xcb_key_symbols_free(symbols);
    return codes;
}

// The modifier bit that NumLock sets in this keymap, 0 when it has none.
std::uint16_t find_numlock_mask(xcb_connection_t* connection) {
    const std::vector<xcb_keycode_t> numlock = keycodes_for(connection, XK_Num_Lock);
    if (numlock.empty()) {
        return 0;
    }
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (reply == nullptr) {
        return 0;
    }
    std::uint16_t mask = 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per_modifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
        for (int i = 0; i < per_modifier; ++i) {
            const xcb_keycode_t code = codes[modifier * per_modifier + i];
            for (const xcb_keycode_t wanted : numlock) {
                if (code != 0 && code == wanted) {
                    mask = static_cast<std::uint16_t>(1u << modifier);
                }
            }
        }
    }
    std::free(reply);
    return mask;
}

// Asks the server to report a held key once: repeated presses, one release.
void enable_detectable_auto_repeat(xcb_connection_t* connection) {
    if (auto* used = xcb_xkb_use_extension_reply(
            connection,
            xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
            nullptr)) {
        std::free(used);
    }
    if (auto* flags = xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr)) {
        std::free(flags);
    }
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(const platform::Environment& environment) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    const auto wayland = environment.get("WAYLAND_DISPLAY");
    if (x11 == nullptr || x11->connection() == nullptr || (wayland && !wayland->empty())) {
        unsupported_ = "Global shortcuts are not supported in this desktop session.";
        return;
    }
    connection_ = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    numlock_mask_ = find_numlock_mask(connection_);
    enable_detectable_auto_repeat(connection_);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11GlobalShortcut::~X11GlobalShortcut() {
    if (connection_ == nullptr) {
        return;
    }
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
    }
    std::lock_guard lock(mutex_);
    for (const Registration& registration : registrations_) {
        ungrab(registration);
    }
    xcb_flush(connection_);
}

std::vector<std::uint16_t> X11GlobalShortcut::lock_variants() const {
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numlock_mask_ != 0 && numlock_mask_ != XCB_MOD_MASK_LOCK) {
        variants.push_back(numlock_mask_);
        variants.push_back(static_cast<std::uint16_t>(numlock_mask_ | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

void X11GlobalShortcut::ungrab(const Registration& registration) {
    for (const xcb_keycode_t code : registration.keycodes) {
        for (const std::uint16_t variant : lock_variants()) {
            xcb_ungrab_key(connection_, code, root_,
                           static_cast<std::uint16_t>(registration.modifiers | variant));
        }
    }
}

std::expected<void, std::string> X11GlobalShortcut::register_shortcut(
    std::string_view shortcut, platform::ShortcutHandler handler) {
    auto chord = platform::parse_shortcut(shortcut);
    if (!chord) {
        return std::unexpected(std::move(chord.error()));
    }
    if (connection_ == nullptr) {
        return failure(unsupported_);
    }
    return on_main_thread([&] { return grab(*chord, std::move(handler)); });
}

std::expected<void, std::string> X11GlobalShortcut::grab(const platform::ShortcutChord& chord,
                                                         platform::ShortcutHandler handler) {
    {
        std::lock_guard lock(mutex_);
        for (const Registration& registration : registrations_) {
            if (registration.chord == chord) {
                return failure("The global shortcut is already registered.");
            }
        }
    }
    const xcb_keysym_t keysym = keysym_for(chord.key);
    Registration registration;
    registration.chord = chord;
    registration.modifiers = modifier_mask(chord.modifiers);
    registration.handler = std::move(handler);
    registration.keycodes =
        keysym == XCB_NO_SYMBOL ? std::vector<xcb_keycode_t>{} : keycodes_for(connection_, keysym);
    if (registration.keycodes.empty()) {
        return failure("The keyboard has no key for this global shortcut.");
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_keycode_t code : registration.keycodes) {
        for (const std::uint16_t variant : lock_variants()) {
            cookies.push_back(xcb_grab_key_checked(
                connection_, 0, root_, static_cast<std::uint16_t>(registration.modifiers | variant),
                code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool taken = false;
    bool refused = false;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            (error->error_code == kBadAccess ? taken : refused) = true;
            std::free(error);
        }
    }
    if (taken || refused) {
        // Grabs of ours that did succeed are released; one that failed is not ours to release,
        // and ungrabbing it is harmless for the other client (grabs belong to their client).
        ungrab(registration);
        xcb_flush(connection_);
        return failure(taken ? "Another program holds this global shortcut."
                             : "The window system refused the global shortcut.");
    }
    xcb_flush(connection_);
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
    return {};
}

std::expected<void, std::string> X11GlobalShortcut::unregister_shortcut(std::string_view shortcut) {
    auto chord = platform::parse_shortcut(shortcut);
    if (!chord) {
        return std::unexpected(std::move(chord.error()));
    }
    if (connection_ == nullptr) {
        return failure(unsupported_);
    }
    return on_main_thread([&]() -> std::expected<void, std::string> {
        std::lock_guard lock(mutex_);
        for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
            if (it->chord == *chord) {
                ungrab(*it);
                xcb_flush(connection_);
                registrations_.erase(it);
                return {};
            }
        }
        return failure("The global shortcut is not registered.");
    });
}

bool X11GlobalShortcut::is_registered(std::string_view shortcut) const {
    const auto chord = platform::parse_shortcut(shortcut);
    if (!chord) {
        return false;
    }
    std::lock_guard lock(mutex_);
    for (const Registration& registration : registrations_) {
        if (registration.chord == *chord) {
            return true;
        }
    }
    return false;
}

bool X11GlobalShortcut::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & ~0x80;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) {
        return false;
    }
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != root_) {
        return false;
    }
    const auto modifiers = static_cast<std::uint16_t>(key->state & kModifierBits &
                                                      ~(XCB_MOD_MASK_LOCK | numlock_mask_));
    platform::ShortcutHandler handler;
    platform::ShortcutEvent what = platform::ShortcutEvent::Pressed;
    {
        std::lock_guard lock(mutex_);
        for (Registration& registration : registrations_) {
            if (kind == XCB_KEY_PRESS) {
                const bool ours = modifiers == registration.modifiers;
                bool code_matches = false;
                for (const xcb_keycode_t code : registration.keycodes) {
                    code_matches = code_matches || code == key->detail;
                }
                if (!ours || !code_matches) {
                    continue;
                }
                // A repeat of the held key is no new press.
                if (registration.held == key->detail) {
                    return true;
                }
                registration.held = key->detail;
                handler = registration.handler;
                what = platform::ShortcutEvent::Pressed;
                break;
            }
            // The release ends the press whatever modifiers are still down.
            if (registration.held != 0 && registration.held == key->detail) {
                registration.held = 0;
                handler = registration.handler;
                what = platform::ShortcutEvent::Released;
                break;
            }
        }
    }
    if (!handler) {
        return false;
    }
    handler(what);
    return true;
}

}  // namespace tallyfern::shell
