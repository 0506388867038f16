#include "model/layout.hpp"

#include "model/json_write.hpp"

namespace tallyfern {

std::string serialize_provider_layout(const ProviderLayout& layout) {
    return json::write_text(layout);
}
std::string serialize_metric_layout(const MetricLayout& layout) {
    return json::write_text(layout);
}
std::string serialize_metric_section(MetricSection section) {
    return json::write_text(section);
}

json::Result<ProviderLayout> deserialize_provider_layout(std::string_view text) {
    return json::read_text<ProviderLayout>(text);
}
json::Result<ProviderLayout> deserialize_provider_layout(const nlohmann::json& value) {
    return json::read_parsed<ProviderLayout>(value);
}
json::Result<MetricLayout> deserialize_metric_layout(std::string_view text) {
    return json::read_text<MetricLayout>(text);
}
json::Result<MetricLayout> deserialize_metric_layout(const nlohmann::json& value) {
    return json::read_parsed<MetricLayout>(value);
}
json::Result<MetricSection> deserialize_metric_section(std::string_view text) {
    return json::read_text<MetricSection>(text);
}
json::Result<MetricSection> deserialize_metric_section(const nlohmann::json& value) {
    return json::read_parsed<MetricSection>(value);
}

bool provider_layouts_equal(const std::vector<ProviderLayout>& a,
                            const std::vector<ProviderLayout>& b) {
    return a == b;
}

}  // namespace tallyfern
