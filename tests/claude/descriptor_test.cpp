#include "providers/claude/descriptor.hpp"

#include <gtest/gtest.h>

#include "providers/registry.hpp"
#include "providers/usage_provider.hpp"

namespace tallyfern::providers::claude {
namespace {

class Described final : public UsageProvider {
  public:
    explicit Described(ProviderDescriptor d) : d_(std::move(d)) {}
    ProviderDescriptor descriptor() const override { return d_; }
    bool detect_credentials() const override { return false; }
    std::expected<ProviderSnapshot, ProviderError> fetch_snapshot() const override {
        return std::unexpected(ProviderError{ProviderErrorKind::Internal, "not used", false});
    }
    RefreshOutcome refresh() const override { return plain_refresh(*this); }

  private:
    ProviderDescriptor d_;
};

TEST(ClaudeDescriptor, DefaultAndAccountCardsValidateTogether) {
    const ProviderDescriptor main = claude_descriptor("claude", "Claude", true);
    EXPECT_EQ(main.short_name, "Cl");
    EXPECT_TRUE(main.fallback_enabled);
    EXPECT_EQ(main.local_usage_source_note, "From your Claude usage history (estimated)");
    ASSERT_EQ(main.links.size(), 2u);
    EXPECT_EQ(main.links[1].url, "https://claude.ai/settings/usage");
    std::vector<std::string> ids;
    std::vector<std::string> pinned;
    for (const auto& m : main.metrics) {
        ids.push_back(m.id);
        if (m.default_pinned) {
            pinned.push_back(m.id);
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"claude.session", "claude.weekly", "claude.sonnet",
                                             "claude.fable", "claude.extra", "claude.trend",
                                             "claude.today", "claude.yesterday", "claude.last30"}));
    EXPECT_EQ(pinned, (std::vector<std::string>{"claude.session", "claude.weekly"}));
    EXPECT_FALSE(main.metrics[5].pinnable);
    EXPECT_FALSE(main.metrics[5].tray);

    const ProviderDescriptor extra = claude_descriptor("claude@0123abcd", "Claude — Work", false);
    EXPECT_FALSE(extra.fallback_enabled);
    EXPECT_EQ(extra.metrics[1].id, "claude@0123abcd.weekly");
    EXPECT_EQ(extra.metrics[1].label, "Weekly");
    EXPECT_EQ(extra.metrics[1].tray->short_label, "W");
    for (const auto& m : extra.metrics) {
        EXPECT_FALSE(m.default_pinned) << m.id;
    }

    auto registry = build_provider_registry(
        {std::make_shared<Described>(main), std::make_shared<Described>(extra),
         std::make_shared<Described>(claude_descriptor("claude@feedbeef", "Claude — B", false))});
    ASSERT_TRUE(registry) << registry.error().message();
    EXPECT_EQ((*registry)->descriptors().size(), 3u);
    EXPECT_NE(registry_find_metric(**registry, "claude@feedbeef.last30"), nullptr);
}

}  // namespace
}  // namespace tallyfern::providers::claude
