#include "providers/grok/usage_log.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <span>
#include <string>

#include "log/log.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "storage/log_cache_queries.hpp"
#include "usage/json_cursor.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/log_reader.hpp"
#include "usage/log_timestamp.hpp"
#include "usage/pi_usage.hpp"
#include "usage/usage_accumulator.hpp"
#include "usage/usage_history.hpp"
#include "usage/usage_log_scanner.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tallyfern::providers::grok {
namespace {

namespace fs = std::filesystem;
using usage::grok::TokenEvent;

constexpr std::string_view kLogTarget = "plugin:grok";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return usage::saturating_add(a, b);
}

}  // namespace

fs::path grok_usage_log_path(const ProviderEnvironment& environment) {
    fs::path root;
    const auto home = environment.provider_env_var("GROK_HOME");
    if (home && !is_blank(*home)) {
        root = fs::path(std::string(trim_unicode(*home)));
    } else {
        root = environment.home_folder() / ".grok";
    }
    return root / "logs" / "unified.jsonl";
}

namespace {

using usage::JsonCursor;

// A finite number, or a text that reads whole as one; nothing for any other value.
bool read_finite(JsonCursor& c, std::optional<double>& out) {
    out.reset();
    const char k = c.peek();
    if (k == '"') {
        std::string_view text;
        if (!c.read_string_view(text)) {
            return false;
        }
        out = json::parse_float_text(text);
    } else if (k == '-' || (k >= '0' && k <= '9')) {
        std::string_view number;
        bool integral = false;
        if (!usage::read_json_number_in_range(c, number, integral)) {
            return false;
        }
        out = json::decimal_to_f64(number);
    } else {
        return c.skip_value_any_depth();
    }
    if (out && !std::isfinite(*out)) {
        out.reset();
    }
    return true;
}

std::optional<std::uint64_t> whole_count(std::optional<double> number) {
    if (!number || *number < 0) {
        return std::nullopt;
    }
    const double whole = std::trunc(*number);
    if (whole >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(whole);
}

std::int64_t whole_pid(double number) {
    const double whole = std::trunc(number);
    if (whole >= 9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (whole <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(whole);
}

// The last value of a member: whether it is there, and its text when it is one.
struct Member {
    bool present = false;
    std::optional<std::string> text;
};

bool read_member(JsonCursor& c, Member& out) {
    out.present = true;
    out.text.reset();
    if (c.peek() != '"') {
        return c.skip_value_any_depth();
    }
    std::string s;
    if (!c.read_string(s)) {
        return false;
    }
    out.text = std::move(s);
    return true;
}

constexpr std::string_view kModelKeys[] = {"model", "model_id", "current_model_id"};
constexpr std::string_view kCountKeys[] = {"prompt_tokens", "cached_prompt_tokens",
                                           "completion_tokens", "reasoning_tokens"};

struct ContextFields {
    Member models[std::size(kModelKeys)];
    // Set when the member is there: its count, if it reads as one.
    std::optional<std::optional<std::uint64_t>> counts[std::size(kCountKeys)];

    const Member& model(std::string_view key) const {
        for (std::size_t i = 0; i < std::size(kModelKeys); ++i) {
            if (kModelKeys[i] == key) {
                return models[i];
            }
        }
        static const Member kAbsent;
        return kAbsent;
    }
    std::uint64_t count(std::size_t i) const { return counts[i] ? counts[i]->value_or(0) : 0; }
};

// The members of one record that the reader looks at, each the last of its name.
struct Record {
    std::optional<std::string> msg;
    std::optional<std::string> ts;
    std::optional<double> pid;
    ContextFields ctx;

    bool read_context(JsonCursor& c) {
        ctx = ContextFields{};
        if (c.peek() != '{') {
            return c.skip_value_any_depth();
        }
        return usage::for_each_member(c, "a map", [&](std::string_view key) {
            for (std::size_t i = 0; i < std::size(kModelKeys); ++i) {
                if (key == kModelKeys[i]) {
                    return read_member(c, ctx.models[i]);
                }
            }
            for (std::size_t i = 0; i < std::size(kCountKeys); ++i) {
                if (key == kCountKeys[i]) {
                    std::optional<double> number;
                    if (!read_finite(c, number)) {
                        return false;
                    }
                    ctx.counts[i] = whole_count(number);
                    return true;
                }
            }
            return c.skip_value_any_depth();
        });
    }

    // False when the text is no JSON object.
    bool read(std::string_view text) {
        JsonCursor c(usage::json_line_without_bom(text));
        c.check_skipped_number_range();
        Member msg_member, ts_member;
        const bool read = usage::for_each_member(c, "a map", [&](std::string_view key) {
            if (key == "msg") {
                return read_member(c, msg_member);
            }
            if (key == "ts") {
                return read_member(c, ts_member);
            }
            if (key == "pid") {
                return read_finite(c, pid);
            }
            if (key == "ctx") {
                return read_context(c);
            }
            return c.skip_value_any_depth();
        });
        msg = std::move(msg_member.text);
        ts = std::move(ts_member.text);
        return read && c.finish();
    }
};

// The members a model record names its model in, by `msg`; empty for other records.
std::span<const std::string_view> model_record_members(std::string_view msg) {
    static constexpr std::string_view kChanged[] = {"model"};
    static constexpr std::string_view kSubagent[] = {"model_id", "model"};
    static constexpr std::string_view kSwitch[] = {"model", "current_model_id", "model_id"};
    static constexpr std::string_view kCatalog[] = {"current_model_id"};
    if (msg == "model changed") {
        return kChanged;
    }
    if (msg == "subagent model resolved") {
        return kSubagent;
    }
    if (msg == "backend_search: model switch") {
        return kSwitch;
    }
    if (msg == "model catalog: notifying clients") {
        return kCatalog;
    }
    return {};
}

constexpr std::string_view kInference = "inference_done";
constexpr std::string_view kModel = "model";

#if defined(__x86_64__)
// One pass for both words: candidates have the first two and the last byte of either in place,
// and are then compared whole. The last bytes are looked at in a zero-padded copy.
__attribute__((target("avx2"))) bool mentions_a_record_avx2(const char* p, const char* end) {
    constexpr std::size_t kReach = kInference.size() - 1;
    const __m256i m = _mm256_set1_epi8('m'), o = _mm256_set1_epi8('o'), l = _mm256_set1_epi8('l');
    const __m256i i = _mm256_set1_epi8('i'), n = _mm256_set1_epi8('n'), e = _mm256_set1_epi8('e');
    char padded[64 + 2 * kReach] = {};
    bool tail = false;
    for (;;) {
        if (static_cast<std::size_t>(end - p) < 32 + kReach) {
            if (tail || p == end) {
                return false;
            }
            // The rest is shorter than 32 + kReach bytes: two blocks of the copy cover it.
            std::memcpy(padded, p, static_cast<std::size_t>(end - p));
            p = padded;
            end = padded + sizeof padded;
            tail = true;
        }
        const __m256i at0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i at1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i last_model =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kModel.size() - 1));
        const __m256i last_inference =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kReach));
        const __m256i model =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(at0, m), _mm256_cmpeq_epi8(at1, o)),
                             _mm256_cmpeq_epi8(last_model, l));
        const __m256i inference =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(at0, i), _mm256_cmpeq_epi8(at1, n)),
                             _mm256_cmpeq_epi8(last_inference, e));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(model, inference)));
        while (mask != 0) {
            // Within the text or the zeros after it: a word running into the zeros differs.
            const char* at = p + __builtin_ctz(mask);
            if (std::memcmp(at, kModel.data(), kModel.size()) == 0 ||
                std::memcmp(at, kInference.data(), kInference.size()) == 0) {
                return true;
            }
            mask &= mask - 1;
        }
        p += 32;
    }
}
#endif

