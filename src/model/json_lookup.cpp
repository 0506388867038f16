#include "model/json_lookup.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "model/number_text.hpp"

namespace tallyfern::json {
namespace {

std::optional<double> finite(std::optional<double> value) {
    if (value && std::isfinite(*value)) {
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> finite_number_at_key(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(std::string(key));
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_number()) {
        return finite(it->get<double>());
    }
    if (it->is_string()) {
        return finite(parse_float_text(it->get_ref<const std::string&>()));
    }
    return std::nullopt;
}

std::optional<double> finite_number_at_key(const Value& object, std::string_view key) {
    const Value* value = object.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return finite(value->as_double());
    }
    if (value->kind() == Kind::string) {
        return finite(parse_float_text(value->as_string()));
    }
    return std::nullopt;
}

}  // namespace tallyfern::json
