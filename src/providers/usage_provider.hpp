#pragma once

// The one interface through which the core talks to a provider, and what a refresh returns.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/descriptor.hpp"
#include "model/provider_error.hpp"
#include "model/snapshot.hpp"
#include "model/state_payloads.hpp"
#include "storage/snapshot_queries.hpp"

namespace tallyfern::providers {

// Which stored snapshot row may be shown for a provider: NotTracked (only a row without identity
// key), Account (only a row whose key equals the carried one), AnyAccount (any row), Untrusted
// (no row).
using storage::SnapshotAccount;
using storage::SnapshotAnyAccount;
using storage::SnapshotIdentity;
using storage::SnapshotNotTracked;
using storage::SnapshotUntrusted;

// An account whose record the settings must update after a successful refresh.
struct RefreshedAccount {
    std::string identity;
    std::string family;
    std::string provider_id;

    friend bool operator==(const RefreshedAccount&, const RefreshedAccount&) = default;
};

struct RefreshOutcome {
    std::expected<ProviderSnapshot, ProviderError> result;
    // Stored with the snapshot row; none stores NULL.
    std::optional<std::string> identity_key;
    std::optional<RefreshedAccount> account;
    // Live for a snapshot obtained now; Cache when the provider answered with saved data.
    SnapshotSource source = SnapshotSource::Live;
};

// What api_key_state reports: an error, nothing when the provider takes no API key, or the
// key's status.
using ApiKeyStateResult = std::expected<std::optional<ApiKeyStatus>, ProviderError>;

// The error of the API-key operations of a provider that takes no key.
ProviderError api_key_not_accepted_error();

// Every provider implements this. Objects are shared between threads and every operation may
// run at the same time as any other; a provider that keeps state guards it itself.
// descriptor, detect_credentials, fetch_snapshot and refresh may block; the other questions
// are cheap.
class UsageProvider {
  public:
    virtual ~UsageProvider() = default;

    virtual ProviderDescriptor descriptor() const = 0;
    virtual bool detect_credentials() const = 0;
    [[nodiscard]] virtual std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const = 0;
    // Scheduled and automatic batches skip the provider.
    virtual bool manual_refresh_only() const { return false; }
    // A cached snapshot younger than 300 s may count as a fresh refresh at start-up.
    virtual bool accepts_cached_snapshot(const ProviderSnapshot& /*snapshot*/) const {
        return false;
    }
    // A forced request that finds a refresh running waits for it instead of queuing another.
    virtual bool joins_inflight_refresh() const { return false; }
    virtual RefreshOutcome refresh() const = 0;
    virtual SnapshotIdentity snapshot_identity() const { return SnapshotNotTracked{}; }
    // The provider keeps per-account records in the settings.
    virtual bool supports_account_entries() const { return false; }
    // The settings record the account of the provider's snapshot identity when they load (a
    // provider whose registration does not record its accounts itself).
    virtual bool records_account_at_settings_load() const { return false; }
    virtual bool accepts_api_key() const { return false; }
    // The identity of the account the provider is signed in as.
    virtual std::optional<std::string> account_identity() const { return std::nullopt; }
    [[nodiscard]] virtual ApiKeyStateResult api_key_state() const {
        return std::optional<ApiKeyStatus>{};
    }
    [[nodiscard]] virtual std::expected<void, ProviderError> save_api_key(
        std::string_view /*key*/) const {
        return std::unexpected(api_key_not_accepted_error());
    }
    [[nodiscard]] virtual std::expected<void, ProviderError> clear_api_key() const {
        return std::unexpected(api_key_not_accepted_error());
    }
};

// The refresh of a provider without account state: its fetch as a live outcome with no
// identity key and no account, an error passed through unchanged.
RefreshOutcome plain_refresh(const UsageProvider& provider);

}  // namespace tallyfern::providers
