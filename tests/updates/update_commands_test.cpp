#include <gtest/gtest.h>

#include <mutex>

#include "async/runtime.hpp"
#include "fake_servers/fake_server.hpp"
#include "support/temp_home.hpp"
#include "updates/update_commands.hpp"

namespace tallyfern::updates {
namespace {

using testing::FakeServer;

class RecordingOpener final : public platform::ShellOpener {
  public:
    std::expected<void, std::string> open_url(std::string_view url) const override {
        opened.emplace_back(url);
        if (fail) {
            return std::unexpected(std::string("no browser"));
        }
        return {};
    }
    mutable std::vector<std::string> opened;
    bool fail = false;
};

class RecordingEvents final : public service::EventSink {
  public:
    void emit_usage_state(const UsageState&) override {}
    void emit_settings_state(const SettingsState&) override {}
    void emit_update_progress(const UpdateProgress& progress) override {
        std::lock_guard lock(mutex);
        progress_events.push_back(progress);
    }
    std::mutex mutex;
    std::vector<UpdateProgress> progress_events;
};

constexpr std::string_view kFeedPath = "/releases/latest/download/latest.json";

class UpdateCommandsTest : public ::testing::Test {
  protected:
    UpdateCommandsSetup setup(bool managed) const {
        UpdateCommandsSetup s;
        s.coordinator = coordinator;
        UpdaterConfig config;
        config.endpoints = {server.url(kFeedPath)};
        config.public_key = "a2V5";
        config.current_version = "0.6.2";
        config.release_url = "https://example.test/releases/latest";
        s.config = config;
        if (managed) {
            s.install = ManagedInstall{home.path(), "0.6.2"};
        }
        s.opener = opener;
        s.events = events;
        s.restart = [](const std::filesystem::path&) {};
        s.clients.feed.ca_file = server.ca_file();
        s.clients.download.ca_file = server.ca_file();
        return s;
    }

    testing::TempHome home;
    testing::NoProxyEnvironment no_proxy_;
    FakeServer server;
    async::Runtime runtime;
    std::shared_ptr<UpdateCoordinator> coordinator = UpdateCoordinator::create();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

TEST_F(UpdateCommandsTest, ChecksOnTheRuntimeAndAManagedInstallIsInstallable) {
    server.reply_json("GET", std::string(kFeedPath),
                      R"({"version":"0.6.3","platforms":{"linux-x86_64-tarball":)"
                      R"({"url":"https://127.0.0.1/p","signature":"s"}}})");
    UpdaterCommands managed(setup(true));
    const auto checked = runtime.block_on(managed.check_for_updates());
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(*checked,
              R"({"available":true,"currentVersion":"0.6.2","version":"0.6.3","body":null,)"
              R"("installable":true,"releaseUrl":"https://example.test/releases/latest"})");

    UpdaterCommands unmanaged(setup(false));
    const auto elsewhere = runtime.block_on(unmanaged.check_for_updates());
    ASSERT_FALSE(elsewhere) << "the tarball entry is not offered to an unmanaged copy";
    const auto install = runtime.block_on(unmanaged.install_update());
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().code, "not_configured");
    EXPECT_TRUE(events->progress_events.empty());
    EXPECT_FALSE(coordinator->busy());
}

TEST_F(UpdateCommandsTest, OpensTheReleasePageThroughTheOpener) {
    UpdaterCommands commands(setup(false));
    EXPECT_TRUE(commands.open_update_page());
    opener->fail = true;
    const auto failed = commands.open_update_page();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The Tallyfern download page could not be opened: no browser");
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://example.test/releases/latest",
                                                        "https://example.test/releases/latest"}));
}

// A build without a key (or a feed) offers nothing: no request, no install, no page.
TEST_F(UpdateCommandsTest, WithoutAKeyNothingIsAskedInstalledOrOpened) {
    server.reply_json("GET", std::string(kFeedPath), R"({"version":"0.6.3"})");
    app_config::AppConfig app;
    app.version = "0.6.2";
    app.plugins["updater"] = {{"endpoints", {server.url(kFeedPath)}}, {"pubkey", ""}};
    auto s = setup(true);
    s.config = updater_config_from(app);
    UpdaterCommands commands(std::move(s));
    const auto checked = runtime.block_on(commands.check_for_updates());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, "not_configured");
    const auto installed = runtime.block_on(commands.install_update());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, "not_configured");
    EXPECT_FALSE(commands.open_update_page());
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(events->progress_events.empty());
}

}  // namespace
}  // namespace tallyfern::updates
