#include "providers/opencode/provider.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "log/log.hpp"
#include "model/utf8.hpp"
#include "providers/opencode/database.hpp"

namespace tallyfern::providers::opencode {
namespace {

constexpr std::string_view kTarget = "plugin:opencode";

struct GoNone {};
struct GoLoginUnreadable {};
struct GoFailed {
    OpenCodeError error;
};
using GoState = std::variant<GoNone, GoLoginUnreadable, GoFailed, std::vector<QuotaWindow>>;

const pricing::PricingSnapshot& empty_catalog() {
    static const pricing::PricingSnapshot catalog(pricing::Supplement{}, pricing::CompactCatalog{},
                                                  pricing::CompactCatalog{});
    return catalog;
}

}  // namespace

ProviderDescriptor opencode_descriptor(const ProviderHosts& hosts) {
    ProviderDescriptor d;
    d.id = "opencode";
    d.display_name = "OpenCode";
    d.short_name = "OC";
    d.fallback_enabled = false;
    d.local_usage_source_note = std::string(kOpenCodeSourceNote);
    d.links = {provider_link_new("Dashboard", hosts.opencode_web + "/auth")};
    using enum MetricSection;
    using enum UsagePeriodSelection;
    d.metrics = {
        metric_descriptor_new("opencode.session", "Session", QuotaSource{"session", true}, true,
                              true, AlwaysVisible, false, "S", std::nullopt),
        metric_descriptor_new("opencode.weekly", "Weekly", QuotaSource{"weekly", false}, true, true,
                              AlwaysVisible, false, "W", std::nullopt),
        metric_descriptor_new("opencode.monthly", "Monthly", QuotaSource{"monthly", false}, true,
                              true, AlwaysVisible, false, "M", std::nullopt),
        metric_descriptor_new("opencode.trend", "Usage Trend", TrendSource{}, false, true,
                              AlwaysVisible, false, std::nullopt, std::nullopt),
        metric_descriptor_new("opencode.today", "Today", UsageSource{Today}, true, true, OnDemand,
                              false, "T", std::nullopt),
        metric_descriptor_new("opencode.yesterday", "Yesterday", UsageSource{Yesterday}, true, true,
                              OnDemand, false, "Y", std::nullopt),
        metric_descriptor_new("opencode.last30", "Last 30 Days", UsageSource{Last30Days}, true,
                              true, OnDemand, false, "30", std::nullopt),
    };
    return d;
}

ProviderSnapshot opencode_snapshot_new(std::optional<std::string> plan,
                                       std::vector<QuotaWindow> quotas, UsageHistory usage,
                                       std::vector<std::string> warnings, Timestamp refreshed_at) {
    ProviderSnapshot snapshot;
    snapshot.provider_id = "opencode";
    snapshot.plan = std::move(plan);
    snapshot.quotas = std::move(quotas);
    snapshot.usage = std::move(usage);
    snapshot.warnings = std::move(warnings);
    snapshot.refreshed_at = refreshed_at;
    return snapshot;
}

OpenCodeProvider::OpenCodeProvider(CatalogSource catalog, OpenCodeSettings settings)
    : login_locations_(opencode_data_dir(*settings.environment)),
      database_locations_(login_locations_),
      go_client_(opencode_go_usage_request(settings.hosts)),
      catalog_(std::move(catalog)),
      settings_(std::move(settings)),
      descriptor_(opencode_descriptor(settings_.hosts)) {
    if (auto key = settings_.environment->get("OPENCODE_GO_API_KEY"); key && utf8::is_valid(*key)) {
        go_key_env_ = std::move(*key);
    }
    if (!settings_.clock) {
        settings_.clock = std::make_shared<platform::SystemClock>();
    }
}

bool OpenCodeProvider::detect_credentials() const {
    auto key = opencode_go_key(go_key_env_, login_locations_);
    if (!key || *key) {
        return true;
    }
    auto candidates = list_opencode_databases(database_locations_);
    if (!candidates) {
        log::log_warn(kTarget, "usage probe could not enumerate the local data directory");
        return true;
    }
    for (const auto& candidate : *candidates) {
        auto connection = open_database_readonly(candidate);
        auto found = connection ? opencode_database_has_usage(*connection)
                                : storage::sql::Result<bool>(std::unexpected(connection.error()));
        if (!found) {
            log::log_warn(kTarget, "usage probe could not read one local database");
            continue;
        }
        if (*found) {
            return true;
        }
    }
    return false;
}

std::expected<ProviderSnapshot, OpenCodeError> OpenCodeProvider::fetch() const {
    const Timestamp now = settings_.clock->now();

    GoState go = GoNone{};
    auto key = opencode_go_key(go_key_env_, login_locations_);
    if (!key) {
        go = GoLoginUnreadable{};
    } else if (*key) {
        if (!go_client_) {
            go = GoFailed{go_client_.error()};
        } else if (auto sent = opencode_go_send(*go_client_, **key); !sent) {
            go = GoFailed{sent.error()};
        } else if (auto windows = opencode_go_map_usage(*sent); !windows) {
            go = GoFailed{windows.error()};
        } else {
            go = std::move(*windows);
        }
    }

    const auto catalog = catalog_ ? catalog_() : nullptr;
    const pricing::PricingSnapshot& prices = catalog ? *catalog : empty_catalog();

    std::expected<std::optional<OpenCodeLocalUsage>, OpenCodeError> local = std::nullopt;
    if (auto candidates = list_opencode_databases(database_locations_); !candidates) {
        local = std::unexpected(candidates.error());
    } else {
        std::sort(candidates->begin(), candidates->end());
        candidates->erase(std::unique(candidates->begin(), candidates->end()), candidates->end());
        local = read_opencode_database_usage(*candidates, now, prices,
                                             *platform::zone_or_current(settings_.zone));
    }

    auto* windows = std::get_if<std::vector<QuotaWindow>>(&go);
    if (!local) {
        if (windows != nullptr) {
            return opencode_snapshot_new("Go", std::move(*windows), {},
                                         {"OpenCode local usage data is temporarily unavailable."},
                                         now);
        }
        return std::unexpected(local.error());
    }
    if (!*local) {
        if (windows != nullptr) {
            return opencode_snapshot_new("Go", std::move(*windows), {}, {}, now);
        }
        if (const auto* failed = std::get_if<GoFailed>(&go)) {
            return std::unexpected(failed->error);
        }
        if (std::holds_alternative<GoLoginUnreadable>(go)) {
            return std::unexpected(OpenCodeError::LoginUnreadable);
        }
        return std::unexpected(OpenCodeError::NotDetected);
    }
    OpenCodeLocalUsage& history = **local;
    if (windows != nullptr) {
        return opencode_snapshot_new("Go", std::move(*windows), std::move(history.history),
                                     std::move(history.warnings), now);
    }
    if (std::holds_alternative<GoLoginUnreadable>(go)) {
        history.warnings.emplace_back(
            "OpenCode Go login data could not be read; local database usage is still shown.");
    } else if (const auto* failed = std::get_if<GoFailed>(&go)) {
        if (failed->error.variant != OpenCodeError::SubscriptionRequired ||
            !history.history.last_30_days) {
            return std::unexpected(failed->error);
        }
        history.warnings.emplace_back(
            "OpenCode Go subscription required. Local usage is still shown while OpenCode Go "
            "quota data is unavailable.");
    }
    return opencode_snapshot_new(std::nullopt, {}, std::move(history.history),
                                 std::move(history.warnings), now);
}

std::expected<ProviderSnapshot, ProviderError> OpenCodeProvider::fetch_snapshot() const {
    auto snapshot = fetch();
    if (!snapshot) {
        return std::unexpected(provider_error_from_opencode(snapshot.error()));
    }
    return std::move(*snapshot);
}

std::shared_ptr<OpenCodeProvider> opencode_provider_new(
    std::shared_ptr<pricing::PricingService> pricing) {
    CatalogSource catalog = [pricing = std::move(pricing)]() {
        return pricing ? pricing::pricing_current_snapshot(*pricing)
                       : std::shared_ptr<const pricing::PricingSnapshot>();
    };
    return opencode_provider_new(std::move(catalog), OpenCodeSettings{});
}

std::shared_ptr<OpenCodeProvider> opencode_provider_new(CatalogSource catalog,
                                                        OpenCodeSettings settings) {
    return std::make_shared<OpenCodeProvider>(std::move(catalog), std::move(settings));
}

}  // namespace tallyfern::providers::opencode
