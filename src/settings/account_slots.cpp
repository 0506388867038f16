#include "settings/account_slots.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "model/json_write.hpp"
#include "model/text.hpp"

namespace tallyfern::settings {
namespace {

constexpr std::string_view kCustomNameKey = "customName";
constexpr std::size_t kSuffixLength = 8;

bool is_hex_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The first 8 lower-case hexadecimal digits of SHA-256("{identity}:{attempt}").
std::string digest_suffix(std::string_view identity_key, std::uint64_t attempt) {
    const std::string input = fmt::format("{}:{}", identity_key, attempt);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    constexpr std::string_view digits = "0123456789abcdef";
    for (std::size_t i = 0; i < kSuffixLength / 2; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

AccountPayload parse_account_payload(std::string_view text) {
    AccountPayload payload = AccountPayload::parse(text, nullptr, false);
    if (payload.is_discarded()) {
        return AccountPayload::object();
    }
    return payload;
}

std::string write_account_payload(const AccountPayload& payload) {
    json::Writer writer;
    json::write_value(writer, payload);
    return writer.take();
}

AccountSlot settings_assign_account_provider_id(
    std::span<const storage::FamilyAccountRecord> records, std::string_view family,
    std::string_view identity_key) {
    for (const storage::FamilyAccountRecord& record : records) {
        if (record.identity_key == identity_key) {
            return AccountSlot{record.provider_id, parse_account_payload(record.payload)};
        }
    }
    if (records.empty()) {
        return AccountSlot{std::string(family), AccountPayload::object()};
    }

    std::set<std::string_view> taken;
    for (const storage::FamilyAccountRecord& record : records) {
        taken.insert(record.provider_id);
    }
    const bool hex_key = identity_key.size() >= kSuffixLength && is_hex_text(identity_key);
    for (std::uint64_t attempt = 0;; ++attempt) {
        const std::string suffix = attempt == 0 && hex_key
                                       ? lower_ascii(identity_key.substr(0, kSuffixLength))
                                       : digest_suffix(identity_key, attempt);
        std::string candidate = fmt::format("{}@{}", family, suffix);
        if (!taken.contains(candidate)) {
            return AccountSlot{std::move(candidate), AccountPayload::object()};
        }
    }
}

std::optional<std::string> account_payload_custom_name(const AccountPayload& payload) {
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto found = payload.find(kCustomNameKey);
    if (found == payload.end() || !found->is_string()) {
        return std::nullopt;
    }
    const std::string_view name = trim_unicode(found->get_ref<const std::string&>());
    if (name.empty()) {
        return std::nullopt;
    }
    return std::string(name);
}

void account_payload_set_custom_name(AccountPayload& payload,
                                     std::optional<std::string_view> name) {
    if (!payload.is_object()) {
        payload = AccountPayload::object();
    }
    const std::string_view trimmed = name ? trim_unicode(*name) : std::string_view();
    if (trimmed.empty()) {
        payload.erase(std::string(kCustomNameKey));
    } else {
        payload[std::string(kCustomNameKey)] = std::string(trimmed);
    }
}

std::expected<std::vector<storage::AccountRecord>, std::string> strip_account_record_custom_names(
    std::vector<storage::AccountRecord> records) {
    for (storage::AccountRecord& record : records) {
        AccountPayload payload;
        try {
            payload = AccountPayload::parse(record.payload);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
        if (payload.is_object()) {
            payload.erase(std::string(kCustomNameKey));
        }
        record.payload = write_account_payload(payload);
    }
    return records;
}

}  // namespace tallyfern::settings
