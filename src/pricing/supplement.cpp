#include "pricing/supplement.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.hpp"
#include "pricing/price_table.hpp"
#include "pricing/records.hpp"

namespace tallyfern::pricing {

std::string pricing_normalize_model_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '.' || c == '@') {
            c = '-';
        }
    }
    return out;
}

std::expected<Supplement, std::string> deserialize_supplement_file(std::string_view bytes,
                                                                   const PatternLimits& limits) {
    if (bytes.size() > kMaxSupplementBytes) {
        return std::unexpected(
            fmt::format("pricing supplement is larger than {} bytes", kMaxSupplementBytes));
    }
    auto file = json::read_text<SupplementFile>(bytes);
    if (!file) {
        return std::unexpected(std::move(file.error().message));
    }
    Supplement supplement;
    supplement.updated_at = std::move(file->updated_at);
    supplement.pricing = price_table_from_supplement(std::move(file->pricing));
    if (file->fast_multipliers) {
        supplement.fast_multipliers = std::move(*file->fast_multipliers);
    }
    if (file->alias_rules) {
        supplement.alias_rules.reserve(file->alias_rules->size());
        for (const SupplementRule& rule : *file->alias_rules) {
            if (auto compiled = pricing_check_alias_pattern(rule, limits)) {
                supplement.alias_rules.push_back(std::move(*compiled));
            }
        }
    }
    index_fast_multipliers(supplement);
    return supplement;
}

std::optional<AliasRule> pricing_check_alias_pattern(const SupplementRule& rule,
                                                     const PatternLimits& limits) {
    auto compiled = AliasPattern::compile(rule.pattern, limits);
    if (!compiled) {
        log::log_warn("pricing", "pricing supplement: invalid alias pattern '{}' skipped: {}",
                      rule.pattern, compiled.error());
        return std::nullopt;
    }
    return AliasRule{std::move(*compiled), rule.canonical};
}

std::optional<std::string> supplement_alias_target(const Supplement& supplement,
                                                   std::string_view name) {
    for (const AliasRule& rule : supplement.alias_rules) {
        if (rule.pattern->search(name)) {
            return rule.canonical;
        }
    }
    return std::nullopt;
}

void index_fast_multipliers(Supplement& supplement) {
    supplement.normalized_fast_multipliers.clear();
    supplement.normalized_fast_multipliers.reserve(supplement.fast_multipliers.size());
    for (const auto& [key, value] : supplement.fast_multipliers) {
        supplement.normalized_fast_multipliers.emplace_back(pricing_normalize_model_name(key),
                                                            value);
    }
    // Where several keys qualify in one segment, the most specific (longest) one decides.
    std::stable_sort(supplement.normalized_fast_multipliers.begin(),
                     supplement.normalized_fast_multipliers.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::optional<double> supplement_fast_multiplier(const Supplement& supplement,
                                                 std::string_view name) {
    if (const auto it = supplement.fast_multipliers.find(name);
        it != supplement.fast_multipliers.end()) {
        return it->second;
    }
    const std::string normalized = pricing_normalize_model_name(name);
    const std::string_view text(normalized);
    std::size_t start = 0;
    while (true) {
        const std::size_t cut = text.find_first_of(":/", start);
        const std::string_view segment = text.substr(
            start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
        for (const auto& [key, value] : supplement.normalized_fast_multipliers) {
            const std::size_t at = segment.find(key);
            if (at == std::string_view::npos) {
                continue;
            }
            const std::size_t end = at + key.size();
            if (end == segment.size() || segment[end] == '-') {
                return value;
            }
        }
        if (cut == std::string_view::npos) {
            break;
        }
        start = cut + 1;
    }
    return std::nullopt;
}

}  // namespace tallyfern::pricing
