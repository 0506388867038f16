#include "settings/key_text.hpp"

#include <openssl/crypto.h>

#include <array>

#include "model/json_escape.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"
#include "platform/secret_text.hpp"

namespace tallyfern::settings {
namespace {

constexpr int kMaxDepth = 128;

// A strict RFC 8259 reader over text already known to be valid UTF-8. It validates the whole
// document and only remembers where strings are; decoding is done on request into a buffer
// reserved up front, so it never reallocates and leaves no unwiped copy.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    struct Span {
        std::size_t begin = 0;  // after the opening quote
        std::size_t end = 0;    // at the closing quote
    };

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    void skip_ws() {
        while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                             text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    bool consume(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }

    bool string(Span& span) {
        if (!consume('"')) {
            return false;
        }
        span.begin = pos_;
        while (!at_end()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                span.end = pos_++;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                ++pos_;
                continue;
            }
            ++pos_;
            if (at_end()) {
                return false;
            }
            const char escape = text_[pos_++];
            if (escape == 'u') {
                char32_t unit = 0;
                if (!hex4(unit)) {
                    return false;
                }
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return false;  // a low surrogate on its own
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    char32_t low = 0;
                    if (!consume('\\') || !consume('u') || !hex4(low) || low < 0xDC00 ||
                        low > 0xDFFF) {
                        return false;
                    }
                }
            } else if (json::simple_escape_value(escape) < 0) {
                return false;
            }
        }
        return false;
    }

    bool value(int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        skip_ws();
        switch (peek()) {
            case '{': {
                auto plain = [this](Span, int member_depth) { return value(member_depth + 1); };
                return object(depth, plain);
            }
            case '[':
                return array(depth);
            case '"': {
                Span ignored;
                return string(ignored);
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    // Reads an object; on_member(key span, depth) reads each member's value and returns false
    // when that value is malformed.
    template <class OnMember>
    bool object(int depth, OnMember& on_member) {
        if (!consume('{')) {
            return false;
        }
        skip_ws();
        if (consume('}')) {
            return true;
        }
        for (;;) {
            skip_ws();
            Span key;
            if (!string(key)) {
                return false;
            }
            skip_ws();
            if (!consume(':')) {
                return false;
            }
            skip_ws();
            if (!on_member(key, depth)) {
                return false;
            }
            skip_ws();
            if (consume('}')) {
                return true;
            }
            if (!consume(',')) {
                return false;
            }
        }
    }
    bool array(int depth) {
        if (!consume('[')) {
            return false;
        }
        skip_ws();
        if (consume(']')) {
            return true;
        }
        for (;;) {
            if (!value(depth + 1)) {
                return false;
            }
            skip_ws();
            if (consume(']')) {
                return true;
            }
            if (!consume(',')) {
                return false;
            }
        }
    }

    // Decodes the string at `span` into `out`, which must have room for span's length.
    void decode(Span span, std::vector<unsigned char>& out) const {
        std::size_t i = span.begin;
        while (i < span.end) {
            const char c = text_[i++];
            if (c != '\\') {
                out.push_back(static_cast<unsigned char>(c));
                continue;
            }
            const char escape = text_[i++];
            if (escape != 'u') {
                out.push_back(static_cast<unsigned char>(json::simple_escape_value(escape)));
                continue;
            }
            char32_t cp = read_hex4_at(i);
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                cp = utf8::from_surrogates(cp, read_hex4_at(i + 2));
                i += 6;
            }
            utf8::append(out, cp);
        }
    }

  private:
    bool hex4(char32_t& out) {
        if (pos_ + 4 > text_.size()) {
            return false;
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = json::hex_digit_value(text_[pos_ + k]);
            if (digit < 0) {
                return false;
            }
            out = (out << 4) | static_cast<char32_t>(digit);
        }
        pos_ += 4;
        return true;
    }
    char32_t read_hex4_at(std::size_t at) const {
        char32_t out = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            out = (out << 4) | static_cast<char32_t>(json::hex_digit_value(text_[at + k]));
        }
        return out;
    }
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) {
            return false;
        }
        pos_ += word.size();
        return true;
    }
    bool digits() {
        const std::size_t start = pos_;
        while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
        }
        return pos_ > start;
    }
    bool number() {
        consume('-');
        if (consume('0')) {
            // no leading zeros
        } else if (peek() >= '1' && peek() <= '9') {
            digits();
        } else {
            return false;
        }
        if (consume('.') && !digits()) {
            return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (!consume('+')) {
                consume('-');
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

void wipe_bytes(std::vector<unsigned char>& bytes) {
    if (bytes.capacity() > 0) {
        OPENSSL_cleanse(bytes.data(), bytes.capacity());
    }
    bytes.clear();
}

WipeOnExit::~WipeOnExit() {
    if (text_ != nullptr) {
        platform::wipe_text(*text_);
    }
    if (bytes_ != nullptr) {
        wipe_bytes(*bytes_);
    }
}

std::optional<SecretBytes> trimmed_secret(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return SecretBytes(trimmed);
}

KeyDocumentResult find_key_member(std::string_view text,
                                  std::initializer_list<std::string_view> names) {
    struct Found {
        bool present = false;
        bool is_string = false;
        Reader::Span span;
    };
    std::array<Found, 8> found{};
    if (names.size() > found.size()) {
        return {};
    }

    Reader reader(text);
    std::vector<unsigned char> key_buffer;
    WipeOnExit wipe_key(key_buffer);
    key_buffer.reserve(text.size());

    auto on_member = [&](Reader::Span key, int depth) {
        key_buffer.clear();
        reader.decode(key, key_buffer);
        const std::string_view key_text(reinterpret_cast<const char*>(key_buffer.data()),
                                        key_buffer.size());
        std::size_t index = 0;
        for (const std::string_view name : names) {
            if (name == key_text) {
                break;
            }
            ++index;
        }
        if (index == names.size()) {
            return reader.value(depth + 1);
        }
        Found& slot = found[index];
        slot.present = true;
        slot.is_string = reader.peek() == '"';
        if (slot.is_string) {
            return reader.string(slot.span);
        }
        return reader.value(depth + 1);
    };

    reader.skip_ws();
    if (reader.peek() != '{') {
        return {};
    }
    if (!reader.object(1, on_member)) {
        return {};
    }
    reader.skip_ws();
    if (!reader.at_end()) {
        return {};
    }

    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!found[i].present || !found[i].is_string) {
            continue;
        }
        std::vector<unsigned char> decoded;
        WipeOnExit wipe_decoded(decoded);
        decoded.reserve(found[i].span.end - found[i].span.begin);
        reader.decode(found[i].span, decoded);
        return KeyDocumentResult{
            KeyDocument::Key, SecretBytes(std::string_view(
                                  reinterpret_cast<const char*>(decoded.data()), decoded.size()))};
    }
    return KeyDocumentResult{KeyDocument::NoKey, {}};
}

}  // namespace tallyfern::settings
