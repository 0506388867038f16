#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/batch_refresh.hpp"
#include "service/refresh_loop.hpp"
#include "support/refresh_fixture.hpp"
#include "support/refresh_ports.hpp"

namespace tallyfern::testing {
namespace {

using service::BatchCounts;
using service::RefreshTrigger;

class BatchLoopTest : public RefreshFixture {
  protected:
    BatchCounts batch(std::vector<std::string> ids, RefreshTrigger trigger,
                      std::vector<ProviderState>* results = nullptr) {
        return await(runtime().spawn(service::refresh_batch(service_, std::move(ids), trigger,
                                                            [results](const ProviderState& s) {
                                                                if (results) {
                                                                    results->push_back(s);
                                                                }
                                                            })));
    }

    service::RefreshApp app() {
        service::RefreshApp a;
        a.service = service_;
        a.settings = settings_;
        a.events = events_;
        a.tray = std::make_shared<RecordingTray>(journal_);
        a.phone = std::make_shared<RecordingPhone>(journal_);
        return a;
    }

    bool wait_journal(const std::string& entry, int n = 1) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (journal_.count(entry) < n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    Journal journal_;
    std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>(journal_);
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>(journal_);
};

TEST_F(BatchLoopTest, CountsSkipsManualOnlyProvidersAndRespectsTheWindows) {
    auto a = provider("a");
    auto b = provider("b");
    b->set_script([](int) { return failure("No network.", ProviderErrorKind::Network); });
    auto m = provider("m");
    m->manual_only = true;
    load();

    // Scheduled: the manual-only provider is counted in the start line only; an unknown id is
    // refreshed and fails.
    std::vector<ProviderState> results;
    EXPECT_EQ(batch({"a", "b", "m", "zz"}, RefreshTrigger::Scheduled, &results),
              (BatchCounts{3, 3, 1, 2}));
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(m->calls(), 0);
    EXPECT_EQ(log_count("[INFO] [refresh] batch start (4 providers, reason=Scheduled)"), 1);
    EXPECT_EQ(log_count("ms, 1 ok / 2 failed)"), 1);
    EXPECT_EQ(batch({"m"}, RefreshTrigger::ProviderEnabled), (BatchCounts{0, 0, 0, 0}));

    // Manual: every provider is refreshed, forced.
    EXPECT_EQ(batch({"a", "b", "m"}, RefreshTrigger::Manual), (BatchCounts{3, 3, 2, 1}));
    EXPECT_EQ(m->calls(), 1);
    EXPECT_EQ(a->calls(), 2);
    EXPECT_EQ(log_count("batch start (3 providers, reason=Manual)"), 1);

    // Scheduled 30 s later: a is answered from the cache (ok), b from its backoff (failed), and
    // nobody is contacted.
    advance_monotonic(30s);
    EXPECT_EQ(batch({"a", "b"}, RefreshTrigger::Scheduled), (BatchCounts{2, 2, 1, 1}));
    EXPECT_EQ(a->calls(), 2);
    EXPECT_EQ(b->calls(), 2);
    EXPECT_FALSE(service_->last_full_refresh_at());  // plain batches do not stamp it
}

TEST_F(BatchLoopTest, ResultsArriveInCompletionOrder) {
    auto slow = provider("slow");
    slow->gate = std::make_shared<Gate>();
    auto fast = provider("fast");
    fast->before_refresh = [gate = slow->gate](int) { gate->wait_arrivals(1); };
    load();

    std::vector<std::string> order;
    auto done = runtime().spawn(service::refresh_batch(
        service_, {"slow", "fast"}, RefreshTrigger::Manual,
        [&order, gate = slow->gate](const ProviderState& s) {
            order.push_back(s.snapshot ? s.snapshot->provider_id : "?");
            gate->open();  // the slow one finishes only after the fast one reported
        }));
    EXPECT_EQ(await(done), (BatchCounts{2, 2, 2, 0}));
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(BatchLoopTest, LoopPassAnnouncesEachResultThenTheWholeState) {
    auto a = provider("a");
    auto c = provider("c");
    c->set_script([this](int) {
        auto outcome = live(good_snapshot("c", "with account", clock_->now()));
        outcome.identity_key = "acct-1";
        outcome.account = providers::RefreshedAccount{"acct-1", "c", "c"};
        return outcome;
    });
    load(10s, settings_);
    settings_->set_enabled({"a", "c"});

    service::RefreshLoopOptions options;
    options.interval = 1h;
    auto loop = service::spawn_refresh_loop(runtime().executor(), app(), options);
    ASSERT_TRUE(wait_journal("phone"));
    options.stop.request_stop();
    await(loop);

    // Per result: "settings-state" right before the "usage-state" of the result that moved the
    // revision; the end of the pass announces the state again, but not the revision.
    std::vector<std::string> events;
    for (const auto& e : journal_.entries()) {
        if (e.rfind("account ", 0) != 0) {
            events.push_back(e);
        }
    }
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(journal_.count("settings-state r8"), 1);
    EXPECT_EQ(journal_.count("usage-state"), 3);
    const auto settings_at = std::find(events.begin(), events.end(), "settings-state r8");
    ASSERT_LT(settings_at - events.begin(), 3);
    EXPECT_EQ(*(settings_at + 1), "usage-state");
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"usage-state", "tray 2", "phone"}));
    EXPECT_EQ(journal_.count("account c/c/acct-1"), 1);

