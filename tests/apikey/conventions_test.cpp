#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "apikey/apikey_test_support.hpp"
#include "pricing/log_capture.hpp"
#include "providers/apikey/json_numbers.hpp"
#include "providers/apikey/key_access.hpp"
#include "providers/apikey/send.hpp"

namespace tallyfern::providers::apikey {
namespace {

using nlohmann::json;
using namespace std::string_view_literals;

TEST(ApiKeyNumbers, TrimmedRule) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json value;
        std::optional<double> number;  // number_trimmed
        bool finite;                   // finite_trimmed_at accepts it
    };
    const std::vector<Case> cases = {
        {json(12.5), 12.5, true},
        {json(-3), -3.0, true},
        {json(18446744073709551615ull), 18446744073709551615.0, true},
        {json("12.5"), 12.5, true},
        {json(" 12.5\t"), 12.5, true},
        {json("+1e3"), 1000.0, true},
        {json("inf"), inf, false},
        {json(" -Infinity "), -inf, false},
        {json("12.5 apples"), std::nullopt, false},
        {json(""), std::nullopt, false},
        {json(true), std::nullopt, false},
        {json(nullptr), std::nullopt, false},
        {json::array({1}), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(number_trimmed(c.value), c.number);
        const json object = {{"n", c.value}};
        EXPECT_EQ(finite_trimmed_at(object, "n").has_value(), c.finite);
    }
    const auto nan = number_trimmed(json("NaN"));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_FALSE(finite_trimmed_at(json({{"n", "NaN"}}), "n"));
    EXPECT_FALSE(finite_trimmed_at(json({{"n", 1}}), "missing"));
    EXPECT_FALSE(finite_trimmed_at(json::array({1}), "n"));
}

TEST(ApiKeyNumbers, EpochMillisTime) {
    struct Case {
        json value;
        std::optional<std::string> time;
    };
    const std::vector<Case> cases = {
        {json(1.5e3), "1970-01-01T00:00:01.500Z"},
        {json(" 1700000000000 "), "2023-11-14T22:13:20.000Z"},
        {json(1999.9), "1970-01-01T00:00:01.999Z"},
        {json(-1500), "1969-12-31T23:59:58.500Z"},
        {json(-0.9), "1970-01-01T00:00:00.000Z"},
        {json(9.3e18), std::nullopt},   // above 2^63
        {json(8.3e15), std::nullopt},   // past the year 262142
        {json(-8.4e15), std::nullopt},  // before the year -262143
        {json("inf"), std::nullopt},
        {json("soon"), std::nullopt},
        {json(nullptr), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto time = epoch_millis_time(c.value);
        ASSERT_EQ(time.has_value(), c.time.has_value());
        if (time) {
            EXPECT_EQ(format_rfc3339_millis(*time), *c.time);
        }
    }
}

TEST(ApiKeySend, SendableKeys) {
    EXPECT_TRUE(api_key_is_sendable("sk-or-v1-abc_DEF.123"));
    EXPECT_TRUE(api_key_is_sendable("two words"));
    for (std::string_view refused :
         {"line\nbreak"sv, "tab\there"sv, "nul\0x"sv, "caf\xc3\xa9"sv, "del\x7f"sv}) {
        EXPECT_FALSE(api_key_is_sendable(refused)) << refused;
    }
}

class ApiKeySendTest : public ::testing::Test {
  protected:
    net::HttpClient client() const {
        auto made = api_key_http_client(bed_.settings());
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    testing::ApiKeyTestBed bed_;
    testing::LogCapture log_;
};

TEST_F(ApiKeySendTest, HeadersAndLogLines) {
    bed_.server.reply_json("GET", "/plain", R"({"ok":1})");
    bed_.server.reply_json("GET", "/bare", "not json");
    const auto http = client();
    const platform::SecretBytes key("sk-1");
    const std::string plain = bed_.server.url("/plain");
    const std::string bare = bed_.server.url("/bare");

    auto first = api_key_send(http, {.url = &plain, .key = &key, .log_name = "kimi usages"});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, json({{"ok", 1}}));
    auto second = api_key_send(http, {.url = &bare,
                                      .key = &key,
                                      .bare_key = true,
                                      .json_content_type = true,
                                      .log_name = "zai quota"});
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->body.is_null()) << "a body that is not JSON is null";

    const auto requests = bed_.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), "Tallyfern/0.6.2");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-1");
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
    EXPECT_EQ(requests[1].header("Authorization"), "sk-1");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");

    EXPECT_TRUE(log_.contains("[DEBUG] [http] kimi usages HTTP 200 ("));
    EXPECT_TRUE(log_.contains("[DEBUG] [http] zai quota HTTP 200 ("));
    EXPECT_FALSE(log_.contains("sk-1"));
}

TEST_F(ApiKeySendTest, StatusIsNotJudgedAndFailuresAreValues) {
    testing::Reply refused;
    refused.status = 503;
    refused.body = R"({"error":"busy"})";
    bed_.server.reply("GET", "/busy", refused);
    testing::Reply cut;
    cut.body = R"({"data":{"limits":[]}})";
    cut.drop_after = 4;
    bed_.server.reply("GET", "/cut", cut);
    const auto http = client();
    const platform::SecretBytes key("k");

    const std::string busy = bed_.server.url("/busy");
    auto answer = api_key_send(http, {.url = &busy, .key = &key, .log_name = "minimax token_plan"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);

    const std::string cut_url = bed_.server.url("/cut");
    auto broken = api_key_send(http, {.url = &cut_url, .key = &key, .log_name = "kimi usages"});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), SendFailure::Unavailable);

    testing::RawServer silent("");
    const std::string nowhere = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
    auto lost = api_key_send(http, {.url = &nowhere, .key = &key, .log_name = "openrouter key"});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), SendFailure::Network);
    EXPECT_TRUE(log_.contains("[WARN] [http] openrouter key request failed (transport)"));
    EXPECT_TRUE(log_.contains("[DEBUG] [http] kimi usages HTTP 200 (")) << "the status came first";
    EXPECT_FALSE(log_.contains("kimi usages request failed"))
        << "a cut body is no transport failure";
}

TEST(ApiKeySnapshot, AssemblyLeavesTheRestEmpty) {
    const Timestamp now = Timestamp::from_unix_seconds(1'780'000'000);
    QuotaWindow window;
    window.id = "session";
    const ProviderSnapshot snapshot = api_key_snapshot("kimi", "Alpha", {window}, {}, now);
    EXPECT_EQ(snapshot.provider_id, "kimi");
    EXPECT_EQ(snapshot.plan, "Alpha");
    EXPECT_EQ(snapshot.quotas, std::vector<QuotaWindow>{window});
    EXPECT_TRUE(snapshot.value_metrics.empty());
    EXPECT_TRUE(snapshot.status_metrics.empty());
    EXPECT_TRUE(snapshot.notices.empty());
    EXPECT_TRUE(snapshot.warnings.empty());
    EXPECT_EQ(snapshot.usage, UsageHistory{});
    EXPECT_EQ(snapshot.refreshed_at, now);
}

}  // namespace
}  // namespace tallyfern::providers::apikey
