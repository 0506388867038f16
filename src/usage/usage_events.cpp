#include "usage/usage_events.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "model/json_read.hpp"
#include "model/number_text.hpp"
#include "usage/json_scan.hpp"
#include "usage/log_timestamp.hpp"
#include "usage/text.hpp"

// The cached records, described as the program's other records are (model/json_read.hpp) but
// written and read by the code below, without a document tree. Keys are written in this order;
// adding a field is one line here.
namespace tallyfern::json {

template <>
struct RecordTraits<usage::PiTokenBreakdown> {
    using R = usage::PiTokenBreakdown;
    static constexpr std::string_view name = "PiTokenBreakdown";
    static constexpr auto fields = std::tuple{
        required("input", &R::input),
        required("cache_write_5m", &R::cache_write_5m),
        required("cache_write_1h", &R::cache_write_1h),
        required("cache_read", &R::cache_read),
        required("output", &R::output),
    };
};

template <>
struct RecordTraits<usage::PiUsageEvent> {
    using R = usage::PiUsageEvent;
    static constexpr std::string_view name = "PiUsageEvent";
    static constexpr auto fields = std::tuple{
        defaulted("id", &R::id),
        required("timestamp", &R::timestamp),
        required("card_id", &R::card_id),
        required("model", &R::model),
        defaulted("carried_cost", &R::carried_cost),
        required("tokens", &R::tokens),
        required("reported_total_tokens", &R::reported_total_tokens),
    };
};

template <>
struct RecordTraits<usage::grok::TokenEvent> {
    using R = usage::grok::TokenEvent;
    static constexpr std::string_view name = "TokenEvent";
    static constexpr auto fields = std::tuple{
        required("timestamp", &R::timestamp),   defaulted("model", &R::model),
        required("prompt", &R::prompt),         required("cached_prompt", &R::cached_prompt),
        required("completion", &R::completion), required("reasoning", &R::reasoning),
    };
};

template <>
struct RecordTraits<usage::codex::TokenEvent> {
    using R = usage::codex::TokenEvent;
    static constexpr std::string_view name = "TokenEvent";
    static constexpr auto fields = std::tuple{
        required("timestamp", &R::timestamp), required("model", &R::model),
        required("input", &R::input),         required("cached", &R::cached),
        required("output", &R::output),       required("reasoning", &R::reasoning),
        required("total", &R::total),         required("is_fast", &R::is_fast),
    };
};

template <>
struct RecordTraits<usage::ClaudeTokenEvent> {
    using R = usage::ClaudeTokenEvent;
    static constexpr std::string_view name = "ClaudeTokenEvent";
    static constexpr auto fields = std::tuple{
        required("timestamp", &R::timestamp),
        defaulted("model", &R::model),
        required("input", &R::input),
        required("cache_write_5m", &R::cache_write_5m),
        required("cache_write_1h", &R::cache_write_1h),
        required("cache_read", &R::cache_read),
        required("output", &R::output),
        defaulted("message_id", &R::message_id),
        defaulted("request_id", &R::request_id),
        required("sidechain", &R::sidechain),
        defaulted("is_fast", &R::is_fast),
        defaulted("has_speed", &R::has_speed),
        defaulted("cost_usd", &R::cost_usd),
    };
};

template <class Event>
struct RecordTraits<usage::CachedLogEvents<Event>> {
    using R = usage::CachedLogEvents<Event>;
    static constexpr std::string_view name = "CachedLogEvents";
    static constexpr auto fields = std::tuple{
        required("schema_version", &R::schema_version),
        required("events", &R::events),
    };
};

}  // namespace tallyfern::json

