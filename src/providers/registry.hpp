#pragma once

// The fixed list of provider objects, built and validated once at start-up and only read
// afterwards (from any thread, without locking).

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/descriptor.hpp"
#include "model/layout.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::providers {

// The order in which setup constructs the providers, which is also the order of the descriptor
// list, the default layouts and the catalog. "claude" stands for every Claude account object,
// in the order the Claude registration returns them.
inline constexpr std::array<std::string_view, 12> kProviderConstructionOrder{
    "claude", "codex",    "cursor",     "antigravity", "copilot", "devin",
    "grok",   "opencode", "openrouter", "zai",         "kimi",    "minimax"};

// The most metrics one provider may pin to the tray by default.
inline constexpr std::size_t kMaxDefaultPins = 2;

// Why the registry could not be built.
class RegistryError {
  public:
    static RegistryError empty() { return RegistryError(std::nullopt); }
    static RegistryError invalid(std::string message) { return RegistryError(std::move(message)); }

    bool is_empty() const { return !message_; }
    // The text of the first broken rule; empty for an empty provider list.
    std::string_view message() const { return message_ ? std::string_view(*message_) : ""; }
    // "Provider registry contains no providers." or "Provider definition is invalid: {}".
    std::string display_text() const;
    // "Empty" or "Invalid(\"{}\")".
    std::string debug_form() const;

    friend bool operator==(const RegistryError&, const RegistryError&) = default;

  private:
    explicit RegistryError(std::optional<std::string> message) : message_(std::move(message)) {}
    std::optional<std::string> message_;
};

class ProviderRegistry {
  public:
    using ProviderHandle = std::shared_ptr<const UsageProvider>;

    // The descriptors in registration order, links filtered.
    const std::vector<ProviderDescriptor>& descriptors() const { return descriptors_; }
    // The ids of the providers that accept an API key, in registration order.
    const std::vector<std::string>& api_key_provider_ids() const { return api_key_ids_; }
    ProviderCatalog catalog() const { return ProviderCatalog{descriptors_, api_key_ids_}; }

    // Exact, case-sensitive lookups.
    std::optional<std::size_t> position_of(std::string_view id) const;
    const ProviderDescriptor* descriptor_of(std::string_view id) const;
    ProviderHandle provider(std::string_view id) const;
    const MetricDescriptor* metric(std::string_view metric_id) const;

  private:
    friend std::expected<std::shared_ptr<const ProviderRegistry>, RegistryError>
    build_provider_registry(std::vector<ProviderHandle> providers);

    std::vector<ProviderDescriptor> descriptors_;
    std::map<std::string, ProviderHandle, std::less<>> providers_;
    std::map<std::string, std::size_t, std::less<>> positions_;
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> metrics_;
    std::vector<std::string> api_key_ids_;
};

using RegistryHandle = std::shared_ptr<const ProviderRegistry>;

// Asks every provider, in order, for its descriptor, filters its links, checks it and indexes
// it. Stops at the first broken rule; an empty list is RegistryError::empty().
[[nodiscard]] std::expected<RegistryHandle, RegistryError> build_provider_registry(
    std::vector<ProviderRegistry::ProviderHandle> providers);

// The provider with this id, or none.
ProviderRegistry::ProviderHandle registry_get_provider(const ProviderRegistry& registry,
                                                       std::string_view id);
// The provider's snapshot identity; NotTracked for an unknown id.
SnapshotIdentity registry_snapshot_identity(const ProviderRegistry& registry, std::string_view id);
// Whether the provider keeps account entries; false for an unknown id.
bool registry_provider_has_accounts(const ProviderRegistry& registry, std::string_view id);
// Whether the provider knows its account identity; false for an unknown id.
bool registry_has_account_identity(const ProviderRegistry& registry, std::string_view id);
// The descriptor registered under a metric id, or none.
const MetricDescriptor* registry_find_metric(const ProviderRegistry& registry,
                                             std::string_view metric_id);

// The ids of the enabled layouts whose provider the registry knows, in layout order.
std::vector<std::string> collect_enabled_registered_ids(const std::vector<ProviderLayout>& layouts,
                                                        const ProviderRegistry& registry);

}  // namespace tallyfern::providers
