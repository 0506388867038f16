#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "app_config/app_config.hpp"
#include "app_test_provider.hpp"
#include "async/runtime.hpp"
#include "log/log.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "providers/provider_environment.hpp"
#include "providers/registry.hpp"
#include "recording_setup_host.hpp"
#include "settings/settings_state.hpp"
#include "storage/database.hpp"
#include "storage/settings_queries.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

using namespace std::chrono_literals;

// The texts the setup sequence itself writes; other lines (the background tasks') are ignored.
constexpr std::array<std::string_view, 8> kSetupTexts{
    "desktop integration detected",
    "Tallyfern v",
    "initial panel surface theme could not be applied",
    "global shortcut registration failed",
    "system tray integration failed",
    "system tray integration ready",
    "standalone startup mode could not be applied",
    "Tallyfern startup completed"};

const std::string kStartLine =
    "[INFO] [config] Tallyfern v0.6.2 starting (level=INFO, log=Tallyfern.log)";

app::ProviderConstructor one_provider(std::string id) {
    return [id](const app::ProviderDeps&) -> std::expected<app::ProviderList, std::string> {
        return app::ProviderList{std::make_shared<AppTestProvider>(id)};
    };
}

class SetupFixture {
  public:
    SetupFixture() {
        // setup_app installs the logger; start without one so it lands in this home.
        log::log_install_for_testing({}, log::Level::Info);
        environment_.host = &host;
        environment_.desktop_services.shortcuts = host.shortcuts();
        environment_.folders = &folders_;
        environment_.config = &config_;
        environment_.constructors = {{"codex", one_provider("codex")}};
    }
    ~SetupFixture() {
        // The background tasks end before the runtime goes: a task dropped half-way would leak.
        environment_.refresh_loop.stop.request_stop();
        if (state_) {
            await(state_->startup_task);
            await(state_->refresh_loop);
        }
        runtime_.reset();
        log::log_install_for_testing({}, log::Level::Info);
    }

    std::filesystem::path data_directory() const {
        return home_.data_home() / "dev.tallyfern.gaugeway";
    }

    // Stores a settings record before setup runs.
    void seed_settings(const std::function<void(AppSettings&)>& change) {
        auto storage = storage::storage_open_database(data_directory() / "tallyfern.db");
        ASSERT_TRUE(storage);
        AppSettings settings;
        change(settings);
        ASSERT_TRUE(storage::storage_save_settings_and_account_records(**storage, settings, {}));
    }

    std::expected<app::ManagedState, std::string> run_setup() {
        environment_.executor = runtime_->executor();
        auto state = app::setup_app(environment_);
        if (state) {
            state_ = *state;
        }
        return state;
    }

    // The setup sequence's own lines, without their time stamps.
    std::vector<std::string> setup_log_lines() const {
        std::vector<std::string> lines;
        std::ifstream in(log::log_default_path(folders_));
        for (std::string line; std::getline(in, line);) {
            const bool ours = std::any_of(kSetupTexts.begin(), kSetupTexts.end(), [&](auto text) {
                return line.find(text) != std::string::npos;
            });
            if (ours) {
                lines.push_back(line.substr(line.find(' ') + 1));
            }
        }
        return lines;
    }

    RecordingSetupHost host;
    app::SetupEnvironment& environment() { return environment_; }

  private:
    void await(const async::Pending<std::monostate>& pending) {
        const auto raced = runtime_->block_on(async::race_with_limit(pending, 60s));
        EXPECT_EQ(raced.status, async::RaceStatus::finished);
    }

    TempHome home_;
    platform::ProcessEnvironment process_environment_;
    platform::XdgKnownFolders folders_{process_environment_};
    app_config::AppConfig config_ = *app_config::app_config_create();
    app::SetupEnvironment environment_;
    std::unique_ptr<async::Runtime> runtime_ = make_runtime();
    std::optional<app::ManagedState> state_;

