#include "commands/command_context.hpp"

#include <utility>

#include "commands/command_answer.hpp"
#include "model/json_write.hpp"
#include "service/startup_settings.hpp"

namespace tallyfern::commands {

std::string json_sentence(std::string_view sentence) {
    return json::write_text(sentence);
}

namespace {

class CodexClaims final : public ResetCreditClaims {
  public:
    explicit CodexClaims(std::shared_ptr<providers::codex::CodexResetClaimService> service)
        : service_(std::move(service)) {}
    ResetClaimOutcome claim(Timestamp expires_at, std::string_view redeem_request_id) override {
        return providers::codex::codex_claim_reset_credit(*service_, expires_at, redeem_request_id);
    }

  private:
    std::shared_ptr<providers::codex::CodexResetClaimService> service_;
};

}  // namespace

std::shared_ptr<ResetCreditClaims> codex_reset_credit_claims(
    std::shared_ptr<providers::codex::CodexResetClaimService> service) {
    if (!service) {
        return nullptr;
    }
    return std::make_shared<CodexClaims>(std::move(service));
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
