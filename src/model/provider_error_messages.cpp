#include <charconv>
#include <string_view>

#include "model/provider_error_enums.hpp"

// The fixed user-facing text of each failure declared in provider_error_enums.hpp.

namespace tallyfern {
namespace {

// Pages named in the texts of the API-key providers.
constexpr std::string_view kOpenRouterKeysPage = "openrouter.ai/keys";
constexpr std::string_view kMiniMaxSite = "minimax.io";

// The text with "{}" replaced by the status in decimal.
std::string with_status(std::string_view before, std::uint16_t status, std::string_view after) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
    std::string out;
    out.reserve(before.size() + 5 + after.size());
    out.append(before);
    out.append(digits, end);
    out.append(after);
    return out;
}

std::string concat(std::string_view a, std::string_view b, std::string_view c) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size());
    out.append(a).append(b).append(c);
    return out;
}

}  // namespace

std::string claude_error_message(const ClaudeError& error) {
    switch (error.variant) {
        case ClaudeError::NotLoggedIn:
            return "Not logged in. Run `claude` to authenticate.";
        case ClaudeError::DesktopAppOnly:
            return "Claude Desktop login found, but its macOS-only encrypted session cannot be "
                   "reused safely. Run `claude` in a terminal and sign in once.";
        case ClaudeError::TokenExpired:
            return "Your Claude token expired. Run `claude` to sign in again.";
        case ClaudeError::InvalidOAuthUrl:
            return "Claude OAuth settings contain an invalid URL.";
        case ClaudeError::CredentialsChanged:
            return "Claude login changed during refresh. Refresh again.";
        case ClaudeError::AccountChanged:
            return "The Claude account changed while Tallyfern was running. Restart Tallyfern to "
                   "reconnect it safely.";
        case ClaudeError::RequestFailed:
            return with_status("Claude usage request failed (HTTP ", error.status, ").");
        case ClaudeError::InvalidResponse:
            return "Claude returned an invalid usage response.";
        case ClaudeError::ConnectionFailed:
            return "Could not connect to Claude. Check your internet connection.";
        case ClaudeError::LocalUsage:
            return "Local Claude usage logs could not be processed.";
        case ClaudeError::AccountStore:
            return "Claude account settings could not be loaded.";
        case ClaudeError::RefreshStateUnavailable:
            return "Claude refresh state is unavailable.";
    }
    return "Claude refresh state is unavailable.";
}

std::string codex_error_message(const CodexError& error) {
    switch (error.variant) {
        case CodexError::NotLoggedIn:
            return "Not logged in. Run `codex` to authenticate.";
        case CodexError::ApiKeyOnly:
            return "Subscription usage is unavailable for API-key-only logins. Sign in to Codex "
                   "with ChatGPT.";
        case CodexError::TokenExpired:
            return "Your Codex access token expired. Run `codex` to sign in again.";
        case CodexError::InvalidAuth:
            return "Codex auth data is invalid. Run `codex` to sign in again.";
        case CodexError::AccountChanged:
            return "The Codex account changed while usage was refreshing. Refresh again.";
        case CodexError::RequestFailed:
            return with_status("Codex usage request failed (HTTP ", error.status, ").");
        case CodexError::InvalidResponse:
            return "Codex returned an invalid usage response.";
        case CodexError::ConnectionFailed:
            return "Could not connect to Codex. Check your internet connection.";
        case CodexError::LocalUsage:
            return "Local Codex usage logs could not be processed.";
        case CodexError::Storage:
            return "Tallyfern cache is unavailable.";
    }
    return "Tallyfern cache is unavailable.";
}

