#include "phone/pairing.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <tuple>

#include <fmt/format.h>

#include "model/json_write.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"

namespace tallyfern::phone {
namespace {

struct PairResp {
    std::string token;
};

struct PairRequest {
    std::string code;
    std::string name;
};

bool is_six_digits(std::string_view code) {
    if (code.size() != 6) {
        return false;
    }
    for (const char c : code) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace tallyfern::phone

namespace tallyfern::json {

template <>
struct RecordTraits<phone::PairResp> {
    static constexpr std::string_view name = "PairResp";
    static constexpr auto fields = std::tuple{required("token", &phone::PairResp::token)};
};
template <>
struct RecordTraits<phone::PairRequest> {
    static constexpr std::string_view name = "PairRequest";
    static constexpr auto fields = std::tuple{
        required("code", &phone::PairRequest::code),
        required("name", &phone::PairRequest::name),
    };
};

}  // namespace tallyfern::json

namespace tallyfern::phone {

std::string phone_device_name(const platform::Environment& environment,
                              const std::optional<std::string>& computer_name) {
    std::optional<std::string> chosen = environment.get("HOSTNAME");
    if (!chosen || !utf8::is_valid(*chosen)) {
        chosen = computer_name;
    }
    if (!chosen || !utf8::is_valid(*chosen) || is_blank(*chosen)) {
        return std::string(kDefaultDeviceName);
    }
    return std::string(first_scalars(*chosen, kMaxDeviceNameChars));
}

std::optional<std::string> system_computer_name() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return std::nullopt;
    }
    return std::string(name.data());
}

json::Result<std::string> deserialize_pairing_token(std::string_view text) {
    auto answer = json::read_text<PairResp>(text);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return std::move(answer->token);
}

std::string sync_invalid_response_message(std::string_view detail) {
    return fmt::format("Invalid server response: {}", detail);
}

std::expected<std::string, std::string> pair_phone_request(std::string_view server_url,
                                                           std::string_view code,
                                                           std::string_view device_name,
                                                           const SyncTransport& transport) {
    const std::string base = sync_server_base(server_url);
    if (base.empty()) {
        return std::unexpected(std::string(kServerRequiredMessage));
    }
    if (!is_secure_server_url(base)) {
        return std::unexpected(std::string(kServerNotHttpsMessage));
    }
    const std::string_view trimmed_code = trim_unicode(code);
    if (!is_six_digits(trimmed_code)) {
        return std::unexpected(std::string(kBadCodeMessage));
    }

    const PairRequest body{std::string(trimmed_code), std::string(device_name)};
    auto answer = sync_post_json(base + "/api/pair", json::write_text(body), std::nullopt,
                                 /*read_error_body=*/true, transport);
    if (!answer) {
        const net::HttpError& error = answer.error();
        if (error.failure == net::HttpFailure::NoResponse) {
            return std::unexpected(fmt::format("Could not reach server: {}", error.detail));
        }
        if (!net::is_success_status(error.status)) {
            // The error body could not be read: it counts as empty.
            return std::unexpected(
                fmt::format("Pairing failed ({}): ", http_status_text(error.status)));
        }
        return std::unexpected(sync_invalid_response_message(error.detail));
    }
    if (!net::is_success_status(answer->status)) {
        return std::unexpected(fmt::format("Pairing failed ({}): {}",
                                           http_status_text(answer->status),
                                           utf8::to_valid(answer->body)));
    }
    auto token = deserialize_pairing_token(answer->body);
    if (!token) {
        return std::unexpected(sync_invalid_response_message(token.error().message));
    }
    // The token becomes an Authorization header: a line break in it would add headers.
    if (has_control_character(*token)) {
        return std::unexpected(
            sync_invalid_response_message("the device token holds a control character"));
    }
    return std::move(*token);
}

}  // namespace tallyfern::phone
