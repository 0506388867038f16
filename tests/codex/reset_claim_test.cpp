#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_servers/fake_server.hpp"
#include "log/log.hpp"
#include "providers/codex/reset_claim.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::providers::codex {
namespace {

using testing::FakeServer;
using testing::Reply;

constexpr std::string_view kListPath = "/backend-api/wham/rate-limit-reset-credits";
constexpr std::string_view kConsumePath = "/backend-api/wham/rate-limit-reset-credits/consume";
// 2026-05-01T00:00:00Z
constexpr Timestamp kExpiry = Timestamp::from_unix_seconds(1777593600);

std::string login(std::string_view token) {
    return R"({"tokens":{"access_token":")" + std::string(token) + "\"}}";
}

Reply answer(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

class ResetClaimTest : public ::testing::Test {
  protected:
    ResetClaimTest() {
        variables_->set("HOME", home_.path().string());
        log::log_install_for_testing(home_.path() / "test.log", log::Level::Debug);
    }
    ~ResetClaimTest() override { log::log_install_for_testing({}, log::Level::Info); }
    // The claim only reads the logins: each file still holds the bytes the test wrote.
    void TearDown() override {
        for (const auto& [relative, text] : logins_) {
            const auto path = home_.path() / relative;
            if (std::filesystem::exists(path)) {
                EXPECT_EQ(testing::read_file(path), text) << relative;
            }
        }
    }

    std::shared_ptr<CodexResetClaimService> service() const {
        CodexClientSettings client;
        client.hosts.chatgpt_backend = server_.base_url();
        client.hosts.ca_file = server_.ca_file();
        auto made = codex_reset_claim_service_new(
            client, CodexAuthSettings{&environment_, "https://api.openai.com/auth"});
        EXPECT_TRUE(made);
        return made ? *made : nullptr;
    }
    void logins(std::string_view first, std::string_view second = {}) {
        logins_[".config/codex/auth.json"] = login(first);
        if (!second.empty()) {
            logins_[".codex/auth.json"] = login(second);
        }
        for (const auto& [relative, text] : logins_) {
            home_.write_file(relative, text);
        }
    }
    void list(std::string body, int status = 200) {
        server_.reply("GET", std::string(kListPath), answer(status, std::move(body)));
    }
    void consume(std::string body, int status = 200) {
        server_.reply("POST", std::string(kConsumePath), answer(status, std::move(body)));
    }
    // "list tok" / "consume tok" per request, in order.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) {
            const auto auth = r.header("Authorization").value_or("");
            out.push_back((r.method == "POST" ? "consume " : "list ") + auth.substr(7));
        }
        return out;
    }
    std::string log_text() const { return testing::read_file(home_.path() / "test.log"); }

    testing::NoProxyEnvironment no_proxy_;
    testing::TempHome home_;
    std::shared_ptr<testing::FakeEnvironment> variables_ =
        std::make_shared<testing::FakeEnvironment>();
    ProviderEnvironment environment_{variables_};
    FakeServer server_;
    std::map<std::string, std::string> logins_;
};

TEST_F(ResetClaimTest, ChoosesTheMatchingCreditAndSendsTheTrimmedId) {
    logins("tok-a");
    list(R"({"credits":[
        {"id":"used","status":"redeemed","expires_at":"2026-05-01T00:00:00Z"},
        {"id":"late","status":"available","expires_at":1777593601.2},
        {"id":7,"expires_at":"2026-05-01T00:00:00Z"},
        {"id":"good","expires_at":"2026-05-01T02:00:00.5+02:00"},
        {"id":"also","status":"available","expires_at":1777593600}]})");
    consume(R"({"code":"reset"})");
    const auto claims = service();
    EXPECT_EQ(codex_claim_reset_credit(*claims, kExpiry, "  req \"1\" "),
              ResetClaimOutcome::Success);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, R"({"credit_id":"good","redeem_request_id":"req \"1\""})");

    // Again with the same id: no list request, the remembered credit, already redeemed.
    consume(R"({"code":"already_redeemed"})");
    EXPECT_EQ(codex_claim_reset_credit(*claims, kExpiry, "req \"1\""), ResetClaimOutcome::Success);
    EXPECT_EQ(sent(), (std::vector<std::string>{"list tok-a", "consume tok-a", "consume tok-a"}));
    EXPECT_EQ(server_.requests()[2].body, requests[1].body);
}

