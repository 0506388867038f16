#include <gtest/gtest.h>

#include <string>

#include "updates/manifest.hpp"
#include "updates/semver.hpp"

namespace tallyfern::updates {
namespace {

bool newer(std::string_view offered, std::string_view running) {
    const auto a = parse_semantic_version(offered);
    const auto b = parse_semantic_version(running);
    EXPECT_TRUE(a && b) << offered << " " << running;
    return a && b && compare(*a, *b) == std::strong_ordering::greater;
}

TEST(SemanticVersion, OrdersReleasesPreReleasesAndBuilds) {
    struct Case {
        const char* offered;
        bool available;
    };
    for (const Case c : {Case{"0.6.2", false}, Case{"0.6.3", true}, Case{"0.6.2-rc.1", false},
                         Case{"0.7.0-beta.1", true}, Case{"0.6.2+build.1", true},
                         Case{"0.6.10", true}, Case{"0.5.99", false}}) {
        EXPECT_EQ(newer(c.offered, "0.6.2"), c.available) << c.offered;
    }
    EXPECT_TRUE(newer("1.0.0-rc.2", "1.0.0-rc.1"));
    EXPECT_TRUE(newer("1.0.0-rc.10", "1.0.0-rc.2"));
    EXPECT_TRUE(newer("1.0.0-alpha", "1.0.0-1"));
    EXPECT_TRUE(newer("1.0.0-alpha.1", "1.0.0-alpha"));
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3",
                            "1.2.3+", "1.2.x", "1.2.3-a..b"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}

TEST(ReleaseManifest, ReadsBothForms) {
    const auto platforms = parse_release_manifest(R"({
        "version": "0.6.3", "notes": "Fixes", "pub_date": "2026-01-02T03:04:05Z",
        "platforms": {
            "linux-x86_64": {"url": "https://h/plain", "signature": "c2ln"},
            "linux-x86_64-tarball": {"url": "https://h/tarball", "signature": "c2lnMg=="}
        }})");
    ASSERT_TRUE(platforms) << platforms.error().text;
    EXPECT_EQ(platforms->version, "0.6.3");
    EXPECT_EQ(platforms->notes, "Fixes");
    EXPECT_EQ(select_release_package(*platforms, "linux", "x86_64", "tarball")->url,
              "https://h/tarball");
    EXPECT_EQ(select_release_package(*platforms, "linux", "x86_64", "unknown")->url,
              "https://h/plain");
    EXPECT_FALSE(select_release_package(*platforms, "linux", "aarch64", "tarball"));

    const auto top = parse_release_manifest(R"({"version":"0.7.0","url":"https://h/p"})");
    ASSERT_TRUE(top);
    EXPECT_FALSE(top->notes);
    const auto missing = select_release_package(*top, "linux", "x86_64", "unknown");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "the `signature` field was not set on the updater response");
    EXPECT_EQ(select_release_package(*parse_release_manifest(R"({"version":"0.7.0"})"), "linux",
                                     "x86_64", "unknown")
                  .error()
                  .text,
              "the `url` field was not set on the updater response");
}

TEST(ReleaseManifest, RefusesBadInput) {
    struct Case {
        std::string body;
        UpdateFailureKind kind;
    };
    const Case cases[] = {
        {"not json", UpdateFailureKind::Transport},
        {"[1,2]", UpdateFailureKind::Other},
        {R"({"notes":"x"})", UpdateFailureKind::Other},
        {R"({"version":"latest"})", UpdateFailureKind::Other},
        {R"({"version":6})", UpdateFailureKind::Other},
        {R"({"version":"1.0.0","notes":5})", UpdateFailureKind::Other},
        {R"({"version":"1.0.0","pub_date":"yesterday"})", UpdateFailureKind::Other},
        {R"({"version":"1.0.0","platforms":[]})", UpdateFailureKind::Other},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":1}}})", UpdateFailureKind::Other},
        {R"({"version":"1.0.0","notes":")" + std::string(kMaxManifestBytes, 'a') + "\"}",
         UpdateFailureKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        const auto result = parse_release_manifest(c.body);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
    }
    EXPECT_TRUE(parse_release_manifest(R"({"version":"1.0.0","pub_date":"bad"})")
                    .error()
                    .text.starts_with("invalid value for `pub_date`: "));
}

}  // namespace
}  // namespace tallyfern::updates
