#pragma once

// The Codex provider: its descriptor and eleven metrics, the credential probe over auth.json,
// and the refresh that tries each login against the usage service, adds the local history and
// drops the result when the login changed meanwhile.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/descriptor.hpp"
#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"
#include "pricing/service.hpp"
#include "providers/codex/auth.hpp"
#include "providers/codex/client.hpp"
#include "providers/codex/local_usage.hpp"
#include "providers/hosts.hpp"
#include "providers/usage_provider.hpp"
#include "storage/database.hpp"

namespace tallyfern::providers::codex {

inline constexpr std::string_view kCodexProviderId = "codex";
inline constexpr std::string_view kCodexDisplayName = "Codex";

// What the provider is built from: the process's hosts, environment and time zone unless a
// test gives its own.
struct CodexProviderOptions {
    ProviderHosts hosts = provider_hosts();
    CodexAuthSettings auth;
    CodexClientSettings client;
    LocalUsageSystem local = process_local_usage_system();
};
// The options for a hosts table: the client, the identity claim and the links follow it.
CodexProviderOptions codex_provider_options(const ProviderHosts& hosts);

ProviderDescriptor codex_descriptor(const ProviderHosts& hosts = provider_hosts());

// A snapshot and the identity key of the login that produced it.
struct CodexFetch {
    ProviderSnapshot snapshot;
    std::optional<std::string> identity_key;
};

class CodexProvider final : public UsageProvider {
  public:
    CodexProvider(CodexClient client, std::optional<std::string> identity_key,
                  storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing,
                  CodexProviderOptions options);

    ProviderDescriptor descriptor() const override;
    bool detect_credentials() const override;
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    RefreshOutcome refresh() const override;
    SnapshotIdentity snapshot_identity() const override;
    bool supports_account_entries() const override { return true; }
    bool records_account_at_settings_load() const override { return true; }
    std::optional<std::string> account_identity() const override { return identity_key_; }

    // The refresh itself: each login in turn, 401 and 403 moving on to the next.
    [[nodiscard]] std::expected<CodexFetch, CodexError> codex_fetch() const;

  private:
    CodexClient client_;
    std::optional<std::string> identity_key_;
    storage::StorageHandle storage_;
    std::shared_ptr<pricing::PricingService> pricing_;
    CodexProviderOptions options_;
};

// Writes a record linking the identity to the provider id equal to the family, unless one with
// that identity or that provider id exists.
[[nodiscard]] storage::StorageResult<void> account_record_ensure(storage::Storage& storage,
                                                                 std::string_view family,
                                                                 std::string_view identity_key);

// Storage when the account record cannot be read or written; ConnectionFailed when the HTTP
// client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<CodexProvider>, CodexError> new_codex_provider(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing);
[[nodiscard]] std::expected<std::shared_ptr<CodexProvider>, CodexError> new_codex_provider(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing,
    const ProviderHosts& hosts);
[[nodiscard]] std::expected<std::shared_ptr<CodexProvider>, CodexError> new_codex_provider(
    storage::StorageHandle storage, std::shared_ptr<pricing::PricingService> pricing,
    CodexProviderOptions options);

}  // namespace tallyfern::providers::codex
