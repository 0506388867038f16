#pragma once

// The static description of a Claude provider card: its links and its nine metrics.

#include <string_view>

#include "model/descriptor.hpp"

namespace tallyfern::providers::claude {

inline constexpr std::string_view kClaudeDashboardUrl = "https://claude.ai/settings/usage";

// For an id other than "claude" the metric ids carry the provider id and nothing is pinned by
// default.
ProviderDescriptor claude_descriptor(std::string_view provider_id, std::string_view display_name,
                                     bool fallback_enabled);

}  // namespace tallyfern::providers::claude
