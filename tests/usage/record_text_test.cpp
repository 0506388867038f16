#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "usage/record_text.hpp"

namespace tallyfern::usage {
namespace {

// Lengths on both sides of what the record holds itself.
const std::vector<std::string> kTexts = {
    "",
    "m",
    std::string(30, 'a'),
    std::string(31, 'b'),
    std::string(32, 'c'),
    std::string(300, 'd'),
    std::string("with\0nul", 8),
};

TEST(RecordText, KeepsItsBytesThroughCopiesMovesAndAssignments) {
    for (const std::string& a : kTexts) {
        for (const std::string& b : kTexts) {
            RecordText x(a);
            RecordText y(b);
            EXPECT_EQ(x.view(), a);
            EXPECT_EQ(x.size(), a.size());
            EXPECT_EQ(x.empty(), a.empty());

            RecordText copy(x);
            y = copy;
            EXPECT_EQ(y, a);
            EXPECT_EQ(copy, a);

            RecordText moved(std::move(copy));
            EXPECT_EQ(moved, a);
            EXPECT_TRUE(copy.empty());

            RecordText target(b);
            target = std::move(moved);
            EXPECT_EQ(target, a);
            EXPECT_TRUE(moved.empty());

            target = target;
            EXPECT_EQ(target, a);
            target = std::move(target);
            EXPECT_EQ(target.view(), a);
        }
    }
}

TEST(RecordText, ComparesAndOrdersAsItsText) {
    for (const std::string& a : kTexts) {
        for (const std::string& b : kTexts) {
            const RecordText x(a);
            const RecordText y(b);
            EXPECT_EQ(x == y, a == b);
            EXPECT_EQ(x == b, a == b);
            EXPECT_EQ(b == x, a == b);
            EXPECT_EQ(x < y, a < b);
            EXPECT_EQ(x < std::string_view(b), a < b);
        }
    }
    std::optional<RecordText> absent;
    std::optional<RecordText> named = "opus";
    EXPECT_NE(absent, named);
    EXPECT_EQ(named, "opus");
    EXPECT_EQ(named->str(), "opus");
}

}  // namespace
}  // namespace tallyfern::usage
