#include "providers/opencode/records.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "model/number_text.hpp"
#include "model/text.hpp"
#include "usage/log_timestamp.hpp"
#include "usage/usage_accumulator.hpp"

namespace tallyfern::providers::opencode {
namespace {

using nlohmann::json;

constexpr std::uint64_t kTokenCap = 1'000'000'000'000'000;

// Milliseconds bounds of the supported calendar: years -262143 to 262142.
constexpr std::int64_t kMinMillis = days_from_civil(-262143, 1, 1) * 86'400'000;
constexpr std::int64_t kMaxMillis = (days_from_civil(262143, 1, 1) * 86'400'000) - 1;

// A whole text read as a floating-point number (an optional leading "+" allowed).
std::optional<double> number_from_text(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double out = 0.0;
    const auto [end, ec] =
        tallyfern::json::f64_from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return out;
}

// A JSON number or a numeric text.
std::optional<double> loose_number(const json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return number_from_text(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::int64_t saturating_trunc(double value) {
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

std::uint64_t token_count(const json& object, std::string_view pointer) {
    const json* value = json_at_pointer(object, pointer);
    if (value == nullptr) {
        return 0;
    }
    const auto number = loose_number(*value);
    if (!number || !std::isfinite(*number) || *number < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::min(*number, static_cast<double>(kTokenCap)));
}

OpenCodeCost cost_of(const json& value) {
    const auto number = loose_number(value);
    if (number && std::isfinite(*number) && *number >= 0) {
        return OpenCodeCost::of(*number);
    }
    return OpenCodeCost::invalid();
}

OpenCodeTokens add_tokens(const OpenCodeTokens& a, const OpenCodeTokens& b) {
    using usage::saturating_add;
    return {saturating_add(a.total, b.total), saturating_add(a.input, b.input),
            saturating_add(a.output, b.output), saturating_add(a.cache_read, b.cache_read),
            saturating_add(a.cache_write, b.cache_write)};
}

}  // namespace

pricing::TokenCounts OpenCodeTokens::pricing_view() const {
    pricing::TokenCounts counts;
    counts.input = input;
    counts.cache_write_5m = cache_write;
    counts.cache_read = cache_read;
    counts.output = output;
    return counts;
}

std::optional<Timestamp> epoch_to_datetime(std::int64_t value) {
    std::int64_t millis = 0;
    if (value > -kOpenCodeSecondsLimit && value < kOpenCodeSecondsLimit) {
        millis = value * 1000;
    } else {
        millis = value;
    }
    if (millis < kMinMillis || millis > kMaxMillis) {
        return std::nullopt;
    }
    return Timestamp::from_unix_millis(millis);
}

std::optional<Timestamp> json_timestamp_value(const json& value) {
    std::optional<double> number;
    const bool from_text = value.is_string();
    if (value.is_number()) {
        number = value.get<double>();
    } else if (from_text) {
        number = number_from_text(value.get_ref<const std::string&>());
        if (!number) {
            return usage::parse_log_timestamp(value.get_ref<const std::string&>());
        }
    } else {
        return std::nullopt;
    }
    if (std::isfinite(*number)) {
        if (auto time = epoch_to_datetime(saturating_trunc(*number))) {
            return time;
        }
    }
    if (from_text) {
        return usage::parse_log_timestamp(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

const json* json_at_pointer(const json& document, std::string_view pointer) {
    const json* current = &document;
    while (!pointer.empty()) {
        if (pointer.front() != '/' || !current->is_object()) {
            return nullptr;
        }
        pointer.remove_prefix(1);
        const auto slash = pointer.find('/');
        const std::string key(pointer.substr(0, slash));
        const auto it = current->find(key);
        if (it == current->end()) {
            return nullptr;
        }
        current = &*it;
        pointer = slash == std::string_view::npos ? std::string_view{} : pointer.substr(slash);
    }
    return current;
}

std::optional<std::string> first_string_at_pointers(
    const json& document, std::initializer_list<std::string_view> pointers) {
    for (const std::string_view pointer : pointers) {
        const json* value = json_at_pointer(document, pointer);
        if (value != nullptr && value->is_string()) {
            const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
            if (!trimmed.empty()) {
                return std::string(trimmed);
            }
        }
    }
    return std::nullopt;
}

std::optional<OpenCodeTokens> parse_opencode_tokens(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    using usage::saturating_add;
    const std::uint64_t input = token_count(value, "/input");
    const std::uint64_t output = token_count(value, "/output");
    const std::uint64_t reasoning = token_count(value, "/reasoning");
    const std::uint64_t cache_read = token_count(value, "/cache/read");
    const std::uint64_t cache_write = token_count(value, "/cache/write");
    const std::uint64_t sum = saturating_add(
        saturating_add(saturating_add(saturating_add(input, output), reasoning), cache_read),
        cache_write);
    const std::uint64_t stated = token_count(value, "/total");
    OpenCodeTokens tokens;
    tokens.total = stated != 0 ? stated : sum;
    tokens.input = input;
    tokens.output = saturating_add(output, reasoning);
    tokens.cache_read = cache_read;
    tokens.cache_write = cache_write;
    return tokens;
}

OpenCodeCost parse_opencode_cost(const json& document) {
    if (!document.is_object()) {
        return OpenCodeCost::absent();
    }
    if (auto it = document.find("cost"); it != document.end()) {
        return cost_of(*it);
    }
    if (auto it = document.find("costUSD"); it != document.end()) {
        return cost_of(*it);
    }
    return OpenCodeCost::absent();
}

std::optional<OpenCodeMessage> parse_opencode_message(std::string message_id,
                                                      std::string session_id,
                                                      std::optional<std::int64_t> row_time,
                                                      const json& document) {
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto role = document.find("role");
    if (role == document.end() || !role->is_string() ||
        role->get_ref<const std::string&>() != "assistant") {
        return std::nullopt;
    }
    auto provider = first_string_at_pointers(
        document,
        {"/providerID", "/providerId", "/provider_id", "/model/providerID", "/model/providerId"});
    if (!provider || (*provider != "opencode" && *provider != "opencode-go")) {
        return std::nullopt;
    }
    std::optional<Timestamp> time;
    if (row_time) {
        time = epoch_to_datetime(*row_time);
    }
    if (!time) {
        if (const json* created = json_at_pointer(document, "/time/created")) {
            time = json_timestamp_value(*created);
        }
    }
    if (!time) {
        if (auto it = document.find("time_created"); it != document.end()) {
            time = json_timestamp_value(*it);
        }
    }
    if (!time) {
        return std::nullopt;
    }
    OpenCodeMessage message;
    message.message_id = std::move(message_id);
    message.session_id = std::move(session_id);
    message.provider = std::move(*provider);
    message.model =
        first_string_at_pointers(document, {"/modelID", "/modelId", "/model_id", "/model/modelID",
                                            "/model/modelId", "/model/id"})
            .value_or(std::string(usage::kUnattributedModel));
    message.time = *time;
    if (auto it = document.find("tokens"); it != document.end()) {
        message.tokens = parse_opencode_tokens(*it);
    }
    message.cost = parse_opencode_cost(document);
    return message;
}

std::optional<OpenCodeStepPart> parse_opencode_part(const json& document) {
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto type = document.find("type");
    if (type == document.end() || !type->is_string()) {
        return std::nullopt;
    }
    const auto& text = type->get_ref<const std::string&>();
    if (text != "step-finish" && text != "step_finish") {
        return std::nullopt;
    }
    OpenCodeStepPart part;
    if (auto it = document.find("tokens"); it != document.end()) {
        part.tokens = parse_opencode_tokens(*it);
    }
    part.cost = parse_opencode_cost(document);
    return part;
}

std::optional<double> price_opencode_usage(const pricing::PricingSnapshot& catalog,
                                           std::string_view provider, std::string_view model,
                                           const OpenCodeTokens& tokens) {
    if (tokens.input == 0 && tokens.cache_write == 0 && tokens.cache_read == 0 &&
        tokens.output == 0) {
        return std::nullopt;
    }
    if (model == usage::kUnattributedModel) {
        return std::nullopt;
    }
    const auto counts = tokens.pricing_view();
    auto estimate = pricing::estimate_token_cost(catalog, model, counts, true);
    if (!estimate.found) {
        std::string qualified(provider);
        qualified.push_back('/');
        qualified.append(model);
        estimate = pricing::estimate_token_cost(catalog, qualified, counts, true);
    }
    if (!estimate.found || !std::isfinite(estimate.cost_usd) || estimate.cost_usd < 0) {
        return std::nullopt;
    }
    return estimate.cost_usd;
}

OpenCodeUsageRow opencode_row_helper(const OpenCodeMessage& message,
                                     const std::vector<OpenCodeStepPart>& parts,
                                     const pricing::PricingSnapshot& catalog) {
    OpenCodeTokens part_sum;
    for (const auto& part : parts) {
        if (part.tokens) {
            part_sum = add_tokens(part_sum, *part.tokens);
        }
    }
    const OpenCodeTokens chosen =
        message.tokens && (message.tokens->total > 0 || part_sum.total == 0) ? *message.tokens
                                                                             : part_sum;

    OpenCodeUsageRow row;
    row.total_tokens = chosen.total;
    if (message.cost.has_value()) {
        row.cost = message.cost.usd;
    } else if (parts.empty() && message.cost.kind == OpenCodeCost::Kind::invalid) {
        row.unpriced = row.total_tokens > 0;
    } else if (parts.empty()) {
        row.cost = price_opencode_usage(catalog, message.provider, message.model, chosen);
        row.estimated = true;
        row.unpriced = !row.cost && row.total_tokens > 0;
    } else {
        double sum = 0.0;
        bool added = false;
        for (const auto& part : parts) {
            if (part.cost.has_value()) {
                sum += part.cost.usd;
                added = true;
            } else if (part.cost.kind == OpenCodeCost::Kind::invalid) {
                row.unpriced = true;
            } else if (part.tokens) {
                if (auto cost = price_opencode_usage(catalog, message.provider, message.model,
                                                     *part.tokens)) {
                    sum += *cost;
                    added = true;
                    row.estimated = true;
                } else if (part.tokens->total > 0) {
                    row.unpriced = true;
                }
            }
        }
        if (added) {
            row.cost = sum;
        }
    }
    row.session_id = message.session_id;
    row.message_id = message.message_id;
    row.model = message.model;
    row.time = message.time;
    return row;
}

}  // namespace tallyfern::providers::opencode
