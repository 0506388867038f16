#include "app_config/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "app_config/embedded_assets.hpp"

namespace tallyfern::app_config {
namespace {

std::string served(std::string_view key) {
    auto asset = lookup_asset(key);
    EXPECT_TRUE(asset.has_value()) << key;
    return asset ? asset->bytes : std::string();
}

std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& entry : embedded_assets()) {
        out.emplace_back(entry.key);
    }
    return out;
}

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string encoded(4 * ((length + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                    static_cast<int>(length));
    return encoded;
}

// The value of attribute `name` in the first tag that `tag` matches.
std::string attribute(const std::string& html, const std::string& tag, const std::string& name) {
    std::smatch found;
    if (!std::regex_search(html, found, std::regex(tag))) {
        return {};
    }
    const std::string text = found.str();
    std::smatch value;
    if (!std::regex_search(text, value, std::regex(" " + name + "=\"([^\"]*)\""))) {
        return {};
    }
    return value[1];
}

TEST(Assets, TableHoldsThePageScriptStyleSheetAndMarkInOrder) {
    const auto k = keys();
    ASSERT_EQ(k.size(), 4u);
    EXPECT_EQ(k[0], "/index.html");
    EXPECT_TRUE(std::regex_match(k[1], std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.js")));
    EXPECT_TRUE(std::regex_match(k[2], std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.css")));
    EXPECT_TRUE(
        std::regex_match(k[3], std::regex("/assets/tallyfern-mark-[A-Za-z0-9_-]{8}\\.png")));
}

TEST(Assets, DocumentRefersToTheTableFilesAndHasOnlyTheMountPoint) {
    const auto k = keys();
    const std::string html = served("/index.html");
    EXPECT_TRUE(html.starts_with("<!doctype html>")) << html.substr(0, 40);
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"UTF-8\""), std::string::npos);
    EXPECT_NE(html.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
    EXPECT_NE(html.find("<title>Tallyfern</title>"), std::string::npos);

    const std::string script = "<script [^>]*>";
    EXPECT_EQ(attribute(html, script, "src"), k[1]);
    EXPECT_EQ(attribute(html, script, "type"), "module");
    EXPECT_TRUE(std::regex_search(html, std::regex("<script [^>]*crossorigin")));
    const std::string sheet = "<link rel=\"stylesheet\"[^>]*>";
    EXPECT_EQ(attribute(html, sheet, "href"), k[2]);
    EXPECT_TRUE(std::regex_search(html, std::regex("<link rel=\"stylesheet\" crossorigin")));

    std::smatch body;
    ASSERT_TRUE(std::regex_search(html, body, std::regex("<body>([\\s\\S]*)</body>")));
    EXPECT_EQ(std::regex_replace(body[1].str(), std::regex("\\s+"), ""), "<divid=\"app\"></div>");

    // The mark is drawn by the script.
    EXPECT_NE(served(k[1]).find(k[3]), std::string::npos);
}

TEST(Assets, PolicyAndIntegrityCarryTheDigestOfTheServedScript) {
    const auto config = app_config_create();
    ASSERT_TRUE(config.has_value()) << config.error();
    const std::string html = served("/index.html");
    const std::string digest = "sha256-" + sha256_base64(served(keys()[1]));

    EXPECT_EQ(config->security.script_hashes.front(), "'" + digest + "'");
    EXPECT_EQ(attribute(html, "<script [^>]*>", "integrity"), digest);

    // The policy is the first element of the head.
    std::smatch head;
    ASSERT_TRUE(std::regex_search(html, head, std::regex("<head>\\s*(<meta [^>]*>)")));
    const std::string meta = head[1];
    EXPECT_NE(meta.find("http-equiv=\"Content-Security-Policy\""), std::string::npos) << meta;
    EXPECT_EQ(attribute(meta, "<meta [^>]*>", "content"), config->policy_with_scripts());
}

TEST(Assets, EachFileDecodesToItsType) {
    const auto k = keys();
    EXPECT_EQ(lookup_asset(k[0])->content_type, "text/html");
    EXPECT_EQ(lookup_asset(k[1])->content_type, "text/javascript");
    EXPECT_EQ(lookup_asset(k[2])->content_type, "text/css");
    EXPECT_EQ(lookup_asset(k[3])->content_type, "image/png");
    for (const auto& entry : embedded_assets()) {
        EXPECT_EQ(served(entry.key).size(), entry.size) << entry.key;
        EXPECT_LT(entry.compressed.size(), entry.size) << entry.key;
    }

    const std::string css = served(k[2]);
    EXPECT_NE(css.find(".popover"), std::string::npos);

    // A 128 x 128 PNG with 8-bit RGBA pixels.
    const std::string png = served(k[3]);
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) |
               (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 128u);
    EXPECT_EQ(be32(20), 128u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
}

TEST(Assets, UnknownPathsAreNotFound) {
    for (const std::string_view key :
         {"", "/", "index.html", "/index.html/", "/INDEX.HTML", "/assets/", "/assets/missing.js",
          "/../index.html", "/index.html?x=1"}) {
        EXPECT_FALSE(lookup_asset(key).has_value()) << key;
    }
}

TEST(Assets, ContentTypesFollowTheExtension) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a.html", "text/html"},
        {"/a/b.js", "text/javascript"},
        {"/x.css", "text/css"},
        {"/m.png", "image/png"},
        {"/i.svg", "image/svg+xml"},
        {"/noext", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) {
        EXPECT_EQ(content_type_for(key), type) << key;
    }
}

}  // namespace
}  // namespace tallyfern::app_config
