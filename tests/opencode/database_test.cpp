#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "opencode/opencode_test_support.hpp"
#include "providers/opencode/database.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::opencode {
namespace {

namespace fs = std::filesystem;
using storage::sql::Connection;

constexpr std::int64_t kNow = 1'760'000'000;  // seconds
constexpr std::int64_t kDay = 86'400;

void write_db(const fs::path& path, const std::string& sql) {
    auto connection = Connection::open(path.string(), {});
    ASSERT_TRUE(connection) << connection.error().message;
    auto done = connection->execute_batch(sql.c_str());
    ASSERT_TRUE(done) << done.error().message << "\n" << sql;
}

std::string assistant(std::string_view model, std::string_view extra) {
    return fmt::format(R"({{"role":"assistant","providerID":"opencode","modelID":"{}"{}}})", model,
                       extra);
}

// Message layout: message(time_created), session, part(time_created).
std::string timed_layout() {
    return fmt::format(
        "CREATE TABLE session (id TEXT PRIMARY KEY);"
        "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
        "CREATE TABLE part (id TEXT, message_id TEXT, time_created INTEGER, data TEXT);"
        "INSERT INTO session VALUES ('s1');"
        // milliseconds, today, stated cost
        "INSERT INTO message VALUES ('m1','s1',{0},'{2}');"
        // seconds, yesterday, cost from two parts
        "INSERT INTO message VALUES ('m2','s1',{1},'{3}');"
        "INSERT INTO part VALUES ('p1','m2',{1},'{{\"type\":\"step-finish\",\"cost\":0.25}}');"
        "INSERT INTO part VALUES ('p2','m2',{1},'{{\"type\":\"step-finish\",\"cost\":0.5}}');"
        "INSERT INTO part VALUES ('p3','m2',{1},'{{\"type\":\"text\",\"cost\":9}}');"
        // older than 33 days: dropped, and so is its part
        "INSERT INTO message VALUES ('m3','s1',{4},'{5}');"
        "INSERT INTO part VALUES ('p4','m3',{1},'{{\"type\":\"step-finish\",\"cost\":7}}');"
        // no session row: dropped by the join
        "INSERT INTO message VALUES ('m4','s9',{0},'{6}');"
        // blank id, invalid JSON, another provider: skipped
        "INSERT INTO message VALUES ('  ','s1',{0},'{6}');"
        "INSERT INTO message VALUES ('m5','s1',{0},'not json');"
        "INSERT INTO message VALUES ('m6','s1',{0},"
        "'{{\"role\":\"assistant\",\"providerID\":\"openai\",\"cost\":3}}');",
        (kNow - 60) * 1000, kNow - kDay,
        assistant("oc-model", R"(,"cost":1,"tokens":{"input":10})"),
        assistant("other", R"(,"tokens":{"output":5})"), (kNow - 40 * kDay) * 1000,
        assistant("oc-model", R"(,"cost":100)"), assistant("oc-model", R"(,"cost":50)"));
}

class OpenCodeDatabaseTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::shared_ptr<const pricing::PricingSnapshot> catalog = testing::opencode_price_catalog();
    std::unique_ptr<platform::LocalTimeZone> zone =
        platform::fixed_offset_time_zone(std::chrono::seconds(0));

    fs::path db(std::string_view name) const { return dir.path() / name; }

    std::expected<std::optional<OpenCodeLocalUsage>, OpenCodeError> read(
        const std::vector<fs::path>& candidates) const {
        return read_opencode_database_usage(candidates, Timestamp::from_unix_seconds(kNow),
                                            *catalog, *zone);
    }
};

