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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_redact_url(c.input), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallyfern::log
