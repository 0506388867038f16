#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_servers/fake_server.hpp"
#include "phone/headless.hpp"
#include "phone_fixture.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;

using Providers = std::vector<std::shared_ptr<PhoneTestProvider>>;

struct Pass {
    std::optional<int> code;
    std::string out;
    std::string err;
};

// Options over the given providers; records the pass's folder.
phone::HeadlessOptions options_for(const Providers& providers, fs::path* folder = nullptr) {
    phone::HeadlessOptions options;
    options.transport.proxy = net::ProxyMode::None;
    options.providers = [providers, folder](const phone::HeadlessDeps& deps)
        -> std::expected<phone::HeadlessProviders, std::string> {
        EXPECT_TRUE(deps.storage);
        EXPECT_TRUE(deps.pricing);
        if (folder != nullptr) {
            *folder = deps.folder;
        }
        return phone::HeadlessProviders(providers.begin(), providers.end());
    };
    return options;
}

Pass run(const std::vector<std::string>& args, const phone::HeadlessOptions& options) {
    std::ostringstream out, err;
    Pass pass;
    pass.code = phone::run_headless_sync(args, out, err, options);
    pass.out = out.str();
    pass.err = err.str();
    return pass;
}

TEST(HeadlessCommandLineTest, TheLastValueOfEachFlagCountsAndIsTakenVerbatim) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> token;
        std::optional<std::string> server;
    };
    const std::vector<Case> cases{
        {{"--once"}, std::nullopt, std::nullopt},
        {{"--once", "--token"}, std::nullopt, std::nullopt},
        {{"--token", "a", "--once", "--token", "b"}, "b", std::nullopt},
        {{"--once", "--token", "--server"}, "--server", std::nullopt},
        {{"--once", "--token", "", "--server", " https://x/ "}, "", " https://x/ "},
        {{"--server", "--once"}, std::nullopt, "--once"},
        {{"x", "--token=t", "--once"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto line = phone::parse_headless_command_line(c.args);
        EXPECT_EQ(line.token, c.token) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.server, c.server) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(phone::parse_headless_command_line({"--token", "a", "--once", "--token", "b"})
                  .token_positions,
              (std::vector<std::size_t>{1, 4}));
}

TEST(HeadlessSyncTest, WithoutOnceNothingRunsAndWithoutATokenItExitsTwo) {
    int built = 0;
    phone::HeadlessOptions options;
    options.providers =
        [&](const phone::HeadlessDeps&) -> std::expected<phone::HeadlessProviders, std::string> {
        ++built;
        return phone::HeadlessProviders{};
    };
    EXPECT_EQ(run({"--token", "t", "--server", "https://x"}, options).code, std::nullopt);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--once"}, {"--once", "--token"}, {"--once", "--server", "--token"}}) {
        const Pass pass = run(args, options);
        EXPECT_EQ(pass.code, 2);
        EXPECT_EQ(pass.err, "Missing --token\n");
        EXPECT_EQ(pass.out, "");
    }
    EXPECT_EQ(built, 0);
}

TEST(HeadlessSyncTest, UnsafeServersAndTokensAreRefusedBeforeAnythingIsBuilt) {
    int built = 0;
    phone::HeadlessOptions options;
    options.providers =
        [&](const phone::HeadlessDeps&) -> std::expected<phone::HeadlessProviders, std::string> {
        ++built;
        return phone::HeadlessProviders{};
    };
    const Pass plain = run({"--once", "--token", "t", "--server", "http://sync.example"}, options);
    EXPECT_EQ(plain.code, 1);
    EXPECT_EQ(plain.err, "Sync failed: Server URL must use https.\n");
    const Pass injected = run({"--once", "--token", "t\r\nX: 1", "--server", "https://x"}, options);
    EXPECT_EQ(injected.code, 1);
    EXPECT_EQ(injected.err, "Sync failed: The token must not contain control characters.\n");
    EXPECT_EQ(built, 0);
}

