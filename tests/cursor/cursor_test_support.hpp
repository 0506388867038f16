#pragma once

// Tokens built by the test, a real state database in a temporary home, a price catalog and a
// loopback HTTPS server playing both Cursor hosts.

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fake_servers/fake_server.hpp"
#include "platform/credential_store.hpp"
#include "pricing/snapshot.hpp"
#include "pricing/supplement.hpp"
#include "providers/cursor/provider.hpp"
#include "providers/provider_environment.hpp"
#include "storage/sqlite.hpp"
#include "support/base64url.hpp"
#include "support/fakes.hpp"
#include "support/provider_fixtures.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {

// Prices "composer-1" at 1 $ per million tokens of every kind; "fast-alias" is an alias of
// "composer-1-fast".
inline std::shared_ptr<const pricing::PricingSnapshot> cursor_price_catalog() {
    auto supplement = pricing::deserialize_supplement_file(R"({
        "pricing": {
            "composer-1": {"input_per_million": 1, "output_per_million": 1,
                           "cache_write_per_million": 1, "cache_read_per_million": 1},
            "composer-1-fast": {"input_per_million": 2, "output_per_million": 2,
                                "cache_write_per_million": 2, "cache_read_per_million": 2}
        },
        "alias_rules": [{"pattern": "^fast-alias$", "canonical": "composer-1-fast"}]
    })");
    EXPECT_TRUE(supplement) << (supplement ? "" : supplement.error());
    return std::make_shared<const pricing::PricingSnapshot>(
        supplement ? std::move(*supplement) : pricing::Supplement{}, pricing::CompactCatalog{},
        pricing::CompactCatalog{});
}

struct CursorTestBed {
    NoProxyEnvironment no_proxy;
    TempHome home;
    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    std::shared_ptr<providers::ProviderEnvironment> provider_environment =
        std::make_shared<providers::ProviderEnvironment>(environment);
    std::shared_ptr<platform::MemoryCredentialStore> credentials =
        std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeServer server;

    CursorTestBed() {
        environment->set("HOME", home.path().string());
        provider_environment->install(std::nullopt);
    }

    std::filesystem::path default_db() const {
        return home.path() / ".config/Cursor/User/globalStorage/state.vscdb";
    }
    void save_token(std::string_view account, std::string_view token) const {
        ASSERT_TRUE(credentials->write(providers::cursor::kStoredTokenService, account, token));
    }

    providers::cursor::CursorCredentialSources sources() const {
        return {provider_environment, credentials, clock};
    }
    providers::cursor::CursorSettings settings(std::string_view zone = "UTC") const {
        providers::cursor::CursorSettings s{.client = {}, .sources = sources(), .zone = nullptr};
        s.client.hosts.cursor_api = server.base_url();
        s.client.hosts.cursor_web = server.base_url();
        s.client.hosts.ca_file = server.ca_file();
        s.client.proxy = net::ProxyMode::None;
        s.zone = platform::named_time_zone(std::string(zone));
        return s;
    }
};

}  // namespace tallyfern::testing
