#include "providers/claude/mod.hpp"

#include <algorithm>
#include <utility>

#include <openssl/evp.h>

#include "log/log.hpp"
#include "model/text.hpp"
#include "providers/claude/accounts.hpp"
#include "providers/claude/credential_source.hpp"
#include "providers/claude/descriptor.hpp"
#include "providers/claude/mapper.hpp"
#include "providers/claude/usage_url.hpp"
#include "providers/history_fallback.hpp"

namespace tallyfern::providers::claude {

namespace {

constexpr std::string_view kScopeWarning =
    "Re-login for live usage. Run `claude` and sign in again to restore subscription limits.";

std::array<std::uint8_t, 32> sha256_of(const void* data, std::size_t size) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        digest.fill(0);
    }
    return digest;
}

bool holds_limits(const ProviderSnapshot& snapshot) {
    return !snapshot.quotas.empty() || !snapshot.value_metrics.empty();
}

bool earlier(Timestamp a, Timestamp b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos < b.nanos);
}

std::optional<std::string> capitalized(const std::optional<std::string>& word) {
    if (!word) {
        return std::nullopt;
    }
    return claude_capitalize_word(*word);
}

}  // namespace

ClaudeProviderOptions claude_provider_options(const ProviderHosts& hosts) {
    ClaudeProviderOptions options;
    options.auth.production_api = hosts.claude_oauth_api;
    options.auth.staging_api = hosts.claude_oauth_staging_api;
    options.client.ca_file = hosts.ca_file;
    return options;
}

std::array<std::uint8_t, 32> sha256_record_digest(const ClaudeLoginCandidate& candidate) {
    const std::string& access = candidate.oauth.access_token ? *candidate.oauth.access_token : "";
    const std::string& refresh =
        candidate.oauth.refresh_token ? *candidate.oauth.refresh_token : "";
    std::array<std::uint8_t, 64> both{};
    const auto first = sha256_of(access.data(), access.size());
    const auto second = sha256_of(refresh.data(), refresh.size());
    std::copy(first.begin(), first.end(), both.begin());
    std::copy(second.begin(), second.end(), both.begin() + 32);
    return sha256_of(both.data(), both.size());
}

ClaudeProvider::ClaudeProvider(ClaudeProviderData data,
                               std::shared_ptr<const ClaudeHttpClient> client,
                               storage::StorageHandle storage,
                               std::shared_ptr<pricing::PricingService> pricing,
                               ClaudeProviderOptions options,
                               std::optional<ClaudeRateLimitPause> pause)
    : data_(std::move(data)),
      client_(std::move(client)),
      storage_(std::move(storage)),
      pricing_(std::move(pricing)),
      options_(std::move(options)) {
    state_.state.pause = pause;
}

bool ClaudeProvider::detect_credentials() const {
    return claude_has_credentials(data_.location, options_.auth);
}

SnapshotIdentity ClaudeProvider::snapshot_identity() const {
    if (data_.identity_key) {
        return storage::SnapshotAccount{*data_.identity_key};
    }
    return storage::SnapshotUntrusted{};
}

std::optional<ClaudeProviderState> ClaudeProvider::state_copy() const {
    std::lock_guard lock(state_.mutex);
    if (state_.poisoned) {
        return std::nullopt;
    }
    return state_.state;
}

bool ClaudeProvider::accepts_cached_snapshot(const ProviderSnapshot& snapshot) const {
    if (!data_.identity_key || !snapshot.notices.empty() || !holds_limits(snapshot)) {
        return false;
    }
    std::lock_guard lock(state_.mutex);
    return !state_.poisoned && !state_.state.pause;
}

bool ClaudeProvider::account_changed() const {
    if (!data_.identity_key) {
        return false;
    }
    const auto now_key = claude_read_login_identity(data_.location, options_.auth);
    return !now_key || *now_key != *data_.identity_key;
}

std::expected<RefreshOutcome, ClaudeError> ClaudeProvider::claude_fetch_usage() const {
    auto url = claude_oauth_usage_url(claude_oauth_endpoint_variant(options_.auth).api_base);
    if (!url) {
        return std::unexpected(std::move(url.error()));
    }
    bool first = true;
    while (true) {
        auto result = attempt(*url);
        if (account_changed()) {
            result = std::unexpected(ClaudeError(ClaudeError::AccountChanged));
        }
        if (!result && result.error().variant == ClaudeError::CredentialsChanged && first) {
            log::log_write(log::Level::Info, "auth:claude",
                           "credential source changed during refresh; reloading current login");
            first = false;
            continue;
        }
        return result;
    }
}

