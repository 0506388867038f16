#include "providers/codex/local_usage.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <tuple>

#include "log/log.hpp"
#include "model/text.hpp"
#include "providers/codex/session_log.hpp"
#include "providers/history_fallback.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/pi_usage.hpp"
#include "usage/usage_accumulator.hpp"
#include "usage/usage_history.hpp"
#include "usage/usage_log_scanner.hpp"

namespace tallyfern::providers::codex {

namespace {

namespace fs = std::filesystem;
using usage::CalendarDate;

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The path below the folder, or the whole path when the folder is no prefix of it.
fs::path relative_to(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) {
            return path;
        }
    }
    fs::path rest;
    for (; p != path.end(); ++p) {
        rest /= *p;
    }
    return rest;
}

struct LongContextRow {
    std::string_view key;
    double input_above;
    double output_above;
    double cache_read_above;
};
constexpr std::array<LongContextRow, 7> kLongContextPrices{{
    {"gpt-5.4", 5.0, 22.5, 0.5},
    {"gpt-5.5", 10.0, 45.0, 1.0},
    {"gpt-5.4-pro", 60.0, 270.0, 60.0},
    {"gpt-5.5-pro", 60.0, 270.0, 60.0},
    {"gpt-5.6-sol", 10.0, 45.0, 1.0},
    {"gpt-5.6-luna", 0.4, 1.8, 0.04},
    {"gpt-5.6-terra", 4.0, 18.0, 0.4},
}};

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name without a trailing "-YYYY-MM-DD" or "-YYYYMMDD".
std::string_view without_date_suffix(std::string_view name) {
    if (name.size() >= 11) {
        const std::string_view tail = name.substr(name.size() - 11);
        if (tail[0] == '-' && all_digits(tail.substr(1, 4)) && tail[5] == '-' &&
            all_digits(tail.substr(6, 2)) && tail[8] == '-' && all_digits(tail.substr(9, 2))) {
            return name.substr(0, name.size() - 11);
        }
    }
    if (name.size() >= 9) {
        const std::string_view tail = name.substr(name.size() - 9);
        if (tail[0] == '-' && all_digits(tail.substr(1))) {
            return name.substr(0, name.size() - 9);
        }
    }
    return name;
}

double fast_factor(std::string_view key, const pricing::ModelPrice& price) {
    if (key == "gpt-5.5" || key == "gpt-5.5-pro") {
        return 2.5;
    }
    if (key == "gpt-5.4" || key == "gpt-5.4-pro" || key == "gpt-5.6-sol" || key == "gpt-5.6-luna" ||
        key == "gpt-5.6-terra") {
        return 2.0;
    }
    return price.fast_multiplier == 1.0 ? 2.0 : price.fast_multiplier;
}

// Events equal in model, counts and time count once, whatever their fast flag.
using EventKey = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                            std::uint64_t, std::int64_t, std::uint32_t>;
EventKey event_key(const TokenEvent& e) {
    return {
        e.model,          e.input, e.cached, e.output, e.reasoning, e.total, e.timestamp.seconds,
        e.timestamp.nanos};
}

}  // namespace

const LocalUsageSystem& process_local_usage_system() {
    static const platform::ProcessEnvironment process_environment;
    static const LocalUsageSystem system{&process_provider_environment(), &process_environment,
                                         nullptr};
    return system;
}

std::optional<fs::path> codex_expand_root_entry(std::string_view piece, const fs::path& home) {
    const std::string_view entry = trim_unicode(piece);
    if (entry.empty()) {
        return std::nullopt;
    }
    if (entry == "~") {
        return home;
    }
    if (entry.starts_with("~/") || entry.starts_with("~\\")) {
        return home / fs::path(entry.substr(2));
    }
    return fs::path(entry);
}

