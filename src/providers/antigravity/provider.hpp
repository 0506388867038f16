#pragma once

// The Antigravity provider: the Gemini and Claude windows that the `agy` tool reports, read only
// when the user asks for a refresh.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "model/descriptor.hpp"
#include "model/provider_error.hpp"
#include "model/snapshot.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/process_runner.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::providers::antigravity {

inline constexpr std::string_view kNotInstalledMessage =
    "Install Antigravity CLI 1.5.22 or later, then refresh.";
inline constexpr std::string_view kRunFailedMessage =
    "Antigravity CLI could not complete the quota check. Try again.";
inline constexpr std::string_view kExitFailedMessage =
    "Run agy usage --json in a terminal to check your CLI version and sign-in.";
inline constexpr std::string_view kNoWindowsMessage =
    "Antigravity CLI returned no readable quota windows.";

struct AntigravitySettings {
    std::shared_ptr<const platform::Environment> environment =
        std::make_shared<platform::ProcessEnvironment>();
    std::shared_ptr<const platform::ProcessRunner> runner =
        std::make_shared<platform::SystemProcessRunner>();
    // How long `agy` may run before it is killed.
    std::chrono::milliseconds time_limit{30'000};
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
};

ProviderDescriptor antigravity_descriptor();

// The `agy` program: "LOCALAPPDATA/agy/bin" when that variable is set, then the absolute PATH
// entries; the first executable regular file (a link to one counts) named "agy".
std::optional<std::filesystem::path> antigravity_find_cli(const platform::Environment& environment);

class AntigravityProvider final : public UsageProvider {
  public:
    explicit AntigravityProvider(AntigravitySettings settings = {})
        : settings_(std::move(settings)) {}

    ProviderDescriptor descriptor() const override { return antigravity_descriptor(); }
    // Whether the tool is installed; it is not run.
    bool detect_credentials() const override;
    // Runs `agy usage --json` and maps its report.
    [[nodiscard]] std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override;
    bool manual_refresh_only() const override { return true; }
    RefreshOutcome refresh() const override { return plain_refresh(*this); }

  private:
    AntigravitySettings settings_;
};

// Removes the token cache that older versions kept. The path itself goes (a link, never its
// target); a folder in its place stays; a failure is only logged.
void antigravity_remove_obsolete_token_cache(const std::filesystem::path& path);

}  // namespace tallyfern::providers::antigravity
