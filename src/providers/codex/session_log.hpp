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

#include "usage/usage_events.hpp"
#include "usage/usage_log_scanner.hpp"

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

// Every line worth reading holds this marker: the name after it tells what the line is.
inline constexpr std::string_view kCodexTypeMarker = "\"type\":\"";

// Reads one session log line by line, carrying the model, the fast mode, the fork replay and the
// last totals from each line to the next. One reader per file. Only a line in which some marker
// is followed by the name of a line kind still wanted is parsed, and only the members used are
// read out of it (no tree); a line that is no valid JSON object is skipped.
class CodexSessionReader {
  public:
    void operator()(std::string_view line, std::vector<TokenEvent>& events);

    struct Line;

  private:
    enum class Replay { Counting, Until, UnknownStart };

    bool counting() const { return replay_ == Replay::Counting; }
    bool wanted(std::string_view name_and_rest) const;
    void session_meta(const Line& line);
    void task_started(const Line& line);
    void settings_applied(const Line& line);
    void token_count(const Line& line, std::vector<TokenEvent>& events);

    Replay replay_ = Replay::Counting;
    std::int64_t replay_start_ = 0;
    bool header_seen_ = false;
    bool fast_ = false;
    std::optional<std::string> model_;
    std::optional<CodexTokenUsage> baseline_;
};

// The parse step of the cached scanner: the lines holding the marker, through a new reader.
inline auto codex_session_log_step() {
    return usage::LineStep{kCodexTypeMarker, CodexSessionReader{}};
}

// The events of one whole session log, in file order. Never fails: lines that do not read are
// skipped.
std::vector<TokenEvent> codex_parse_session_log(std::string_view text);

}  // namespace tallyfern::providers::codex
