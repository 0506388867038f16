#include "usage/usage_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tallyfern::usage {

namespace {

constexpr double kKeepShare = 0.05;
constexpr std::size_t kMaxKeptModels = 5;

// Breakdown order: with a cost before without; higher cost; more tokens; then the name order.
bool breakdown_before(const std::optional<double>& cost_a, std::uint64_t tokens_a,
                      std::string_view name_a, const std::optional<double>& cost_b,
                      std::uint64_t tokens_b, std::string_view name_b) {
    if (cost_a.has_value() != cost_b.has_value()) {
        return cost_a.has_value();
    }
    if (cost_a && *cost_a != *cost_b) {
        return *cost_a > *cost_b;
    }
    if (tokens_a != tokens_b) {
        return tokens_a > tokens_b;
    }
    return compare_names_case_insensitive(name_a, name_b) < 0;
}

template <class Item>
void sort_breakdown(std::vector<Item>& items) {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return breakdown_before(a.cost_usd, a.total_tokens, a.model, b.cost_usd, b.total_tokens,
                                b.model);
    });
}

std::string display_name(const ModelTotals& totals) {
    const std::string* best = nullptr;
    std::uint64_t best_weight = 0;
    bool best_lower = false;
    for (const auto& [spelling, weight] : totals.spellings) {
        const bool lower = lowercase_text(spelling) == spelling;
        bool better = false;
        if (best == nullptr || weight > best_weight) {
            better = true;
        } else if (weight == best_weight) {
            if (lower != best_lower) {
                better = lower;
            } else {
                better = spelling < *best;
            }
        }
        if (better) {
            best = &spelling;
            best_weight = weight;
            best_lower = lower;
        }
    }
    return best != nullptr ? *best : std::string();
}

void merge_model(ModelTotals& into, const ModelTotals& from) {
    into.tokens = saturating_add(into.tokens, from.tokens);
    into.cost_usd += from.cost_usd;
    for (const auto& [spelling, weight] : from.spellings) {
        into.spellings[spelling] += weight;
    }
    for (const auto& [name, v] : from.variants) {
        VariantTotals& t = into.variants[name];
        t.tokens = saturating_add(t.tokens, v.tokens);
        t.cost_usd += v.cost_usd;
    }
}

std::string date_text(CalendarDate date) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

}  // namespace

double round_to_cents(double cost_usd) {
    return std::round(cost_usd * 100.0) / 100.0;
}

