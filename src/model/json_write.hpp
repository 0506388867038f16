#pragma once

// Writing records as JSON text: compact by default (no white space between tokens), keys in the
// order the record declares them (RecordTraits in model/json_read.hpp), an absent optional as
// null unless its field says omit_if_absent(), a non-finite float as null, floats in the
// shortest form that reads back to the same value ("3.0", "0.1", "1e16"), integers without a
// fraction, timestamps as format_rfc3339 gives them, enumerations as their spellings.
//
//     std::string text = json::write_text(snapshot);
//     json::Writer w;  w.begin_object(); w.key("id"); json::write(w, window); w.end_object();
//
// A type with its own form specializes json::Write<T> with
// `static void write(Writer&, const T&)`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/json_escape.hpp"
#include "model/json_read.hpp"
#include "model/timestamp.hpp"

namespace tallyfern::json {

class Writer {
  public:
    // pretty: two-space indentation, one member or element per line, ": " after keys.
    explicit Writer(bool pretty = false) : pretty_(pretty) {}

    void null();
    void boolean(bool value);
    void number(double value);  // null when not finite
    void integer(std::uint64_t value);
    void integer(std::int64_t value);
    void string(std::string_view text);  // invalid UTF-8 is replaced by U+FFFD
    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();
    // An already written JSON value, inserted as it stands.
    void raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void newline_indent();

    struct Level {
        bool object;
        std::size_t count;
    };
    bool pretty_;
    bool after_key_ = false;
    std::vector<Level> levels_;
    std::string out_;
};

template <class T, class Enable = void>
struct Write;

template <class T>
void write(Writer& w, const T& value) {
    Write<T>::write(w, value);
}

template <class T>
std::string write_text(const T& value, bool pretty = false) {
    Writer w(pretty);
    Write<T>::write(w, value);
    return w.take();
}

// Writes a nlohmann value with this writer's number and string forms.
void write_value(Writer& w, const nlohmann::json& value);
void write_value(Writer& w, const nlohmann::ordered_json& value);

template <>
struct Write<std::string> {
    static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct Write<std::string_view> {
    static void write(Writer& w, std::string_view v) { w.string(v); }
};
template <>
struct Write<bool> {
    static void write(Writer& w, bool v) { w.boolean(v); }
};
template <>
struct Write<double> {
    static void write(Writer& w, double v) { w.number(v); }
};
template <>
struct Write<Timestamp> {
    static void write(Writer& w, const Timestamp& v) { w.string(format_rfc3339(v)); }
};
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Write<I> {
    static void write(Writer& w, I v) {
        if constexpr (std::is_unsigned_v<I>) {
            w.integer(static_cast<std::uint64_t>(v));
        } else {
            w.integer(static_cast<std::int64_t>(v));
        }
    }
};
template <SpelledEnum E>
struct Write<E> {
    static void write(Writer& w, E v) { w.string(spelling(v)); }
};
template <class T>
struct Write<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Write<T>::write(w, *v);
        } else {
            w.null();
        }
    }
};
template <class T>
struct Write<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) {
            Write<T>::write(w, item);
        }
        w.end_array();
    }
};

namespace detail {
template <class K>
std::string_view key_text(const K& key) {
    if constexpr (SpelledEnum<K>) {
        return spelling(key);
    } else {
        return key;
    }
}
template <class M>
void write_map(Writer& w, const M& m) {
    w.begin_object();
    for (const auto& [key, value] : m) {
        w.key(key_text(key));
        Write<typename M::mapped_type>::write(w, value);
    }
    w.end_object();
}
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Maps are written in their own iteration order (sorted for std::map).
template <class K, class T, class C, class A>
struct Write<std::map<K, T, C, A>> {
    static void write(Writer& w, const std::map<K, T, C, A>& m) { detail::write_map(w, m); }
};
template <class K, class T, class H, class E, class A>
struct Write<std::unordered_map<K, T, H, E, A>> {
    static void write(Writer& w, const std::unordered_map<K, T, H, E, A>& m) {
        detail::write_map(w, m);
    }
};

template <Record R>
struct Write<R> {
    static void write(Writer& w, const R& record) {
        constexpr auto& fields = RecordTraits<R>::fields;
        w.begin_object();
        std::apply(
            [&](const auto&... field) {
                (
                    [&] {
                        const auto& value = record.*(field.member);
                        using V = std::remove_cvref_t<decltype(value)>;
                        if constexpr (detail::is_optional<V>::value) {
                            if (field.omit_when_absent && !value) {
                                return;
                            }
                        }
                        w.key(field.key);
                        Write<V>::write(w, value);
                    }(),
                    ...);
            },
            fields);
        w.end_object();
    }
};

}  // namespace tallyfern::json
