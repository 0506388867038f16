#pragma once

// A temporary home, an environment, an in-memory credential store, a fixed clock and a
// loopback HTTPS server that plays every API-key vendor at once.

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fake_servers/fake_server.hpp"
#include "platform/credential_store.hpp"
#include "providers/apikey/send.hpp"
#include "providers/usage_provider.hpp"
#include "settings/api_key_store.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {

struct ApiKeyTestBed {
    NoProxyEnvironment no_proxy;
    TempHome home;
    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    std::shared_ptr<platform::MemoryCredentialStore> credentials =
        std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeServer server;

    ApiKeyTestBed() { environment->set("HOME", home.path().string()); }

    providers::apikey::ApiKeyProviderSettings settings() const {
        providers::apikey::ApiKeyProviderSettings s{
            .hosts = {},
            .sources = settings::ApiKeySources{credentials, environment},
            .clock = clock,
        };
        const std::string base = server.base_url();
        for (std::string* host :
             {&s.hosts.openrouter_api, &s.hosts.zai_global_api, &s.hosts.zai_china_api,
              &s.hosts.kimi_api, &s.hosts.minimax_api}) {
            *host = base;
        }
        s.hosts.ca_file = server.ca_file();
        s.proxy = net::ProxyMode::None;
        return s;
    }

    void save_key(std::string_view provider_id, std::string_view key) const {
        ASSERT_TRUE(credentials->write(settings::kApiKeyService, provider_id, key));
    }
    std::string saved_key(std::string_view provider_id) const {
        const auto entry = credentials->entry(
            platform::credential_target_name(settings::kApiKeyService, provider_id));
        return entry ? std::string(entry->secret.view()) : std::string("<none>");
    }
};

// The status an api_key_state answer carries, or nothing when it failed or carries none.
inline std::optional<ApiKeyStatus> status_of(const providers::ApiKeyStateResult& state) {
    return state ? *state : std::nullopt;
}

// What every API-key provider answers without sending anything: detection and status follow the
// key sources, and the provider takes API keys.
inline void expect_api_key_surface(const std::shared_ptr<const providers::UsageProvider>& provider,
                                   ApiKeyTestBed& bed, std::string_view provider_id,
                                   const std::string& variable) {
    EXPECT_TRUE(provider->accepts_api_key());
    EXPECT_FALSE(provider->manual_refresh_only());
    EXPECT_FALSE(provider->joins_inflight_refresh());
    EXPECT_FALSE(provider->supports_account_entries());
    EXPECT_FALSE(provider->detect_credentials());
    EXPECT_EQ(status_of(provider->api_key_state()), ApiKeyStatus::NotSet);

    bed.environment->set(variable, "   ");
    EXPECT_FALSE(provider->detect_credentials()) << "a blank variable is no key";
    bed.environment->set(variable, "invalid-but-present");
    EXPECT_TRUE(provider->detect_credentials());
    EXPECT_EQ(status_of(provider->api_key_state()), ApiKeyStatus::FromEnvironment);
    bed.save_key(provider_id, "saved");
    EXPECT_EQ(status_of(provider->api_key_state()), ApiKeyStatus::OverrideActive);

    bed.environment->unset(variable);
    bed.credentials->set_unavailable(true);
    EXPECT_FALSE(provider->detect_credentials()) << "a failing store counts as no key";
    const auto state = provider->api_key_state();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, ProviderErrorKind::CredentialStorage);
    bed.credentials->set_unavailable(false);
    ASSERT_TRUE(bed.credentials->remove(settings::kApiKeyService, provider_id));

    EXPECT_EQ(bed.server.request_count(), 0u) << "detection and status send nothing";
}

}  // namespace tallyfern::testing
