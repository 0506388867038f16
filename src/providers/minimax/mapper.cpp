#include "providers/minimax/mapper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "model/text.hpp"
#include "providers/apikey/json_numbers.hpp"

namespace tallyfern::providers::minimax {
namespace {

using apikey::finite_trimmed_at;
using apikey::member;

constexpr double kTwoTo64 = 18'446'744'073'709'551'616.0;

struct WindowMembers {
    std::string_view id;
    std::string_view label;
    std::string_view status;
    std::string_view remaining;
    std::string_view start;
    std::string_view end;
    std::string_view boost;  // empty: none
    std::uint64_t default_seconds;
};

constexpr WindowMembers kSession{"session",
                                 "Session",
                                 "current_interval_status",
                                 "current_interval_remaining_percent",
                                 "start_time",
                                 "end_time",
                                 "",
                                 18'000};
constexpr WindowMembers kWeekly{"weekly",
                                "Weekly",
                                "current_weekly_status",
                                "current_weekly_remaining_percent",
                                "weekly_start_time",
                                "weekly_end_time",
                                "weekly_boost_permille",
                                604'800};

constexpr std::uint64_t kUnlimitedStatus = 3;

std::optional<Timestamp> end_time(const nlohmann::json& general, const WindowMembers& members) {
    const nlohmann::json* end = member(general, members.end);
    return end == nullptr ? std::nullopt : apikey::epoch_millis_time(*end);
}

bool is_unlimited(const nlohmann::json& general, const WindowMembers& members) {
    const std::optional<double> status = finite_trimmed_at(general, members.status);
    return status &&
           static_cast<std::uint64_t>(std::clamp(*status, 0.0, 65'535.0)) == kUnlimitedStatus;
}

std::uint64_t period_seconds(const nlohmann::json& general, const WindowMembers& members) {
    const std::optional<double> start = finite_trimmed_at(general, members.start);
    const std::optional<double> end = finite_trimmed_at(general, members.end);
    if (!start || !end || !(*start < *end)) {
        return members.default_seconds;
    }
    const double seconds = (*end - *start) / 1'000.0;
    if (seconds >= kTwoTo64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::expected<QuotaWindow, MiniMaxError> minimax_map_remains(const nlohmann::json& general,
                                                             MiniMaxWindow which) {
    const WindowMembers& members = which == MiniMaxWindow::Session ? kSession : kWeekly;
    QuotaWindow window;
    window.id = std::string(members.id);
    window.format = QuotaFormat::Percent;
    window.resets_at = end_time(general, members);
    if (is_unlimited(general, members)) {
        window.label = std::string(members.label) + " (Unlimited)";
        window.used_percent = 0;
        window.period_seconds = members.default_seconds;
        return window;
    }
    double allowance = 100;
    if (!members.boost.empty()) {
        if (const std::optional<double> boost = finite_trimmed_at(general, members.boost)) {
            allowance = *boost * 100.0 / 1'000.0;
        }
    }
    const std::optional<double> remaining = finite_trimmed_at(general, members.remaining);
    if (!remaining || *remaining < 0 || *remaining > allowance) {
        return std::unexpected(MiniMaxError::Unavailable);
    }
    window.label = std::string(members.label);
    window.period_seconds = period_seconds(general, members);
    // An allowance of 0 (a boost of 0) leaves nothing to use up: 0 percent.
    window.used_percent =
        allowance > 0 ? std::clamp((allowance - *remaining) / allowance * 100.0, 0.0, 100.0) : 0.0;
    return window;
}

std::expected<MiniMaxPlan, MiniMaxError> minimax_check_envelope(const nlohmann::json& body) {
    if (const nlohmann::json* base = member(body, "base_resp")) {
        const std::optional<double> code = finite_trimmed_at(*base, "status_code");
        if (code && *code != 0) {
            const nlohmann::json* message = member(*base, "status_msg");
            const std::string text = ascii_lowercase(message != nullptr && message->is_string()
                                                         ? message->get_ref<const std::string&>()
                                                         : std::string("MiniMax error"));
            return std::unexpected(text.find("no token plan") != std::string::npos
                                       ? MiniMaxError::NoTokenPlan
                                       : MiniMaxError::Unavailable);
        }
    }
    const nlohmann::json* remains = member(body, "model_remains");
    if (remains == nullptr || !remains->is_array()) {
        return std::unexpected(MiniMaxError::Unavailable);
    }
    const auto& entries = remains->get_ref<const nlohmann::json::array_t&>();
    const auto general = std::find_if(entries.begin(), entries.end(), [](const nlohmann::json& e) {
        const nlohmann::json* name = member(e, "model_name");
        return name != nullptr && name->is_string() &&
               name->get_ref<const std::string&>() == "general";
    });
    if (general == entries.end()) {
        return std::unexpected(MiniMaxError::Unavailable);
    }
    auto weekly = minimax_map_remains(*general, MiniMaxWindow::Weekly);
    if (!weekly) {
        return std::unexpected(weekly.error());
    }
    auto session = minimax_map_remains(*general, MiniMaxWindow::Session);
    if (!session) {
        return std::unexpected(session.error());
    }
    MiniMaxPlan plan;
    plan.plan = "Token Plan";
    plan.quotas.push_back(std::move(*session));
    plan.quotas.push_back(std::move(*weekly));
    return plan;
}

}  // namespace tallyfern::providers::minimax
