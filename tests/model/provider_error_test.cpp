#include "model/provider_error.hpp"
#include "model/provider_error_enums.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyfern {
namespace {

using K = ProviderErrorKind;

struct Expected {
    ProviderError got;
    K kind;
    std::string message;
};

void expect_all(const std::vector<Expected>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].message);
        EXPECT_EQ(cases[i].got.kind, cases[i].kind);
        EXPECT_EQ(cases[i].got.message, cases[i].message);
        EXPECT_FALSE(cases[i].got.discard_snapshot);
    }
}

TEST(ProviderErrorKind, HasTwoSpellingsPerKind) {
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {"authentication", "Authentication"},
        {"permission", "Permission"},
        {"rateLimited", "RateLimited"},
        {"network", "Network"},
        {"invalidResponse", "InvalidResponse"},
        {"credentialStorage", "CredentialStorage"},
        {"localData", "LocalData"},
        {"storage", "Storage"},
        {"internal", "Internal"},
    };
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        const auto kind = static_cast<K>(i);
        EXPECT_EQ(provider_error_kind_json(kind), spellings[i].first);
        EXPECT_EQ(provider_error_kind_name(kind), spellings[i].second);
    }
}

TEST(HttpStatusRules, LookUpOnly401To429) {
    struct Row {
        std::uint16_t status;
        K rule_a;
        K rule_b;
    };
    const std::vector<Row> rows = {
        {400, K::InvalidResponse, K::InvalidResponse},
        {401, K::Authentication, K::Authentication},
        {402, K::InvalidResponse, K::InvalidResponse},
        {403, K::Permission, K::Authentication},
        {404, K::InvalidResponse, K::InvalidResponse},
        {429, K::RateLimited, K::RateLimited},
        {430, K::InvalidResponse, K::InvalidResponse},
        {500, K::InvalidResponse, K::InvalidResponse},
        {0, K::InvalidResponse, K::InvalidResponse},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(http_status_kind_rule_a(row.status), row.rule_a);
        EXPECT_EQ(http_status_kind_rule_b(row.status), row.rule_b);
        EXPECT_EQ(provider_error_from_kimi({KimiError::Http, row.status}).kind, row.rule_a);
        EXPECT_EQ(provider_error_from_openrouter({OpenRouterError::Http, row.status}).kind,
                  row.rule_b);
        EXPECT_EQ(provider_error_from_zai({ZaiError::Http, row.status}).kind, row.rule_b);
        EXPECT_EQ(provider_error_from_minimax({MiniMaxError::Http, row.status}).kind, row.rule_b);
    }
}

TEST(ProviderErrorConversion, OpenRouter) {
    using E = OpenRouterError;
    expect_all({
        {provider_error_from_openrouter({E::MissingKey}), K::Authentication,
         "Add an OpenRouter API key in Customize to view usage."},
        {provider_error_from_openrouter({E::InvalidKey}), K::Authentication,
         "The OpenRouter API key is invalid. Check it at openrouter.ai/keys."},
        {provider_error_from_openrouter({E::Network}), K::Network,
         "Could not reach OpenRouter. Check your internet connection."},
        {provider_error_from_openrouter({E::Unavailable}), K::InvalidResponse,
         "OpenRouter usage data is temporarily unavailable."},
        {provider_error_from_openrouter({E::Http, 503}), K::InvalidResponse,
         "OpenRouter request failed (HTTP 503)."},
        {provider_error_from_openrouter({E::KeyStorage}), K::CredentialStorage,
         "The OpenRouter API key could not be read or updated."},
    });
}

