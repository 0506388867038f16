#include "platform/known_folders.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "storage/locations.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::platform {
namespace {

using tallyfern::testing::FakeEnvironment;
using Path = std::optional<std::filesystem::path>;

TEST(XdgKnownFolders, FollowTheBaseDirectoryRules) {
    struct Case {
        const char* name;
        FakeEnvironment env;
        Path home, roaming, local, cache;
    };
    const Case cases[] = {
        {"defaults under HOME",
         {{"HOME", "/home/u"}},
         "/home/u",
         "/home/u/.local/share",
         "/home/u/.local/state",
         "/home/u/.cache"},
        {"XDG variables win",
         {{"HOME", "/home/u"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_CACHE_HOME", "/c"}},
         "/home/u",
         "/d",
         "/s",
         "/c"},
        {"relative or empty values are ignored",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_STATE_HOME", ""}},
         "/home/u",
         "/home/u/.local/share",
         "/home/u/.local/state",
         "/home/u/.cache"},
        {"no home: only absolute XDG values",
         {{"XDG_STATE_HOME", "/s"}},
         std::nullopt,
         std::nullopt,
         "/s",
         std::nullopt},
        {"relative HOME counts as none",
         {{"HOME", "home"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        XdgKnownFolders folders(c.env);
        EXPECT_EQ(folders.home(), c.home) << c.name;
        EXPECT_EQ(folders.roaming_app_data(), c.roaming) << c.name;
        EXPECT_EQ(folders.local_app_data(), c.local) << c.name;
        EXPECT_EQ(folders.cache(), c.cache) << c.name;
    }
    EXPECT_EQ(KnownFolders().roaming_app_data(), std::nullopt) << "the base class knows none";
}

TEST(ApplicationDataDirectory, IsTheRoamingFolderOfTheIdentifier) {
    FakeEnvironment env{{"HOME", "/home/u"}};
    const XdgKnownFolders folders(env);
    const auto dir = storage::application_data_directory(folders, "dev.tallyfern.gaugeway");
    EXPECT_EQ(dir, "/home/u/.local/share/dev.tallyfern.gaugeway");
    EXPECT_EQ(storage::database_file_path(*dir),
              "/home/u/.local/share/dev.tallyfern.gaugeway/tallyfern.db");
    FakeEnvironment no_home;
    EXPECT_EQ(storage::application_data_directory(XdgKnownFolders(no_home), "x"), std::nullopt);
}

TEST(CreatePrivateDirectories, CreatesMissingFoldersForTheUserAlone) {
    tallyfern::testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "shared");
    std::filesystem::permissions(dir.path() / "shared", std::filesystem::perms(0755));

    EXPECT_FALSE(create_private_directories(dir.path() / "shared" / "a" / "b"));
    EXPECT_FALSE(create_private_directories(dir.path() / "shared" / "a" / "b")) << "again is fine";
    const auto mode = [](const std::filesystem::path& p) {
        struct stat info {};
        ::stat(p.c_str(), &info);
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(dir.path() / "shared"), 0755u) << "existing folders are left alone";
    EXPECT_EQ(mode(dir.path() / "shared" / "a"), 0700u);
    EXPECT_EQ(mode(dir.path() / "shared" / "a" / "b"), 0700u);

    std::ofstream(dir.path() / "file") << "x";
    EXPECT_TRUE(create_private_directories(dir.path() / "file" / "sub"));
}

}  // namespace
}  // namespace tallyfern::platform
