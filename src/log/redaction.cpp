#include "log/redaction.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <pcre2.h>

#include "model/utf8.hpp"

namespace tallyfern::log {
namespace {

constexpr const char* kJwt = R"re(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)re";
// Common API-key prefixes, then the GitHub token prefixes.
constexpr const char* kApiKey =
    R"re((?:sk-|pk-|api_|key_|secret_|gh[pousr]_|github_pat_)[A-Za-z0-9_-]{12,})re";
constexpr const char* kDevinToken = R"re(devin-session-token\$[^\s"',}\]]+)re";
// A scheme and its credential; a repeated scheme ("Bearer Bearer x") stays with the scheme, and
// the token and basic schemes count after an authorization key.
constexpr const char* kBearer =
    R"re((?i)((?:bearer\s+)+|authorization\s*[:=]\s*["']?(?:(?:token|basic|bearer)\s+)+)([A-Za-z0-9._~+/=-]+))re";
constexpr const char* kKeyValue =
    R"re((?i)\b(access_token|refresh_token|api_key|apikey|password|secret|session_token|authorization|email|user_id|account_id)=([^\s,;&]+))re";
// Secret key names in the other forms below: the names above, a few more, and any name that
// ends in _api_key or _token after an underscore.
#define TALLYFERN_SECRET_KEYS                                                        \
    "access_token|refresh_token|api_key|apikey|password|secret|session_token|email|" \
    "user_id|account_id|token|id_token|oauth_token|session-token|cookie|"            \
    "[A-Za-z0-9_-]*_(?:api_key|token)"
// NAME_API_KEY=value, NAME_TOKEN=value.
constexpr const char* kSuffixKeyValue =
    R"re((?i)\b([A-Za-z0-9_-]*_(?:api_key|token))=([^\s,;&]+))re";
// "key": "value" (the string's contents, escapes included).
constexpr const char* kJsonSecret =
    "(?i)(\"(?:" TALLYFERN_SECRET_KEYS "|authorization)\"\\s*:\\s*\")((?:[^\"\\\\]++|\\\\.)++)";
// key: value (header form); a cookie's pairs joined by ";" count as one value. Authorization
// is left to the scheme pattern above, which keeps the scheme as written.
constexpr const char* kHeaderSecret =
    "(?i)\\b((?:" TALLYFERN_SECRET_KEYS "):[ \\t]*)([^\\s,;\"']++(?:;[ \\t]*[^\\s,;\"']++)*+)";
#undef TALLYFERN_SECRET_KEYS
constexpr const char* kAccount = R"re((?i)(account=)([^,\s]+))re";
constexpr const char* kUnixPath =
    R"re(/(?:Users|home|opt|private|var|tmp|Applications|mnt|run/user)/[^\s"')]+)re";
constexpr const char* kWindowsPath = R"re((?i)[A-Z]:(?:\\|/)[^\s"')]+)re";
constexpr std::string_view kPathMark = "[PATH]";
// Passes stop earlier as soon as one finds nothing; this many settle every text seen so far.
constexpr int kMaxRedactionPasses = 8;
constexpr const char* kUrlCredentials = R"re((https?://)[^/@\s]+:[^/@\s]+@)re";

// A pattern compiled once (UTF, Unicode properties, JIT where available) and shared read-only.
class Pattern {
  public:
    explicit Pattern(const char* text) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (code_ == nullptr) {
            std::fprintf(stderr, "internal error: log redaction pattern %s does not compile\n",
                         text);
            std::abort();
        }
        // Without JIT support the interpreter runs the same pattern.
        (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
    const pcre2_code* code() const { return code_; }

  private:
    pcre2_code* code_ = nullptr;  // never released
};

const Pattern& pattern_jwt() {
    static const Pattern p(kJwt);
    return p;
}
const Pattern& pattern_api_key() {
    static const Pattern p(kApiKey);
    return p;
}
const Pattern& pattern_devin_token() {
    static const Pattern p(kDevinToken);
    return p;
}
const Pattern& pattern_bearer() {
    static const Pattern p(kBearer);
    return p;
}
const Pattern& pattern_key_value() {
    static const Pattern p(kKeyValue);
    return p;
}
const Pattern& pattern_suffix_key_value() {
    static const Pattern p(kSuffixKeyValue);
    return p;
}
const Pattern& pattern_json_secret() {
    static const Pattern p(kJsonSecret);
    return p;
}
const Pattern& pattern_header_secret() {
    static const Pattern p(kHeaderSecret);
    return p;
}
const Pattern& pattern_account() {
    static const Pattern p(kAccount);
    return p;
}
const Pattern& pattern_unix_path() {
    static const Pattern p(kUnixPath);
    return p;
}
const Pattern& pattern_windows_path() {
    static const Pattern p(kWindowsPath);
    return p;
}
const Pattern& pattern_url_credentials() {
    static const Pattern p(kUrlCredentials);
    return p;
}

// Scratch space of one thread's searches; every pattern has at most two groups.
struct MatchData {
    MatchData() : data(pcre2_match_data_create(3, nullptr)) {
        if (data == nullptr) {
            std::abort();
        }
    }
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};

struct Match {
    std::string_view whole;
    std::string_view group1;
    std::string_view group2;
};

std::string_view group_text(std::string_view subject, const PCRE2_SIZE* ovector, int group,
                            int count) {
    if (group >= count || ovector[2 * group] == PCRE2_UNSET) {
        return {};
    }
    return subject.substr(ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]);
}

// Replaces every match of `pattern` (left to right, leftmost-first, no overlap) with
// `replace(match)`, and sets `any_match` when there was one. Without a match the text is
// returned as it is. `subject` is valid UTF-8.
template <class Replace>
std::string replace_all(const Pattern& pattern, std::string subject, Replace&& replace,
                        bool& any_match) {
    thread_local MatchData scratch;
    std::string out;
    bool matched = false;
    std::size_t copied = 0;
    std::size_t start = 0;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    while (start <= subject.size()) {
        const int rc = pcre2_match(pattern.code(), bytes, subject.size(), start, PCRE2_NO_UTF_CHECK,
                                   scratch.data, nullptr);
        if (rc < 0) {
            break;  // no further match (or a resource limit, which leaves the rest as it is)
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data);
        const int count = rc == 0 ? 3 : rc;
        const std::size_t begin = ovector[0];
        const std::size_t end = ovector[1];
        if (!matched) {
            out.reserve(subject.size());
            matched = true;
        }
        out.append(subject, copied, begin - copied);
        const std::string_view view(subject);
        out += replace(Match{view.substr(begin, end - begin), group_text(view, ovector, 1, count),
                             group_text(view, ovector, 2, count)});
        copied = end;
        if (end == begin) {
            if (end >= subject.size()) {
                break;
            }
            start = end + utf8::lead_length(static_cast<unsigned char>(subject[end]));
        } else {
            start = end;
        }
    }
    if (!matched) {
        return subject;
    }
    any_match = true;
    out.append(subject, copied, std::string::npos);
    return out;
}

std::string mask_whole(const Match& m) {
    return log_mask_secret(m.whole);
}

std::string keep_then_mask(const Match& m) {
    std::string out(m.group1);
    out += log_mask_secret(m.group2);
    return out;
}

std::string key_equals_value(const Match& m) {
    std::string out(m.group1);
    out += '=';
    out += log_mask_secret(m.group2);
    return out;
}

std::string path_mark(const Match&) {
    return std::string(kPathMark);
}

// One pass of every step in order; `matched` is set when any step found something.
std::string redaction_pass(std::string text, bool& matched) {
    text = replace_all(pattern_jwt(), std::move(text), mask_whole, matched);
    text = replace_all(pattern_api_key(), std::move(text), mask_whole, matched);
    text = replace_all(pattern_devin_token(), std::move(text), mask_whole, matched);
    // The JSON and header forms go before the schemes, whose white space may run over a line
    // break and take the next line's key name as a credential.
    text = replace_all(pattern_json_secret(), std::move(text), keep_then_mask, matched);
    text = replace_all(pattern_header_secret(), std::move(text), keep_then_mask, matched);
    text = replace_all(pattern_bearer(), std::move(text), keep_then_mask, matched);
    text = replace_all(pattern_key_value(), std::move(text), key_equals_value, matched);
    text = replace_all(pattern_suffix_key_value(), std::move(text), key_equals_value, matched);
    text = replace_all(pattern_account(), std::move(text), keep_then_mask, matched);
    text = replace_all(pattern_unix_path(), std::move(text), path_mark, matched);
    text = replace_all(pattern_windows_path(), std::move(text), path_mark, matched);
    return text;
}

}  // namespace

std::string log_mask_secret(std::string_view text) {
    const std::size_t characters = utf8::count_scalars(text);
    // An already masked secret stays as it is, so a second pass leaves it alone.
    if (characters == 11 && text.substr(utf8::offset_of_scalar(text, 4), 3) == "...") {
        return std::string(text);
    }
    if (characters < 13) {
        return "[REDACTED]";
    }
    const std::size_t head = utf8::offset_of_scalar(text, 4);
    const std::size_t tail = utf8::offset_of_scalar(text, characters - 4);
    std::string out;
    out.reserve(head + 3 + (text.size() - tail));
    out.append(text.substr(0, head));
    out += "...";
    out.append(text.substr(tail));
    return out;
}

std::string log_redact_secrets(std::string_view input) {
    std::string text = utf8::to_valid(input);
    // A later step can cut into what an earlier one left (a path running into a masked value),
    // so passes repeat until one finds nothing more: the result redacts to itself.
    for (int pass = 0; pass < kMaxRedactionPasses; ++pass) {
        bool matched = false;
        std::string next = redaction_pass(text, matched);
        if (!matched || next == text) {
            break;  // without a match the text was not rebuilt
        }
        text = std::move(next);
    }
    return text;
}

std::string log_redact_url_credentials(std::string_view input) {
    bool matched = false;
    return replace_all(
        pattern_url_credentials(), utf8::to_valid(input),
        [](const Match& m) {
            std::string out(m.group1);
            out += "[REDACTED]@";
            return out;
        },
        matched);
}

std::string log_redact_query_params(std::string_view pair) {
    static constexpr std::string_view kSensitiveKeys[] = {
        "key",      "api_key", "apikey",        "token",     "access_token", "secret",
        "password", "auth",    "authorization", "bearer",    "credential",   "user",
        "user_id",  "userid",  "account_id",    "accountid", "profilearn",   "profile_arn",
        "email",    "login",   "code",          "signature", "sig"};
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
        return std::string(pair);
    }
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    if (value.empty()) {
        return std::string(pair);
    }
    std::string lowered(key);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (std::string_view sensitive : kSensitiveKeys) {
        if (lowered.find(sensitive) != std::string::npos) {
            std::string out(key);
            out += '=';
            out += log_mask_secret(value);
            return out;
        }
    }
    return std::string(pair);
}

std::string log_redact_url(std::string_view url) {
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) {
        return log_redact_url_credentials(url);
    }
    const std::string_view base = url.substr(0, question);
    const std::string_view rest = url.substr(question + 1);
    const std::size_t hash = rest.find('#');
    const std::string_view query = hash == std::string_view::npos ? rest : rest.substr(0, hash);

    std::string out = log_redact_url_credentials(base);
    out += '?';
    std::size_t piece_start = 0;
    for (;;) {
        const std::size_t amp = query.find('&', piece_start);
        const std::string_view piece =
            query.substr(piece_start, amp == std::string_view::npos ? std::string_view::npos
                                                                    : amp - piece_start);
        out += log_redact_query_params(piece);
        if (amp == std::string_view::npos) {
            break;
        }
        out += '&';
        piece_start = amp + 1;
    }
    if (hash != std::string_view::npos) {
        out += '#';
        out.append(rest.substr(hash + 1));
    }
    return out;
}

}  // namespace tallyfern::log