namespace tallyfern::usage {

namespace {

using json::Record;

template <Record R>
constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(json::RecordTraits<R>::fields)>;

// "struct <name>", as the reader names an object it expected.
template <Record R>
constexpr auto kStructName = [] {
    constexpr std::string_view prefix = "struct ";
    constexpr std::string_view name = json::RecordTraits<R>::name;
    std::array<char, prefix.size() + name.size()> text{};
    std::copy(prefix.begin(), prefix.end(), text.begin());
    std::copy(name.begin(), name.end(), text.begin() + prefix.size());
    return text;
}();

// `"name":` after `lead`, the '{' or ',' that stands before a member.
template <std::size_t N>
constexpr std::array<char, N + 4> member_opening(char lead, std::string_view name) {
    std::array<char, N + 4> text{};
    text[0] = lead;
    text[1] = '"';
    std::copy(name.begin(), name.end(), text.begin() + 2);
    text[N + 2] = '"';
    text[N + 3] = ':';
    return text;
}

// One field of a record as constants, so that its key and member are known where they are
// used. The readers here know plain fields only: no second key, no reader of its own, every
// key written.
template <Record R, std::size_t I>
struct FieldAt {
    static constexpr const auto& field = std::get<I>(json::RecordTraits<R>::fields);
    static_assert(!field.omit_when_absent && field.second_key.empty() && field.reader == nullptr);

    static constexpr std::size_t index = I;
    static constexpr std::string_view key = field.key;
    static constexpr auto member = field.member;
    static constexpr bool is_required = field.is_required;
    // What stands before the value in the compact form.
    static constexpr auto opening_text = member_opening<key.size()>(I == 0 ? '{' : ',', key);
    static constexpr std::string_view opening{opening_text.data(), opening_text.size()};
};

// Calls `visit(field)` with each FieldAt of the record, in order.
template <Record R, class Visit>
void for_each_field(Visit&& visit) {
    static_assert(kFieldCount<R> <= 32);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(FieldAt<R, I>{}), ...);
    }
    (std::make_index_sequence<kFieldCount<R>>{});
}

// The same while `visit` returns true; true when it did for every field.
template <Record R, class Visit>
bool all_fields(Visit&& visit) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (visit(FieldAt<R, I>{}) && ...);
    }
    (std::make_index_sequence<kFieldCount<R>>{});
}

// The index of the field with this key; the field count when none has it.
template <Record R, class Index>
Index field_index(std::string_view key) {
    static_assert(static_cast<std::size_t>(Index::Skip) == kFieldCount<R>,
                  "the field enum lists the record's fields in order, then Skip");
    std::size_t found = kFieldCount<R>;
    for_each_field<R>([&](auto field) {
        if (found == kFieldCount<R> && field.key == key) {
            found = field.index;
        }
    });
    return static_cast<Index>(found);
}

// The fewest bytes a record takes in the compact form: its keys' openings, one byte of each
// value and the closing brace.
template <Record R>
std::size_t compact_size_floor() {
    std::size_t n = 1;
    for_each_field<R>([&](auto field) { n += field.opening.size() + 1; });
    return n;
}

// How many records the compact text of a sequence of them holds at most, counted by the `},{`
// between them (a text may hold more of these, never fewer) and bounded by the text's size.
template <Record R>
std::size_t compact_record_estimate(std::string_view text) {
    std::size_t n = 1;
    for (std::size_t at = text.find("},{"); at != std::string_view::npos;
         at = text.find("},{", at + 3)) {
        ++n;
    }
    return std::min(n, text.size() / compact_size_floor<R>() + 1);
}

// The field types a record of plain values is made of (see CompactWriter::plain_record).
template <class T>
constexpr bool kPlainField = false;
template <>
constexpr bool kPlainField<Timestamp> = true;
template <>
constexpr bool kPlainField<std::uint64_t> = true;
template <>
constexpr bool kPlainField<bool> = true;
template <>
constexpr bool kPlainField<std::string> = true;
template <>
constexpr bool kPlainField<std::optional<std::string>> = true;
template <>
constexpr bool kPlainField<std::optional<RecordText>> = true;
template <>
constexpr bool kPlainField<std::optional<double>> = true;

template <Record R>
constexpr bool kPlainRecord = []<std::size_t... I>(std::index_sequence<I...>) {
    return (kPlainField<
                std::remove_cvref_t<decltype(std::declval<const R&>().*FieldAt<R, I>::member)>> &&
            ...);
}
(std::make_index_sequence<kFieldCount<R>>{});

// The seconds of 0000-01-01T00:00:00Z and of 10000-01-01T00:00:00Z: the years written with four
// digits and no sign.
constexpr std::int64_t kFourDigitYearsStart = days_from_civil(0, 1, 1) * 86400;
constexpr std::int64_t kFourDigitYearsEnd = days_from_civil(10000, 1, 1) * 86400;

