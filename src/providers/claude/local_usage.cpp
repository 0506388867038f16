#include "providers/claude/local_usage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "log/log.hpp"
#include "model/text.hpp"
#include "providers/claude/usage_log.hpp"
#include "usage/log_cache_rows.hpp"
#include "usage/pi_usage.hpp"
#include "usage/usage_accumulator.hpp"
#include "usage/usage_history.hpp"
#include "usage/usage_log_scanner.hpp"

namespace tallyfern::providers::claude {

namespace {

namespace fs = std::filesystem;
using usage::CalendarDate;
using usage::ClaudeTokenEvent;

constexpr std::string_view kAgentModeSessions =
    "Library/Application Support/Claude/local-agent-mode-sessions";

std::uint64_t event_size(const ClaudeTokenEvent& e) {
    std::uint64_t total = usage::saturating_add(e.input, e.cache_write_5m);
    total = usage::saturating_add(total, e.cache_write_1h);
    total = usage::saturating_add(total, e.cache_read);
    return usage::saturating_add(total, e.output);
}

// True when the new event takes the kept one's place.
bool replaces(const ClaudeTokenEvent& kept, const ClaudeTokenEvent& event) {
    if (kept.sidechain && !event.sidechain) {
        return true;
    }
    if (!kept.sidechain && event.sidechain) {
        return false;
    }
    const std::uint64_t kept_size = event_size(kept);
    const std::uint64_t size = event_size(event);
    if (size != kept_size) {
        return size > kept_size;
    }
    return event.has_speed && !kept.has_speed;
}

}  // namespace

const ClaudeLocalUsageSystem& claude_process_local_usage_system() {
    static const platform::ProcessEnvironment process_environment;
    static const ClaudeLocalUsageSystem system{&process_provider_environment(),
                                               &process_environment, nullptr};
    return system;
}

void claude_add_projects_root(std::vector<fs::path>& roots, std::set<fs::path>& seen,
                              const fs::path& candidate) {
    std::error_code ec;
    if (fs::is_directory(candidate / "projects", ec) && seen.insert(candidate).second) {
        roots.push_back(candidate);
    }
}

std::vector<fs::path> claude_list_dir_sorted(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<fs::path> claude_local_usage_roots(const ClaudeLocalUsageRequest& request,
                                               const ProviderEnvironment& environment) {
    std::vector<fs::path> roots;
    std::set<fs::path> seen;
    if (request.include_default_roots) {
        const fs::path home = environment.home_folder();
        const auto config_dir = environment.provider_env_var("CLAUDE_CONFIG_DIR");
        if (config_dir && !is_blank(*config_dir)) {
            std::string_view rest = *config_dir;
            while (true) {
                const std::size_t comma = rest.find(',');
                if (const std::string_view piece = trim_unicode(rest.substr(0, comma));
                    !piece.empty()) {
                    fs::path folder = expand_home_tilde(piece, home);
                    if (folder.filename() == "projects") {
                        folder = folder.parent_path();
                    }
                    claude_add_projects_root(roots, seen, folder);
                }
                if (comma == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(comma + 1);
            }
        } else {
            const auto xdg = environment.provider_env_var("XDG_CONFIG_HOME");
            const fs::path base = xdg && !is_blank(*xdg)
                                      ? expand_home_tilde(trim_unicode(*xdg), home)
                                      : home / ".config";
            claude_add_projects_root(roots, seen, base / "claude");
            claude_add_projects_root(roots, seen, home / ".claude");
        }

        std::vector<fs::path> candidates;
        for (const fs::path& a : claude_list_dir_sorted(home / kAgentModeSessions)) {
            for (const fs::path& p : claude_list_dir_sorted(a)) {
                std::vector<fs::path> gathered = claude_list_dir_sorted(p);
                const std::size_t direct = gathered.size();
                for (std::size_t i = 0; i < direct; ++i) {
                    if (gathered[i].filename() == "agent") {
                        for (fs::path& inner : claude_list_dir_sorted(gathered[i])) {
                            gathered.push_back(std::move(inner));
                        }
                    }
                }
                for (const fs::path& entry : gathered) {
                    candidates.push_back(entry / ".claude");
                }
            }
        }
        std::sort(candidates.begin(), candidates.end());
        for (const fs::path& candidate : candidates) {
            claude_add_projects_root(roots, seen, candidate);
        }
    }
    roots.insert(roots.end(), request.log_roots.begin(), request.log_roots.end());
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

void claude_append_log_files_below(const fs::path& folder, std::vector<fs::path>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        // A name with an extension ".jsonl": not the whole name, as in a hidden ".jsonl".
        if (type == DT_DIR || (type == DT_REG && name.size() > 6 && name.ends_with(".jsonl"))) {
            entries.push_back(Entry{std::string(name), type == DT_DIR});
        }
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
        if (entry.folder) {
            claude_append_log_files_below(folder / entry.name, out);
        } else {
            out.push_back(folder / entry.name);
        }
    }
}

std::vector<fs::path> claude_project_log_files(const std::vector<fs::path>& roots) {
    std::vector<fs::path> files;
    for (const fs::path& root : roots) {
        std::error_code ec;
        fs::path projects = fs::canonical(root / "projects", ec);
        if (ec) {
            projects = root / "projects";
        }
        claude_append_log_files_below(projects, files);
    }
    // One root's walk is in path order already.
    if (roots.size() > 1) {
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
    }
    return files;
}

namespace {

// The message ids seen so far, each with the first and last slot kept for it; open addressing
// over a power-of-two table, the ids compared through the records they came from.
class MessageSlots {
  public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Entry {
        std::uint32_t hash = 0;
        std::uint32_t first = kNone;  // kNone: the entry is free
        std::uint32_t last = kNone;
    };

    MessageSlots(std::span<const ClaudeTokenEvent* const> events,
                 const std::vector<std::size_t>& kept)
        : events_(events), kept_(kept) {
        std::size_t size = 16;
        while (size < events.size() + events.size() / 2) {
            size <<= 1;
        }
        entries_.resize(size);
        mask_ = size - 1;
    }

    // The entry of the id: its slots, or a free entry to take them.
    Entry& find(std::string_view id) {
        const std::uint64_t h = std::hash<std::string_view>()(id);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            Entry& e = entries_[at];
            if (e.first == kNone) {
                e.hash = tag;
                return e;
            }
            if (e.hash == tag && *events_[kept_[e.first]]->message_id == id) {
                return e;
            }
        }
    }

  private:
    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
    std::span<const ClaudeTokenEvent* const> events_;
    const std::vector<std::size_t>& kept_;
};

// The positions in `events` of the records that count once the repeated records of one message
// are collapsed, in first-seen order; the records are neither copied nor changed.
//
// A record meets the kept record of its message with the same request id (both absent counts as
// the same); failing that, the first kept record of its message where either is on a side chain.
// Each kept slot holds one (message id, request id) pair, so the first rule finds at most one.
std::vector<std::size_t> collapse_positions(std::span<const ClaudeTokenEvent* const> events) {
    constexpr std::uint32_t kNone = MessageSlots::kNone;
    std::vector<std::size_t> kept;
    if (events.size() >= kNone) {
        // Far beyond any log: every record counts.
        kept.resize(events.size());
        std::iota(kept.begin(), kept.end(), std::size_t{0});
        return kept;
    }
    kept.reserve(events.size());
    // For each kept slot, the next slot kept for the same message id.
    std::vector<std::uint32_t> next_of_message;
    next_of_message.reserve(events.size());
    MessageSlots messages(events, kept);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const ClaudeTokenEvent& event = *events[i];
        if (!event.message_id) {
            kept.push_back(i);
            next_of_message.push_back(kNone);
            continue;
        }
        MessageSlots::Entry& message = messages.find(*event.message_id);
        std::uint32_t match = kNone;
        for (std::uint32_t slot = message.first; slot != kNone; slot = next_of_message[slot]) {
            if (events[kept[slot]]->request_id == event.request_id) {
                match = slot;
                break;
            }
        }
        for (std::uint32_t slot = message.first; match == kNone && slot != kNone;
             slot = next_of_message[slot]) {
            if (event.sidechain || events[kept[slot]]->sidechain) {
                match = slot;
            }
        }
        if (match == kNone) {
            const auto slot = static_cast<std::uint32_t>(kept.size());
            if (message.first == kNone) {
                message.first = slot;
            } else {
                next_of_message[message.last] = slot;
            }
            message.last = slot;
            kept.push_back(i);
            next_of_message.push_back(kNone);
            continue;
        }
        if (replaces(*events[kept[match]], event)) {
            kept[match] = i;
        }
    }
    return kept;
}

}  // namespace

std::vector<ClaudeTokenEvent> claude_collapse_events(std::vector<ClaudeTokenEvent> events) {
    std::vector<const ClaudeTokenEvent*> records;
    records.reserve(events.size());
    for (const ClaudeTokenEvent& event : events) {
        records.push_back(&event);
    }
    std::vector<ClaudeTokenEvent> kept;
    for (const std::size_t i : collapse_positions(records)) {
        kept.push_back(std::move(events[i]));
    }
    return kept;
}

std::expected<std::vector<usage::SharedEvents<ClaudeTokenEvent>>, std::string>
claude_scan_log_files(storage::Storage& storage, std::string_view source_id,
                      const std::vector<fs::path>& files) {
    // One pass over the files: each is read line by line, the rows of files parsed anew are
    // written together, and the rows of files no longer found are pruned at its end.
    usage::DatabaseLogCacheRows rows(storage);
    usage::LogScanPass pass(rows);
    std::vector<usage::SharedEvents<ClaudeTokenEvent>> found;
    found.reserve(files.size());
    for (const fs::path& file : files) {
        auto scanned = pass.scan<ClaudeTokenEvent>(
            source_id, file, usage::kClaudeSchemaVersion,
            usage::LineStep{kClaudeUsageMarker, claude_parse_usage_line});
        if (!scanned) {
            return std::unexpected(scanned.error().display_text());
        }
        if (*scanned) {
            found.push_back(std::move(*scanned));
        }
    }
    if (auto finished = pass.finish(source_id, files); !finished) {
        return std::unexpected(finished.error().display_text());
    }
    return found;
}

std::expected<UsageHistory, std::string> claude_collect_local_usage(
    storage::Storage& storage, Timestamp now, const pricing::PricingSnapshot& pricing,
    const ClaudeLocalUsageRequest& request, const ClaudeLocalUsageSystem& system) {
    const std::unique_ptr<platform::LocalTimeZone> current =
        system.zone != nullptr ? nullptr : platform::system_local_time_zone(*system.pi_environment);
    const platform::LocalTimeZone& zone = system.zone != nullptr ? *system.zone : *current;
    using std::chrono::days;
    using std::chrono::sys_days;
    const CalendarDate cutoff =
        CalendarDate(sys_days(usage::local_calendar_date(zone, now)) - days(30));

    const auto files =
        claude_project_log_files(claude_local_usage_roots(request, *system.environment));
    auto scanned = claude_scan_log_files(storage, request.source_id, files);
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    // The records stay in the scanned rows; only pointers to them are gathered, with their days.
    std::vector<const ClaudeTokenEvent*> events;
    std::vector<CalendarDate> event_days;
    for (const auto& file_events : *scanned) {
        for (const ClaudeTokenEvent& event : *file_events) {
            const CalendarDate day = usage::local_calendar_date(zone, event.timestamp);
            if (day >= cutoff) {
                events.push_back(&event);
                event_days.push_back(day);
            }
        }
    }

    // A log names few models: each is looked up once.
    std::unordered_map<std::string_view, std::optional<pricing::ModelPrice>> prices;
    usage::UsageAccumulator accumulator;
    for (const std::size_t position : collapse_positions(events)) {
        const ClaudeTokenEvent& event = *events[position];
        const CalendarDate day = event_days[position];
        const std::string_view model = event.model ? trim_unicode(*event.model) : "";
        const std::uint64_t tokens = event_size(event);
        if (event.cost_usd) {
            usage::add_usage_to_day_bucket(accumulator, day, tokens, *event.cost_usd,
                                           model.empty() ? usage::kUnattributedModel : model,
                                           std::nullopt, true);
            continue;
        }
        if (model.empty()) {
            continue;
        }
        const pricing::TokenCounts counts{event.input,          event.cache_write_5m,
                                          event.cache_write_1h, event.cache_read,
                                          event.output,         event.is_fast};
        auto price = prices.find(model);
        if (price == prices.end()) {
            price = prices.emplace(model, pricing::lookup_model_price(pricing, model)).first;
        }
        if (price->second) {
            usage::add_usage_to_day_bucket(accumulator, day, tokens,
                                           pricing::token_cost(*price->second, counts, true), model,
                                           std::nullopt, true);
        } else if (tokens != 0) {
            usage::note_unpriced_model_for_day(accumulator, day, model);
        }
    }

    std::string_view note = kClaudeLocalUsageNote;
    if (request.fold_in_pi) {
        auto pi = usage::scan_pi_agent_sessions(storage, now, pricing, request.source_id,
                                                accumulator, *system.pi_environment, zone);
        if (!pi) {
            log::log_write(log::Level::Warn, "plugin:pi",
                           "pi usage history could not be folded into Claude");
        } else if (*pi) {
            note = kClaudeAndPiLocalUsageNote;
        }
    }
    return usage::build_usage_history(accumulator, now, zone, note);
}

}  // namespace tallyfern::providers::claude