std::optional<UsagePeriod> aggregate_usage_by_day(const UsageAccumulator& accumulator,
                                                  std::span<const CalendarDate> dates,
                                                  std::string_view source_note) {
    std::uint64_t tokens = 0;
    double cost = 0.0;
    bool estimated = false;
    std::unordered_map<std::string, ModelTotals> models;
    std::set<std::string> unknown;
    for (const CalendarDate& date : dates) {
        if (auto day = accumulator.days.find(date); day != accumulator.days.end()) {
            const DayTotals& d = day->second;
            tokens = saturating_add(tokens, d.tokens);
            cost += d.cost_usd;
            estimated = estimated || d.cost_estimated;
            for (const auto& [key, m] : d.models) {
                merge_model(models[key], m);
            }
        }
        if (auto names = accumulator.unpriced.find(date); names != accumulator.unpriced.end()) {
            unknown.insert(names->second.begin(), names->second.end());
        }
    }
    if (tokens == 0 && !(cost > 0)) {
        return std::nullopt;
    }

    std::vector<ModelUsageEntry> entries;
    for (const auto& [key, m] : models) {
        if (m.tokens == 0 && !(m.cost_usd > 0)) {
            continue;
        }
        ModelUsageEntry entry;
        entry.model = display_name(m);
        entry.total_tokens = m.tokens;
        entry.cost_usd = round_to_cents(m.cost_usd);
        const bool only_itself = m.variants.size() == 1 && m.variants.begin()->first == entry.model;
        if (!m.variants.empty() && !only_itself) {
            std::vector<ModelUsageVariant> variants;
            variants.reserve(m.variants.size());
            for (const auto& [name, v] : m.variants) {
                variants.push_back({name, v.tokens, round_to_cents(v.cost_usd)});
            }
            sort_breakdown(variants);
            entry.variants = std::move(variants);
        }
        entries.push_back(std::move(entry));
    }
    sort_breakdown(entries);

    double priced_total = 0.0;
    std::uint64_t token_total = 0;
    for (const auto& e : entries) {
        if (e.cost_usd) {
            priced_total += *e.cost_usd;
        }
        token_total = saturating_add(token_total, e.total_tokens);
    }
    const auto share_of = [&](const ModelUsageEntry& e) {
        if (priced_total > 0) {
            return e.cost_usd ? *e.cost_usd / priced_total : 0.0;
        }
        if (token_total != 0) {
            return static_cast<double>(e.total_tokens) / static_cast<double>(token_total);
        }
        return 0.0;
    };

    std::vector<ModelUsageEntry> kept;
    std::vector<ModelUsageVariant> folded;
    std::uint64_t folded_tokens = 0;
    double folded_cost = 0.0;
    for (auto& e : entries) {
        if (share_of(e) >= kKeepShare && lowercase_text(e.model) != "unattributed" &&
            kept.size() < kMaxKeptModels) {
            kept.push_back(std::move(e));
            continue;
        }
        folded_tokens = saturating_add(folded_tokens, e.total_tokens);
        if (e.cost_usd) {
            folded_cost += *e.cost_usd;
        }
        folded.push_back({std::move(e.model), e.total_tokens, e.cost_usd});
    }
    const bool any_entry = !entries.empty();
    if (folded_tokens != 0 || folded_cost > 0) {
        sort_breakdown(folded);
        ModelUsageEntry other;
        other.model = std::string(kOtherModel);
        other.total_tokens = folded_tokens;
        other.cost_usd = round_to_cents(folded_cost);
        other.variants = std::move(folded);
        kept.push_back(std::move(other));
    }

    UsagePeriod period;
    period.tokens = tokens;
    period.estimated_cost_usd = cost;
    period.cost_estimated = estimated;
    period.unknown_models.assign(unknown.begin(), unknown.end());
    period.estimate_complete = period.unknown_models.empty();
    if (any_entry) {
        period.model_breakdown = ModelUsageBreakdown{std::move(kept), std::string(source_note)};
    }
    return period;
}

UsageHistory build_usage_history(const UsageAccumulator& accumulator, Timestamp now,
                                 const platform::LocalTimeZone& zone,
                                 std::string_view source_note) {
    using std::chrono::days;
    using std::chrono::sys_days;
    const CalendarDate today = local_calendar_date(zone, now);
    const CalendarDate yesterday = CalendarDate(sys_days(today) - days(1));

    UsageHistory history;
    history.today = aggregate_usage_by_day(accumulator, std::span(&today, 1), source_note);
    history.yesterday = aggregate_usage_by_day(accumulator, std::span(&yesterday, 1), source_note);

    std::vector<CalendarDate> listed;
    for (const auto& [date, d] : accumulator.days) {
        if (d.tokens == 0 && !(d.cost_usd > 0)) {
            continue;
        }
        listed.push_back(date);
        DailyUsage row;
        row.date = date_text(date);
        row.tokens = d.tokens;
        row.estimated_cost_usd = d.cost_usd;
        const auto names = accumulator.unpriced.find(date);
        row.estimate_complete = names == accumulator.unpriced.end() || names->second.empty();
        history.daily.push_back(std::move(row));
    }

    std::set<std::string> unknown;
    for (const auto& [date, names] : accumulator.unpriced) {
        unknown.insert(names.begin(), names.end());
    }
    history.unknown_models.assign(unknown.begin(), unknown.end());

    history.last_30_days = aggregate_usage_by_day(accumulator, listed, source_note);
    if (history.last_30_days) {
        history.last_30_days->unknown_models = history.unknown_models;
        history.last_30_days->estimate_complete = history.unknown_models.empty();
    }
    return history;
}

}  // namespace tallyfern::usage
