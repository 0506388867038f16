#include "service/refresh_storage.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace tallyfern::service {
namespace {

using testing::quota;
using testing::seconds_before;
using testing::snapshot_at;
using testing::test_provider;
using testing::valid_descriptor;

// alpha's metrics: quota "session", quotaOrValue "credits", value "balance", status "plan", and
// the usage and trend metrics that need no snapshot entries.
ProviderDescriptor contract_descriptor() {
    ProviderDescriptor d = valid_descriptor("alpha");
    d.metrics.push_back(
        testing::plain_metric("alpha.credits", QuotaOrValueSource{"credits", false}));
    d.metrics.push_back(testing::plain_metric("alpha.balance", ValueSource{"balance"}));
    d.metrics.push_back(testing::plain_metric("alpha.plan", StatusSource{"plan"}));
    d.metrics.push_back(testing::plain_metric("alpha.today", UsageSource{}));
    d.metrics.push_back(testing::plain_metric("alpha.trend", TrendSource{}));
    return d;
}

ValueMetric value(std::string id) {
    ValueMetric v;
    v.id = std::move(id);
    v.label = "Value";
    v.values.push_back(MetricValue{2, ValueKind::Dollars, std::nullopt, false});
    return v;
}

StatusMetric status(std::string id, std::string label = "Plan", std::string text = "Pro") {
    StatusMetric s;
    s.id = std::move(id);
    s.label = std::move(label);
    s.text = std::move(text);
    return s;
}

TEST(MetricContract, ChecksSnapshotsAgainstTheRegisteredMetrics) {
    auto built = providers::build_provider_registry(
        {test_provider(contract_descriptor()), test_provider(valid_descriptor("beta"))});
    ASSERT_TRUE(built);
    const providers::ProviderRegistry& registry = **built;

    using Change = std::function<void(ProviderSnapshot&)>;
    struct Case {
        const char* name;
        std::string provider;
        Change change;
        bool passes;
    };
    const auto count_window = [](std::optional<std::string> unit) {
        QuotaWindow q = quota("session");
        q.format = QuotaFormat::Count;
        q.unit = std::move(unit);
        return q;
    };
    const auto estimated_window = [](std::optional<std::string> note) {
        QuotaWindow q = quota("session");
        q.estimated = true;
        q.source_note = std::move(note);
        return q;
    };
    const Case cases[] = {
        {"empty snapshot", "alpha", [](auto&) {}, true},
        {"every list filled", "alpha",
         [](auto& s) {
             s.quotas = {quota("session"), quota("credits")};
             s.value_metrics = {value("credits"), value("balance")};
             s.status_metrics = {status("plan")};
             s.notices = {ProviderNotice{"anything", "T", "M", NoticeTone::Warning}};
             s.warnings = {"unchecked"};
             s.plan = " ";
         },
         true},
        {"unregistered provider", "gamma", [](auto& s) { s.provider_id = "gamma"; }, false},
        {"snapshot of another provider", "beta", [](auto& s) { s.provider_id = "alpha"; }, false},
        {"provider id compared exactly", "alpha", [](auto& s) { s.provider_id = "Alpha"; }, false},
        {"quota named by no quota metric", "alpha", [](auto& s) { s.quotas = {quota("balance")}; },
         false},
        {"quota named only by a metric id", "alpha",
         [](auto& s) { s.quotas = {quota("alpha.session")}; }, false},
        {"value named by a quota metric", "alpha",
         [](auto& s) { s.value_metrics = {value("session")}; }, false},
        {"status named by a value metric", "alpha",
         [](auto& s) { s.status_metrics = {status("balance")}; }, false},
        {"duplicate quota ids", "alpha",
         [](auto& s) {
             s.quotas = {quota("session"), quota("session")};
         },
         false},
        {"duplicate value ids", "alpha",
         [](auto& s) {
             s.value_metrics = {value("balance"), value("balance")};
         },
         false},
        {"duplicate status ids", "alpha",
         [](auto& s) {
             s.status_metrics = {status("plan"), status("plan")};
         },
         false},
        {"count window without unit", "alpha",
         [&](auto& s) { s.quotas = {count_window(std::nullopt)}; }, false},
        {"count window with blank unit", "alpha", [&](auto& s) { s.quotas = {count_window("  ")}; },
         false},
        {"count window with unit", "alpha", [&](auto& s) { s.quotas = {count_window("requests")}; },
         true},
        {"percent window needs no unit", "alpha", [](auto& s) { s.quotas = {quota("session")}; },
         true},
        {"estimated without note", "alpha",
         [&](auto& s) { s.quotas = {estimated_window(std::nullopt)}; }, false},
        {"estimated with blank note", "alpha",
         [&](auto& s) { s.quotas = {estimated_window("\t")}; }, false},
        {"estimated with note", "alpha",
         [&](auto& s) { s.quotas = {estimated_window("From local logs")}; }, true},
        {"status with blank label", "alpha",
         [](auto& s) { s.status_metrics = {status("plan", " ", "Pro")}; }, false},
        {"status with blank text", "alpha",
         [](auto& s) { s.status_metrics = {status("plan", "Plan", "")}; }, false},
    };
    for (const Case& c : cases) {
        ProviderSnapshot snapshot = snapshot_at(c.provider, Timestamp{1'780'000'000, 0});
        c.change(snapshot);
        const auto checked = check_metric_contract(registry, c.provider, snapshot);
        EXPECT_EQ(checked.has_value(), c.passes) << c.name;
        if (checked) {
            EXPECT_EQ(*checked, snapshot) << c.name;
        } else {
            EXPECT_EQ(checked.error(),
                      (ProviderError{ProviderErrorKind::Internal,
                                     "Provider data does not match its registered metric contract.",
                                     false}))
                << c.name;
        }
    }
}

// Records what it was asked, and whether the database already held the new snapshot then.
class RecordingAccounts final : public providers::AccountRecorder {
  public:
    std::expected<void, std::string> record_account_identity(std::string_view family,
                                                             std::string_view provider_id,
                                                             std::string_view identity) override {
        calls.push_back(std::string(family) + "|" + std::string(provider_id) + "|" +
                        std::string(identity));
        if (before_answer) {
            before_answer();
        }
        if (fail) {
            return std::unexpected("The settings could not be saved.");
        }
        return {};
    }
    std::vector<std::string> calls;
    bool fail = false;
    std::function<void()> before_answer;
};

class PersistTest : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        accounts_ = std::make_shared<RecordingAccounts>();
        service_ = load({test_provider(contract_descriptor())}, accounts_);
    }

    // A snapshot with one daily row, so that saving it also writes daily_usage.
    ProviderSnapshot fresh(double used) const {
        ProviderSnapshot s = snapshot_at("alpha", clock_->now());
        s.quotas = {quota("session")};
        s.quotas[0].used_percent = used;
        s.usage.daily = {DailyUsage{"2026-05-28", 100, 0.5, true}};
        return s;
    }

    ProviderState persist(std::expected<ProviderSnapshot, ProviderError> result,
                          SnapshotSource source = SnapshotSource::Live,
                          std::optional<providers::RefreshedAccount> account = {},
                          std::optional<std::string> identity_key = {}) {
        mark_provider_refreshing(*service_, "alpha");
        return refresh_service_persist_snapshot(
            *service_, "alpha",
            providers::RefreshOutcome{std::move(result), std::move(identity_key),
                                      std::move(account), source});
    }

    std::shared_ptr<RecordingAccounts> accounts_;
    RefreshServiceHandle service_;
};

TEST_F(PersistTest, LiveSnapshotIsRecordedStoredAndShown) {
    const providers::RefreshedAccount account{"acct-7", "alpha", "alpha"};
    accounts_->before_answer = [&] {
        EXPECT_FALSE(stored("alpha")) << "account record comes first";
    };

    const ProviderState state = persist(fresh(10), SnapshotSource::Live, account, "acct-7");
    EXPECT_EQ(accounts_->calls, (std::vector<std::string>{"alpha|alpha|acct-7"}));
    ASSERT_TRUE(state.snapshot);
    EXPECT_EQ(state.snapshot->quotas[0].used_percent, 10);
    EXPECT_EQ(state.source, SnapshotSource::Live);
    EXPECT_FALSE(state.stale);
    EXPECT_FALSE(state.refreshing);
    EXPECT_EQ(state.error, std::nullopt);
    EXPECT_EQ(state.last_attempt_at, clock_->now());

    // Stored under the outcome's identity key, with its daily rows.
    const auto row = storage::storage_load_provider_snapshot(*storage_, "alpha",
                                                             storage::SnapshotAccount{"acct-7"});
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, fresh(10));
    EXPECT_NE(log_text().find("[DEBUG] [cache] snapshot for alpha persisted"), std::string::npos);
}

