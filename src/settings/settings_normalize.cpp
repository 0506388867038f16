#include "settings/settings_normalize.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "model/text.hpp"

namespace tallyfern::settings {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Trims an optional text; a blank one becomes absent.
void trim_optional(std::optional<std::string>& text) {
    if (!text) {
        return;
    }
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) {
        text.reset();
    } else if (trimmed.size() != text->size()) {
        *text = std::string(trimmed);
    }
}

MetricLayout default_metric_layout(const MetricDescriptor& metric) {
    return MetricLayout{metric.id, metric.default_enabled, metric.default_section,
                        metric.default_pinned};
}

const MetricDescriptor* find_metric(const ProviderDescriptor& descriptor, std::string_view id) {
    for (const MetricDescriptor& metric : descriptor.metrics) {
        if (metric.id == id) {
            return &metric;
        }
    }
    return nullptr;
}

// Keeps the declared metric rows once each, adds the missing ones, caps the pins and makes
// sure one enabled metric is always visible.
void repair_metrics(const ProviderDescriptor& descriptor, std::vector<MetricLayout>& metrics) {
    std::vector<MetricLayout> repaired;
    repaired.reserve(descriptor.metrics.size());
    const auto holds = [&](std::string_view id) {
        return std::any_of(repaired.begin(), repaired.end(),
                           [&](const MetricLayout& m) { return m.id == id; });
    };
    for (MetricLayout& metric : metrics) {
        if (find_metric(descriptor, metric.id) != nullptr && !holds(metric.id)) {
            repaired.push_back(std::move(metric));
        }
    }
    for (const MetricDescriptor& metric : descriptor.metrics) {
        if (!holds(metric.id)) {
            repaired.push_back(default_metric_layout(metric));
        }
    }

    std::size_t pins = 0;
    for (MetricLayout& metric : repaired) {
        const MetricDescriptor* declared = find_metric(descriptor, metric.id);
        const bool keep =
            metric.pinned && declared != nullptr && declared->pinnable && pins < kMaxPinnedMetrics;
        metric.pinned = keep;
        if (keep) {
            ++pins;
        }
    }

    const bool has_visible = std::any_of(repaired.begin(), repaired.end(), [](const auto& m) {
        return m.enabled && m.section == MetricSection::AlwaysVisible;
    });
    if (!has_visible) {
        const auto first_enabled = std::find_if(repaired.begin(), repaired.end(),
                                                [](const MetricLayout& m) { return m.enabled; });
        if (first_enabled != repaired.end()) {
            first_enabled->section = MetricSection::AlwaysVisible;
        }
    }
    metrics = std::move(repaired);
}

// Whether a custom name may be kept under this id.
bool may_keep_name(const providers::ProviderRegistry& registry, const IdSet& account_ids,
                   std::string_view id) {
    return providers::registry_provider_has_accounts(registry, id) || account_ids.contains(id);
}

}  // namespace

bool is_account_slot_provider_id(std::string_view id) {
    const std::size_t at = id.find('@');
    if (at == 0 || at == std::string_view::npos || id.size() != at + 9) {
        return false;
    }
    return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(at) + 1, id.end(), is_hex_digit);
}

std::string_view provider_family(std::string_view id) {
    return id.substr(0, id.find('@'));
}

std::vector<MetricLayout> default_metric_layouts(const ProviderDescriptor& descriptor) {
    std::vector<MetricLayout> metrics;
    metrics.reserve(descriptor.metrics.size());
    for (const MetricDescriptor& metric : descriptor.metrics) {
        metrics.push_back(default_metric_layout(metric));
    }
    return metrics;
}

AppSettings settings_default_from_registry(const providers::ProviderRegistry& registry,
                                           const IdSet& detected) {
    AppSettings settings;
    bool any_enabled = false;
    for (const ProviderDescriptor& descriptor : registry.descriptors()) {
        settings.known_provider_ids.push_back(descriptor.id);
        ProviderLayout layout;
        layout.id = descriptor.id;
        layout.detected = detected.contains(descriptor.id);
        layout.enabled = layout.detected;
        layout.expanded = false;
        layout.metrics = default_metric_layouts(descriptor);
        any_enabled = any_enabled || layout.enabled;
        settings.providers.push_back(std::move(layout));
    }
    if (!any_enabled) {
        for (std::size_t i = 0; i < settings.providers.size(); ++i) {
            settings.providers[i].enabled = registry.descriptors()[i].fallback_enabled;
        }
    }
    return settings;
}

