#include "providers/grok/usage_log.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "log/log.hpp"
#include "model/text.hpp"
#include "providers/grok/billing.hpp"
#include "storage/log_cache_queries.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/log_timestamp.hpp"
#include "usage/usage_accumulator.hpp"
#include "usage/usage_history.hpp"
#include "usage/usage_log_scanner.hpp"

namespace tallyfern::providers::grok {
namespace {

namespace fs = std::filesystem;
using usage::grok::TokenEvent;

constexpr std::string_view kLogTarget = "plugin:grok";

// A finite number truncated toward zero into the signed 64-bit range.
std::optional<std::int64_t> pid_of(const nlohmann::json& line) {
    const auto it = line.find("pid");
    if (it == line.end()) {
        return std::nullopt;
    }
    const auto number = is_finite_number_value(*it);
    if (!number) {
        return std::nullopt;
    }
    const double whole = std::trunc(*number);
    if (whole >= 9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (whole <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(whole);
}

// The members a model record names its model in, by `msg`; null for other records.
const std::vector<const char*>* model_members(std::string_view msg) {
    static const std::vector<const char*> kChanged{"model"};
    static const std::vector<const char*> kSubagent{"model_id", "model"};
    static const std::vector<const char*> kSwitch{"model", "current_model_id", "model_id"};
    static const std::vector<const char*> kCatalog{"current_model_id"};
    if (msg == "model changed") {
        return &kChanged;
    }
    if (msg == "subagent model resolved") {
        return &kSubagent;
    }
    if (msg == "backend_search: model switch") {
        return &kSwitch;
    }
    if (msg == "model catalog: notifying clients") {
        return &kCatalog;
    }
    return nullptr;
}

std::uint64_t count_at(const nlohmann::json& ctx, const char* key) {
    const auto it = ctx.find(key);
    return it == ctx.end() ? 0 : json_whole_count(*it).value_or(0);
}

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

std::optional<std::uint64_t> json_whole_count(const nlohmann::json& value) {
    const auto number = is_finite_number_value(value);
    if (!number || *number < 0) {
        return std::nullopt;
    }
    const double whole = std::trunc(*number);
    if (whole >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(whole);
}

std::vector<TokenEvent> grok_parse_log_line(std::string_view text) {
    std::vector<TokenEvent> events;
    std::map<std::int64_t, std::string> models;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.find("inference_done") == std::string_view::npos &&
            line.find("model") == std::string_view::npos) {
            continue;
        }
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object()) {
            continue;
        }
        const auto msg_it = record.find("msg");
        if (msg_it == record.end() || !msg_it->is_string()) {
            continue;
        }
        const std::string& msg = msg_it->get_ref<const std::string&>();
        static const nlohmann::json kNoContext = nlohmann::json::object();
        const auto ctx_it = record.find("ctx");
        const nlohmann::json& ctx =
            ctx_it != record.end() && ctx_it->is_object() ? *ctx_it : kNoContext;
        const std::optional<std::int64_t> pid = pid_of(record);

        if (const auto* members = model_members(msg)) {
            for (const char* member : *members) {
                const auto it = ctx.find(member);
                if (it == ctx.end()) {
                    continue;
                }
                // The first member present decides.
                if (it->is_string() && pid && !is_blank(it->get_ref<const std::string&>())) {
                    models[*pid] = std::string(trim_unicode(it->get_ref<const std::string&>()));
                }
                break;
            }
            continue;
        }
        if (msg != "shell.turn.inference_done" || ctx.empty()) {
            continue;
        }
        const auto prompt_it = ctx.find("prompt_tokens");
        const std::optional<std::uint64_t> prompt =
            prompt_it == ctx.end() ? std::nullopt : json_whole_count(*prompt_it);
        if (!prompt) {
            continue;
        }
        const auto ts_it = record.find("ts");
        if (ts_it == record.end() || !ts_it->is_string()) {
            continue;
        }
        const auto at = usage::parse_log_timestamp(ts_it->get_ref<const std::string&>());
        if (!at) {
            continue;
        }
        TokenEvent event;
        event.timestamp = *at;
        event.prompt = *prompt;
        event.cached_prompt = std::min(count_at(ctx, "cached_prompt_tokens"), *prompt);
        event.completion = count_at(ctx, "completion_tokens");
        event.reasoning = count_at(ctx, "reasoning_tokens");
        if (pid) {
            if (const auto model = models.find(*pid); model != models.end()) {
                event.model = model->second;
            }
        }
        events.push_back(std::move(event));
    }
    return events;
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
    auto scanned = usage::scan_usage_logs_grok(rows, path, grok_parse_log_line);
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
