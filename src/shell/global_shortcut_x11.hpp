#pragma once

// The global-shortcut service over X11: a passive key grab on the root window for each Lock and
// NumLock variant of the combination, with XKB detectable auto-repeat so that a held shortcut
// gives one press and one release. Registration happens on the main thread; a call from another
// thread waits for it. Outside an X11 session (Wayland) every registration is refused.

#include <xcb/xcb.h>

#include <mutex>
#include <string>
#include <vector>

#include <QAbstractNativeEventFilter>

#include "platform/environment.hpp"
#include "platform/global_shortcut.hpp"

namespace tallyfern::shell {

class X11GlobalShortcut final : public QAbstractNativeEventFilter, public platform::GlobalShortcut {
  public:
    // Made on the main thread once the application exists.
    explicit X11GlobalShortcut(const platform::Environment& environment);
    ~X11GlobalShortcut() override;
    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

    std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                       platform::ShortcutHandler handler) override;
    std::expected<void, std::string> unregister_shortcut(std::string_view shortcut) override;
    bool is_registered(std::string_view shortcut) const override;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    struct Registration {
        platform::ShortcutChord chord;
        std::uint16_t modifiers = 0;
        std::vector<xcb_keycode_t> keycodes;
        platform::ShortcutHandler handler;
        // The key of the press being held, 0 when none.
        xcb_keycode_t held = 0;
    };

    std::expected<void, std::string> grab(const platform::ShortcutChord& chord,
                                          platform::ShortcutHandler handler);
    void ungrab(const Registration& registration);
    std::vector<std::uint16_t> lock_variants() const;

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint16_t numlock_mask_ = 0;
    std::string unsupported_;
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
};

}  // namespace tallyfern::shell