TEST(ProviderErrorConversion, Zai) {
    using E = ZaiError;
    expect_all({
        {provider_error_from_zai({E::MissingKey}), K::Authentication,
         "Add a Z.ai API key in Customize, set ZAI_API_KEY, or configure "
         "~/.config/tallyfern/zai.json."},
        {provider_error_from_zai({E::RegionNotSet}), K::LocalData,
         "Set TALLYFERN_ZAI_REGION to global or cn and restart Tallyfern."},
        {provider_error_from_zai({E::KeyInvalidInRegion}), K::Authentication,
         "The GLM Coding Plan API key is invalid in this region. Check your key and selected "
         "region."},
        {provider_error_from_zai({E::Network}), K::Network,
         "Could not reach Z.ai. Check your internet connection."},
        {provider_error_from_zai({E::Unavailable}), K::InvalidResponse,
         "Z.ai usage data is temporarily unavailable."},
        {provider_error_from_zai({E::Http, 403}), K::Authentication,
         "Z.ai request failed (HTTP 403)."},
        {provider_error_from_zai({E::NoActivePlan}), K::Permission,
         "No active GLM Coding Plan in the selected region."},
        {provider_error_from_zai({E::KeyStorage}), K::CredentialStorage,
         "The Z.ai API key could not be read or updated."},
    });
}

TEST(ProviderErrorConversion, Kimi) {
    using E = KimiError;
    expect_all({
        {provider_error_from_kimi({E::MissingKey}), K::Authentication,
         "Add a Kimi API key in Customize or set KIMI_API_KEY."},
        {provider_error_from_kimi({E::InvalidKey}), K::Authentication,
         "The Kimi API key is invalid. Check it in the Kimi Code console."},
        {provider_error_from_kimi({E::Network}), K::Network,
         "Could not reach Kimi. Check your internet connection."},
        {provider_error_from_kimi({E::Unavailable}), K::InvalidResponse,
         "Kimi usage data is temporarily unavailable."},
        {provider_error_from_kimi({E::Http, 403}), K::Permission,
         "Kimi request failed (HTTP 403)."},
        {provider_error_from_kimi({E::KeyStorage}), K::CredentialStorage,
         "The Kimi API key could not be read or updated."},
    });
}

TEST(ProviderErrorConversion, MiniMax) {
    using E = MiniMaxError;
    expect_all({
        {provider_error_from_minimax({E::MissingKey}), K::Authentication,
         "Add a MiniMax API key in Customize or set MINIMAX_API_KEY."},
        {provider_error_from_minimax({E::InvalidKey}), K::Authentication,
         "The MiniMax API key is invalid. Check it at minimax.io."},
        {provider_error_from_minimax({E::Network}), K::Network,
         "Could not reach MiniMax. Check your internet connection."},
        {provider_error_from_minimax({E::Unavailable}), K::InvalidResponse,
         "MiniMax usage data is temporarily unavailable."},
        {provider_error_from_minimax({E::Http, 429}), K::RateLimited,
         "MiniMax request failed (HTTP 429)."},
        {provider_error_from_minimax({E::NoTokenPlan}), K::Permission,
         "No active MiniMax token plan. Subscribe at minimax.io to view usage."},
        {provider_error_from_minimax({E::KeyStorage}), K::CredentialStorage,
         "The MiniMax API key could not be read or updated."},
    });
}

TEST(ProviderErrorConversion, Devin) {
    using E = DevinError;
    expect_all({
        {provider_error_from_devin({E::NotLoggedIn}), K::Authentication,
         "Devin is not logged in. Run `devin auth login` or sign in to the Devin app."},
        {provider_error_from_devin({E::LoginExpired}), K::Authentication,
         "Devin login expired. Run `devin auth login` or sign in to the Devin app."},
        {provider_error_from_devin({E::Network}), K::Network,
         "Could not reach Devin. Check your internet connection."},
        {provider_error_from_devin({E::InvalidResponse}), K::InvalidResponse,
         "Devin returned an invalid usage response."},
        {provider_error_from_devin({E::Http, 429}), K::RateLimited,
         "Devin usage request failed (HTTP 429)."},
        // The client reports 401 as LoginExpired; carried in Http it is no authentication.
        {provider_error_from_devin({E::Http, 401}), K::InvalidResponse,
         "Devin usage request failed (HTTP 401)."},
        {provider_error_from_devin({E::QuotaUnavailable}), K::InvalidResponse,
         "Devin quota data is unavailable for this account."},
    });
}