std::vector<fs::path> codex_local_usage_roots(const ProviderEnvironment& environment) {
    const fs::path home = environment.home_folder();
    const auto list = environment.provider_env_var("CODEX_HOME");
    if (!list || is_blank(*list)) {
        return {home / ".codex"};
    }
    std::vector<fs::path> roots;
    std::string_view rest = *list;
    while (true) {
        const std::size_t comma = rest.find(',');
        if (auto root = codex_expand_root_entry(rest.substr(0, comma), home)) {
            roots.push_back(std::move(*root));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return roots;
}

std::vector<fs::path> codex_session_log_files(const std::vector<fs::path>& roots) {
    std::set<fs::path> walked;
    std::vector<fs::path> files;
    for (const fs::path& root : roots) {
        std::vector<fs::path> folders;
        for (const char* name : {"sessions", "archived_sessions"}) {
            if (is_folder(root / name)) {
                folders.push_back(root / name);
            }
        }
        if (folders.empty()) {
            folders.push_back(root);
        }
        std::set<fs::path> taken;
        for (const fs::path& folder : folders) {
            std::error_code ec;
            fs::path canonical = fs::canonical(folder, ec);
            if (ec) {
                canonical = folder;
            }
            if (!walked.insert(canonical).second) {
                continue;
            }
            // The Pi source's walk: regular .jsonl files at any depth, links not followed,
            // sorted by path.
            for (fs::path& file : usage::list_pi_session_files(folder)) {
                if (taken.insert(relative_to(file, folder)).second) {
                    files.push_back(std::move(file));
                }
            }
        }
    }
    return files;
}

std::string_view codex_auto_review_model(Timestamp at) {
    struct Since {
        std::int64_t days;
        std::string_view model;
    };
    static constexpr std::array<Since, 6> kModels{{
        {days_from_civil(2026, 4, 23), "gpt-5.5"},
        {days_from_civil(2026, 3, 5), "gpt-5.4"},
        {days_from_civil(2026, 2, 5), "gpt-5.3-codex"},
        {days_from_civil(2025, 12, 11), "gpt-5.2-codex"},
        {days_from_civil(2025, 11, 13), "gpt-5.1-codex"},
        {days_from_civil(2025, 9, 15), "gpt-5-codex"},
    }};
    const std::int64_t day = at.seconds / 86400 - (at.seconds % 86400 < 0 ? 1 : 0);
    for (const Since& since : kModels) {
        if (day >= since.days) {
            return since.model;
        }
    }
    return "gpt-5";
}

std::optional<CodexEventPrice> codex_event_price(const pricing::PricingSnapshot& pricing,
                                                 std::string_view model, Timestamp at,
                                                 bool is_fast) {
    std::string name(trim_unicode(model));
    if (name == "codex-auto-review") {
        name = std::string(codex_auto_review_model(at));
    }
    const std::string priced = pricing::pricing_alias_target(pricing, name).value_or(name);
    const bool fast_suffixed = priced.size() > 5 && std::string_view(priced).ends_with("-fast");
    const std::string base = fast_suffixed ? priced.substr(0, priced.size() - 5) : priced;

    auto price = pricing::lookup_model_price(pricing, base);
    const bool base_found = price.has_value();
    if (!price) {
        price = pricing::lookup_model_price(pricing, name);
    }
    if (!price) {
        return std::nullopt;
    }
    CodexEventPrice out{*price, fast_suffixed ? base_found : is_fast, 1.0};

    const std::string_view key = without_date_suffix(base);
    for (const LongContextRow& row : kLongContextPrices) {
        if (row.key == key) {
            out.price.input_above = row.input_above;
            out.price.output_above = row.output_above;
            out.price.cache_read_above = row.cache_read_above;
            out.price.threshold = kCodexLongContextThreshold;
        }
    }
    if (key == "gpt-5.4-pro" || key == "gpt-5.5-pro" || !out.price.cache_read_stated) {
        out.price.cache_read = out.price.input;
        out.price.cache_read_above = out.price.input_above;
    }
    if (out.fast) {
        out.factor = fast_factor(key, out.price);
    }
    return out;
}

std::expected<UsageHistory, std::string> codex_collect_local_usage(
    const LocalUsageContext& context) {
    const LocalUsageSystem& system = context.system;
    const std::unique_ptr<platform::LocalTimeZone> current =
        system.zone != nullptr ? nullptr : platform::system_local_time_zone(*system.pi_environment);
    const platform::LocalTimeZone& zone = system.zone != nullptr ? *system.zone : *current;
    usage::DatabaseLogCacheRows rows(context.storage);

    using std::chrono::days;
    using std::chrono::sys_days;
    const CalendarDate cutoff =
        CalendarDate(sys_days(usage::local_calendar_date(zone, context.now)) - days(30));

    const auto files = codex_session_log_files(codex_local_usage_roots(*system.environment));
    // One pass over the files: the rows of files parsed anew are written together, and the rows
    // of files no longer found are pruned at its end.
    usage::LogScanPass pass(rows);
    std::vector<TokenEvent> events;
    for (const fs::path& file : files) {
        auto scanned = pass.scan<TokenEvent>(usage::kCodexSourceId, file,
                                             usage::kCodexSchemaVersion, codex_session_log_step());
        if (!scanned) {
            return std::unexpected(scanned.error().display_text());
        }
        if (!*scanned) {
            continue;
        }
        for (const TokenEvent& event : **scanned) {
            if (usage::local_calendar_date(zone, event.timestamp) >= cutoff) {
                events.push_back(event);
            }
        }
    }
    if (auto finished = pass.finish(usage::kCodexSourceId, files); !finished) {
        return std::unexpected(finished.error().display_text());
    }

    usage::UsageAccumulator accumulator;
    std::set<EventKey> seen;
    for (const TokenEvent& event : events) {
        if (!seen.insert(event_key(event)).second) {
            continue;
        }
        const CalendarDate day = usage::local_calendar_date(zone, event.timestamp);
        if (day < cutoff) {
            continue;
        }
        const auto priced =
            codex_event_price(context.pricing, event.model, event.timestamp, event.is_fast);
        if (!priced) {
            if (event.total != 0) {
                usage::note_unpriced_model_for_day(accumulator, day, event.model);
            }
            continue;
        }
        pricing::ModelPrice price = priced->price;
        price.fast_multiplier = priced->factor;
        pricing::TokenCounts counts;
        counts.input = event.input > event.cached ? event.input - event.cached : 0;
        counts.cache_read = event.cached;
        counts.output = event.output;
        counts.fast = true;  // the factor is already 1.0 for a request that was not fast
        const double cost = pricing::token_cost(price, counts, true);
        usage::add_usage_to_day_bucket(accumulator, day, event.total, cost,
                                       trim_unicode(event.model), std::nullopt, true);
    }

    std::string_view note = kCodexLocalUsageNote;
    auto pi = usage::scan_pi_agent_sessions(context.storage, context.now, context.pricing, "codex",
                                            accumulator, *system.pi_environment, zone);
    if (!pi) {
        log::log_write(log::Level::Warn, "plugin:pi",
                       "pi usage history could not be folded into Codex");
    } else if (*pi) {
        note = kCodexAndPiLocalUsageNote;
    }
    return usage::build_usage_history(accumulator, context.now, zone, note);
}

UsageHistory refresh_codex_local_usage(storage::Storage& storage, std::string_view provider_id,
                                       const SnapshotIdentity& identity,
                                       std::string_view display_name,
                                       const LocalUsageContext& context,
                                       std::vector<std::string>& warnings) {
    if (auto history = codex_collect_local_usage(context)) {
        return std::move(*history);
    }
    return saved_usage_history_fallback(storage, provider_id, identity, display_name, warnings);
}

}  // namespace tallyfern::providers::codex
