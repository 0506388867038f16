#include "providers/claude/credential_source.hpp"

#include <gtest/gtest.h>

namespace tallyfern::providers::claude {
namespace {

ClaudeCredentialSource file_source(std::string path, std::uint8_t stamp = 1) {
    ClaudeCredentialSource s{ClaudeCredentialFile{std::move(path)}, {}};
    s.stamp.fill(stamp);
    return s;
}
ClaudeCredentialSource store_source(std::string service, std::string account) {
    return ClaudeCredentialSource{ClaudeCredentialStoreItem{std::move(service), std::move(account)},
                                  {}};
}

TEST(ClaudeCredentialSources, ComparesOriginsAndStamps) {
    using List = std::vector<ClaudeCredentialSource>;
    const auto equal = [](const List& a, const List& b) {
        return claude_credential_sources_equal(a, b);
    };
    EXPECT_TRUE(equal({file_source("C:\\Users\\me\\.claude\\.credentials.json")},
                      {file_source("C:/Users/me/.claude/.credentials.json")}));
    EXPECT_TRUE(equal({file_source("/home/me//.claude/./x.json")},
                      {file_source("/home/me/.claude/x.json/")}));
    EXPECT_FALSE(equal({file_source("/home/me/x.json")}, {file_source("home/me/x.json")}));
    EXPECT_FALSE(equal({file_source("/home/me/x.json")}, {file_source("/home/me/X.json")}));
    EXPECT_FALSE(equal({file_source("/a", 1)}, {file_source("/a", 2)}));

    EXPECT_TRUE(equal({store_source("Claude Code-credentials", "me")},
                      {store_source("Claude Code-credentials", "me")}));
    EXPECT_FALSE(equal({store_source("Claude Code-credentials", "me")},
                       {store_source("Claude Code-credentials", "you")}));
    EXPECT_FALSE(equal({store_source("/a", "")}, {file_source("/a", 0)}));
    EXPECT_TRUE(equal({ClaudeCredentialSource{ClaudeCredentialEnvironment{}, {}}},
                      {ClaudeCredentialSource{ClaudeCredentialEnvironment{}, {}}}));

    EXPECT_TRUE(equal({}, {}));
    EXPECT_FALSE(equal({file_source("/a")}, {file_source("/a"), file_source("/a")}));
    EXPECT_FALSE(
        equal({file_source("/a"), file_source("/b")}, {file_source("/a"), file_source("/c")}));
}

}  // namespace
}  // namespace tallyfern::providers::claude
