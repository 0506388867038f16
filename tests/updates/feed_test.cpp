#include <gtest/gtest.h>

#include <string>

#include "fake_servers/fake_server.hpp"
#include "updates/feed.hpp"

namespace tallyfern::updates {
namespace {

using testing::FakeServer;
using testing::Reply;

constexpr std::string_view kPath = "/releases/latest/download/latest.json";

class FeedTest : public ::testing::Test {
  protected:
    net::HttpClient client() const {
        auto options = feed_client_options();
        options.ca_file = server.ca_file();
        return std::move(*net::HttpClient::create(std::move(options)));
    }
    UpdaterConfig config(std::vector<std::string> endpoints) const {
        UpdaterConfig c;
        c.endpoints = std::move(endpoints);
        c.current_version = "0.6.2";
        return c;
    }
    void answer(int status, std::string body, std::string path = std::string(kPath)) {
        Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        server.reply("GET", std::move(path), std::move(reply));
    }

    testing::NoProxyEnvironment no_proxy_;
    FakeServer server;
};

TEST(ExpandEndpoint, FillsLiteralAndPercentEncodedPlaceholders) {
    UpdaterConfig config;
    config.current_version = "0.6.2";
    EXPECT_EQ(expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
                              config),
              "https://h/linux/x86_64/0.6.2?b=unknown");
    EXPECT_EQ(expand_endpoint("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/"
                              "%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D",
                              config),
              "https://h/linux-x86_64/0.6.2/unknown");
}

TEST_F(FeedTest, AsksWithJsonAcceptAndTheUpdaterAgent) {
    answer(200, R"({"version":"0.6.3","notes":"New","url":"https://h/p","signature":"c2ln"})");
    const auto manifest = fetch_release_manifest(client(), config({server.url(kPath)}));
    ASSERT_TRUE(manifest) << manifest.error().text;
    ASSERT_TRUE(*manifest);
    EXPECT_EQ((*manifest)->version, "0.6.3");
    EXPECT_TRUE(offers_newer_version(**manifest, "0.6.2"));
    EXPECT_FALSE(offers_newer_version(**manifest, "0.6.3"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), std::string(kUpdaterUserAgent));
}

TEST_F(FeedTest, NoContentMeansNoUpdate) {
    answer(204, "");
    const auto manifest = fetch_release_manifest(client(), config({server.url(kPath)}));
    ASSERT_TRUE(manifest) << manifest.error().text;
    EXPECT_FALSE(*manifest);
}

TEST_F(FeedTest, FailuresClassifyAsTheCheckReportsThem) {
    struct Case {
        int status;
        std::string body;
        const char* code;
    };
    const Case cases[] = {
        {403, "", "update_failed"},
        {429, "", "update_failed"},
        {200, "<html>not json</html>", "network"},
        {200, R"({"versions":[]})", "update_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        answer(c.status, c.body);
        const auto result = fetch_release_manifest(client(), config({server.url(kPath)}));
        ASSERT_FALSE(result);
        EXPECT_EQ(classify_update_error(result.error(), kUpdateOperationCheck).code, c.code)
            << result.error().text;
    }
    answer(403, "");
    EXPECT_EQ(fetch_release_manifest(client(), config({server.url(kPath)})).error().text,
              "Could not fetch a valid release JSON from the remote");
    const auto unreachable =
        fetch_release_manifest(client(), config({"https://127.0.0.1:1/latest.json"}));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(classify_update_error(unreachable.error(), kUpdateOperationCheck).code, "network");
}

TEST_F(FeedTest, FallsThroughToTheNextEndpointAndFollowsHttpsRedirects) {
    answer(404, "", "/first");
    Reply moved;
    moved.status = 302;
    moved.headers = {{"Location", "/final.json"}};
    server.reply("GET", "/second", moved);
    answer(200, R"({"version":"0.7.0-beta.1"})", "/final.json");
    const auto manifest =
        fetch_release_manifest(client(), config({server.url("/first"), server.url("/second")}));
    ASSERT_TRUE(manifest) << manifest.error().text;
    ASSERT_TRUE(*manifest);
    EXPECT_EQ((*manifest)->version, "0.7.0-beta.1");

    Reply plain;
    plain.status = 302;
    plain.headers = {{"Location", "http://127.0.0.1/x"}};
    server.reply("GET", "/plain", plain);
    EXPECT_FALSE(fetch_release_manifest(client(), config({server.url("/plain")})));
    EXPECT_FALSE(fetch_release_manifest(client(), config({"http://127.0.0.1:1/latest.json"})));
}

}  // namespace
}  // namespace tallyfern::updates
