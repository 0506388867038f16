#include "providers/claude/usage_url.hpp"

#include <gtest/gtest.h>

#include "providers/claude/retry_after.hpp"

namespace tallyfern::providers::claude {
namespace {

TEST(ClaudeUsageUrl, BuildsAndChecksTheAddress) {
    struct Case {
        std::string base;
        std::optional<std::string> url;  // none: InvalidOAuthUrl
    };
    const std::vector<Case> cases = {
        {"https://api.example.test", "https://api.example.test/api/oauth/usage"},
        {"https://api.example.test/", "https://api.example.test/api/oauth/usage"},
        {"https://api.example.test///", "https://api.example.test/api/oauth/usage"},
        {"https://api.example.test/base/", "https://api.example.test/base/api/oauth/usage"},
        {"https://api.example.test/prefix", "https://api.example.test/prefix/api/oauth/usage"},
        {"https://api.example.test:8443/a/b", "https://api.example.test:8443/a/b/api/oauth/usage"},
        {"http://127.0.0.5:9", "http://127.0.0.5:9/api/oauth/usage"},
        {"http://127.1:8000", "http://127.0.0.1:8000/api/oauth/usage"},
        {"http://[::1]:7", "http://[::1]:7/api/oauth/usage"},
        {"http://[0:0::1]:7", "http://[::1]:7/api/oauth/usage"},
        {"http://LocalHost:8000", "http://LocalHost:8000/api/oauth/usage"},
        {"http://localhost", "http://localhost/api/oauth/usage"},
        {"http://localhost.:8000", std::nullopt},
        {"http://api.example.test", std::nullopt},
        {"http://128.0.0.1", std::nullopt},
        {"http://[::2]", std::nullopt},
        {"ftp://api.example.test", std::nullopt},
        {"file:///etc", std::nullopt},
        {"https://user@api.example.test", std::nullopt},
        {"https://:secret@api.example.test", std::nullopt},
        {"https://api.example.test/?x=1", std::nullopt},
        {"https://api.example.test#top", std::nullopt},
        {"api.example.test", std::nullopt},
        {"https://", std::nullopt},
        {"", std::nullopt},
        {"mailto:me@example.test", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto built = claude_oauth_usage_url(c.base);
        if (!c.url) {
            ASSERT_FALSE(built) << built->url;
            EXPECT_EQ(built.error().variant, ClaudeError::InvalidOAuthUrl);
            continue;
        }
        ASSERT_TRUE(built);
        EXPECT_EQ(built->url, *c.url);
    }
    auto local = claude_oauth_usage_url("http://localhost");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->scheme, "http");
    EXPECT_EQ(local->port, 80);
    EXPECT_EQ(claude_oauth_usage_url("https://h.test")->port, 443);
}

TEST(ClaudeRetryAfter, SecondsAndDates) {
    // Sun, 19 Dec 2026 10:00:00 GMT, and a moment 90.2 s before it.
    const Timestamp at{1'797'674'400, 0};
    const Timestamp now{at.seconds - 91, 800'000'000};
    struct Case {
        std::string value;
        std::optional<std::uint64_t> seconds;
    };
    const std::vector<Case> cases = {
        {"120", 120},
        {"  +7 ", 7},
        {"0", 0},
        {"18446744073709551615", 18'446'744'073'709'551'615u},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"12\xc3\xa9", std::nullopt},
        {"12\x01", std::nullopt},
        {"Sat, 19 Dec 2026 10:00:00 GMT", 91},
        {"19 Dec 2026 10:00:00 +0000", 91},
        {"sat, 19 dec 2026 11:00:00 +0100", 91},
        {"Sat, 19 Dec 2026 05:00:00 EST", 91},
        {"Sat, 19 Dec 2026 10:00 GMT", 91},
        {"\tSat, 19 Dec 2026 09:00:00 GMT ", 0},
        {"Sat, 19 Dec 26 10:00:00 GMT", 91},
        {"Sat, 31 Feb 2026 10:00:00 GMT", std::nullopt},
        {"Sat, 19 Dec 2026 10:00:00", std::nullopt},
        {"Sat, 19 Dec 2026 10:00:00 GMT junk", std::nullopt},
        {"2026-12-19T10:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_retry_after(c.value, now), c.seconds);
    }
    EXPECT_EQ(parse_retry_after("Sat, 19 Dec 2026 10:00:00 GMT", at), 0u) << "exactly now";
}

}  // namespace
}  // namespace tallyfern::providers::claude
