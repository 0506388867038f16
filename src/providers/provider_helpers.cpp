#include "providers/provider_helpers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "model/json_lookup.hpp"
#include "model/text.hpp"
#include "platform/secret_text.hpp"

namespace tallyfern::providers {

void wipe_json_strings(nlohmann::json& value) {
    if (value.is_string()) {
        platform::wipe_text(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) {
            wipe_json_strings(item);
        }
    }
}

std::string upper_case_code_point(char32_t code_point) {
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return "\xEF\xBF\xBD";  // not a scalar value
    }
    std::array<UChar, 2> source{};
    std::int32_t source_length = 0;
    U16_APPEND_UNSAFE(source.data(), source_length, static_cast<UChar32>(code_point));
    std::array<UChar, 16> upper{};
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t upper_length = u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()),
                                             source.data(), source_length, "", &status);
    if (U_FAILURE(status)) {
        // Cannot happen for one code point; keep the character as it is.
        std::copy(source.begin(), source.begin() + source_length, upper.begin());
        upper_length = source_length;
    }
    std::string out;
    for (std::int32_t i = 0; i < upper_length;) {
        UChar32 c = 0;
        U16_NEXT(upper.data(), i, upper_length, c);
        std::array<std::uint8_t, 4> utf8{};
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(utf8.data(), n, c);
        out.append(reinterpret_cast<const char*>(utf8.data()), static_cast<std::size_t>(n));
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        length = 0;  // only when the library cannot run at all
    }
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<std::size_t>(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

std::vector<std::string> title_case_words(std::string_view text) {
    std::vector<std::string> words;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());

    const auto add_word = [&](std::int32_t start, std::int32_t end) {
        if (start >= end) {
            return;
        }
        std::string piece(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        for (char& c : piece) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        const auto* piece_bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
        std::int32_t first_end = 0;
        UChar32 first = 0;
        U8_NEXT(piece_bytes, first_end, static_cast<std::int32_t>(piece.size()), first);
        if (first < 0) {
            words.push_back(std::move(piece));  // not UTF-8: left as it is
            return;
        }
        words.push_back(upper_case_code_point(static_cast<char32_t>(first)) +
                        piece.substr(static_cast<std::size_t>(first_end)));
    };

    std::int32_t word_start = 0;
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t here = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c == '-' || c == '_' || (c >= 0 && u_isUWhiteSpace(c))) {
            add_word(word_start, here);
            word_start = offset;
        }
    }
    add_word(word_start, length);
    return words;
}

std::optional<std::string> github_login_is_valid(const nlohmann::json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto found = entry.find("login");
    if (found == entry.end() || !found->is_string()) {
        return std::nullopt;
    }
    const std::string_view login = trim_unicode(found->get_ref<const std::string&>());
    if (login.empty() || login.size() > 100) {
        return std::nullopt;
    }
    for (char c : login) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) {
            return std::nullopt;
        }
    }
    return std::string(login);
}

std::optional<std::string> github_login_from_entries(const nlohmann::json::array_t* entries) {
    if (entries == nullptr) {
        return std::nullopt;
    }
    for (const nlohmann::json& entry : *entries) {
        if (auto login = github_login_is_valid(entry)) {
            return login;
        }
    }
    return std::nullopt;
}

ValueMetric value_metric_single(std::string_view id, std::string_view label, double number) {
    ValueMetric metric;
    metric.id = std::string(id);
    metric.label = std::string(label);
    metric.values.push_back(MetricValue{number, ValueKind::Dollars, std::nullopt, false});
    return metric;
}

std::optional<ValueMetric> openrouter_value_metric_from_field(const nlohmann::json& object,
                                                              std::string_view field,
                                                              std::string_view metric_id,
                                                              std::string_view label) {
    const std::optional<double> number = json::finite_number_at_key(object, field);
    if (!number) {
        return std::nullopt;
    }
    return value_metric_single(metric_id, label, *number > 0 ? *number : 0.0);
}

}  // namespace tallyfern::providers