bool mentions_a_record_any(const char* p, const char* end) {
    return usage::find_text(p, end, kInference) != nullptr ||
           usage::find_text(p, end, kModel) != nullptr;
}

using MentionFn = bool (*)(const char*, const char*);

MentionFn pick_mentions_a_record() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return mentions_a_record_avx2;
    }
#endif
    return mentions_a_record_any;
}

// Whether the line holds "inference_done" or "model": only such a line can be a record read.
bool mentions_a_record(std::string_view line) {
    static const MentionFn kMentions = pick_mentions_a_record();
    return kMentions(line.data(), line.data() + line.size());
}

}  // namespace

void GrokLogReader::operator()(std::string_view line, std::vector<TokenEvent>& events) {
    if (!mentions_a_record(line)) {
        return;
    }
    Record record;
    if (!record.read(line) || !record.msg) {
        return;
    }
    const std::string& msg = *record.msg;
    const bool has_pid = record.pid.has_value();
    const std::int64_t pid = has_pid ? whole_pid(*record.pid) : 0;

    if (const auto members = model_record_members(msg); !members.empty()) {
        for (const std::string_view name : members) {
            const Member& member = record.ctx.model(name);
            if (!member.present) {
                continue;
            }
            // The first member present decides.
            if (member.text && has_pid && !is_blank(*member.text)) {
                models_[pid] = std::string(trim_unicode(*member.text));
            }
            break;
        }
        return;
    }
    if (msg != "shell.turn.inference_done" || !record.ctx.counts[0] || !*record.ctx.counts[0] ||
        !record.ts) {
        return;
    }
    const auto at = usage::parse_log_timestamp(*record.ts);
    if (!at) {
        return;
    }
    const std::uint64_t prompt = **record.ctx.counts[0];
    TokenEvent event;
    event.timestamp = *at;
    event.prompt = prompt;
    event.cached_prompt = std::min(record.ctx.count(1), prompt);
    event.completion = record.ctx.count(2);
    event.reasoning = record.ctx.count(3);
    if (has_pid) {
        if (const auto model = models_.find(pid); model != models_.end()) {
            event.model = model->second;
        }
    }
    events.push_back(std::move(event));
}