TEST(ProviderErrorConversion, Copilot) {
    using E = CopilotError;
    expect_all({
        {provider_error_from_copilot({E::NotSignedIn}), K::Authentication,
         "Sign in to GitHub Copilot in your editor, or run `gh auth login`, and try again."},
        {provider_error_from_copilot({E::TokenInvalid}), K::Authentication,
         "Your GitHub token is invalid or expired. Run `gh auth login` and try again."},
        {provider_error_from_copilot({E::Network}), K::Network,
         "Could not reach GitHub. Check your internet connection."},
        {provider_error_from_copilot({E::Unavailable}), K::InvalidResponse,
         "Copilot usage data is temporarily unavailable."},
        {provider_error_from_copilot({E::Http, 403}), K::Authentication,
         "Copilot usage request failed (HTTP 403)."},
        {provider_error_from_copilot({E::Http, 429}), K::RateLimited,
         "Copilot usage request failed (HTTP 429)."},
        {provider_error_from_copilot({E::Http, 499}), K::InvalidResponse,
         "Copilot usage request failed (HTTP 499)."},
        {provider_error_from_copilot({E::Http, 500}), K::Network,
         "Copilot usage request failed (HTTP 500)."},
        {provider_error_from_copilot({E::Http, 600}), K::Network,
         "Copilot usage request failed (HTTP 600)."},
        {provider_error_from_copilot({E::UnavailableForAccount}), K::Permission,
         "Copilot usage data is unavailable for this account."},
    });
}

TEST(ProviderErrorConversion, OpenCode) {
    using E = OpenCodeError;
    expect_all({
        {provider_error_from_opencode({E::NotDetected}), K::Authentication,
         "OpenCode was not detected. Sign in to OpenCode Go or use OpenCode locally first."},
        {provider_error_from_opencode({E::LoginUnreadable}), K::CredentialStorage,
         "OpenCode login data could not be read. Sign in to OpenCode Go again."},
        {provider_error_from_opencode({E::DataDirUnreadable}), K::LocalData,
         "The OpenCode data directory could not be read."},
        {provider_error_from_opencode({E::LocalUnavailable}), K::LocalData,
         "OpenCode local usage data is temporarily unavailable."},
        {provider_error_from_opencode({E::LoginInvalid}), K::Authentication,
         "OpenCode Go login data is invalid or expired. Sign in to OpenCode Go again."},
        {provider_error_from_opencode({E::SubscriptionRequired}), K::Permission,
         "OpenCode Go subscription required."},
        {provider_error_from_opencode({E::Network}), K::Network,
         "Could not reach OpenCode Go. Check your internet connection."},
        {provider_error_from_opencode({E::InvalidResponse}), K::InvalidResponse,
         "OpenCode Go returned an invalid usage response."},
        {provider_error_from_opencode({E::Http, 429}), K::RateLimited,
         "OpenCode Go usage request failed (HTTP 429)."},
        {provider_error_from_opencode({E::Http, 500}), K::Network,
         "OpenCode Go usage request failed (HTTP 500)."},
        {provider_error_from_opencode({E::Http, 599}), K::Network,
         "OpenCode Go usage request failed (HTTP 599)."},
        {provider_error_from_opencode({E::Http, 600}), K::InvalidResponse,
         "OpenCode Go usage request failed (HTTP 600)."},
        {provider_error_from_opencode({E::Http, 499}), K::InvalidResponse,
         "OpenCode Go usage request failed (HTTP 499)."},
    });
}

