#include <gtest/gtest.h>

#include "fake_servers/fake_server.hpp"
#include "pricing/log_capture.hpp"
#include "providers/codex/client.hpp"

namespace tallyfern::providers::codex {
namespace {

using testing::FakeServer;
using testing::Reply;

constexpr std::string_view kUsagePath = "/backend-api/wham/usage";
constexpr std::string_view kListPath = "/backend-api/wham/rate-limit-reset-credits";
constexpr std::string_view kConsumePath = "/backend-api/wham/rate-limit-reset-credits/consume";

class CodexClientTest : public ::testing::Test {
  protected:
    CodexClient client() const {
        CodexClientSettings settings;
        settings.hosts.chatgpt_backend = server_.base_url();
        settings.hosts.ca_file = server_.ca_file();
        settings.total_timeout = std::chrono::milliseconds(2'000);
        auto made = codex_client_new(settings);
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    testing::NoProxyEnvironment no_proxy_;
    FakeServer server_;
};

TEST_F(CodexClientTest, HeadersOfTheThreeRequests) {
    server_.reply_json("GET", std::string(kUsagePath), "{}");
    server_.reply_json("GET", std::string(kListPath), "{}");
    server_.reply_json("POST", std::string(kConsumePath), R"({"code":"reset"})");
    const auto codex = client();
    ASSERT_TRUE(codex_request_usage(codex, "tok-1", std::string("AbC-123")));
    ASSERT_TRUE(codex_request_reset_credits(codex, "tok-2", std::string("")));
    auto consumed = codex_consume_reset_credit(codex, "tok-3", std::nullopt, "credit-1", "r\"1");
    ASSERT_TRUE(consumed);
    EXPECT_EQ(consumed->body["code"], "reset");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("User-Agent"), "Tallyfern/0.6.2");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[0].header("ChatGPT-Account-Id"), "AbC-123") << "sent unchanged";
    EXPECT_FALSE(requests[0].has_header("OpenAI-Beta"));
    EXPECT_FALSE(requests[0].has_header("originator"));

    EXPECT_EQ(requests[1].path, kListPath);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(requests[1].header("OpenAI-Beta"), "codex-1");
    EXPECT_EQ(requests[1].header("originator"), "Codex Desktop");
    EXPECT_FALSE(requests[1].has_header("ChatGPT-Account-Id")) << "an empty id is not sent";

    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer tok-3");
    EXPECT_EQ(requests[2].header("OpenAI-Beta"), "codex-1");
    EXPECT_EQ(requests[2].body, R"({"credit_id":"credit-1","redeem_request_id":"r\"1"})");
}

TEST_F(CodexClientTest, AnswersAndTheirFailures) {
    Reply headers;
    headers.body = "[1]";
    headers.headers = {{"X-Codex-Primary-Used-Percent", "12"},
                       {"X-Dup", "one"},
                       {"X-Dup", "two"},
                       {"X-Text", "caf\xc3\xa9"}};
    server_.reply("GET", std::string(kUsagePath), headers);
    auto usage = codex_request_usage(client(), "tok", std::nullopt);
    ASSERT_TRUE(usage) << "a 2xx JSON array is an answer; the mapper refuses it";
    EXPECT_TRUE(usage->body.is_array());
    EXPECT_EQ(usage->headers.at("x-codex-primary-used-percent"), "12");
    EXPECT_EQ(usage->headers.at("x-dup"), "two");
    EXPECT_FALSE(usage->headers.contains("x-text")) << "a non-ASCII value is left out";

    struct Case {
        const char* name;
        Reply reply;
        std::optional<CodexError::Variant> error;
        std::uint16_t status;
    };
    Reply not_json;
    not_json.body = "<html>";
    Reply error_page;
    error_page.status = 500;
    error_page.body = "<html>";
    Reply expired;
    expired.status = 401;
    expired.body = R"({"detail":"expired"})";
    Reply cut;
    cut.body = std::string(4096, ' ') + "{}";
    cut.drop_after = 10;
    Reply oversized;
    oversized.body = "[" + std::string(5u << 20, ' ') + "]";
    const Case cases[] = {
        {"2xx not JSON", not_json, CodexError::InvalidResponse, 0},
        {"non-2xx not JSON", error_page, std::nullopt, 500},
        {"non-2xx JSON", expired, std::nullopt, 401},
        {"body cut short", cut, CodexError::InvalidResponse, 0},
        {"body over the cap", oversized, CodexError::InvalidResponse, 0},
    };
    for (const auto& c : cases) {
        server_.reply("GET", std::string(kListPath), c.reply);
        auto answer = codex_request_reset_credits(client(), "tok", std::nullopt);
        if (c.error) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error().variant, *c.error) << c.name;
        } else {
            ASSERT_TRUE(answer) << c.name;
            EXPECT_EQ(answer->status, c.status) << c.name;
        }
    }

    server_.reply("POST", std::string(kConsumePath), not_json);
    auto consumed = codex_consume_reset_credit(client(), "tok", std::nullopt, "c", "r");
    ASSERT_TRUE(consumed) << "the consume request returns every answer";
    EXPECT_TRUE(consumed->body.is_null());
}

TEST_F(CodexClientTest, NoAnswerIsAConnectionFailureLoggedWithoutSecrets) {
    testing::LogCapture log;
    server_.reply_json("GET", std::string(kUsagePath), "{}");
    const std::string token = "tok-secret-0123456789abcdef";
    ASSERT_TRUE(codex_request_usage(client(), token, std::string("acct-secret-id")));

    auto injected = codex_request_usage(client(), token, std::string("acct\r\nX-Injected: 1"));
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().variant, CodexError::ConnectionFailed);
    EXPECT_EQ(server_.request_count(), 1u) << "a refused header sends nothing";

    CodexClientSettings unreachable;
    {
        testing::RawServer gone("");
        unreachable.hosts.chatgpt_backend = "https://127.0.0.1:" + std::to_string(gone.port());
    }
    auto refused = codex_request_usage(*codex_client_new(unreachable), token, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().variant, CodexError::ConnectionFailed);

    const std::string text = log.text();
    EXPECT_NE(text.find("[DEBUG] [http] codex usage HTTP 200 ("), std::string::npos) << text;
    EXPECT_NE(text.find("[WARN] [http] codex usage request failed (transport)"), std::string::npos);
    EXPECT_EQ(text.find("tok-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("Bearer"), std::string::npos) << text;
}

}  // namespace
}  // namespace tallyfern::providers::codex
