#include "shell/command_wiring.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "platform/environment.hpp"
#include "platform/shell_opener.hpp"

namespace tallyfern::shell {
namespace {

// The dispatcher's reply channel over the page's reply.
class ForwardedReply final : public commands::CommandReply {
  public:
    explicit ForwardedReply(std::shared_ptr<ChannelReply> reply) : reply_(std::move(reply)) {}
    void resolve(std::string json) override { reply_->resolve(std::move(json)); }
    void reject(std::string json) override { reply_->reject(std::move(json)); }

  private:
    std::shared_ptr<ChannelReply> reply_;
};

}  // namespace

std::shared_ptr<const commands::CommandContext> command_context_for(
    const app::ManagedState& state, std::shared_ptr<async::Runtime> runtime) {
    auto context = std::make_shared<commands::CommandContext>();
    context->registry = state.registry;
    context->refresh = state.refresh;
    context->settings = state.settings;
    context->pace_alerts = state.pace_alerts;
    context->integration = state.desktop;
    if (state.desktop) {
        context->standalone = state.desktop->standalone_flag();
    }
    context->app = state.refresh_app;
    context->runtime = std::move(runtime);
    context->opener = std::make_shared<platform::SystemShellOpener>(
        std::make_shared<platform::ProcessEnvironment>());
    context->exit_app = [](int code) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
            Qt::QueuedConnection);
    };
    return context;
}

void connect_commands(CommandChannel& channel,
                      std::shared_ptr<const commands::CommandContext> context) {
    channel.set_dispatch([context = std::move(context)](std::string name, std::string args,
                                                        std::shared_ptr<ChannelReply> reply) {
        auto value = nlohmann::json::parse(args, nullptr, false);
        auto payload = value.is_discarded() ? commands::CommandPayload::bytes(std::move(args))
                                            : commands::CommandPayload::json(std::move(value));
        commands::invoke_handler(*context, name, std::move(payload),
                                 std::make_shared<ForwardedReply>(std::move(reply)));
    });
}

}  // namespace tallyfern::shell