TEST(ProviderErrorConversion, Claude) {
    using E = ClaudeError;
    expect_all({
        {provider_error_from_claude({E::NotLoggedIn}), K::Authentication,
         "Not logged in. Run `claude` to authenticate."},
        {provider_error_from_claude({E::DesktopAppOnly}), K::Authentication,
         "Claude Desktop login found, but its macOS-only encrypted session cannot be reused "
         "safely. Run `claude` in a terminal and sign in once."},
        {provider_error_from_claude({E::TokenExpired}), K::Authentication,
         "Your Claude token expired. Run `claude` to sign in again."},
        {provider_error_from_claude({E::InvalidOAuthUrl}), K::InvalidResponse,
         "Claude OAuth settings contain an invalid URL."},
        {provider_error_from_claude({E::CredentialsChanged}), K::Authentication,
         "Claude login changed during refresh. Refresh again."},
        {provider_error_from_claude({E::RequestFailed, 404}), K::Network,
         "Claude usage request failed (HTTP 404)."},
        {provider_error_from_claude({E::RequestFailed, 429}), K::RateLimited,
         "Claude usage request failed (HTTP 429)."},
        {provider_error_from_claude({E::InvalidResponse}), K::InvalidResponse,
         "Claude returned an invalid usage response."},
        {provider_error_from_claude({E::ConnectionFailed}), K::Network,
         "Could not connect to Claude. Check your internet connection."},
        {provider_error_from_claude({E::LocalUsage}), K::LocalData,
         "Local Claude usage logs could not be processed."},
        {provider_error_from_claude({E::AccountStore, 0, "Tallyfern database is unavailable"}),
         K::Internal, "Claude account settings could not be loaded."},
        {provider_error_from_claude({E::RefreshStateUnavailable}), K::Internal,
         "Claude refresh state is unavailable."},
    });
    // Only Claude's AccountChanged drops the shown snapshot.
    const ProviderError changed = provider_error_from_claude({E::AccountChanged});
    EXPECT_EQ(changed.kind, K::Authentication);
    EXPECT_TRUE(changed.discard_snapshot);
    EXPECT_EQ(changed.message,
              "The Claude account changed while Tallyfern was running. Restart Tallyfern to "
              "reconnect it safely.");
    // The caller's kind is taken as given, and the snapshot is always kept.
    const ProviderError shown = claude_error_from_display(K::Storage, {E::AccountChanged});
    EXPECT_EQ(shown.kind, K::Storage);
    EXPECT_FALSE(shown.discard_snapshot);
}

TEST(ProviderErrorConversion, Codex) {
    using E = CodexError;
    expect_all({
        {provider_error_from_codex({E::NotLoggedIn}), K::Authentication,
         "Not logged in. Run `codex` to authenticate."},
        {provider_error_from_codex({E::ApiKeyOnly}), K::Permission,
         "Subscription usage is unavailable for API-key-only logins. Sign in to Codex with "
         "ChatGPT."},
        {provider_error_from_codex({E::TokenExpired}), K::Authentication,
         "Your Codex access token expired. Run `codex` to sign in again."},
        {provider_error_from_codex({E::InvalidAuth}), K::Authentication,
         "Codex auth data is invalid. Run `codex` to sign in again."},
        // Unlike Claude's, Codex's account change keeps the shown snapshot.
        {provider_error_from_codex({E::AccountChanged}), K::Authentication,
         "The Codex account changed while usage was refreshing. Refresh again."},
        {provider_error_from_codex({E::RequestFailed, 404}), K::Network,
         "Codex usage request failed (HTTP 404)."},
        {provider_error_from_codex({E::RequestFailed, 429}), K::RateLimited,
         "Codex usage request failed (HTTP 429)."},
        {provider_error_from_codex({E::InvalidResponse}), K::InvalidResponse,
         "Codex returned an invalid usage response."},
        {provider_error_from_codex({E::ConnectionFailed}), K::Network,
         "Could not connect to Codex. Check your internet connection."},
        {provider_error_from_codex({E::LocalUsage}), K::LocalData,
         "Local Codex usage logs could not be processed."},
        {provider_error_from_codex({E::Storage}), K::Storage, "Tallyfern cache is unavailable."},
    });
}

