#include "model/settings_arg.hpp"

#include <nlohmann/json.hpp>

namespace tallyfern {
namespace {
constexpr std::string_view kSettingsKey = "settings";
}

json::Result<AppSettings> deserialize_app_settings_arg(const nlohmann::json& value) {
    return json::read_parsed<AppSettings>(value);
}

std::string invalid_command_args_message(std::string_view key, std::string_view command,
                                         std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

std::string missing_command_key_message(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" missing required key ").append(key);
    return out;
}

std::expected<AppSettings, std::string> read_settings_command_arg(const nlohmann::json& args,
                                                                  std::string_view command) {
    const auto it = args.is_object() ? args.find(kSettingsKey) : args.end();
    if (!args.is_object() || it == args.end()) {
        return std::unexpected(invalid_command_args_message(
            kSettingsKey, command, missing_command_key_message(command, kSettingsKey)));
    }
    auto settings = deserialize_app_settings_arg(*it);
    if (!settings) {
        return std::unexpected(
            invalid_command_args_message(kSettingsKey, command, settings.error().message));
    }
    return std::move(*settings);
}

}  // namespace tallyfern
