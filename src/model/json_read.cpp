#include "model/json_read.hpp"

#include <fmt/format.h>

#include "model/number_text.hpp"

namespace tallyfern::json {
namespace {

// A text as a debug form shows it: quoted, with quotes, backslashes and control characters
// escaped.
void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

bool is_container(const Value& v) {
    return v.kind() == Kind::array || v.kind() == Kind::object;
}

}  // namespace

std::string describe(const Value& value) {
    switch (value.kind()) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::unsigned_integer:
            return fmt::format("integer `{}`", value.as_unsigned());
        case Kind::signed_integer:
            return fmt::format("integer `{}`", value.as_signed());
        case Kind::floating:
            return fmt::format("floating point `{}`", format_f64(value.as_double()));
        case Kind::string: {
            std::string out = "string ";
            append_quoted(out, value.as_string());
            return out;
        }
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
        case Kind::missing:
            break;
    }
    return "nothing";
}

std::string expected_spellings(std::span<const std::string_view> spellings) {
    switch (spellings.size()) {
        case 0:
            return "there are no variants";
        case 1:
            return fmt::format("`{}`", spellings[0]);
        case 2:
            return fmt::format("`{}` or `{}`", spellings[0], spellings[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < spellings.size(); ++i) {
                if (i > 0) {
                    out += ", ";
                }
                out += fmt::format("`{}`", spellings[i]);
            }
            return out;
        }
    }
}

ReadError Reader::invalid_type(const Value& found, std::string_view expected) const {
    if (found.kind() == Kind::missing) {
        return syntax();
    }
    // A streaming reader notices a wrong scalar after reading it, a wrong array or object
    // before entering it.
    const std::size_t offset = is_container(found) ? found.begin() : found.end();
    return ReadError{doc_.locate(
        fmt::format("invalid type: {}, expected {}", describe(found), expected), offset)};
}

ReadError Reader::invalid_value(const Value& found, std::string_view expected) const {
    return ReadError{doc_.locate(
        fmt::format("invalid value: {}, expected {}", describe(found), expected), found.end())};
}

ReadError Reader::custom(const Value& at, std::string_view message) const {
    return ReadError{doc_.locate(message, at.end())};
}

ReadError Reader::custom_at(std::size_t offset, std::string_view message) const {
    return ReadError{doc_.locate(message, offset)};
}

ReadError Reader::missing_field(const Value& object, std::string_view key) const {
    return ReadError{doc_.locate(fmt::format("missing field `{}`", key), object.end())};
}

ReadError Reader::duplicate_field(const Member& member, std::string_view key) const {
    return ReadError{doc_.locate(fmt::format("duplicate field `{}`", key), member.key_end)};
}

ReadError Reader::unknown_variant(const Value& at, std::string_view spelling,
                                  std::span<const std::string_view> spellings) const {
    return ReadError{doc_.locate(
        fmt::format("unknown variant `{}`, expected {}", spelling, expected_spellings(spellings)),
        at.end())};
}

ReadError Reader::unknown_variant_key(const Member& member,
                                      std::span<const std::string_view> spellings) const {
    return ReadError{doc_.locate(
        fmt::format("unknown variant `{}`, expected {}", member.key, expected_spellings(spellings)),
        member.key_end)};
}

ReadError Reader::not_a_variant(const Value& found) const {
    if (found.kind() == Kind::missing) {
        return syntax();
    }
    if (doc_.from_text()) {
        return ReadError{doc_.locate("expected value", found.begin() + 1)};
    }
    return ReadError{fmt::format("invalid type: {}, expected string or map", describe(found))};
}

ReadError Reader::syntax() const {
    if (!doc_.syntax_error()) {
        return ReadError{"EOF while parsing a value"};
    }
    return ReadError{doc_.syntax_error_text()};
}

std::expected<std::string_view, ReadError> Reader::variant_spelling(const Value& v) const {
    if (v.kind() != Kind::string) {
        return std::unexpected(not_a_variant(v));
    }
    return std::string_view(v.as_string());
}

Status Read<std::string>::read(const Value& v, const Reader& r, std::string& out) {
    if (v.kind() != Kind::string) {
        return std::unexpected(r.invalid_type(v, "a string"));
    }
    out = v.as_string();
    return {};
}

Status Read<bool>::read(const Value& v, const Reader& r, bool& out) {
    if (v.kind() != Kind::boolean) {
        return std::unexpected(r.invalid_type(v, "a boolean"));
    }
    out = v.as_bool();
    return {};
}

Status Read<double>::read(const Value& v, const Reader& r, double& out) {
    if (!v.is_number()) {
        return std::unexpected(r.invalid_type(v, "f64"));
    }
    out = v.as_double();
    return {};
}

Status Read<Timestamp>::read(const Value& v, const Reader& r, Timestamp& out) {
    if (v.kind() != Kind::string) {
        return std::unexpected(r.invalid_type(v, "an RFC 3339 formatted date and time string"));
    }
    auto parsed = parse_rfc3339(v.as_string());
    if (!parsed) {
        return std::unexpected(r.custom(v, parsed.error()));
    }
    out = *parsed;
    return {};
}

namespace detail {

Status read_unsigned(const Value& v, const Reader& r, std::uint64_t max, std::string_view name,
                     std::uint64_t& out) {
    switch (v.kind()) {
        case Kind::unsigned_integer:
            if (v.as_unsigned() > max) {
                return std::unexpected(r.invalid_value(v, name));
            }
            out = v.as_unsigned();
            return {};
        case Kind::signed_integer:
            return std::unexpected(r.invalid_value(v, name));
        default:
            return std::unexpected(r.invalid_type(v, name));
    }
}

Status read_signed(const Value& v, const Reader& r, std::int64_t min, std::int64_t max,
                   std::string_view name, std::int64_t& out) {
    switch (v.kind()) {
        case Kind::unsigned_integer:
            if (v.as_unsigned() > static_cast<std::uint64_t>(max)) {
                return std::unexpected(r.invalid_value(v, name));
            }
            out = static_cast<std::int64_t>(v.as_unsigned());
            return {};
        case Kind::signed_integer:
            if (v.as_signed() < min) {
                return std::unexpected(r.invalid_value(v, name));
            }
            out = v.as_signed();
            return {};
        default:
            return std::unexpected(r.invalid_type(v, name));
    }
}

Status read_enum(const Value& v, const Reader& r, std::span<const std::string_view> spellings,
                 std::size_t& index) {
    auto text = r.variant_spelling(v);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        if (spellings[i] == *text) {
            index = i;
            return {};
        }
    }
    return std::unexpected(r.unknown_variant(v, *text, spellings));
}

Status expect_array(const Value& v, const Reader& r) {
    if (v.kind() != Kind::array) {
        return std::unexpected(r.invalid_type(v, "a sequence"));
    }
    return {};
}

Status expect_map(const Value& v, const Reader& r) {
    if (v.kind() != Kind::object) {
        return std::unexpected(r.invalid_type(v, "a map"));
    }
    return {};
}

Status expect_record(const Value& v, const Reader& r, std::string_view name) {
    if (v.kind() != Kind::object) {
        return std::unexpected(r.invalid_type(v, fmt::format("struct {}", name)));
    }
    return {};
}

}  // namespace detail
}  // namespace tallyfern::json