TEST_F(PersistTest, CacheSourceSnapshotIsShownButNeverStored) {
    ProviderSnapshot only_status = snapshot_at("alpha", clock_->now());
    only_status.status_metrics = {status("plan")};
    ProviderState state = persist(only_status, SnapshotSource::Cache);
    EXPECT_EQ(state.source, SnapshotSource::Cache);
    EXPECT_FALSE(state.stale);
    EXPECT_EQ(state.snapshot, only_status);

    state = persist(fresh(20), SnapshotSource::Cache);
    EXPECT_EQ(state.source, SnapshotSource::Cache);
    EXPECT_TRUE(state.stale);
    EXPECT_EQ(state.snapshot, fresh(20));

    ProviderSnapshot with_value = snapshot_at("alpha", clock_->now());
    with_value.value_metrics = {value("balance")};
    EXPECT_TRUE(persist(with_value, SnapshotSource::Cache).stale);

    EXPECT_FALSE(stored("alpha"));
    // A later live success clears the stored stale mark.
    state = persist(fresh(30));
    EXPECT_FALSE(state.stale);
    EXPECT_EQ(state.source, SnapshotSource::Live);
}

TEST_F(PersistTest, FailuresKeepOrDiscardTheShownSnapshot) {
    persist(fresh(10));
    ProviderState state = persist(
        std::unexpected(ProviderError{ProviderErrorKind::Network, "Could not connect.", false}));
    EXPECT_EQ(state.source, SnapshotSource::Live);
    EXPECT_EQ(state.snapshot, fresh(10));
    EXPECT_EQ(state.error, "Could not connect.");
    EXPECT_EQ(state.error_kind, ProviderErrorKind::Network);
    EXPECT_FALSE(state.refreshing);

    state = persist(
        std::unexpected(ProviderError{ProviderErrorKind::Authentication, "Not logged in.", true}));
    EXPECT_EQ(state.snapshot, std::nullopt);
    EXPECT_EQ(state.source, SnapshotSource::None);
    EXPECT_FALSE(state.stale);
    EXPECT_EQ(state.error, "Not logged in.");
    EXPECT_EQ(state.error_kind, ProviderErrorKind::Authentication);
    // The stored row is left alone; only what is shown changes.
    EXPECT_EQ(stored("alpha"), fresh(10));
}

