#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "commands/command_args.hpp"
#include "commands/dispatcher.hpp"

namespace tallyfern::testing {
namespace {

using commands::CommandPayload;
using nlohmann::json;

class DispatcherTest : public CommandFixture {
  protected:
    void SetUp() override {
        a_ = provider("a");
        start();
    }
    std::shared_ptr<ScriptedProvider> a_;
};

TEST_F(DispatcherTest, TableHoldsTheThirtyTwoNamesOnce) {
    std::set<std::string_view> names;
    for (const auto& entry : commands::command_table()) {
        names.insert(entry.name);
    }
    EXPECT_EQ(names.size(), 32u);
    EXPECT_EQ(commands::find_command("refresh_usage")->runs, commands::CommandRuns::Task);
    EXPECT_EQ(commands::find_command("quit_app")->runs, commands::CommandRuns::Main);
}

TEST_F(DispatcherTest, NamesAreMatchedExactlyAndNothingRunsOtherwise) {
    const std::vector<std::string> names = {"Quit_app",
                                            "quit_app ",
                                            " quit_app",
                                            "QUIT_APP",
                                            "",
                                            "plugin:quit_app",
                                            "refresh_usage\n",
                                            "Refresh_provider_usage",
                                            "Save_app_settings"};
    for (const auto& name : names) {
        const Answer answer = call(name, json{{"providerId", "a"}});
        EXPECT_FALSE(answer.resolved) << name;
        EXPECT_EQ(answer.sentence(), "Command " + name + " not found");
    }
    EXPECT_EQ(journal_.count("exit 0"), 0);
    EXPECT_EQ(a_->calls(), 0);
    EXPECT_TRUE(journal_.entries().empty());
}

TEST_F(DispatcherTest, ArgumentFailuresAnswerTheirTextBeforeTheBodyRuns) {
    struct Case {
        std::string command;
        CommandPayload payload;
        std::string expected;
    };
    const auto args = [](json v) { return CommandPayload::json(std::move(v)); };
    const std::vector<Case> cases = {
        {"open_provider_link", args({{"linkIndex", 0}}),
         "command open_provider_link missing required key providerId"},
        {"open_provider_link", args(json::array({"a", 0})),
         "command open_provider_link missing required key providerId"},
        {"open_provider_link", args({{"providerId", nullptr}, {"linkIndex", 0}}),
         "invalid args `providerId` for command `open_provider_link`: expected a string, found "
         "null"},
        {"open_provider_link", args({{"providerId", 7}, {"linkIndex", 0}}),
         "invalid args `providerId` for command `open_provider_link`: expected a string, found an "
         "integer"},
        {"open_provider_link", args({{"providerId", "a"}, {"linkIndex", 1.0}}),
         "invalid args `linkIndex` for command `open_provider_link`: expected a non-negative "
         "integer, found a floating-point number"},
        {"open_provider_link", args({{"providerId", "a"}, {"linkIndex", -1}}),
         "invalid args `linkIndex` for command `open_provider_link`: expected a non-negative "
         "integer, found a negative integer"},
        {"open_provider_link", args({{"providerId", "a"}, {"linkIndex", "0"}}),
         "invalid args `linkIndex` for command `open_provider_link`: expected a non-negative "
         "integer, found a string"},
        {"open_provider_link", CommandPayload::bytes("{\"providerId\":\"a\"}"),
         "command open_provider_link expected a value for key providerId but the IPC call used a "
         "bytes payload"},
        {"fit_panel_to_content", args({{"height", 4294967296ULL}}),
         "invalid args `height` for command `fit_panel_to_content`: expected a non-negative "
         "integer below 4294967296, found an integer out of range"},
        {"fit_panel_to_content", args({{"height", nullptr}}),
         "invalid args `height` for command `fit_panel_to_content`: expected a non-negative "
         "integer below 4294967296, found null"},
        // Task commands answer from their task.
        {"refresh_provider_usage", args(json::object()),
         "command refresh_provider_usage missing required key providerId"},
        {"refresh_provider_usage", args({{"providerId", nullptr}}),
         "invalid args `providerId` for command `refresh_provider_usage`: expected a string, "
         "found null"},
        {"refresh_provider_usage", CommandPayload::bytes("a"),
         "command refresh_provider_usage expected a value for key providerId but the IPC call "
         "used a bytes payload"},
        {"pair_phone", args({{"serverUrl", "https://sync.example"}}),
         "command pair_phone cannot run: `app` is not available"},
    };
    for (const auto& c : cases) {
        const Answer answer = call(context(), c.command, c.payload);
        EXPECT_FALSE(answer.resolved) << c.command << " " << answer.json;
        EXPECT_EQ(answer.sentence(), c.expected);
    }
    EXPECT_EQ(a_->calls(), 0);
    EXPECT_TRUE(journal_.entries().empty());
}

TEST_F(DispatcherTest, ExtraKeysAndAnyObjectAreAcceptedByCommandsWithoutArguments) {
    for (const json& args : {json::object(), json{{"x", 1}, {"providerId", nullptr}}}) {
        const Answer answer = call("get_log_path", args);
        EXPECT_TRUE(answer.resolved);
        EXPECT_TRUE(answer.value().is_string());
    }
    const Answer bytes = call(context(), "get_log_path", CommandPayload::bytes("\x01\x02"));
    EXPECT_TRUE(bytes.resolved);
}

TEST(CommandArgs, NumbersAndDateTimesFollowTheirTypes) {
    const auto p = [](json v) { return CommandPayload::json(std::move(v)); };
    EXPECT_EQ(commands::read_u64_arg(p({{"r", 18446744073709551615ULL}}), "c", "r").value(),
              18446744073709551615ULL);
    EXPECT_EQ(commands::read_u64_arg(p({{"r", "3"}}), "save_app_settings", "r").error(),
              "invalid args `r` for command `save_app_settings`: expected a non-negative integer, "
              "found a string");
    EXPECT_FALSE(commands::read_u64_arg(p({{"r", 3.5}}), "c", "r"));
    EXPECT_FALSE(commands::read_u64_arg(p(json::parse("{\"r\":18446744073709551616}")), "c", "r"));
    EXPECT_EQ(commands::read_u32_arg(p({{"h", 0}}), "c", "h").value(), 0u);
    EXPECT_EQ(commands::read_u32_arg(p({{"h", 4294967295ULL}}), "c", "h").value(), 4294967295u);

    const auto at = commands::read_date_time_arg(p({{"expiresAt", "2026-05-01T10:00:00+02:00"}}),
                                                 "claim_codex_reset_credit", "expiresAt");
    ASSERT_TRUE(at);
    EXPECT_EQ(format_rfc3339(*at), "2026-05-01T08:00:00Z");
    for (const json& bad : {json("2026-05-01"), json("2026-05-01T10:00:00"), json(1777629600)}) {
        const auto failed =
            commands::read_date_time_arg(p({{"expiresAt", bad}}), "claim", "expiresAt");
        ASSERT_FALSE(failed) << bad.dump();
        EXPECT_TRUE(failed.error().starts_with("invalid args `expiresAt` for command `claim`: "))
            << failed.error();
    }
}

// The update and phone bodies, recording what reached them.
class FakeUpdates final : public commands::UpdateCommands {
  public:
    asio::awaitable<std::expected<std::string, CommandError>> check_for_updates() override {
        ++checks;
        if (fail) {
            co_return std::unexpected(command_error(UpdateErrorCode::Busy));
        }
        co_return std::string(R"({"available":false,"currentVersion":"0.6.2"})");
    }
    asio::awaitable<std::expected<void, CommandError>> install_update() override {
        ++installs;
        co_return std::unexpected(command_error(UpdateErrorCode::UpToDate));
    }
    std::expected<void, std::string> open_update_page() override {
        ++pages;
        return {};
    }
    bool fail = false;
    std::atomic<int> checks{0};
    std::atomic<int> installs{0};
    int pages = 0;
};

class FakePhone final : public commands::PhoneCommands {
  public:
    asio::awaitable<std::expected<PhoneSyncStatus, std::string>> pair_phone(
        std::string server_url, std::string code) override {
        {
            std::lock_guard lock(mutex);
            paired_with = server_url + " " + code;
        }
        if (code != "123456") {
            co_return std::unexpected(std::string("Enter the 6-digit code from your phone."));
        }
        co_return PhoneSyncStatus{server_url, true, std::nullopt};
    }
    asio::awaitable<std::expected<PhoneSyncStatus, std::string>> disconnect_phone() override {
        co_return PhoneSyncStatus{"https://sync.example", false, std::nullopt};
    }
    asio::awaitable<PhoneSyncStatus> get_phone_sync_status() override {
        throw std::runtime_error("status file vanished");
        co_return PhoneSyncStatus{};
    }
    std::mutex mutex;
    std::string paired_with;
};

TEST_F(DispatcherTest, UpdateAndPhoneCommandsReachTheShellBodies) {
    auto updates = std::make_shared<FakeUpdates>();
    auto phone = std::make_shared<FakePhone>();
    auto c = context();
    c.updates = updates;
    c.phone = phone;
    const auto args = [](json v) { return CommandPayload::json(std::move(v)); };

    Answer checked = call(c, "check_for_updates", args(json::object()));
    EXPECT_TRUE(checked.resolved);
    EXPECT_EQ(checked.json, R"({"available":false,"currentVersion":"0.6.2"})");
    updates->fail = true;
    checked = call(c, "check_for_updates", args(json::object()));
    EXPECT_FALSE(checked.resolved);
    EXPECT_EQ(checked.json, serialize_command_error(command_error(UpdateErrorCode::Busy)));

    const Answer installed = call(c, "install_update", args(json::object()));
    EXPECT_FALSE(installed.resolved);
    EXPECT_EQ(installed.value()["code"], "up_to_date");
    EXPECT_EQ(call(c, "open_update_page", args(json::object())).json, "null");
    EXPECT_EQ(updates->pages, 1);

    const Answer paired =
        call(c, "pair_phone", args({{"serverUrl", "https://sync.example"}, {"code", "123456"}}));
    EXPECT_TRUE(paired.resolved);
    EXPECT_EQ(paired.json,
              R"({"serverUrl":"https://sync.example","connected":true,"lastError":null})");
    EXPECT_EQ(phone->paired_with, "https://sync.example 123456");
    const Answer refused =
        call(c, "pair_phone", args({{"serverUrl", "https://sync.example"}, {"code", "12"}}));
    EXPECT_EQ(refused.sentence(), "Enter the 6-digit code from your phone.");
    EXPECT_EQ(call(c, "pair_phone", args({{"code", "123456"}})).sentence(),
              "command pair_phone missing required key serverUrl");

    const Answer disconnected = call(c, "disconnect_phone", args(json::object()));
    EXPECT_EQ(disconnected.value()["connected"], false);
    // A body that throws still gets exactly one answer.
    const Answer status = call(c, "get_phone_sync_status", args(json::object()));
    EXPECT_FALSE(status.resolved);
    EXPECT_EQ(status.sentence(), "Command get_phone_sync_status could not be completed.");
}

// The page's command table (web/src/host/fixtures/commands.json, one call of each command as the
// page's client sends it): the same names as the dispatcher's, every call's arguments accepted
// by the command's readers, and every key of them read.
TEST_F(DispatcherTest, ThePagesCommandTableMatchesTheArgumentReaders) {
    std::ifstream in(TALLYFERN_PAGE_COMMAND_TABLE);
    ASSERT_TRUE(in) << TALLYFERN_PAGE_COMMAND_TABLE;
    const json table = json::parse(in);
    std::set<std::string> page;
    for (const json& entry : table) {
        page.insert(entry.at("name").get<std::string>());
    }
    std::set<std::string> core;
    for (const auto& entry : commands::command_table()) {
        core.emplace(entry.name);
    }
    EXPECT_EQ(page, core);

    auto c = context();
    c.updates = std::make_shared<FakeUpdates>();
    c.phone = std::make_shared<FakePhone>();
    const auto argument_failure = [](const Answer& answer) {
        if (answer.resolved || !answer.value().is_string()) {
            return false;
        }
        const std::string text = answer.sentence();
        return text.find("missing required key") != std::string::npos ||
               text.starts_with("invalid args") || text.find("bytes payload") != std::string::npos;
    };
    for (const json& entry : table) {
        const std::string name = entry.at("name").get<std::string>();
        const json& args = entry.at("args");
        const Answer whole = call(c, name, CommandPayload::json(args));
        EXPECT_FALSE(argument_failure(whole)) << name << ": " << whole.json;
        for (const auto& [key, value] : args.items()) {
            json missing = args;
            missing.erase(key);
            const Answer without = call(c, name, CommandPayload::json(missing));
            EXPECT_NE(without.sentence().find("command " + name + " missing required key " + key),
                      std::string::npos)
                << "the page sends " << key << " to " << name << ": " << without.json;
        }
    }
}

}  // namespace
}  // namespace tallyfern::testing
