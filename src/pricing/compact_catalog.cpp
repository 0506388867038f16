#include "pricing/compact_catalog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "model/json_escape.hpp"
#include "model/number_text.hpp"
#include "model/utf8.hpp"
#include "pricing/records.hpp"

namespace tallyfern::pricing {

namespace {

// Reads the compact form in one pass without a tree of the file: memory stays with the models
// kept, gathered in a vector and sorted once at the end. The grammar is strict JSON (nesting up
// to 128, numbers that fit a double, valid UTF-8 in texts, nothing after the root), and the
// rules are those of the record reader: the root and "models" are objects, "models" is required
// and "retrieved_at" a text or null, each at most once; in a model i, o, cw and cr are required
// numbers, ia, oa, cwa, cra and fast numbers or null, cre a flag or null, none of them twice;
// other members are read over; a later model of the same name wins.
class CompactReader {
  public:
    explicit CompactReader(std::string_view text) : s_(text) {}

    std::expected<CompactCatalog, std::string> read() {
        CompactCatalog catalog;
        if (!read_root(catalog)) {
            return std::unexpected(std::move(error_));
        }
        ws();
        if (i_ != s_.size()) {
            return std::unexpected("trailing characters");
        }
        // Stable, so that of two models of one name the later one comes last and is kept.
        std::stable_sort(models_.begin(), models_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < models_.size(); ++k) {
            if (k + 1 < models_.size() && models_[k + 1].first == models_[k].first) {
                continue;
            }
            catalog.models.emplace_hint(catalog.models.end(), std::move(models_[k].first),
                                        models_[k].second);
        }
        return catalog;
    }

  private:
    static constexpr int kMaxDepth = 128;
    enum Field : std::size_t { kI, kO, kCw, kCr, kIa, kOa, kCwa, kCra, kFast, kCre, kFieldCount };
    static constexpr std::array<std::string_view, kFieldCount> kFieldNames{
        "i", "o", "cw", "cr", "ia", "oa", "cwa", "cra", "fast", "cre"};

    bool fail(std::string message) {
        if (error_.empty()) {
            error_ = std::move(message) + " at offset " + std::to_string(i_);
        }
        return false;
    }
    void ws() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    char peek() {
        ws();
        return i_ < s_.size() ? s_[i_] : '\0';
    }

    // Calls on_member(key) with the position at each member's value.
    template <class OnMember>
    bool members(int depth, OnMember&& on_member) {
        if (depth > kMaxDepth) {
            return fail("recursion limit exceeded");
        }
        ++i_;  // '{'
        if (peek() == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            if (peek() != '"') {
                return fail("key must be a string");
            }
            std::string_view key;
            if (!string(key)) {
                return false;
            }
            if (peek() != ':') {
                return fail("expected `:`");
            }
            ++i_;
            ws();
            if (!on_member(key)) {
                return false;
            }
            const char c = peek();
            ++i_;
            if (c == '}') {
                return true;
            }
            if (c != ',') {
                return fail("expected `,` or `}`");
            }
        }
    }