// Writes the compact form: every key in order, no white space, absent values as null.
class CompactWriter {
  public:
    explicit CompactWriter(std::string& out) : out_(out) {}

    void value(const Timestamp& v) {
        out_.push_back('"');
        append_rfc3339_utc(out_, v);
        out_.push_back('"');
    }
    void value(const std::string& v) { append_json_string(out_, v); }
    template <class Text>
    requires std::is_same_v<Text, std::string> || std::is_same_v<Text, RecordText>
    void value(const std::optional<Text>& v) {
        if (v) {
            append_json_string(out_, *v);
        } else {
            out_ += "null";
        }
    }
    void value(std::uint64_t v) { append_json_u64(out_, v); }
    void value(std::uint8_t v) { append_json_u64(out_, v); }
    void value(bool v) { out_ += v ? std::string_view("true") : std::string_view("false"); }
    void value(const std::optional<double>& v) { append_json_optional_f64(out_, v); }
    template <class Element>
    void value(const std::vector<Element>& v) {
        out_.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0) {
                out_.push_back(',');
            }
            value(v[i]);
        }
        out_.push_back(']');
    }
    template <Record R>
    void value(const R& v) {
        if constexpr (kPlainRecord<R>) {
            if (plain_record(v)) {
                return;
            }
        }
        for_each_field<R>([&](auto field) {
            out_ += field.opening;
            value(v.*field.member);
        });
        out_.push_back('}');
    }

  private:
    // A record of plain values whose texts need no escapes, whose times fall in years 0 to 9999
    // and without a cost, written in one step into room measured first; false (nothing written)
    // for any other, which the writer above takes, giving the same text.
    template <Record R>
    bool plain_record(const R& v) {
        std::size_t room = 1;
        bool plain = true;
        for_each_field<R>(
            [&](auto field) { room += field.opening.size() + plain_room(v.*field.member, plain); });
        if (!plain) {
            return false;
        }
        const std::size_t start = out_.size();
        out_.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
            char* p = data + start;
            for_each_field<R>([&](auto field) {
                std::memcpy(p, field.opening.data(), field.opening.size());
                p = put(p + field.opening.size(), v.*field.member);
            });
            *p++ = '}';
            return static_cast<std::size_t>(p - data);
        });
        return true;
    }

    static std::size_t plain_room(const Timestamp& v, bool& plain) {
        plain = plain && v.seconds >= kFourDigitYearsStart && v.seconds < kFourDigitYearsEnd;
        return 32;
    }
    static std::size_t plain_room(std::uint64_t, bool&) { return 20; }
    static std::size_t plain_room(bool, bool&) { return 5; }
    static std::size_t plain_room(std::string_view v, bool& plain) {
        plain = plain && json_scan::find_string_special(v.data(), v.data() + v.size()) ==
                             v.data() + v.size();
        return v.size() + 2;
    }
    template <class Text>
    static std::size_t plain_room(const std::optional<Text>& v, bool& plain) {
        return v ? plain_room(std::string_view(*v), plain) : 4;
    }
    static std::size_t plain_room(const std::optional<double>& v, bool& plain) {
        plain = plain && !v;
        return 4;
    }

    // In quotes: 32 bytes at most for the years a plain record holds.
    static char* put(char* p, const Timestamp& v) {
        *p++ = '"';
        p = write_rfc3339(p, v);
        *p++ = '"';
        return p;
    }
    static char* put(char* p, std::uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }
    static char* put(char* p, bool v) {
        const std::string_view text = v ? "true" : "false";
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    static char* put(char* p, std::string_view v) {
        *p++ = '"';
        std::memcpy(p, v.data(), v.size());
        p += v.size();
        *p++ = '"';
        return p;
    }
    template <class Text>
    static char* put(char* p, const std::optional<Text>& v) {
        if (v) {
            return put(p, std::string_view(*v));
        }
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    static char* put(char* p, const std::optional<double>&) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }

    std::string& out_;
};

// Reads any text through the cursor: white space, keys in any order, unknown keys (read over)
// and absent defaulted fields; a repeated key fails, and so does a missing required one (the
// first in field order).
class CursorReader {
  public:
    explicit CursorReader(JsonCursor& c) : c_(c) {}

