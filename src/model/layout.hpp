#pragma once

// The user's arrangement of providers and their metric rows, as kept in the settings record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/settings_enums.hpp"

namespace tallyfern {

// Where a metric sits on a provider's card.
enum class MetricSection : std::uint8_t { AlwaysVisible, OnDemand };

struct MetricLayout {
    std::string id;
    bool enabled = false;
    MetricSection section = MetricSection::AlwaysVisible;
    bool pinned = false;

    friend bool operator==(const MetricLayout&, const MetricLayout&) = default;
};

struct ProviderLayout {
    std::string id;
    bool enabled = false;
    bool detected = false;
    bool expanded = false;
    std::vector<MetricLayout> metrics;

    friend bool operator==(const ProviderLayout&, const ProviderLayout&) = default;
};

}  // namespace tallyfern

namespace tallyfern::json {

template <>
struct EnumSpellings<MetricSection> {
    static constexpr std::array<std::string_view, 2> spellings{"alwaysVisible", "onDemand"};
};

// Every key of both layouts is required.
template <>
struct RecordTraits<MetricLayout> {
    static constexpr std::string_view name = "MetricLayout";
    static constexpr auto fields = std::tuple{
        required("id", &MetricLayout::id),
        required("enabled", &MetricLayout::enabled),
        required("section", &MetricLayout::section),
        required("pinned", &MetricLayout::pinned),
    };
};
template <>
struct RecordTraits<ProviderLayout> {
    static constexpr std::string_view name = "ProviderLayout";
    static constexpr auto fields = std::tuple{
        required("id", &ProviderLayout::id),
        required("enabled", &ProviderLayout::enabled),
        required("detected", &ProviderLayout::detected),
        required("expanded", &ProviderLayout::expanded),
        required("metrics", &ProviderLayout::metrics),
    };
};

}  // namespace tallyfern::json

namespace tallyfern {

std::string serialize_provider_layout(const ProviderLayout& layout);
std::string serialize_metric_layout(const MetricLayout& layout);
std::string serialize_metric_section(MetricSection section);
// From JSON text (failures with positions) or from an already parsed value (without).
[[nodiscard]] json::Result<ProviderLayout> deserialize_provider_layout(std::string_view text);
[[nodiscard]] json::Result<ProviderLayout> deserialize_provider_layout(const nlohmann::json& value);
[[nodiscard]] json::Result<MetricLayout> deserialize_metric_layout(std::string_view text);
[[nodiscard]] json::Result<MetricLayout> deserialize_metric_layout(const nlohmann::json& value);
[[nodiscard]] json::Result<MetricSection> deserialize_metric_section(std::string_view text);
[[nodiscard]] json::Result<MetricSection> deserialize_metric_section(const nlohmann::json& value);

// Same length and equal position by position; order matters.
bool provider_layouts_equal(const std::vector<ProviderLayout>& a,
                            const std::vector<ProviderLayout>& b);

}  // namespace tallyfern
