#include "model/descriptor.hpp"

#include <type_traits>

#include "model/json_write.hpp"
#include "model/text.hpp"

namespace tallyfern {

std::string_view metric_source_kind(const MetricSource& source) {
    static constexpr std::string_view kKinds[] = {"quota",  "quotaOrValue", "value",
                                                  "status", "usage",        "trend"};
    return kKinds[source.index()];
}

std::optional<std::string_view> metric_source_id(const MetricSource& source) {
    return std::visit(
        [](const auto& s) -> std::optional<std::string_view> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, UsageSource> || std::is_same_v<S, TrendSource>) {
                return std::nullopt;
            } else {
                return std::string_view(s.source_id);
            }
        },
        source);
}

MetricDescriptor metric_descriptor_new(std::string_view id, std::string_view label,
                                       MetricSource source, bool pinnable, bool default_enabled,
                                       MetricSection default_section, bool default_pinned,
                                       std::optional<std::string_view> tray_short_label,
                                       std::optional<std::string_view> tray_suffix) {
    MetricDescriptor d;
    d.id = std::string(id);
    d.label = std::string(label);
    d.source = std::move(source);
    d.pinnable = pinnable;
    d.default_enabled = default_enabled;
    d.default_section = default_section;
    d.default_pinned = default_pinned;
    if (tray_short_label) {
        TrayLabel tray{std::string(*tray_short_label), std::nullopt};
        if (tray_suffix) {
            tray.suffix = std::string(*tray_suffix);
        }
        d.tray = std::move(tray);
    }
    return d;
}

ProviderLink provider_link_new(std::string_view label, std::string_view url) {
    return ProviderLink{std::string(label), std::string(url)};
}

std::vector<ProviderLink> normalize_provider_links(const std::vector<ProviderLink>& links) {
    std::vector<ProviderLink> kept;
    for (const ProviderLink& link : links) {
        const std::string_view label = trim_unicode(link.label);
        const std::string_view url = trim_unicode(link.url);
        if (label.empty() || !(url.starts_with("https://") || url.starts_with("http://"))) {
            continue;
        }
        kept.push_back(ProviderLink{std::string(label), std::string(url)});
    }
    return kept;
}

}  // namespace tallyfern

namespace tallyfern {

std::string serialize_provider_descriptor(const ProviderDescriptor& descriptor) {
    return json::write_text(descriptor);
}

std::string serialize_provider_catalog(const ProviderCatalog& catalog) {
    return json::write_text(catalog);
}

}  // namespace tallyfern

namespace tallyfern::json {

void Write<MetricSource>::write(Writer& w, const MetricSource& source) {
    w.begin_object();
    w.key("kind");
    w.string(metric_source_kind(source));
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, UsageSource>) {
                w.key("period");
                json::write(w, s.period);
            } else if constexpr (!std::is_same_v<S, TrendSource>) {
                w.key("sourceId");
                w.string(s.source_id);
                if constexpr (std::is_same_v<S, QuotaSource> ||
                              std::is_same_v<S, QuotaOrValueSource>) {
                    w.key("sessionWindow");
                    w.boolean(s.session_window);
                }
            }
        },
        source);
    w.end_object();
}

}  // namespace tallyfern::json