    bool value(Timestamp& v) { return c_.read_timestamp(v); }
    bool value(std::string& v) { return c_.read_string(v); }
    bool value(RecordText& v) {
        std::string text;
        if (!c_.read_string(text)) {
            return false;
        }
        v = RecordText(text);
        return true;
    }
    bool value(std::uint64_t& v) { return c_.read_u64(v); }
    bool value(std::uint8_t& v) { return c_.read_u8(v); }
    bool value(bool& v) { return c_.read_bool(v); }
    bool value(double& v) { return c_.read_f64(v); }
    template <class T>
    bool value(std::optional<T>& v) {
        if (c_.at_null()) {
            v.reset();
            return c_.read_null();
        }
        T inner{};
        if (!value(inner)) {
            return false;
        }
        v = std::move(inner);
        return true;
    }
    template <class Element>
    bool value(std::vector<Element>& v) {
        if (!c_.begin_array("a sequence")) {
            return false;
        }
        for (;;) {
            bool end = false;
            if (!c_.next_element(end)) {
                return false;
            }
            if (end) {
                return true;
            }
            if (!value(v.emplace_back())) {
                return false;
            }
        }
    }
    template <Record R>
    bool value(R& v) {
        // A defaulted field left out reads as the record's initializer gives it.
        [[maybe_unused]] static const R fresh{};
        for_each_field<R>([&](auto field) {
            if constexpr (!field.is_required) {
                v.*field.member = fresh.*field.member;
            }
        });
        std::uint32_t seen = 0;
        const std::string_view expected(kStructName<R>.data(), kStructName<R>.size());
        const bool read = for_each_member(c_, expected, [&](std::string_view key) {
            bool ok = true;
            bool known = false;
            for_each_field<R>([&](auto field) {
                if (known || field.key != key) {
                    return;
                }
                known = true;
                const std::uint32_t bit = 1u << field.index;
                if ((seen & bit) != 0) {
                    ok = c_.fail("duplicate field `" + std::string(field.key) + "`");
                    return;
                }
                seen |= bit;
                ok = value(v.*field.member);
            });
            return known ? ok : c_.skip_value();
        });
        if (!read) {
            return false;
        }
        bool complete = true;
        for_each_field<R>([&](auto field) {
            if (complete && field.is_required && (seen & (1u << field.index)) == 0) {
                complete = c_.fail("missing field `" + std::string(field.key) + "`");
            }
        });
        return complete;
    }

  private:
    JsonCursor& c_;
};

// Reads exactly the compact form the writer produces (keys in order, no white space, no
// escapes in texts). Any other text makes it give up, and the cursor reader takes over, so
// the results of both are the same for every text this one accepts. Only the bodies of texts
// are checked for UTF-8 here: everything else it accepts is ASCII.
class CompactReader {
  public:
    explicit CompactReader(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size()) {}

    bool at_end() const { return p_ == end_; }

