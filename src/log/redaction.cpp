#include "log/redaction.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <pcre2.h>

#include "model/utf8.hpp"

namespace tallyfern::log {
namespace {

constexpr const char* kJwt = R"re(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)re";
// Common API-key prefixes, then the GitHub token prefixes.
constexpr const char* kApiKey =
    R"re((?:sk-|pk-|api_|key_|secret_|gh[pousr]_|github_pat_)[A-Za-z0-9_-]{12,})re";
constexpr const char* kDevinToken = R"re(devin-session-token\$[^\s"',}\]]+)re";
// A scheme and its credential.
constexpr const char* kBearer = R"re((?i)(bearer\s+)([A-Za-z0-9._~+/=-]+))re";
// The same, and before it: a repeated scheme ("Bearer Bearer x") stays with the scheme, and the
// token and basic schemes count after an authorization key. There the credential must end the
// word (Base64 padding only at its end); else the plain form applies, so that no scheme word is
// taken for one more scheme and a piece of what follows for the credential. An authorization
// key after a scheme (on the next line) is no credential but starts a form of its own.
constexpr const char* kSchemeCredential =
    R"re((?i)(?|((?:bearer\s+){2,}|authorization\s*[:=]\s*["']?(?:(?:token|basic|bearer)\s+)+)([A-Za-z0-9._~+/-]+=*)(?=[\s"',;)\]}]|$)|(bearer\s+)(?!authorization\s*[:=])([A-Za-z0-9._~+/=-]+)))re";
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
// is left to the scheme patterns, which keep the scheme as written.
constexpr const char* kHeaderSecret =
    "(?i)\\b((?:" TALLYFERN_SECRET_KEYS "):[ \\t]*)([^\\s,;\"']++(?:;[ \\t]*[^\\s,;\"']++)*+)";
#undef TALLYFERN_SECRET_KEYS
constexpr const char* kAccount = R"re((?i)(account=)([^,\s]+))re";
constexpr const char* kUnixPath =
    R"re(/(?:Users|home|opt|private|var|tmp|Applications|mnt|run/user)/[^\s"')]+)re";
constexpr const char* kWindowsPath = R"re((?i)[A-Z]:(?:\\|/)[^\s"')]+)re";
// The basic rules' key prefixes: the secret-key and publishable-key prefixes and three words.
constexpr const char* kBasicApiKey = R"re((?:sk-|pk-|api_|key_|secret_)[A-Za-z0-9_-]{12,})re";
constexpr std::string_view kPathMark = "[PATH]";
constexpr std::string_view kRedacted = "[REDACTED]";
// Passes stop earlier as soon as one changes nothing; this many settle every text seen so far.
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

#define TALLYFERN_PATTERN(name, text) \
    const Pattern& name() {           \
        static const Pattern p(text); \
        return p;                     \
    }
TALLYFERN_PATTERN(pattern_jwt, kJwt)
TALLYFERN_PATTERN(pattern_api_key, kApiKey)
TALLYFERN_PATTERN(pattern_basic_api_key, kBasicApiKey)
TALLYFERN_PATTERN(pattern_devin_token, kDevinToken)
TALLYFERN_PATTERN(pattern_bearer, kBearer)
TALLYFERN_PATTERN(pattern_scheme_credential, kSchemeCredential)
TALLYFERN_PATTERN(pattern_key_value, kKeyValue)
TALLYFERN_PATTERN(pattern_suffix_key_value, kSuffixKeyValue)
TALLYFERN_PATTERN(pattern_json_secret, kJsonSecret)
TALLYFERN_PATTERN(pattern_header_secret, kHeaderSecret)
TALLYFERN_PATTERN(pattern_account, kAccount)
TALLYFERN_PATTERN(pattern_unix_path, kUnixPath)
TALLYFERN_PATTERN(pattern_windows_path, kWindowsPath)
TALLYFERN_PATTERN(pattern_url_credentials, kUrlCredentials)
#undef TALLYFERN_PATTERN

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

constexpr std::uint32_t kWritten = UINT32_MAX;

