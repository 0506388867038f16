// The global shortcut end to end on a bare X server: the settings' text parsed, the X11 key
// grab made (and refused when another client holds the combination), keys pressed with xdotool,
// and the desktop integration moving the registration as the settings change.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_integration.hpp"
#include "desktop_session.hpp"
#include "log/log.hpp"
#include "platform/environment.hpp"
#include "platform/global_shortcut.hpp"
#include "shell/global_shortcut_x11.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

using platform::ShortcutChord;

TEST(ShortcutText, ParsesTheSettingsForm) {
    struct Case {
        std::string text;
        std::uint8_t modifiers;
        std::string key;
    };
    const std::vector<Case> cases{
        {"Ctrl+Shift+K", platform::kShortcutCtrl | platform::kShortcutShift, "K"},
        {"Alt+1", platform::kShortcutAlt, "1"},
        {"Ctrl+F12", platform::kShortcutCtrl, "F12"},
        {"Super+F24", platform::kShortcutSuper, "F24"},
        {"control+alt+super+shift+enter",
         platform::kShortcutCtrl | platform::kShortcutAlt | platform::kShortcutSuper |
             platform::kShortcutShift,
         "Enter"},
        {"Meta+ArrowUp", platform::kShortcutSuper, "ArrowUp"},
        {"Ctrl+PageDown", platform::kShortcutCtrl, "PageDown"},
        {"Ctrl+Shift++", platform::kShortcutCtrl | platform::kShortcutShift, "+"},
        {"Alt+/", platform::kShortcutAlt, "/"},
        {"Ctrl+q", platform::kShortcutCtrl, "Q"},
    };
    for (const Case& c : cases) {
        const auto parsed = platform::parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, (ShortcutChord{c.modifiers, c.key})) << c.text;
    }
    for (const std::string bad : {"", "Ctrl+", "Hyper+Q", "Ctrl+A+B", "Ctrl+F25", "Ctrl+F0",
                                  "Ctrl+Banana", "+", "Ctrl++Q"}) {
        EXPECT_FALSE(platform::parse_shortcut(bad)) << bad;
    }
}

class NoWayland final : public platform::Environment {
  public:
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
};

class OnWayland final : public platform::Environment {
  public:
    std::optional<std::string> get(std::string_view name) const override {
        if (name == "WAYLAND_DISPLAY") {
            return "wayland-0";
        }
        return std::nullopt;
    }
};

// A second X client that grabs a combination first.
class OtherClient {
  public:
    explicit OtherClient(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(connection_); }
    // Grabs the key of `keysym` with these modifiers (and no lock); whether the server agreed.
    bool grab(xcb_keysym_t keysym, std::uint16_t modifiers) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 0, root_, modifiers, code,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return code != 0 && error == nullptr;
    }

  private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

class GlobalShortcutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        session_ = DesktopSession::get(&why_not);
        if (session_ == nullptr) {
            GTEST_SKIP() << why_not;
        }
        log::log_install_for_testing(home_.path() / "test.log", log::Level::Debug);
        shortcuts_ = std::make_shared<shell::X11GlobalShortcut>(environment_);
        app::DesktopServices services;
        services.shortcuts = shortcuts_;
        services.toggle_main_window = [this] { ++toggles_; };
        integration_ = app::detect_desktop_integration(std::move(services));
    }
    void TearDown() override {
        integration_.reset();
        shortcuts_.reset();
        log::log_install_for_testing({}, log::Level::Info);
    }

    // Presses and releases the keys; returns once the release was handled (a barrier
    // shortcut pressed after it has come through, so every earlier event has been seen).
    void press(const std::string& keys) {
        ASSERT_EQ(session_->xdotool({"key", keys}), 0);
        settle();
    }
    void settle() {
        const int before = barrier_releases_;
        ASSERT_EQ(session_->xdotool({"key", "ctrl+alt+shift+F10"}), 0);
        ASSERT_TRUE(session_->process_until([&] { return barrier_releases_ > before; }));
    }
    void install_barrier() {
        ASSERT_TRUE(shortcuts_->register_shortcut(
            "Ctrl+Alt+Shift+F10", [this](platform::ShortcutEvent event) {
                if (event == platform::ShortcutEvent::Released) {
                    ++barrier_releases_;
                }
            }));
    }
    std::vector<std::string> log_lines(std::string_view containing) {
        log::log_install_for_testing({}, log::Level::Info);
        std::vector<std::string> lines;
        const std::string text = read_file(home_.path() / "test.log");
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            if (line.find(containing) != std::string::npos) {
                lines.push_back(line.substr(line.find(' ') + 1));
            }
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    TempHome home_;
    NoWayland environment_;
    DesktopSession* session_ = nullptr;
    std::shared_ptr<shell::X11GlobalShortcut> shortcuts_;
    app::DesktopIntegrationHandle integration_;
    int toggles_ = 0;
    int barrier_releases_ = 0;
};

