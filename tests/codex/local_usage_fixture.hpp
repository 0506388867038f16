#pragma once

// A temporary home with Codex session trees, a real database, a price table and a fixed zone
// for the Codex local history.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/local_time_zone.hpp"
#include "pricing/snapshot.hpp"
#include "providers/codex/local_usage.hpp"
#include "providers/provider_environment.hpp"
#include "storage/database.hpp"
#include "support/fakes.hpp"
#include "support/provider_fixtures.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::codex {

inline pricing::ModelPrice test_price(double input, double output, double cache_read) {
    pricing::ModelPrice p;
    p.input = input;
    p.output = output;
    p.cache_write = input * 1.25;
    p.cache_read = cache_read;
    return p;
}

// gpt-5.4 at 2.5 / 15 / 0.25 (also under two dated names), gpt-5.5 at 5 / 30 / 0.5,
// gpt-5.3-codex at 1.75 / 14, plain-1 at 1 / 2 / 0.1 with a multiplier of 1.0, and derived-1 whose
// cache-read price was derived.
inline std::shared_ptr<const pricing::PricingSnapshot> codex_test_prices() {
    pricing::CompactCatalog litellm;
    litellm.models["gpt-5.4"] = test_price(2.5, 15, 0.25);
    litellm.models["gpt-5.4-2026-03-05"] = test_price(2.5, 15, 0.25);
    litellm.models["gpt-5.4-20260305"] = test_price(2.5, 15, 0.25);
    litellm.models["gpt-5.5"] = test_price(5, 30, 0.5);
    litellm.models["gpt-5.3-codex"] = test_price(1.75, 14, 0.175);
    litellm.models["plain-1"] = test_price(1, 2, 0.1);
    litellm.models["derived-1"] = test_price(1, 2, 0.1);
    litellm.models["derived-1"].cache_read_stated = false;
    return std::make_shared<const pricing::PricingSnapshot>(
        pricing::Supplement{}, std::move(litellm), pricing::CompactCatalog{});
}

using testing::codex_session;

class CodexLocalFixture {
  public:
    CodexLocalFixture() {
        variables_->set("HOME", home_.path().string());
        pi_variables_.set("HOME", home_.path().string());
        pi_variables_.set("PI_CODING_AGENT_DIR", (home_.path() / "pi-agent").string());
        auto opened = storage::storage_open_database(home_.path() / "db" / "tallyfern.db");
        if (!opened) {
            ADD_FAILURE() << "database did not open";
            std::abort();
        }
        storage_ = std::move(*opened);
    }

    testing::TempHome& home() { return home_; }
    testing::FakeEnvironment& variables() { return *variables_; }
    const ProviderEnvironment& environment() const { return environment_; }
    storage::StorageHandle storage() const { return storage_; }
    const std::filesystem::path database_path() const {
        return home_.path() / "db" / "tallyfern.db";
    }
    const pricing::PricingSnapshot& prices() const { return *prices_; }
    const LocalUsageSystem& system() const { return system_; }
    void set_zone_offset_hours(int hours) {
        zone_ = platform::fixed_offset_time_zone(std::chrono::hours(hours));
        system_.zone = zone_.get();
    }

    std::filesystem::path write(const std::string& relative, const std::string& text) const {
        return home_.write_file(relative, text);
    }

    [[nodiscard]] std::expected<UsageHistory, std::string> collect(Timestamp now) const {
        return codex_collect_local_usage(LocalUsageContext{*storage_, now, *prices_, system_});
    }

  private:
    testing::TempHome home_;
    std::shared_ptr<testing::FakeEnvironment> variables_ =
        std::make_shared<testing::FakeEnvironment>();
    ProviderEnvironment environment_{variables_};
    testing::FakeEnvironment pi_variables_;
    std::unique_ptr<platform::LocalTimeZone> zone_ =
        platform::fixed_offset_time_zone(std::chrono::seconds(0));
    LocalUsageSystem system_{&environment_, &pi_variables_, zone_.get()};
    storage::StorageHandle storage_;
    std::shared_ptr<const pricing::PricingSnapshot> prices_ = codex_test_prices();
};

}  // namespace tallyfern::providers::codex