TEST(ProviderErrorConversion, Cursor) {
    using E = CursorError;
    expect_all({
        {provider_error_from_cursor({E::NotLoggedIn}), K::Authentication,
         "Not logged in. Sign in via Cursor app or run `agent login`."},
        {provider_error_from_cursor({E::TokenExpired}), K::Authentication,
         "Token expired. Sign in via Cursor app or run `agent login`."},
        {provider_error_from_cursor({E::ConnectionFailed}), K::Network,
         "Could not connect to Cursor. Check your internet connection."},
        {provider_error_from_cursor({E::InvalidResponse}), K::InvalidResponse,
         "Cursor returned an invalid usage response."},
        {provider_error_from_cursor({E::RequestFailed, 404}), K::Network,
         "Cursor usage request failed (HTTP 404)."},
        {provider_error_from_cursor({E::RequestFailed, 429}), K::RateLimited,
         "Cursor usage request failed (HTTP 429)."},
        {provider_error_from_cursor({E::RequestBasedUnavailable, 0, "Carried sentence."}),
         K::Network, "Carried sentence."},
        {provider_error_from_cursor({E::RequestBasedUnavailable, 0, ""}), K::Network, ""},
        {provider_error_from_cursor({E::TotalUsageLimitMissing}), K::InvalidResponse,
         "Total usage limit missing from API response."},
        {provider_error_from_cursor({E::NoActiveSubscription}), K::InvalidResponse,
         "No active Cursor subscription."},
    });
    EXPECT_EQ(cursor_error_from_display(K::Internal, {E::NotLoggedIn}).kind, K::Internal);
}

TEST(ProviderErrorConversion, Grok) {
    using E = GrokError;
    expect_all({
        {provider_error_from_grok({E::NotLoggedIn}), K::Authentication,
         "Grok is not logged in. Run `grok login`."},
        {provider_error_from_grok({E::InvalidAuth}), K::Authentication,
         "Grok login data is invalid. Run `grok login` again."},
        {provider_error_from_grok({E::Expired}), K::Authentication,
         "Grok login expired. Run `grok login` again."},
        {provider_error_from_grok({E::AuthWrite}), K::CredentialStorage,
         "Refreshed Grok credentials could not be saved."},
        {provider_error_from_grok({E::ConnectionFailed}), K::Network,
         "Could not reach Grok. Check your internet connection."},
        {provider_error_from_grok({E::InvalidResponse}), K::InvalidResponse,
         "Grok returned an invalid billing response."},
        {provider_error_from_grok({E::RequestFailed, 404}), K::Network,
         "Grok billing request failed (HTTP 404)."},
        {provider_error_from_grok({E::RequestFailed, 429}), K::RateLimited,
         "Grok billing request failed (HTTP 429)."},
        {provider_error_from_grok({E::LocalUsage}), K::LocalData,
         "Local Grok usage logs could not be processed."},
        {provider_error_from_grok({E::Storage}), K::Storage, "Tallyfern cache is unavailable."},
    });
}

TEST(ProviderErrorConversion, Antigravity) {
    expect_all({
        {antigravity_provider_error(AntigravityFailure::CliMissing), K::LocalData,
         "Install Antigravity CLI 1.5.22 or later, then refresh."},
        {antigravity_provider_error(AntigravityFailure::CliRunFailed), K::LocalData,
         "Antigravity CLI could not complete the quota check. Try again."},
        {antigravity_provider_error(AntigravityFailure::CliExitedNonZero), K::LocalData,
         "Run agy usage --json in a terminal to check your CLI version and sign-in."},
        {antigravity_provider_error(AntigravityFailure::NoQuotaWindows), K::InvalidResponse,
         "Antigravity CLI returned no readable quota windows."},
    });
}

}  // namespace
}  // namespace tallyfern
