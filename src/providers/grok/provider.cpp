#include "providers/grok/provider.hpp"

#include <utility>

#include "log/log.hpp"
#include "providers/grok/billing.hpp"
#include "providers/grok/refresh.hpp"
#include "providers/grok/usage_log.hpp"
#include "providers/history_fallback.hpp"

namespace tallyfern::providers::grok {
namespace {

constexpr std::string_view kAuthTarget = "auth:grok";
constexpr std::int64_t kRefreshAheadSeconds = 300;

bool is_login_error(const GrokError& error) {
    return error.variant == GrokError::Expired || error.variant == GrokError::InvalidAuth;
}

bool at_or_before(Timestamp a, Timestamp b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos <= b.nanos);
}

}  // namespace

ProviderDescriptor grok_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "grok";
    d.display_name = "Grok";
    d.short_name = "G";
    d.fallback_enabled = false;
    d.local_usage_source_note = std::string(kGrokLocalUsageNote);
    d.links = {provider_link_new("Usage", hosts.grok_web + "/?_s=usage")};
    using enum MetricSection;
    using enum UsagePeriodSelection;
    d.metrics = {
        metric_descriptor_new("grok.weekly", "Weekly", QuotaSource{"weekly", false}, true, true,
                              AlwaysVisible, false, "W", std::nullopt),
        metric_descriptor_new("grok.payAsYouGo", "Extra Usage", StatusSource{"payAsYouGo"}, true,
                              true, OnDemand, false, "E", std::nullopt),
        metric_descriptor_new("grok.trend", "Usage Trend", TrendSource{}, false, true,
                              AlwaysVisible, false, std::nullopt, std::nullopt),
        metric_descriptor_new("grok.today", "Today", UsageSource{Today}, true, true, OnDemand,
                              false, "T", std::nullopt),
        metric_descriptor_new("grok.yesterday", "Yesterday", UsageSource{Yesterday}, true, true,
                              OnDemand, false, "Y", std::nullopt),
        metric_descriptor_new("grok.last30", "Last 30 Days", UsageSource{Last30Days}, true, true,
                              OnDemand, false, "M", std::nullopt),
    };
    return d;
}

std::filesystem::path grok_auth_path(const ProviderEnvironment& environment) {
    return environment.home_folder() / ".grok" / "auth.json";
}

GrokProvider::GrokProvider(GrokClient client, storage::StorageHandle storage,
                           GrokCatalogSource catalog, GrokSettings settings)
    : client_(std::move(client)),
      storage_(std::move(storage)),
      catalog_(std::move(catalog)),
      settings_(std::move(settings)),
      descriptor_(grok_descriptor(settings_.client.hosts)),
      auth_path_(grok_auth_path(*settings_.environment)),
      log_path_(grok_usage_log_path(*settings_.environment)) {
    if (auto client_id = settings_.environment->provider_env_var("GROK_OAUTH_CLIENT_ID")) {
        settings_.oauth_client_id = std::move(*client_id);
    }
    // The environment is read here only.
    settings_.environment = nullptr;
}

bool GrokProvider::detect_credentials() const {
    return load_grok_auth_entries(auth_path_).has_value();
}

std::expected<ProviderSnapshot, ProviderError> GrokProvider::fetch_snapshot() const {
    auto snapshot = fetch(settings_.clock->now());
    if (!snapshot) {
        return std::unexpected(provider_error_from_grok(snapshot.error()));
    }
    return std::move(*snapshot);
}

std::expected<ProviderSnapshot, GrokError> GrokProvider::fetch(Timestamp now) const {
    auto candidates = load_grok_auth_entries(auth_path_);
    if (!candidates) {
        return std::unexpected(candidates.error());
    }
    log::log_debug(kAuthTarget, "credential candidates loaded ({})", candidates->size());
    std::optional<GrokError> last;
    for (GrokCredentialCandidate& candidate : *candidates) {
        auto snapshot = attempt(candidate, now);
        if (snapshot) {
            return snapshot;
        }
        if (!is_login_error(snapshot.error())) {
            return std::unexpected(snapshot.error());
        }
        last = snapshot.error();
    }
    return std::unexpected(*last);
}

