#pragma once

// The Grok provider: the weekly credit window, the pay-as-you-go cap and the plan of the Grok
// CLI's login, which it refreshes (and writes back) when it expires, and the token history of
// the CLI's local log.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/service.hpp"
#include "pricing/snapshot.hpp"
#include "providers/grok/client.hpp"
#include "providers/grok/credentials.hpp"
#include "providers/provider_environment.hpp"
#include "providers/usage_provider.hpp"
#include "storage/database.hpp"

namespace tallyfern::providers::grok {

// The OAuth client id sent when an entry names none of its own: the Grok CLI's value, which is
// not known here. The environment variable GROK_OAUTH_CLIENT_ID sets it; while it is empty,
// such entries are not refreshed.
inline constexpr std::string_view kGrokOAuthClientId = "";

// The price catalog of one fetch; may give null (then nothing is priced).
using GrokCatalogSource = std::function<std::shared_ptr<const pricing::PricingSnapshot>()>;

// What the provider is built from: the process's own unless a test gives its own.
struct GrokSettings {
    GrokClientSettings client;
    // Read once, for the auth file and the log paths.
    const ProviderEnvironment* environment = &process_provider_environment();
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
    // Null: the system's zone, read at each refresh.
    std::shared_ptr<const platform::LocalTimeZone> zone;
    // Replaced by GROK_OAUTH_CLIENT_ID (trimmed) when the environment sets it.
    std::string oauth_client_id = std::string(kGrokOAuthClientId);
};

ProviderDescriptor grok_descriptor(const ProviderHosts& hosts = provider_hosts());

// HOME (else USERPROFILE) joined with .grok/auth.json.
std::filesystem::path grok_auth_path(const ProviderEnvironment& environment);

class GrokProvider final : public UsageProvider {
  public:
    GrokProvider(GrokClient client, storage::StorageHandle storage, GrokCatalogSource catalog,
                 GrokSettings settings);

    ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override;
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    RefreshOutcome refresh() const override { return plain_refresh(*this); }

    const std::filesystem::path& auth_path() const { return auth_path_; }
    const std::filesystem::path& log_path() const { return log_path_; }

  private:
    [[nodiscard]] std::expected<ProviderSnapshot, GrokError> fetch(Timestamp now) const;
    // One candidate's attempt; `warnings` collects what the snapshot reports.
    [[nodiscard]] std::expected<ProviderSnapshot, GrokError> attempt(
        GrokCredentialCandidate& candidate, Timestamp now) const;

    GrokClient client_;
    storage::StorageHandle storage_;
    GrokCatalogSource catalog_;
    GrokSettings settings_;
    ProviderDescriptor descriptor_;
    std::filesystem::path auth_path_;
    std::filesystem::path log_path_;
};

// Fails with the ConnectionFailed error's ProviderError when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<GrokProvider>, ProviderError> grok_provider_new(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing);
[[nodiscard]] std::expected<std::shared_ptr<GrokProvider>, ProviderError> grok_provider_new(
    storage::StorageHandle storage, GrokCatalogSource catalog, GrokSettings settings);

}  // namespace tallyfern::providers::grok
