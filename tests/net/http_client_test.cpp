#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "fake_servers/fake_server.hpp"
#include "net/http_client.hpp"

namespace tallyfern::net {
namespace {

using testing::FakeServer;
using testing::Reply;

HttpClient client_for(const FakeServer& server, HttpClientOptions options = {}) {
    options.ca_file = server.ca_file();
    if (options.user_agent.empty()) {
        options.user_agent = "Tallyfern/test";
    }
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client);
    return std::move(*client);
}

HttpRequest get(const FakeServer& server, std::string_view path) {
    return HttpRequest(HttpMethod::Get, server.url(path));
}

class HttpClientTest : public ::testing::Test {
  protected:
    testing::NoProxyEnvironment no_proxy_;
};

TEST_F(HttpClientTest, TalksHttpsToAServerOfTheTrustedAuthority) {
    FakeServer server;
    Reply reply;
    reply.body = R"({"ok":true})";
    reply.headers = {{"X-Twice", "first"}, {"X-Twice", "second"}, {"X-Bytes", "caf\xc3\xa9"}};
    server.reply("GET", "/v1/usage", reply);

    auto response = client_for(server).send(
        get(server, "/v1/usage").header("Authorization", "Bearer abc").header("X-Tab", "a\tb"));
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"ok":true})");
    EXPECT_EQ(response->header("x-twice"), "second");
    EXPECT_EQ(response->header("X-BYTES"), "caf\xc3\xa9") << "values are handed over raw";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Tallyfern/test");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer abc");
    EXPECT_EQ(requests[0].header("X-Tab"), "a\tb");
}

TEST_F(HttpClientTest, RefusesServersTheClientDoesNotTrustAndPlainHttp) {
    FakeServer server;
    server.reply_json("GET", "/", "{}");
    FakeServer plain(FakeServer::Transport::Plain);
    plain.reply_json("GET", "/", "{}");
    testing::TestCa other_ca;

    struct Case {
        const char* name;
        std::string url;
        HttpClientOptions options;
    };
    HttpClientOptions unknown_ca;
    unknown_ca.ca_file = other_ca.ca_file();
    HttpClientOptions system_store;
    HttpClientOptions https_only;
    https_only.ca_file = server.ca_file();
    HttpClientOptions loopback;
    loopback.allow_loopback_http = true;
    const Case cases[] = {
        {"another authority", server.url("/"), unknown_ca},
        {"the system store", server.url("/"), system_store},
        {"plain http", plain.url("/"), https_only},
        {"plain http to a host that is not the loopback", "http://example.invalid/", loopback},
        {"another scheme", "ftp://127.0.0.1/", loopback},
    };
    for (const auto& c : cases) {
        auto client = HttpClient::create(c.options);
        ASSERT_TRUE(client);
        auto response = client->send(HttpRequest(HttpMethod::Get, c.url));
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().failure, HttpFailure::NoResponse) << c.name;
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(plain.request_count(), 0u);

    auto allowed = HttpClient::create(loopback)->send(HttpRequest(HttpMethod::Get, plain.url("/")));
    ASSERT_TRUE(allowed) << allowed.error().detail;
    EXPECT_EQ(allowed->status, 200);
}

TEST_F(HttpClientTest, RefusesHeadersThatCouldInjectBeforeConnecting) {
    FakeServer server;
    const std::pair<std::string, std::string> refused[] = {
        {"X-Id", "abc\r\nX-Injected: 1"},
        {"X-Id", "abc\ndef"},
        {"X-Id", "abc\rdef"},
        {"X-Id", std::string("a\0b", 3)},
        {"X-Id", "\x7f"},
        {"X-Id", "caf\xc3\xa9"},
        {"X Id", "abc"},
        {"X-Id:", "abc"},
        {"", "abc"},
        {"X-\xc3\xa9", "abc"},
    };
    auto client = client_for(server);
    for (const auto& [name, value] : refused) {
        auto response = client.send(get(server, "/").header(name, value));
        ASSERT_FALSE(response) << name << ": " << value;
        EXPECT_EQ(response.error().failure, HttpFailure::NoResponse);
    }
    EXPECT_EQ(server.request_count(), 0u) << "nothing reaches the server";
}

