#include <gtest/gtest.h>

#include "providers/opencode/locations.hpp"
#include "support/fakes.hpp"

namespace tallyfern::providers::opencode {
namespace {

using testing::FakeEnvironment;

TEST(OpenCodeLocations, DataDirectory) {
    struct Case {
        FakeEnvironment environment;
        std::string expected;
    };
    Case cases[] = {
        {{{"HOME", "/home/u"}, {"OPENCODE_DATA_DIR", "  ~/oc-data \t"}}, "/home/u/oc-data"},
        {{{"HOME", "/home/u"}, {"OPENCODE_DATA_DIR", "~"}}, "/home/u"},
        {{{"HOME", "/home/u"}, {"OPENCODE_DATA_DIR", "/srv/oc"}}, "/srv/oc"},
        {{{"HOME", "/home/u"}, {"OPENCODE_DATA_DIR", "   "}, {"XDG_DATA_HOME", "/data"}},
         "/data/opencode"},
        {{{"HOME", "/home/u"}, {"OPENCODE_DATA_DIR", "   "}}, "/home/u/.local/share/opencode"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "~/xdg"}}, "/home/u/xdg/opencode"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", std::string("\xff", 1)}},
         "/home/u/.local/share/opencode"},
        {{{"USERPROFILE", "/profiles/u"}}, "/profiles/u/.local/share/opencode"},
        {{}, ".local/share/opencode"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opencode_data_dir(c.environment).data_dir, c.expected);
    }
}

TEST(OpenCodeLocations, DatabaseOverrideKeptUnchanged) {
    EXPECT_FALSE(opencode_data_dir(FakeEnvironment{{"HOME", "/h"}}).database_override);
    EXPECT_FALSE(
        opencode_data_dir(FakeEnvironment{{"HOME", "/h"}, {"OPENCODE_DB", ""}}).database_override);
    const auto locations =
        opencode_data_dir(FakeEnvironment{{"HOME", "/h"}, {"OPENCODE_DB", " oc.db"}});
    ASSERT_TRUE(locations.database_override);
    EXPECT_EQ(*locations.database_override, " oc.db");
    EXPECT_EQ(*opencode_data_dir(FakeEnvironment{{"OPENCODE_DB", "~/x.db"}}).database_override,
              "~/x.db");
}

}  // namespace
}  // namespace tallyfern::providers::opencode
