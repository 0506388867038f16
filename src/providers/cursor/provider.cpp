#include "providers/cursor/provider.hpp"

#include <utility>

#include "model/json_lookup.hpp"
#include "providers/cursor/usage_export.hpp"

namespace tallyfern::providers::cursor {
namespace {

std::optional<nlohmann::json> json_of(const std::expected<CursorResponse, CursorError>& sent) {
    if (!sent || !net::is_success_status(sent->status)) {
        return std::nullopt;
    }
    auto body = nlohmann::json::parse(sent->body, nullptr, false);
    if (body.is_discarded()) {
        return std::nullopt;
    }
    return body;
}

ProviderSnapshot cursor_snapshot_new(CursorMapping mapping, UsageHistory history, Timestamp now) {
    ProviderSnapshot snapshot;
    snapshot.provider_id = "cursor";
    snapshot.plan = std::move(mapping.plan);
    snapshot.quotas = std::move(mapping.quotas);
    snapshot.value_metrics = std::move(mapping.value_metrics);
    snapshot.usage = std::move(history);
    snapshot.refreshed_at = now;
    return snapshot;
}

}  // namespace

ProviderDescriptor cursor_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "cursor";
    d.display_name = "Cursor";
    d.short_name = "Cu";
    d.fallback_enabled = true;
    d.local_usage_source_note = std::string(kExportSourceNote);
    d.links = {provider_link_new("Status", hosts.cursor_status + "/"),
               provider_link_new("Dashboard", hosts.cursor_web + "/dashboard")};
    using enum MetricSection;
    using enum UsagePeriodSelection;
    d.metrics = {
        metric_descriptor_new("cursor.usage", "Total Usage", QuotaSource{"usage", false}, true,
                              true, AlwaysVisible, false, "U", std::nullopt),
        metric_descriptor_new("cursor.auto", "Auto Usage", QuotaSource{"auto", false}, true, true,
                              AlwaysVisible, true, "A", std::nullopt),
        metric_descriptor_new("cursor.api", "API Usage", QuotaSource{"api", false}, true, true,
                              AlwaysVisible, true, "AP", std::nullopt),
        metric_descriptor_new("cursor.onDemand", "Extra Usage",
                              QuotaOrValueSource{"onDemand", false}, true, true, OnDemand, false,
                              "E", std::nullopt),
        metric_descriptor_new("cursor.requests", "Requests", QuotaSource{"requests", false}, true,
                              false, OnDemand, false, "R", std::nullopt),
        metric_descriptor_new("cursor.credits", "Credits", ValueSource{"credits"}, true, false,
                              OnDemand, false, "C", std::nullopt),
        metric_descriptor_new("cursor.trend", "Usage Trend", TrendSource{}, false, true,
                              AlwaysVisible, false, std::nullopt, std::nullopt),
        metric_descriptor_new("cursor.today", "Today", UsageSource{Today}, true, true, OnDemand,
                              false, "T", std::nullopt),
        metric_descriptor_new("cursor.yesterday", "Yesterday", UsageSource{Yesterday}, true, true,
                              OnDemand, false, "Y", std::nullopt),
        metric_descriptor_new("cursor.last30", "Last 30 Days", UsageSource{Last30Days}, true, true,
                              OnDemand, false, "M", std::nullopt),
    };
    return d;
}

double cursor_stripe_balance_cents(const DashboardOutcome& outcome) {
    const auto* response = std::get_if<CursorResponse>(&outcome);
    if (response == nullptr || !net::is_success_status(response->status)) {
        return 0;
    }
    const auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return 0;
    }
    const auto balance = json::finite_number_at_key(body, "customerBalance");
    return balance && *balance < 0 ? -*balance : 0;
}

