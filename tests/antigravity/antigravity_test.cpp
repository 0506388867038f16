#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/timestamp.hpp"
#include "providers/antigravity/mapper.hpp"
#include "providers/antigravity/provider.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;
using namespace providers::antigravity;

std::string report(const std::string& buckets, const std::string& status = "SUCCESS") {
    return R"({"status":")" + status +
           R"(","command":{"name":"usage","data":{"groups":[{"buckets":[)" + buckets + "]}]}}}";
}

std::string bucket(const std::string& id, double fraction, const std::string& window,
                   const std::string& extra = "") {
    return R"({"id":")" + id + R"(","remaining_fraction":)" + std::to_string(fraction) +
           R"(,"window":")" + window + "\"" + extra + "}";
}

fs::path write_program(const fs::path& folder, const std::string& name, const std::string& body,
                       mode_t mode = 0755) {
    fs::create_directories(folder);
    const fs::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(AntigravityMapperTest, MapsTheKnownBucketsInOrder) {
    const auto windows = antigravity_map_usage(
        report(bucket("gemini-5h", 0.25, "5h", R"(,"reset_time":"2025-06-01T12:00:00+02:00")") +
               "," + bucket("unknown", 2.0, "x") + "," +
               bucket("gemini-weekly", 7, "weekly", R"(,"disabled":true)") + "," +
               bucket("3p-weekly", 0.125, "weekly", R"(,"reset_time":5)")));
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].id, "geminiPro");
    EXPECT_EQ(windows[0].label, "Session");
    EXPECT_EQ(windows[0].used_percent, 75);
    EXPECT_EQ(windows[0].period_seconds, 18000u);
    ASSERT_TRUE(windows[0].resets_at);
    EXPECT_EQ(format_rfc3339(*windows[0].resets_at), "2025-06-01T10:00:00Z");
    EXPECT_EQ(windows[1].id, "claudeWeekly");
    EXPECT_EQ(windows[1].label, "Claude Weekly");
    EXPECT_EQ(windows[1].used_percent, 88);  // 87.5 rounds away from zero
    EXPECT_EQ(windows[1].period_seconds, 604800u);
    EXPECT_FALSE(windows[1].resets_at);
    EXPECT_EQ(windows[1].format, QuotaFormat::Percent);
}

TEST(AntigravityMapperTest, AnyBrokenRuleDiscardsEveryWindow) {
    const std::string good = bucket("gemini-weekly", 0.5, "weekly");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not json", "{"},
        {"status", report(good, "FAILED")},
        {"command name", R"({"status":"SUCCESS","command":{"name":"other","data":{"groups":[]}}})"},
        {"groups missing", R"({"status":"SUCCESS","command":{"name":"usage"}})"},
        {"empty groups", R"({"status":"SUCCESS","command":{"name":"usage","data":{"groups":[]}}})"},
        {"buckets not an array",
         R"({"status":"SUCCESS","command":{"name":"usage","data":{"groups":[{"buckets":{}}]}}})"},
        {"id not text", report(good + R"(,{"id":5})")},
        {"fraction above 1", report(good + "," + bucket("gemini-5h", 1.5, "5h"))},
        {"fraction text",
         report(good + R"(,{"id":"gemini-5h","remaining_fraction":"0.5","window":"5h"})")},
        {"wrong window", report(good + "," + bucket("3p-weekly", 0.5, "5h"))},
        {"bucket twice", report(good + "," + good)},
        {"bad reset",
         report(good + "," + bucket("3p-5h", 0.5, "5h", R"(,"reset_time":"tomorrow")"))},
        {"all skipped", report(bucket("unknown", 0.5, "5h"))},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_TRUE(antigravity_map_usage(text).empty()) << name;
    }
    // The same bucket in two groups.
    const std::string two_groups =
        R"({"status":"SUCCESS","command":{"name":"usage","data":{"groups":[{"buckets":[)" + good +
        R"(]},{"buckets":[)" + good + "]}]}}}";
    EXPECT_TRUE(antigravity_map_usage(two_groups).empty());
}

TEST(AntigravityFindTest, LooksInTheLocalFolderThenTheAbsolutePathEntries) {
    TempDir dir;
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    fs::create_directories(a / "agy");        // a folder of that name is no program
    write_program(b, "agy", "exit 0", 0644);  // not executable
    const fs::path real = write_program(dir.path() / "real", "agy-1.6", "exit 0");
    fs::create_directories(dir.path() / "links");
    fs::create_symlink(real, dir.path() / "links" / "agy");

    FakeEnvironment environment{{"PATH", "relative:" + a.string() + ":" + b.string() + ":" +
                                             (dir.path() / "links").string()}};
    EXPECT_EQ(antigravity_find_cli(environment), dir.path() / "links" / "agy");

    const fs::path local = write_program(dir.path() / "local" / "agy" / "bin", "agy", "exit 0");
    environment.set("LOCALAPPDATA", (dir.path() / "local").string());
    EXPECT_EQ(antigravity_find_cli(environment), local);

    auto none = std::make_shared<FakeEnvironment>();
    none->set("PATH", a.string());
    EXPECT_EQ(antigravity_find_cli(*none), std::nullopt);
    AntigravitySettings settings;
    settings.environment = none;
    const AntigravityProvider provider(settings);
    EXPECT_FALSE(provider.detect_credentials());
    const auto fetched = provider.fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, kNotInstalledMessage);
    EXPECT_EQ(fetched.error().kind, ProviderErrorKind::LocalData);
}

