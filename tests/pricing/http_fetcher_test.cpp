#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "pricing/service.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::pricing {
namespace {

namespace fs = std::filesystem;

// A price feed host on 127.0.0.1: answers 304 when If-None-Match carries the current ETag.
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
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, ' ') + "{}", "application/json");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/litellm.json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FeedServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::vector<std::string> user_agents() {
        std::lock_guard lock(mutex_);
        return user_agents_;
    }
    std::vector<std::string> conditions() {
        std::lock_guard lock(mutex_);
        return conditions_;
    }

  private:
    void serve(const std::string& path, std::string body, std::string etag) {
        server_.Get(path, [this, body, etag](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                user_agents_.push_back(req.get_header_value("User-Agent"));
                conditions_.push_back(req.get_header_value("If-None-Match"));
            }
            res.set_header("ETag", etag);
            if (req.get_header_value("If-None-Match") == etag) {
                res.status = 304;
                return;
            }
            res.set_content(body, "application/json");
        });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> user_agents_;
    std::vector<std::string> conditions_;
};

std::shared_ptr<PriceFeedFetcher> loopback_fetcher(std::size_t max_body = 64u << 20) {
    CurlFetcherSettings settings;
    settings.allow_plain_http = true;
    settings.max_body_bytes = max_body;
    auto fetcher = make_curl_fetcher(settings);
    EXPECT_TRUE(fetcher);
    return *fetcher;
}

TEST(CurlFetcher, RefreshAgainstALoopbackFeedHost) {
    FeedServer server;
    testing::TempDir dir;
    PricingServiceOptions options;
    options.fetcher = loopback_fetcher();
    auto clock = std::make_shared<testing::FakeClock>();
    options.clock = clock;
    options.builtin = BuiltinDocuments{R"({"pricing":{}})", R"({"models":{}})", R"({"models":{}})"};
    options.urls = PriceSourceUrls{server.url("/litellm.json"), server.url("/api.json"),
                                   server.url("/pricing_supplement.json")};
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

    clock->advance_seconds(86400);
    const auto litellm_bytes = testing::read_file(dir.path() / "pricing" / "litellm.json");
    (*service)->refresh_catalogs();
    EXPECT_EQ((*service)->current_snapshot(), snapshot) << "304 everywhere: no rebuild";
    EXPECT_EQ(testing::read_file(dir.path() / "pricing" / "litellm.json"), litellm_bytes);

    const auto agents = server.user_agents();
    ASSERT_EQ(agents.size(), 6u);
    for (const auto& agent : agents) {
        EXPECT_EQ(agent, "Tallyfern pricing refresh");
    }
    const auto conditions = server.conditions();
    EXPECT_EQ(conditions[0], "");
    EXPECT_EQ(conditions[3], "\"lit-1\"");
    EXPECT_EQ(conditions[4], "W/\"dev 1\"");
    EXPECT_EQ(conditions[5], "\"sup\"");
}

TEST(CurlFetcher, RefusesOversizedBodiesPlainHttpByDefaultBadEtagsAndRedirects) {
    FeedServer server;
    const auto capped = loopback_fetcher(1024)->fetch(server.url("/big"), std::nullopt);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, PricingErrorKind::Request);

    auto https_only = make_curl_fetcher();
    ASSERT_TRUE(https_only);
    const auto plain = (*https_only)->fetch(server.url("/litellm.json"), std::nullopt);
    ASSERT_FALSE(plain);
    EXPECT_EQ(pricing_error_text(plain.error()), "Pricing request failed.");

    const auto bad_etag = loopback_fetcher()->fetch(server.url("/bad-etag"), std::nullopt);
    ASSERT_TRUE(bad_etag);
    EXPECT_EQ(bad_etag->status, 200);
    EXPECT_FALSE(bad_etag->etag) << "an ETag with a control character is not kept";

    const auto redirect = loopback_fetcher()->fetch(server.url("/redirect"), std::nullopt);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302) << "redirects are not followed";

    const auto refused = loopback_fetcher()->fetch("http://127.0.0.1:1/x", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PricingErrorKind::Request);
}

}  // namespace
}  // namespace tallyfern::pricing
