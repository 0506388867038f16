#include "service/refresh_service.hpp"

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace tallyfern::service {
namespace {

using namespace std::chrono_literals;
using testing::seconds_before;
using testing::snapshot_at;
using testing::test_provider;
using testing::valid_descriptor;

class RefreshServiceTest : public testing::ServiceFixture {};

TEST_F(RefreshServiceTest, LoadsCachedSnapshotsUnderEachIdentity) {
    struct Case {
        const char* id;
        providers::SnapshotIdentity identity;
        std::optional<std::optional<std::string>> stored_key;  // none: no row
        bool shown;
    };
    const Case cases[] = {
        {"nottracked", providers::SnapshotNotTracked{}, std::optional<std::string>{}, true},
        {"nottrackedkeyed", providers::SnapshotNotTracked{}, std::optional<std::string>{"a"},
         false},
        {"account", providers::SnapshotAccount{"a"}, std::optional<std::string>{"a"}, true},
        {"accountother", providers::SnapshotAccount{"a"}, std::optional<std::string>{"b"}, false},
        {"accountnull", providers::SnapshotAccount{"a"}, std::optional<std::string>{}, false},
        {"anyaccount", providers::SnapshotAnyAccount{}, std::optional<std::string>{"zz"}, true},
        {"untrusted", providers::SnapshotUntrusted{}, std::optional<std::string>{}, false},
        {"nothingstored", providers::SnapshotNotTracked{}, std::nullopt, false},
    };
    const Timestamp refreshed = seconds_before(clock_->now(), 30);
    std::vector<std::shared_ptr<testing::TestProvider>> providers;
    for (const Case& c : cases) {
        auto provider = test_provider(valid_descriptor(c.id));
        provider->identity = c.identity;
        providers.push_back(provider);
        if (c.stored_key) {
            save(snapshot_at(c.id, refreshed), *c.stored_key);
        }
    }
    const auto service = load(providers);

    const UsageState usage = service_usage_state(*service);
    ASSERT_EQ(usage.providers.size(), std::size(cases));
    EXPECT_EQ(usage.last_full_refresh_at, std::nullopt);
    for (const Case& c : cases) {
        const ProviderState& state = usage.providers.at(c.id);
        EXPECT_EQ(state.snapshot.has_value(), c.shown) << c.id;
        EXPECT_EQ(state.source, c.shown ? SnapshotSource::Cache : SnapshotSource::None) << c.id;
        EXPECT_FALSE(state.refreshing) << c.id;
        EXPECT_FALSE(state.stale) << c.id;
        EXPECT_EQ(state.error, std::nullopt) << c.id;
        EXPECT_EQ(state.last_attempt_at, std::nullopt) << c.id;
        if (c.shown) {
            EXPECT_EQ(state.snapshot->refreshed_at, refreshed) << c.id;
        }

        const auto slot = service->slot(c.id);
        ASSERT_NE(slot, nullptr) << c.id;
        const auto record = slot->with_record([](const RefreshSlotRecord& r) { return r; });
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->active);
        EXPECT_EQ(record->active_generation, std::nullopt);
        EXPECT_EQ(record->requested_generation, 0u);
        EXPECT_EQ(record->finished_generation, 0u);
        EXPECT_EQ(slot->finished().current(), 0u);
    }
    EXPECT_EQ(service->slot("unknown"), nullptr);
    EXPECT_NE(log_text().find("[DEBUG] [cache] loaded cached snapshot for account"),
              std::string::npos);
}

TEST_F(RefreshServiceTest, UnreadableStoredSnapshotCostsOnlyItsProvider) {
    const Timestamp refreshed = seconds_before(clock_->now(), 10);
    save(snapshot_at("broken", refreshed));
    save(snapshot_at("fine", refreshed));
    raw_sql(
        "UPDATE provider_snapshots SET payload = '{\"providerId\":' WHERE provider_id = 'broken'");

    const auto service =
        load({test_provider(valid_descriptor("broken")), test_provider(valid_descriptor("fine"))});
    EXPECT_EQ(refresh_service_provider_state(*service, "broken").source, SnapshotSource::None);
    EXPECT_EQ(refresh_service_provider_state(*service, "fine").source, SnapshotSource::Cache);
    EXPECT_NE(log_text().find("[WARN] [cache] cached snapshot for broken could not be loaded: "),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(stored("fine"));
}

TEST_F(RefreshServiceTest, SnapshotTurnsStaleAtSixHundredSeconds) {
    save(snapshot_at("alpha", seconds_before(clock_->now(), 599)));
    const auto service = load({test_provider(valid_descriptor("alpha"))});

    EXPECT_FALSE(refresh_service_provider_state(*service, "alpha").stale);
    EXPECT_FALSE(service_usage_state(*service).providers.at("alpha").stale);

    clock_->advance_seconds(1);  // exactly 600 s
    EXPECT_TRUE(refresh_service_provider_state(*service, "alpha").stale);
    EXPECT_TRUE(service_usage_state(*service).providers.at("alpha").stale);
    // Only the copy handed out changes.
    EXPECT_FALSE(service->stored_state("alpha")->stale);

    // A nanosecond short of 600 s is still fresh.
    clock_->set(Timestamp{clock_->now().seconds - 1, 999'999'999});
    EXPECT_FALSE(refresh_service_provider_state(*service, "alpha").stale);
}

TEST_F(RefreshServiceTest, YoungCachedSnapshotCountsAsFreshOnlyWhenAccepted) {
    struct Case {
        const char* id;
        std::int64_t age_seconds;
        bool accepts;
        bool fresh;
    };
    const Case cases[] = {
        {"accepted", 299, true, true}, {"declined", 299, false, false},
        {"tooold", 300, true, false},  {"future", -5, true, false},
        {"justnow", 0, true, true},
    };
    std::vector<std::shared_ptr<testing::TestProvider>> providers;
    for (const Case& c : cases) {
        auto provider = test_provider(valid_descriptor(c.id));
        provider->accepts_cached = c.accepts;
        providers.push_back(provider);
        save(snapshot_at(c.id, seconds_before(clock_->now(), c.age_seconds)));
    }
    const auto service = load(providers);
    for (const Case& c : cases) {
        EXPECT_EQ(service_refreshed_within_cache_window(*service, c.id), c.fresh) << c.id;
        // Shown from the cache either way.
        EXPECT_EQ(refresh_service_provider_state(*service, c.id).source, SnapshotSource::Cache);
    }
    // The 299 s old snapshot stays fresh until 300 s after its refresh time.
    advance_monotonic(999ms);
    EXPECT_TRUE(service_refreshed_within_cache_window(*service, "accepted"));
    advance_monotonic(1ms);
    EXPECT_FALSE(service_refreshed_within_cache_window(*service, "accepted"));
    EXPECT_TRUE(service_refreshed_within_cache_window(*service, "justnow"));
}

TEST_F(RefreshServiceTest, FailureBackoffAndCacheWindowUseTheMonotonicClock) {
    const auto service = load({test_provider(valid_descriptor("alpha"))});
    EXPECT_FALSE(service_refreshed_within_cache_window(*service, "alpha"));
    EXPECT_FALSE(service_failed_within_backoff(*service, "alpha"));

    service->record_failure("alpha", monotonic_now());
    service->record_success("alpha", monotonic_now());
    clock_->advance_seconds(-3600);  // the wall clock has no say
    advance_monotonic(59s);
    EXPECT_TRUE(service_failed_within_backoff(*service, "alpha"));
    advance_monotonic(1s);
    EXPECT_FALSE(service_failed_within_backoff(*service, "alpha"));
    EXPECT_TRUE(service_refreshed_within_cache_window(*service, "alpha"));
    advance_monotonic(240s);
    EXPECT_FALSE(service_refreshed_within_cache_window(*service, "alpha"));

    service->record_failure("alpha", monotonic_now());
    service->clear_failure("alpha");
    EXPECT_FALSE(service_failed_within_backoff(*service, "alpha"));
    EXPECT_FALSE(service_failed_within_backoff(*service, "unknown"));
}

TEST_F(RefreshServiceTest, MarkRefreshingKeepsTheSnapshotAndClearsTheError) {
    save(snapshot_at("alpha", seconds_before(clock_->now(), 5)));
    const auto service = load({test_provider(valid_descriptor("alpha"))});
    service->update_state("alpha", [](ProviderState& s) {
        s.error = "old failure";
        s.error_kind = ProviderErrorKind::Network;
    });

    clock_->advance_seconds(7);
    mark_provider_refreshing(*service, "alpha");
    const ProviderState state = refresh_service_provider_state(*service, "alpha");
    EXPECT_TRUE(state.refreshing);
    EXPECT_EQ(state.error, std::nullopt);
    EXPECT_EQ(state.error_kind, std::nullopt);
    EXPECT_EQ(state.last_attempt_at, clock_->now());
    EXPECT_TRUE(state.snapshot);
    EXPECT_EQ(state.source, SnapshotSource::Cache);

    // An id without an entry reads as the default state, and marking it creates one.
    const ProviderState unknown = refresh_service_provider_state(*service, "later");
    EXPECT_FALSE(unknown.snapshot || unknown.refreshing || unknown.stale || unknown.error ||
                 unknown.error_kind || unknown.last_attempt_at);
    EXPECT_EQ(unknown.source, SnapshotSource::None);
    mark_provider_refreshing(*service, "later");
    EXPECT_TRUE(refresh_service_provider_state(*service, "later").refreshing);

    service->set_last_full_refresh_at(clock_->now());
    EXPECT_EQ(service_usage_state(*service).last_full_refresh_at, clock_->now());
}

}  // namespace
}  // namespace tallyfern::service
