#include "providers/copilot/provider.hpp"

#include <utility>

#include "log/log.hpp"
#include "providers/copilot/mapper.hpp"
#include "providers/provider_helpers.hpp"

namespace tallyfern::providers::copilot {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "provider:copilot";

milliseconds remaining_of(Steady::time_point start, milliseconds budget) {
    const auto spent = std::chrono::duration_cast<milliseconds>(Steady::now() - start);
    return spent >= budget ? milliseconds{0} : budget - spent;
}

}  // namespace

ProviderDescriptor copilot_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "copilot";
    d.display_name = "Copilot";
    d.short_name = "Co";
    d.fallback_enabled = false;
    d.links = {provider_link_new("Status", hosts.github_status),
               provider_link_new("Dashboard", hosts.github_web + "/settings/billing")};
    using enum MetricSection;
    d.metrics = {
        metric_descriptor_new("copilot.premium", "Credits", QuotaSource{"premium", false}, true,
                              true, AlwaysVisible, true, "C", std::nullopt),
        metric_descriptor_new("copilot.extra", "Extra Usage", ValueSource{"extra"}, true, true,
                              AlwaysVisible, false, "E", std::nullopt),
        metric_descriptor_new("copilot.orgCredits", "Org Credits", ValueSource{"orgCredits"}, true,
                              true, OnDemand, false, "OC", std::nullopt),
        metric_descriptor_new("copilot.orgSpend", "Org Spend", ValueSource{"orgSpend"}, true, true,
                              OnDemand, false, "OS", std::nullopt),
        metric_descriptor_new("copilot.chat", "Chat", QuotaSource{"chat", false}, true, true,
                              OnDemand, false, "Ch", std::nullopt),
        metric_descriptor_new("copilot.completions", "Completions",
                              QuotaSource{"completions", false}, true, true, OnDemand, false, "Cm",
                              std::nullopt),
    };
    return d;
}

CopilotProvider::CopilotProvider(CopilotTokenSources sources, CopilotClient client,
                                 ProviderDescriptor descriptor,
                                 std::shared_ptr<const platform::Clock> clock,
                                 OrgLookupLimits limits)
    : sources_(std::move(sources)),
      client_(std::move(client)),
      descriptor_(std::move(descriptor)),
      clock_(std::move(clock)),
      limits_(limits) {}

