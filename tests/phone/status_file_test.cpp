#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "phone/status_file.hpp"
#include "phone/sync_server.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;
using phone::phone_sync_load_status;
using phone::phone_sync_save_status;

void write_status_file(const fs::path& dir, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / "phone_sync.json", std::ios::binary) << text;
}

TEST(PhoneStatusFileTest, SavedStatusIsThreeIndentedKeysWithoutATrailingNewline) {
    TempDir dir;
    const fs::path data = dir.path() / "app" / "data";  // missing folders are made
    ASSERT_TRUE(phone_sync_save_status(data, {"https://sync.example", true, std::nullopt}));
    EXPECT_EQ(read_file(data / "phone_sync.json"),
              "{\n  \"serverUrl\": \"https://sync.example\",\n  \"connected\": true,\n"
              "  \"lastError\": null\n}");
    EXPECT_EQ(phone_sync_load_status(data),
              (PhoneSyncStatus{"https://sync.example", true, std::nullopt}));
    // Written through a sibling that was renamed into place.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(data)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(PhoneStatusFileTest, LoadReadsWhatItCanAndTheDefaultOtherwise) {
    const PhoneSyncStatus fallback = phone::default_phone_sync_status();
    EXPECT_EQ(fallback,
              (PhoneSyncStatus{std::string(phone::kDefaultServerUrl), false, std::nullopt}));
    const std::vector<std::pair<std::string, PhoneSyncStatus>> cases{
        {R"({"serverUrl":"https://a","connected":true})", {"https://a", true, std::nullopt}},
        {R"({"serverUrl":"https://a","connected":false,"lastError":"x","extra":1})",
         {"https://a", false, "x"}},
        {R"(["https://a",true,null])", {"https://a", true, std::nullopt}},
        {R"({"serverUrl":"https://a"})", fallback},
        {R"({"serverUrl":"https://a","connected":"yes"})", fallback},
        {R"({"serverUrl":"https://a","serverUrl":"https://b","connected":true})", fallback},
        {"{not json", fallback},
        {"\xff\xfe", fallback},
        // The previous default host anywhere in the URL reads as the default URL.
        {R"({"serverUrl":"https://phone.gaugeway.dev/x","connected":true,"lastError":"e"})",
         {std::string(phone::kDefaultServerUrl), true, "e"}},
    };
    for (const auto& [text, expected] : cases) {
        TempDir dir;
        write_status_file(dir.path(), text);
        EXPECT_EQ(phone_sync_load_status(dir.path()), expected) << text;
    }
    TempDir empty;
    EXPECT_EQ(phone_sync_load_status(empty.path()), fallback);
}

TEST(PhoneStatusFileTest, SaveFailsWithTheFileSystemsText) {
    TempDir dir;
    write_status_file(dir.path(), "");
    const fs::path blocked = dir.path() / "phone_sync.json" / "below";
    const auto saved = phone_sync_save_status(blocked, phone::default_phone_sync_status());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), std::make_error_code(std::errc::file_exists).message());
}

TEST(PhoneStatusFileTest, WriteBackAppliesOnlyWhileTheFileHoldsTheLoadedStatus) {
    TempDir dir;
    const PhoneSyncStatus loaded{"https://old.example", true, "Disconnected — pair again"};
    ASSERT_TRUE(phone_sync_save_status(dir.path(), loaded));
    // A pairing with a new server lands while the upload runs.
    const PhoneSyncStatus newer{"https://new.example", true, std::nullopt};
    ASSERT_TRUE(phone_sync_save_status(dir.path(), newer));

    bool ran = false;
    const PhoneSyncStatus stale{"https://old.example", false, "Disconnected — pair again"};
    auto applied = phone::phone_sync_save_status_if_unchanged(dir.path(), loaded, stale,
                                                              [&] { return ran = true; });
    ASSERT_TRUE(applied);
    EXPECT_FALSE(*applied);
    EXPECT_FALSE(ran);
    EXPECT_EQ(phone_sync_load_status(dir.path()), newer);

    applied = phone::phone_sync_save_status_if_unchanged(dir.path(), newer, stale,
                                                         [&] { return ran = true; });
    ASSERT_TRUE(applied);
    EXPECT_TRUE(*applied);
    EXPECT_TRUE(ran);
    EXPECT_EQ(phone_sync_load_status(dir.path()), stale);
}

}  // namespace
}  // namespace tallyfern::testing