TEST_F(OpenCodeDatabaseTest, Listing) {
    write_db(db("opencode.db"), "CREATE TABLE t (x);");
    write_db(db("opencode-dev.db"), "CREATE TABLE t (x);");
    write_db(db("OpenCode.db"), "CREATE TABLE t (x);");
    write_db(db("opencode.sqlite"), "CREATE TABLE t (x);");
    fs::create_symlink(db("opencode.db"), db("opencode-link.db"));
    auto listed = list_opencode_databases({dir.path(), std::nullopt});
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<fs::path>{db("opencode-dev.db"), db("opencode.db")}));

    auto memory = list_opencode_databases({dir.path(), fs::path(":memory:")});
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->empty());
    auto relative = list_opencode_databases({dir.path(), fs::path("mine.db")});
    ASSERT_TRUE(relative);
    EXPECT_EQ(*relative, std::vector<fs::path>{db("mine.db")});
    {
        auto nothing = read(*relative);
        ASSERT_TRUE(nothing);
        EXPECT_FALSE(*nothing);
    }
    auto absent = list_opencode_databases({dir.path() / "missing", std::nullopt});
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->empty());
    auto not_a_dir = list_opencode_databases({db("opencode.db"), std::nullopt});
    ASSERT_FALSE(not_a_dir);
    EXPECT_EQ(not_a_dir.error().variant, OpenCodeError::DataDirUnreadable);
}

TEST_F(OpenCodeDatabaseTest, TimedMessageLayout) {
    write_db(db("opencode.db"), timed_layout());
    auto local = read({db("opencode.db")});
    ASSERT_TRUE(local && *local);
    const auto& history = (*local)->history;
    EXPECT_TRUE((*local)->warnings.empty());
    ASSERT_TRUE(history.today && history.yesterday && history.last_30_days);
    EXPECT_DOUBLE_EQ(history.today->estimated_cost_usd.value_or(-1), 1.0);
    EXPECT_EQ(history.today->tokens, 10u);
    EXPECT_DOUBLE_EQ(history.yesterday->estimated_cost_usd.value_or(-1), 0.75);
    EXPECT_DOUBLE_EQ(history.last_30_days->estimated_cost_usd.value_or(-1), 1.75);

    auto connection = open_database_readonly(db("opencode.db"));
    ASSERT_TRUE(connection);
    auto schema = probe_opencode_schema(*connection);
    ASSERT_TRUE(schema);
    EXPECT_TRUE(schema->message_time && schema->session_join);
    EXPECT_EQ(schema->parts, OpenCodeSchema::Parts::Timed);
    EXPECT_EQ(opencode_database_has_usage(*connection), true);
}

TEST_F(OpenCodeDatabaseTest, UntimedLayoutTakesTimeFromTheDocument) {
    write_db(
        db("opencode.db"),
        fmt::format("CREATE TABLE message (id TEXT, session_id TEXT, data BLOB);"
                    "CREATE TABLE part (message_id TEXT, data TEXT);"
                    "INSERT INTO message VALUES ('m1','s1','{}');"
                    "INSERT INTO message VALUES ('m2','s1','{}');"
                    "INSERT INTO part VALUES ('m1','{{\"type\":\"step-finish\","
                    "\"tokens\":{{\"input\":1000000}}}}');",
                    assistant("oc-model", fmt::format(R"(,"time":{{"created":{}}})", kNow - 5)),
                    assistant("oc-model", fmt::format(R"(,"time":{{"created":{}}},"cost":4)",
                                                      kNow - 34 * kDay))));
    auto local = read({db("opencode.db")});
    ASSERT_TRUE(local && *local);
    const auto& today = (*local)->history.today;
    ASSERT_TRUE(today);
    EXPECT_DOUBLE_EQ(today->estimated_cost_usd.value_or(-1), 1.0);
    EXPECT_DOUBLE_EQ((*local)->history.last_30_days->estimated_cost_usd.value_or(-1), 1.0);

    auto connection = open_database_readonly(db("opencode.db"));
    ASSERT_TRUE(connection);
    auto schema = probe_opencode_schema(*connection);
    ASSERT_TRUE(schema);
    EXPECT_FALSE(schema->message_time || schema->session_join);
    EXPECT_EQ(schema->parts, OpenCodeSchema::Parts::Untimed);
    // The detection probe asks for a stated cost; m2 has one.
    EXPECT_EQ(opencode_database_has_usage(*connection), true);
}

