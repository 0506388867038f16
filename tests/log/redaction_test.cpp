#include "log/redaction.hpp"

#include <gtest/gtest.h>

namespace tallyfern::log {
namespace {

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(LogMaskSecret, CountsCharactersNotBytes) {
    const Case cases[] = {
        {"empty", "", "[REDACTED]"},
        {"twelve characters", "abcdefghijkl", "[REDACTED]"},
        {"thirteen characters", "abcdefghijklm", "abcd...jklm"},
        // Thirteen two-byte characters (26 bytes) mask like thirteen letters.
        {"thirteen multi-byte characters", "αβγδεζηθικλμν", "αβγδ...κλμν"},
        // Twelve three-byte characters are still twelve characters.
        {"twelve multi-byte characters", "日本語日本語日本語日本語", "[REDACTED]"},
        {"a value in the masked form has eleven characters", "sk-a...JTAA", "[REDACTED]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_mask_secret(c.input), c.expected) << c.name;
    }
}

TEST(LogRedactSecrets, EachStepAndTheirOrder) {
    const Case cases[] = {
        {"no match passes unchanged", "refresh finished in 120ms", "refresh finished in 120ms"},
        {"jwt", "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end",
         "token eyJh...dXJl end"},
        {"short jwt is blanked", "t=eyJa.b.c", "t=[REDACTED]"},
        {"secret-key prefix with 12 characters", "key sk-abcdefghijkl", "key sk-a...ijkl"},
        {"secret-key prefix with 11 characters", "key sk-abcdefghijk", "key sk-abcdefghijk"},
        {"publishable-key prefix", "pk-live_0123456789ab", "pk-l...89ab"},
        {"word prefixes", "api_0123456789abc key_0123456789abc secret_0123456789ab",
         "api_...9abc key_...9abc secr...89ab"},
        {"prefix not anchored to a word start", "task-abcdefghijklmnop", "task-a...mnop"},
        {"devin session token stops at a quote", R"({"t":"devin-session-token$abc123def456"})",
         R"({"t":"devi...f456"})"},
        {"bearer keeps its prefix as written", "Authorization: BEARER  abcdefghijklmnopq",
         "Authorization: BEARER  abcd...nopq"},
        {"key=value keeps the key's case", "PASSWORD=abcdefghijklmnop", "PASSWORD=abcd...mnop"},
        {"sixteen-character password", "login password=abcdefghijklmnop ok",
         "login password=abcd...mnop ok"},
        {"key=value needs a word boundary", "db_password=hunter2hunter2x",
         "db_password=hunter2hunter2x"},
        {"a hyphen is a word boundary", "x-password=hunter2", "x-password=[REDACTED]"},
        {"key=value stops at ; & and ,", "email=a@b.c;user_id=12&secret=zz,next",
         "email=[REDACTED];user_id=[REDACTED]&secret=[REDACTED],next"},
        {"account= runs over ;", "account=alpha;beta;gamma,rest", "account=alph...amma,rest"},
        {"authorization= then bearer", "authorization=Bearer abcdefghijklmnopqrstuvwxyz",
         "authorization=[REDACTED] abcd...wxyz"},
        {"unix path roots", "read /home/alice/.codex/auth.json and /usr/bin/env",
         "read [PATH] and /usr/bin/env"},
        {"unix path ends at quote or paren", "('/tmp/x y') (/run/user/0/bus)",
         "('[PATH] y') ([PATH])"},
        {"windows path", R"(open C:\Users\bob\log.txt now)", "open [PATH] now"},
        {"an https url looks like a drive path", "opening claude provider link https://a.b/c?d=e",
         "opening claude provider link http[PATH]"},
        {"an http url", "GET http://127.0.0.1:8080/x", "GET htt[PATH]"},
        {"invalid utf-8 is replaced", std::string("bad \xff byte"), "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_redact_secrets(c.input), c.expected) << c.name;
    }
}

TEST(LogRedactSecrets, CommonSecretShapesBeyondTheBasicPatterns) {
    const Case cases[] = {
        {"github tokens", "ghp_abcdefghijkl0123 gho_abcdefghijkl0123 ghu_abcdefghijkl0123",
         "ghp_...0123 gho_...0123 ghu_...0123"},
        {"github server and refresh tokens", "ghs_abcdefghijkl0123 ghr_abcdefghijkl0123",
         "ghs_...0123 ghr_...0123"},
        {"github fine-grained token", "github_pat_11ABCDEFG0123456789_abcdefXYZ", "gith...fXYZ"},
        {"token scheme", "Authorization: token abcdefghijklmnopq",
         "Authorization: token abcd...nopq"},
        {"basic scheme",
         "authorization: Basic dXNlcjpwYXNzd29yZA==", "authorization: Basic dXNl...ZA=="},
        {"a repeated scheme still masks the token", "Bearer Bearer abcdefghijklmnopq",
         "Bearer [REDACTED] abcd...nopq"},
        {"the word token alone is no scheme", "token refresh failed", "token refresh failed"},
        {"json form", R"({"access_token": "abcdefghijklmnopq", "expires_in": 3600})",
         R"({"access_token": "abcd...nopq", "expires_in": 3600})"},
        {"json form, more names",
         R"({"token":"t0","id_token":"abcdefghijklmnopq","oauth_token":"o1","session-token":"s2","cookie":"c3"})",
         R"({"token":"[REDACTED]","id_token":"abcd...nopq","oauth_token":"[REDACTED]",)"
         R"("session-token":"[REDACTED]","cookie":"[REDACTED]"})"},
        {"json form with escapes", R"({"password": "a\"b\\c d e f g h i"})",
         R"({"password": "a\"b... h i"})"},
        {"json key names match whole", R"({"tokens": "many", "key": "plain"})",
         R"({"tokens": "many", "key": "plain"})"},
        {"header form", "x-session-token: abcdefghijklmnopq", "x-session-token: abcd...nopq"},
        {"cookie header with pairs", "Cookie: sid=abcdefghijklmno; theme=dark",
         "Cookie: sid=...dark"},
        {"names ending in _API_KEY or _TOKEN", "OPENAI_API_KEY=abcdefghijklmnopq GH_TOKEN=short",
         "OPENAI_API_KEY=abcd...nopq GH_TOKEN=[REDACTED]"},
        {"and in the other forms",
         R"({"CLAUDE_CODE_OAUTH_TOKEN":"abcdefghijklmnopq"} MY_API_KEY: xyz)",
         R"({"CLAUDE_CODE_OAUTH_TOKEN":"abcd...nopq"} MY_API_KEY: [REDACTED])"},
        {"a plain word before _token is not enough", "tokenizer=fast", "tokenizer=fast"},
        {"a scheme before a line break does not swallow the next key",
         "Bearer\nx-session-token: abcdefghijklmnopq", "Bearer\nx-se...oken: abcd...nopq"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_redact_secrets(c.input), c.expected) << c.name;
    }
}

// A value that one step masked and a later one matches again is masked whole, and the extra
// forms never show what the basic rules alone would hide.
TEST(LogRedactSecrets, NeverShowsWhatTheBasicRulesHide) {
    const Case cases[] = {
        {"a key behind an authorization header",
         "Authorization: Bearer sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWxYz0123JTAA",
         "Authorization: Bearer [REDACTED]"},
        {"a refresh token form field",
         "grant_type=refresh_token&refresh_token=sk-ant-ort01-AbCdEfGhIjKlMnOp",
         "grant_type=refresh_token&refresh_token=[REDACTED]"},
        {"a service-account key", "Authorization: Bearer sk-svcacct-AbCdEfGhIjKlMnOpQrSt",
         "Authorization: Bearer [REDACTED]"},
        {"a key behind a plain scheme", "Bearer sk-or-v1-0123456789abcdef0123456789abcdef",
         "Bearer [REDACTED]"},
        {"a web token behind a scheme", "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
         "Bearer [REDACTED]"},
        {"a json value", R"({"access_token": "sk-proj-AbCdEfGhIjKlMnOp"})",
         R"({"access_token": "[REDACTED]"})"},
        // A repeated scheme word is no scheme when what follows is no whole credential.
        {"a scheme word before a drive path", "Bearer BEARER\tC:\\x-0123456789",
         "Bearer [REDACTED]\t[PATH]"},
        {"a scheme word before a key", "Bearer bearer  access_token=0123456789",
         "Bearer [REDACTED]  access_token=[REDACTED]"},
        {"an authorization key on the line after a scheme word",
         "bearer\nauthorization=Bearer abcdefghijklmnopq",
         "bearer\n[REDACTED][REDACTED]=[REDACTED] abcd...nopq"},
        {"a masked form in the message is kept", "password=abcd...mnop", "password=abcd...mnop"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_redact_secrets(c.input), c.expected) << c.name;
    }
}

TEST(LogRedactSecrets, RedactingTwiceChangesNothing) {
    const std::string inputs[] = {
        "login password=abcdefghijklmnop ok",
        "authorization=Bearer abcdefghijklmnopqrstuvwxyz",
        R"({"Authorization": "Bearer abcdefghijklmnopqrstuvwxyz"})",
        "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end",
        "account=alpha;beta;gamma,rest and /home/alice/x",
        "opening claude provider link https://a.b/c?d=e",
        // A path step cutting into a value masked before it.
        R"(password=hunter2:\Users\bob_key=authorizatps://)",
        "Bearer ab2accvtps2account=al://pha;escdefghijklm?opsi",
        "Authorization: Bearer sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWxYz0123JTAA",
        "Bearer BEARER\tC:\\x-0123456789",
        "Bearer bearer  access_token=0123456789",
        "bearer\nauthorization=Bearer abcdefghijklmnopq",
    };
    for (const std::string& input : inputs) {
        const std::string once = log_redact_secrets(input);
        EXPECT_EQ(log_redact_secrets(once), once) << input;
    }
}

TEST(LogRedactUrl, CredentialsAndSensitiveQueryValues) {
    const Case cases[] = {
        {"no query: only credentials", "https://user:pa55@host.example/p",
         "https://[REDACTED]@host.example/p"},
        {"sensitive pairs masked, others kept",
         "https://h/p?api_key=abcdefghijklmnop&page=2&token=short",
         "https://h/p?api_key=abcd...mnop&page=2&token=[REDACTED]"},
        {"key matched after lower-casing, written in its own case",
         "https://h/?ApiKey=0123456789abcd", "https://h/?ApiKey=0123...abcd"},
        {"broad substring test", "https://h/?monkey=banana&author=me",
         "https://h/?monkey=[REDACTED]&author=[REDACTED]"},
        {"pairs without =, empty value or empty key", "https://h/?flag&key=&=value&&x=1",
         "https://h/?flag&key=&=value&&x=1"},
        {"fragment never masked", "https://u:p@h/?q=1#token=abcdefghijklmnop",
         "https://[REDACTED]@h/?q=1#token=abcdefghijklmnop"},
        {"authorization codes and signatures", "https://h/cb?code=abcdefghijklmnop&state=1&sig=xy",
         "https://h/cb?code=abcd...mnop&state=1&sig=[REDACTED]"},
        {"signed links", "https://h/f?X-Amz-Signature=0123456789abcdef&page=2",
         "https://h/f?X-Amz-Signature=0123...cdef&page=2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_redact_url(c.input), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallyfern::log