// A text during one pass, with where each byte came from: its offset in the pass's input, or
// kWritten for a byte a step wrote (a mask's "..." or a marker). No list: every byte is still
// where it was.
struct Text {
    std::string bytes;
    std::vector<std::uint32_t> origin;

    std::uint32_t origin_of(std::size_t at) const {
        return origin.empty() ? static_cast<std::uint32_t>(at) : origin[at];
    }
};

// A byte range of the searched text.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
};

struct Match {
    Range whole;
    Range group1;
    Range group2;
};

// Builds the text that replaces a step's input.
class Builder {
  public:
    explicit Builder(const Text& from) : from_(from) {
        out_.bytes.reserve(from.bytes.size());
        out_.origin.reserve(from.bytes.size());
    }
    void copy(Range range) {
        out_.bytes.append(from_.bytes, range.begin, range.size());
        for (std::size_t i = range.begin; i < range.end; ++i) {
            out_.origin.push_back(from_.origin_of(i));
        }
    }
    void write(std::string_view text) {
        out_.bytes.append(text);
        out_.origin.insert(out_.origin.end(), text.size(), kWritten);
    }
    Text take() { return std::move(out_); }

  private:
    const Text& from_;
    Text out_;
};

// The mask rule: 13 or more characters show their first four and last four around "...";
// fewer become "[REDACTED]". A value in the masked form that an earlier step of this pass wrote
// is masked again (to "[REDACTED]"); one that came so into the pass is kept, so that the
// result redacts to itself.
void mask(const Text& text, Range range, Builder& out) {
    const std::string_view value = std::string_view(text.bytes).substr(range.begin, range.size());
    const std::size_t characters = utf8::count_scalars(value);
    if (characters == 11) {
        const std::size_t dots = utf8::offset_of_scalar(value, 4);
        if (value.substr(dots, 3) == "...") {
            if (text.origin_of(range.begin + dots) != kWritten) {
                out.copy(range);
            } else {
                out.write(kRedacted);
            }
            return;
        }
    }
    if (characters < 13) {
        out.write(kRedacted);
        return;
    }
    const std::size_t head = utf8::offset_of_scalar(value, 4);
    const std::size_t tail = utf8::offset_of_scalar(value, characters - 4);
    out.copy({range.begin, range.begin + head});
    out.write("...");
    out.copy({range.begin + tail, range.end});
}

Range group_range(const PCRE2_SIZE* ovector, int group, int count) {
    if (group >= count || ovector[2 * group] == PCRE2_UNSET) {
        return {};
    }
    return {ovector[2 * group], ovector[2 * group + 1]};
}

// Replaces every match of `pattern` (left to right, leftmost-first, no overlap) with what
// `replace(match, builder)` writes, and sets `any_match` when there was one. Without a match the
// text is left as it is. The text is valid UTF-8.
template <class Replace>
void replace_all(const Pattern& pattern, Text& text, Replace&& replace, bool& any_match) {
    thread_local MatchData scratch;
    std::optional<Builder> out;
    std::size_t copied = 0;
    std::size_t start = 0;
    const std::string& subject = text.bytes;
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
        if (!out) {
            out.emplace(text);
        }
        out->copy({copied, begin});
        replace(Match{{begin, end}, group_range(ovector, 1, count), group_range(ovector, 2, count)},
                *out);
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
    if (!out) {
        return;
    }
    any_match = true;
    out->copy({copied, subject.size()});
    text = out->take();
}

// The replacements of the steps, given the text the match was found in.
auto mask_whole(const Text& text) {
    return [&text](const Match& m, Builder& out) { mask(text, m.whole, out); };
}
auto keep_then_mask(const Text& text) {
    return [&text](const Match& m, Builder& out) {
        out.copy(m.group1);
        mask(text, m.group2, out);
    };
}
auto key_equals_value(const Text& text) {
    return [&text](const Match& m, Builder& out) {
        out.copy(m.group1);
        out.write("=");
        mask(text, m.group2, out);
    };
}
void path_mark(const Match&, Builder& out) {
    out.write(kPathMark);
}

