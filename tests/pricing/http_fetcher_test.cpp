#include <gtest/gtest.h>

#include <filesystem>

#include "fake_servers/fake_server.hpp"
#include "pricing/service.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::pricing {
namespace {

using testing::FakeServer;
using testing::Reply;

// A price feed host on 127.0.0.1 over HTTPS.
class FeedServer {
  public:
    FeedServer() {
        serve("/litellm.json",
              R"({"served": {"input_cost_per_token": 1e-6, "output_cost_per_token": 2e-6}})",
              "\"lit-1\"");
        serve("/api.json",
              R"({"p": {"models": {"served-dev": {"cost": {"input": 1, "output": 2}}}}})",
              "W/\"dev 1\"");
        serve("/pricing_supplement.json", R"({"pricing": {}})", "\"sup\"");
        serve("/bad-etag", "{}", "\"bad\x01etag\"");
        Reply big;
        big.body = std::string(4096, ' ') + "{}";
        server_.reply("GET", "/big", big);
        Reply redirect;
        redirect.status = 302;
        redirect.headers = {{"Location", "/litellm.json"}};
        server_.reply("GET", "/redirect", redirect);
    }
    // From now on every feed answers 304 with its ETag.
    void answer_not_modified() {
        for (const auto& [path, etag] : etags_) {
            Reply reply;
            reply.status = 304;
            reply.headers = {{"ETag", etag}};
            server_.reply("GET", path, reply);
        }
    }
    std::string url(std::string_view path) const { return server_.url(path); }
    const std::filesystem::path& ca_file() const { return server_.ca_file(); }
    std::vector<testing::CapturedRequest> requests() const { return server_.requests(); }

  private:
    void serve(const std::string& path, std::string body, std::string etag) {
        Reply reply;
        reply.body = std::move(body);
        reply.headers = {{"ETag", etag}};
        server_.reply("GET", path, reply);
        etags_.emplace_back(path, std::move(etag));
    }

    FakeServer server_;
    std::vector<std::pair<std::string, std::string>> etags_;
};

class CurlFetcherTest : public ::testing::Test {
  protected:
    std::shared_ptr<PriceFeedFetcher> fetcher(std::size_t max_body = 64u << 20) const {
        CurlFetcherSettings settings;
        settings.max_body_bytes = max_body;
        settings.ca_file = server_.ca_file();
        auto made = make_curl_fetcher(settings);
        EXPECT_TRUE(made);
        return *made;
    }

    testing::NoProxyEnvironment no_proxy_;
    FeedServer server_;
};

TEST_F(CurlFetcherTest, RefreshAgainstALoopbackFeedHost) {
    testing::TempDir dir;
    PricingServiceOptions options;
    options.fetcher = fetcher();
    auto clock = std::make_shared<testing::FakeClock>();
    options.clock = clock;
    options.builtin = BuiltinDocuments{R"({"pricing":{}})", R"({"models":{}})", R"({"models":{}})"};
    options.urls = PriceSourceUrls{server_.url("/litellm.json"), server_.url("/api.json"),
                                   server_.url("/pricing_supplement.json")};
    auto service = PricingService::create(dir.path() / "pricing", std::move(options));
    ASSERT_TRUE(service);

    (*service)->refresh_catalogs();
    const auto snapshot = (*service)->current_snapshot();
    EXPECT_TRUE(lookup_model_price(*snapshot, "served"));
    EXPECT_TRUE(lookup_model_price(*snapshot, "served-dev"));
    auto state = (*service)->sources_state();
    EXPECT_EQ(state.at(PriceSource::litellm).etag, "\"lit-1\"");
    EXPECT_EQ(state.at(PriceSource::models_dev).etag, "W/\"dev 1\"");
    EXPECT_EQ(state.at(PriceSource::supplement).etag, "\"sup\"");

    server_.answer_not_modified();
    clock->advance_seconds(86400);
    const auto litellm_bytes = testing::read_file(dir.path() / "pricing" / "litellm.json");
    (*service)->refresh_catalogs();
    EXPECT_EQ((*service)->current_snapshot(), snapshot) << "304 everywhere: no rebuild";
    EXPECT_EQ(testing::read_file(dir.path() / "pricing" / "litellm.json"), litellm_bytes);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("User-Agent"), "Tallyfern pricing refresh");
    }
    EXPECT_FALSE(requests[0].has_header("If-None-Match"));
    EXPECT_EQ(requests[3].header("If-None-Match"), "\"lit-1\"");
    EXPECT_EQ(requests[4].header("If-None-Match"), "W/\"dev 1\"");
    EXPECT_EQ(requests[5].header("If-None-Match"), "\"sup\"");
}

TEST_F(CurlFetcherTest, RefusesOversizedBodiesPlainHttpByDefaultBadEtagsAndRedirects) {
    const auto capped = fetcher(1024)->fetch(server_.url("/big"), std::nullopt);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, PricingErrorKind::Request);

    FakeServer plain_host(FakeServer::Transport::Plain);
    plain_host.reply_json("GET", "/litellm.json", "{}");
    auto https_only = make_curl_fetcher();
    ASSERT_TRUE(https_only);
    const auto plain = (*https_only)->fetch(plain_host.url("/litellm.json"), std::nullopt);
    ASSERT_FALSE(plain);
    EXPECT_EQ(pricing_error_text(plain.error()), "Pricing request failed.");
    EXPECT_EQ(plain_host.request_count(), 0u);

    const auto bad_etag = fetcher()->fetch(server_.url("/bad-etag"), std::nullopt);
    ASSERT_TRUE(bad_etag);
    EXPECT_EQ(bad_etag->status, 200);
    EXPECT_FALSE(bad_etag->etag) << "an ETag with a control character is not kept";

    const auto redirect = fetcher()->fetch(server_.url("/redirect"), std::nullopt);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302) << "redirects are not followed";

    int closed_port = 0;
    {
        testing::RawServer gone("");
        closed_port = gone.port();
    }
    const auto refused =
        fetcher()->fetch("https://127.0.0.1:" + std::to_string(closed_port) + "/x", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PricingErrorKind::Request);
}

}  // namespace
}  // namespace tallyfern::pricing
