#pragma once

// Redeems a rate-limit reset credit: finds the credit with the expiry the panel showed in the
// service's list, consumes it under the caller's redeem request id, and remembers which credit
// each request id redeemed so that a repeated request consumes the same credit.

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/provider_error_enums.hpp"
#include "model/timestamp.hpp"
#include "providers/codex/auth.hpp"
#include "providers/codex/client.hpp"
#include "providers/reset_credit.hpp"

namespace tallyfern::providers::codex {

using providers::ResetClaimOutcome;
using providers::serialize_reset_claim_outcome;

inline constexpr std::size_t kRedeemRequestIdMaxBytes = 128;
inline constexpr std::size_t kRedeemMemoryLimit = 256;
inline constexpr std::int64_t kExpiryToleranceMillis = 999;

// Shared by every claim for the life of the process.
class CodexResetClaimService final : public ResetCreditClaims {
  public:
    CodexResetClaimService(CodexClient client, CodexAuthSettings auth)
        : client_(std::move(client)), auth_(std::move(auth)) {}

    std::string_view provider_id() const override { return "codex"; }
    // codex_claim_reset_credit on this service.
    ResetClaimOutcome claim(Timestamp expires_at, std::string_view redeem_request_id) override;

    const CodexClient& client() const { return client_; }
    const CodexAuthSettings& auth() const { return auth_; }

    // The credit a request id redeemed, if remembered.
    std::optional<std::string> remembered(std::string_view request_id) const;
    // Remembers the credit; a memory of kRedeemMemoryLimit entries or more is emptied first.
    void remember(std::string_view request_id, std::string credit_id);

  private:
    CodexClient client_;
    CodexAuthSettings auth_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> redeemed_;
};

// ConnectionFailed when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<CodexResetClaimService>, CodexError>
codex_reset_claim_service_new();
[[nodiscard]] std::expected<std::shared_ptr<CodexResetClaimService>, CodexError>
codex_reset_claim_service_new(const CodexClientSettings& client, CodexAuthSettings auth);

// Blocks on the login files and up to several requests; every failure is Failed.
ResetClaimOutcome codex_claim_reset_credit(CodexResetClaimService& service, Timestamp expires_at,
                                           std::string_view redeem_request_id);

}  // namespace tallyfern::providers::codex