template <class Step>
void step(const Pattern& pattern, Text& text, Step make_replace, bool& matched) {
    replace_all(pattern, text, make_replace(text), matched);
}

// The basic rules, applied once in order: what they hide no redaction may show.
Text basic_steps(const std::string& input) {
    Text text{input, {}};
    bool matched = false;
    step(pattern_jwt(), text, mask_whole, matched);
    step(pattern_basic_api_key(), text, mask_whole, matched);
    step(pattern_devin_token(), text, mask_whole, matched);
    step(pattern_bearer(), text, keep_then_mask, matched);
    step(pattern_key_value(), text, key_equals_value, matched);
    step(pattern_account(), text, keep_then_mask, matched);
    replace_all(pattern_unix_path(), text, path_mark, matched);
    replace_all(pattern_windows_path(), text, path_mark, matched);
    return text;
}

// Every step in order, the basic rules among them, with more key forms, schemes and names.
Text all_steps(const std::string& input) {
    Text text{input, {}};
    bool matched = false;
    step(pattern_jwt(), text, mask_whole, matched);
    step(pattern_api_key(), text, mask_whole, matched);
    step(pattern_devin_token(), text, mask_whole, matched);
    // The JSON and header forms go before the schemes, whose white space may run over a line
    // break and take the next line's key name as a credential.
    step(pattern_json_secret(), text, keep_then_mask, matched);
    step(pattern_header_secret(), text, keep_then_mask, matched);
    step(pattern_scheme_credential(), text, keep_then_mask, matched);
    step(pattern_key_value(), text, key_equals_value, matched);
    step(pattern_suffix_key_value(), text, key_equals_value, matched);
    step(pattern_account(), text, keep_then_mask, matched);
    replace_all(pattern_unix_path(), text, path_mark, matched);
    replace_all(pattern_windows_path(), text, path_mark, matched);
    return text;
}

// One pass: every step, and then each run of bytes the basic rules alone would have hidden but
// that the steps left in view becomes "[REDACTED]" (the steps' order and extra forms may keep a
// basic rule from matching).
std::string redaction_pass(const std::string& input) {
    const Text basic = basic_steps(input);
    if (basic.origin.empty()) {
        // The basic rules hide nothing here.
        return std::move(all_steps(input).bytes);
    }
    std::vector<bool> shown(input.size(), false);
    for (const std::uint32_t from : basic.origin) {
        if (from != kWritten) {
            shown[from] = true;
        }
    }
    const Text text = all_steps(input);
    std::string out;
    out.reserve(text.bytes.size());
    bool hiding = false;
    for (std::size_t i = 0; i < text.bytes.size(); ++i) {
        const std::uint32_t from = text.origin_of(i);
        if (from != kWritten && !shown[from]) {
            if (!hiding) {
                out += kRedacted;
                hiding = true;
            }
            continue;
        }
        hiding = false;
        out += text.bytes[i];
    }
    return out;
}

}  // namespace

std::string log_mask_secret(std::string_view text) {
    const std::size_t characters = utf8::count_scalars(text);
    if (characters < 13) {
        return std::string(kRedacted);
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
    if (text.size() >= kWritten) {
        return std::string(kRedacted);  // too long to follow its bytes: nothing of it is shown
    }
    // A later step can cut into what an earlier one left (a path running into a masked value),
    // so passes repeat until one changes nothing: the result redacts to itself.
    for (int pass = 0; pass < kMaxRedactionPasses; ++pass) {
        std::string next = redaction_pass(text);
        if (next == text) {
            break;
        }
        text = std::move(next);
    }
    return text;
}

std::string log_redact_url_credentials(std::string_view input) {
    bool matched = false;
    Text text{utf8::to_valid(input), {}};
    replace_all(
        pattern_url_credentials(), text,
        [](const Match& m, Builder& out) {
            out.copy(m.group1);
            out.write("[REDACTED]@");
        },
        matched);
    return std::move(text.bytes);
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