    bool value(Timestamp& out) {
        // The written form first, at each length it takes: a body it reads holds no quote, so
        // the text ends at the first quote after it.
        if (p_ < end_ && *p_ == '"') {
            for (const std::size_t n : {20, 24, 27, 30}) {
                if (static_cast<std::size_t>(end_ - p_) > n + 1 && p_[n + 1] == '"') {
                    if (const auto t = parse_written_rfc3339_utc(std::string_view(p_ + 1, n))) {
                        out = *t;
                        p_ += n + 2;
                        return true;
                    }
                    break;
                }
            }
        }
        std::string_view body;
        if (!string_body(body)) {
            return false;
        }
        // No UTF-8 check: the reader takes ASCII only, but for the U+2212 of an offset.
        const auto t = parse_log_rfc3339(body);
        if (!t) {
            return false;
        }
        out = *t;
        return true;
    }
    // Texts are built at their length: assigned to an empty string, they would take more.
    bool value(std::string& out) {
        std::string_view body;
        if (!utf8_body(body)) {
            return false;
        }
        out = std::string(body);
        return true;
    }
    template <class Text>
    requires std::is_same_v<Text, std::string> || std::is_same_v<Text, RecordText>
    bool value(std::optional<Text>& out) {
        if (lit("null")) {
            out.reset();
            return true;
        }
        std::string_view body;
        if (!utf8_body(body)) {
            return false;
        }
        out.emplace(body);
        return true;
    }
    bool value(std::uint64_t& v) {
        if (p_ >= end_) {
            return false;
        }
        if (*p_ == '0') {
            v = 0;
            ++p_;
            return p_ >= end_ || !(*p_ >= '0' && *p_ <= '9');
        }
        // Nineteen digits cannot overflow; a twentieth is checked, a twenty-first never fits.
        const auto digit = [&](const char* q) {
            return q < end_ ? static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0' : 10u;
        };
        const char* q = p_;
        std::uint64_t x = 0;
        for (unsigned d; q - p_ < 19 && (d = digit(q)) < 10; ++q) {
            x = x * 10 + d;
        }
        if (q == p_) {
            return false;
        }
        if (const unsigned d = digit(q); d < 10) {
            if (__builtin_mul_overflow(x, 10u, &x) || __builtin_add_overflow(x, d, &x) ||
                digit(++q) < 10) {
                return false;
            }
        }
        v = x;
        p_ = q;
        return p_ >= end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
    }
    bool value(std::uint8_t& out) {
        std::uint64_t v = 0;
        if (!value(v) || v > 255) {
            return false;
        }
        out = static_cast<std::uint8_t>(v);
        return true;
    }
    bool value(bool& out) {
        if (lit("true")) {
            out = true;
            return true;
        }
        if (lit("false")) {
            out = false;
            return true;
        }
        return false;
    }
    template <class T>
    bool value(std::optional<T>& out) {
        if (lit("null")) {
            out.reset();
            return true;
        }
        // Read in place: on failure the whole text goes to the cursor reader.
        return value(out ? *out : out.emplace());
    }
    bool value(double& out) {
        bool integral = false;
        const std::size_t n =
            json_number_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), integral);
        if (n == 0) {
            return false;
        }
        double v = 0;
        const auto [ptr, ec] = json::f64_from_chars(p_, p_ + n, v);
        if (ec != std::errc() || ptr != p_ + n) {
            return false;
        }
        out = v;
        p_ += n;
        return true;
    }
    template <class Element>
    bool value(std::vector<Element>& out) {
        if (!lit("[")) {
            return false;
        }
        if (lit("]")) {
            return true;
        }
        do {
            if (!value(out.emplace_back())) {
                return false;
            }
        } while (lit(","));
        return lit("]");
    }
    template <Record R>
    bool value(R& out) {
        return all_fields<R>([&](auto field) {
                   return lit(field.opening_text) && value(out.*field.member);
               }) &&
               lit("}");
    }

  private:
    // The bytes of a constant at the reader, compared a word at a time.
    template <std::size_t N>
    [[gnu::always_inline]] bool lit(const std::array<char, N>& s) {
        return lit_bytes<N>(s.data());
    }
    template <std::size_t N>
    [[gnu::always_inline]] bool lit(const char (&s)[N]) {
        return lit_bytes<N - 1>(s);
    }
    template <std::size_t N>
    [[gnu::always_inline]] bool lit_bytes(const char* s) {
        if (static_cast<std::size_t>(end_ - p_) < N) {
            return false;
        }
        bool same = true;
        if constexpr (N >= 8) {
            // Whole words, the last one overlapping the one before it when N is no multiple of 8.
            std::uint64_t diff = 0;
            for (std::size_t i = 0; i + 8 <= N; i += 8) {
                diff |= word<std::uint64_t>(p_ + i) ^ word<std::uint64_t>(s + i);
            }
            if constexpr (N % 8 != 0) {
                diff |= word<std::uint64_t>(p_ + N - 8) ^ word<std::uint64_t>(s + N - 8);
            }
            same = diff == 0;
        } else if constexpr (N >= 4) {
            same = ((word<std::uint32_t>(p_) ^ word<std::uint32_t>(s)) |
                    (word<std::uint32_t>(p_ + N - 4) ^ word<std::uint32_t>(s + N - 4))) == 0;
        } else {
            for (std::size_t i = 0; i < N; ++i) {
                same = same && p_[i] == s[i];
            }
        }
        if (!same) {
            return false;
        }
        p_ += N;
        return true;
    }
    template <class Word>
    static Word word(const char* p) {
        Word w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    // The body of the text at the reader, which holds no escape or control character.
    bool string_body(std::string_view& body) {
        if (p_ >= end_ || *p_ != '"') {
            return false;
        }
        const char* q = json_find_string_special(p_ + 1, end_);
        if (q >= end_ || *q != '"') {
            return false;
        }
        body = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
        p_ = q + 1;
        return true;
    }
    // The same, when it is well-formed UTF-8.
    bool utf8_body(std::string_view& body) {
        if (!string_body(body)) {
            return false;
        }
        unsigned char high = 0;
        for (const char c : body) {
            high |= static_cast<unsigned char>(c);
        }
        return high < 0x80 || is_valid_utf8(body);
    }

    const char* p_;
    const char* end_;
};

}  // namespace

