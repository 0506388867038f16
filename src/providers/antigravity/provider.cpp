#include "providers/antigravity/provider.hpp"

#include <unistd.h>

#include <cerrno>

#include "log/log.hpp"
#include "platform/background_command.hpp"
#include "platform/program_search.hpp"
#include "providers/antigravity/mapper.hpp"

namespace tallyfern::providers::antigravity {

namespace {

constexpr std::string_view kProgram = "agy";

ProviderError local_data_error(std::string_view message) {
    return ProviderError{ProviderErrorKind::LocalData, std::string(message), false};
}

}  // namespace

ProviderDescriptor antigravity_descriptor() {
    ProviderDescriptor d;
    d.id = "antigravity";
    d.display_name = "Antigravity";
    d.short_name = "A";
    d.fallback_enabled = false;
    using enum MetricSection;
    d.metrics = {
        metric_descriptor_new("antigravity.geminiPro", "Session", QuotaSource{"geminiPro", true},
                              true, true, AlwaysVisible, true, "S", std::nullopt),
        metric_descriptor_new("antigravity.geminiWeekly", "Weekly",
                              QuotaSource{"geminiWeekly", false}, true, true, AlwaysVisible, true,
                              "W", std::nullopt),
        metric_descriptor_new("antigravity.argonWeekly", "Argon Weekly",
                              QuotaSource{"argonWeekly", false}, true, true, OnDemand, false, "AW",
                              std::nullopt),
        metric_descriptor_new("antigravity.claude", "Claude", QuotaSource{"claude", true}, true,
                              true, OnDemand, false, "C", std::nullopt),
        metric_descriptor_new("antigravity.claudeWeekly", "Claude Weekly",
                              QuotaSource{"claudeWeekly", false}, true, true, OnDemand, false, "CW",
                              std::nullopt),
    };
    return d;
}

std::optional<std::filesystem::path> antigravity_find_cli(
    const platform::Environment& environment) {
    if (const auto local = environment.get("LOCALAPPDATA"); local && !local->empty()) {
        const std::string bin = (std::filesystem::path(*local) / "agy" / "bin").string();
        if (auto found = platform::find_program_on_path(kProgram, bin)) {
            return found;
        }
    }
    return platform::find_program_on_path(kProgram, environment.get("PATH").value_or(""));
}

bool AntigravityProvider::detect_credentials() const {
    return antigravity_find_cli(*settings_.environment).has_value();
}

std::expected<ProviderSnapshot, ProviderError> AntigravityProvider::fetch_snapshot() const {
    const auto program = antigravity_find_cli(*settings_.environment);
    if (!program) {
        return std::unexpected(local_data_error(kNotInstalledMessage));
    }
    platform::ChildProgram command;
    command.program = program->string();
    command.arguments = {"usage", "--json"};
    command.environment = {{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"}};
    auto ran = platform::run_background_command(*settings_.runner, command, settings_.time_limit);
    if (!ran) {
        log::log_warn("antigravity", "agy usage could not be run: {}", ran.error().message);
        return std::unexpected(local_data_error(kRunFailedMessage));
    }
    if (ran->status != 0) {
        return std::unexpected(local_data_error(kExitFailedMessage));
    }
    std::vector<QuotaWindow> windows = antigravity_map_usage(ran->standard_output);
    if (windows.empty()) {
        return std::unexpected(ProviderError{ProviderErrorKind::InvalidResponse,
                                             std::string(kNoWindowsMessage), false});
    }
    ProviderSnapshot snapshot;
    snapshot.provider_id = "antigravity";
    snapshot.quotas = std::move(windows);
    snapshot.refreshed_at = settings_.clock->now();
    return snapshot;
}

void antigravity_remove_obsolete_token_cache(const std::filesystem::path& path) {
    // unlink removes a link itself and refuses a folder, which stays.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        log::log_warn("antigravity", "could not remove the obsolete token cache");
    }
}

}  // namespace tallyfern::providers::antigravity