TEST_F(HttpClientTest, ALargePostIsSentWithoutExpect) {
    FakeServer server;
    server.reply_json("POST", "/upload", "{}");
    HttpRequest request(HttpMethod::Post, server.url("/upload"));
    request.body = std::string(2u << 20, 'x');
    request.header("Content-Type", "application/json");
    auto response = client_for(server).send(request);
    ASSERT_TRUE(response) << response.error().detail;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].has_header("Expect"));
    EXPECT_EQ(requests[0].body.size(), 2u << 20);
}

TEST_F(HttpClientTest, TellsAMissingAnswerFromABodyThatFailed) {
    FakeServer server;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Reply hang;
    hang.on_arrival = [released](const testing::CapturedRequest&) { released.wait(); };
    server.reply("GET", "/hang", hang);
    Reply big;
    big.body = std::string(2048, ' ') + "{}";
    server.reply("GET", "/big", big);
    Reply drop;
    drop.body = std::string(4096, 'x');
    drop.drop_after = 100;
    server.reply("GET", "/drop", drop);

    HttpClientOptions options;
    options.total_timeout = std::chrono::milliseconds(200);
    options.max_body_bytes = 1024;
    auto client = client_for(server, options);

    auto hung = client.send(get(server, "/hang"));
    release.set_value();
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().failure, HttpFailure::NoResponse) << "a time limit is no answer";

    auto capped = client.send(get(server, "/big"));
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().failure, HttpFailure::BodyFailed);

    auto dropped = client.send(get(server, "/drop"));
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().failure, HttpFailure::BodyFailed);
    EXPECT_EQ(dropped.error().status, 200) << "the answer's status is kept";

    int closed_port = 0;
    {
        testing::RawServer gone("");
        closed_port = gone.port();
    }
    testing::RawServer reset("");
    testing::RawServer garbage("HTTP/1.1 200 OK\r\n\r\nnot tls at all");
    for (int port : {closed_port, reset.port(), garbage.port()}) {
        auto failed = client.send(
            HttpRequest(HttpMethod::Get, "https://127.0.0.1:" + std::to_string(port) + "/"));
        ASSERT_FALSE(failed) << port;
        EXPECT_EQ(failed.error().failure, HttpFailure::NoResponse) << failed.error().detail;
    }
}

