#include "providers/claude/client.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "claude_test_support.hpp"
#include "fake_servers/fake_server.hpp"
#include "pricing/log_capture.hpp"
#include "providers/claude/auth.hpp"
#include "providers/claude/mapper.hpp"
#include "recording_server.hpp"

namespace tallyfern::providers::claude {
namespace {

namespace fs = std::filesystem;
using testing::FakeServer;
using testing::Reply;

constexpr std::string_view kUsagePath = "/api/oauth/usage";
constexpr std::string_view kTransportLine = "[WARN] [http] claude usage request failed (transport)";

ClaudeHttpClient shared_client(const FakeServer& server) {
    ClaudeClientSettings settings;
    settings.ca_file = server.ca_file();
    settings.total_timeout = std::chrono::milliseconds(20'000);
    auto made = claude_http_client_new(settings);
    EXPECT_TRUE(made);
    return std::move(*made);
}

ClaudeUsageUrl usage_url(std::string_view base) {
    auto url = claude_oauth_usage_url(base);
    EXPECT_TRUE(url) << base;
    return url.value_or(ClaudeUsageUrl{});
}

class ClaudeClientTest : public ::testing::Test {
  protected:
    testing::NoProxyEnvironment no_proxy_;
    testing::LogCapture log_;
    testing::FakeClock clock_{Timestamp{1'797'674'400, 0}};
};

TEST_F(ClaudeClientTest, SendsTheTokenAndReadsTheAnswer) {
    FakeServer server;
    server.reply_json("GET", std::string(kUsagePath), R"({"five_hour":{"utilization":3}})");
    server.reply_json("GET", "/prefix/api/oauth/usage", "[]");
    const auto client = shared_client(server);

    auto answer =
        claude_request_usage(client, " \ttok-1\n", usage_url(server.base_url() + "/"), clock_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body["five_hour"]["utilization"], 3);
    EXPECT_FALSE(answer->retry_after_seconds);
    auto prefixed =
        claude_request_usage(client, "tok-2", usage_url(server.url("/prefix/")), clock_);
    ASSERT_TRUE(prefixed);
    EXPECT_TRUE(prefixed->body.is_array()) << "the mapper refuses it, not the request";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kUsagePath);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1") << "trimmed";
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("anthropic-beta"), "oauth-2025-04-20");
    EXPECT_EQ(requests[0].headers.count("User-Agent"), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "claude-code/2.1.69");
    EXPECT_EQ(requests[1].path, "/prefix/api/oauth/usage");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-2");
    EXPECT_TRUE(log_.contains("[DEBUG] [http] claude usage HTTP 200 ("));
    EXPECT_FALSE(log_.contains("tok-1"));
}

TEST_F(ClaudeClientTest, HeadersGoInOrderAndLoopbackHttpNeedsNoProxy) {
    // A proxy that would fail every request it is handed.
    testing::RawServer dead_proxy("");
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_proxy.port());
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
        ::setenv(name, proxy.c_str(), 1);
    }
    RecordingServer local("127.0.0.5",
                          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    FakeServer https;  // the shared client is not used for http addresses
    const auto client = shared_client(https);
    const auto url = usage_url("http://127.0.0.5:" + std::to_string(local.port()));
    auto answer = claude_request_usage(client, "tok", url, clock_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    const auto heads = local.heads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string& head = heads[0];
    EXPECT_TRUE(head.starts_with("GET /api/oauth/usage HTTP/1.1\r\n")) << head;
    std::vector<std::string> names;
    for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
        const std::size_t end = head.find("\r\n", line);
        const std::size_t colon = head.find(':', line);
        if (end == line || colon > end) {
            break;
        }
        names.push_back(head.substr(line, colon - line));
        line = end + 2;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Authorization", "Accept", "anthropic-beta",
                                               "User-Agent"}))
        << head;
    EXPECT_NE(head.find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos);
}

