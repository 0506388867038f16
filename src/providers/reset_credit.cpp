#include "providers/reset_credit.hpp"

namespace tallyfern::providers {

std::string serialize_reset_claim_outcome(ResetClaimOutcome outcome) {
    switch (outcome) {
        case ResetClaimOutcome::Success:
            return "\"success\"";
        case ResetClaimOutcome::NothingToReset:
            return "\"nothingToReset\"";
        case ResetClaimOutcome::NoCredit:
            return "\"noCredit\"";
        case ResetClaimOutcome::Failed:
            break;
    }
    return "\"failed\"";
}

}  // namespace tallyfern::providers