TEST_F(OpenCodeDatabaseTest, BothLayoutsMerge) {
    const std::string model_json = R"({"providerID":"opencode","id":"oc-model"})";
    write_db(db("opencode.db"),
             fmt::format(
                 "CREATE TABLE session_message (id TEXT, session_id TEXT, type TEXT, "
                 "time_created INTEGER, data TEXT);"
                 "INSERT INTO session_message VALUES ('m1','s1','assistant',{0},"
                 "'{{\"model\":{1},\"tokens\":{{\"input\":10}},\"cost\":2}}');"
                 "INSERT INTO session_message VALUES ('m9','s1','assistant',{0},"
                 "'{{\"model\":{1},\"tokens\":{{\"input\":1}},\"cost\":0.5}}');"
                 "INSERT INTO session_message VALUES ('m8','s1','user',{0},'{{}}');"
                 "CREATE TABLE message (id TEXT, session_id TEXT, data TEXT);"
                 // the same message without cost: the stated one is kept
                 "INSERT INTO message VALUES ('m1','s1','{2}');",
                 (kNow - 100) * 1000, model_json,
                 assistant("unknown", fmt::format(R"(,"time_created":{},"tokens":{{"input":99}})",
                                                  kNow - 100))));
    auto local = read({db("opencode.db")});
    ASSERT_TRUE(local && *local);
    const auto& today = (*local)->history.today;
    ASSERT_TRUE(today);
    EXPECT_DOUBLE_EQ(today->estimated_cost_usd.value_or(-1), 2.5);
    EXPECT_EQ(today->tokens, 11u);
    EXPECT_TRUE((*local)->history.unknown_models.empty());
}

TEST_F(OpenCodeDatabaseTest, FailedDatabasesWarnOrFailTheRead) {
    write_db(db("opencode.db"), timed_layout());
    fs::create_directory(db("opencode-a.db"));
    write_db(db("opencode-b.db"), "CREATE TABLE other (x);");
    // A writer holding the lock beyond the busy time-out.
    write_db(db("opencode-c.db"), timed_layout());
    auto writer = Connection::open(db("opencode-c.db").string(), {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->execute_batch("BEGIN EXCLUSIVE;"));
    auto local = read({db("opencode-a.db"), db("opencode-b.db"), db("opencode-c.db"),
                       db("opencode.db"), db("opencode-gone.db")});
    ASSERT_TRUE(local && *local);
    EXPECT_EQ((*local)->warnings,
              std::vector<std::string>{"Some OpenCode databases could not be "
                                       "read; available local usage is shown."});
    EXPECT_DOUBLE_EQ((*local)->history.last_30_days->estimated_cost_usd.value_or(-1), 1.75);

    auto none = read({db("opencode-a.db"), db("opencode-c.db")});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().variant, OpenCodeError::LocalUnavailable);
    auto gone = read({db("opencode-gone.db")});
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(OpenCodeDatabaseTest, FutureRowsAreNotCounted) {
    write_db(db("opencode.db"),
             fmt::format("CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, "
                         "data TEXT);"
                         "INSERT INTO message VALUES ('m1','s1',{},'{}');",
                         (kNow + kDay) * 1000, assistant("oc-model", R"(,"cost":1)")));
    auto local = read({db("opencode.db")});
    ASSERT_TRUE(local && *local);
    EXPECT_FALSE((*local)->history.last_30_days);
    EXPECT_TRUE((*local)->history.daily.empty() ||
                !(*local)->history.daily.back().estimated_cost_usd.has_value() ||
                *(*local)->history.daily.back().estimated_cost_usd == 0.0);
}

}  // namespace
}  // namespace tallyfern::providers::opencode