TEST_F(ClaudeClientTest, DedicatedClientReturnsRedirectsAndPinsLocalhost) {
    testing::RawServer dead_proxy("");
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(dead_proxy.port())).c_str(), 1);
    FakeServer plain(FakeServer::Transport::Plain);
    Reply moved;
    moved.status = 302;
    moved.headers = {{"Location", plain.url("/elsewhere")}, {"Retry-After", "+7"}};
    moved.body = R"({"five_hour":{"utilization":1}})";
    plain.reply("GET", std::string(kUsagePath), moved);
    const auto client = shared_client(plain);

    auto answer = claude_request_usage(
        client, "tok", usage_url("http://LOCALHOST:" + std::to_string(plain.port())), clock_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->retry_after_seconds, 7u);
    EXPECT_TRUE(answer->body.is_null()) << "the body of an error answer is not read";
    ASSERT_EQ(plain.request_count(), 1u) << "not followed";

    // "localhost" reaches ::1 as well as 127.0.0.1.
    std::optional<RecordingServer> listening;
    try {
        listening.emplace("::1",
                          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    RecordingServer& v6 = *listening;
    auto on_v6 = claude_request_usage(
        client, "tok", usage_url("http://localhost:" + std::to_string(v6.port())), clock_);
    ASSERT_TRUE(on_v6);
    EXPECT_EQ(on_v6->status, 200);
    EXPECT_EQ(v6.heads().size(), 1u);
}

TEST_F(ClaudeClientTest, ErrorAnswersAndBodies) {
    FakeServer server;
    const auto client = shared_client(server);
    const auto url = usage_url(server.base_url());
    struct Case {
        std::string name;
        Reply reply;
        std::optional<std::uint16_t> status;  // none: InvalidResponse
        std::optional<std::uint64_t> retry_after = std::nullopt;
    };
    const auto reply = [](int status, std::string body,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    };
    const std::vector<Case> cases = {
        {"500 with JSON", reply(500, R"({"error":"x"})", {{"Retry-After", "120"}}), 500, 120},
        {"429 with a date", reply(429, "", {{"Retry-After", "Sat, 19 Dec 2026 10:01:30 GMT"}}), 429,
         90},
        {"401", reply(401, "not json"), 401},
        {"200 with junk Retry-After", reply(200, "{}", {{"Retry-After", "-5"}}), 200},
        {"200 not JSON", reply(200, "<html>", {{"Retry-After", "3"}}), std::nullopt},
        {"200 empty", reply(200, ""), std::nullopt},
        {"200 cut off",
         [&] {
             Reply cut = reply(200, R"({"five_hour":{}})");
             cut.drop_after = 3;
             return cut;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("GET", std::string(kUsagePath), c.reply);
        auto answer = claude_request_usage(client, "tok", url, clock_);
        if (!c.status) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().variant, ClaudeError::InvalidResponse);
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, *c.status);
        EXPECT_EQ(answer->retry_after_seconds, c.retry_after);
        if (*c.status != 200) {
            EXPECT_TRUE(answer->body.is_null());
        }
    }
    EXPECT_FALSE(log_.contains("request failed (transport)"));
}

TEST_F(ClaudeClientTest, TransportFailuresAndUnsendableTokens) {
    FakeServer server;
    server.reply_json("GET", std::string(kUsagePath), "{}");
    const auto client = shared_client(server);
    for (const std::string token : {"to\r\nX-Injected: 1", "to\nk", "tok\x01", "t\x7fk"}) {
        SCOPED_TRACE(token);
        auto answer = claude_request_usage(client, token, usage_url(server.base_url()), clock_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().variant, ClaudeError::ConnectionFailed);
    }
    EXPECT_EQ(server.request_count(), 0u) << "nothing was sent";
    EXPECT_TRUE(log_.contains(std::string(kTransportLine)));

    testing::RawServer silent("");
    auto closed = claude_request_usage(
        client, "tok", usage_url("https://127.0.0.1:" + std::to_string(silent.port())), clock_);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().variant, ClaudeError::ConnectionFailed);
}

struct FileState {
    std::string bytes;
    timespec modified{};
};

FileState file_state(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return FileState{testing::read_file(path), info.st_mtim};
}

std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out.push_back(entry.path().lexically_relative(root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ClaudeClientTest, LoginsAreOnlyEverRead) {
    ClaudeHome home;
    const std::string file_text =
        R"({"claudeAiOauth":{"accessToken":"file-token","refreshToken":"refresh-secret",)"
        R"("expiresAt":1,"subscriptionType":"pro"},"other":{"kept":true}})";
    const fs::path file = home.write(".claude/.credentials.json", file_text);
    const std::string alt = (home.home.path() / "alt").string();
    const std::string item_service = claude_credential_name(alt, home.settings());
    const std::string item_blob = hex_of(R"({"claudeAiOauth":{"accessToken":"store-token"}})");
    home.store.put(item_service, "me", item_blob);
    const FileState before = file_state(file);
    const auto files_before = listing(home.home.path());

    FakeServer server;
    const auto client = shared_client(server);
    const auto url = usage_url(server.base_url());
    for (const int status : {200, 401}) {
        SCOPED_TRACE(status);
        Reply reply;
        reply.status = status;
        reply.body = R"({"seven_day":{"utilization":10}})";
        server.reply("GET", std::string(kUsagePath), reply);
        for (const bool from_store : {false, true}) {
            if (from_store) {
                home.variables->set("CLAUDE_CONFIG_DIR", alt);
            } else {
                home.variables->unset("CLAUDE_CONFIG_DIR");
            }
            auto candidates = load_claude_credentials(ClaudeDefaultLogin{}, home.settings());
            ASSERT_EQ(candidates.size(), 1u);
            auto answer =
                claude_request_usage(client, *candidates[0].oauth.access_token, url, clock_);
            ASSERT_TRUE(answer);
            auto mapped = map_claude_usage(answer->status, answer->body, candidates[0]);
            EXPECT_EQ(mapped.has_value(), status == 200);
        }
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer file-token");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer store-token");

    const FileState after = file_state(file);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
    EXPECT_EQ(listing(home.home.path()), files_before) << "no file was added";
    EXPECT_EQ(home.store.memory().size(), 1u);
    auto entry = home.store.memory().entry(platform::credential_target_name(item_service, "me"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->secret.view(), item_blob);
    const std::string log = log_.text();
    for (const char* secret : {"file-token", "store-token", "refresh-secret"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace tallyfern::providers::claude
