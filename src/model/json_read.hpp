#pragma once

// Typed record reading from JSON with the program's reading rules and failure texts.
//
// Declaring a record (in the .cpp that reads it, or a header shared by the records' owners):
//
//     struct QuotaWindow { std::string id; QuotaFormat format = QuotaFormat::percent;
//                          std::optional<std::string> unit; bool estimated = false; ... };
//     template <> struct json::RecordTraits<QuotaWindow> {
//         static constexpr std::string_view name = "QuotaWindow";   // "struct QuotaWindow"
//         static constexpr auto fields = std::tuple{
//             json::required("id", &QuotaWindow::id),
//             json::defaulted("format", &QuotaWindow::format),      // missing: keeps initializer
//             json::defaulted("unit", &QuotaWindow::unit).omit_if_absent(),  // written only if set
//             json::defaulted("estimated", &QuotaWindow::estimated),
//         };
//     };
//     template <> struct json::EnumSpellings<QuotaFormat> {   // values 0..N-1 in order
//         static constexpr std::array<std::string_view, 3> spellings{"percent", "dollars",
//         "count"};
//     };
//
// Reading:  json::Result<QuotaWindow> w = json::read_text<QuotaWindow>(text);   // positions
//           json::read_parsed<GrokAuthEntry>(nlohmann_value);                 // no positions
//           if (!w) log(w.error().message);
// Field kinds follow the member types: std::string, bool, double, (u)int8..64, Timestamp,
// enums with EnumSpellings, records with RecordTraits, std::optional<T> (null or missing =
// absent), std::vector<T>, std::map / std::unordered_map from std::string or an enum to T.
// Keys are matched exactly (a second spelling with .or_key("old")), unknown keys skipped, a
// repeated key fails with "duplicate field `k`", missing required ones with "missing field `k`"
// in declaration order. A type with its own rules (a lenient enum, say) specializes
// json::Read<T> with `static Status read(const Value&, const Reader&, T& out)`, building its
// failures with the Reader's functions below. Writing is in model/json_write.hpp.

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/json_value.hpp"
#include "model/timestamp.hpp"

namespace tallyfern::json {

struct ReadError {
    std::string message;  // the whole failure text, with " at line L column C" for text reads
};
template <class T>
using Result = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

// How a found value is named in failure texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_spellings(std::span<const std::string_view> spellings);

// Builds failures for one document; positions are added for text documents only.
class Reader {
  public:
    explicit Reader(const Document& document) : doc_(document) {}

    const Document& document() const { return doc_; }
    bool from_text() const { return doc_.from_text(); }

    // "invalid type: {found}, expected {expected}"
    ReadError invalid_type(const Value& found, std::string_view expected) const;
    // "invalid value: {found}, expected {expected}"
    ReadError invalid_value(const Value& found, std::string_view expected) const;
    // Any other message about a value (a date-time parser's text, say), placed at its end.
    ReadError custom(const Value& at, std::string_view message) const;
    ReadError custom_at(std::size_t offset, std::string_view message) const;
    ReadError missing_field(const Value& object, std::string_view key) const;
    ReadError duplicate_field(const Member& member, std::string_view key) const;
    ReadError unknown_variant(const Value& at, std::string_view spelling,
                              std::span<const std::string_view> spellings) const;
    ReadError unknown_variant_key(const Member& member,
                                  std::span<const std::string_view> spellings) const;
    // A value that is no string where an enumeration is read.
    ReadError not_a_variant(const Value& found) const;
    // The document's syntax error (the text broke off inside or before this value).
    ReadError syntax() const;

    // Fails with the syntax error when the value was cut off.
    [[nodiscard]] Status require_present(const Value& v) const {
        if (v.kind() == Kind::missing) {
            return std::unexpected(syntax());
        }
        return {};
    }
    // Fails unless the value is a string (enumeration rules); returns the spelling.
    [[nodiscard]] std::expected<std::string_view, ReadError> variant_spelling(const Value& v) const;

  private:
    const Document& doc_;
};

// Specialized per type: static Status read(const Value&, const Reader&, T& out).
template <class T, class Enable = void>
struct Read;

// Specialized per enumeration whose values are 0..N-1 in declaration order.
template <class E>
struct EnumSpellings;

// Specialized per record: `name` and `fields` (see the top of this file).
template <class R>
struct RecordTraits;

template <class E>
concept SpelledEnum = std::is_enum_v<E> && requires {
    EnumSpellings<E>::spellings;
};
template <class R>
concept Record = requires {
    RecordTraits<R>::name;
    RecordTraits<R>::fields;
};

template <SpelledEnum E>
constexpr std::string_view spelling(E value) {
    return EnumSpellings<E>::spellings[static_cast<std::size_t>(value)];
}
template <SpelledEnum E>
constexpr std::optional<E> from_spelling(std::string_view text) {
    const auto& all = EnumSpellings<E>::spellings;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == text) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

// ---- record fields ----

template <class R, class T>
struct Field {
    using record_type = R;
    using value_type = T;
    using ReadFn = Status (*)(const Value&, const Reader&, T&);

