// The world of the live scenario on loopback: writes every provider's login, logs and databases
// into a home as the tools leave them (dated relative to now), with stand-ins for the `agy` and
// `gh` programs in <home>/bin, and plays every provider's web service on one HTTPS port and the
// phone-sync service on another, both with certificates of one test authority.
//
//   live_fakes <home>
//
// Answers on standard output start with "live ". The first: {"port":N,"syncPort":N,"caFile":"..."}.
// Then one command per line on standard input, each answered by one line:
//   mode healthy|401|429|500|hang|notjson   every provider answers so ("hang": the head and one
//                                           byte of the body, then nothing until the next mode)
//   sync ok|refuse                          the sync service takes the readings or answers 401
//   requests                                {"providers":[...],"sync":[...]}: what arrived
//                                           (method, path, whether scripted, authorization;
//                                           the sync requests with their bodies)
// The program ends at the end of its input.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_servers/fake_server.hpp"
#include "storage/sqlite.hpp"
#include "support/provider_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tallyfern::testing::FakeServer;
using tallyfern::testing::Reply;
using Clock = std::chrono::system_clock;

const Clock::time_point kNow = Clock::now();
const std::int64_t kNowSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count();

// UTC text of `seconds` from now: "2026-05-28T10:00:00Z", or with a space and no zone.
std::string utc(std::int64_t seconds, bool log_form = false) {
    const std::time_t t = kNowSeconds + seconds;
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, log_form ? ' ' : 'T', parts.tm_hour,
                       parts.tm_min, parts.tm_sec, log_form ? "" : "Z");
}

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