std::expected<ProviderSnapshot, CursorError> cursor_fetch_snapshot(
    const CursorClient& client, const CursorCredentialSources& sources,
    const pricing::PricingSnapshot* catalog, const platform::LocalTimeZone& zone) {
    const Timestamp now = sources.clock->now();
    const auto token = cursor_resolve_access_token(sources);
    if (!token) {
        return std::unexpected(CursorError(CursorError::NotLoggedIn));
    }
    const std::string_view access = token->view();

    auto usage_sent =
        cursor_connect_post(client, "usage", client.endpoints.current_period_usage, access);
    if (!usage_sent) {
        return std::unexpected(std::move(usage_sent.error()));
    }
    if (usage_sent->status == 401 || usage_sent->status == 403) {
        return std::unexpected(CursorError(CursorError::TokenExpired));
    }
    if (!net::is_success_status(usage_sent->status)) {
        return std::unexpected(CursorError(CursorError::RequestFailed, usage_sent->status));
    }
    const auto usage = nlohmann::json::parse(usage_sent->body, nullptr, false);
    if (usage.is_discarded() || !usage.is_object()) {
        return std::unexpected(CursorError(CursorError::InvalidResponse));
    }

    const auto plan_body =
        json_of(cursor_connect_post(client, "plan", client.endpoints.plan_info, access));
    const bool plan_failed = !plan_body.has_value();
    std::optional<std::string> plan;
    if (plan_body) {
        auto info = plan_body->is_object() ? plan_body->find("planInfo") : plan_body->end();
        if (info != plan_body->end() && info->is_object()) {
            auto name = info->find("planName");
            if (name != info->end() && name->is_string()) {
                plan = name->get<std::string>();
            }
        }
    }

    std::optional<CursorMapping> mapping;
    if (auto notice = cursor_request_based_notice(usage, plan, plan_failed)) {
        const auto summary =
            cursor_optional_json("usage-summary", cursor_usage_summary_request(client, access));
        const auto requests = cursor_optional_json("request-based usage",
                                                   cursor_request_usage_request(client, access));
        auto mapped = map_cursor_request_based(summary, requests, plan, *notice);
        if (!mapped) {
            return std::unexpected(std::move(mapped.error()));
        }
        mapping = std::move(*mapped);
    } else {
        const CursorPeriodSummary summary = cursor_period_summary(usage);
        if (summary.enabled && summary.plan_usage_present && !summary.limit &&
            !summary.total_percent_used) {
            auto outcome = cursor_request_usage_request(client, access);
            if (auto* response = std::get_if<CursorResponse>(&outcome);
                response != nullptr && net::is_success_status(response->status)) {
                const auto requests = nlohmann::json::parse(response->body, nullptr, false);
                if (!requests.is_discarded()) {
                    if (auto legacy = map_cursor_request_usage(
                            requests, plan, std::string(kRequestBasedUnavailable))) {
                        return cursor_snapshot_new(std::move(*legacy), UsageHistory{}, now);
                    }
                }
            }
        }
        auto grants = json_of(
            cursor_connect_post(client, "credits", client.endpoints.credit_grants_balance, access));
        const double balance = cursor_stripe_balance_cents(cursor_stripe_request(client, access));
        auto mapped = map_cursor_current_period(usage, plan, grants, balance);
        if (!mapped) {
            return std::unexpected(std::move(mapped.error()));
        }
        mapping = std::move(*mapped);
    }
    UsageHistory history = cursor_export_usage_history(client, access, now, catalog, zone);
    return cursor_snapshot_new(std::move(*mapping), std::move(history), now);
}

CursorProvider::CursorProvider(CursorClient client, CatalogSource catalog, CursorSettings settings)
    : client_(std::move(client)),
      catalog_(std::move(catalog)),
      settings_(std::move(settings)),
      descriptor_(cursor_descriptor(settings_.client.hosts)) {}

bool CursorProvider::detect_credentials() const {
    return cursor_resolve_access_token(settings_.sources).has_value();
}

std::expected<ProviderSnapshot, ProviderError> CursorProvider::fetch_snapshot() const {
    const auto catalog = catalog_ ? catalog_() : nullptr;
    auto snapshot = cursor_fetch_snapshot(client_, settings_.sources, catalog.get(),
                                          *platform::zone_or_current(settings_.zone));
    if (!snapshot) {
        return std::unexpected(provider_error_from_cursor(std::move(snapshot.error())));
    }
    return std::move(*snapshot);
}

std::expected<std::shared_ptr<CursorProvider>, ProviderError> cursor_provider_new(
    std::shared_ptr<pricing::PricingService> pricing) {
    CatalogSource catalog = [pricing = std::move(pricing)]() {
        return pricing ? pricing::pricing_current_snapshot(*pricing)
                       : std::shared_ptr<const pricing::PricingSnapshot>();
    };
    return cursor_provider_new(std::move(catalog), CursorSettings{});
}

std::expected<std::shared_ptr<CursorProvider>, ProviderError> cursor_provider_new(
    CatalogSource catalog, CursorSettings settings) {
    auto client = cursor_client_new(settings.client);
    if (!client) {
        return std::unexpected(provider_error_from_cursor(std::move(client.error())));
    }
    return std::make_shared<CursorProvider>(std::move(*client), std::move(catalog),
                                            std::move(settings));
}

}  // namespace tallyfern::providers::cursor
