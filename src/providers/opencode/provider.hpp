#pragma once

// The OpenCode provider: the OpenCode Go windows and the 30-day history of OpenCode's local
// databases, either shown without the other with a warning saying why.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/service.hpp"
#include "pricing/snapshot.hpp"
#include "providers/hosts.hpp"
#include "providers/opencode/go_usage.hpp"
#include "providers/opencode/locations.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::providers::opencode {

// The price catalog of one fetch; may give null (then nothing is estimated).
using CatalogSource = std::function<std::shared_ptr<const pricing::PricingSnapshot>()>;

// What the provider is built from: the process's own sources unless a test gives its own.
struct OpenCodeSettings {
    std::shared_ptr<const platform::Environment> environment =
        std::make_shared<platform::ProcessEnvironment>();
    ProviderHosts hosts = provider_hosts();
    std::shared_ptr<const platform::Clock> clock;  // the system clock when null
    // Null: the system's zone, read at each refresh.
    std::shared_ptr<const platform::LocalTimeZone> zone;
};

ProviderDescriptor opencode_descriptor(const ProviderHosts& hosts = provider_hosts());

ProviderSnapshot opencode_snapshot_new(std::optional<std::string> plan,
                                       std::vector<QuotaWindow> quotas, UsageHistory usage,
                                       std::vector<std::string> warnings, Timestamp refreshed_at);

class OpenCodeProvider final : public UsageProvider {
  public:
    OpenCodeProvider(CatalogSource catalog, OpenCodeSettings settings);

    ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override;
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    RefreshOutcome refresh() const override { return plain_refresh(*this); }

    // The fetch as the provider's own failure value.
    [[nodiscard]] std::expected<ProviderSnapshot, OpenCodeError> fetch() const;

  private:
    OpenCodeLocations login_locations_;
    OpenCodeLocations database_locations_;
    std::optional<std::string> go_key_env_;
    std::expected<OpenCodeGoClient, OpenCodeError> go_client_;
    CatalogSource catalog_;
    OpenCodeSettings settings_;
    ProviderDescriptor descriptor_;
};

// Never fails: a client that cannot be built is kept as its error.
std::shared_ptr<OpenCodeProvider> opencode_provider_new(
    std::shared_ptr<pricing::PricingService> pricing);
std::shared_ptr<OpenCodeProvider> opencode_provider_new(CatalogSource catalog,
                                                        OpenCodeSettings settings);

}  // namespace tallyfern::providers::opencode
