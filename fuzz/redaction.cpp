// Feeds arbitrary text to the log redaction. It must not crash, redacting its own output must
// change nothing, and a secret planted in the text (on a line of its own, in one of the shapes
// messages carry secrets in) shows no character that the basic rules, applied once as written
// below, hide.

#include <pcre2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/redaction.hpp"
#include "model/utf8.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// --- The basic rules, written out on their own -------------------------------------------------

enum class Replacement { whole, keep_then_mask, key_equals_value, path };

struct Rule {
    const char* pattern;
    Replacement replacement;
};

constexpr std::array<Rule, 8> kRules{{
    {R"re(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)re", Replacement::whole},
    {R"re((?:sk-|pk-|api_|key_|secret_)[A-Za-z0-9_-]{12,})re", Replacement::whole},
    {R"re(devin-session-token\$[^\s"',}\]]+)re", Replacement::whole},
    {R"re((?i)(bearer\s+)([A-Za-z0-9._~+/=-]+))re", Replacement::keep_then_mask},
    {R"re((?i)\b(access_token|refresh_token|api_key|apikey|password|secret|session_token|authorization|email|user_id|account_id)=([^\s,;&]+))re",
     Replacement::key_equals_value},
    {R"re((?i)(account=)([^,\s]+))re", Replacement::keep_then_mask},
    {R"re(/(?:Users|home|opt|private|var|tmp|Applications|mnt|run/user)/[^\s"')]+)re",
     Replacement::path},
    {R"re((?i)[A-Z]:(?:\\|/)[^\s"')]+)re", Replacement::path},
}};

// 13 or more characters: the first four, "..." and the last four; fewer: "[REDACTED]".
std::string basic_mask(std::string_view value) {
    using namespace tallyfern;
    const std::size_t characters = utf8::count_scalars(value);
    if (characters < 13) {
        return "[REDACTED]";
    }
    return std::string(value.substr(0, utf8::offset_of_scalar(value, 4))) + "..." +
           std::string(value.substr(utf8::offset_of_scalar(value, characters - 4)));
}

pcre2_code* compiled(std::size_t index) {
    static const auto codes = [] {
        std::array<pcre2_code*, kRules.size()> out{};
        for (std::size_t i = 0; i < kRules.size(); ++i) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            out[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kRules[i].pattern),
                                   PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error, &offset,
                                   nullptr);
            check(out[i] != nullptr);
        }
        return out;
    }();
    return codes[index];
}

// Each rule in order, once, over the whole output of the one before.
std::string basic_redaction(std::string text) {
    pcre2_match_data* data = pcre2_match_data_create(3, nullptr);
    for (std::size_t r = 0; r < kRules.size(); ++r) {
        std::string out;
        std::size_t start = 0;
        std::size_t copied = 0;
        while (start < text.size()) {
            const int rc = pcre2_match(compiled(r), reinterpret_cast<PCRE2_SPTR>(text.data()),
                                       text.size(), start, 0, data, nullptr);
            if (rc < 0) {
                break;
            }
            const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
            const std::string_view view(text);
            auto group = [&](int g) { return view.substr(v[2 * g], v[2 * g + 1] - v[2 * g]); };
            out.append(view.substr(copied, v[0] - copied));
            switch (kRules[r].replacement) {
                case Replacement::whole:
                    out += basic_mask(group(0));
                    break;
                case Replacement::keep_then_mask:
                    out += std::string(group(1)) + basic_mask(group(2));
                    break;
                case Replacement::key_equals_value:
                    out += std::string(group(1)) + "=" + basic_mask(group(2));
                    break;
                case Replacement::path:
                    out += "[PATH]";
                    break;
            }
            copied = v[1];
            start = v[1] > v[0] ? v[1] : v[1] + 1;
        }
        out.append(text, copied, std::string::npos);
        text = std::move(out);
    }
    pcre2_match_data_free(data);
    return text;
}

// --- The planted secret ------------------------------------------------------------------------

// Shapes the program's messages carry secrets in; {} is the secret.
constexpr std::array<std::string_view, 14> kPlantings{
    "Authorization: Bearer {}",
    R"({"access_token": "{}"})",
    "password={}",
    "api_key={}",
    "x-session-token: {}",
    "GITHUB_TOKEN={}",
    "ghp_{}",
    "account={}",
    "Authorization: Bearer sk-ant-{}",
    "grant_type=refresh_token&refresh_token=sk-ant-{}",
    "Bearer BEARER\tC:\\x-{}",
    "Bearer bearer  access_token={}",
    "Bearer Bearer {}",
    "authorization=Bearer {}",
};

// Letters and digits that neither the text nor the shape holds, nor any marker the redaction
// writes: each appears in the planted text once, inside the secret, so wherever one shows in an
// output it is that piece of the secret.
std::string unused_characters(std::string_view text, std::string_view shape) {
    constexpr std::string_view kCandidates =
        "0123456789abcdefghijklmnopqrstuvwxyzBFGIJKLMNOQSUVWXYZ";
    std::string out;
    for (const char c : kCandidates) {
        if (text.find(c) == std::string_view::npos && shape.find(c) == std::string_view::npos) {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallyfern::log;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string once = log_redact_secrets(text);
    check(log_redact_secrets(once) == once);
    (void)log_redact_url(text);

    if (size == 0) {
        return 0;
    }
    const std::string_view shape = kPlantings[data[0] % kPlantings.size()];
    const std::string_view rest = text.substr(1);
    std::string secret = unused_characters(rest, shape);
    if (secret.size() < 16) {
        return 0;  // the text spells out too much to tell the secret's pieces apart
    }
    secret.resize(24 < secret.size() ? 24 : secret.size());
    std::string planting(shape);
    planting.replace(planting.find("{}"), 2, secret);
    const std::size_t half = rest.size() / 2;
    std::string planted(rest.substr(0, half));
    planted += '\n';
    planted += planting;
    planted += '\n';
    planted += rest.substr(half);

    const std::string redacted = log_redact_secrets(planted);
    const std::string basic = basic_redaction(tallyfern::utf8::to_valid(planted));
    check(redacted.find(secret) == std::string::npos);
    for (const char c : secret) {
        check(redacted.find(c) == std::string::npos || basic.find(c) != std::string::npos);
    }
    return 0;
}
