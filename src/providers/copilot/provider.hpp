#pragma once

// The Copilot provider: premium, chat and completion allowances, paid overage and the
// organization's Copilot credits, from a GitHub token that another tool holds.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "providers/copilot/client.hpp"
#include "providers/copilot/tokens.hpp"
#include "providers/hosts.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::providers::copilot {

// The organization lookup's time budget, the least remainder that still starts a request, and
// the cap of one request.
struct OrgLookupLimits {
    std::chrono::milliseconds budget{20'000};
    std::chrono::milliseconds floor{50};
    std::chrono::milliseconds request_cap{15'000};
};

struct CopilotProviderSettings {
    CopilotClientSettings client;
    std::shared_ptr<const platform::Environment> environment =
        std::make_shared<platform::ProcessEnvironment>();
    GhRunSettings gh;
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
    OrgLookupLimits org_limits;
};

ProviderDescriptor copilot_descriptor(const ProviderHosts& hosts = provider_hosts());

class CopilotProvider final : public UsageProvider {
  public:
    CopilotProvider(CopilotTokenSources sources, CopilotClient client,
                    ProviderDescriptor descriptor, std::shared_ptr<const platform::Clock> clock,
                    OrgLookupLimits limits);

    ProviderDescriptor descriptor() const override { return descriptor_; }
    bool detect_credentials() const override;
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    RefreshOutcome refresh() const override { return plain_refresh(*this); }

    // The fetch before conversion: a snapshot, a failure, or nothing when every candidate was
    // passed over (`token_rejected` tells whether one was refused).
    [[nodiscard]] std::expected<std::optional<ProviderSnapshot>, CopilotError> fetch_usage(
        bool& token_rejected) const;

    // The organization metrics for a token billed through an organization (empty when none).
    std::vector<ValueMetric> org_billing(std::string_view token) const;

    std::optional<std::string> remembered_org() const;

  private:
    enum class OrgOutcome { Metrics, NotUsable, Retry };
    OrgOutcome org_billing_for(std::string_view login, std::string_view token,
                               std::chrono::milliseconds limit,
                               std::vector<ValueMetric>& metrics) const;

    CopilotTokenSources sources_;
    CopilotClient client_;
    ProviderDescriptor descriptor_;
    std::shared_ptr<const platform::Clock> clock_;
    OrgLookupLimits limits_;
    mutable std::mutex remembered_mutex_;
    mutable std::optional<std::string> remembered_org_;
};

[[nodiscard]] std::expected<std::shared_ptr<CopilotProvider>, ProviderError> new_copilot_provider();
[[nodiscard]] std::expected<std::shared_ptr<CopilotProvider>, ProviderError> new_copilot_provider(
    CopilotProviderSettings settings);

}  // namespace tallyfern::providers::copilot