TEST_F(ResetClaimTest, Outcomes) {
    struct Case {
        std::string list;
        int list_status;
        std::string consume;
        int consume_status;
        ResetClaimOutcome outcome;
        std::string log;  // a line the log must hold, if any
    };
    const std::string one = R"({"credits":[{"id":"c1","expires_at":1777593600.4}]})";
    const Case cases[] = {
        {one, 200, R"({"code":"nothing_to_reset"})", 200, ResetClaimOutcome::NothingToReset, ""},
        {one, 200, R"({"code":"no_credit"})", 200, ResetClaimOutcome::NoCredit, ""},
        {one, 200, R"({"code":"later"})", 200, ResetClaimOutcome::Failed,
         "reset claim consume returned an unsupported response (HTTP 200)"},
        {one, 200, R"({"status":"ok"})", 200, ResetClaimOutcome::Failed,
         "reset claim consume returned an unsupported response (HTTP 200)"},
        {one, 200, R"({"code":"reset"})", 500, ResetClaimOutcome::Failed,
         "reset claim consume returned an unsupported response (HTTP 500)"},
        {R"({"credits":[]})", 200, "", 0, ResetClaimOutcome::NoCredit, ""},
        {R"({"credits":{}})", 200, "", 0, ResetClaimOutcome::NoCredit, ""},
        {"[]", 200, "", 0, ResetClaimOutcome::Failed, "reset claim list request returned HTTP 200"},
        {"{}", 502, "", 0, ResetClaimOutcome::Failed, "reset claim list request returned HTTP 502"},
        {"not json", 200, "", 0, ResetClaimOutcome::Failed, "reset claim list request failed"},
    };
    logins("tok-a");
    int n = 0;
    for (const Case& c : cases) {
        list(c.list, c.list_status);
        if (c.consume_status != 0) {
            consume(c.consume, c.consume_status);
        }
        const std::size_t before = server_.request_count();
        const auto outcome =
            codex_claim_reset_credit(*service(), kExpiry, "id-" + std::to_string(n++));
        EXPECT_EQ(outcome, c.outcome) << c.list << " / " << c.consume;
        EXPECT_EQ(server_.request_count() - before, c.consume_status != 0 ? 2u : 1u) << c.list;
        if (!c.log.empty()) {
            EXPECT_NE(log_text().find(c.log), std::string::npos) << c.log;
        }
    }
    EXPECT_EQ(log_text().find("tok-a"), std::string::npos) << "no token is logged";
    EXPECT_EQ(log_text().find("c1"), std::string::npos) << "no credit id is logged";
}

TEST_F(ResetClaimTest, RequestIdsThatAreRefusedBeforeAnyRequest) {
    logins("tok-a");
    const auto claims = service();
    EXPECT_EQ(codex_claim_reset_credit(*claims, kExpiry, "   "), ResetClaimOutcome::Failed);
    EXPECT_EQ(codex_claim_reset_credit(*claims, kExpiry, " " + std::string(129, 'x') + " "),
              ResetClaimOutcome::Failed);
    EXPECT_EQ(server_.request_count(), 0u);

    list(R"({"credits":[]})");
    EXPECT_EQ(codex_claim_reset_credit(*claims, kExpiry, std::string(128, 'x')),
              ResetClaimOutcome::NoCredit);

    // Expiries ten thousand years apart do not overflow the comparison.
    list(R"({"credits":[{"id":"c0","expires_at":-62167219200},{"id":"c1","expires_at":"x"}]})");
    EXPECT_EQ(codex_claim_reset_credit(*claims, Timestamp::from_unix_seconds(253402300799), "far"),
              ResetClaimOutcome::NoCredit);

    std::filesystem::remove(home_.path() / ".config/codex/auth.json");
    EXPECT_EQ(codex_claim_reset_credit(*claims, kExpiry, "id"), ResetClaimOutcome::Failed);
    EXPECT_NE(log_text().find("reset claim has no usable credentials"), std::string::npos);
}

TEST_F(ResetClaimTest, LoginOrderForListAndConsume) {
    logins("tok-a", "tok-b");
    server_.reply("GET", std::string(kListPath), answer(200, R"({"credits":[]})"));
    Reply rejected = answer(401, "{}");
    rejected.on_arrival = [this](const testing::CapturedRequest&) {
        server_.reply("GET", std::string(kListPath),
                      answer(200, R"({"credits":[{"id":"c1","expires_at":1777593600}]})"));
    };
    server_.reply("GET", std::string(kListPath), rejected);
    consume("{}", 403);
    EXPECT_EQ(codex_claim_reset_credit(*service(), kExpiry, "r1"), ResetClaimOutcome::Failed);
    EXPECT_EQ(sent(), (std::vector<std::string>{"list tok-a", "list tok-b", "consume tok-b",
                                                "consume tok-a"}));

    // Every login refused by the list: failed, nothing consumed.
    server_.reply("GET", std::string(kListPath), answer(403, "{}"));
    const std::size_t before = server_.request_count();
    EXPECT_EQ(codex_claim_reset_credit(*service(), kExpiry, "r2"), ResetClaimOutcome::Failed);
    EXPECT_EQ(server_.request_count() - before, 2u);
}

TEST_F(ResetClaimTest, TheMemoryIsEmptiedAtItsLimit) {
    logins("tok-a");
    list(R"({"credits":[{"id":"c1","expires_at":1777593600}]})");
    consume(R"({"code":"reset"})");
    const auto claims = service();
    for (std::size_t i = 0; i < kRedeemMemoryLimit; ++i) {
        claims->remember("id-" + std::to_string(i), "c" + std::to_string(i));
    }
    EXPECT_EQ(claims->remembered("id-0"), "c0");
    EXPECT_EQ(codex_claim_reset_credit(*claims, kExpiry, "id-new"), ResetClaimOutcome::Success);
    EXPECT_EQ(claims->remembered("id-0"), std::nullopt) << "the 257th id empties the memory";
    EXPECT_EQ(claims->remembered("id-new"), "c1");
}

TEST(ResetClaimOutcomeJson, Names) {
    EXPECT_EQ(serialize_reset_claim_outcome(ResetClaimOutcome::Success), "\"success\"");
    EXPECT_EQ(serialize_reset_claim_outcome(ResetClaimOutcome::NothingToReset),
              "\"nothingToReset\"");
    EXPECT_EQ(serialize_reset_claim_outcome(ResetClaimOutcome::NoCredit), "\"noCredit\"");
    EXPECT_EQ(serialize_reset_claim_outcome(ResetClaimOutcome::Failed), "\"failed\"");
}

}  // namespace
}  // namespace tallyfern::providers::codex
