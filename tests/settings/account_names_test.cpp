// Account slots of provider families with several logins, and custom names following the
// account they belong to.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/account_slots.hpp"
#include "settings/settings_service.hpp"
#include "settings/settings_test_support.hpp"

namespace tallyfern::settings {
namespace {

using storage::FamilyAccountRecord;
using testing::TestDatabase;
using testing::TestRegistry;

TEST(AccountSlots, ProviderIdOfAnAccount) {
    const std::vector<FamilyAccountRecord> one{{"first", "codex", R"({"customName":"Work"})"}};
    const struct {
        const char* name;
        std::vector<FamilyAccountRecord> records;
        const char* identity;
        const char* expected;
    } cases[] = {
        {"first account of the family", {}, "anything", "codex"},
        {"known identity keeps its id", one, "first", "codex"},
        {"hex key: first 8 digits, lower case", one, "0BADC0DE99", "codex@0badc0de"},
        {"other key: digest of key:0", one, "user@example.com", "codex@3eaaea06"},
        {"hex key shorter than 8: digest", one, "abc123", "codex@1a6d312f"},
        {"taken ids retry with key:1, key:2",
         {{"x", "codex", "{}"}, {"y", "codex@0badc0de", "{}"}, {"z", "codex@e2b7d139", "{}"}},
         "0badc0de",
         "codex@4ba04cde"},
    };
    for (const auto& c : cases) {
        const AccountSlot slot =
            settings_assign_account_provider_id(c.records, "codex", c.identity);
        EXPECT_EQ(slot.provider_id, c.expected) << c.name;
    }
    EXPECT_EQ(settings_assign_account_provider_id(one, "codex", "first").payload["customName"],
              "Work");
    const std::vector<FamilyAccountRecord> broken{{"first", "codex", "{oops"}};
    EXPECT_EQ(settings_assign_account_provider_id(broken, "codex", "first").payload,
              AccountPayload::object());
}

TEST(AccountSlots, StrippingCustomNamesKeepsEverythingElse) {
    using storage::AccountRecord;
    const std::vector<AccountRecord> records{
        {"claude", "a", "claude", R"({"label":"x","customName":"N","k":1})"},
        {"codex", "b", "codex@0badc0de", R"({"customName":"Work"})"},
        {"claude", "c", "claude@12345678", "[1,2]"},
    };
    const auto stripped = strip_account_record_custom_names(records);
    ASSERT_TRUE(stripped);
    ASSERT_EQ(stripped->size(), 3u);
    EXPECT_EQ((*stripped)[0], (AccountRecord{"claude", "a", "claude", R"({"label":"x","k":1})"}));
    EXPECT_EQ((*stripped)[1].payload, "{}");
    EXPECT_EQ((*stripped)[2].payload, "[1,2]");

    auto broken = records;
    broken[1].payload = "not json";
    EXPECT_FALSE(strip_account_record_custom_names(broken));
}

TEST(AccountSlots, CustomNameInPayload) {
    AccountPayload payload = parse_account_payload(R"({"label":"a@b","customName":"  Team  "})");
    EXPECT_EQ(account_payload_custom_name(payload), "Team");
    account_payload_set_custom_name(payload, " Home ");
    EXPECT_EQ(write_account_payload(payload), R"({"label":"a@b","customName":"Home"})");
    account_payload_set_custom_name(payload, "   ");
    EXPECT_EQ(write_account_payload(payload), R"({"label":"a@b"})");

    AccountPayload number = parse_account_payload("42");
    EXPECT_EQ(account_payload_custom_name(number), std::nullopt);
    account_payload_set_custom_name(number, std::nullopt);
    EXPECT_EQ(write_account_payload(number), "{}");
    EXPECT_EQ(account_payload_custom_name(parse_account_payload(R"({"customName":7})")),
              std::nullopt);
}

class AccountNames : public ::testing::Test {
  protected:
    void load() {
        registry_ = providers_.build();
        auto loaded = settings_load_at_startup(db_.handle(), registry_);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_form();
        service_ = loaded->service;
    }
    void save_names(std::map<std::string, std::string> names, std::uint64_t account_revision) {
        AppSettings settings = service_->current();
        settings.provider_names = std::move(names);
        const auto saved = service_->save_checked(settings, service_->settings_revision(),
                                                  account_revision, false);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    std::map<std::string, std::string> names() const { return service_->current().provider_names; }

    TestRegistry providers_;
    TestDatabase db_;
    providers::RegistryHandle registry_;
    SettingsServiceHandle service_;
};

TEST_F(AccountNames, NameFollowsTheAccountShown) {
    load();
    ASSERT_EQ(service_->record_identity("codex", "codex", "A"), true);
    EXPECT_EQ(service_->settings_revision(), 1u);
    EXPECT_EQ(service_->account_revision(), 1u);
    save_names({{"codex", "Work"}}, 1);
    EXPECT_EQ(db_.account_payload("codex", "A"), R"({"customName":"Work"})");

    // Another login: a new record without a name, and the id loses the name.
    ASSERT_EQ(service_->record_identity("codex", "codex", "B"), true);
    EXPECT_EQ(
        db_.scalar("SELECT provider_id FROM provider_account_records WHERE identity_key = 'B'"),
        "codex@2ec2665a");
    EXPECT_EQ(db_.account_payload("codex", "B"), "{}");
    EXPECT_EQ(db_.account_payload("codex", "A"), R"({"customName":"Work"})");
    EXPECT_TRUE(names().empty());

    // The first login again: its name comes back.
    ASSERT_EQ(service_->record_identity("codex", "codex", "A"), true);
    EXPECT_EQ(names(), (std::map<std::string, std::string>{{"codex", "Work"}}));
    EXPECT_EQ(db_.stored_settings(), serialize_app_settings(service_->current()));

    // Showing the same login again records nothing.
    const std::uint64_t settings_revision = service_->settings_revision();
    const std::uint64_t account_revision = service_->account_revision();
    ASSERT_EQ(service_->record_identity("codex", "codex", "A"), false);
    EXPECT_EQ(service_->settings_revision(), settings_revision);
    EXPECT_EQ(service_->account_revision(), account_revision);
}

TEST_F(AccountNames, FirstRecordingLeavesTheOldNameWithItsAccount) {
    // From an earlier run: `codex` showed A and was named, but A's record has no name yet.
    ASSERT_EQ(db_.put_account("codex", "A", "codex", R"({"label":"a@example.com"})"), "");
    AppSettings stored;
    stored.provider_names = {{"codex", "Work"}};
    ASSERT_EQ(db_.put_settings_payload(serialize_app_settings(stored)), "");
    load();

    ASSERT_EQ(service_->record_identity("codex", "codex", "B"), true);
    EXPECT_EQ(db_.account_payload("codex", "A"),
              R"({"label":"a@example.com","customName":"Work"})");
    EXPECT_TRUE(names().empty());
    ASSERT_EQ(service_->record_identity("codex", "codex", "A"), true);
    EXPECT_EQ(names(), (std::map<std::string, std::string>{{"codex", "Work"}}));
}

TEST_F(AccountNames, RenamingWritesTheShownAccountsRecord) {
    load();
    ASSERT_EQ(service_->record_identity("codex", "codex", "A"), true);
    save_names({{"codex", "  Work  "}}, 1);
    EXPECT_EQ(db_.account_payload("codex", "A"), R"({"customName":"Work"})");
    save_names({{"codex", "   "}}, 1);
    EXPECT_EQ(db_.account_payload("codex", "A"), "{}");
}

TEST_F(AccountNames, StaleAccountRevisionKeepsLiveNamesOfShownAccounts) {
    load();
    ASSERT_EQ(service_->record_identity("codex", "codex", "A"), true);
    save_names({{"codex", "Work"}}, 1);

    // Sent by a page that did not see the latest account change.
    save_names({{"codex", "Renamed"}, {"claude", "Mine"}}, 0);
    EXPECT_EQ(names(), (std::map<std::string, std::string>{{"claude", "Mine"}, {"codex", "Work"}}));
    EXPECT_EQ(db_.account_payload("codex", "A"), R"({"customName":"Work"})");
}

TEST_F(AccountNames, ResetOfAllSettingsClearsNamesButKeepsOtherPayloads) {
    ASSERT_EQ(db_.put_account("codex", "A", "codex", R"({"customName":"Work","label":"x"})"), "");
    ASSERT_EQ(db_.put_account("codex", "C", "codex@cccccccc", "[1]"), "");
    load();
    ASSERT_TRUE(service_->save_checked(service_->defaults_for_reset(), 0, 0, true).has_value());
    EXPECT_EQ(db_.account_payload("codex", "A"), R"({"label":"x"})");
    EXPECT_EQ(db_.account_payload("codex", "C"), "[1]");

    // A payload that cannot be parsed fails that reset, and nothing is written.
    ASSERT_EQ(db_.put_account("codex", "D", "codex@dddddddd", "{oops"), "");
    const std::string stored = db_.stored_settings();
    const auto reset = service_->save_checked(service_->defaults_for_reset(), 1, 0, true);
    ASSERT_FALSE(reset.has_value());
    EXPECT_EQ(reset.error(), "Tallyfern account names could not be saved.");
    EXPECT_EQ(db_.stored_settings(), stored);
    EXPECT_EQ(service_->settings_revision(), 1u);
}

TEST_F(AccountNames, RecordingReplacesANonObjectPayloadOfTheSlot) {
    ASSERT_EQ(db_.put_account("codex", "A", "codex", "42"), "");
    load();
    ASSERT_EQ(service_->record_identity("codex", "codex", "A"), true);
    EXPECT_EQ(db_.account_payload("codex", "A"), "{}");
}

TEST_F(AccountNames, FailedRecordingChangesNothing) {
    load();
    ASSERT_EQ(db_.exec("CREATE TRIGGER refuse_accounts BEFORE INSERT ON provider_account_records "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              "");
    const auto recorded = service_->record_account_identity("codex", "codex", "A");
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(service_->settings_revision(), 0u);
    EXPECT_EQ(service_->account_revision(), 0u);
    EXPECT_TRUE(service_->account_identities().empty());
}

}  // namespace
}  // namespace tallyfern::settings