bool CopilotProvider::detect_credentials() const {
    std::set<std::string> tried;
    bool found = false;
    for_each_token_candidate(sources_, [&](std::optional<Token> token) {
        if (token && tried.insert(sha256_hex(token->view())).second) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

std::expected<std::optional<ProviderSnapshot>, CopilotError> CopilotProvider::fetch_usage(
    bool& token_rejected) const {
    std::set<std::string> tried;
    std::optional<std::expected<std::optional<ProviderSnapshot>, CopilotError>> result;
    for_each_token_candidate(sources_, [&](std::optional<Token> token) {
        if (!token || !tried.insert(sha256_hex(token->view())).second) {
            return true;
        }
        auto response = copilot_user_request(client_, token->view());
        if (!response) {
            result = std::unexpected(response.error());
            return false;
        }
        if (response->status == 401 || response->status == 403) {
            token_rejected = true;
            return true;
        }
        if (!net::is_success_status(response->status)) {
            result = std::unexpected(CopilotError(CopilotError::Http, response->status));
            return false;
        }
        if (!response->body.is_object()) {
            result = std::unexpected(CopilotError::Unavailable);
            return false;
        }
        CopilotRecord record = map_copilot_record(response->body);
        if (record.quotas.empty() && record.values.empty()) {
            if (!record.token_based_billing) {
                result = std::unexpected(CopilotError::UnavailableForAccount);
                return false;
            }
            record.values = org_billing(token->view());
        }
        ProviderSnapshot snapshot;
        snapshot.provider_id = "copilot";
        snapshot.plan = std::move(record.plan);
        snapshot.quotas = std::move(record.quotas);
        snapshot.value_metrics = std::move(record.values);
        snapshot.refreshed_at = clock_->now();
        result = std::optional<ProviderSnapshot>(std::move(snapshot));
        return false;
    });
    if (!result) {
        return std::optional<ProviderSnapshot>();
    }
    return std::move(*result);
}

std::expected<ProviderSnapshot, ProviderError> CopilotProvider::fetch_snapshot() const {
    bool token_rejected = false;
    auto usage = fetch_usage(token_rejected);
    if (!usage) {
        return std::unexpected(provider_error_from_copilot(usage.error()));
    }
    if (!*usage) {
        return std::unexpected(provider_error_from_copilot(
            token_rejected ? CopilotError::TokenInvalid : CopilotError::NotSignedIn));
    }
    return std::move(**usage);
}

std::optional<std::string> CopilotProvider::remembered_org() const {
    std::lock_guard lock(remembered_mutex_);
    return remembered_org_;
}

CopilotProvider::OrgOutcome CopilotProvider::org_billing_for(
    std::string_view login, std::string_view token, milliseconds limit,
    std::vector<ValueMetric>& metrics) const {
    const auto url = copilot_org_billing_url(client_, login);
    if (!url) {
        return OrgOutcome::Retry;
    }
    auto response = copilot_github_get(client_, *url, token, "organization billing", limit);
    if (!response) {
        return OrgOutcome::Retry;
    }
    if (response->status == 200) {
        if (auto mapped = copilot_map_org_billing(response->body)) {
            metrics = std::move(*mapped);
            return OrgOutcome::Metrics;
        }
        return OrgOutcome::NotUsable;
    }
    log::log_debug(kTarget, "organization billing HTTP {}", response->status);
    if (response->status == 429 || (response->status >= 500 && response->status <= 599)) {
        return OrgOutcome::Retry;
    }
    return OrgOutcome::NotUsable;
}

std::vector<ValueMetric> CopilotProvider::org_billing(std::string_view token) const {
    const auto start = Steady::now();
    const auto limit_now = [&] {
        return std::min(remaining_of(start, limits_.budget), limits_.request_cap);
    };
    const auto below_floor = [&] { return remaining_of(start, limits_.budget) < limits_.floor; };
    std::vector<ValueMetric> metrics;

    if (auto login = remembered_org()) {
        if (below_floor()) {
            return {};
        }
        switch (org_billing_for(*login, token, limit_now(), metrics)) {
            case OrgOutcome::Metrics:
                return metrics;
            case OrgOutcome::NotUsable: {
                std::lock_guard lock(remembered_mutex_);
                remembered_org_.reset();
                break;
            }
            case OrgOutcome::Retry:
                log::log_warn(kTarget,
                              "remembered organization billing is temporarily unavailable");
                return {};
        }
    }

    if (below_floor()) {
        return {};
    }
    auto list =
        copilot_github_get(client_, client_.orgs_url, token, "organization list", limit_now());
    if (!list) {
        log::log_warn(kTarget, "organization list is temporarily unavailable");
        return {};
    }
    if (list->status != 200) {
        log::log_debug(kTarget, "organization list HTTP {}; skipping billing lookup", list->status);
        return {};
    }
    std::vector<std::string> logins;
    if (list->body.is_array()) {
        for (const auto& element : list->body) {
            if (auto login = github_login_is_valid(element)) {
                logins.push_back(std::move(*login));
            }
        }
    }
    for (const std::string& login : logins) {
        if (below_floor()) {
            log::log_warn(kTarget, "organization billing lookup reached its time budget");
            return {};
        }
        if (org_billing_for(login, token, limit_now(), metrics) == OrgOutcome::Metrics) {
            std::lock_guard lock(remembered_mutex_);
            remembered_org_ = login;
            return metrics;
        }
    }
    return {};
}

std::expected<std::shared_ptr<CopilotProvider>, ProviderError> new_copilot_provider() {
    return new_copilot_provider(CopilotProviderSettings{});
}

std::expected<std::shared_ptr<CopilotProvider>, ProviderError> new_copilot_provider(
    CopilotProviderSettings settings) {
    CopilotTokenSources sources = copilot_config_paths(*settings.environment, settings.gh);
    auto client = copilot_client_new(settings.client);
    if (!client) {
        return std::unexpected(provider_error_from_copilot(client.error()));
    }
    return std::make_shared<CopilotProvider>(std::move(sources), std::move(*client),
                                             copilot_descriptor(settings.client.hosts),
                                             std::move(settings.clock), settings.org_limits);
}

}  // namespace tallyfern::providers::copilot
