#include "providers/devin/provider.hpp"

#include <algorithm>

#include "providers/devin/user_status.hpp"

namespace tallyfern::providers::devin {

namespace {

constexpr std::string_view kUserAgent = "Tallyfern/0.6.2";

}  // namespace

ProviderDescriptor devin_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "devin";
    d.display_name = "Devin";
    d.short_name = "D";
    d.fallback_enabled = false;
    d.links = {provider_link_new("Dashboard", hosts.devin_web + "/settings/plans")};
    using enum MetricSection;
    d.metrics = {
        metric_descriptor_new("devin.daily", "Daily", QuotaSource{"daily", false}, true, true,
                              AlwaysVisible, false, "D", std::nullopt),
        metric_descriptor_new("devin.weekly", "Weekly", QuotaSource{"weekly", false}, true, true,
                              AlwaysVisible, false, "W", std::nullopt),
        metric_descriptor_new("devin.extra", "Extra Balance", ValueSource{"extraUsageBalance"},
                              true, true, OnDemand, false, "E", std::nullopt),
    };
    return d;
}

DevinProvider::DevinProvider(DevinCredentialPaths paths, net::HttpClient client,
                             ProviderHosts hosts, std::shared_ptr<const platform::Clock> clock)
    : paths_(std::move(paths)),
      client_(std::move(client)),
      hosts_(std::move(hosts)),
      clock_(std::move(clock)) {}

std::expected<ProviderSnapshot, ProviderError> DevinProvider::fetch_snapshot() const {
    // The keys are wiped when the list goes, at the end of the fetch.
    const std::vector<DevinCredential> credentials =
        load_devin_credentials(paths_, hosts_.devin_api);
    if (credentials.empty()) {
        return std::unexpected(provider_error_from_devin(DevinError{DevinErrorKind::NotLoggedIn}));
    }
    std::vector<DevinError> failures;
    for (const DevinCredential& credential : credentials) {
        auto answer = request_devin_user_status(client_, credential, hosts_.devin_api);
        if (!answer) {
            failures.push_back(answer.error());
            continue;
        }
        if (net::is_success_status(answer->status)) {
            auto usage = devin_map_user_status(answer->body);
            if (!usage) {
                failures.push_back(usage.error());
                continue;
            }
            ProviderSnapshot snapshot;
            snapshot.provider_id = "devin";
            snapshot.plan = std::move(usage->plan);
            snapshot.quotas = std::move(usage->windows);
            snapshot.value_metrics = std::move(usage->values);
            snapshot.refreshed_at = clock_->now();
            return snapshot;
        }
        if (answer->status == 401 || answer->status == 403) {
            failures.push_back(DevinError{DevinErrorKind::LoginExpired});
        } else {
            failures.push_back(DevinError{DevinErrorKind::Http, answer->status});
        }
    }
    const auto other = std::find_if(failures.begin(), failures.end(), [](const DevinError& e) {
        return e.kind != DevinErrorKind::LoginExpired;
    });
    return std::unexpected(provider_error_from_devin(
        other != failures.end() ? *other : DevinError{DevinErrorKind::LoginExpired}));
}

std::expected<std::shared_ptr<DevinProvider>, ProviderError> new_devin_provider(
    const DevinSettings& settings) {
    net::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.connect_timeout = std::chrono::seconds(8);
    options.total_timeout = std::chrono::seconds(15);
    options.read_error_bodies = true;
    options.ca_file = settings.hosts.ca_file;
    options.proxy = settings.proxy;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) {
        return std::unexpected(provider_error_from_devin(DevinError{DevinErrorKind::Network}));
    }
    return std::make_shared<DevinProvider>(devin_credential_paths(*settings.environment),
                                           std::move(*client), settings.hosts, settings.clock);
}

}  // namespace tallyfern::providers::devin