    std::string_view key;
    T R::*member;
    bool is_required = false;
    bool omit_when_absent = false;
    std::string_view second_key{};
    ReadFn reader = nullptr;

    // An optional member whose key is left out of the JSON when absent (instead of null).
    constexpr Field omit_if_absent() const {
        Field f = *this;
        f.omit_when_absent = true;
        return f;
    }
    // A second spelling that the field also accepts when reading.
    constexpr Field or_key(std::string_view spelling) const {
        Field f = *this;
        f.second_key = spelling;
        return f;
    }
    // Reads this field with a function of its own instead of Read<T>.
    constexpr Field read_with(ReadFn fn) const {
        Field f = *this;
        f.reader = fn;
        return f;
    }
};

// A key that must be present.
template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
    return Field<R, T>{key, member, true};
}
// A key that may be missing: the member then keeps its default (std::nullopt, an empty list, or
// the record's initializer).
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view key, T R::*member) {
    return Field<R, T>{key, member, false};
}

template <class T>
[[nodiscard]] Status read_into(const Value& v, const Reader& r, T& out) {
    return Read<T>::read(v, r, out);
}

template <class T>
[[nodiscard]] Result<T> read_document(const Document& doc) {
    const Reader reader(doc);
    T out{};
    if (auto status = Read<T>::read(doc.root(), reader, out); !status) {
        return std::unexpected(std::move(status.error()));
    }
    if (doc.syntax_error()) {
        return std::unexpected(reader.syntax());
    }
    return out;
}

// Reads a whole JSON text as T; failures carry " at line L column C".
template <class T>
[[nodiscard]] Result<T> read_text(std::string_view text) {
    return read_document<T>(Document::parse(text));
}

// Reads an already parsed value as T: members in ascending key order, no positions.
template <class T>
[[nodiscard]] Result<T> read_parsed(const nlohmann::json& value) {
    return read_document<T>(Document::from_parsed(value));
}

// ---- built-in kinds ----

template <>
struct Read<std::string> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, std::string& out);
};
template <>
struct Read<bool> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, bool& out);
};
template <>
struct Read<double> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, double& out);
};
template <>
struct Read<Timestamp> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, Timestamp& out);
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_unsigned_v<I>) {
        return sizeof(I) == 1 ? "u8" : sizeof(I) == 2 ? "u16" : sizeof(I) == 4 ? "u32" : "u64";
    } else {
        return sizeof(I) == 1 ? "i8" : sizeof(I) == 2 ? "i16" : sizeof(I) == 4 ? "i32" : "i64";
    }
}
[[nodiscard]] Status read_unsigned(const Value& v, const Reader& r, std::uint64_t max,
                                   std::string_view name, std::uint64_t& out);
[[nodiscard]] Status read_signed(const Value& v, const Reader& r, std::int64_t min,
                                 std::int64_t max, std::string_view name, std::int64_t& out);
[[nodiscard]] Status read_enum(const Value& v, const Reader& r,
                               std::span<const std::string_view> spellings, std::size_t& index);
[[nodiscard]] Status expect_array(const Value& v, const Reader& r);
[[nodiscard]] Status expect_map(const Value& v, const Reader& r);
[[nodiscard]] Status expect_record(const Value& v, const Reader& r, std::string_view name);
}  // namespace detail

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Read<I> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, I& out) {
        if constexpr (std::is_unsigned_v<I>) {
            std::uint64_t value = 0;
            auto s = detail::read_unsigned(v, r, std::numeric_limits<I>::max(),
                                           detail::integer_name<I>(), value);
            out = static_cast<I>(value);
            return s;
        } else {
            std::int64_t value = 0;
            auto s = detail::read_signed(v, r, std::numeric_limits<I>::min(),
                                         std::numeric_limits<I>::max(), detail::integer_name<I>(),
                                         value);
            out = static_cast<I>(value);
            return s;
        }
    }
};

template <SpelledEnum E>
struct Read<E> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, E& out) {
        std::size_t index = 0;
        const auto& all = EnumSpellings<E>::spellings;
        auto s = detail::read_enum(v, r, std::span<const std::string_view>(all.data(), all.size()),
                                   index);
        if (s) {
            out = static_cast<E>(index);
        }
        return s;
    }
};

