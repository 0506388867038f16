#pragma once

// The static description of each provider and its metrics, published to the web UI as the
// provider catalog. Descriptors are only written as JSON, never read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "model/json_read.hpp"
#include "model/json_write.hpp"
#include "model/layout.hpp"
#include "model/settings_enums.hpp"

namespace tallyfern {

struct ProviderLink {
    std::string label;
    std::string url;

    friend bool operator==(const ProviderLink&, const ProviderLink&) = default;
};

struct TrayLabel {
    std::string short_label;
    std::optional<std::string> suffix;

    friend bool operator==(const TrayLabel&, const TrayLabel&) = default;
};

// Where a metric's data comes from, tagged by `kind` in JSON.
struct QuotaSource {
    std::string source_id;
    bool session_window = false;
    friend bool operator==(const QuotaSource&, const QuotaSource&) = default;
};
struct QuotaOrValueSource {
    std::string source_id;
    bool session_window = false;
    friend bool operator==(const QuotaOrValueSource&, const QuotaOrValueSource&) = default;
};
struct ValueSource {
    std::string source_id;
    friend bool operator==(const ValueSource&, const ValueSource&) = default;
};
struct StatusSource {
    std::string source_id;
    friend bool operator==(const StatusSource&, const StatusSource&) = default;
};
struct UsageSource {
    UsagePeriodSelection period = UsagePeriodSelection::Today;
    friend bool operator==(const UsageSource&, const UsageSource&) = default;
};
struct TrendSource {
    friend bool operator==(const TrendSource&, const TrendSource&) = default;
};

using MetricSource = std::variant<QuotaSource, QuotaOrValueSource, ValueSource, StatusSource,
                                  UsageSource, TrendSource>;

// The JSON `kind` of a source: "quota", "quotaOrValue", "value", "status", "usage" or "trend".
std::string_view metric_source_kind(const MetricSource& source);
// The source id of the four kinds that have one; nothing for usage and trend.
std::optional<std::string_view> metric_source_id(const MetricSource& source);

struct MetricDescriptor {
    std::string id;
    std::string label;
    MetricSource source;
    bool pinnable = false;
    bool default_enabled = false;
    MetricSection default_section = MetricSection::AlwaysVisible;
    bool default_pinned = false;
    std::optional<TrayLabel> tray;

    friend bool operator==(const MetricDescriptor&, const MetricDescriptor&) = default;
};

struct ProviderDescriptor {
    std::string id;
    std::string display_name;
    std::string short_name;
    bool fallback_enabled = false;
    std::optional<std::string> local_usage_source_note;
    std::vector<ProviderLink> links;
    std::vector<MetricDescriptor> metrics;

    friend bool operator==(const ProviderDescriptor&, const ProviderDescriptor&) = default;
};

struct ProviderCatalog {
    std::vector<ProviderDescriptor> providers;
    std::vector<std::string> api_key_provider_ids;

    friend bool operator==(const ProviderCatalog&, const ProviderCatalog&) = default;
};

// Copies every text; checks nothing. Without a tray short label the metric has no tray label.
MetricDescriptor metric_descriptor_new(std::string_view id, std::string_view label,
                                       MetricSource source, bool pinnable, bool default_enabled,
                                       MetricSection default_section, bool default_pinned,
                                       std::optional<std::string_view> tray_short_label,
                                       std::optional<std::string_view> tray_suffix);

ProviderLink provider_link_new(std::string_view label, std::string_view url);

// Keeps, in order, the links whose trimmed label is not empty and whose trimmed url starts
// with "https://" or "http://" (case counts), stored trimmed.
std::vector<ProviderLink> normalize_provider_links(const std::vector<ProviderLink>& links);

std::string serialize_provider_descriptor(const ProviderDescriptor& descriptor);
std::string serialize_provider_catalog(const ProviderCatalog& catalog);

}  // namespace tallyfern

// JSON forms (written only). MetricSource is one object whose first key is `kind`.
namespace tallyfern::json {

template <>
struct Write<MetricSource> {
    static void write(Writer& w, const MetricSource& source);
};
template <>
struct RecordTraits<ProviderLink> {
    static constexpr std::string_view name = "ProviderLink";
    static constexpr auto fields = std::tuple{
        required("label", &ProviderLink::label),
        required("url", &ProviderLink::url),
    };
};
template <>
struct RecordTraits<TrayLabel> {
    static constexpr std::string_view name = "TrayLabel";
    static constexpr auto fields = std::tuple{
        required("shortLabel", &TrayLabel::short_label),
        required("suffix", &TrayLabel::suffix),
    };
};
template <>
struct RecordTraits<MetricDescriptor> {
    static constexpr std::string_view name = "MetricDescriptor";
    static constexpr auto fields = std::tuple{
        required("id", &MetricDescriptor::id),
        required("label", &MetricDescriptor::label),
        required("source", &MetricDescriptor::source),
        required("pinnable", &MetricDescriptor::pinnable),
        required("defaultEnabled", &MetricDescriptor::default_enabled),
        required("defaultSection", &MetricDescriptor::default_section),
        required("defaultPinned", &MetricDescriptor::default_pinned),
        required("tray", &MetricDescriptor::tray),
    };
};
template <>
struct RecordTraits<ProviderDescriptor> {
    static constexpr std::string_view name = "ProviderDescriptor";
    static constexpr auto fields = std::tuple{
        required("id", &ProviderDescriptor::id),
        required("displayName", &ProviderDescriptor::display_name),
        required("shortName", &ProviderDescriptor::short_name),
        required("fallbackEnabled", &ProviderDescriptor::fallback_enabled),
        required("localUsageSourceNote", &ProviderDescriptor::local_usage_source_note),
        required("links", &ProviderDescriptor::links),
        required("metrics", &ProviderDescriptor::metrics),
    };
};
template <>
struct RecordTraits<ProviderCatalog> {
    static constexpr std::string_view name = "ProviderCatalog";
    static constexpr auto fields = std::tuple{
        required("providers", &ProviderCatalog::providers),
        required("apiKeyProviderIds", &ProviderCatalog::api_key_provider_ids),
    };
};

}  // namespace tallyfern::json