void write(const fs::path& path, const std::string& text,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

void write_program(const fs::path& path, const std::string& body) {
    write(path, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
}

// The logins, logs and databases of the twelve providers' tools.
void write_home(const fs::path& home) {
    // Claude Code: the login and the account, and two days of project logs.
    write(home / ".claude/.credentials.json",
          json{{"claudeAiOauth",
                {{"accessToken", "sk-ant-oat01-live-access"},
                 {"refreshToken", "sk-ant-ort01-live-refresh"},
                 {"expiresAt", (kNowSeconds + 8 * kHour) * 1000},
                 {"scopes", {"user:inference", "user:profile"}},
                 {"subscriptionType", "max"}}}}
              .dump());
    write(home / ".claude.json",
          json{{"oauthAccount",
                {{"accountUuid", "acct-live-1"}, {"emailAddress", "me@example.test"}}}}
              .dump());
    write(home / ".claude/projects/-home-me-app/session-live.jsonl",
          tallyfern::testing::claude_log_line(utc(-2 * kDay), "msg-1", "claude-sonnet-4-5", 200'000,
                                              20'000) +
              tallyfern::testing::claude_log_line(utc(-60), "msg-2", "claude-sonnet-4-5", 100'000,
                                                  10'000));

    // Codex: the ChatGPT login and two sessions.
    const json claims = {{"https://api.openai.com/auth",
                          {{"chatgpt_plan_type", "plus"}, {"chatgpt_account_id", "acct-codex"}}},
                         {"email", "me@example.test"}};
    write(home / ".codex/auth.json", json{{"OPENAI_API_KEY", nullptr},
                                          {"tokens",
                                           {{"id_token", tallyfern::testing::jwt(claims.dump())},
                                            {"access_token", "codex-live-access"},
                                            {"refresh_token", "codex-live-refresh"},
                                            {"account_id", "acct-codex"}}},
                                          {"last_refresh", utc(-kHour)}}
                                         .dump(2));
    write(home / ".codex/sessions/today/rollout-live-1.jsonl",
          tallyfern::testing::codex_session(utc(-60), "gpt-5.1-codex", 400'000, 100'000, 8'000));
    write(home / ".codex/sessions/earlier/rollout-live-2.jsonl",
          tallyfern::testing::codex_session(utc(-3 * kDay), "gpt-5.1-codex", 200'000, 0, 4'000));

    // Cursor: the editor's state database with its session token.
    tallyfern::testing::write_state_db(
        home / ".config/Cursor/User/globalStorage/state.vscdb",
        tallyfern::testing::jwt_for("auth0|user_live", kNowSeconds + 30 * kDay), "pro");

    // Grok CLI: a login whose token runs out in a minute (refreshed before use), and its log.
    write(home / ".grok/auth.json",
          json{{"grok::cli-client",
                {{"key", "h." +
                             tallyfern::testing::base64url(json{{"exp", kNowSeconds + 60}}.dump()) +
                             ".old"},
                 {"refresh_token", "grok-live-refresh"},
                 {"expires_at", utc(60)}}}}
              .dump(2));
    auto grok_turn = [](std::int64_t at, int prompt) {
        return json{{"msg", "shell.turn.inference_done"},
                    {"ts", utc(at, true)},
                    {"pid", 41},
                    {"ctx",
                     {{"prompt_tokens", prompt},
                      {"cached_prompt_tokens", prompt / 4},
                      {"completion_tokens", prompt / 20}}}}
                   .dump() +
               "\n";
    };
    write(home / ".grok/logs/unified.jsonl",
          json{{"msg", "model changed"}, {"pid", 41}, {"ctx", {{"model", "grok-4"}}}}.dump() +
              "\n" + grok_turn(-kDay, 120'000) + grok_turn(-60, 60'000));

    // GitHub CLI: the account in hosts.yml, its token in the system keyring (given by `gh`).
    write(home / ".config/gh/hosts.yml",
          "github.com:\n    users:\n        octo-live:\n    git_protocol: https\n"
          "    user: octo-live\n");
    write_program(home / "bin/gh",
                  "[ \"$1 $2\" = \"auth token\" ] || exit 1\necho gho_live_from_gh_cli");

    // Antigravity CLI: `agy usage --json`, answering as the mode file says.
    const json report = {{"status", "SUCCESS"},
                         {"command",
                          {{"name", "usage"},
                           {"data",
                            {{"groups",
                              {{{"buckets",
                                 {{{"id", "gemini-5h"},
                                   {"remaining_fraction", 0.75},
                                   {"window", "5h"},
                                   {"reset_time", utc(3 * kHour)}},
                                  {{"id", "gemini-weekly"},
                                   {"remaining_fraction", 0.5},
                                   {"window", "weekly"},
                                   {"reset_time", utc(4 * kDay)}}}}}}}}}}}};
    write(home / "agy-report.json", report.dump());
    write_program(home / "bin/agy",
                  fmt::format("[ \"$1 $2\" = \"usage --json\" ] || exit 2\n"
                              "mode=$(cat '{0}/agy-mode' 2>/dev/null)\n"
                              "case \"$mode\" in\n"
                              "  hang) exec sleep 600 ;;\n"
                              "  notjson) echo 'Loading Antigravity…'; exit 0 ;;\n"
                              "  healthy|'') cat '{0}/agy-report.json'; exit 0 ;;\n"
                              "  *) echo \"agy: the quota service answered $mode\" >&2; exit 1 ;;\n"
                              "esac",
                              home.string()));

    // Devin CLI: its API key.
    write(home / ".local/share/devin/credentials.toml", "windsurf_api_key = \"devin-live-key\"\n");

    // OpenCode: the Go subscription's key and the local database of two days' messages.
    write(home / ".local/share/opencode/auth.json",
          json{{"opencode-go", {{"type", "api"}, {"key", "oc-go-live-key"}}}}.dump(2));
    const fs::path database = home / ".local/share/opencode/opencode.db";
    auto connection = tallyfern::storage::sql::Connection::open(database.string(), {});
    if (!connection) {
        throw std::runtime_error("the OpenCode database did not open");
    }
    auto message = [](std::string_view model, double cost, int input) {
        return json{{"role", "assistant"},
                    {"providerID", "opencode"},
                    {"modelID", model},
                    {"cost", cost},
                    {"tokens", {{"input", input}, {"output", input / 10}}}}
            .dump();
    };
    const std::string sql = fmt::format(
        "CREATE TABLE session (id TEXT PRIMARY KEY);"
        "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
        "CREATE TABLE part (id TEXT, message_id TEXT, time_created INTEGER, data TEXT);"
        "INSERT INTO session VALUES ('ses_live');"
        "INSERT INTO message VALUES ('msg_1','ses_live',{},'{}');"
        "INSERT INTO message VALUES ('msg_2','ses_live',{},'{}');",
        (kNowSeconds - 60) * 1000, message("kimi-k2", 0.42, 30'000),
        (kNowSeconds - 2 * kDay) * 1000, message("kimi-k2", 1.08, 80'000));
    if (!connection->execute_batch(sql.c_str())) {
        throw std::runtime_error("the OpenCode database could not be written");
    }
}

Reply json_reply(json body) {
    Reply reply;
    reply.body = body.dump();
    return reply;
}

// Every provider's answers when all is well, by method and path.
std::map<std::pair<std::string, std::string>, Reply> healthy_replies() {
    std::map<std::pair<std::string, std::string>, Reply> r;
    r[{"GET", "/api/oauth/usage"}] =
        json_reply({{"five_hour", {{"utilization", 37}, {"resets_at", utc(2 * kHour)}}},
                    {"seven_day", {{"utilization", 64}, {"resets_at", utc(3 * kDay)}}}});
    r[{"GET", "/backend-api/wham/usage"}] = json_reply(
        {{"plan_type", "plus"},
         {"rate_limit",
          {{"primary_window",
            {{"used_percent", 42}, {"limit_window_seconds", 18000}, {"reset_after_seconds", 7200}}},
           {"secondary_window",
            {{"used_percent", 18},
             {"limit_window_seconds", 604800},
             {"reset_after_seconds", 4 * kDay}}}}}});
    r[{"GET", "/backend-api/wham/rate-limit-reset-credits"}] =
        json_reply({{"credits", json::array()}});
    const std::string connect = "/aiserver.v1.DashboardService/";
    r[{"POST", connect + "GetCurrentPeriodUsage"}] = json_reply(
        {{"billingCycleStart", std::to_string((kNowSeconds - 10 * kDay) * 1000)},
         {"billingCycleEnd", std::to_string((kNowSeconds + 20 * kDay) * 1000)},
         {"planUsage", {{"limit", 2000}, {"remaining", 1500}, {"autoPercentUsed", 10}}}});
    r[{"POST", connect + "GetPlanInfo"}] = json_reply({{"planInfo", {{"planName", "Pro"}}}});
    r[{"POST", connect + "GetCreditGrantsBalance"}] = json_reply({{"hasCreditGrants", false}});
    r[{"GET", "/api/auth/stripe"}] = json_reply({{"customerBalance", -2500}});
    Reply csv;
    csv.content_type = "text/csv";
    csv.body =
        "Date,Model,Input (w/ Cache Write),Input (w/o Cache Write),Cache Read,Output Tokens\n" +
        utc(-60) + ",claude-sonnet-4-5,0,40000,0,5000\n";
    r[{"GET", "/api/dashboard/export-usage-events-csv"}] = csv;
    r[{"GET", "/v1/billing"}] = json_reply({{"config",
                                             {{"currentPeriod",
                                               {{"type", "USAGE_PERIOD_TYPE_WEEKLY"},
                                                {"start", utc(-2 * kDay)},
                                                {"end", utc(5 * kDay)}}},
                                              {"creditUsagePercent", 40},
                                              {"onDemandCap", {{"val", 50}}}}}});
    r[{"GET", "/v1/settings"}] = json_reply({{"subscription_tier_display", "SuperGrok"}});
    r[{"POST", "/oauth2/token"}] = json_reply(
        {{"access_token",
          "h." + tallyfern::testing::base64url(json{{"exp", kNowSeconds + kDay}}.dump()) +
              ".fresh"},
         {"refresh_token", "grok-live-refresh-2"},
         {"expires_in", kDay}});
    r[{"GET", "/copilot_internal/user"}] =
        json_reply({{"copilot_plan", "individual_pro"},
                    {"quota_reset_date", utc(12 * kDay).substr(0, 10)},
                    {"quota_snapshots",
                     {{"premium_interactions", {{"entitlement", 300}, {"remaining", 120}}},
                      {"chat", {{"unlimited", true}}}}}});
    r[{"POST", "/exa.seat_management_pb.SeatManagementService/GetUserStatus"}] =
        json_reply({{"userStatus",
                     {{"planStatus",
                       {{"planInfo", {{"planName", "Pro"}}},
                        {"dailyQuotaRemainingPercent", 70},
                        {"weeklyQuotaRemainingPercent", 45},
                        {"dailyQuotaResetAtUnix", kNowSeconds + 10 * kHour},
                        {"weeklyQuotaResetAtUnix", kNowSeconds + 4 * kDay},
                        {"overageBalanceMicros", 12'500'000}}}}}});
    r[{"GET", "/zen/go/v1/usage"}] =
        json_reply({{"usage",
                     {{"rolling", {{"percent", 12.5}, {"resetsAt", utc(3 * kHour)}}},
                      {"weekly", {{"percent", 40}, {"resetsAt", utc(3 * kDay)}}},
                      {"monthly", {{"percent", 22}, {"resetsAt", utc(20 * kDay)}}}}}});
    r[{"GET", "/api/v1/credits"}] =
        json_reply({{"data", {{"total_credits", 50}, {"total_usage", 12.75}}}});
    r[{"GET", "/api/v1/key"}] = json_reply({{"data",
                                             {{"usage_daily", 1.25},
                                              {"usage_weekly", 4.5},
                                              {"usage_monthly", 12.75},
                                              {"limit", nullptr},
                                              {"usage", 12.75},
                                              {"is_free_tier", false}}}});
    r[{"GET", "/api/monitor/usage/quota/limit"}] =
        json_reply({{"code", 200},
                    {"msg", "ok"},
                    {"success", true},
                    {"data",
                     {{"limits",
                       {{{"type", "TOKENS_LIMIT"},
                         {"unit", 3},
                         {"number", 5},
                         {"percentage", 23},
                         {"nextResetTime", (kNowSeconds + 2 * kHour) * 1000}},
                        {{"type", "TOKENS_LIMIT"},
                         {"unit", 6},
                         {"number", 1},
                         {"percentage", 41},
                         {"nextResetTime", (kNowSeconds + 4 * kDay) * 1000}},
                        {{"type", "TIME_LIMIT"},
                         {"unit", 5},
                         {"number", 1},
                         {"usage", 100},
                         {"currentValue", 30}}}}}}});
    r[{"GET", "/api/biz/subscription/list"}] =
        json_reply({{"data", {{{"productName", "GLM Coding Lite"}}}}});
    r[{"GET", "/coding/v1/usages"}] = json_reply(
        {{"user", {{"membership", {{"level", "LEVEL_ADVANCED"}}}}},
         {"usage", {{"limit", "200"}, {"used", "50"}, {"resetTime", utc(5 * kDay)}}},
         {"limits",
          {{{"window", {{"duration", 300}, {"timeUnit", "TIME_UNIT_MINUTE"}}},
            {"detail", {{"limit", "100"}, {"remaining", "25"}, {"resetTime", utc(kHour)}}}}}}});
    r[{"GET", "/v1/token_plan/remains"}] =
        json_reply({{"base_resp", {{"status_code", 0}, {"status_msg", "success"}}},
                    {"model_remains",
                     {{{"model_name", "general"},
                       {"current_interval_remaining_percent", 40},
                       {"start_time", (kNowSeconds - 3 * kHour) * 1000},
                       {"end_time", (kNowSeconds + 2 * kHour) * 1000},
                       {"current_weekly_remaining_percent", "75"},
                       {"weekly_start_time", (kNowSeconds - 2 * kDay) * 1000},
                       {"weekly_end_time", (kNowSeconds + 5 * kDay) * 1000}}}}});
    return r;
}

// Holds the answers that never end until the mode changes or the program ends.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t generation = 0;

    void release() {
        {
            std::lock_guard lock(mutex);
            ++generation;
        }
        changed.notify_all();
    }
};

void apply_mode(FakeServer& server, const std::string& mode, Hold& hold) {
    hold.release();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(hold.mutex);
        generation = hold.generation;
    }
    for (auto [key, reply] : healthy_replies()) {
        if (mode == "401" || mode == "500") {
            reply.status = std::stoi(mode);
            reply.body = R"({"error":{"message":"refused by the live fake"}})";
        } else if (mode == "429") {
            reply.status = 429;
            reply.headers = {{"Retry-After", "90"}};
            reply.body = R"({"error":{"message":"rate limited by the live fake"}})";
        } else if (mode == "notjson") {
            reply.content_type = "text/html";
            reply.body = "<html><body>Service temporarily unavailable</body></html>";
        } else if (mode == "hang") {
            reply.pieces = {1};
            reply.before_piece = [&hold, generation](std::size_t) {
                std::unique_lock lock(hold.mutex);
                hold.changed.wait(lock, [&] { return hold.generation != generation; });
            };
        }
        server.reply(key.first, key.second, std::move(reply));
    }
}

// The requests as JSON; `scripted` tells whether the fake knows the method and path.
json captured(const std::vector<tallyfern::testing::CapturedRequest>& requests, bool bodies) {
    static const auto known = healthy_replies();
    json out = json::array();
    for (const auto& request : requests) {
        json entry = {{"method", request.method},
                      {"path", request.path},
                      {"scripted", known.contains({request.method, request.path})},
                      {"authorization", request.header("Authorization").value_or("")}};
        if (bodies) {
            entry["body"] = request.body;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: live_fakes <home>\n";
        return 2;
    }
    const fs::path home = argv[1];
    write_home(home);
    write(home / "agy-mode", "healthy");

    Hold hold;
    std::string mode = "healthy";
    {
        FakeServer providers;
        FakeServer sync;
        apply_mode(providers, mode, hold);
        sync.reply_json("POST", "/api/readings", "{}");
        std::cout << "live "
                  << json{{"port", providers.port()},
                          {"syncPort", sync.port()},
                          {"caFile", providers.ca_file().string()}}
                         .dump()
                  << std::endl;

        for (std::string line; std::getline(std::cin, line);) {
            if (line.starts_with("mode ")) {
                mode = line.substr(5);
                write(home / "agy-mode", mode);
                apply_mode(providers, mode, hold);
                std::cout << "live ok" << std::endl;
            } else if (line == "sync refuse" || line == "sync ok") {
                Reply reply;
                reply.status = line == "sync ok" ? 200 : 401;
                reply.body = "{}";
                sync.reply("POST", "/api/readings", reply);
                std::cout << "live ok" << std::endl;
            } else if (line == "requests") {
                std::cout << "live "
                          << json{{"providers", captured(providers.requests(), false)},
                                  {"sync", captured(sync.requests(), true)}}
                                 .dump()
                          << std::endl;
            } else {
                std::cout << "live unknown command" << std::endl;
            }
        }
        hold.release();
    }
    return 0;
}
