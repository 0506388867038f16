#pragma once

// Commands driven through invoke_handler against the real parts: scripted providers on the real
// runtime, the refresh service and a real settings service over one SQLite file, in a temporary
// home, with the shell's ports recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/command_context.hpp"
#include "commands/dispatcher.hpp"
#include "settings/settings_service.hpp"
#include "settings/settings_state.hpp"
#include "support/refresh_fixture.hpp"
#include "support/refresh_ports.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {

// The one answer of a call.
struct Answer {
    bool resolved = false;
    std::string json;

    nlohmann::json value() const { return nlohmann::json::parse(json); }
    // The text of a rejection that is a JSON string.
    std::string sentence() const {
        const auto v = value();
        return v.is_string() ? v.get<std::string>() : std::string("<not a string: ") + json + ">";
    }
};

class RecordingReply final : public commands::CommandReply {
  public:
    void resolve(std::string json) override { answer(true, std::move(json)); }
    void reject(std::string json) override { answer(false, std::move(json)); }

    // The answer, once given (at most 20 s); none when it never came.
    std::optional<Answer> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ > 0; });
        return answer_;
    }
    bool answered() const {
        std::lock_guard lock(mutex_);
        return calls_ > 0;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void answer(bool resolved, std::string json) {
        std::lock_guard lock(mutex_);
        if (++calls_ == 1) {
            answer_ = Answer{resolved, std::move(json)};
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    std::optional<Answer> answer_;
};

// The desktop facts a test chooses.
class FakeIntegration final : public settings::DesktopIntegration {
  public:
    bool tray_available() const override { return tray; }
    bool shortcut_registered(std::string_view shortcut) const override {
        return registered.contains(std::string(shortcut));
    }
    std::optional<bool> launch_at_login() const override { return launch; }

    bool tray = true;
    std::optional<bool> launch = false;
    std::set<std::string> registered;
};

// The panel's height mode as the shell keeps it.
class FakePanel final : public commands::PanelSession {
  public:
    bool automatic() const override { return automatic_.load(); }
    bool resize_in_progress() const override { return resizing.load(); }
    std::expected<std::optional<std::uint32_t>, std::string> set_automatic_height() override {
        if (failure) {
            return std::unexpected(*failure);
        }
        automatic_ = true;
        return std::exchange(manual_height, std::nullopt);
    }
    std::expected<void, std::string> restore(std::optional<std::uint32_t> height) override {
        manual_height = height;
        automatic_ = !height;
        return {};
    }
    void store_manual(std::uint32_t height) {
        manual_height = height;
        automatic_ = false;
    }

    std::atomic<bool> resizing{false};
    std::optional<std::uint32_t> manual_height;
    std::optional<std::string> failure;

  private:
    std::atomic<bool> automatic_{true};
};

// The main window: each operation is journalled; the display limit, content height and the
// failures are the test's.
class FakeWindow final : public commands::MainWindowOps {
  public:
    FakeWindow(Journal& journal, FakePanel& panel) : journal_(journal), panel_(panel) {}

    std::expected<PanelResizeEdge, std::string> enable_panel_resize() override {
        journal_.add("enable resize");
        if (failure) {
            return std::unexpected(*failure);
        }
        panel_.store_manual(content_height);
        panel_.resizing = true;
        return edge;
    }
    std::expected<void, std::string> settle_panel_resize() override {
        journal_.add("settle");
        if (failure) {
            return std::unexpected(*failure);
        }
        return {};
    }
    std::expected<PanelResizeEdge, std::string> main_window_geometry() override {
        journal_.add("geometry");
        if (failure) {
            return std::unexpected(*failure);
        }
        return edge;
    }
    std::expected<void, std::string> panel_content_size() override {
        journal_.add("content size");
        if (failure) {
            return std::unexpected(*failure);
        }
        panel_.store_manual(content_height);
        return {};
    }
    std::expected<std::uint32_t, std::string> query_panel_geometry() override {
        journal_.add("limit");
        if (failure) {
            return std::unexpected(*failure);
        }
        return limit;
    }
    std::expected<void, std::string> resize_panel(std::uint32_t height) override {
        journal_.add("resize " + std::to_string(height));
        return {};
    }
    void record_panel_height_and_settle() override { journal_.add("record height"); }
    void emit_main_window_hidden() override { journal_.add("main-window-hidden"); }
    std::expected<void, std::string> apply_window_mode_and_show(WindowMode mode,
                                                                bool centre) override {
        journal_.add(std::string("window mode ") +
                     (mode == WindowMode::Popup ? "popup" : "floating") +
                     (centre ? " centred" : ""));
        if (mode_failure) {
            return std::unexpected(*mode_failure);
        }
        return {};
    }
    std::expected<void, std::string> apply_panel_surface_theme(ThemePreference) override {
        journal_.add("theme");
        if (theme_failure) {
            return std::unexpected(*theme_failure);
        }
        return {};
    }

    std::uint32_t limit = 800;
    std::uint32_t content_height = 420;
    PanelResizeEdge edge = PanelResizeEdge::Bottom;
    std::optional<std::string> failure;
    std::optional<std::string> mode_failure;
    std::optional<std::string> theme_failure;

  private:
    Journal& journal_;
    FakePanel& panel_;
};

// The shortcut and launch-at-login services: real changes are journalled; refused shortcuts and
// a failing launch-at-login service are the test's.
class FakeDesktop final : public commands::DesktopControls {
  public:
    explicit FakeDesktop(Journal& journal) : journal_(journal) {}

    std::expected<void, std::string> update_global_shortcut(
        const std::optional<std::string>& previous,
        const std::optional<std::string>& next) override {
        if (previous == next) {
            return {};
        }
        journal_.add("shortcut " + previous.value_or("none") + " -> " + next.value_or("none"));
        if (next && refused.contains(*next)) {
            return std::unexpected(
                std::string("That global shortcut is invalid or already in use."));
        }
        shortcut = next;
        return {};
    }
    std::expected<void, std::string> set_launch_at_login(bool enabled) override {
        journal_.add(enabled ? "launch on" : "launch off");
        if (launch_fails) {
            return std::unexpected(std::string("Launch at login could not be updated."));
        }
        launch = enabled;
        return {};
    }

    std::optional<std::string> shortcut;
    bool launch = false;
    std::set<std::string> refused;
    bool launch_fails = false;

  private:
    Journal& journal_;
};

// The Codex claim service: journals each claim and answers the test's outcome.
class FakeClaims final : public commands::ResetCreditClaims {
  public:
    explicit FakeClaims(Journal& journal) : journal_(journal) {}
    std::string_view provider_id() const override { return "codex"; }
    commands::ResetClaimOutcome claim(Timestamp expires_at,
                                      std::string_view redeem_request_id) override {
        journal_.add("claim " + format_rfc3339(expires_at) + " " + std::string(redeem_request_id));
        return outcome;
    }

    std::atomic<commands::ResetClaimOutcome> outcome{commands::ResetClaimOutcome::Success};

  private:
    Journal& journal_;
};

class CommandFixture : public RefreshFixture {
  protected:
    // Detached command tasks (the re-detection after a reset) report to the members below.
    ~CommandFixture() override { stop_runtime(); }

    // Builds the registry of the providers made so far, loads the settings (defaults on a first
    // start) and the refresh service over the fixture's database.
    void start() {
        auto loaded = settings::settings_load_at_startup(storage_, registry());
        ASSERT_TRUE(loaded);
        settings_ = loaded->service;
        load(std::chrono::seconds(10), settings_);
    }

    commands::CommandContext context() {
        commands::CommandContext c;
        c.registry = registry();
        c.refresh = service_;
        c.settings = settings_;
        c.pace_alerts = pace_alerts_;
        c.integration = integration_;
        c.standalone = standalone_;
        c.app.events = events_;
        c.app.tray = std::make_shared<RecordingTray>(journal_);
        c.app.phone = std::make_shared<RecordingPhone>(journal_);
        // Not owned: the fixture's runtime outlives every call.
        c.runtime = std::shared_ptr<async::Runtime>(std::shared_ptr<void>(), &runtime());
        c.exit_app = [this](int code) { journal_.add("exit " + std::to_string(code)); };
        c.panel = panel_;
        c.main_window = [this]() -> std::shared_ptr<commands::MainWindowOps> {
            return window_present_ ? window_ : nullptr;
        };
        c.desktop = desktop_;
        c.reset_claims = claims_;
        return c;
    }

    // Invokes the command and waits for its one answer.
    Answer call(const commands::CommandContext& c, std::string_view name,
                commands::CommandPayload payload =
                    commands::CommandPayload::json(nlohmann::json::object())) {
        auto reply = std::make_shared<RecordingReply>();
        commands::invoke_handler(c, name, std::move(payload), reply);
        auto answer = reply->wait();
        EXPECT_TRUE(answer) << name << " was not answered";
        EXPECT_EQ(reply->calls(), 1) << name;
        return answer.value_or(Answer{});
    }
    Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
        return call(context(), name, commands::CommandPayload::json(std::move(args)));
    }

    // Switches the listed providers off with a checked save.
    void disable(const std::set<std::string>& ids) {
        AppSettings s = settings_->current();
        for (auto& layout : s.providers) {
            if (ids.contains(layout.id)) {
                layout.enabled = false;
            }
        }
        ASSERT_TRUE(settings_->save_checked(s, settings_->settings_revision(),
                                            settings_->account_revision(), false));
    }

    TempHome home_;
    settings::SettingsServiceHandle settings_;
    std::shared_ptr<service::PaceAlertState> pace_alerts_ =
        std::make_shared<service::PaceAlertState>();
    std::shared_ptr<FakeIntegration> integration_ = std::make_shared<FakeIntegration>();
    std::shared_ptr<std::atomic<bool>> standalone_ = std::make_shared<std::atomic<bool>>(false);
    Journal journal_;
    std::shared_ptr<FakePanel> panel_ = std::make_shared<FakePanel>();
    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>(journal_, *panel_);
    bool window_present_ = false;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>(journal_);
    std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>(journal_);
    std::shared_ptr<FakeClaims> claims_ = std::make_shared<FakeClaims>(journal_);
};

}  // namespace tallyfern::testing
