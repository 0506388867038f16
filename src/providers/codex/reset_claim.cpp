#include "providers/codex/reset_claim.hpp"

#include <cmath>
#include <vector>

#include "log/log.hpp"
#include "model/text.hpp"

namespace tallyfern::providers::codex {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "provider:codex";

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}
bool is_rejected(std::uint16_t status) {
    return status == 401 || status == 403;
}

// Milliseconds since the epoch, kept to the years 0000 to 9999.
constexpr std::int64_t kMinMillis = -62'167'219'200'000;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kMaxMillis = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z

// The expiry of a listed credit, in nanoseconds since the epoch split as a Timestamp.
std::optional<Timestamp> credit_expiry(const json& value) {
    if (value.is_string()) {
        auto parsed = parse_rfc3339(value.get_ref<const std::string&>());
        return parsed ? std::optional<Timestamp>(*parsed) : std::nullopt;
    }
    if (value.is_number()) {
        const double seconds = value.get<double>();
        if (!std::isfinite(seconds)) {
            return std::nullopt;
        }
        const double millis = std::round(seconds * 1000.0);  // halves away from zero
        if (millis < static_cast<double>(kMinMillis) || millis > static_cast<double>(kMaxMillis)) {
            return std::nullopt;
        }
        return Timestamp::from_unix_millis(static_cast<std::int64_t>(millis));
    }
    return std::nullopt;
}

// Whether the instants lie at most kExpiryToleranceMillis apart, the gap counted in whole
// milliseconds truncated toward zero.
bool within_tolerance(Timestamp a, Timestamp b) {
    std::int64_t seconds = 0;
    if (__builtin_sub_overflow(a.seconds, b.seconds, &seconds) || seconds > 2 || seconds < -2) {
        return false;
    }
    const std::int64_t nanos =
        seconds * 1'000'000'000 + (static_cast<std::int64_t>(a.nanos) - b.nanos);
    const std::int64_t millis = nanos / 1'000'000;
    return millis <= kExpiryToleranceMillis && millis >= -kExpiryToleranceMillis;
}

// The id of the first credit that is available, expires within the tolerance and has a text id.
std::optional<std::string> choose_credit(const json& list, Timestamp expires_at) {
    const auto credits = list.find("credits");
    if (credits == list.end() || !credits->is_array()) {
        return std::nullopt;
    }
    for (const json& credit : *credits) {
        if (!credit.is_object()) {
            continue;
        }
        const auto status = credit.find("status");
        if (status != credit.end() && status->is_string() &&
            status->get_ref<const std::string&>() != "available") {
            continue;
        }
        const auto expiry_field = credit.find("expires_at");
        if (expiry_field == credit.end()) {
            continue;
        }
        const auto expiry = credit_expiry(*expiry_field);
        if (!expiry) {
            continue;
        }
        if (!within_tolerance(*expiry, expires_at)) {
            continue;
        }
        const auto id = credit.find("id");
        if (id == credit.end() || !id->is_string()) {
            continue;
        }
        return id->get<std::string>();
    }
    return std::nullopt;
}

ResetClaimOutcome consume(const CodexResetClaimService& service,
                          const std::vector<const CodexLogin*>& order, std::string_view credit_id,
                          std::string_view request_id) {
    for (const CodexLogin* login : order) {
        auto answer = codex_consume_reset_credit(service.client(), login->access_token,
                                                 login->account_id, credit_id, request_id);
        if (!answer) {
            log::log_write(log::Level::Error, kTarget, "reset claim consume request failed");
            return ResetClaimOutcome::Failed;
        }
        if (is_rejected(answer->status)) {
            continue;
        }
        if (is_success(answer->status) && answer->body.is_object()) {
            const auto code = answer->body.find("code");
            if (code != answer->body.end() && code->is_string()) {
                const std::string& text = code->get_ref<const std::string&>();
                if (text == "reset" || text == "already_redeemed") {
                    return ResetClaimOutcome::Success;
                }
                if (text == "nothing_to_reset") {
                    return ResetClaimOutcome::NothingToReset;
                }
                if (text == "no_credit") {
                    return ResetClaimOutcome::NoCredit;
                }
            }
        }
        log::log_error(kTarget, "reset claim consume returned an unsupported response (HTTP {})",
                       answer->status);
        return ResetClaimOutcome::Failed;
    }
    return ResetClaimOutcome::Failed;
}

}  // namespace

std::optional<std::string> CodexResetClaimService::remembered(std::string_view request_id) const {
    std::lock_guard lock(mutex_);
    const auto it = redeemed_.find(request_id);
    return it == redeemed_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void CodexResetClaimService::remember(std::string_view request_id, std::string credit_id) {
    std::lock_guard lock(mutex_);
    if (redeemed_.size() >= kRedeemMemoryLimit) {
        redeemed_.clear();
    }
    redeemed_.insert_or_assign(std::string(request_id), std::move(credit_id));
}

std::expected<std::shared_ptr<CodexResetClaimService>, CodexError> codex_reset_claim_service_new(
    const CodexClientSettings& client, CodexAuthSettings auth) {
    auto made = codex_client_new(client);
    if (!made) {
        return std::unexpected(made.error());
    }
    return std::make_shared<CodexResetClaimService>(std::move(*made), std::move(auth));
}

std::expected<std::shared_ptr<CodexResetClaimService>, CodexError> codex_reset_claim_service_new() {
    return codex_reset_claim_service_new(CodexClientSettings{}, CodexAuthSettings{});
}

ResetClaimOutcome codex_claim_reset_credit(CodexResetClaimService& service, Timestamp expires_at,
                                           std::string_view redeem_request_id) {
    const std::string_view id = trim_unicode(redeem_request_id);
    if (id.empty() || id.size() > kRedeemRequestIdMaxBytes) {
        return ResetClaimOutcome::Failed;
    }
    const auto logins = read_codex_auth_tokens(service.auth());
    if (!logins) {
        log::log_write(log::Level::Error, kTarget, "reset claim has no usable credentials");
        return ResetClaimOutcome::Failed;
    }
    std::vector<const CodexLogin*> order;
    for (const CodexLogin& login : *logins) {
        order.push_back(&login);
    }
    if (auto credit = service.remembered(id)) {
        return consume(service, order, *credit, id);
    }

    for (std::size_t i = 0; i < logins->size(); ++i) {
        const CodexLogin& login = (*logins)[i];
        auto list =
            codex_request_reset_credits(service.client(), login.access_token, login.account_id);
        if (!list) {
            log::log_write(log::Level::Error, kTarget, "reset claim list request failed");
            return ResetClaimOutcome::Failed;
        }
        if (is_rejected(list->status)) {
            continue;
        }
        if (!is_success(list->status) || !list->body.is_object()) {
            log::log_error(kTarget, "reset claim list request returned HTTP {}", list->status);
            return ResetClaimOutcome::Failed;
        }
        auto credit = choose_credit(list->body, expires_at);
        if (!credit) {
            return ResetClaimOutcome::NoCredit;
        }
        service.remember(id, *credit);
        std::vector<const CodexLogin*> consume_order{&login};
        for (std::size_t j = 0; j < logins->size(); ++j) {
            if (j != i) {
                consume_order.push_back(&(*logins)[j]);
            }
        }
        return consume(service, consume_order, *credit, id);
    }
    return ResetClaimOutcome::Failed;
}

ResetClaimOutcome CodexResetClaimService::claim(Timestamp expires_at,
                                                std::string_view redeem_request_id) {
    return codex_claim_reset_credit(*this, expires_at, redeem_request_id);
}

}  // namespace tallyfern::providers::codex