    // A text; the view is valid until the next text is read.
    bool string(std::string_view& out) {
        const std::size_t start = ++i_;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                out = s_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) {
                break;
            }
            ++i_;
        }
        scratch_.assign(s_.substr(start, i_ - start));
        for (;;) {
            if (i_ >= s_.size()) {
                return fail("EOF while parsing a string");
            }
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                out = scratch_;
                return true;
            }
            if (c < 0x20) {
                return fail("control character found while parsing a string");
            }
            if (c >= 0x80) {
                const std::size_t length = utf8::sequence_length(s_, i_);
                if (length == 0) {
                    return fail("invalid unicode code point");
                }
                scratch_.append(s_.substr(i_, length));
                i_ += length;
                continue;
            }
            if (c != '\\') {
                scratch_.push_back(static_cast<char>(c));
                ++i_;
                continue;
            }
            if (++i_ >= s_.size()) {
                return fail("EOF while parsing a string");
            }
            const char e = s_[i_++];
            if (const int simple = json::simple_escape_value(e); simple >= 0) {
                scratch_.push_back(static_cast<char>(simple));
                continue;
            }
            char32_t cp = 0;
            if (e != 'u' || !hex4(cp)) {
                return fail("invalid escape");
            }
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail("lone leading surrogate in hex escape");
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                char32_t low = 0;
                if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                    return fail("unexpected end of hex escape");
                }
                i_ += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                    return fail("lone leading surrogate in hex escape");
                }
                cp = utf8::from_surrogates(cp, low);
            }
            utf8::append(scratch_, cp);
        }
    }
    bool hex4(char32_t& out) {
        if (s_.size() - i_ < 4) {
            return false;
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = json::hex_digit_value(s_[i_++]);
            if (h < 0) {
                return false;
            }
            out = (out << 4) | static_cast<char32_t>(h);
        }
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }
    bool number(double& out) {
        const std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') {
            ++i_;
        }
        if (i_ >= s_.size()) {
            return fail("EOF while parsing a value");
        }
        if (s_[i_] == '0') {
            ++i_;
        } else if (digit(s_[i_])) {
            while (i_ < s_.size() && digit(s_[i_])) {
                ++i_;
            }
        } else {
            return fail("invalid number");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) {
                return fail("invalid number");
            }
            while (i_ < s_.size() && digit(s_[i_])) {
                ++i_;
            }
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
                ++i_;
            }
            if (i_ >= s_.size() || !digit(s_[i_])) {
                return fail("invalid number");
            }
            while (i_ < s_.size() && digit(s_[i_])) {
                ++i_;
            }
        }
        out = json::decimal_to_f64(s_.substr(start, i_ - start));
        return std::isfinite(out) || fail("number out of range");
    }
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) {
            return fail("expected ident");
        }
        i_ += word.size();
        return true;
    }

    // Reads over any value at `depth` (the depth of the container holding it).
    bool skip(int depth) {
        switch (peek()) {
            case '"': {
                std::string_view ignored;
                return string(ignored);
            }
            case '{':
                return members(depth + 1, [&](std::string_view) { return skip(depth + 1); });
            case '[': {
                if (depth + 1 > kMaxDepth) {
                    return fail("recursion limit exceeded");
                }
                ++i_;
                if (peek() == ']') {
                    ++i_;
                    return true;
                }
                for (;;) {
                    if (!skip(depth + 1)) {
                        return false;
                    }
                    const char c = peek();
                    ++i_;
                    if (c == ']') {
                        return true;
                    }
                    if (c != ',') {
                        return fail("expected `,` or `]`");
                    }
                }
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default: {
                const char c = peek();
                if (c == '-' || digit(c)) {
                    double ignored = 0;
                    return number(ignored);
                }
                return fail(i_ >= s_.size() ? "EOF while parsing a value" : "expected value");
            }
        }
    }

    bool read_root(CompactCatalog& catalog) {
        if (peek() != '{') {
            return skip(0) && fail("invalid type: expected struct CompactCatalog");
        }
        bool seen_models = false;
        bool seen_retrieved = false;
        const bool ok = members(1, [&](std::string_view key) {
            if (key == "models") {
                if (seen_models) {
                    return fail("duplicate field `models`");
                }
                seen_models = true;
                if (peek() != '{') {
                    return skip(1) && fail("invalid type: expected a map");
                }
                return members(2, [&](std::string_view name) { return read_model(name); });
            }
            if (key == "retrieved_at") {
                if (seen_retrieved) {
                    return fail("duplicate field `retrieved_at`");
                }
                seen_retrieved = true;
                const char c = peek();
                if (c == 'n') {
                    return literal("null");
                }
                std::string_view text;
                if (c != '"') {
                    return skip(1) && fail("invalid type: expected a string");
                }
                if (!string(text)) {
                    return false;
                }
                catalog.retrieved_at = std::string(text);
                return true;
            }
            return skip(1);
        });
        return ok && (seen_models || fail("missing field `models`"));
    }

    bool read_model(std::string_view name_view) {
        std::string name(name_view);
        if (peek() != '{') {
            return skip(2) && fail("invalid type: expected struct CompactModel");
        }
        CompactModel model;
        unsigned seen = 0;
        const bool ok = members(3, [&](std::string_view key) {
            std::size_t field = kFieldCount;
            for (std::size_t f = 0; f < kFieldCount; ++f) {
                if (key == kFieldNames[f]) {
                    field = f;
                    break;
                }
            }
            if (field == kFieldCount) {
                return skip(3);
            }
            if ((seen & (1u << field)) != 0) {
                return fail("duplicate field `" + std::string(kFieldNames[field]) + "`");
            }
            seen |= 1u << field;
            const char c = peek();
            if (c == 'n' && field >= kIa) {
                return literal("null");
            }
            if (field == kCre) {
                if (c != 't' && c != 'f') {
                    return skip(3) && fail("invalid type: expected a boolean");
                }
                model.cre = c == 't';
                return literal(c == 't' ? "true" : "false");
            }
            if (c != '-' && !digit(c)) {
                return skip(3) && fail("invalid type: expected f64");
            }
            double v = 0;
            if (!number(v)) {
                return false;
            }
            set_number(model, field, v);
            return true;
        });
        if (!ok) {
            return false;
        }
        for (std::size_t f = 0; f < 4; ++f) {
            if ((seen & (1u << f)) == 0) {
                return fail("missing field `" + std::string(kFieldNames[f]) + "`");
            }
        }
        models_.emplace_back(std::move(name), model_price_from(model));
        return true;
    }

    static void set_number(CompactModel& m, std::size_t field, double v) {
        switch (field) {
            case kI:
                m.i = v;
                break;
            case kO:
                m.o = v;
                break;
            case kCw:
                m.cw = v;
                break;
            case kCr:
                m.cr = v;
                break;
            case kIa:
                m.ia = v;
                break;
            case kOa:
                m.oa = v;
                break;
            case kCwa:
                m.cwa = v;
                break;
            case kCra:
                m.cra = v;
                break;
            case kFast:
                m.fast = v;
                break;
            default:
                break;
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::string scratch_;
    std::string error_;
    std::vector<std::pair<std::string, ModelPrice>> models_;
};

void append_member(std::string& out, std::string_view key, double value) {
    out += ",\"";
    out += key;
    out += "\":";
    json::append_json_number(out, value);
}

void append_optional(std::string& out, std::string_view key, const std::optional<double>& value) {
    if (value) {
        append_member(out, key, *value);
    }
}

}  // namespace

std::expected<CompactCatalog, FeedError> deserialize_compact_catalog(std::string_view bytes) {
    auto catalog = CompactReader(bytes).read();
    if (!catalog) {
        return std::unexpected(FeedError::invalid_json(std::move(catalog.error())));
    }
    return std::move(*catalog);
}

std::string serialize_compact_catalog(const CompactCatalog& catalog) {
    std::string out;
    out.reserve(32 + catalog.models.size() * 96);
    out += "{\"retrieved_at\":";
    if (catalog.retrieved_at) {
        json::append_quoted_bytes(out, *catalog.retrieved_at);
    } else {
        out += "null";
    }
    out += ",\"models\":{";
    bool first = true;
    for (const auto& [name, price] : catalog.models) {
        if (!first) {
            out += ',';
        }
        first = false;
        const CompactModel model = compact_model_from(price);
        json::append_quoted_bytes(out, name);
        out += ":{\"i\":";
        json::append_json_number(out, model.i);
        append_member(out, "o", model.o);
        append_member(out, "cw", model.cw);
        append_member(out, "cr", model.cr);
        append_optional(out, "ia", model.ia);
        append_optional(out, "oa", model.oa);
        append_optional(out, "cwa", model.cwa);
        append_optional(out, "cra", model.cra);
        append_optional(out, "fast", model.fast);
        if (model.cre) {
            out += *model.cre ? ",\"cre\":true" : ",\"cre\":false";
        }
        out += '}';
    }
    out += "}}";
    return out;
}

CompactCatalog pricing_merge_catalog(CompactCatalog builtin, const CompactCatalog& cached) {
    for (const auto& [name, price] : cached.models) {
        builtin.models.insert_or_assign(name, price);
    }
    if (cached.retrieved_at) {
        builtin.retrieved_at = cached.retrieved_at;
    }
    return builtin;
}

}  // namespace tallyfern::pricing
