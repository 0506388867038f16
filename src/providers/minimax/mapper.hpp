#pragma once

// The MiniMax token-plan answer as the session and weekly windows of its "general" entry.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/provider_error_enums.hpp"
#include "model/snapshot.hpp"

namespace tallyfern::providers::minimax {

enum class MiniMaxWindow : std::uint8_t { Session, Weekly };

struct MiniMaxPlan {
    std::string plan;                 // "Token Plan"
    std::vector<QuotaWindow> quotas;  // session, weekly
};

// A non-zero base_resp.status_code is NoTokenPlan when its message names the missing token
// plan, else Unavailable; an answer without a readable "general" entry is Unavailable.
[[nodiscard]] std::expected<MiniMaxPlan, MiniMaxError> minimax_check_envelope(
    const nlohmann::json& body);

// One window of the "general" entry; Unavailable when its remaining share is unreadable or
// outside 0..allowance.
[[nodiscard]] std::expected<QuotaWindow, MiniMaxError> minimax_map_remains(
    const nlohmann::json& general, MiniMaxWindow which);

}  // namespace tallyfern::providers::minimax
