#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace tallyfern::testing {
namespace {

using commands::ResetClaimOutcome;
using nlohmann::json;

class ClaimCommandTest : public CommandFixture {
  protected:
    const json args{{"expiresAt", "2026-12-20T08:00:00+01:00"}, {"redeemRequestId", "req-7"}};
    const std::string claim_entry = "claim 2026-12-20T07:00:00Z req-7";
};

TEST_F(ClaimCommandTest, ADisabledCodexIsRefusedWithoutAClaim) {
    provider("codex");
    provider("a");
    start();
    disable({"codex"});
    const Answer answer = call("claim_codex_reset_credit", args);
    EXPECT_EQ(answer.sentence(), "Codex is not enabled.");
    EXPECT_TRUE(journal_.entries().empty());

    // A bare date-time is a malformed argument: nothing runs.
    const Answer bare = call("claim_codex_reset_credit",
                             json{{"expiresAt", "2026-12-20T08:00:00"}, {"redeemRequestId", "r"}});
    EXPECT_FALSE(bare.resolved);
    EXPECT_TRUE(bare.sentence().starts_with(
        "invalid args `expiresAt` for command `claim_codex_reset_credit`"))
        << bare.sentence();
    EXPECT_TRUE(journal_.entries().empty());
}

TEST_F(ClaimCommandTest, EveryOutcomeButFailedRefreshesCodexBeforeTheAnswer) {
    auto codex = provider("codex");
    start();
    struct Case {
        ResetClaimOutcome outcome;
        std::string answer;
    };
    const std::vector<Case> cases = {{ResetClaimOutcome::Success, "\"success\""},
                                     {ResetClaimOutcome::NothingToReset, "\"nothingToReset\""},
                                     {ResetClaimOutcome::NoCredit, "\"noCredit\""}};
    int refreshes = 0;
    for (const auto& c : cases) {
        const std::size_t from = journal_.entries().size();
        claims_->outcome = c.outcome;
        const Answer answer = call("claim_codex_reset_credit", args);
        ASSERT_TRUE(answer.resolved) << answer.json;
        EXPECT_EQ(answer.json, c.answer);
        EXPECT_EQ(codex->calls(), ++refreshes);
        const auto all = journal_.entries();
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()),
            (std::vector<std::string>{claim_entry, "usage-state", "tray 1", "phone"}))
            << c.answer;
    }

    const std::size_t from = journal_.entries().size();
    claims_->outcome = ResetClaimOutcome::Failed;
    const Answer failed = call("claim_codex_reset_credit", args);
    ASSERT_TRUE(failed.resolved);
    EXPECT_EQ(failed.json, "\"failed\"");
    EXPECT_EQ(codex->calls(), refreshes);
    EXPECT_EQ(journal_.entries().size(), from + 1) << "only the claim itself";
}

TEST_F(ClaimCommandTest, ANewAccountAnnouncesTheSettingsFirst) {
    auto codex = provider("codex");
    codex->set_script([this](int) {
        auto outcome = live(good_snapshot("codex", "pro", clock_->now()));
        outcome.account = providers::RefreshedAccount{"acct-1", "codex", "codex"};
        return outcome;
    });
    start();
    const std::uint64_t before = settings_->account_revision();
    ASSERT_TRUE(call("claim_codex_reset_credit", args).resolved);
    ASSERT_EQ(settings_->account_revision(), before + 1);
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{
                                      claim_entry, "settings-state r" + std::to_string(before + 1),
                                      "usage-state", "tray 1", "phone"}));
}

}  // namespace
}  // namespace tallyfern::testing
