#include "commands/claim_commands.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/this_coro.hpp>

#include "async/blocking_pool.hpp"
#include "commands/command_args.hpp"
#include "service/refresh_coordinator.hpp"
#include "service/refresh_loop.hpp"

namespace tallyfern::commands {

namespace {

// The claim as a blocking job (a named type: lambdas holding strings inside a co_await
// expression are miscompiled by some compilers).
struct ClaimJob {
    std::shared_ptr<ResetCreditClaims> claims;
    Timestamp expires_at;
    std::string request_id;

    ResetClaimOutcome operator()() const { return claims->claim(expires_at, request_id); }
};

}  // namespace

asio::awaitable<CommandAnswer> claim_codex_reset_credit(CommandContext context,
                                                        CommandPayload payload) {
    constexpr std::string_view kCommand = "claim_codex_reset_credit";
    if (auto s = require_state(context.reset_claims, kCommand, "claims"); !s) {
        co_return fail_with(s.error());
    }
    if (auto s = require_state(context.refresh, kCommand, "service"); !s) {
        co_return fail_with(s.error());
    }
    if (auto s = require_state(context.settings, kCommand, "settings"); !s) {
        co_return fail_with(s.error());
    }
    if (auto s = require_state(context.pace_alerts, kCommand, "notifications"); !s) {
        co_return fail_with(s.error());
    }
    auto expires_at = read_date_time_arg(payload, kCommand, "expiresAt");
    if (!expires_at) {
        co_return fail_with(expires_at.error());
    }
    auto request_id = read_text_arg(payload, kCommand, "redeemRequestId");
    if (!request_id) {
        co_return fail_with(request_id.error());
    }

    const std::string provider_id(context.reset_claims->provider_id());
    const std::vector<std::string> enabled = context.settings->enabled_provider_ids();
    if (std::find(enabled.begin(), enabled.end(), provider_id) == enabled.end()) {
        co_return fail_with(kCodexNotEnabledMessage);
    }
    ClaimJob job{context.reset_claims, *expires_at, std::move(*request_id)};
    const auto ex = co_await asio::this_coro::executor;
    const auto pending = async::spawn_blocking(ex, std::move(job));
    auto outcome = co_await pending.wait();
    if (!outcome) {
        co_return fail_with(kClaimNotCompletedMessage);
    }
    if (*outcome == ResetClaimOutcome::Failed) {
        co_return providers::serialize_reset_claim_outcome(*outcome);
    }

    const service::RefreshApp app = refresh_app_for(context);
    const std::uint64_t remembered = context.settings->account_revision();
    // The refresh's own failure reaches the page with the provider's state.
    co_await service::refresh_provider(app.service, provider_id, true);
    const UsageState usage = service::service_usage_state(*app.service);
    if (context.settings->account_revision() != remembered) {
        service::emit_settings_state(app);
    }
    service::emit_usage_state(app, usage);
    service::refresh_presentation_update(app, usage);
    if (app.phone) {
        app.phone->push_readings(usage);
    }
    co_return providers::serialize_reset_claim_outcome(*outcome);
}

}  // namespace tallyfern::commands
