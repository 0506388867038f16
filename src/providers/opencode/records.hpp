#pragma once

// OpenCode's message and step-finish part documents, decoded into one usage row per assistant
// message with its tokens and its stated or estimated cost.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/timestamp.hpp"
#include "pricing/snapshot.hpp"

namespace tallyfern::providers::opencode {

// Token counts, each at most 10^15; `output` includes the reasoning tokens.
struct OpenCodeTokens {
    std::uint64_t total = 0;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;

    pricing::TokenCounts pricing_view() const;
    friend bool operator==(const OpenCodeTokens&, const OpenCodeTokens&) = default;
};

// A cost member: absent, present but unusable, or a value in US dollars.
struct OpenCodeCost {
    enum class Kind { absent, invalid, value };
    Kind kind = Kind::absent;
    double usd = 0.0;

    static OpenCodeCost absent() { return {}; }
    static OpenCodeCost invalid() { return {Kind::invalid, 0.0}; }
    static OpenCodeCost of(double usd) { return {Kind::value, usd}; }
    bool has_value() const { return kind == Kind::value; }
};

struct OpenCodeMessage {
    std::string message_id;
    std::string session_id;
    std::string provider;  // "opencode" or "opencode-go"
    std::string model;     // "Unattributed" when the document names none
    Timestamp time;
    std::optional<OpenCodeTokens> tokens;
    OpenCodeCost cost;
};

struct OpenCodeStepPart {
    OpenCodeCost cost;
    std::optional<OpenCodeTokens> tokens;
};

struct OpenCodeUsageRow {
    std::optional<double> cost;
    std::string session_id;
    std::string message_id;
    std::string model;
    std::uint64_t total_tokens = 0;
    Timestamp time;
    bool estimated = false;  // the cost came at least partly from the price catalog
    bool unpriced = false;   // some tokens could not be priced
};

// Below 1e11 in magnitude an epoch number is seconds, otherwise milliseconds.
inline constexpr std::int64_t kOpenCodeSecondsLimit = 100'000'000'000;

// An epoch number in seconds or milliseconds; nothing outside the supported calendar range.
std::optional<Timestamp> epoch_to_datetime(std::int64_t value);
// A JSON number or numeric text as an epoch number, else a text read as a log time stamp.
std::optional<Timestamp> json_timestamp_value(const nlohmann::json& value);
// The value at a JSON pointer made of object member names only; null when absent.
const nlohmann::json* json_at_pointer(const nlohmann::json& document, std::string_view pointer);
// The first non-blank text at the pointers, trimmed.
std::optional<std::string> first_string_at_pointers(
    const nlohmann::json& document, std::initializer_list<std::string_view> pointers);

std::optional<OpenCodeTokens> parse_opencode_tokens(const nlohmann::json& value);
OpenCodeCost parse_opencode_cost(const nlohmann::json& document);
// An assistant message of OpenCode's own providers with a usable time, else nothing.
std::optional<OpenCodeMessage> parse_opencode_message(std::string message_id,
                                                      std::string session_id,
                                                      std::optional<std::int64_t> row_time,
                                                      const nlohmann::json& document);
// A step-finish part, else nothing.
std::optional<OpenCodeStepPart> parse_opencode_part(const nlohmann::json& document);

// The catalog cost of the tokens under the model's name, then under "provider/model".
std::optional<double> price_opencode_usage(const pricing::PricingSnapshot& catalog,
                                           std::string_view provider, std::string_view model,
                                           const OpenCodeTokens& tokens);
// One usage row from a message and its step-finish parts.
OpenCodeUsageRow opencode_row_helper(const OpenCodeMessage& message,
                                     const std::vector<OpenCodeStepPart>& parts,
                                     const pricing::PricingSnapshot& catalog);

}  // namespace tallyfern::providers::opencode
