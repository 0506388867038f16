#pragma once

// The Cursor provider: total, Auto and API usage, request counts, on-demand spending and credits
// of the signed-in Cursor account, and its token history from the usage export.

#include <expected>
#include <functional>
#include <memory>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "platform/local_time_zone.hpp"
#include "pricing/service.hpp"
#include "pricing/snapshot.hpp"
#include "providers/cursor/client.hpp"
#include "providers/cursor/credentials.hpp"
#include "providers/cursor/mapper.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::providers::cursor {

// The price catalog of one fetch; may give null (then nothing is priced).
using CatalogSource = std::function<std::shared_ptr<const pricing::PricingSnapshot>()>;

// What the provider is built from: the process's own sources unless a test gives its own.
struct CursorSettings {
    CursorClientSettings client;
    CursorCredentialSources sources = cursor_system_credential_sources();
    // Null: the system's zone, read at each refresh.
    std::shared_ptr<const platform::LocalTimeZone> zone;
};

ProviderDescriptor cursor_descriptor(const ProviderHosts& hosts = provider_hosts());

// The snapshot of the current state, from the road that the usage document chooses.
[[nodiscard]] std::expected<ProviderSnapshot, CursorError> cursor_fetch_snapshot(
    const CursorClient& client, const CursorCredentialSources& sources,
    const pricing::PricingSnapshot* catalog, const platform::LocalTimeZone& zone);

// The credit balance in cents of a Stripe answer: the magnitude of a negative customerBalance.
double cursor_stripe_balance_cents(const DashboardOutcome& outcome);

class CursorProvider final : public UsageProvider {
  public:
    CursorProvider(CursorClient client, CatalogSource catalog, CursorSettings settings);

    ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override;
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    RefreshOutcome refresh() const override { return plain_refresh(*this); }

  private:
    CursorClient client_;
    CatalogSource catalog_;
    CursorSettings settings_;
    ProviderDescriptor descriptor_;
};

// Fails with the ConnectionFailed error's ProviderError when an HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<CursorProvider>, ProviderError> cursor_provider_new(
    std::shared_ptr<pricing::PricingService> pricing);
[[nodiscard]] std::expected<std::shared_ptr<CursorProvider>, ProviderError> cursor_provider_new(
    CatalogSource catalog, CursorSettings settings);

}  // namespace tallyfern::providers::cursor