class AntigravityFetchTest : public ::testing::Test {
  protected:
    AntigravityProvider provider_with(const std::string& script,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        write_program(dir_.path() / "bin", "agy", script);
        AntigravitySettings settings;
        settings.environment = std::make_shared<FakeEnvironment>(
            std::initializer_list<std::pair<const std::string, std::string>>{
                {"PATH", (dir_.path() / "bin").string()}});
        settings.time_limit = limit;
        settings.clock = std::make_shared<FakeClock>(Timestamp::from_unix_seconds(1'750'000'000));
        return AntigravityProvider(std::move(settings));
    }
    TempDir dir_;
};

TEST_F(AntigravityFetchTest, RunsUsageJsonWithoutAutoUpdateAndMapsTheReport) {
    const std::string json = report(bucket("gemini-5h", 0.4, "5h"));
    const auto provider = provider_with(
        "[ \"$1 $2\" = \"usage --json\" ] && [ \"$AGY_CLI_DISABLE_AUTO_UPDATE\" = true ] || exit "
        "5\n"
        "cat <<'EOF'\n" +
        json + "\nEOF");
    EXPECT_TRUE(provider.detect_credentials());
    EXPECT_TRUE(provider.manual_refresh_only());
    const auto snapshot = provider.fetch_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->provider_id, "antigravity");
    EXPECT_FALSE(snapshot->plan);
    ASSERT_EQ(snapshot->quotas.size(), 1u);
    EXPECT_EQ(snapshot->quotas[0].used_percent, 60);
    EXPECT_EQ(snapshot->refreshed_at, Timestamp::from_unix_seconds(1'750'000'000));
}

TEST_F(AntigravityFetchTest, FailuresOfTheToolGiveTheirSentence) {
    const std::string json = report(bucket("gemini-5h", 0.4, "5h"));
    struct Case {
        std::string script;
        std::string_view message;
        ProviderErrorKind kind;
    };
    const std::vector<Case> cases{
        {"echo '" + json + "'\nexit 1", kExitFailedMessage, ProviderErrorKind::LocalData},
        {"echo 'agy 1.5.0'", kNoWindowsMessage, ProviderErrorKind::InvalidResponse},
        {"echo '" + report(bucket("gemini-5h", 0.4, "5h") + "," + bucket("gemini-5h", 0.4, "5h")) +
             "'",
         kNoWindowsMessage, ProviderErrorKind::InvalidResponse},
    };
    for (const auto& c : cases) {
        const auto fetched = provider_with(c.script).fetch_snapshot();
        ASSERT_FALSE(fetched) << c.script;
        EXPECT_EQ(fetched.error().message, c.message);
        EXPECT_EQ(fetched.error().kind, c.kind);
        EXPECT_FALSE(fetched.error().discard_snapshot);
    }
}

TEST_F(AntigravityFetchTest, AToolThatHangsIsKilledAtTheLimit) {
    const auto fetched =
        provider_with("exec sleep 60", std::chrono::milliseconds(200)).fetch_snapshot();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, kRunFailedMessage);
    EXPECT_EQ(fetched.error().kind, ProviderErrorKind::LocalData);
}

TEST(AntigravityDescriptorTest, FiveQuotaMetricsTwoPinned) {
    const ProviderDescriptor d = antigravity_descriptor();
    EXPECT_EQ(d.id, "antigravity");
    EXPECT_EQ(d.display_name, "Antigravity");
    EXPECT_EQ(d.short_name, "A");
    EXPECT_FALSE(d.fallback_enabled);
    EXPECT_TRUE(d.links.empty());
    std::vector<std::string> ids;
    int pinned = 0;
    for (const auto& metric : d.metrics) {
        ids.push_back(metric.id);
        pinned += metric.default_pinned ? 1 : 0;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"antigravity.geminiPro", "antigravity.geminiWeekly",
                                             "antigravity.argonWeekly", "antigravity.claude",
                                             "antigravity.claudeWeekly"}));
    EXPECT_EQ(pinned, 2);
}

TEST(AntigravityCacheTest, RemovesTheFileOrTheLinkButNeverAFolderOrATarget) {
    TempDir dir;
    const fs::path file = dir.path() / "antigravity" / "auth.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
    antigravity_remove_obsolete_token_cache(file);
    EXPECT_FALSE(fs::exists(file));
    antigravity_remove_obsolete_token_cache(file);  // already gone: fine

    const fs::path target = dir.path() / "keep.json";
    std::ofstream(target) << "{}";
    fs::create_symlink(target, file);
    antigravity_remove_obsolete_token_cache(file);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_TRUE(fs::exists(target));

    fs::create_directories(file / "inner");
    antigravity_remove_obsolete_token_cache(file);
    EXPECT_TRUE(fs::is_directory(file / "inner"));
}

}  // namespace
}  // namespace tallyfern::testing
