#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pricing/alias_pattern.hpp"
#include "pricing/model_price.hpp"

namespace tallyfern::pricing {

// One alias rule of the supplement document, as written.
struct SupplementRule {
    std::string pattern;
    std::string canonical;
};

// A compiled alias rule: a name the pattern matches (anywhere) is priced as `canonical`.
struct AliasRule {
    std::shared_ptr<const AliasPattern> pattern;
    std::string canonical;
};

// The pricing supplement as loaded.
struct Supplement {
    std::optional<std::string> updated_at;
    std::map<std::string, ModelPrice, std::less<>> pricing;
    std::map<std::string, double, std::less<>> fast_multipliers;
    std::vector<AliasRule> alias_rules;  // in the order of application
    // fast_multipliers with normalised keys, longest first (then in key order), for the
    // segment search.
    std::vector<std::pair<std::string, double>> normalized_fast_multipliers;
};

// The largest supplement document that is read (the published one is a few kilobytes), which
// bounds the memory its parse takes.
inline constexpr std::size_t kMaxSupplementBytes = 1u << 20;

// Reads a supplement document and compiles its alias rules. A document larger than
// kMaxSupplementBytes fails. A pattern that does not compile is left out with a warning; any other
// fault fails the document with the reader's message.
[[nodiscard]] std::expected<Supplement, std::string> deserialize_supplement_file(
    std::string_view bytes, const PatternLimits& limits = {});

// The compiled rule, or nothing after the warning
// "pricing supplement: invalid alias pattern '{}' skipped: {}".
std::optional<AliasRule> pricing_check_alias_pattern(const SupplementRule& rule,
                                                     const PatternLimits& limits = {});

// Every '.' and '@' replaced by '-'.
std::string pricing_normalize_model_name(std::string_view name);

// The canonical name of the first rule whose pattern matches the name anywhere.
std::optional<std::string> supplement_alias_target(const Supplement& supplement,
                                                   std::string_view name);

// The fast-mode factor for a name: an exact key, else the first key (longest first) whose first
// occurrence in a ':'/'/' segment of the normalised name ends the segment or is followed by '-'.
std::optional<double> supplement_fast_multiplier(const Supplement& supplement,
                                                 std::string_view name);

// Fills normalized_fast_multipliers from fast_multipliers.
void index_fast_multipliers(Supplement& supplement);

}  // namespace tallyfern::pricing
