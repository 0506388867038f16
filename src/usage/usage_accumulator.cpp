#include "usage/usage_accumulator.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

#include "model/text.hpp"

namespace tallyfern::usage {

namespace {

bool is_ascii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::u32string to_scalars(std::string_view s) {
    std::u32string out;
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    out.reserve(static_cast<std::size_t>(u.length()));
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

constexpr bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

}  // namespace

CalendarDate local_calendar_date(const platform::LocalTimeZone& zone, Timestamp instant) {
    const auto local = zone.to_local(instant.sys_seconds());
    return CalendarDate(std::chrono::floor<std::chrono::days>(local));
}

namespace {

// lowercase_text into `out`, reusing its buffer.
void lowercase_into(std::string_view text, std::string& out) {
    if (!is_ascii(text)) {
        out = lowercase_text(text);
        return;
    }
    out.assign(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

}  // namespace

std::string lowercase_text(std::string_view text) {
    if (is_ascii(text)) {
        std::string out;
        lowercase_into(text, out);
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

void add_usage_to_day_bucket(UsageAccumulator& accumulator, CalendarDate day, std::uint64_t tokens,
                             double cost_usd, std::string_view model,
                             std::optional<std::string_view> variant, bool cost_estimated) {
    std::string_view name = trim_unicode(model);
    if (name.empty()) {
        name = kUnattributedModel;
    }
    DayTotals& totals = accumulator.days[day];
    totals.tokens = saturating_add(totals.tokens, tokens);
    totals.cost_usd += cost_usd;
    totals.cost_estimated = totals.cost_estimated || cost_estimated;

    // Collectors add one record at a time, mostly of models already seen: the keys are built in
    // reused buffers and copied only when new.
    thread_local std::string key;
    thread_local std::string spelling;
    lowercase_into(name, key);
    auto model_it = totals.models.find(key);
    if (model_it == totals.models.end()) {
        model_it = totals.models.emplace(key, ModelTotals{}).first;
    }
    ModelTotals& m = model_it->second;
    m.tokens = saturating_add(m.tokens, tokens);
    m.cost_usd += cost_usd;
    spelling.assign(name);
    auto spelling_it = m.spellings.find(spelling);
    if (spelling_it == m.spellings.end()) {
        spelling_it = m.spellings.emplace(spelling, 0).first;
    }
    spelling_it->second += tokens == 0 ? 1 : tokens;
    if (variant) {
        VariantTotals& v = m.variants[std::string(*variant)];
        v.tokens = saturating_add(v.tokens, tokens);
        v.cost_usd += cost_usd;
    }
}

void note_unpriced_model_for_day(UsageAccumulator& accumulator, CalendarDate day,
                                 std::string_view model) {
    const std::string_view name = trim_unicode(model);
    if (name.empty()) {
        return;
    }
    accumulator.unpriced[day].emplace(name);
}

std::strong_ordering compare_names_case_insensitive(std::string_view a, std::string_view b) {
    const std::u32string la = to_scalars(lowercase_text(a));
    const std::u32string lb = to_scalars(lowercase_text(b));
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < la.size() && j < lb.size()) {
        if (is_ascii_digit(la[i]) && is_ascii_digit(lb[j])) {
            const std::size_t si = i;
            const std::size_t sj = j;
            while (i < la.size() && is_ascii_digit(la[i])) {
                ++i;
            }
            while (j < lb.size() && is_ascii_digit(lb[j])) {
                ++j;
            }
            // Skip leading zeros, keeping one digit of a run made of zeros.
            std::size_t zi = si;
            while (zi + 1 < i && la[zi] == U'0') {
                ++zi;
            }
            std::size_t zj = sj;
            while (zj + 1 < j && lb[zj] == U'0') {
                ++zj;
            }
            const std::size_t ni = i - zi;
            const std::size_t nj = j - zj;
            if (ni != nj) {
                return ni <=> nj;
            }
            for (std::size_t k = 0; k < ni; ++k) {
                if (la[zi + k] != lb[zj + k]) {
                    return la[zi + k] <=> lb[zj + k];
                }
            }
            const std::size_t ti = i - si;
            const std::size_t tj = j - sj;
            if (ti != tj) {
                return ti <=> tj;
            }
            continue;
        }
        if (la[i] != lb[j]) {
            return la[i] <=> lb[j];
        }
        ++i;
        ++j;
    }
    if (i < la.size() || j < lb.size()) {
        return i < la.size() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const int c = a.compare(b);
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

}  // namespace tallyfern::usage
