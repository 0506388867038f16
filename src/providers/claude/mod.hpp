#pragma once

// The Claude provider: one object per Claude account, its refresh with the login and account
// checks and the rate-limit pause, and the registration of every account found at start-up.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "pricing/service.hpp"
#include "providers/claude/auth.hpp"
#include "providers/claude/client.hpp"
#include "providers/claude/endpoint.hpp"
#include "providers/claude/local_usage.hpp"
#include "providers/claude/rate_limit.hpp"
#include "providers/hosts.hpp"
#include "providers/usage_provider.hpp"
#include "storage/database.hpp"

namespace tallyfern::providers::claude {

// What the objects read of the machine: the logins' environment and store, the local history's
// system, the client settings and the clock, unless a test gives its own.
struct ClaudeProviderOptions {
    ClaudeAuthSettings auth;
    ClaudeClientSettings client;
    ClaudeLocalUsageSystem local = claude_process_local_usage_system();
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
};
// The options for a hosts table: the OAuth API bases and the client's trust follow it.
ClaudeProviderOptions claude_provider_options(const ProviderHosts& hosts);

// What one object is built from.
struct ClaudeProviderData {
    ProviderDescriptor provider_descriptor;
    std::vector<std::filesystem::path> log_roots;
    ClaudeLoginLocation location;
    std::optional<std::string> identity_key;
    bool include_default_roots = false;
    bool fold_in_pi = false;
};

struct ClaudeProviderState {
    std::optional<ProviderSnapshot> last_live_snapshot;
    std::optional<ClaudeRateLimitPause> pause;
    std::optional<std::array<std::uint8_t, 32>> login_fingerprint;
};

// SHA-256 over SHA-256 of the access token followed by SHA-256 of the refresh token (absent is
// the empty text).
std::array<std::uint8_t, 32> sha256_record_digest(const ClaudeLoginCandidate& candidate);

class ClaudeProvider final : public UsageProvider {
  public:
    ClaudeProvider(ClaudeProviderData data, std::shared_ptr<const ClaudeHttpClient> client,
                   storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing,
                   ClaudeProviderOptions options, std::optional<ClaudeRateLimitPause> pause);

    ProviderDescriptor descriptor() const override { return data_.provider_descriptor; }
    bool detect_credentials() const override;
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    bool accepts_cached_snapshot(const ProviderSnapshot& snapshot) const override;
    bool joins_inflight_refresh() const override { return true; }
    RefreshOutcome refresh() const override;
    SnapshotIdentity snapshot_identity() const override;
    bool supports_account_entries() const override { return true; }
    std::optional<std::string> account_identity() const override { return data_.identity_key; }

    // The refresh: at most two attempts, the second only after a login replaced meanwhile.
    [[nodiscard]] std::expected<RefreshOutcome, ClaudeError> claude_fetch_usage() const;

    const ClaudeProviderData& data() const { return data_; }
    // A copy of the state; nothing once it is poisoned.
    std::optional<ClaudeProviderState> state_copy() const;

  private:
    struct LockedState {
        std::mutex mutex;
        ClaudeProviderState state;
        bool poisoned = false;  // a step failed while holding the mutex
    };

    [[nodiscard]] std::expected<RefreshOutcome, ClaudeError> attempt(
        const ClaudeUsageUrl& url) const;
    [[nodiscard]] std::expected<RefreshOutcome, ClaudeError> candidate(
        const ClaudeLoginCandidate& login, const ClaudeUsageUrl& url, Timestamp attempt_time,
        const pricing::PricingSnapshot& prices,
        const std::vector<ClaudeCredentialSource>& sources_before) const;
    [[nodiscard]] std::expected<RefreshOutcome, ClaudeError> candidate_locked(
        ClaudeProviderState& state, const ClaudeLoginCandidate& login, const ClaudeUsageUrl& url,
        Timestamp attempt_time, ProviderSnapshot local,
        const std::vector<ClaudeCredentialSource>& sources_before) const;
    RefreshOutcome paused_outcome(ClaudeProviderState& state, const ProviderSnapshot& local,
                                  Timestamp now, Timestamp retry_at) const;
    bool account_changed() const;

    ClaudeProviderData data_;
    std::shared_ptr<const ClaudeHttpClient> client_;
    storage::StorageHandle storage_;
    std::shared_ptr<pricing::PricingService> pricing_;
    ClaudeProviderOptions options_;
    mutable LockedState state_;
};

// The object with its pause read from the database when the identity key is known.
std::shared_ptr<ClaudeProvider> claude_read_rate_limit(
    ClaudeProviderData data, storage::StorageHandle storage,
    std::shared_ptr<pricing::PricingService> pricing,
    std::shared_ptr<const ClaudeHttpClient> client, ClaudeProviderOptions options);

// One object per account, the default login first. AccountStore when the discovery fails,
// ConnectionFailed when the shared client cannot be built.
[[nodiscard]] std::expected<std::vector<std::shared_ptr<UsageProvider>>, ClaudeError>
claude_register_providers(storage::StorageHandle storage,
                          std::shared_ptr<pricing::PricingService> pricing,
                          ClaudeProviderOptions options);
[[nodiscard]] std::expected<std::vector<std::shared_ptr<UsageProvider>>, ClaudeError>
claude_register_providers(storage::StorageHandle storage,
                          std::shared_ptr<pricing::PricingService> pricing,
                          const ProviderHosts& hosts);
[[nodiscard]] std::expected<std::vector<std::shared_ptr<UsageProvider>>, ClaudeError>
claude_register_providers(storage::StorageHandle storage,
                          std::shared_ptr<pricing::PricingService> pricing);

}  // namespace tallyfern::providers::claude