    static std::unique_ptr<async::Runtime> make_runtime() {
        async::RuntimeOptions options;
        options.worker_threads = 2;
        return std::make_unique<async::Runtime>(options);
    }
};

struct PresentationCase {
    std::string name;
    std::function<void(AppSettings&)> settings;
    std::function<void(RecordingSetupHost&)> host;
    std::vector<std::string> calls;
    std::vector<std::string> log;
    bool tray_supported;
    bool standalone;
};

void PrintTo(const PresentationCase& c, std::ostream* out) {
    *out << c.name;
}

class SetupPresentationTest : public ::testing::TestWithParam<PresentationCase> {};

TEST_P(SetupPresentationTest, StepsLogAndFlags) {
    const PresentationCase& c = GetParam();
    SetupFixture fixture;
    if (c.settings) {
        fixture.seed_settings(c.settings);
    }
    if (c.host) {
        c.host(fixture.host);
    }
    auto state = fixture.run_setup();
    ASSERT_TRUE(state) << state.error();

    EXPECT_EQ(fixture.host.calls(), c.calls);
    EXPECT_EQ(fixture.setup_log_lines(), c.log);
    EXPECT_EQ(state->desktop->tray_available(), c.tray_supported);
    EXPECT_EQ(state->desktop->standalone(), c.standalone);
    EXPECT_EQ(settings::build_settings_state(*state->settings, *state->desktop).tray_available,
              c.tray_supported);
}

const std::string kDetected = "[INFO] [lifecycle] desktop integration detected (tray=true)";
const std::string kTrayReady = "[INFO] [lifecycle] system tray integration ready";
const std::string kCompleted = "[INFO] [lifecycle] Tallyfern startup completed";

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupPresentationTest,
    ::testing::Values(
        PresentationCase{
            "PopupWithTrayStaysHidden",
            nullptr,
            nullptr,
            {"positioner", "theme system", "memory-target-low", "build-tray", "tray-presentation"},
            {kDetected, kStartLine, kTrayReady, kCompleted},
            true,
            false},
        PresentationCase{"FloatingWithTrayShowsCentredWithoutMemoryTarget",
                         [](AppSettings& s) {
                             s.window_mode = WindowMode::Floating;
                             s.theme = ThemePreference::Dark;
                         },
                         nullptr,
                         {"positioner", "theme dark", "build-tray", "show floating centred",
                          "tray-presentation"},
                         {kDetected, kStartLine, kTrayReady, kCompleted},
                         true,
                         true},
        PresentationCase{
            "FailedTrayFallsBackToStandalone",
            nullptr,
            [](RecordingSetupHost& h) { h.tray_error = "no tray host"; },
            {"positioner", "theme system", "memory-target-low", "build-tray",
             "remove-tray tallyfern-tray", "show popup centred", "tray-presentation"},
            {kDetected, kStartLine,
             "[WARN] [lifecycle] system tray integration failed; using standalone window: no "
             "tray host",
             kCompleted},
            false,
            true},
        PresentationCase{
            "StandaloneShowFailureEntersStandaloneMode",
            nullptr,
            [](RecordingSetupHost& h) {
                h.tray_error = "no tray host";
                h.show_error = "window is gone";
            },
            {"positioner", "theme system", "memory-target-low", "build-tray",
             "remove-tray tallyfern-tray", "show popup centred", "enter-standalone",
             "tray-presentation"},
            {kDetected, kStartLine,
             "[WARN] [lifecycle] system tray integration failed; using standalone window: no "
             "tray host",
             "[WARN] [window] standalone startup mode could not be applied: window is gone",
             kCompleted},
            false,
            true},
        PresentationCase{
            "ShortcutHeldElsewhereOnlyLogs",
            [](AppSettings& s) { s.global_shortcut = "Ctrl+Alt+G"; },
            [](RecordingSetupHost& h) { h.shortcut_taken = true; },
            {"positioner", "theme system", "memory-target-low", "shortcut Ctrl+Alt+G", "build-tray",
             "tray-presentation"},
            {kDetected, kStartLine, "[WARN] [config] global shortcut registration failed",
             kTrayReady, kCompleted},
            true,
            false},
        PresentationCase{
            "ThemeFailureOnlyLogs",
            nullptr,
            [](RecordingSetupHost& h) { h.theme_error = "no palette"; },
            {"positioner", "theme system", "memory-target-low", "build-tray", "tray-presentation"},
            {kDetected, kStartLine,
             "[WARN] [window] initial panel surface theme could not be applied", kTrayReady,
             kCompleted},
            true,
            false},
        PresentationCase{
            "WarnLevelKeepsOnlyTheEarlyLine",
            [](AppSettings& s) { s.log_level = LogLevel::Warn; },
            nullptr,
            {"positioner", "theme system", "memory-target-low", "build-tray", "tray-presentation"},
            {kDetected},
            true,
            false},
        PresentationCase{"ErrorLevelDropsWarnings",
                         [](AppSettings& s) { s.log_level = LogLevel::Error; },
                         [](RecordingSetupHost& h) { h.tray_error = "no tray host"; },
                         {"positioner", "theme system", "memory-target-low", "build-tray",
                          "remove-tray tallyfern-tray", "show popup centred", "tray-presentation"},
                         {kDetected},
                         false,
                         true},
        PresentationCase{
            "WithoutMainWindowTheWindowStepsDoNothing",
            nullptr,
            [](RecordingSetupHost& h) {
                h.main_window = false;
                h.tray_error = "no tray host";
            },
            {"positioner", "build-tray", "remove-tray tallyfern-tray", "tray-presentation"},
            {kDetected, kStartLine,
             "[WARN] [lifecycle] system tray integration failed; using standalone "
             "window: no tray host",
             kCompleted},
            false,
            true}),
    [](const auto& info) { return info.param.name; });

