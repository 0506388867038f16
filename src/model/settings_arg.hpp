#pragma once

// Reading the settings record from the already parsed `settings` argument of the settings-save
// command. Members are visited in ascending byte order of their keys, so among several bad
// fields the failure names the first in that order; failures carry no position.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/app_settings.hpp"
#include "model/json_read.hpp"

namespace tallyfern {

[[nodiscard]] json::Result<AppSettings> deserialize_app_settings_arg(const nlohmann::json& value);

// "invalid args `{key}` for command `{command}`: {reason}", the rejection of a command whose
// argument cannot be read.
std::string invalid_command_args_message(std::string_view key, std::string_view command,
                                         std::string_view reason);
// "command {command} missing required key {key}", the reason when the argument is absent.
std::string missing_command_key_message(std::string_view command, std::string_view key);

// The `settings` member of a save command's argument object, read as above; on failure the
// whole rejection text.
[[nodiscard]] std::expected<AppSettings, std::string> read_settings_command_arg(
    const nlohmann::json& args, std::string_view command);

}  // namespace tallyfern