PiUsageEventField pi_usage_event_field_index(std::string_view key) {
    return field_index<PiUsageEvent, PiUsageEventField>(key);
}
CodexTokenEventField codex_token_event_field_index(std::string_view key) {
    return field_index<codex::TokenEvent, CodexTokenEventField>(key);
}
ClaudeTokenEventField claude_token_event_field_index(std::string_view key) {
    return field_index<ClaudeTokenEvent, ClaudeTokenEventField>(key);
}

void serialize_pi_token_breakdown(std::string& out, const PiTokenBreakdown& tokens) {
    CompactWriter(out).value(tokens);
}
void serialize_pi_usage_event(std::string& out, const PiUsageEvent& event) {
    CompactWriter(out).value(event);
}
void serialize_grok_token_event(std::string& out, const grok::TokenEvent& event) {
    CompactWriter(out).value(event);
}
void serialize_codex_token_event(std::string& out, const codex::TokenEvent& event) {
    CompactWriter(out).value(event);
}
void serialize_claude_token_event(std::string& out, const ClaudeTokenEvent& event) {
    CompactWriter(out).value(event);
}

bool deserialize_token_breakdown(JsonCursor& cursor, PiTokenBreakdown& out) {
    return CursorReader(cursor).value(out);
}
bool deserialize_pi_usage_event(JsonCursor& cursor, PiUsageEvent& out) {
    return CursorReader(cursor).value(out);
}
bool deserialize_grok_token_event(JsonCursor& cursor, grok::TokenEvent& out) {
    return CursorReader(cursor).value(out);
}
bool deserialize_codex_token_event(JsonCursor& cursor, codex::TokenEvent& out) {
    return CursorReader(cursor).value(out);
}
bool deserialize_claude_token_event(JsonCursor& cursor, ClaudeTokenEvent& out) {
    return CursorReader(cursor).value(out);
}

template <class Event>
std::string serialize_cached_log_events(const CachedLogEvents<Event>& value) {
    std::string out;
    out.reserve(48 + value.events.size() * 320);
    CompactWriter(out).value(value);
    return out;
}

template <class Event>
std::expected<CachedLogEvents<Event>, std::string> deserialize_cached_log_events(
    std::string_view text) {
    CachedLogEvents<Event> out;
    out.events.reserve(compact_record_estimate<Event>(text));
    CompactReader compact(text);
    if (compact.value(out) && compact.at_end()) {
        return out;
    }
    if (!is_valid_utf8(text)) {
        return std::unexpected(std::string("invalid unicode code point"));
    }
    out.events.clear();
    JsonCursor cursor(text);
    if (!CursorReader(cursor).value(out) || !cursor.finish()) {
        return std::unexpected(cursor.error());
    }
    return out;
}

template std::string serialize_cached_log_events(const CachedLogEvents<PiUsageEvent>&);
template std::string serialize_cached_log_events(const CachedLogEvents<grok::TokenEvent>&);
template std::string serialize_cached_log_events(const CachedLogEvents<codex::TokenEvent>&);
template std::string serialize_cached_log_events(const CachedLogEvents<ClaudeTokenEvent>&);
template std::expected<CachedLogEvents<PiUsageEvent>, std::string> deserialize_cached_log_events(
    std::string_view);
template std::expected<CachedLogEvents<grok::TokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);
template std::expected<CachedLogEvents<codex::TokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);
template std::expected<CachedLogEvents<ClaudeTokenEvent>, std::string>
    deserialize_cached_log_events(std::string_view);

}  // namespace tallyfern::usage