// A fatal storage failure ends setup with the storage error before any shell step after the
// positioner.
TEST(SetupFatalTest, UnusableDataFolderEndsWithTheStorageError) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path& data)> prepare;
        std::string error;
        bool needs_permissions;
    };
    const std::vector<Case> cases{
        {"data folder is a file", [](const auto& data) { std::ofstream(data) << "x"; },
         "Tallyfern data directory could not be created", false},
        {"database path is a folder",
         [](const auto& data) { std::filesystem::create_directories(data / "tallyfern.db"); },
         "Tallyfern database is unavailable", false},
        {"read-only data folder",
         [](const auto& data) {
             std::filesystem::create_directories(data);
             std::filesystem::permissions(
                 data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         },
         "Tallyfern database is unavailable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_permissions && ::geteuid() == 0) {
            continue;  // root writes through permissions
        }
        SetupFixture fixture;
        c.prepare(fixture.data_directory());
        auto state = fixture.run_setup();
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), c.error);
        EXPECT_EQ(fixture.host.calls(), std::vector<std::string>{"positioner"});
        EXPECT_EQ(fixture.setup_log_lines(), std::vector<std::string>{kDetected});
        std::filesystem::permissions(fixture.data_directory(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
}

TEST(SetupFatalTest, PositionerFailureEndsSetupFirst) {
    SetupFixture fixture;
    fixture.host.positioner_error = "positioner unavailable";
    auto state = fixture.run_setup();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "positioner unavailable");
    EXPECT_TRUE(fixture.setup_log_lines().empty());
    EXPECT_FALSE(std::filesystem::exists(fixture.data_directory()));
}