    EXPECT_EQ(service_->last_full_refresh_at(), clock_->now());
    const UsageState last = events_->usage().back();
    EXPECT_EQ(last.last_full_refresh_at, clock_->now());
    EXPECT_EQ(last.providers.at("c").snapshot->plan, "with account");
    EXPECT_EQ(log_count("batch start (2 providers, reason=Scheduled)"), 1);
}

TEST_F(BatchLoopTest, LoopSleepsAfterEachPassAndRereadsTheEnabledProviders) {
    auto a = provider("a");
    load(10s, settings_);

    service::RefreshLoopOptions options;
    options.interval = 20ms;
    auto loop = service::spawn_refresh_loop(runtime().executor(), app(), options);

    // Nothing enabled: passes stay silent.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (settings_->reads.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(settings_->reads.load(), 3);
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_EQ(log_count("batch start"), 0);
    EXPECT_FALSE(service_->last_full_refresh_at());

    settings_->set_enabled({"a"});
    ASSERT_TRUE(wait_journal("phone"));
    EXPECT_EQ(a->calls(), 1);
    // The next pass is answered from the cache until the window has passed.
    advance_monotonic(301s);
    const auto refreshed_by = std::chrono::steady_clock::now() + 10s;
    while (a->calls() < 2 && std::chrono::steady_clock::now() < refreshed_by) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(a->calls(), 2);
    options.stop.request_stop();
    await(loop);
}

TEST_F(BatchLoopTest, AFailingEventSinkDoesNotStopTheBatch) {
    struct Failing final : service::EventSink {
        void emit_usage_state(const UsageState&) override { throw std::runtime_error("no window"); }
        void emit_settings_state(const SettingsState&) override {
            throw std::runtime_error("no window");
        }
        void emit_update_progress(const UpdateProgress&) override {
            throw std::runtime_error("no window");
        }
    };
    provider("a");
    provider("b");
    load();
    auto a = app();
    a.events = std::make_shared<Failing>();
    const UsageState usage =
        await(runtime().spawn(service::refresh_full_batch(a, {"a", "b"}, RefreshTrigger::Manual)));
    EXPECT_EQ(usage.providers.at("a").source, SnapshotSource::Live);
    EXPECT_EQ(usage.providers.at("b").source, SnapshotSource::Live);
    EXPECT_EQ(usage.last_full_refresh_at, clock_->now());
}

class RecordingNotifier final : public platform::Notifier {
  public:
    std::expected<std::unique_ptr<platform::PreparedNotification>, std::string> prepare(
        const platform::Notification& notification) override {
        ++prepared;
        titles.push_back(notification.title);
        if (fail) {
            return std::unexpected(std::string("no notification service"));
        }
        struct Shown final : platform::PreparedNotification {
            explicit Shown(std::shared_ptr<std::atomic<int>> n) : count(std::move(n)) {}
            void show() override { ++*count; }
            std::shared_ptr<std::atomic<int>> count;
        };
        return std::make_unique<Shown>(shown);
    }
    bool fail = false;
    int prepared = 0;
    std::vector<std::string> titles;
    std::shared_ptr<std::atomic<int>> shown = std::make_shared<std::atomic<int>>(0);
};

TEST_F(BatchLoopTest, AfterRefreshHookRaisesPaceAlertsAndRetriesUndeliveredOnes) {
    provider("p");
    load();
    settings_->set_enabled({"p"});
    auto notifier = std::make_shared<RecordingNotifier>();
    auto a = app();
    a.pace_alerts = std::make_shared<service::PaceAlertState>();
    a.notifier = notifier;
    a.app_id = "org.tallyfern.test";

    auto usage_at = [&](double used) {
        UsageState usage;
        ProviderState with;
        with.snapshot = good_snapshot("p", "x", clock_->now());
        with.snapshot->quotas[0].used_percent = used;
        usage.providers["p"] = with;
        usage.providers["q"] = ProviderState{};  // no snapshot, no alert
        return usage;
    };

    service::refresh_presentation_update(a, usage_at(50));  // first look: remembered only
    EXPECT_EQ(notifier->prepared, 0);
    notifier->fail = true;
    service::refresh_presentation_update(a, usage_at(95));
    EXPECT_EQ(notifier->prepared, 1);
    notifier->fail = false;
    service::refresh_presentation_update(a, usage_at(95));  // raised again after the failure
    EXPECT_EQ(notifier->prepared, 2);
    service::refresh_presentation_update(a, usage_at(95));  // delivered: stays remembered
    EXPECT_EQ(notifier->prepared, 2);
    EXPECT_EQ(notifier->titles, (std::vector<std::string>{"Almost Out", "Almost Out"}));
    EXPECT_EQ(journal_.count("tray 1"), 4);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (notifier->shown->load() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(notifier->shown->load(), 1);
}

}  // namespace
}  // namespace tallyfern::testing