std::string cursor_error_message(const CursorError& error) {
    switch (error.variant) {
        case CursorError::NotLoggedIn:
            return "Not logged in. Sign in via Cursor app or run `agent login`.";
        case CursorError::TokenExpired:
            return "Token expired. Sign in via Cursor app or run `agent login`.";
        case CursorError::ConnectionFailed:
            return "Could not connect to Cursor. Check your internet connection.";
        case CursorError::InvalidResponse:
            return "Cursor returned an invalid usage response.";
        case CursorError::RequestFailed:
            return with_status("Cursor usage request failed (HTTP ", error.status, ").");
        case CursorError::RequestBasedUnavailable:
            return error.text;
        case CursorError::TotalUsageLimitMissing:
            return "Total usage limit missing from API response.";
        case CursorError::NoActiveSubscription:
            return "No active Cursor subscription.";
    }
    return "Cursor returned an invalid usage response.";
}

std::string grok_error_message(const GrokError& error) {
    switch (error.variant) {
        case GrokError::NotLoggedIn:
            return "Grok is not logged in. Run `grok login`.";
        case GrokError::InvalidAuth:
            return "Grok login data is invalid. Run `grok login` again.";
        case GrokError::Expired:
            return "Grok login expired. Run `grok login` again.";
        case GrokError::AuthWrite:
            return "Refreshed Grok credentials could not be saved.";
        case GrokError::ConnectionFailed:
            return "Could not reach Grok. Check your internet connection.";
        case GrokError::InvalidResponse:
            return "Grok returned an invalid billing response.";
        case GrokError::RequestFailed:
            return with_status("Grok billing request failed (HTTP ", error.status, ").");
        case GrokError::LocalUsage:
            return "Local Grok usage logs could not be processed.";
        case GrokError::Storage:
            return "Tallyfern cache is unavailable.";
    }
    return "Tallyfern cache is unavailable.";
}

std::string opencode_error_message(const OpenCodeError& error) {
    switch (error.variant) {
        case OpenCodeError::NotDetected:
            return "OpenCode was not detected. Sign in to OpenCode Go or use OpenCode locally "
                   "first.";
        case OpenCodeError::LoginUnreadable:
            return "OpenCode login data could not be read. Sign in to OpenCode Go again.";
        case OpenCodeError::DataDirUnreadable:
            return "The OpenCode data directory could not be read.";
        case OpenCodeError::LocalUnavailable:
            return "OpenCode local usage data is temporarily unavailable.";
        case OpenCodeError::LoginInvalid:
            return "OpenCode Go login data is invalid or expired. Sign in to OpenCode Go again.";
        case OpenCodeError::SubscriptionRequired:
            return "OpenCode Go subscription required.";
        case OpenCodeError::Network:
            return "Could not reach OpenCode Go. Check your internet connection.";
        case OpenCodeError::InvalidResponse:
            return "OpenCode Go returned an invalid usage response.";
        case OpenCodeError::Http:
            return with_status("OpenCode Go usage request failed (HTTP ", error.status, ").");
    }
    return "OpenCode Go returned an invalid usage response.";
}

std::string devin_error_message(const DevinError& error) {
    switch (error.variant) {
        case DevinError::NotLoggedIn:
            return "Devin is not logged in. Run `devin auth login` or sign in to the Devin app.";
        case DevinError::LoginExpired:
            return "Devin login expired. Run `devin auth login` or sign in to the Devin app.";
        case DevinError::Network:
            return "Could not reach Devin. Check your internet connection.";
        case DevinError::InvalidResponse:
            return "Devin returned an invalid usage response.";
        case DevinError::Http:
            return with_status("Devin usage request failed (HTTP ", error.status, ").");
        case DevinError::QuotaUnavailable:
            return "Devin quota data is unavailable for this account.";
    }
    return "Devin returned an invalid usage response.";
}

std::string copilot_error_message(const CopilotError& error) {
    switch (error.variant) {
        case CopilotError::NotSignedIn:
            return "Sign in to GitHub Copilot in your editor, or run `gh auth login`, and try "
                   "again.";
        case CopilotError::TokenInvalid:
            return "Your GitHub token is invalid or expired. Run `gh auth login` and try again.";
        case CopilotError::Network:
            return "Could not reach GitHub. Check your internet connection.";
        case CopilotError::Unavailable:
            return "Copilot usage data is temporarily unavailable.";
        case CopilotError::Http:
            return with_status("Copilot usage request failed (HTTP ", error.status, ").");
        case CopilotError::UnavailableForAccount:
            return "Copilot usage data is unavailable for this account.";
    }
    return "Copilot usage data is temporarily unavailable.";
}

