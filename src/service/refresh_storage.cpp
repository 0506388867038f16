#include "service/refresh_storage.hpp"

#include <set>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "model/text.hpp"
#include "storage/snapshot_queries.hpp"

namespace tallyfern::service {
namespace {

ProviderError contract_error() {
    return ProviderError{ProviderErrorKind::Internal, std::string(kMetricContractMessage), false};
}

// The source ids a snapshot may use, by the list they may appear in.
struct ContractIds {
    std::set<std::string_view> quotas;
    std::set<std::string_view> values;
    std::set<std::string_view> statuses;
};

ContractIds contract_ids(const ProviderDescriptor& descriptor) {
    ContractIds ids;
    for (const MetricDescriptor& metric : descriptor.metrics) {
        if (const auto* quota = std::get_if<QuotaSource>(&metric.source)) {
            ids.quotas.insert(quota->source_id);
        } else if (const auto* either = std::get_if<QuotaOrValueSource>(&metric.source)) {
            ids.quotas.insert(either->source_id);
            ids.values.insert(either->source_id);
        } else if (const auto* value = std::get_if<ValueSource>(&metric.source)) {
            ids.values.insert(value->source_id);
        } else if (const auto* status = std::get_if<StatusSource>(&metric.source)) {
            ids.statuses.insert(status->source_id);
        }
    }
    return ids;
}

template <class List>
bool ids_known(const List& items, const std::set<std::string_view>& known) {
    for (const auto& item : items) {
        if (!known.contains(item.id)) {
            return false;
        }
    }
    return true;
}

template <class List>
bool ids_unique(const List& items) {
    std::set<std::string_view> seen;
    for (const auto& item : items) {
        if (!seen.insert(item.id).second) {
            return false;
        }
    }
    return true;
}

bool blank_or_absent(const std::optional<std::string>& text) {
    return !text || is_blank(*text);
}

}  // namespace

std::expected<ProviderSnapshot, ProviderError> check_metric_contract(
    const providers::ProviderRegistry& registry, std::string_view provider_id,
    ProviderSnapshot snapshot) {
    const ProviderDescriptor* descriptor = registry.descriptor_of(provider_id);
    if (descriptor == nullptr || snapshot.provider_id != provider_id) {
        return std::unexpected(contract_error());
    }
    const ContractIds ids = contract_ids(*descriptor);
    if (!ids_known(snapshot.quotas, ids.quotas) || !ids_known(snapshot.value_metrics, ids.values) ||
        !ids_known(snapshot.status_metrics, ids.statuses)) {
        return std::unexpected(contract_error());
    }
    if (!ids_unique(snapshot.quotas) || !ids_unique(snapshot.value_metrics) ||
        !ids_unique(snapshot.status_metrics)) {
        return std::unexpected(contract_error());
    }
    for (const QuotaWindow& quota : snapshot.quotas) {
        if ((quota.format == QuotaFormat::Count && blank_or_absent(quota.unit)) ||
            (quota.estimated && blank_or_absent(quota.source_note))) {
            return std::unexpected(contract_error());
        }
    }
    for (const StatusMetric& status : snapshot.status_metrics) {
        if (is_blank(status.label) || is_blank(status.text)) {
            return std::unexpected(contract_error());
        }
    }
    return snapshot;
}

ProviderState refresh_service_persist_snapshot(RefreshService& service,
                                               std::string_view provider_id,
                                               providers::RefreshOutcome outcome) {
    // 1. The account record comes first: when it cannot be saved the snapshot is dropped.
    if (outcome.result && outcome.account && service.settings()) {
        const providers::RefreshedAccount& account = *outcome.account;
        const auto recorded = service.settings()->record_account_identity(
            account.family, account.provider_id, account.identity);
        if (!recorded) {
            log::log_warn("config", "account settings for {} could not be updated", provider_id);
            outcome.result = std::unexpected(ProviderError{
                ProviderErrorKind::Storage, std::string(kAccountStateNotSavedMessage), false});
        }
    }

    // 2. Only a live snapshot is written, in one transaction with its daily rows.
    bool save_failed = false;
    if (outcome.result && outcome.source == SnapshotSource::Live) {
        const auto saved = storage::storage_save_provider_snapshot(
            *service.storage(), *outcome.result, outcome.identity_key);
        if (saved) {
            log::log_debug("cache", "snapshot for {} persisted", provider_id);
        } else {
            log::log_warn("cache", "snapshot for {} could not be persisted", provider_id);
            save_failed = true;
        }
    }

    // 3 and 4. The in-memory state, under the write lock alone.
    service.update_state(provider_id, [&](ProviderState& state) {
        if (!outcome.result) {
            const ProviderError& error = outcome.result.error();
            if (error.discard_snapshot) {
                state.snapshot.reset();
                state.stale = false;
                state.source = SnapshotSource::None;
            }
            state.error = error.message;
            state.error_kind = error.kind;
        } else {
            ProviderSnapshot& snapshot = *outcome.result;
            state.stale = outcome.source == SnapshotSource::Cache &&
                          (!snapshot.quotas.empty() || !snapshot.value_metrics.empty());
            state.source = outcome.source;
            state.snapshot = std::move(snapshot);
            state.error.reset();
            state.error_kind.reset();
        }
        state.refreshing = false;
        if (save_failed) {
            state.error = std::string(kSnapshotNotCachedMessage);
            state.error_kind = ProviderErrorKind::Storage;
        }
    });

    return refresh_service_provider_state(service, provider_id);
}

}  // namespace tallyfern::service
