#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace tallyfern::testing {
namespace {

using nlohmann::json;

class RefreshCommandsTest : public CommandFixture {
  protected:
    // The journal without the account lines the fake settings of other tests write.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (auto& e : journal_.entries()) {
            if (!e.starts_with("account ")) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::string settings_event() const {
        return "settings-state r" + std::to_string(settings_->account_revision());
    }
};

TEST_F(RefreshCommandsTest, RefreshWithNoEnabledProviderStillCompletesItsSteps) {
    provider("a");
    start();
    disable({"a"});
    const Answer answer = call("refresh_usage");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(events(), (std::vector<std::string>{"usage-state", "tray 1", "phone"}));
    EXPECT_EQ(log_count("batch start (0 providers, reason=Manual)"), 1);
    EXPECT_EQ(log_count("0 ok / 0 failed)"), 1);
    const json state = answer.value();
    EXPECT_EQ(state["lastFullRefreshAt"], format_rfc3339(clock_->now()));
    EXPECT_EQ(answer.json, serialize_usage_state(events_->usage().back()));
}

TEST_F(RefreshCommandsTest, EachOutcomeIsAnnouncedThenTheFinalState) {
    for (const char* id : {"a", "b", "c"}) {
        provider(id);
    }
    start();
    const Answer answer = call("refresh_usage");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(events(), (std::vector<std::string>{"usage-state", "usage-state", "usage-state",
                                                  "usage-state", "tray 3", "phone"}));
    const json state = answer.value();
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_EQ(state["providers"][id]["snapshot"]["plan"], "call 1") << id;
        EXPECT_EQ(state["providers"][id]["source"], "live") << id;
    }
    EXPECT_EQ(log_count("batch start (3 providers, reason=Manual)"), 1);
}

TEST_F(RefreshCommandsTest, ATaskThatEndsUnreportedCostsOneEventAndCountsAsFailed) {
    provider("a");
    provider("b")->joins_throws = true;
    provider("c");
    start();
    const Answer answer = call("refresh_usage");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(events(), (std::vector<std::string>{"usage-state", "usage-state", "usage-state",
                                                  "tray 3", "phone"}));
    EXPECT_EQ(log_count("2 ok / 1 failed)"), 1) << log_text();
    EXPECT_EQ(answer.value()["providers"]["b"]["snapshot"], nullptr);
}

TEST_F(RefreshCommandsTest, AnAccountChangeBringsOneSettingsStateBeforeItsUsageState) {
    auto a = provider("a");
    provider("b");
    a->set_script([this](int call) {
        auto outcome = live(good_snapshot("a", "call " + std::to_string(call), clock_->now()));
        outcome.account = providers::RefreshedAccount{"acct-1", "a", "a"};
        return outcome;
    });
    start();
    const std::uint64_t before = settings_->account_revision();
    ASSERT_TRUE(call("refresh_usage").resolved);
    ASSERT_EQ(settings_->account_revision(), before + 1);
    // The publication after a's result carries it; none repeats it.
    const std::vector<std::string> seen = events();
    EXPECT_EQ(journal_.count(settings_event()), 1);
    const auto at = std::find(seen.begin(), seen.end(), settings_event());
    ASSERT_NE(at, seen.end());
    EXPECT_EQ(*(at + 1), "usage-state");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "usage-state"), 3);

    // The same account again moves nothing.
    ASSERT_TRUE(call("refresh_provider_usage", json{{"providerId", "a"}}).resolved);
    EXPECT_EQ(journal_.count(settings_event()), 1);

    // A different one does, and the single refresh announces it.
    a->set_script([this](int) {
        auto outcome = live(good_snapshot("a", "other", clock_->now()));
        outcome.account = providers::RefreshedAccount{"acct-2", "a", "a"};
        return outcome;
    });
    const std::size_t before_single = events().size();
    ASSERT_TRUE(call("refresh_provider_usage", json{{"providerId", "a"}}).resolved);
    const auto single = events();
    EXPECT_EQ(std::vector<std::string>(single.begin() + before_single, single.end()),
              (std::vector<std::string>{settings_event(), "usage-state", "tray 2", "phone"}));
}

TEST_F(RefreshCommandsTest, SingleRefreshNeedsAnEnabledProviderAndKeepsItsError) {
    auto a = provider("a");
    auto b = provider("b");
    start();
    disable({"b"});
    for (const char* id : {"b", "zz", "A", "a "}) {
        const Answer answer = call("refresh_provider_usage", json{{"providerId", id}});
        EXPECT_EQ(answer.sentence(), "Provider is not enabled.") << id;
    }
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(b->calls(), 0);

    a->set_script(
        [](int) { return failure("The API key is invalid.", ProviderErrorKind::Authentication); });
    const Answer answer = call("refresh_provider_usage", json{{"providerId", "a"}});
    ASSERT_TRUE(answer.resolved) << answer.json;
    const json state = answer.value()["providers"]["a"];
    EXPECT_EQ(state["error"], "The API key is invalid.");
    EXPECT_EQ(state["errorKind"], "authentication");
    EXPECT_EQ(answer.value()["lastFullRefreshAt"], nullptr);
    EXPECT_EQ(events(), (std::vector<std::string>{"usage-state", "tray 2", "phone"}));
    EXPECT_EQ(log_count("batch start"), 0);
}

TEST_F(RefreshCommandsTest, ManualOnlyProvidersAreRefreshedOnRequest) {
    auto a = provider("a");
    a->manual_only = true;
    start();
    ASSERT_TRUE(call("refresh_usage").resolved);
    EXPECT_EQ(a->calls(), 1);
    ASSERT_TRUE(call("refresh_provider_usage", json{{"providerId", "a"}}).resolved);
    EXPECT_EQ(a->calls(), 2);
}

}  // namespace
}  // namespace tallyfern::testing
