#pragma once

// A refresh service over a real database file in a temporary folder, with clocks the test moves.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "log/log.hpp"
#include "providers/test_providers.hpp"
#include "service/refresh_service.hpp"
#include "storage/snapshot_queries.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {

inline ProviderSnapshot snapshot_at(std::string provider_id, Timestamp refreshed_at) {
    ProviderSnapshot s;
    s.provider_id = std::move(provider_id);
    s.refreshed_at = refreshed_at;
    return s;
}

inline QuotaWindow quota(std::string id) {
    QuotaWindow q;
    q.id = std::move(id);
    q.label = "Window";
    q.used_percent = 40;
    return q;
}

inline Timestamp seconds_before(Timestamp t, std::int64_t seconds) {
    return Timestamp{t.seconds - seconds, t.nanos};
}

class ServiceFixture : public ::testing::Test {
  protected:
    ServiceFixture() {
        auto opened = storage::storage_open_database(dir_.path() / "tallyfern.db");
        EXPECT_TRUE(opened);
        storage_ = *opened;
        log::log_install_for_testing(log_path(), log::Level::Debug);
    }
    ~ServiceFixture() override { log::log_install_for_testing({}, log::Level::Info); }

    std::filesystem::path log_path() const { return dir_.path() / "test.log"; }
    std::string log_text() const { return read_file(log_path()); }

    // Registers the providers (in order) and loads the service over the database.
    service::RefreshServiceHandle load(std::vector<std::shared_ptr<TestProvider>> providers,
                                       std::shared_ptr<providers::AccountRecorder> settings = {}) {
        std::vector<providers::ProviderRegistry::ProviderHandle> handles(providers.begin(),
                                                                         providers.end());
        auto registry = providers::build_provider_registry(std::move(handles));
        EXPECT_TRUE(registry) << registry.error().message();
        service::RefreshServiceOptions options;
        options.clock = clock_;
        options.monotonic_now = [ticks = ticks_] {
            return service::MonotonicInstant(std::chrono::nanoseconds(ticks->load()));
        };
        return service::service_load_cached_snapshots(*registry, storage_, std::move(settings),
                                                      std::move(options));
    }

    void save(const ProviderSnapshot& snapshot, std::optional<std::string> identity_key = {}) {
        ASSERT_TRUE(storage::storage_save_provider_snapshot(*storage_, snapshot, identity_key));
    }

    std::optional<ProviderSnapshot> stored(const std::string& provider_id) {
        auto loaded = storage::storage_load_provider_snapshot(*storage_, provider_id,
                                                              storage::SnapshotAnyAccount{});
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : std::nullopt;
    }

    // Runs SQL on a second connection to the same file (to damage rows or plant triggers).
    void raw_sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_.path() / "tallyfern.db").c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    void advance_monotonic(std::chrono::nanoseconds by) { ticks_->fetch_add(by.count()); }
    service::MonotonicInstant monotonic_now() const {
        return service::MonotonicInstant(std::chrono::nanoseconds(ticks_->load()));
    }

    TempDir dir_;
    storage::StorageHandle storage_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<std::atomic<std::int64_t>> ticks_ =
        std::make_shared<std::atomic<std::int64_t>>(std::int64_t{5'000} * 1'000'000'000);
};

}  // namespace tallyfern::testing
