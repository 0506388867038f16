#include "service/pace_alert.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "pacing_fixtures.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::service {
namespace {

using testing::metric;

constexpr Timestamp kNow = Timestamp::from_unix_seconds(1'780'000'000);
constexpr std::uint64_t kPeriod = 18000;

using Kinds = std::vector<PaceAlertKind>;
constexpr auto kClose = PaceAlertKind::CuttingItClose;
constexpr auto kRunOut = PaceAlertKind::WillRunOut;
constexpr auto kAlmost = PaceAlertKind::AlmostOut;

// Halfway through a 5-hour window at kNow, so the used share alone sets the pace: 40 % is on
// track, 46 % cutting it close, 60 % will run out.
QuotaWindow window(std::string id, double used,
                   std::optional<Timestamp> resets_at = Timestamp{kNow.seconds + 9000, 0}) {
    QuotaWindow w;
    w.id = id;
    w.label = id == "session" ? "Session" : "Weekly";
    w.used_percent = used;
    w.period_seconds = kPeriod;
    w.resets_at = resets_at;
    return w;
}

class PaceAlertTest : public ::testing::Test {
  protected:
    PaceAlertTest() {
        registry_ = testing::registry_of({testing::provider(
            "claude", "Claude",
            {metric("claude.session", "Session", QuotaSource{"session", true}),
             metric("claude.weekly", "Weekly", QuotaOrValueSource{"weekly", false}),
             metric("claude.session-copy", "Session again", QuotaSource{"session", false}),
             metric("claude.credits", "Credits", ValueSource{"session"})})});
        ProviderLayout layout;
        layout.id = "claude";
        layout.enabled = true;
        for (const char* id :
             {"claude.session", "claude.weekly", "claude.session-copy", "claude.credits"}) {
            layout.metrics.push_back(MetricLayout{id, true, MetricSection::AlwaysVisible, false});
        }
        settings_.providers.push_back(layout);
        settings_.notifications = NotificationPreferences{true, true, true};
    }

    // Evaluates a snapshot with these windows; the kinds raised, in order.
    Kinds refresh(std::vector<QuotaWindow> windows, Timestamp now = kNow) {
        last_ = evaluate(std::move(windows), now);
        Kinds kinds;
        for (const auto& alert : last_) {
            kinds.push_back(alert.kind);
        }
        return kinds;
    }
    Kinds refresh_session(double used) { return refresh({window("session", used)}); }

    std::vector<PaceAlert> evaluate(std::vector<QuotaWindow> windows, Timestamp now = kNow) {
        ProviderSnapshot snapshot;
        snapshot.provider_id = "claude";
        snapshot.quotas = std::move(windows);
        return evaluate_pace_alerts(state_, snapshot, settings_, *registry_, now);
    }

    PaceAlertEntry entry(std::string_view id = "claude.session") const {
        auto found = state_.entry(id);
        EXPECT_TRUE(found.has_value()) << id;
        return found.value_or(PaceAlertEntry{});
    }

    providers::RegistryHandle registry_;
    AppSettings settings_;
    PaceAlertState state_;
    std::vector<PaceAlert> last_;
};

TEST_F(PaceAlertTest, FirstSightingRaisesNothingEvenWhenNearlyOut) {
    EXPECT_EQ(refresh_session(95), Kinds{});
    EXPECT_EQ(entry().level, 3);
    EXPECT_TRUE(entry().almost_out);
    EXPECT_EQ(refresh_session(95), Kinds{});
}

TEST_F(PaceAlertTest, RisingLevelsRaiseOncePerCrossing) {
    EXPECT_EQ(refresh_session(40), Kinds{});
    EXPECT_EQ(refresh_session(46), Kinds{kClose});
    ASSERT_EQ(last_.size(), 1u);
    EXPECT_EQ(last_[0], (PaceAlert{"Claude", "Session", "claude.session", false, kClose, 1}));
    EXPECT_EQ(refresh_session(46), Kinds{});  // staying close raises nothing more
    EXPECT_EQ(refresh_session(40), Kinds{});  // back on track forgets the warning
    EXPECT_EQ(entry().level, 1);
    EXPECT_EQ(refresh_session(46), Kinds{kClose});
    EXPECT_EQ(refresh_session(60), Kinds{kRunOut});
    EXPECT_EQ(last_[0].previous_level, 2);
    EXPECT_EQ(refresh_session(46), Kinds{});  // falling to close forgets "Will Run Out"
    EXPECT_EQ(entry().level, 2);
    EXPECT_EQ(refresh_session(60), Kinds{kRunOut});
}

TEST_F(PaceAlertTest, StraightFromOnTrackToRunningOutRaisesOnlyThat) {
    refresh_session(40);
    EXPECT_EQ(refresh_session(60), Kinds{kRunOut});
    EXPECT_EQ(entry().level, 3);
}

TEST_F(PaceAlertTest, NoLevelLeavesTheMemoryAlone) {
    refresh_session(40);
    EXPECT_EQ(refresh_session(46), Kinds{kClose});
    // Without a reset time the window has no pace; the level and the raised alert stay.
    EXPECT_EQ(refresh({window("session", 46, std::nullopt)}), Kinds{});
    EXPECT_EQ(entry().level, 2);
    EXPECT_EQ(refresh_session(46), Kinds{});
}

TEST_F(PaceAlertTest, SwitchedOffKindKeepsTheLevelUntilSwitchedOn) {
    settings_.notifications.cutting_it_close = false;
    refresh_session(40);
    EXPECT_EQ(refresh_session(46), Kinds{});
    EXPECT_EQ(entry().level, 1);
    settings_.notifications.cutting_it_close = true;
    EXPECT_EQ(refresh_session(46), Kinds{kClose});
}

TEST_F(PaceAlertTest, AlmostOutFollowsTheTenPercentLine) {
    // Without a reset time only the remaining share is judged.
    const auto at = [&](double used) { return refresh({window("session", used, std::nullopt)}); };
    EXPECT_EQ(at(80), Kinds{});
    EXPECT_EQ(at(90.5), Kinds{kAlmost});
    EXPECT_EQ(at(91), Kinds{});
    EXPECT_EQ(at(90), Kinds{});  // 10 % left clears it
    EXPECT_FALSE(entry().almost_out);
    EXPECT_EQ(at(92), Kinds{kAlmost});
    settings_.notifications.almost_out = false;
    EXPECT_EQ(at(80), Kinds{});
    EXPECT_EQ(at(92), Kinds{});
}

TEST_F(PaceAlertTest, LevelAlertComesBeforeAlmostOut) {
    refresh_session(40);
    EXPECT_EQ(refresh_session(95), (Kinds{kRunOut, kAlmost}));
    EXPECT_EQ(last_[1], (PaceAlert{"Claude", "Session", "claude.session", false, kAlmost, 1}));
}

TEST_F(PaceAlertTest, ResetMovingLaterByMoreThanASecondStartsAfresh) {
    const Timestamp reset{kNow.seconds + 9000, 0};
    refresh({window("session", 40, reset)});
    EXPECT_EQ(refresh({window("session", 46, reset)}), Kinds{kClose});

    // Moved by under a second, or backwards: the same period.
    EXPECT_EQ(refresh({window("session", 46, Timestamp{reset.seconds, 900'000'000})}), Kinds{});
    EXPECT_EQ(refresh({window("session", 46, Timestamp{reset.seconds - 60, 0})}), Kinds{});

    // The next period, halfway through again and still cutting it close.
    const Timestamp next{reset.seconds + static_cast<std::int64_t>(kPeriod), 0};
    EXPECT_EQ(refresh({window("session", 46, next)}, Timestamp{kNow.seconds + 18000, 0}),
              Kinds{kClose});
    // Undone, it is raised again: the new period's empty memory is what comes back.
    EXPECT_EQ(last_[0].previous_level, kNoPaceLevel);
    revert_undelivered_pace_alerts(state_, last_);
    EXPECT_EQ(refresh({window("session", 46, next)}, Timestamp{kNow.seconds + 18000, 0}),
              Kinds{kClose});
}

TEST_F(PaceAlertTest, SpentDollarWindowRunsOutWithoutAlmostOut) {
    QuotaWindow dollars = window("session", 30);
    dollars.format = QuotaFormat::Dollars;
    dollars.used_value = 3;
    dollars.limit_value = 10;
    refresh({dollars});
    dollars.used_percent = 50;
    dollars.used_value = 10;
    EXPECT_EQ(refresh({dollars}), Kinds{kRunOut});
}

TEST_F(PaceAlertTest, UndeliveredAlertsAreRaisedAgain) {
    testing::TempHome home;
    log::log_install_for_testing(home.path() / "test.log", log::Level::Info);
    testing::RecordingNotifier notifier;
    notifier.refuse = true;

    refresh({window("session", 40), window("weekly", 40, std::nullopt)});
    auto alerts = evaluate({window("session", 95), window("weekly", 95, std::nullopt)});
    ASSERT_EQ(alerts.size(), 3u);  // session: will run out, almost out; weekly: almost out
    std::vector<PaceAlert> failed;
    for (const auto& alert : alerts) {
        if (auto sent = send_pace_alert_notification(notifier, "org.example.tallyfern", alert);
            !sent) {
            failed.push_back(sent.error());
        }
    }
    EXPECT_EQ(failed, alerts);
    revert_undelivered_pace_alerts(state_, failed);
    EXPECT_EQ(entry().level, 1);
    EXPECT_FALSE(entry().almost_out);
    EXPECT_TRUE(entry().notified.empty());
    EXPECT_FALSE(entry("claude.weekly").almost_out);

    EXPECT_EQ(evaluate({window("session", 95), window("weekly", 95, std::nullopt)}), alerts);
    log::log_install_for_testing({}, log::Level::Info);
    EXPECT_NE(testing::read_file(home.path() / "test.log")
                  .find("[ERROR] [notifications] pace alert delivery failed"),
              std::string::npos);
}

TEST_F(PaceAlertTest, DeliversOnItsOwnThreadWithTheAlertTexts) {
    settings_.provider_names["claude"] = "Work <b>&</b> Co";
    refresh({window("session", 40)});
    auto alerts = evaluate({window("session", 46)});
    ASSERT_EQ(alerts.size(), 1u);
    testing::RecordingNotifier notifier;
    EXPECT_TRUE(send_pace_alert_notification(notifier, "org.example.tallyfern", alerts[0]));
    const auto shown = notifier.wait_for_shown(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Cutting It Close");
    EXPECT_EQ(shown[0].body,
              "Work <b>&</b> Co \u00B7 Session\nProjected to finish close to your limit.");
    EXPECT_EQ(shown[0].app_name, "Tallyfern");
    EXPECT_EQ(shown[0].app_id, "org.example.tallyfern");
    EXPECT_EQ(platform::notification_body_as_markup(shown[0].body),
              "Work &lt;b&gt;&amp;&lt;/b&gt; Co \u00B7 Session\nProjected to finish close to "
              "your limit.");
}

TEST_F(PaceAlertTest, OnlyEnabledQuotaMetricsAreJudged) {
    // The first quota metric of a window is its key; a value metric with the same source id
    // and the later copy are not.
    refresh({window("session", 40), window("weekly", 40), window("unshown", 40)});
    EXPECT_EQ(state_.size(), 2u);
    EXPECT_TRUE(state_.entry("claude.session"));
    EXPECT_TRUE(state_.entry("claude.weekly"));

    settings_.providers[0].metrics[1].enabled = false;  // weekly
    EXPECT_EQ(refresh({window("session", 46), window("weekly", 60)}), Kinds{kClose});

    settings_.providers[0].enabled = false;
    EXPECT_EQ(refresh({window("session", 60)}), Kinds{});

    settings_.providers[0].enabled = true;
    ProviderSnapshot unknown;
    unknown.provider_id = "stranger";
    unknown.quotas = {window("session", 60)};
    settings_.providers.push_back(ProviderLayout{"stranger", true, false, false, {}});
    EXPECT_TRUE(evaluate_pace_alerts(state_, unknown, settings_, *registry_, kNow).empty());
}

TEST_F(PaceAlertTest, PruneForgetsMetricsNoLongerShown) {
    refresh({window("session", 40), window("weekly", 40)});
    settings_.providers[0].metrics[1].enabled = false;
    prune_pace_alert_state(state_, settings_);
    EXPECT_TRUE(state_.entry("claude.session"));
    EXPECT_FALSE(state_.entry("claude.weekly"));

    // Enabled again, the window is first seen anew: nothing on this rise.
    settings_.providers[0].metrics[1].enabled = true;
    EXPECT_EQ(refresh({window("session", 40), window("weekly", 60)}), Kinds{});

    settings_.providers[0].enabled = false;
    prune_pace_alert_state(state_, settings_);
    EXPECT_EQ(state_.size(), 0u);
}

TEST_F(PaceAlertTest, PoisonedMemoryRaisesNothingAndKeepsGoing) {
    refresh_session(40);
    EXPECT_FALSE(state_.update([](PaceAlertState::Entries&) { throw std::runtime_error("x"); }));
    EXPECT_EQ(refresh_session(60), Kinds{});
    prune_pace_alert_state(state_, AppSettings{});
    EXPECT_EQ(state_.size(), 1u);
}

}  // namespace
}  // namespace tallyfern::service