template <class T>
struct Read<std::optional<T>> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, std::optional<T>& out) {
        if (v.kind() == Kind::null) {
            out.reset();
            return {};
        }
        if (auto s = r.require_present(v); !s) {
            return s;
        }
        T inner{};
        auto s = Read<T>::read(v, r, inner);
        if (s) {
            out = std::move(inner);
        }
        return s;
    }
};

template <class T>
struct Read<std::vector<T>> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, std::vector<T>& out) {
        if (auto s = detail::expect_array(v, r); !s) {
            return s;
        }
        out.clear();
        out.reserve(v.items().size());
        for (const Value& item : v.items()) {
            out.emplace_back();
            if (auto s = Read<T>::read(item, r, out.back()); !s) {
                return s;
            }
        }
        if (!v.complete()) {
            return std::unexpected(r.syntax());
        }
        return {};
    }
};

// Keys of map fields: text as it stands, or an enumeration spelling.
template <class K>
struct ReadKey;
template <>
struct ReadKey<std::string> {
    [[nodiscard]] static Status read(const Member& m, const Reader&, std::string& out) {
        out = m.key;
        return {};
    }
};
template <SpelledEnum E>
struct ReadKey<E> {
    [[nodiscard]] static Status read(const Member& m, const Reader& r, E& out) {
        if (auto e = from_spelling<E>(m.key)) {
            out = *e;
            return {};
        }
        const auto& all = EnumSpellings<E>::spellings;
        return std::unexpected(
            r.unknown_variant_key(m, std::span<const std::string_view>(all.data(), all.size())));
    }
};

namespace detail {
// A map read in document order; a repeated key keeps its later value.
template <class M>
[[nodiscard]] Status read_map(const Value& v, const Reader& r, M& out) {
    if (auto s = expect_map(v, r); !s) {
        return s;
    }
    out.clear();
    for (const Member& m : v.members()) {
        typename M::key_type key{};
        if (auto s = ReadKey<typename M::key_type>::read(m, r, key); !s) {
            return s;
        }
        typename M::mapped_type value{};
        if (auto s = Read<typename M::mapped_type>::read(m.value, r, value); !s) {
            return s;
        }
        out.insert_or_assign(std::move(key), std::move(value));
    }
    if (!v.complete()) {
        return std::unexpected(r.syntax());
    }
    return {};
}
}  // namespace detail

template <class K, class T, class C, class A>
struct Read<std::map<K, T, C, A>> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, std::map<K, T, C, A>& out) {
        return detail::read_map(v, r, out);
    }
};
template <class K, class T, class H, class E, class A>
struct Read<std::unordered_map<K, T, H, E, A>> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r,
                                     std::unordered_map<K, T, H, E, A>& out) {
        return detail::read_map(v, r, out);
    }
};

namespace detail {

template <class F>
[[nodiscard]] Status read_field(const F& field, const Value& v, const Reader& r,
                                typename F::record_type& record) {
    auto& target = record.*(field.member);
    if (field.reader != nullptr) {
        if (auto s = r.require_present(v); !s) {
            return s;
        }
        return field.reader(v, r, target);
    }
    return Read<typename F::value_type>::read(v, r, target);
}

template <class R>
[[nodiscard]] Status read_record(const Value& v, const Reader& r, R& out) {
    constexpr auto& fields = RecordTraits<R>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    if (auto s = expect_record(v, r, RecordTraits<R>::name); !s) {
        return s;
    }
    std::array<bool, count> seen{};
    for (const Member& m : v.members()) {
        std::size_t index = count;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index == count && (std::get<I>(fields).key == m.key ||
                                 (!std::get<I>(fields).second_key.empty() &&
                                  std::get<I>(fields).second_key == m.key))
                  ? (void)(index = I)
                  : (void)0),
             ...);
        }
        (std::make_index_sequence<count>{});
        if (index == count) {
            if (!m.value.complete()) {
                return std::unexpected(r.syntax());
            }
            continue;
        }
        Status status;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index == I
                  ? (void)(status = seen[I] ? Status(std::unexpected(
                                                  r.duplicate_field(m, std::get<I>(fields).key)))
                                            : read_field(std::get<I>(fields), m.value, r, out))
                  : (void)0),
             ...);
        }
        (std::make_index_sequence<count>{});
        if (!status) {
            return status;
        }
        seen[index] = true;
    }
    if (!v.complete()) {
        return std::unexpected(r.syntax());
    }
    Status status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((status && std::get<I>(fields).is_required && !seen[I]
              ? (void)(status = std::unexpected(r.missing_field(v, std::get<I>(fields).key)))
              : (void)0),
         ...);
    }
    (std::make_index_sequence<count>{});
    return status;
}

}  // namespace detail

template <Record R>
struct Read<R> {
    [[nodiscard]] static Status read(const Value& v, const Reader& r, R& out) {
        return detail::read_record(v, r, out);
    }
};

}  // namespace tallyfern::json