TEST_F(PersistTest, AccountThatCannotBeRecordedDropsTheSnapshot) {
    persist(fresh(10));
    accounts_->fail = true;
    const ProviderState state = persist(fresh(55), SnapshotSource::Live,
                                        providers::RefreshedAccount{"a", "alpha", "alpha"});
    EXPECT_EQ(state.error, "The refreshed account state could not be saved.");
    EXPECT_EQ(state.error_kind, ProviderErrorKind::Storage);
    EXPECT_EQ(state.snapshot, fresh(10));
    EXPECT_EQ(state.source, SnapshotSource::Live);
    EXPECT_FALSE(state.refreshing);
    EXPECT_EQ(stored("alpha"), fresh(10));
    EXPECT_NE(log_text().find("[WARN] [config] account settings for alpha could not be updated"),
              std::string::npos);

    // A failed outcome never reaches the settings.
    accounts_->calls.clear();
    persist(std::unexpected(ProviderError{ProviderErrorKind::Network, "x", false}),
            SnapshotSource::Live, providers::RefreshedAccount{"a", "alpha", "alpha"});
    EXPECT_TRUE(accounts_->calls.empty());
}

TEST_F(PersistTest, SnapshotThatCannotBeSavedIsShownWithAStorageError) {
    persist(fresh(10));
    // Every daily row insert now fails, inside the snapshot's transaction.
    raw_sql(
        "CREATE TRIGGER refuse_daily BEFORE INSERT ON daily_usage "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    const ProviderState state = persist(fresh(77));
    EXPECT_EQ(state.snapshot, fresh(77));
    EXPECT_EQ(state.source, SnapshotSource::Live);
    EXPECT_EQ(state.error,
              "Usage refreshed, but the last successful snapshot could not be cached.");
    EXPECT_EQ(state.error_kind, ProviderErrorKind::Storage);
    EXPECT_FALSE(state.refreshing);
    // The database still holds the previous snapshot whole.
    EXPECT_EQ(stored("alpha"), fresh(10));
    EXPECT_NE(log_text().find("[WARN] [cache] snapshot for alpha could not be persisted"),
              std::string::npos);
}

TEST_F(PersistTest, WorksWithoutASettingsService) {
    service_ = load({test_provider(contract_descriptor())});
    const ProviderState state =
        persist(fresh(5), SnapshotSource::Live, providers::RefreshedAccount{"a", "alpha", "alpha"});
    EXPECT_EQ(state.error, std::nullopt);
    EXPECT_EQ(stored("alpha"), fresh(5));
}

}  // namespace
}  // namespace tallyfern::service
