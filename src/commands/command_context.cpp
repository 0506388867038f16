#include "commands/command_context.hpp"

#include <utility>

#include "commands/command_answer.hpp"
#include "model/json_write.hpp"
#include "service/startup_settings.hpp"

namespace tallyfern::commands {

std::string json_sentence(std::string_view sentence) {
    return json::write_text(sentence);
}

service::RefreshApp refresh_app_for(const CommandContext& context) {
    service::RefreshApp app = context.app;
    app.service = context.refresh;
    app.settings = context.settings ? std::make_shared<service::SettingsServiceView>(
                                          context.settings, context.integration)
                                    : nullptr;
    app.pace_alerts = context.pace_alerts;
    return app;
}

}  // namespace tallyfern::commands
