#include "providers/provider_helpers.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tallyfern::providers {
namespace {

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string_view("\0\xff", 2)).size(), 64u);
}

TEST(TitleCaseWords, SplitsAndCases) {
    struct Case {
        std::string_view text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"copilot_for_BUSINESS", {"Copilot", "For", "Business"}},
        {"  pro \t", {"Pro"}},
        {"a--b__c", {"A", "B", "C"}},
        {"", {}},
        {" -_ ", {}},
        // Unicode white space splits; only ASCII letters are lower-cased; the first character is
        // upper-cased in full.
        {"\xc3\x9f"
         "eta\xe2\x80\x83\xc3\xa9LAN\xc3\x89",
         {"SSeta", "\xc3\x89lan\xc3\x89"}},
        {"x\xc2\xa0y", {"X", "Y"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(title_case_words(c.text), c.words) << c.text;
    }
}

TEST(GithubLogin, AcceptsTrimmedAsciiLogins) {
    using nlohmann::json;
    EXPECT_EQ(github_login_is_valid(json{{"login", "  my-org \n"}}), "my-org");
    EXPECT_EQ(github_login_is_valid(json{{"login", std::string(100, 'a')}}), std::string(100, 'a'));
    for (const json& bad : {json{{"login", std::string(101, 'a')}}, json{{"login", "   "}},
                            json{{"login", "my_org"}}, json{{"login", "\xc3\xa9"}},
                            json{{"login", 5}}, json{{"name", "x"}}, json::array({"x"})}) {
        EXPECT_EQ(github_login_is_valid(bad), std::nullopt) << bad.dump();
    }

    const json entries = json::array(
        {json{{"login", "bad login"}}, 3, json{{"login", "second"}}, json{{"login", "third"}}});
    EXPECT_EQ(github_login_from_entries(&entries.get_ref<const json::array_t&>()), "second");
    const json none = json::array({json{{"login", ""}}});
    EXPECT_EQ(github_login_from_entries(&none.get_ref<const json::array_t&>()), std::nullopt);
    EXPECT_EQ(github_login_from_entries(nullptr), std::nullopt);
}

TEST(OpenRouterValueMetric, ReadsNumbersAndNumberTexts) {
    const nlohmann::json usage = nlohmann::json::parse(R"({
        "limit": 12.5, "negative": -3.5, "minus_text": "-1", "text": "4.25", "zero": -0.0,
        "word": "lots", "padded": " 2", "flag": true, "null": null, "nan_text": "NaN",
        "huge_text": "1e400", "int": 7
    })");
    struct Case {
        const char* field;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"limit", 12.5},
        {"negative", 0.0},
        {"minus_text", 0.0},
        {"text", 4.25},
        {"zero", 0.0},
        {"int", 7.0},
        {"word", std::nullopt},
        {"padded", std::nullopt},
        {"flag", std::nullopt},
        {"null", std::nullopt},
        {"nan_text", std::nullopt},
        {"huge_text", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto metric =
            openrouter_value_metric_from_field(usage, c.field, "credits", "Credits");
        if (!c.number) {
            EXPECT_EQ(metric, std::nullopt) << c.field;
            continue;
        }
        ASSERT_TRUE(metric) << c.field;
        EXPECT_EQ(*metric, value_metric_single("credits", "Credits", *c.number)) << c.field;
        EXPECT_FALSE(std::signbit(metric->values[0].number)) << c.field;
    }
    const ValueMetric single = value_metric_single("balance", "Balance", 3);
    ASSERT_EQ(single.values.size(), 1u);
    EXPECT_EQ(single.values[0], (MetricValue{3, ValueKind::Dollars, std::nullopt, false}));
    EXPECT_TRUE(single.expiries_at.empty());
}

}  // namespace
}  // namespace tallyfern::providers
