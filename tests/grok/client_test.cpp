#include <gtest/gtest.h>

#include "fake_servers/fake_server.hpp"
#include "pricing/log_capture.hpp"
#include "providers/grok/billing.hpp"
#include "providers/grok/client.hpp"

namespace tallyfern::providers::grok {
namespace {

using testing::FakeServer;
using testing::Reply;

class GrokClientTest : public ::testing::Test {
  protected:
    GrokClientSettings settings() const {
        GrokClientSettings s;
        s.hosts.grok_cli_api = server_.base_url();
        s.hosts.xai_auth = server_.base_url();
        s.hosts.ca_file = server_.ca_file();
        return s;
    }
    GrokClient client() const {
        auto made = grok_client_new(settings());
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    testing::NoProxyEnvironment no_proxy_;
    FakeServer server_;
};

TEST_F(GrokClientTest, AddressesAndHeaders) {
    const GrokClient grok = client();
    EXPECT_EQ(grok.billing_url, server_.url("/v1/billing?format=credits"));
    EXPECT_EQ(grok.settings_url, server_.url("/v1/settings"));
    EXPECT_EQ(grok.token_url, server_.url("/oauth2/token"));

    server_.reply_json("GET", "/v1/settings", R"({"subscription_tier_display":" SuperGrok "})");
    const auto answer = grok_get_json(grok, grok.settings_url, "  tok-1\t", "settings");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(grok_plan(answer->body, answer->status), "SuperGrok");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[0].header("X-XAI-Token-Auth"), "xai-grok-cli");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tallyfern/0.6.2");
}

TEST_F(GrokClientTest, EveryStatusIsAnAnswerAndNonJsonIsNull) {
    const GrokClient grok = client();
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        bool null_body;
    };
    const Case cases[] = {
        {200, "<html>busy</html>", "text/html", true},
        {500, R"({"error":"down"})", "application/json", false},
        {429, "", "text/plain", true},
        {403, "{}", "application/json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.content_type = c.content_type;
        server_.reply("GET", "/v1/billing", reply);
        const auto answer = grok_get_json(grok, grok.billing_url, "tok", "billing");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body.is_null(), c.null_body);
    }
    // The body of a 2xx HTML answer counts as null, which the mapping refuses.
    EXPECT_EQ(map_grok_billing_config(nullptr, 200).error().variant, GrokError::InvalidResponse);
}

TEST_F(GrokClientTest, NoAnswerIsAConnectionFailureLoggedWithoutTheToken) {
    testing::LogCapture log;
    server_.reply_json("GET", "/v1/billing", "{}");
    const std::string token = "tok-secret-0123456789";
    ASSERT_TRUE(grok_get_json(client(), client().billing_url, token, "billing"));

    Reply cut;
    cut.body = R"({"config":{}})";
    cut.drop_after = 3;
    server_.reply("GET", "/v1/settings", cut);
    const auto broken = grok_get_json(client(), client().settings_url, token, "settings");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().variant, GrokError::InvalidResponse);

    GrokClientSettings unreachable = settings();
    {
        testing::RawServer gone("");
        unreachable.hosts.grok_cli_api = "https://127.0.0.1:" + std::to_string(gone.port());
    }
    auto made = grok_client_new(unreachable);
    ASSERT_TRUE(made);
    const auto refused = grok_get_json(*made, made->billing_url, token, "billing");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().variant, GrokError::ConnectionFailed);

    const std::string text = log.text();
    EXPECT_NE(text.find("[DEBUG] [http] grok billing HTTP 200 ("), std::string::npos) << text;
    EXPECT_NE(text.find("[WARN] [http] grok billing request failed (transport)"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("tok-secret"), std::string::npos) << text;
}

}  // namespace
}  // namespace tallyfern::providers::grok

namespace tallyfern::providers::grok {
namespace {

TEST_F(GrokClientTest, TokenRefreshFormAndAnswers) {
    server_.reply_json("POST", "/oauth2/token",
                       R"({"access_token":" new-tok ","refresh_token":"r2","expires_in":3600.4})");
    const auto refreshed = request_grok_token_refresh(client(), "r1 &=+/", "client-1");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->access_token, "new-tok");
    EXPECT_EQ(refreshed->refresh_token, "r2");
    EXPECT_FALSE(refreshed->id_token);
    EXPECT_EQ(refreshed->expires_in, 3600.4);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tallyfern/0.6.2");
    EXPECT_EQ(requests[0].body,
              "grant_type=refresh_token&client_id=client-1&refresh_token=r1+%26%3D%2B%2F");

    struct Case {
        int status;
        std::string body;
        GrokError::Variant error;
    };
    const Case cases[] = {
        {400, "{}", GrokError::Expired},
        {401, "{}", GrokError::Expired},
        {403, "{}", GrokError::Expired},
        {500, "{}", GrokError::RequestFailed},
        {200, R"({"access_token":"  "})", GrokError::Expired},
        {200, R"({"access_token":"a b"})", GrokError::InvalidResponse},
        {200, R"({"access_token":"t","expires_in":"60"})", GrokError::InvalidResponse},
        {200, R"({"refresh_token":"r"})", GrokError::InvalidResponse},
        {200, R"({"access_token":"t","id_token":5})", GrokError::InvalidResponse},
        {200, "<html></html>", GrokError::InvalidResponse},
        {200, R"({"access_token":"t","access_token":"u"})", GrokError::InvalidResponse},
        {200, R"({"access_token":"t","expires_in":1,"expires_in":2})", GrokError::InvalidResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        server_.reply("POST", "/oauth2/token", reply);
        const auto answer = request_grok_token_refresh(client(), "r", "c");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().variant, c.error);
        if (c.error == GrokError::RequestFailed) {
            EXPECT_EQ(answer.error().status, c.status);
        }
    }
}

}  // namespace
}  // namespace tallyfern::providers::grok
