#pragma once

// The failures of each provider client, with their fixed user-facing texts, and their
// conversion into a ProviderError. A variant marked "status" carries the HTTP status of the
// failed request, which its text shows in decimal.

#include <cstdint>
#include <string>
#include <utility>

#include "model/provider_error.hpp"

namespace tallyfern {

struct ClaudeError {
    enum Variant : std::uint8_t {
        NotLoggedIn,
        DesktopAppOnly,
        TokenExpired,
        InvalidOAuthUrl,
        CredentialsChanged,
        AccountChanged,
        RequestFailed,  // status
        InvalidResponse,
        ConnectionFailed,
        LocalUsage,
        AccountStore,  // cause: the storage failure behind it, kept for logs and never shown
        RefreshStateUnavailable,
    };
    Variant variant;
    std::uint16_t status = 0;
    std::string cause;

    ClaudeError(Variant v, std::uint16_t http_status = 0, std::string why = {})
        : variant(v), status(http_status), cause(std::move(why)) {}
};

struct CodexError {
    enum Variant : std::uint8_t {
        NotLoggedIn,
        ApiKeyOnly,
        TokenExpired,
        InvalidAuth,
        AccountChanged,
        RequestFailed,  // status
        InvalidResponse,
        ConnectionFailed,
        LocalUsage,
        Storage,
    };
    Variant variant;
    std::uint16_t status = 0;

    constexpr CodexError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

struct CursorError {
    enum Variant : std::uint8_t {
        NotLoggedIn,
        TokenExpired,
        ConnectionFailed,
        InvalidResponse,
        RequestFailed,            // status
        RequestBasedUnavailable,  // text: the sentence shown as it is
        TotalUsageLimitMissing,
        NoActiveSubscription,
    };
    Variant variant;
    std::uint16_t status = 0;
    std::string text;

    CursorError(Variant v, std::uint16_t http_status = 0, std::string sentence = {})
        : variant(v), status(http_status), text(std::move(sentence)) {}
};

struct GrokError {
    enum Variant : std::uint8_t {
        NotLoggedIn,
        InvalidAuth,
        Expired,
        AuthWrite,
        ConnectionFailed,
        InvalidResponse,
        RequestFailed,  // status
        LocalUsage,
        Storage,
    };
    Variant variant;
    std::uint16_t status = 0;

    constexpr GrokError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

struct OpenRouterError {
    enum Variant : std::uint8_t { MissingKey, InvalidKey, Network, Unavailable, Http, KeyStorage };
    Variant variant;
    std::uint16_t status = 0;  // Http

    constexpr OpenRouterError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

struct ZaiError {
    enum Variant : std::uint8_t {
        MissingKey,
        RegionNotSet,
        KeyInvalidInRegion,
        Network,
        Unavailable,
        Http,  // status
        NoActivePlan,
        KeyStorage,
    };
    Variant variant;
    std::uint16_t status = 0;

    constexpr ZaiError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

struct KimiError {
    enum Variant : std::uint8_t { MissingKey, InvalidKey, Network, Unavailable, Http, KeyStorage };
    Variant variant;
    std::uint16_t status = 0;  // Http

    constexpr KimiError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

struct MiniMaxError {
    enum Variant : std::uint8_t {
        MissingKey,
        InvalidKey,
        Network,
        Unavailable,
        Http,  // status
        NoTokenPlan,
        KeyStorage,
    };
    Variant variant;
    std::uint16_t status = 0;

    constexpr MiniMaxError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

struct DevinError {
    enum Variant : std::uint8_t {
        NotLoggedIn,
        LoginExpired,
        Network,
        InvalidResponse,
        Http,  // status
        QuotaUnavailable,
    };
    Variant variant;
    std::uint16_t status = 0;

    constexpr DevinError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

struct CopilotError {
    enum Variant : std::uint8_t {
        NotSignedIn,
        TokenInvalid,
        Network,
        Unavailable,
        Http,  // status
        UnavailableForAccount,
    };
    Variant variant;
    std::uint16_t status = 0;

    constexpr CopilotError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

struct OpenCodeError {
    enum Variant : std::uint8_t {
        NotDetected,
        LoginUnreadable,
        DataDirUnreadable,
        LocalUnavailable,
        LoginInvalid,
        SubscriptionRequired,
        Network,
        InvalidResponse,
        Http,  // status
    };
    Variant variant;
    std::uint16_t status = 0;

    constexpr OpenCodeError(Variant v, std::uint16_t http_status = 0)
        : variant(v), status(http_status) {}
};

// Display texts.
std::string claude_error_message(const ClaudeError& error);
std::string codex_error_message(const CodexError& error);
std::string cursor_error_message(const CursorError& error);
std::string grok_error_message(const GrokError& error);
std::string opencode_error_message(const OpenCodeError& error);
std::string devin_error_message(const DevinError& error);
std::string copilot_error_message(const CopilotError& error);
std::string kimi_error_message(const KimiError& error);
std::string minimax_error_message(const MiniMaxError& error);
std::string openrouter_error_message(const OpenRouterError& error);
std::string zai_error_message(const ZaiError& error);

// HTTP status rules of the API-key providers. Only 401 to 429 are looked up; every other
// status is an invalid response.
// Rule A (Kimi): 401 authentication, 403 permission, 429 rate limited.
ProviderErrorKind http_status_kind_rule_a(std::uint16_t status);
// Rule B (OpenRouter, z.ai, MiniMax): 401 and 403 authentication, 429 rate limited.
ProviderErrorKind http_status_kind_rule_b(std::uint16_t status);

// Conversions that choose the kind by the variant; the message is the display text and the
// snapshot is kept.
ProviderError provider_error_from_openrouter(const OpenRouterError& error);
ProviderError provider_error_from_zai(const ZaiError& error);
ProviderError provider_error_from_kimi(const KimiError& error);
ProviderError provider_error_from_minimax(const MiniMaxError& error);
ProviderError provider_error_from_devin(const DevinError& error);
ProviderError provider_error_from_copilot(const CopilotError& error);
ProviderError provider_error_from_opencode(const OpenCodeError& error);

// The kinds the Claude, Cursor, Codex and Grok refreshes choose for their errors.
ProviderErrorKind claude_error_kind(const ClaudeError& error);
ProviderErrorKind cursor_error_kind(const CursorError& error);
ProviderErrorKind codex_error_kind(const CodexError& error);
ProviderErrorKind grok_error_kind(const GrokError& error);

// A ProviderError with the given kind, the error's display text and the snapshot kept. The
// error is consumed.
ProviderError claude_error_from_display(ProviderErrorKind kind, ClaudeError&& error);
ProviderError cursor_error_from_display(ProviderErrorKind kind, CursorError&& error);

// The whole conversion of the refreshes: the kind of the tables above, the display text, and
// for Claude's AccountChanged the shown snapshot discarded.
ProviderError provider_error_from_claude(ClaudeError&& error);
ProviderError provider_error_from_cursor(CursorError&& error);
ProviderError provider_error_from_codex(const CodexError& error);
ProviderError provider_error_from_grok(const GrokError& error);

// Antigravity's refresh has no client enumeration; these are its failures.
enum class AntigravityFailure : std::uint8_t {
    CliMissing,        // the command-line tool is not found
    CliRunFailed,      // it could not be started, or timed out
    CliExitedNonZero,  // it exited with a non-zero status
    NoQuotaWindows,    // its output holds no readable quota window
};
ProviderError antigravity_provider_error(AntigravityFailure failure);

}  // namespace tallyfern