std::string kimi_error_message(const KimiError& error) {
    switch (error.variant) {
        case KimiError::MissingKey:
            return "Add a Kimi API key in Customize or set KIMI_API_KEY.";
        case KimiError::InvalidKey:
            return "The Kimi API key is invalid. Check it in the Kimi Code console.";
        case KimiError::Network:
            return "Could not reach Kimi. Check your internet connection.";
        case KimiError::Unavailable:
            return "Kimi usage data is temporarily unavailable.";
        case KimiError::Http:
            return with_status("Kimi request failed (HTTP ", error.status, ").");
        case KimiError::KeyStorage:
            return "The Kimi API key could not be read or updated.";
    }
    return "Kimi usage data is temporarily unavailable.";
}

std::string minimax_error_message(const MiniMaxError& error) {
    switch (error.variant) {
        case MiniMaxError::MissingKey:
            return "Add a MiniMax API key in Customize or set MINIMAX_API_KEY.";
        case MiniMaxError::InvalidKey:
            return concat("The MiniMax API key is invalid. Check it at ", kMiniMaxSite, ".");
        case MiniMaxError::Network:
            return "Could not reach MiniMax. Check your internet connection.";
        case MiniMaxError::Unavailable:
            return "MiniMax usage data is temporarily unavailable.";
        case MiniMaxError::Http:
            return with_status("MiniMax request failed (HTTP ", error.status, ").");
        case MiniMaxError::NoTokenPlan:
            return concat("No active MiniMax token plan. Subscribe at ", kMiniMaxSite,
                          " to view usage.");
        case MiniMaxError::KeyStorage:
            return "The MiniMax API key could not be read or updated.";
    }
    return "MiniMax usage data is temporarily unavailable.";
}

std::string openrouter_error_message(const OpenRouterError& error) {
    switch (error.variant) {
        case OpenRouterError::MissingKey:
            return "Add an OpenRouter API key in Customize to view usage.";
        case OpenRouterError::InvalidKey:
            return concat("The OpenRouter API key is invalid. Check it at ", kOpenRouterKeysPage,
                          ".");
        case OpenRouterError::Network:
            return "Could not reach OpenRouter. Check your internet connection.";
        case OpenRouterError::Unavailable:
            return "OpenRouter usage data is temporarily unavailable.";
        case OpenRouterError::Http:
            return with_status("OpenRouter request failed (HTTP ", error.status, ").");
        case OpenRouterError::KeyStorage:
            return "The OpenRouter API key could not be read or updated.";
    }
    return "OpenRouter usage data is temporarily unavailable.";
}

std::string zai_error_message(const ZaiError& error) {
    switch (error.variant) {
        case ZaiError::MissingKey:
            return "Add a Z.ai API key in Customize, set ZAI_API_KEY, or configure "
                   "~/.config/tallyfern/zai.json.";
        case ZaiError::RegionNotSet:
            return "Set TALLYFERN_ZAI_REGION to global or cn and restart Tallyfern.";
        case ZaiError::KeyInvalidInRegion:
            return "The GLM Coding Plan API key is invalid in this region. Check your key and "
                   "selected region.";
        case ZaiError::Network:
            return "Could not reach Z.ai. Check your internet connection.";
        case ZaiError::Unavailable:
            return "Z.ai usage data is temporarily unavailable.";
        case ZaiError::Http:
            return with_status("Z.ai request failed (HTTP ", error.status, ").");
        case ZaiError::NoActivePlan:
            return "No active GLM Coding Plan in the selected region.";
        case ZaiError::KeyStorage:
            return "The Z.ai API key could not be read or updated.";
    }
    return "Z.ai usage data is temporarily unavailable.";
}

}  // namespace tallyfern
