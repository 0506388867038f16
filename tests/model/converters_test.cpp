#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/grok_auth_entry.hpp"
#include "model/json_lookup.hpp"

namespace tallyfern {
namespace {

TEST(FiniteNumberAtKey, Grammar) {
    struct Case {
        nlohmann::json value;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {42, 42.0},
        {-7, -7.0},
        {18446744073709551615ull, 18446744073709551616.0},
        {2.5, 2.5},
        {"12.5", 12.5},
        {"+5", 5.0},
        {"5.", 5.0},
        {".5", 0.5},
        {"-.5e1", -5.0},
        {"1E3", 1000.0},
        {"1e+2", 100.0},
        {"1e-400", 0.0},
        {"1e400", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"1.2.3", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {nlohmann::json::array({1}), std::nullopt},
        {nlohmann::json::object({{"a", 1}}), std::nullopt},
    };
    for (const auto& c : cases) {
        const nlohmann::json object = {{"amount", c.value}};
        EXPECT_EQ(json::finite_number_at_key(object, "amount"), c.expected) << c.value.dump();
        const auto doc = json::Document::parse(object.dump());
        EXPECT_EQ(json::finite_number_at_key(doc.root(), "amount"), c.expected) << c.value.dump();
    }
    EXPECT_EQ(json::finite_number_at_key(nlohmann::json{{"Amount", 1}}, "amount"), std::nullopt);
    EXPECT_EQ(json::finite_number_at_key(nlohmann::json::array(), "amount"), std::nullopt);
}

TEST(GrokAuthEntry, ReadsFromAParsedValue) {
    auto entry = read_grok_auth_entry(nlohmann::json::parse(
        R"({"refresh":"r","Key":"skipped","id_token":null,"key":"  tok  ","other":[1]})"));
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->refresh, "r");
    EXPECT_FALSE(entry->refresh_token);
    EXPECT_FALSE(entry->id_token);
    EXPECT_EQ(entry->key, "  tok  ");

    EXPECT_EQ(read_grok_auth_entry(nlohmann::json::object()), GrokAuthEntry{});
    EXPECT_EQ(read_grok_auth_entry(nlohmann::json{{"expires_at", 5}}).error().message,
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_grok_auth_entry(nlohmann::json("x")).error().message,
              "invalid type: string \"x\", expected struct GrokAuthEntry");
}

}  // namespace
}  // namespace tallyfern
