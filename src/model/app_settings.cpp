#include "model/app_settings.hpp"

#include "model/json_write.hpp"

namespace tallyfern {

std::string serialize_app_settings(const AppSettings& settings) {
    return json::write_text(settings);
}

json::Result<AppSettings> deserialize_app_settings(std::string_view text) {
    return json::read_text<AppSettings>(text);
}

std::optional<std::size_t> deserialize_app_settings_field(std::string_view key) {
    constexpr auto& fields = json::RecordTraits<AppSettings>::fields;
    std::optional<std::size_t> found;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
            ((!found && field.key == key ? (void)(found = index) : (void)0, ++index), ...);
        },
        fields);
    return found;
}

std::string serialize_notification_preferences(const NotificationPreferences& preferences) {
    return json::write_text(preferences);
}

json::Result<NotificationPreferences> deserialize_notification_settings(std::string_view text) {
    return json::read_text<NotificationPreferences>(text);
}

}  // namespace tallyfern
