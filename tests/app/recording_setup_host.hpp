#pragma once

// A SetupHost that records what the setup sequence asks of the shell, with failures on request.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/setup_host.hpp"
#include "log/log.hpp"
#include "model/json_read.hpp"
#include "model/settings_enums.hpp"
#include "platform/global_shortcut.hpp"

namespace tallyfern::testing {

class RecordingSetupHost final : public app::SetupHost {
  public:
    // Failures the test asks for.
    bool main_window = true;
    std::optional<std::string> positioner_error;
    std::optional<std::string> theme_error;
    std::optional<std::string> tray_error;
    std::optional<std::string> show_error;
    bool shortcut_taken = false;

    // The calls made on the thread that ran the setup sequence, in order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::expected<void, std::string> register_window_positioner() override {
        record("positioner");
        return fail_with(positioner_error);
    }
    bool has_main_window() const override { return main_window; }
    std::expected<void, std::string> apply_panel_surface_theme(ThemePreference theme) override {
        record("theme " + std::string(json::spelling(theme)));
        return fail_with(theme_error);
    }
    void schedule_webview_memory_target_low() override { record("memory-target-low"); }
    std::expected<void, std::string> build_tray() override {
        record("build-tray");
        return fail_with(tray_error);
    }
    void remove_tray_icon(std::string_view id) override {
        record("remove-tray " + std::string(id));
    }
    std::expected<void, std::string> apply_window_mode_and_show(WindowMode mode,
                                                                bool centre) override {
        record("show " + std::string(json::spelling(mode)) + (centre ? " centred" : ""));
        return fail_with(show_error);
    }
    void enter_standalone_window_mode() override { record("enter-standalone"); }
    std::shared_ptr<service::TrayPresenter> make_tray_presenter(
        providers::RegistryHandle) override {
        return std::make_shared<Tray>(*this);
    }
    std::shared_ptr<service::EventSink> event_sink() override { return nullptr; }

    // The global-shortcut service, recording its registrations with the host's calls.
    std::shared_ptr<platform::GlobalShortcut> shortcuts() {
        return std::make_shared<Shortcuts>(*this);
    }

  private:
    class Shortcuts final : public platform::GlobalShortcut {
      public:
        explicit Shortcuts(RecordingSetupHost& host) : host_(host) {}
        std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                           platform::ShortcutHandler) override {
            host_.record("shortcut " + std::string(shortcut));
            if (host_.shortcut_taken) {
                return std::unexpected(std::string("the combination is grabbed elsewhere"));
            }
            return {};
        }

      private:
        RecordingSetupHost& host_;
    };

    class Tray final : public service::TrayPresenter {
      public:
        explicit Tray(RecordingSetupHost& host) : host_(host) {}
        void update_tray_presentation(const UsageState&, const AppSettings&) override {
            host_.record("tray-presentation");
        }

      private:
        RecordingSetupHost& host_;
    };

    // The background tasks also redraw the tray; only the setup thread's calls count.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        if (std::this_thread::get_id() == owner_) {
            calls_.push_back(std::move(call));
        }
    }
    static std::expected<void, std::string> fail_with(const std::optional<std::string>& error) {
        if (error) {
            return std::unexpected(*error);
        }
        return {};
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace tallyfern::testing
