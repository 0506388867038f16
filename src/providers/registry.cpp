#include "providers/registry.hpp"

#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "model/text.hpp"

namespace tallyfern::providers {
namespace {

using Failure = std::unexpected<RegistryError>;

Failure fail(std::string message) {
    return Failure(RegistryError::invalid(std::move(message)));
}

bool is_trend(const MetricSource& source) {
    return std::holds_alternative<TrendSource>(source);
}

// Checks the rules of one metric that follow its prefix and duplicate checks. On success tells
// whether the metric is a default pin.
std::expected<bool, RegistryError> check_metric(const MetricDescriptor& metric) {
    if (is_blank(metric.label)) {
        return fail(fmt::format("metric `{}` has no label", metric.id));
    }
    if (const auto source_id = metric_source_id(metric.source); source_id && is_blank(*source_id)) {
        return fail(fmt::format("metric `{}` has an empty source id", metric.id));
    }
    const auto inconsistent_tray = [&] {
        return fail(fmt::format("metric `{}` has inconsistent tray metadata", metric.id));
    };
    const auto invalid_pin = [&] {
        return fail(fmt::format("metric `{}` has an invalid default pin", metric.id));
    };
    const auto empty_tray_label = [&] {
        return fail(fmt::format("metric `{}` has an empty tray label", metric.id));
    };
    if (is_trend(metric.source)) {
        if (metric.pinnable) {
            return fail(fmt::format("trend metric `{}` cannot be pinnable", metric.id));
        }
        if (metric.default_pinned) {
            return invalid_pin();
        }
        if (metric.tray) {
            return inconsistent_tray();
        }
        return false;
    }
    if (metric.default_pinned) {
        if (!metric.pinnable || !metric.default_enabled) {
            return invalid_pin();
        }
        if (!metric.tray) {
            return inconsistent_tray();
        }
        if (is_blank(metric.tray->short_label)) {
            return empty_tray_label();
        }
        return true;
    }
    if (metric.pinnable != metric.tray.has_value()) {
        return inconsistent_tray();
    }
    if (metric.tray && is_blank(metric.tray->short_label)) {
        return empty_tray_label();
    }
    return false;
}

}  // namespace

std::string RegistryError::display_text() const {
    if (!message_) {
        return "Provider registry contains no providers.";
    }
    return fmt::format("Provider definition is invalid: {}", *message_);
}

std::string RegistryError::debug_form() const {
    if (!message_) {
        return "Empty";
    }
    return fmt::format("Invalid({:?})", *message_);
}

std::optional<std::size_t> ProviderRegistry::position_of(std::string_view id) const {
    const auto found = positions_.find(id);
    if (found == positions_.end()) {
        return std::nullopt;
    }
    return found->second;
}

const ProviderDescriptor* ProviderRegistry::descriptor_of(std::string_view id) const {
    const auto position = position_of(id);
    if (!position || *position >= descriptors_.size()) {
        return nullptr;
    }
    return &descriptors_[*position];
}

ProviderRegistry::ProviderHandle ProviderRegistry::provider(std::string_view id) const {
    const auto found = providers_.find(id);
    return found == providers_.end() ? nullptr : found->second;
}

const MetricDescriptor* ProviderRegistry::metric(std::string_view metric_id) const {
    const auto found = metrics_.find(metric_id);
    if (found == metrics_.end()) {
        return nullptr;
    }
    const auto [provider_index, metric_index] = found->second;
    if (provider_index >= descriptors_.size() ||
        metric_index >= descriptors_[provider_index].metrics.size()) {
        return nullptr;
    }
    return &descriptors_[provider_index].metrics[metric_index];
}

std::expected<RegistryHandle, RegistryError> build_provider_registry(
    std::vector<ProviderRegistry::ProviderHandle> providers) {
    if (providers.empty()) {
        return std::unexpected(RegistryError::empty());
    }
    auto registry = std::make_shared<ProviderRegistry>();
    for (auto& provider : providers) {
        ProviderDescriptor descriptor = provider->descriptor();
        descriptor.links = normalize_provider_links(descriptor.links);
        const std::string& id = descriptor.id;

        if (registry->positions_.contains(id)) {
            return fail(fmt::format("duplicate provider id `{}`", id));
        }
        if (is_blank(id)) {
            return fail("provider id is empty");
        }
        if (is_blank(descriptor.display_name)) {
            return fail(fmt::format("provider `{}` has no display name", id));
        }
        if (is_blank(descriptor.short_name)) {
            return fail(fmt::format("provider `{}` has no tray short name", id));
        }
        if (descriptor.metrics.empty()) {
            return fail(fmt::format("provider `{}` has no metrics", id));
        }

        const std::string prefix = id + ".";
        std::set<std::string_view> seen;
        std::size_t default_pins = 0;
        bool has_always_visible = false;
        for (const MetricDescriptor& metric : descriptor.metrics) {
            if (!metric.id.starts_with(prefix) || metric.id.size() == prefix.size()) {
                return fail(
                    fmt::format("metric `{}` must use provider prefix `{}`", metric.id, prefix));
            }
            if (!seen.insert(metric.id).second || registry->metrics_.contains(metric.id)) {
                return fail(fmt::format("duplicate metric id `{}`", metric.id));
            }
            const auto pinned = check_metric(metric);
            if (!pinned) {
                return std::unexpected(pinned.error());
            }
            if (*pinned) {
                ++default_pins;
            }
            if (metric.default_enabled && metric.default_section == MetricSection::AlwaysVisible) {
                has_always_visible = true;
            }
        }
        if (default_pins > kMaxDefaultPins) {
            return fail(
                fmt::format("provider `{}` has more than {} default pins", id, kMaxDefaultPins));
        }
        if (!has_always_visible) {
            return fail(fmt::format("provider `{}` has no default always-visible metric", id));
        }

        const std::size_t position = registry->descriptors_.size();
        registry->positions_.emplace(id, position);
        for (std::size_t i = 0; i < descriptor.metrics.size(); ++i) {
            registry->metrics_.emplace(descriptor.metrics[i].id, std::pair{position, i});
        }
        if (provider->accepts_api_key()) {
            registry->api_key_ids_.push_back(id);
        }
        registry->providers_.emplace(id, provider);
        registry->descriptors_.push_back(std::move(descriptor));
    }

    bool any_fallback = false;
    for (const ProviderDescriptor& descriptor : registry->descriptors_) {
        any_fallback = any_fallback || descriptor.fallback_enabled;
    }
    if (!any_fallback) {
        return fail("registry has no fallback-enabled provider");
    }
    return RegistryHandle(std::move(registry));
}

ProviderRegistry::ProviderHandle registry_get_provider(const ProviderRegistry& registry,
                                                       std::string_view id) {
    return registry.provider(id);
}

SnapshotIdentity registry_snapshot_identity(const ProviderRegistry& registry, std::string_view id) {
    const auto provider = registry.provider(id);
    return provider ? provider->snapshot_identity() : SnapshotIdentity{SnapshotNotTracked{}};
}

bool registry_provider_has_accounts(const ProviderRegistry& registry, std::string_view id) {
    const auto provider = registry.provider(id);
    return provider && provider->supports_account_entries();
}

bool registry_has_account_identity(const ProviderRegistry& registry, std::string_view id) {
    const auto provider = registry.provider(id);
    return provider && provider->account_identity().has_value();
}

const MetricDescriptor* registry_find_metric(const ProviderRegistry& registry,
                                             std::string_view metric_id) {
    return registry.metric(metric_id);
}

std::vector<std::string> collect_enabled_registered_ids(const std::vector<ProviderLayout>& layouts,
                                                        const ProviderRegistry& registry) {
    std::vector<std::string> ids;
    for (const ProviderLayout& layout : layouts) {
        if (layout.enabled && registry.position_of(layout.id)) {
            ids.push_back(layout.id);
        }
    }
    return ids;
}

}  // namespace tallyfern::providers
