#include "providers/codex/mod.hpp"

#include "log/log.hpp"
#include "providers/codex/mapper.hpp"
#include "providers/provider_helpers.hpp"
#include "storage/account_queries.hpp"

namespace tallyfern::providers::codex {

namespace {

MetricDescriptor quota(std::string_view id, std::string_view label, std::string_view source,
                       MetricSection section, bool pinned, std::string_view tray) {
    return metric_descriptor_new(id, label, QuotaSource{std::string(source), false}, true, true,
                                 section, pinned, tray, std::nullopt);
}

MetricDescriptor usage_metric(std::string_view id, std::string_view label,
                              UsagePeriodSelection period, std::string_view tray) {
    return metric_descriptor_new(id, label, UsageSource{period}, true, true,
                                 MetricSection::OnDemand, false, tray, std::nullopt);
}

SnapshotIdentity identity_for(const std::optional<std::string>& key) {
    if (key) {
        return SnapshotAccount{*key};
    }
    return SnapshotAnyAccount{};
}

}  // namespace

CodexProviderOptions codex_provider_options(const ProviderHosts& hosts) {
    CodexProviderOptions options;
    options.hosts = hosts;
    options.client.hosts = hosts;
    options.auth.auth_claim = hosts.openai_auth_claim;
    return options;
}

ProviderDescriptor codex_descriptor(const ProviderHosts& hosts) {
    using enum MetricSection;
    ProviderDescriptor d;
    d.id = std::string(kCodexProviderId);
    d.display_name = std::string(kCodexDisplayName);
    d.short_name = "Cx";
    d.fallback_enabled = true;
    d.local_usage_source_note = std::string(kCodexLocalUsageNote);
    d.links = {provider_link_new("Status", hosts.openai_status),
               provider_link_new("Dashboard", hosts.chatgpt_web + "/codex/settings/usage")};
    d.metrics = {
        quota("codex.session", "Session", "session", AlwaysVisible, true, "S"),
        quota("codex.weekly", "Weekly", "weekly", AlwaysVisible, true, "W"),
        quota("codex.spark", "Spark", "spark", OnDemand, false, "Sp"),
        quota("codex.sparkWeekly", "Spark Weekly", "sparkWeekly", OnDemand, false, "SW"),
        quota("codex.creditLimit", "Credit Limit", "creditLimit", OnDemand, false, "CL"),
        metric_descriptor_new("codex.trend", "Usage Trend", TrendSource{}, false, true,
                              AlwaysVisible, false, std::nullopt, std::nullopt),
        metric_descriptor_new("codex.credits", "Extra Usage", ValueSource{"credits"}, true, true,
                              OnDemand, false, "E", std::nullopt),
        metric_descriptor_new("codex.rateLimitResets", "Rate Limit Resets",
                              ValueSource{"rateLimitResets"}, true, true, OnDemand, false, "R",
                              "resets"),
        usage_metric("codex.today", "Today", UsagePeriodSelection::Today, "T"),
        usage_metric("codex.yesterday", "Yesterday", UsagePeriodSelection::Yesterday, "Y"),
        usage_metric("codex.last30", "Last 30 Days", UsagePeriodSelection::Last30Days, "M"),
    };
    return d;
}

CodexProvider::CodexProvider(CodexClient client, std::optional<std::string> identity_key,
                             storage::StorageHandle storage,
                             std::shared_ptr<pricing::PricingService> pricing,
                             CodexProviderOptions options)
    : client_(std::move(client)),
      identity_key_(std::move(identity_key)),
      storage_(std::move(storage)),
      pricing_(std::move(pricing)),
      options_(std::move(options)) {}

ProviderDescriptor CodexProvider::descriptor() const {
    return codex_descriptor(options_.hosts);
}

bool CodexProvider::detect_credentials() const {
    return codex_has_auth_file(options_.auth);
}

SnapshotIdentity CodexProvider::snapshot_identity() const {
    return identity_for(identity_key_);
}

std::expected<CodexFetch, CodexError> CodexProvider::codex_fetch() const {
    const Timestamp now = Timestamp::from_sys(std::chrono::system_clock::now());
    auto logins = read_codex_auth_tokens(options_.auth);
    if (!logins) {
        return std::unexpected(logins.error());
    }
    log::log_debug("auth:codex", "credential candidates loaded ({})", logins->size());

    std::optional<CodexError> expired;
    for (const CodexLogin& login : *logins) {
        auto key = codex_login_identity_key(login, options_.auth);
        auto usage = codex_request_usage(client_, login.access_token, login.account_id);
        if (!usage) {
            return std::unexpected(usage.error());
        }
        std::optional<CodexResponse> list;
        if (usage->status >= 200 && usage->status <= 299) {
            if (auto answer =
                    codex_request_reset_credits(client_, login.access_token, login.account_id)) {
                list = std::move(*answer);
            }
        }
        auto mapping = codex_map_usage_response(*usage, list ? &*list : nullptr, now);
        if (!mapping) {
            if (mapping.error().variant == CodexError::TokenExpired) {
                expired = mapping.error();
                continue;
            }
            return std::unexpected(mapping.error());
        }

        const auto prices = pricing::pricing_current_snapshot(*pricing_);
        std::vector<std::string> warnings;
        const SnapshotIdentity identity = identity_for(key);
        const LocalUsageContext context{*storage_, now, *prices, options_.local};
        UsageHistory history = refresh_codex_local_usage(*storage_, kCodexProviderId, identity,
                                                         kCodexDisplayName, context, warnings);

        auto fresh = codex_read_auth_file(login);
        if (!fresh || !codex_login_matches_identity(*fresh, key, options_.auth)) {
            return std::unexpected(CodexError(CodexError::AccountChanged));
        }

        CodexFetch out;
        out.snapshot.provider_id = std::string(kCodexProviderId);
        out.snapshot.plan = std::move(mapping->plan);
        out.snapshot.quotas = std::move(mapping->quotas);
        out.snapshot.value_metrics = std::move(mapping->value_metrics);
        out.snapshot.usage = std::move(history);
        out.snapshot.warnings = std::move(warnings);
        out.snapshot.refreshed_at = now;
        out.identity_key = std::move(key);
        return out;
    }
    return std::unexpected(expired.value_or(CodexError(CodexError::TokenExpired)));
}

std::expected<ProviderSnapshot, ProviderError> CodexProvider::fetch_snapshot() const {
    auto fetched = codex_fetch();
    if (!fetched) {
        return std::unexpected(provider_error_from_codex(fetched.error()));
    }
    return std::move(fetched->snapshot);
}

RefreshOutcome CodexProvider::refresh() const {
    RefreshOutcome outcome;
    auto fetched = codex_fetch();
    if (!fetched) {
        outcome.result = std::unexpected(provider_error_from_codex(fetched.error()));
        return outcome;
    }
    outcome.result = std::move(fetched->snapshot);
    if (fetched->identity_key) {
        outcome.account = RefreshedAccount{*fetched->identity_key, std::string(kCodexProviderId),
                                           std::string(kCodexProviderId)};
    }
    outcome.identity_key = std::move(fetched->identity_key);
    outcome.source = SnapshotSource::Live;
    return outcome;
}

storage::StorageResult<void> account_record_ensure(storage::Storage& storage,
                                                   std::string_view family,
                                                   std::string_view identity_key) {
    auto records = storage::storage_list_family_account_records(storage, family);
    if (!records) {
        return std::unexpected(std::move(records.error()));
    }
    for (const auto& record : *records) {
        if (record.identity_key == identity_key || record.provider_id == family) {
            return {};
        }
    }
    return storage::storage_upsert_account_record(storage, family, identity_key, family, "{}");
}

std::expected<std::shared_ptr<CodexProvider>, CodexError> new_codex_provider(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing,
    CodexProviderOptions options) {
    std::optional<std::string> key;
    if (auto account = codex_detect_logins(options.auth)) {
        key = sha256_hex(*account);
    }
    if (key) {
        if (!account_record_ensure(*storage, kCodexProviderId, *key)) {
            return std::unexpected(CodexError(CodexError::Storage));
        }
    }
    auto client = codex_client_new(options.client);
    if (!client) {
        return std::unexpected(client.error());
    }
    return std::make_shared<CodexProvider>(std::move(*client), std::move(key), std::move(storage),
                                           std::move(pricing), std::move(options));
}

std::expected<std::shared_ptr<CodexProvider>, CodexError> new_codex_provider(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing,
    const ProviderHosts& hosts) {
    return new_codex_provider(std::move(storage), std::move(pricing),
                              codex_provider_options(hosts));
}

std::expected<std::shared_ptr<CodexProvider>, CodexError> new_codex_provider(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing) {
    return new_codex_provider(std::move(storage), std::move(pricing), provider_hosts());
}

}  // namespace tallyfern::providers::codex