std::expected<RefreshOutcome, ClaudeError> ClaudeProvider::attempt(
    const ClaudeUsageUrl& url) const {
    if (account_changed()) {
        return std::unexpected(ClaudeError(ClaudeError::AccountChanged));
    }
    const auto candidates = load_claude_credentials(data_.location, options_.auth);
    if (candidates.empty()) {
        log::log_write(log::Level::Info, "auth:claude", "no reusable CLI credentials found");
        return std::unexpected(ClaudeError(ClaudeError::NotLoggedIn));
    }
    log::log_debug("auth:claude", "credential candidates loaded ({})", candidates.size());

    const Timestamp attempt_time = options_.clock->now();
    const auto prices = pricing::pricing_current_snapshot(*pricing_);
    std::vector<ClaudeCredentialSource> sources_before;
    for (const ClaudeLoginCandidate& login : candidates) {
        if (!login.from_environment) {
            sources_before.push_back({login.origin, claude_oauth_fingerprint(login.oauth)});
        }
    }

    std::optional<ClaudeError> expired;
    for (const ClaudeLoginCandidate& login : candidates) {
        auto result = candidate(login, url, attempt_time, *prices, sources_before);
        if (!result && result.error().variant == ClaudeError::TokenExpired) {
            expired = std::move(result.error());
            continue;
        }
        return result;
    }
    return std::unexpected(expired.value_or(ClaudeError(ClaudeError::NotLoggedIn)));
}

std::expected<RefreshOutcome, ClaudeError> ClaudeProvider::candidate(
    const ClaudeLoginCandidate& login, const ClaudeUsageUrl& url, Timestamp attempt_time,
    const pricing::PricingSnapshot& prices,
    const std::vector<ClaudeCredentialSource>& sources_before) const {
    std::vector<std::string> warnings;
    const SnapshotIdentity identity = snapshot_identity();
    const std::string& provider_id = data_.provider_descriptor.id;

    ClaudeLocalUsageRequest request{provider_id, data_.log_roots, data_.include_default_roots,
                                    data_.fold_in_pi};
    UsageHistory history;
    if (auto collected =
            claude_collect_local_usage(*storage_, attempt_time, prices, request, options_.local)) {
        history = std::move(*collected);
    } else {
        history =
            saved_usage_history_fallback(*storage_, provider_id, identity, "Claude", warnings);
    }

    ProviderSnapshot local;
    local.provider_id = provider_id;
    local.plan = capitalized(login.oauth.subscription_type);
    local.usage = std::move(history);
    local.warnings = std::move(warnings);
    local.refreshed_at = attempt_time;

    std::lock_guard lock(state_.mutex);
    if (state_.poisoned) {
        return std::unexpected(ClaudeError(ClaudeError::RefreshStateUnavailable));
    }
    try {
        return candidate_locked(state_.state, login, url, attempt_time, std::move(local),
                                sources_before);
    } catch (...) {
        state_.poisoned = true;
        return std::unexpected(ClaudeError(ClaudeError::RefreshStateUnavailable));
    }
}

RefreshOutcome ClaudeProvider::paused_outcome(ClaudeProviderState& state,
                                              const ProviderSnapshot& local, Timestamp now,
                                              Timestamp retry_at) const {
    RefreshOutcome outcome;
    outcome.result =
        claude_paused_snapshot(*storage_, data_.provider_descriptor.id, data_.identity_key,
                               state.last_live_snapshot, local, now, retry_at);
    outcome.identity_key = data_.identity_key;
    outcome.source = SnapshotSource::Cache;
    return outcome;
}

std::expected<RefreshOutcome, ClaudeError> ClaudeProvider::candidate_locked(
    ClaudeProviderState& state, const ClaudeLoginCandidate& login, const ClaudeUsageUrl& url,
    Timestamp attempt_time, ProviderSnapshot local,
    const std::vector<ClaudeCredentialSource>& sources_before) const {
    if (!data_.identity_key) {
        const auto digest = sha256_record_digest(login);
        if (!state.login_fingerprint || *state.login_fingerprint != digest) {
            state.last_live_snapshot.reset();
            state.pause.reset();
            state.login_fingerprint = digest;
        }
    }
    if (state.pause && earlier(attempt_time, state.pause->retry_at)) {
        return paused_outcome(state, local, attempt_time, state.pause->retry_at);
    }
    auto live_outcome = [&](ProviderSnapshot snapshot) {
        RefreshOutcome outcome;
        outcome.result = std::move(snapshot);
        outcome.identity_key = data_.identity_key;
        outcome.source = SnapshotSource::Live;
        return outcome;
    };
    if (login.from_environment) {
        return live_outcome(std::move(local));
    }
    const auto& scopes = login.oauth.scopes;
    if (scopes && !scopes->empty() &&
        std::ranges::find(*scopes, std::string("user:profile")) == scopes->end()) {
        local.warnings.emplace_back(kScopeWarning);
        return live_outcome(std::move(local));
    }
    if (!login.oauth.access_token || is_blank(*login.oauth.access_token)) {
        return std::unexpected(ClaudeError(ClaudeError::NotLoggedIn));
    }

    auto answer = claude_request_usage(*client_, *login.oauth.access_token, url, *options_.clock);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    if (answer->status == 429 && data_.identity_key) {
        if (account_changed()) {
            return std::unexpected(ClaudeError(ClaudeError::AccountChanged));
        }
    } else {
        const auto sources_now = claude_credential_sources(data_.location, options_.auth);
        if (!claude_credential_sources_equal(sources_now, sources_before)) {
            return std::unexpected(ClaudeError(ClaudeError::CredentialsChanged));
        }
    }
    const Timestamp answer_time = options_.clock->now();

    if (answer->status == 429) {
        state.pause = claude_next_pause(state.pause, answer_time, answer->retry_after_seconds);
        if (data_.identity_key) {
            claude_save_pause(*storage_, *data_.identity_key, *state.pause);
        }
        return paused_outcome(state, local, answer_time, state.pause->retry_at);
    }

    auto mapping = map_claude_usage(answer->status, answer->body, login);
    if (!mapping) {
        return std::unexpected(std::move(mapping.error()));
    }
    ProviderSnapshot live = std::move(local);
    live.quotas = std::move(mapping->quotas);
    live.value_metrics = std::move(mapping->value_metrics);
    live.plan = std::move(mapping->plan);
    live.refreshed_at = answer_time;
    state.last_live_snapshot = live;
    if (state.pause) {
        state.pause.reset();
        if (data_.identity_key) {
            claude_clear_pause(*storage_, *data_.identity_key, answer_time);
        }
    }
    return live_outcome(std::move(live));
}

