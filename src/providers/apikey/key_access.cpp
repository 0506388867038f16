#include "providers/apikey/key_access.hpp"

#include <utility>

namespace tallyfern::providers::apikey {

std::expected<platform::SecretBytes, KeyProblem> api_key_lookup(
    const settings::ApiKeyStore& store) {
    auto key = store.read();
    if (!key) {
        return std::unexpected(KeyProblem::Storage);
    }
    if (!key->has_value()) {
        return std::unexpected(KeyProblem::Missing);
    }
    return std::move(**key);
}

bool api_key_provider_detect_credentials(const settings::ApiKeyStore& store) {
    return store.has_key();
}

std::optional<ApiKeyStatus> api_key_status_or_none(const settings::ApiKeyStore& store) {
    auto status = store.status();
    if (!status) {
        return std::nullopt;
    }
    return *status;
}

ProviderSnapshot api_key_snapshot(std::string_view provider_id, std::optional<std::string> plan,
                                  std::vector<QuotaWindow> quotas,
                                  std::vector<ValueMetric> value_metrics, Timestamp refreshed_at) {
    ProviderSnapshot snapshot;
    snapshot.provider_id = std::string(provider_id);
    snapshot.plan = std::move(plan);
    snapshot.quotas = std::move(quotas);
    snapshot.value_metrics = std::move(value_metrics);
    snapshot.refreshed_at = refreshed_at;
    return snapshot;
}

}  // namespace tallyfern::providers::apikey