TEST(SetupProvidersTest, ConstructedInTheFixedOrderAndTheCacheFileRemoved) {
    SetupFixture fixture;
    std::vector<std::string> order;
    auto recorded = [&order](std::string id) -> app::ProviderConstructor {
        return [&order, id](
                   const app::ProviderDeps& deps) -> std::expected<app::ProviderList, std::string> {
            EXPECT_TRUE(deps.storage);
            EXPECT_TRUE(deps.pricing);
            const bool cache_gone = !std::filesystem::exists(
                app::antigravity_obsolete_token_cache_path(deps.data_directory));
            order.push_back(id + (cache_gone ? " (cache gone)" : ""));
            if (id == "claude") {
                return app::ProviderList{std::make_shared<AppTestProvider>("claude"),
                                         std::make_shared<AppTestProvider>("claude@work")};
            }
            return app::ProviderList{std::make_shared<AppTestProvider>(id)};
        };
    };
    fixture.environment().constructors = {{"minimax", recorded("minimax")},
                                          {"antigravity", recorded("antigravity")},
                                          {"claude", recorded("claude")},
                                          {"cursor", recorded("cursor")},
                                          {"zai", recorded("zai")}};
    const auto cache = app::antigravity_obsolete_token_cache_path(fixture.data_directory());
    std::filesystem::create_directories(cache.parent_path());
    std::ofstream(cache) << R"({"token":"old"})";

    auto state = fixture.run_setup();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(order, (std::vector<std::string>{"claude", "cursor", "antigravity (cache gone)",
                                               "zai (cache gone)", "minimax (cache gone)"}));
    std::vector<std::string> ids;
    for (const auto& d : state->registry->descriptors()) {
        ids.push_back(d.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"claude", "claude@work", "cursor", "antigravity",
                                             "zai", "minimax"}));
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST(SetupProvidersTest, ConstructionAndRegistryFailuresAreFatal) {
    {
        SetupFixture fixture;
        bool later_called = false;
        fixture.environment().constructors = {
            {"grok",
             [](const app::ProviderDeps&) -> std::expected<app::ProviderList, std::string> {
                 return std::unexpected(std::string("The Grok HTTP client could not be built."));
             }},
            {"kimi",
             [&later_called](
                 const app::ProviderDeps&) -> std::expected<app::ProviderList, std::string> {
                 later_called = true;
                 return app::ProviderList{};
             }}};
        auto state = fixture.run_setup();
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), "The Grok HTTP client could not be built.");
        EXPECT_FALSE(later_called);
        EXPECT_EQ(fixture.host.calls(), std::vector<std::string>{"positioner"});
    }
    {
        SetupFixture fixture;
        fixture.environment().constructors = {};
        auto state = fixture.run_setup();
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), "Provider registry contains no providers.");
    }
}

TEST(SetupProvidersTest, BuiltInProvidersComeInTheFixedOrder) {
    TempDir dir;
    auto built = app::construct_providers(app::builtin_provider_constructors(),
                                          app::ProviderDeps{nullptr, nullptr, dir.path()});
    ASSERT_TRUE(built) << built.error();
    std::vector<std::string> ids;
    for (const auto& provider : *built) {
        ids.push_back(provider->descriptor().id);
    }
    std::vector<std::string> in_order;
    for (const std::string_view id : providers::kProviderConstructionOrder) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            in_order.emplace_back(id);
        }
    }
    EXPECT_EQ(ids, in_order);
    EXPECT_EQ(ids.size(), app::builtin_provider_constructors().size());
}

// The saved provider environment is installed for the whole process before the providers exist.
TEST(SetupProvidersTest, SavedProviderEnvironmentIsInstalledBeforeConstruction) {
    SetupFixture fixture;
    {
        const auto db = fixture.data_directory() / "tallyfern.db";
        ASSERT_TRUE(storage::storage_open_database(db));
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "INSERT INTO provider_environment (id, payload) VALUES "
                               "(1, '{\"CODEX_HOME\":\"/srv/codex\"}')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    ::unsetenv("CODEX_HOME");  // the process environment would win over the saved one
    std::optional<std::string> seen;
    fixture.environment().constructors = {
        {"codex",
         [&seen](const app::ProviderDeps&) -> std::expected<app::ProviderList, std::string> {
             seen = providers::provider_env_var("CODEX_HOME");
             return app::ProviderList{std::make_shared<AppTestProvider>("codex")};
         }}};
    auto state = fixture.run_setup();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(seen, "/srv/codex");
}

}  // namespace
}  // namespace tallyfern::testing