std::expected<ProviderSnapshot, GrokError> GrokProvider::attempt(GrokCredentialCandidate& candidate,
                                                                 Timestamp now) const {
    std::vector<std::string> warnings;
    const Timestamp deadline{now.seconds + kRefreshAheadSeconds, now.nanos};
    const std::optional<Timestamp> stored = grok_stored_expiry(candidate.entry);
    const std::optional<Timestamp> claimed = jwt_expiry_claim(candidate.access_token);
    const bool refresh_now = (stored && at_or_before(*stored, deadline)) ||
                             (claimed && at_or_before(*claimed, deadline));
    if (refresh_now) {
        auto refreshed = refresh_grok_credentials(client_, settings_.oauth_client_id, auth_path_,
                                                  candidate, now, warnings);
        if (!refreshed) {
            const std::optional<Timestamp> expiry =
                jwt_expiry_claim(candidate.access_token).or_else([&] { return stored; });
            if (expiry && at_or_before(*expiry, now)) {
                return std::unexpected(GrokError::Expired);
            }
            log::log_warn(kAuthTarget,
                          "proactive token refresh failed; trying the current access token ({})",
                          grok_error_message(refreshed.error()));
        }
    }

    auto billing = grok_get_json(client_, client_.billing_url, candidate.access_token, "billing");
    if (!billing) {
        return std::unexpected(billing.error());
    }
    if (billing->status == 401 || billing->status == 403) {
        auto refreshed = refresh_grok_credentials(client_, settings_.oauth_client_id, auth_path_,
                                                  candidate, now, warnings);
        if (!refreshed) {
            return std::unexpected(refreshed.error());
        }
        billing = grok_get_json(client_, client_.billing_url, candidate.access_token, "billing");
        if (!billing) {
            return std::unexpected(billing.error());
        }
    }
    auto mapped = map_grok_billing_config(billing->body, billing->status);
    if (!mapped) {
        return std::unexpected(mapped.error());
    }

    std::optional<std::string> plan;
    if (auto settings =
            grok_get_json(client_, client_.settings_url, candidate.access_token, "settings")) {
        plan = grok_plan(settings->body, settings->status);
    }

    const std::shared_ptr<const pricing::PricingSnapshot> catalog = catalog_ ? catalog_() : nullptr;
    UsageHistory history;
    if (auto local = grok_local_usage_history(log_path_, *storage_, now, catalog.get(),
                                              *platform::zone_or_current(settings_.zone))) {
        history = std::move(*local);
    } else {
        history =
            saved_usage_history_fallback(*storage_, "grok", SnapshotAnyAccount{}, "Grok", warnings);
    }

    ProviderSnapshot snapshot;
    snapshot.provider_id = "grok";
    snapshot.plan = std::move(plan);
    snapshot.quotas = std::move(mapped->quotas);
    snapshot.status_metrics = std::move(mapped->status_metrics);
    snapshot.usage = std::move(history);
    snapshot.warnings = std::move(warnings);
    snapshot.refreshed_at = now;
    return snapshot;
}

std::expected<std::shared_ptr<GrokProvider>, ProviderError> grok_provider_new(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing) {
    GrokCatalogSource catalog = [pricing = std::move(pricing)]() {
        return pricing ? pricing::pricing_current_snapshot(*pricing)
                       : std::shared_ptr<const pricing::PricingSnapshot>();
    };
    return grok_provider_new(std::move(storage), std::move(catalog), GrokSettings{});
}

std::expected<std::shared_ptr<GrokProvider>, ProviderError> grok_provider_new(
    storage::StorageHandle storage, GrokCatalogSource catalog, GrokSettings settings) {
    auto client = grok_client_new(settings.client);
    if (!client) {
        return std::unexpected(provider_error_from_grok(client.error()));
    }
    return std::make_shared<GrokProvider>(std::move(*client), std::move(storage),
                                          std::move(catalog), std::move(settings));
}

}  // namespace tallyfern::providers::grok
