#pragma once

// A provider's rate-limit reset credits as the claim command sees them: the provider object
// that redeems one and the outcomes the page is told.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/timestamp.hpp"

namespace tallyfern::providers {

enum class ResetClaimOutcome : std::uint8_t { Success, NothingToReset, NoCredit, Failed };

// The outcome's name as a JSON text: "\"success\"", "\"nothingToReset\"", "\"noCredit\"",
// "\"failed\"".
std::string serialize_reset_claim_outcome(ResetClaimOutcome outcome);

// Redeems a reset credit; blocks, so it is called on the blocking pool. Vendor-side problems are
// the outcome Failed.
class ResetCreditClaims {
  public:
    virtual ~ResetCreditClaims() = default;
    // The provider whose credits these are, refreshed after a claim.
    virtual std::string_view provider_id() const = 0;
    virtual ResetClaimOutcome claim(Timestamp expires_at, std::string_view redeem_request_id) = 0;
};

}  // namespace tallyfern::providers
