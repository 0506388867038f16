#pragma once

// The Devin provider: the daily and weekly quota and the extra usage balance of the account
// whose API key the Devin CLI or app stored, one user-status request per stored credential.

#include <chrono>
#include <expected>
#include <memory>

#include "model/descriptor.hpp"
#include "model/provider_error.hpp"
#include "model/snapshot.hpp"
#include "net/http_client.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "providers/devin/credentials.hpp"
#include "providers/hosts.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::providers::devin {

struct DevinSettings {
    ProviderHosts hosts = provider_hosts();
    std::shared_ptr<const platform::Environment> environment =
        std::make_shared<platform::ProcessEnvironment>();
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
    net::ProxyMode proxy = net::ProxyMode::FromEnvironment;
};

ProviderDescriptor devin_descriptor(const ProviderHosts& hosts = provider_hosts());

class DevinProvider final : public UsageProvider {
  public:
    DevinProvider(DevinCredentialPaths paths, net::HttpClient client, ProviderHosts hosts,
                  std::shared_ptr<const platform::Clock> clock);

    ProviderDescriptor descriptor() const override { return devin_descriptor(hosts_); }
    bool detect_credentials() const override { return devin_has_credentials(paths_); }
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    RefreshOutcome refresh() const override { return plain_refresh(*this); }

  private:
    DevinCredentialPaths paths_;
    net::HttpClient client_;
    ProviderHosts hosts_;
    std::shared_ptr<const platform::Clock> clock_;
};

// The candidate paths from the environment and the HTTP client (8 s to connect, 15 s a request,
// no redirect followed); fails when the client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<DevinProvider>, ProviderError> new_devin_provider(
    const DevinSettings& settings = {});

}  // namespace tallyfern::providers::devin