void settings_normalize(const providers::ProviderRegistry& registry, AppSettings& settings,
                        const IdSet& detected, const IdSet& account_ids) {
    // 1. The schema version.
    const std::uint32_t stored_version = settings.schema_version;
    settings.schema_version = kCurrentSettingsSchemaVersion;

    // 2, 3. Optional texts.
    trim_optional(settings.dismissed_update_version);
    trim_optional(settings.global_shortcut);

    // 4. Custom names: only for account-capable providers and account ids, trimmed and cut.
    for (auto it = settings.provider_names.begin(); it != settings.provider_names.end();) {
        if (!may_keep_name(registry, account_ids, it->first)) {
            it = settings.provider_names.erase(it);
            continue;
        }
        const std::string_view name =
            first_scalars(trim_unicode(it->second), kMaxProviderNameScalars);
        if (name.empty()) {
            it = settings.provider_names.erase(it);
            continue;
        }
        if (name.size() != it->second.size()) {
            it->second = std::string(name);
        }
        ++it;
    }

    // 5. An empty known list stands for the stored layouts, so their flags are kept.
    if (settings.known_provider_ids.empty()) {
        for (const ProviderLayout& layout : settings.providers) {
            settings.known_provider_ids.push_back(layout.id);
        }
    }
    IdSet known(settings.known_provider_ids.begin(), settings.known_provider_ids.end());
    const auto add_known = [&](const std::string& id) {
        settings.known_provider_ids.push_back(id);
        known.insert(id);
    };

    // 6. Rebuild the layouts.
    std::vector<ProviderLayout> layouts;
    layouts.reserve(settings.providers.size() + registry.descriptors().size());
    IdSet registered_seen;
    for (ProviderLayout& layout : settings.providers) {
        if (const ProviderDescriptor* descriptor = registry.descriptor_of(layout.id)) {
            if (registered_seen.contains(layout.id)) {
                continue;
            }
            registered_seen.insert(layout.id);
            const bool is_detected = detected.contains(layout.id);
            if (!known.contains(layout.id)) {
                layout.enabled = is_detected;
                add_known(layout.id);
            }
            layout.detected = is_detected;
            repair_metrics(*descriptor, layout.metrics);
            layouts.push_back(std::move(layout));
        } else if (account_ids.contains(layout.id)) {
            layout.detected = false;
            layouts.push_back(std::move(layout));
        }
    }

    // 7. Registered providers without a layout.
    for (const ProviderDescriptor& descriptor : registry.descriptors()) {
        if (registered_seen.contains(descriptor.id)) {
            continue;
        }
        registered_seen.insert(descriptor.id);
        ProviderLayout layout;
        layout.id = descriptor.id;
        layout.detected = detected.contains(descriptor.id);
        layout.enabled = layout.detected && !known.contains(descriptor.id);
        layout.expanded = false;
        layout.metrics = default_metric_layouts(descriptor);
        add_known(descriptor.id);

        auto position = layouts.end();
        if (is_account_slot_provider_id(descriptor.id) &&
            providers::registry_provider_has_accounts(registry, descriptor.id)) {
            const std::string_view family = provider_family(descriptor.id);
            for (auto it = layouts.begin(); it != layouts.end(); ++it) {
                if (provider_family(it->id) == family) {
                    position = it + 1;
                }
            }
        }
        layouts.insert(position, std::move(layout));
    }

    // 8. Old records are put into registry order; unknown ids go last.
    if (stored_version < kFirstOrderedSchemaVersion && layouts.size() >= 2) {
        const auto rank = [&](const ProviderLayout& layout) {
            return registry.position_of(layout.id).value_or(
                std::numeric_limits<std::size_t>::max());
        };
        std::stable_sort(
            layouts.begin(), layouts.end(),
            [&](const ProviderLayout& a, const ProviderLayout& b) { return rank(a) < rank(b); });
    }

    // 9, 10.
    settings.providers = std::move(layouts);
    std::sort(settings.known_provider_ids.begin(), settings.known_provider_ids.end());
    settings.known_provider_ids.erase(
        std::unique(settings.known_provider_ids.begin(), settings.known_provider_ids.end()),
        settings.known_provider_ids.end());
}

IdSet settings_enabled_provider_id_set(const std::vector<ProviderLayout>& layouts) {
    IdSet ids;
    for (const ProviderLayout& layout : layouts) {
        if (layout.enabled) {
            ids.insert(layout.id);
        }
    }
    return ids;
}

IdSet settings_detected_provider_id_set(const std::vector<ProviderLayout>& layouts) {
    IdSet ids;
    for (const ProviderLayout& layout : layouts) {
        if (layout.detected) {
            ids.insert(layout.id);
        }
    }
    return ids;
}

}  // namespace tallyfern::settings