TEST_F(HttpClientTest, RedirectsAreNotFollowedAndErrorBodiesAreReadOnRequest) {
    FakeServer server;
    Reply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/elsewhere"}};
    redirect.body = "moved";
    server.reply("GET", "/old", redirect);
    Reply failure;
    failure.status = 500;
    failure.body = R"({"error":"boom"})";
    server.reply("GET", "/fail", failure);

    auto client = client_for(server);
    auto moved = client.send(get(server, "/old").header("Authorization", "Bearer secret"));
    ASSERT_TRUE(moved) << moved.error().detail;
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->body, "") << "the body of a non-2xx answer is dropped unread";
    EXPECT_EQ(server.request_count(), 1u) << "the redirect is not followed";

    auto failed = client.send(get(server, "/fail"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body, "");

    HttpClientOptions reading;
    reading.read_error_bodies = true;
    auto read = client_for(server, reading).send(get(server, "/fail"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, R"({"error":"boom"})");
}

TEST_F(HttpClientTest, ProxiesComeFromTheEnvironmentUnlessSwitchedOff) {
    FakeServer server;
    server.reply_json("GET", "/", "{}");
    testing::RawServer dead_proxy("");
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_proxy.port());
    ::setenv("https_proxy", proxy.c_str(), 1);

    auto through_proxy = client_for(server).send(get(server, "/"));
    ASSERT_FALSE(through_proxy);
    EXPECT_EQ(through_proxy.error().failure, HttpFailure::NoResponse);
    EXPECT_EQ(server.request_count(), 0u);

    // A proxy that accepts the tunnel and then speaks no TLS: its answer is not the server's.
    testing::RawServer tunnel("HTTP/1.1 200 Connection established\r\n\r\nnot tls");
    const std::string tunnel_url = "http://127.0.0.1:" + std::to_string(tunnel.port());
    ::setenv("https_proxy", tunnel_url.c_str(), 1);
    auto tunnelled = client_for(server).send(get(server, "/"));
    ASSERT_FALSE(tunnelled);
    EXPECT_EQ(tunnelled.error().failure, HttpFailure::NoResponse) << tunnelled.error().detail;

    HttpClientOptions direct;
    direct.proxy = ProxyMode::None;
    auto response = client_for(server, direct).send(get(server, "/"));
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, FixedNameResolutionReachesTheLoopbackServer) {
    FakeServer server;
    server.reply_json("GET", "/", "{}");
    HttpClientOptions options;
    options.resolve = {"localhost:" + std::to_string(server.port()) + ":127.0.0.1"};
    auto response =
        client_for(server, options)
            .send(HttpRequest(HttpMethod::Get,
                              "https://localhost:" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(server.requests().at(0).header("Host"), "localhost:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, AStalledAnswerEndsAtTheLowSpeedLimit) {
    FakeServer server;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Reply stall;
    stall.on_arrival = [released](const testing::CapturedRequest&) { released.wait(); };
    server.reply("GET", "/stall", stall);

    HttpClientOptions options;
    options.total_timeout = std::chrono::milliseconds(0);  // no limit on the whole request
    options.low_speed_limit = LowSpeedLimit{1, std::chrono::seconds(1)};
    auto stalled = client_for(server, options).send(get(server, "/stall"));
    release.set_value();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().failure, HttpFailure::NoResponse) << stalled.error().detail;
}

TEST_F(HttpClientTest, StreamsASuccessBodyToTheSinkWithinTheCap) {
    FakeServer server;
    Reply package;
    package.body = std::string(5000, 'p');
    package.content_type = "application/octet-stream";
    server.reply("GET", "/package", package);
    Reply missing;
    missing.status = 404;
    missing.body = "not here";
    server.reply("GET", "/missing", missing);

    HttpClientOptions options;
    options.max_body_bytes = 4096;
    auto capped = client_for(server, options);
    HttpClientOptions roomy;
    auto client = client_for(server, roomy);

    std::string received;
    std::optional<std::uint64_t> length;
    const BodySink sink = [&](std::string_view chunk, const HttpResponse& head) {
        length = head.content_length();
        received.append(chunk);
        return true;
    };
    auto streamed = client.send_streaming(get(server, "/package"), sink);
    ASSERT_TRUE(streamed) << streamed.error().detail;
    EXPECT_EQ(streamed->body, "") << "the body goes to the sink only";
    EXPECT_EQ(received, package.body);
    EXPECT_EQ(length, 5000u);

    received.clear();
    auto too_large = capped.send_streaming(get(server, "/package"), sink);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().failure, HttpFailure::BodyFailed);
    EXPECT_EQ(received, "") << "a larger Content-Length stops before the first byte";

    auto stopped = client.send_streaming(
        get(server, "/package"), [](std::string_view, const HttpResponse&) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().failure, HttpFailure::BodyFailed);

    auto not_found = client.send_streaming(get(server, "/missing"), sink);
    ASSERT_TRUE(not_found);
    EXPECT_EQ(not_found->status, 404);
    EXPECT_EQ(received, "") << "an error body never reaches the sink";
}

}  // namespace
}  // namespace tallyfern::net
