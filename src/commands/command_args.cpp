#include "commands/command_args.hpp"

#include <limits>
#include <utility>

#include "model/settings_arg.hpp"
#include "platform/secret_text.hpp"
#include "settings/key_text.hpp"

namespace tallyfern::commands {
namespace {

std::string_view kind_of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::number_float:
            return "a floating-point number";
        case nlohmann::json::value_t::number_integer:
            return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
        case nlohmann::json::value_t::number_unsigned:
            return "an integer";
        default:
            return "a value of another type";
    }
}

std::string mismatch(std::string_view expected, const nlohmann::json& found) {
    std::string reason = "expected ";
    reason.append(expected).append(", found ").append(kind_of(found));
    return reason;
}

// The value under `key`, or the rejection for a bytes payload or a missing key.
Decoded<const nlohmann::json*> lookup(const CommandPayload& payload, std::string_view command,
                                      std::string_view key) {
    const auto* object = std::get_if<nlohmann::json>(&payload.value);
    if (object == nullptr) {
        return std::unexpected(bytes_payload_message(command, key));
    }
    if (!object->is_object()) {
        return std::unexpected(missing_command_key_message(command, key));
    }
    const auto it = object->find(key);
    if (it == object->end()) {
        return std::unexpected(missing_command_key_message(command, key));
    }
    return &*it;
}

Decoded<std::uint64_t> read_unsigned(const CommandPayload& payload, std::string_view command,
                                     std::string_view key, std::uint64_t max,
                                     std::string_view expected) {
    auto value = lookup(payload, command, key);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    const nlohmann::json& v = **value;
    std::uint64_t number = 0;
    if (v.is_number_unsigned()) {
        number = v.get<std::uint64_t>();
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        number = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else {
        return std::unexpected(invalid_command_args_message(key, command, mismatch(expected, v)));
    }
    if (number > max) {
        return std::unexpected(invalid_command_args_message(
            key, command, "expected " + std::string(expected) + ", found an integer out of range"));
    }
    return number;
}

}  // namespace

Decoded<service::RefreshApp> require_refresh_app(const CommandContext& context,
                                                 std::string_view command) {
    if (auto s = require_state(context.refresh, command, "service"); !s) {
        return std::unexpected(std::move(s.error()));
    }
    if (auto s = require_state(context.settings, command, "settings"); !s) {
        return std::unexpected(std::move(s.error()));
    }
    if (auto s = require_state(context.pace_alerts, command, "notifications"); !s) {
        return std::unexpected(std::move(s.error()));
    }
    return refresh_app_for(context);
}

std::string bytes_payload_message(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return out;
}

std::string missing_state_message(std::string_view command, std::string_view name) {
    std::string out = "command ";
    out.append(command).append(" cannot run: `").append(name).append("` is not available");
    return out;
}

Decoded<std::string> read_text_arg(const CommandPayload& payload, std::string_view command,
                                   std::string_view key) {
    auto value = lookup(payload, command, key);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if (!(*value)->is_string()) {
        return std::unexpected(
            invalid_command_args_message(key, command, mismatch("a string", **value)));
    }
    return (*value)->get<std::string>();
}

Decoded<platform::SecretBytes> take_secret_arg(CommandPayload& payload, std::string_view command,
                                               std::string_view key) {
    auto value = lookup(payload, command, key);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    // lookup found the member in this payload's own object.
    auto& member = const_cast<nlohmann::json&>(**value);
    if (!member.is_string()) {
        return std::unexpected(
            invalid_command_args_message(key, command, mismatch("a string", member)));
    }
    auto& text = member.get_ref<std::string&>();
    platform::SecretBytes secret(text);
    platform::wipe_text(text);
    return secret;
}

Decoded<std::size_t> read_index_arg(const CommandPayload& payload, std::string_view command,
                                    std::string_view key) {
    auto number = read_unsigned(payload, command, key, std::numeric_limits<std::size_t>::max(),
                                "a non-negative integer");
    if (!number) {
        return std::unexpected(std::move(number.error()));
    }
    return static_cast<std::size_t>(*number);
}

Decoded<std::uint32_t> read_u32_arg(const CommandPayload& payload, std::string_view command,
                                    std::string_view key) {
    auto number = read_unsigned(payload, command, key, std::numeric_limits<std::uint32_t>::max(),
                                "a non-negative integer below 4294967296");
    if (!number) {
        return std::unexpected(std::move(number.error()));
    }
    return static_cast<std::uint32_t>(*number);
}

Decoded<std::uint64_t> read_u64_arg(const CommandPayload& payload, std::string_view command,
                                    std::string_view key) {
    return read_unsigned(payload, command, key, std::numeric_limits<std::uint64_t>::max(),
                         "a non-negative integer");
}

Decoded<Timestamp> read_date_time_arg(const CommandPayload& payload, std::string_view command,
                                      std::string_view key) {
    auto value = lookup(payload, command, key);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if (!(*value)->is_string()) {
        return std::unexpected(invalid_command_args_message(
            key, command, mismatch("an RFC 3339 date-time string", **value)));
    }
    auto parsed = parse_rfc3339((*value)->get_ref<const std::string&>());
    if (!parsed) {
        return std::unexpected(invalid_command_args_message(
            key, command, "expected an RFC 3339 date-time: " + parsed.error()));
    }
    return *parsed;
}

}  // namespace tallyfern::commands