std::vector<TokenEvent> grok_parse_log_line(std::string_view text) {
    std::vector<TokenEvent> events;
    GrokLogReader reader;
    usage::for_each_line_containing(text, std::string_view(),
                                    [&](std::string_view line) { reader(line, events); });
    return events;
}

std::expected<usage::SharedEvents<TokenEvent>, usage::LogScanError> grok_scan_usage_log(
    usage::LogCacheRows& rows, const fs::path& path) {
    usage::LogScanPass pass(rows);
    auto scanned = pass.scan<TokenEvent>(usage::kGrokSourceId, path, usage::kGrokSchemaVersion,
                                         grok_log_step());
    if (!scanned || !*scanned) {
        return scanned;
    }
    if (auto committed = pass.commit(); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return scanned;
}

std::expected<UsageHistory, GrokError> grok_local_usage_history(
    const fs::path& path, storage::Storage& storage, Timestamp now,
    const pricing::PricingSnapshot* catalog, const platform::LocalTimeZone& zone) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            log::log_write(log::Level::Warn, kLogTarget,
                           "local usage log metadata could not be read");
            return std::unexpected(GrokError::LocalUsage);
        }
        if (!storage::storage_prune_log_file_cache(storage, usage::kGrokSourceId, {})) {
            return std::unexpected(GrokError::Storage);
        }
        return UsageHistory{};
    }
    if (!S_ISREG(info.st_mode)) {
        log::log_write(log::Level::Warn, kLogTarget, "local usage log path is not a file");
        return std::unexpected(GrokError::LocalUsage);
    }

    usage::DatabaseLogCacheRows rows(storage);
    auto scanned = grok_scan_usage_log(rows, path);
    if (!scanned) {
        return std::unexpected(GrokError::Storage);
    }
    if (!*scanned) {
        return std::unexpected(GrokError::LocalUsage);
    }
    const fs::path current[] = {path};
    if (!storage::storage_prune_log_file_cache(storage, usage::kGrokSourceId, current)) {
        return std::unexpected(GrokError::Storage);
    }

    using std::chrono::days;
    using std::chrono::sys_days;
    const usage::CalendarDate today = usage::local_calendar_date(zone, now);
    const usage::CalendarDate cutoff = usage::CalendarDate(sys_days(today) - days(30));

    usage::UsageAccumulator accumulator;
    for (const TokenEvent& event : **scanned) {
        if (!event.model) {
            continue;
        }
        const usage::CalendarDate day = usage::local_calendar_date(zone, event.timestamp);
        if (day < cutoff) {
            continue;
        }
        pricing::TokenCounts counts;
        counts.input = event.prompt > event.cached_prompt ? event.prompt - event.cached_prompt : 0;
        counts.cache_read = event.cached_prompt;
        counts.output = saturating_add(event.completion, event.reasoning);
        const std::uint64_t tokens = saturating_add(event.prompt, counts.output);
        const pricing::CostEstimate cost =
            catalog ? pricing::estimate_token_cost(*catalog, *event.model, counts, true)
                    : pricing::CostEstimate{};
        if (cost.found) {
            usage::add_usage_to_day_bucket(accumulator, day, tokens, cost.cost_usd, *event.model,
                                           std::nullopt, true);
        } else if (tokens > 0) {
            usage::note_unpriced_model_for_day(accumulator, day, *event.model);
        }
    }
    return usage::build_usage_history(accumulator, now, zone, kGrokLocalUsageNote);
}

}  // namespace tallyfern::providers::grok
