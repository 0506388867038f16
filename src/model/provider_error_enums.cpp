#include "model/provider_error_enums.hpp"

#include <utility>

// The kind of each failure and its ProviderError; the texts are in provider_error_messages.cpp.

namespace tallyfern {
namespace {

using Kind = ProviderErrorKind;

ProviderError make(Kind kind, std::string message, bool discard = false) {
    return ProviderError{kind, std::move(message), discard};
}

// 429 rate limited; every other status a network failure.
Kind rate_limited_or_network(std::uint16_t status) {
    return status == 429 ? Kind::RateLimited : Kind::Network;
}

}  // namespace

ProviderErrorKind http_status_kind_rule_a(std::uint16_t status) {
    switch (status) {
        case 401:
            return Kind::Authentication;
        case 403:
            return Kind::Permission;
        case 429:
            return Kind::RateLimited;
        default:
            return Kind::InvalidResponse;
    }
}

ProviderErrorKind http_status_kind_rule_b(std::uint16_t status) {
    switch (status) {
        case 401:
        case 403:
            return Kind::Authentication;
        case 429:
            return Kind::RateLimited;
        default:
            return Kind::InvalidResponse;
    }
}

ProviderError provider_error_from_openrouter(const OpenRouterError& error) {
    Kind kind = Kind::InvalidResponse;
    switch (error.variant) {
        case OpenRouterError::MissingKey:
        case OpenRouterError::InvalidKey:
            kind = Kind::Authentication;
            break;
        case OpenRouterError::Network:
            kind = Kind::Network;
            break;
        case OpenRouterError::Unavailable:
            kind = Kind::InvalidResponse;
            break;
        case OpenRouterError::Http:
            kind = http_status_kind_rule_b(error.status);
            break;
        case OpenRouterError::KeyStorage:
            kind = Kind::CredentialStorage;
            break;
    }
    return make(kind, openrouter_error_message(error));
}

ProviderError provider_error_from_zai(const ZaiError& error) {
    Kind kind = Kind::InvalidResponse;
    switch (error.variant) {
        case ZaiError::MissingKey:
        case ZaiError::KeyInvalidInRegion:
            kind = Kind::Authentication;
            break;
        case ZaiError::RegionNotSet:
            kind = Kind::LocalData;
            break;
        case ZaiError::Network:
            kind = Kind::Network;
            break;
        case ZaiError::Unavailable:
            kind = Kind::InvalidResponse;
            break;
        case ZaiError::Http:
            kind = http_status_kind_rule_b(error.status);
            break;
        case ZaiError::NoActivePlan:
            kind = Kind::Permission;
            break;
        case ZaiError::KeyStorage:
            kind = Kind::CredentialStorage;
            break;
    }
    return make(kind, zai_error_message(error));
}

ProviderError provider_error_from_kimi(const KimiError& error) {
    Kind kind = Kind::InvalidResponse;
    switch (error.variant) {
        case KimiError::MissingKey:
        case KimiError::InvalidKey:
            kind = Kind::Authentication;
            break;
        case KimiError::Network:
            kind = Kind::Network;
            break;
        case KimiError::Unavailable:
            kind = Kind::InvalidResponse;
            break;
        case KimiError::Http:
            kind = http_status_kind_rule_a(error.status);
            break;
        case KimiError::KeyStorage:
            kind = Kind::CredentialStorage;
            break;
    }
    return make(kind, kimi_error_message(error));
}

ProviderError provider_error_from_minimax(const MiniMaxError& error) {
    Kind kind = Kind::InvalidResponse;
    switch (error.variant) {
        case MiniMaxError::MissingKey:
        case MiniMaxError::InvalidKey:
            kind = Kind::Authentication;
            break;
        case MiniMaxError::Network:
            kind = Kind::Network;
            break;
        case MiniMaxError::Unavailable:
            kind = Kind::InvalidResponse;
            break;
        case MiniMaxError::Http:
            kind = http_status_kind_rule_b(error.status);
            break;
        case MiniMaxError::NoTokenPlan:
            kind = Kind::Permission;
            break;
        case MiniMaxError::KeyStorage:
            kind = Kind::CredentialStorage;
            break;
    }
    return make(kind, minimax_error_message(error));
}

ProviderError provider_error_from_devin(const DevinError& error) {
    Kind kind = Kind::InvalidResponse;
    switch (error.variant) {
        case DevinError::NotLoggedIn:
        case DevinError::LoginExpired:
            kind = Kind::Authentication;
            break;
        case DevinError::Network:
            kind = Kind::Network;
            break;
        case DevinError::InvalidResponse:
        case DevinError::QuotaUnavailable:
            kind = Kind::InvalidResponse;
            break;
        case DevinError::Http:
            kind = error.status == 429 ? Kind::RateLimited : Kind::InvalidResponse;
            break;
    }
    return make(kind, devin_error_message(error));
}

ProviderError provider_error_from_copilot(const CopilotError& error) {
    Kind kind = Kind::InvalidResponse;
    switch (error.variant) {
        case CopilotError::NotSignedIn:
        case CopilotError::TokenInvalid:
            kind = Kind::Authentication;
            break;
        case CopilotError::Network:
            kind = Kind::Network;
            break;
        case CopilotError::Unavailable:
            kind = Kind::InvalidResponse;
            break;
        case CopilotError::Http:
            if (error.status == 401 || error.status == 403) {
                kind = Kind::Authentication;
            } else if (error.status == 429) {
                kind = Kind::RateLimited;
            } else if (error.status > 499) {
                kind = Kind::Network;
            } else {
                kind = Kind::InvalidResponse;
            }
            break;
        case CopilotError::UnavailableForAccount:
            kind = Kind::Permission;
            break;
    }
    return make(kind, copilot_error_message(error));
}

ProviderError provider_error_from_opencode(const OpenCodeError& error) {
    Kind kind = Kind::InvalidResponse;
    switch (error.variant) {
        case OpenCodeError::NotDetected:
        case OpenCodeError::LoginInvalid:
            kind = Kind::Authentication;
            break;
        case OpenCodeError::LoginUnreadable:
            kind = Kind::CredentialStorage;
            break;
        case OpenCodeError::DataDirUnreadable:
        case OpenCodeError::LocalUnavailable:
            kind = Kind::LocalData;
            break;
        case OpenCodeError::SubscriptionRequired:
            kind = Kind::Permission;
            break;
        case OpenCodeError::Network:
            kind = Kind::Network;
            break;
        case OpenCodeError::InvalidResponse:
            kind = Kind::InvalidResponse;
            break;
        case OpenCodeError::Http:
            if (error.status == 429) {
                kind = Kind::RateLimited;
            } else if (error.status >= 500 && error.status <= 599) {
                kind = Kind::Network;
            } else {
                kind = Kind::InvalidResponse;
            }
            break;
    }
    return make(kind, opencode_error_message(error));
}

ProviderErrorKind claude_error_kind(const ClaudeError& error) {
    switch (error.variant) {
        case ClaudeError::NotLoggedIn:
        case ClaudeError::DesktopAppOnly:
        case ClaudeError::TokenExpired:
        case ClaudeError::CredentialsChanged:
        case ClaudeError::AccountChanged:
            return Kind::Authentication;
        case ClaudeError::InvalidOAuthUrl:
        case ClaudeError::InvalidResponse:
            return Kind::InvalidResponse;
        case ClaudeError::RequestFailed:
            return rate_limited_or_network(error.status);
        case ClaudeError::ConnectionFailed:
            return Kind::Network;
        case ClaudeError::LocalUsage:
            return Kind::LocalData;
        case ClaudeError::AccountStore:
        case ClaudeError::RefreshStateUnavailable:
            return Kind::Internal;
    }
    return Kind::Internal;
}

ProviderErrorKind cursor_error_kind(const CursorError& error) {
    switch (error.variant) {
        case CursorError::NotLoggedIn:
        case CursorError::TokenExpired:
            return Kind::Authentication;
        case CursorError::ConnectionFailed:
        case CursorError::RequestBasedUnavailable:
            return Kind::Network;
        case CursorError::InvalidResponse:
        case CursorError::TotalUsageLimitMissing:
        case CursorError::NoActiveSubscription:
            return Kind::InvalidResponse;
        case CursorError::RequestFailed:
            return rate_limited_or_network(error.status);
    }
    return Kind::InvalidResponse;
}

ProviderErrorKind codex_error_kind(const CodexError& error) {
    switch (error.variant) {
        case CodexError::NotLoggedIn:
        case CodexError::TokenExpired:
        case CodexError::InvalidAuth:
        case CodexError::AccountChanged:
            return Kind::Authentication;
        case CodexError::ApiKeyOnly:
            return Kind::Permission;
        case CodexError::RequestFailed:
            return rate_limited_or_network(error.status);
        case CodexError::InvalidResponse:
            return Kind::InvalidResponse;
        case CodexError::ConnectionFailed:
            return Kind::Network;
        case CodexError::LocalUsage:
            return Kind::LocalData;
        case CodexError::Storage:
            return Kind::Storage;
    }
    return Kind::Internal;
}

ProviderErrorKind grok_error_kind(const GrokError& error) {
    switch (error.variant) {
        case GrokError::NotLoggedIn:
        case GrokError::InvalidAuth:
        case GrokError::Expired:
            return Kind::Authentication;
        case GrokError::AuthWrite:
            return Kind::CredentialStorage;
        case GrokError::ConnectionFailed:
            return Kind::Network;
        case GrokError::InvalidResponse:
            return Kind::InvalidResponse;
        case GrokError::RequestFailed:
            return rate_limited_or_network(error.status);
        case GrokError::LocalUsage:
            return Kind::LocalData;
        case GrokError::Storage:
            return Kind::Storage;
    }
    return Kind::Internal;
}

ProviderError claude_error_from_display(ProviderErrorKind kind, ClaudeError&& error) {
    ClaudeError consumed = std::move(error);
    return make(kind, claude_error_message(consumed));
}

ProviderError cursor_error_from_display(ProviderErrorKind kind, CursorError&& error) {
    CursorError consumed = std::move(error);
    if (consumed.variant == CursorError::RequestBasedUnavailable) {
        return make(kind, std::move(consumed.text));
    }
    return make(kind, cursor_error_message(consumed));
}

ProviderError provider_error_from_claude(ClaudeError&& error) {
    const Kind kind = claude_error_kind(error);
    const bool discard = error.variant == ClaudeError::AccountChanged;
    ProviderError out = claude_error_from_display(kind, std::move(error));
    out.discard_snapshot = discard;
    return out;
}

ProviderError provider_error_from_cursor(CursorError&& error) {
    const Kind kind = cursor_error_kind(error);
    return cursor_error_from_display(kind, std::move(error));
}

ProviderError provider_error_from_codex(const CodexError& error) {
    return make(codex_error_kind(error), codex_error_message(error));
}

ProviderError provider_error_from_grok(const GrokError& error) {
    return make(grok_error_kind(error), grok_error_message(error));
}

ProviderError antigravity_provider_error(AntigravityFailure failure) {
    switch (failure) {
        case AntigravityFailure::CliMissing:
            return make(Kind::LocalData, "Install Antigravity CLI 1.5.22 or later, then refresh.");
        case AntigravityFailure::CliRunFailed:
            return make(Kind::LocalData,
                        "Antigravity CLI could not complete the quota check. Try again.");
        case AntigravityFailure::CliExitedNonZero:
            return make(Kind::LocalData,
                        "Run agy usage --json in a terminal to check your CLI version and "
                        "sign-in.");
        case AntigravityFailure::NoQuotaWindows:
            return make(Kind::InvalidResponse,
                        "Antigravity CLI returned no readable quota windows.");
    }
    return make(Kind::InvalidResponse, "Antigravity CLI returned no readable quota windows.");
}

}  // namespace tallyfern
