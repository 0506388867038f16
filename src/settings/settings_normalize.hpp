#pragma once

// The default settings built from the provider registry, and the repair every stored or
// submitted settings record passes before it is kept. Pure functions; nothing here fails.

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_settings.hpp"
#include "model/descriptor.hpp"
#include "model/layout.hpp"
#include "providers/registry.hpp"

namespace tallyfern::settings {

using IdSet = std::set<std::string, std::less<>>;

// A custom provider name is cut to this many Unicode scalars.
inline constexpr std::size_t kMaxProviderNameScalars = 48;
// At most this many metrics of one provider stay pinned to the tray.
inline constexpr std::size_t kMaxPinnedMetrics = 2;
// Stored settings older than this kept their layouts in no particular order.
inline constexpr std::uint32_t kFirstOrderedSchemaVersion = 3;

// A family's further account: the family, "@" and exactly 8 hexadecimal digits (either letter
// case). Such a provider's new layout goes after its family's when it keeps account entries.
bool is_account_slot_provider_id(std::string_view id);
// The part of a provider id before its first '@', or the whole id.
std::string_view provider_family(std::string_view id);

// One metric layout per metric of the descriptor, in descriptor order, with its defaults.
std::vector<MetricLayout> default_metric_layouts(const ProviderDescriptor& descriptor);

// A complete default record: one layout per registered provider in registry order, enabled
// and detected exactly for the ids in `detected` (the fallback-enabled providers when that
// enables none), every registered id known, every other field at its default.
AppSettings settings_default_from_registry(const providers::ProviderRegistry& registry,
                                           const IdSet& detected);

// Repairs the record in place against the registry: schema version, trimmed texts, the names
// that may be kept, the layouts (registered ones deduplicated with their metric rows repaired,
// account layouts kept, the rest dropped, missing providers added), the order of old records
// and the known ids. `detected` decides every registered layout's `detected` flag;
// `account_ids` are the provider ids that have an account record.
void settings_normalize(const providers::ProviderRegistry& registry, AppSettings& settings,
                        const IdSet& detected, const IdSet& account_ids);

// The ids of the enabled layouts.
IdSet settings_enabled_provider_id_set(const std::vector<ProviderLayout>& layouts);
// The ids of the layouts flagged detected.
IdSet settings_detected_provider_id_set(const std::vector<ProviderLayout>& layouts);

}  // namespace tallyfern::settings
