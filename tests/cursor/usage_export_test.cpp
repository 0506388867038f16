#include <gtest/gtest.h>

#include "cursor/cursor_test_support.hpp"
#include "providers/cursor/usage_export.hpp"

namespace tallyfern::providers::cursor {
namespace {

using Records = std::vector<std::vector<std::string>>;

TEST(CursorCsv, Records) {
    struct Case {
        std::string text;
        Records records;
    };
    const std::vector<Case> cases = {
        {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"\"a,b\",c", {{"a,b", "c"}}},
        {"\"line\nbreak\",x\r\ny", {{"line\nbreak", "x"}, {"y"}}},
        {"\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"ab\"c\",d", {{"ab\"c\"", "d"}}},
        {"\"quo\"ted,x", {{"quoted", "x"}}},
        {"a\rb\r", {{"a\rb\r"}}},
        {"a\n\nb", {{"a"}, {""}, {"b"}}},
        {"\"open", {{"open"}}},
        {"", {}},
        {"a,\n", {{"a", ""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursor_csv_records(c.text), c.records) << c.text;
    }
}

TEST(CursorCsv, TokenCells) {
    struct Case {
        std::optional<std::string_view> cell;
        std::uint64_t count;
    };
    const std::vector<Case> cases = {
        {"1,234", 1234},
        {" 56 ", 56},
        {"+7", 7},
        {"-3", 0},
        {"1.5", 0},
        {"abc", 0},
        {"", 0},
        {"+", 0},
        {std::nullopt, 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_token_count(c.cell), c.count) << c.cell.value_or("<none>");
    }
}

TEST(CursorExport, RowsAndHistory) {
    const auto catalog = testing::cursor_price_catalog();
    const auto zone = platform::fixed_offset_time_zone(std::chrono::hours(2));
    const std::string csv =
        "Date,Kind,Model,Input (w/ Cache Write),Input (w/o Cache Write),Cache Read,Output Tokens\n"
        "2026-03-10T10:00:00Z,x,composer-1,\"1,000\",\"2,000\",3000,4000\n"
        "2026-03-10 23:30:00,x,fast-alias,0,1000000,0,0\n"
        "2026-03-10T12:00:00+01:00,x,unpriced-model,0,1000,0,0\n"
        "2026-03-10T12:00:00Z,x,zero-model,0,0,0,0\n"
        "not a date,x,composer-1,1,1,1,1\n"
        ",,,,,,\n"
        "2026-03-10T13:00:00Z,x\n";
    const auto rows = cursor_csv_parse_records(csv, catalog.get(), *zone);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].input_with_cache_write, 1000u);
    EXPECT_EQ(rows[0].input_without_cache_write, 2000u);
    ASSERT_TRUE(rows[0].cost_usd);
    EXPECT_NEAR(*rows[0].cost_usd, 0.01, 1e-12);
    EXPECT_EQ(rows[1].date, parse_rfc3339("2026-03-10T21:30:00Z").value()) << "local time";
    EXPECT_FALSE(rows[2].cost_usd);
    EXPECT_EQ(rows[2].date, parse_rfc3339("2026-03-10T11:00:00Z").value());
    EXPECT_EQ(rows[4].model, "");

    const auto history = cursor_export_history(rows, parse_rfc3339("2026-03-11T08:00:00Z").value(),
                                               catalog.get(), *zone);
    ASSERT_TRUE(history.yesterday);
    EXPECT_EQ(history.yesterday->tokens, 10'000u + 1'000'000u);
    EXPECT_EQ(history.unknown_models, std::vector<std::string>{"unpriced-model"});
    ASSERT_TRUE(history.yesterday->model_breakdown);
    EXPECT_EQ(history.yesterday->model_breakdown->source_note, kExportSourceNote);
    bool fast_counted_plain = false;
    for (const auto& model : history.yesterday->model_breakdown->models) {
        EXPECT_NE(model.model, "composer-1-fast");
        if (model.model == "composer-1") {
            fast_counted_plain =
                model.total_tokens == 1'010'000u && model.variants && model.variants->size() == 2u;
        }
    }
    EXPECT_TRUE(fast_counted_plain) << "the alias target loses its -fast ending";

    EXPECT_EQ(
        cursor_export_history(cursor_csv_parse_records("Date,Model\n", catalog.get(), *zone),
                              parse_rfc3339("2026-03-11T08:00:00Z").value(), catalog.get(), *zone),
        UsageHistory{});
}

TEST(CursorExport, WindowOverAZoneChange) {
    struct Case {
        std::string zone;
        std::string now;
        std::optional<std::string> start;
    };
    const std::vector<Case> cases = {
        // 29 days before 2026-04-05 is 2026-03-07, before the change to summer time.
        {"Europe/Berlin", "2026-04-05T12:00:00Z", "2026-03-06T23:00:00Z"},
        {"Europe/Berlin", "2026-01-30T23:30:00Z", "2026-01-01T23:00:00Z"},
        // Midnight of 2011-12-30 does not exist in Apia: the day was skipped.
        {"Pacific/Apia", "2012-01-28T00:00:00Z", std::nullopt},
        // Santiago skips midnight when summer time begins (2024-09-08).
        {"America/Santiago", "2024-10-07T12:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto zone = platform::named_time_zone(c.zone);
        ASSERT_TRUE(zone) << c.zone;
        const auto start = cursor_export_window_start(parse_rfc3339(c.now).value(), *zone);
        ASSERT_EQ(start.has_value(), c.start.has_value()) << c.zone << " " << c.now;
        if (start) {
            EXPECT_EQ(*start, parse_rfc3339(*c.start).value()) << c.zone;
        }
    }
}

}  // namespace
}  // namespace tallyfern::providers::cursor