std::expected<ProviderSnapshot, ProviderError> ClaudeProvider::fetch_snapshot() const {
    auto fetched = claude_fetch_usage();
    if (!fetched) {
        return std::unexpected(provider_error_from_claude(std::move(fetched.error())));
    }
    return std::move(fetched->result);
}

RefreshOutcome ClaudeProvider::refresh() const {
    auto fetched = claude_fetch_usage();
    if (!fetched) {
        RefreshOutcome outcome;
        outcome.result = std::unexpected(provider_error_from_claude(std::move(fetched.error())));
        return outcome;
    }
    return std::move(*fetched);
}

std::shared_ptr<ClaudeProvider> claude_read_rate_limit(
    ClaudeProviderData data, storage::StorageHandle storage,
    std::shared_ptr<pricing::PricingService> pricing,
    std::shared_ptr<const ClaudeHttpClient> client, ClaudeProviderOptions options) {
    std::optional<ClaudeRateLimitPause> pause;
    if (storage) {
        pause = claude_load_pause(*storage, data.identity_key);
    }
    return std::make_shared<ClaudeProvider>(std::move(data), std::move(client), std::move(storage),
                                            std::move(pricing), std::move(options), pause);
}

std::expected<std::vector<std::shared_ptr<UsageProvider>>, ClaudeError> claude_register_providers(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing,
    ClaudeProviderOptions options) {
    // Without a database no account can keep its provider id: only the default card is built.
    ClaudeAccounts found;
    if (storage) {
        auto accounts = claude_config_dirs(*storage, options.auth);
        if (!accounts) {
            return std::unexpected(
                ClaudeError(ClaudeError::AccountStore, 0, accounts.error().debug_form()));
        }
        found = std::move(*accounts);
    }
    const ClaudeAccounts* accounts = &found;
    auto built = claude_http_client_new(options.client);
    if (!built) {
        return std::unexpected(ClaudeError(ClaudeError::ConnectionFailed));
    }
    auto client = std::make_shared<const ClaudeHttpClient>(std::move(*built));

    std::vector<ClaudeProviderData> entries;
    if (const auto& account = accounts->default_account) {
        entries.push_back({claude_descriptor(account->provider_id, account->display_name, true),
                           account->log_roots, ClaudeDefaultLogin{}, account->identity_key, true,
                           true});
    } else if (std::ranges::none_of(accounts->extras, [](const ClaudeAccount& extra) {
                   return extra.provider_id == "claude";
               })) {
        entries.push_back({claude_descriptor("claude", "Claude", true),
                           {},
                           ClaudeDefaultLogin{},
                           std::nullopt,
                           true,
                           true});
    }
    for (const ClaudeAccount& extra : accounts->extras) {
        entries.push_back({claude_descriptor(extra.provider_id, extra.display_name, false),
                           extra.log_roots, extra.login_location(), extra.identity_key, false,
                           false});
    }

    std::vector<std::shared_ptr<UsageProvider>> out;
    for (ClaudeProviderData& entry : entries) {
        out.push_back(claude_read_rate_limit(std::move(entry), storage, pricing, client, options));
    }
    return out;
}

std::expected<std::vector<std::shared_ptr<UsageProvider>>, ClaudeError> claude_register_providers(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing,
    const ProviderHosts& hosts) {
    return claude_register_providers(std::move(storage), std::move(pricing),
                                     claude_provider_options(hosts));
}

std::expected<std::vector<std::shared_ptr<UsageProvider>>, ClaudeError> claude_register_providers(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing) {
    return claude_register_providers(std::move(storage), std::move(pricing), provider_hosts());
}

}  // namespace tallyfern::providers::claude