TEST_F(GlobalShortcutTest, HoldingTheKeysTogglesOnceOnRelease) {
    install_barrier();
    ASSERT_TRUE(integration_->register_global_shortcut("Ctrl+Shift+K"));
    EXPECT_TRUE(integration_->shortcut_registered("Ctrl+Shift+K"));

    ASSERT_EQ(session_->xdotool({"keydown", "ctrl+shift+k"}), 0);
    // Long enough for the server's auto-repeat to start.
    session_->process_for(std::chrono::milliseconds(900));
    EXPECT_EQ(toggles_, 0) << "a held shortcut changes nothing";
    ASSERT_EQ(session_->xdotool({"keyup", "k"}), 0);
    ASSERT_EQ(session_->xdotool({"keyup", "ctrl+shift"}), 0);
    settle();
    EXPECT_EQ(toggles_, 1);

    // NumLock and CapsLock do not stop the grab.
    ASSERT_EQ(session_->xdotool({"key", "Num_Lock", "Caps_Lock"}), 0);
    press("ctrl+shift+k");
    ASSERT_EQ(session_->xdotool({"key", "Num_Lock", "Caps_Lock"}), 0);
    EXPECT_EQ(toggles_, 2);
}

TEST_F(GlobalShortcutTest, UpdateWithEqualTextsDoesNothing) {
    ASSERT_TRUE(integration_->register_global_shortcut("Ctrl+Alt+J"));
    EXPECT_TRUE(integration_->update_global_shortcut("Ctrl+Alt+J", "Ctrl+Alt+J"));
    EXPECT_TRUE(integration_->shortcut_registered("Ctrl+Alt+J"));
    EXPECT_TRUE(log_lines("global shortcut").empty());
}

TEST_F(GlobalShortcutTest, MovingToACombinationAnotherClientHoldsRestoresThePreviousOne) {
    install_barrier();
    OtherClient other(session_->display());
    ASSERT_TRUE(other.grab(XK_t, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    ASSERT_TRUE(integration_->register_global_shortcut("Ctrl+Shift+Y"));

    const auto moved = integration_->update_global_shortcut("Ctrl+Shift+Y", "Ctrl+Alt+T");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "That global shortcut is invalid or already in use.");
    EXPECT_FALSE(integration_->shortcut_registered("Ctrl+Alt+T"));
    EXPECT_TRUE(integration_->shortcut_registered("Ctrl+Shift+Y"));

    press("ctrl+shift+y");
    EXPECT_EQ(toggles_, 1) << "the previous shortcut works again";
    EXPECT_EQ(log_lines("global shortcut"),
              std::vector<std::string>{"[WARN] [config] global shortcut registration failed"});
}

TEST_F(GlobalShortcutTest, MovingToNoneOrBlankLeavesNothingRegistered) {
    install_barrier();
    ASSERT_TRUE(integration_->update_global_shortcut(std::nullopt, "Ctrl+Alt+U"));
    EXPECT_TRUE(integration_->shortcut_registered("Ctrl+Alt+U"));
    ASSERT_TRUE(integration_->update_global_shortcut("Ctrl+Alt+U", std::nullopt));
    EXPECT_FALSE(integration_->shortcut_registered("Ctrl+Alt+U"));
    press("ctrl+alt+u");
    EXPECT_EQ(toggles_, 0);

    // Three spaces: nothing is registered, and that is a success.
    EXPECT_TRUE(integration_->update_global_shortcut(std::nullopt, "   "));
    EXPECT_FALSE(integration_->shortcut_registered("   "));
    EXPECT_EQ(log_lines("global shortcut"),
              (std::vector<std::string>{"[DEBUG] [config] global shortcut configuration updated",
                                        "[DEBUG] [config] global shortcut configuration updated",
                                        "[DEBUG] [config] global shortcut configuration updated"}));
}

TEST_F(GlobalShortcutTest, TextThatDoesNotParseGivesTheSentenceAndOneWarning) {
    for (const std::string bad : {"Ctrl+", "Hyper+Q", "Ctrl+A+B"}) {
        const auto registered = integration_->register_global_shortcut(bad);
        ASSERT_FALSE(registered) << bad;
        EXPECT_EQ(registered.error(), "That global shortcut is invalid or already in use.");
    }
    EXPECT_EQ(log_lines("global shortcut").size(), 3u);
}

TEST_F(GlobalShortcutTest, AWaylandSessionIsUnsupported) {
    OnWayland wayland;
    shell::X11GlobalShortcut shortcuts(wayland);
    EXPECT_FALSE(shortcuts.register_shortcut("Ctrl+Alt+W", nullptr));
    EXPECT_FALSE(shortcuts.is_registered("Ctrl+Alt+W"));
}

}  // namespace
}  // namespace tallyfern::testing
