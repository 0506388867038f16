#pragma once

// Reads the session logs of the Codex agent: one JSON object per line, of which only the turn
// context, session header, task starts, service-tier changes and token counts matter. Each token
// count that adds tokens becomes one event, with the model and fast mode then in force; repeated
// totals and the history a forked session replays from its parent are not counted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "usage/usage_events.hpp"

namespace tallyfern::providers::codex {

using usage::codex::TokenEvent;

// The five counts of one token-usage object.
struct CodexTokenUsage {
    std::uint64_t input = 0;
    std::uint64_t cached = 0;
    std::uint64_t output = 0;
    std::uint64_t reasoning = 0;
    std::uint64_t total = 0;

    friend bool operator==(const CodexTokenUsage&, const CodexTokenUsage&) = default;
};

inline constexpr std::string_view kCodexDefaultModel = "gpt-5";

// The events of one whole session log, in file order. Never fails: lines that do not read are
// skipped.
std::vector<TokenEvent> codex_parse_session_log(std::string_view text);

// Each count from the first of its keys holding a non-negative JSON integer, else 0; the total
// from "total_tokens" when it is such an integer other than 0, else input + output + reasoning.
// A value that is not an object reads as all zeros.
CodexTokenUsage codex_read_token_usage(const nlohmann::json& value);

// The first of "model", "model_name" and "metadata"."model" that is a text not blank after
// trimming, trimmed; nothing for no object or no such text.
std::optional<std::string> codex_read_model_field(const nlohmann::json* value);

}  // namespace tallyfern::providers::codex
