#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "providers/account_recorder.hpp"
#include "service/refresh_coordinator.hpp"
#include "support/refresh_fixture.hpp"

namespace tallyfern::testing {
namespace {

using service::RefreshSlotRecord;

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

class CoordinatorTest : public RefreshFixture {};

TEST_F(CoordinatorTest, ConcurrentRequestsShareOneRun) {
    auto p = provider("p");
    p->gate = std::make_shared<Gate>();
    load();

    auto first = start_refresh("p", false);
    ASSERT_TRUE(p->gate->wait_arrivals(1));
    auto second = start_refresh("p", false);
    auto third = start_refresh("p", false);
    // All three wait for the one run before it may finish; otherwise a late caller would find
    // it done and start a run of its own.
    ASSERT_TRUE(wait_parked("p", 3));
    p->gate->open();

    const ProviderState a = await(first);
    const ProviderState b = await(second);
    const ProviderState c = await(third);
    EXPECT_EQ(p->calls(), 1);
    EXPECT_EQ(a.snapshot->plan, "call 1");
    EXPECT_EQ(b.snapshot, a.snapshot);
    EXPECT_EQ(c.snapshot, a.snapshot);
    EXPECT_EQ(a.source, SnapshotSource::Live);
    EXPECT_FALSE(a.refreshing);
    EXPECT_EQ(stored("p")->plan, "call 1");
}

TEST_F(CoordinatorTest, StormOfForcedRequestsRunsOneForcedFollowUp) {
    auto p = provider("p");
    p->gate = std::make_shared<Gate>();
    load();

    auto running = start_refresh("p", false);
    ASSERT_TRUE(p->gate->wait_arrivals(1));
    std::vector<async::Pending<ProviderState>> storm;
    for (int i = 0; i < 3; ++i) {
        storm.push_back(start_refresh("p", true));
    }
    ASSERT_TRUE(wait_log("queued forced follow-up for p", 3));
    p->gate->open();

    EXPECT_FALSE(await(running).error);
    for (auto& caller : storm) {
        const ProviderState s = await(caller);
        ASSERT_TRUE(s.snapshot);
        EXPECT_EQ(s.snapshot->plan, "call 2");  // returned only after the follow-up ran
    }
    EXPECT_EQ(p->calls(), 2);
    EXPECT_EQ(log_count("[plugin:p] refresh start (force=false)"), 1);
    EXPECT_EQ(log_count("[plugin:p] refresh start (force=true)"), 1);
    ASSERT_TRUE(wait_slot_idle("p"));
    service_->slot("p")->with_record([](RefreshSlotRecord& r) {
        EXPECT_EQ(r.finished_generation, 2u);
        EXPECT_EQ(r.requested_generation, 2u);
    });
}

TEST_F(CoordinatorTest, ForcedRequestJoinsTheRunningRefreshWhenTheProviderAsks) {
    auto p = provider("p");
    p->gate = std::make_shared<Gate>();
    p->joins = true;
    load();

    auto running = start_refresh("p", false);
    ASSERT_TRUE(p->gate->wait_arrivals(1));
    auto joined = start_refresh("p", true);
    // The forced caller must have joined before the run may finish.
    ASSERT_TRUE(wait_parked("p", 2));
    p->gate->open();

    EXPECT_EQ(await(joined).snapshot->plan, "call 1");
    await(running);
    ASSERT_TRUE(wait_slot_idle("p"));
    EXPECT_EQ(p->calls(), 1);
    EXPECT_EQ(log_count("queued forced follow-up"), 0);
}

// The cache window (300 s after a success) and the backoff (60 s after a failure) answer
// non-forced requests from the state; forced ones always refresh.
TEST_F(CoordinatorTest, CacheWindowAndBackoffAnswerFromTheState) {
    struct Case {
        bool first_fails;
        int later_seconds;
        bool force;
        bool refreshes;
        const char* log_line;
    };
    const Case cases[] = {
        {true, 59, false, false, "backoff skip p (failed <60s ago)"},
        {true, 59, true, true, nullptr},
        {true, 60, false, true, nullptr},
        {false, 299, false, false, "cache hit p"},
        {false, 299, true, true, nullptr},
        {false, 300, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fails=" << c.first_fails << " after "
                                          << c.later_seconds << "s force=" << c.force);
        reset_providers();
        auto p = provider("p");
        if (c.first_fails) {
            p->set_script([](int call) {
                return call == 1 ? failure("Sign in again.", ProviderErrorKind::Authentication)
                                 : live(good_snapshot("p", "later", Timestamp{1}));
            });
        }
        load();
        const ProviderState first = refresh("p", true);
        EXPECT_EQ(first.error.has_value(), c.first_fails);
        const int lines_before = c.log_line ? log_count(c.log_line) : 0;

        advance_monotonic(std::chrono::seconds(c.later_seconds));
        const ProviderState later = refresh("p", c.force);
        EXPECT_EQ(p->calls(), c.refreshes ? 2 : 1);
        if (c.log_line) {
            EXPECT_EQ(log_count(c.log_line), lines_before + 1);
        }
        if (!c.refreshes) {
            EXPECT_EQ(later.error, first.error);  // the old error is kept while backing off
            EXPECT_EQ(later.snapshot, first.snapshot);
        }
    }
}

TEST_F(CoordinatorTest, TimeoutReleasesEveryWaiterDrainsAndDropsTheLateResult) {
    auto p = provider("p");
    p->gate = std::make_shared<Gate>();
    load(100ms);

    std::vector<async::Pending<ProviderState>> waiters;
    waiters.push_back(start_refresh("p", false));
    ASSERT_TRUE(p->gate->wait_arrivals(1));
    waiters.push_back(start_refresh("p", false));  // shares generation 1
    waiters.push_back(start_refresh("p", true));   // queues a follow-up
    for (auto& w : waiters) {
        const ProviderState s = await(w);
        EXPECT_EQ(s.error, "Provider refresh timed out.");
        EXPECT_EQ(s.error_kind, ProviderErrorKind::Network);
        EXPECT_FALSE(s.snapshot);
    }
    EXPECT_EQ(log_count("[WARN] [plugin:p] refresh timed out after 100ms; late result will be "
                        "discarded"),
              1);
    EXPECT_TRUE(wait_log("[WARN] [plugin:p] refresh failed ("));
    EXPECT_EQ(log_count("kind=Network): Provider refresh timed out."), 1);

    // While the worker drains, every request is answered at once and nothing new starts.
    const ProviderState during = refresh("p", true);
    EXPECT_EQ(during.error, "Provider refresh timed out.");
    EXPECT_EQ(log_count("timed-out refresh worker is still draining for p"), 1);
    EXPECT_EQ(p->calls(), 1);

    // The late snapshot is dropped: never shown, never stored; the follow-up was dropped too.
    p->gate->open();
    ASSERT_TRUE(wait_slot_idle("p"));
    EXPECT_EQ(log_count("timed-out refresh worker finished; discarded late result"), 1);
    EXPECT_FALSE(refresh_service_provider_state(*service_, "p").snapshot);
    EXPECT_FALSE(stored("p"));
    EXPECT_EQ(p->calls(), 1);

    // A non-forced request still backs off; the next forced one starts a new generation.
    EXPECT_EQ(refresh("p", false).error, "Provider refresh timed out.");
    EXPECT_EQ(p->calls(), 1);
    const ProviderState fresh = refresh("p", true);
    EXPECT_FALSE(fresh.error);
    EXPECT_EQ(fresh.snapshot->plan, "call 2");
    EXPECT_EQ(stored("p")->plan, "call 2");
}

TEST_F(CoordinatorTest, FailuresBecomeTheStateErrorAndStartTheBackoff) {
    struct Case {
        const char* name;
        ScriptedProvider::Script script;
        std::string error;
        ProviderErrorKind kind;
        std::vector<std::string> log_lines;
    };
    const std::vector<Case> cases = {
        {"provider error",
         [](int) { return failure("Sign in again.", ProviderErrorKind::Authentication); },
         "Sign in again.",
         ProviderErrorKind::Authentication,
         {"kind=Authentication): Sign in again."}},
        {"contract broken",
         [](int) { return live(good_snapshot("other", "x", Timestamp{1})); },
         "Provider data does not match its registered metric contract.",
         ProviderErrorKind::Internal,
         {"kind=Internal): Provider data does not match its registered metric contract."}},
        {"job died",
         [](int) -> providers::RefreshOutcome { throw std::runtime_error("crash"); },
         "Provider refresh stopped unexpectedly.",
         ProviderErrorKind::Internal,
         {"[ERROR] [plugin:p] refresh worker stopped unexpectedly",
          "kind=Internal): Provider refresh stopped unexpectedly."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_providers();
        auto p = provider("p");
        load();
        // A good snapshot first, so the failure is seen to keep it.
        const ProviderState good = refresh("p", true);
        ASSERT_FALSE(good.error);
        p->set_script(c.script);
        advance_monotonic(250s);

        const ProviderState failed = refresh("p", true);
        EXPECT_EQ(failed.error, c.error);
        EXPECT_EQ(failed.error_kind, c.kind);
        EXPECT_EQ(failed.snapshot, good.snapshot);
        EXPECT_EQ(failed.source, SnapshotSource::Live);
        for (const auto& line : c.log_lines) {
            EXPECT_EQ(log_count(line), 1) << line;
        }
        EXPECT_EQ(stored("p")->plan, "call 1");

        advance_monotonic(55s);  // out of the success's cache window, inside the backoff
        const ProviderState skipped = refresh("p", false);
        EXPECT_EQ(skipped.error, c.error);
        EXPECT_EQ(p->calls(), 2);
    }
}

// Records nothing: the settings store breaks in an unexpected way.
class ThrowingRecorder final : public providers::AccountRecorder {
  public:
    std::expected<void, std::string> record_account_identity(std::string_view, std::string_view,
                                                             std::string_view) override {
        throw std::runtime_error("recorder broke");
    }
};

TEST_F(CoordinatorTest, AWorkerThatThrowsStillPublishesAndFreesTheSlot) {
    auto p = provider("p");
    p->set_script([this](int call) {
        auto outcome = live(good_snapshot("p", "call " + std::to_string(call), clock_->now()));
        outcome.account = providers::RefreshedAccount{"someone", "p", "p"};
        return outcome;
    });
    load(10s, std::make_shared<ThrowingRecorder>());

    const ProviderState failed = refresh("p", true);
    EXPECT_FALSE(failed.refreshing);
    EXPECT_EQ(failed.error, "Provider refresh stopped unexpectedly.");
    EXPECT_EQ(failed.error_kind, ProviderErrorKind::Internal);
    EXPECT_EQ(log_count("[ERROR] [plugin:p] refresh worker failed: recorder broke"), 1);
    ASSERT_TRUE(wait_slot_idle("p"));

    // The slot is free: the next request runs the provider again.
    const ProviderState again = refresh("p", true);
    EXPECT_EQ(p->calls(), 2);
    EXPECT_FALSE(again.refreshing);
}

TEST_F(CoordinatorTest, WhatADetachedTaskThrewIsLogged) {
    runtime().spawn_detached([]() -> asio::awaitable<void> {
        throw std::runtime_error("lost task");
        co_return;
    }());
    EXPECT_TRUE(wait_log("[ERROR] [runtime] a background task ended by an exception: lost task"));
}

TEST_F(CoordinatorTest, UnknownProviderAndPoisonedSlotAreRefused) {
    auto p = provider("p");
    load();

    const ProviderState unknown = refresh("nope", true);
    EXPECT_EQ(unknown.error, "Unknown provider.");
    EXPECT_EQ(unknown.error_kind, ProviderErrorKind::Internal);
    EXPECT_FALSE(unknown.snapshot);
    EXPECT_EQ(log_count("[ERROR] [refresh] refresh requested for unknown provider nope"), 1);

    service_->slot("p")->with_record([](RefreshSlotRecord&) { throw std::runtime_error("x"); });
    const ProviderState refused = refresh("p", true);
    EXPECT_EQ(refused.error, "Provider refresh is temporarily unavailable.");
    EXPECT_EQ(refused.error_kind, ProviderErrorKind::Internal);
    EXPECT_EQ(log_count("[ERROR] [refresh] refresh coordination unavailable for p"), 1);
    EXPECT_EQ(p->calls(), 0);
}

TEST_F(CoordinatorTest, GenerationsStayAtTheLargestValue) {
    auto p = provider("p");
    load();
    service_->slot("p")->with_record([](RefreshSlotRecord& r) {
        r.finished_generation = kMax;
        r.requested_generation = kMax;
    });
    EXPECT_FALSE(refresh("p", true).error);
    ASSERT_TRUE(wait_slot_idle("p"));
    // At the largest generation a caller's target is already published, so it may return
    // before the run ends; the run still happens and the counters stay put.
    refresh("p", true);
    ASSERT_TRUE(wait_slot_idle("p"));
    EXPECT_EQ(p->calls(), 2);
    service_->slot("p")->with_record([](RefreshSlotRecord& r) {
        EXPECT_EQ(r.finished_generation, kMax);
        EXPECT_EQ(r.requested_generation, kMax);
        EXPECT_FALSE(r.active_generation);
    });
}

}  // namespace
}  // namespace tallyfern::testing