TEST(HeadlessSyncTest, APassUploadsEachFetchedReadingAndSkipsTheRest) {
    NoProxyEnvironment no_proxy_env;
    TempHome home;
    FakeServer server(FakeServer::Transport::Plain);
    Reply ok;
    server.reply("POST", "/api/readings", ok);
    const Providers providers{
        std::make_shared<PhoneTestProvider>("claude", true, true),
        std::make_shared<PhoneTestProvider>("claude@work", true, true),
        std::make_shared<PhoneTestProvider>("codex", true, false),   // fetch fails: skipped
        std::make_shared<PhoneTestProvider>("cursor", false, true),  // no credentials
        std::make_shared<PhoneTestProvider>("zai", true, true),      // not shown on a phone
        std::make_shared<PhoneTestProvider>("openrouter", true, true),
    };
    fs::path folder;
    const std::string typed = server.base_url() + "//";
    const Pass pass =
        run({"--once", "--server", typed, "--token", "tok"}, options_for(providers, &folder));
    EXPECT_EQ(pass.code, 0) << pass.err;
    EXPECT_EQ(pass.out, "Synced 3 provider(s) to " + typed + "\n");
    EXPECT_EQ(pass.err, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/api/readings");
        EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    }
    EXPECT_TRUE(requests[1].body.starts_with(R"({"provider":"claude","plan":"Pro")"));
    EXPECT_EQ(providers[3]->fetches(), 0);
    EXPECT_EQ(providers[4]->fetches(), 0);
    // The pass's folder (a fresh database and price cache) is gone.
    EXPECT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST(HeadlessSyncTest, ARefusedTokenOrAFailedUploadEndsThePass) {
    NoProxyEnvironment no_proxy_env;
    TempHome home;
    for (const auto& [status, message] : std::vector<std::pair<int, std::string>>{
             {401, "Sync failed: Server returned 401 Unauthorized\n"},
             {500, "Sync failed: Server returned 500 Internal Server Error\n"}}) {
        FakeServer server(FakeServer::Transport::Plain);
        Reply reply;
        reply.status = status;
        server.reply("POST", "/api/readings", reply);
        const Providers providers{std::make_shared<PhoneTestProvider>("claude", true, true),
                                  std::make_shared<PhoneTestProvider>("codex", true, true),
                                  std::make_shared<PhoneTestProvider>("cursor", true, true)};
        const Pass pass = run({"--once", "--token", "tok", "--server", server.base_url()},
                              options_for(providers));
        EXPECT_EQ(pass.code, 1);
        EXPECT_EQ(pass.err, message);
        EXPECT_EQ(server.request_count(), 1u);
        EXPECT_EQ(providers[1]->fetches(), 0);
    }

    // No credentials anywhere: nothing is sent, and the token is never tried.
    const Providers none{std::make_shared<PhoneTestProvider>("claude", false, true)};
    const Pass empty =
        run({"--once", "--token", "tok", "--server", "https://sync.invalid"}, options_for(none));
    EXPECT_EQ(empty.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "Synced 0 provider(s) to https://sync.invalid\n");

    // A provider that cannot be built ends the pass before anything is fetched.
    phone::HeadlessOptions broken;
    broken.providers =
        [](const phone::HeadlessDeps&) -> std::expected<phone::HeadlessProviders, std::string> {
        return std::unexpected(std::string("The Copilot HTTP client could not be built."));
    };
    const Pass failed = run({"--once", "--token", "tok"}, broken);
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.err, "Sync failed: The Copilot HTTP client could not be built.\n");
}

TEST(HeadlessSyncTest, ARefusedConnectionEndsThePassWithTheNetworkError) {
    NoProxyEnvironment no_proxy_env;
    TempHome home;
    std::string url;
    {
        FakeServer gone(FakeServer::Transport::Plain);
        url = gone.base_url();
    }
    const Providers providers{std::make_shared<PhoneTestProvider>("codex", true, true)};
    const Pass pass = run({"--once", "--token", "tok", "--server", url}, options_for(providers));
    EXPECT_EQ(pass.code, 1);
    EXPECT_TRUE(pass.err.starts_with("Sync failed: Network error: ")) << pass.err;
    EXPECT_EQ(pass.err.find("tok"), std::string::npos);
}

}  // namespace
}  // namespace tallyfern::testing
