// Start-up cost: the setup sequence from the log file to the first tray presentation, over a
// database that holds a cached snapshot (with 30 days of usage) for each of twelve providers.
// The shell's steps are a host that does nothing; the background tasks are started but not
// waited for.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_test_provider.hpp"
#include "app/setup.hpp"
#include "app_config/app_config.hpp"
#include "async/runtime.hpp"
#include "cached_snapshot.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "providers/registry.hpp"
#include "storage/database.hpp"
#include "storage/snapshot_queries.hpp"

namespace {

using namespace tallyfern;
using tallyfern::bench::cached_snapshot;

class QuietHost final : public app::SetupHost {
  public:
    std::expected<void, std::string> register_window_positioner() override { return {}; }
    bool has_main_window() const override { return true; }
    std::expected<void, std::string> apply_panel_surface_theme(ThemePreference) override {
        return {};
    }
    void schedule_webview_memory_target_low() override {}
    std::expected<void, std::string> build_tray() override { return {}; }
    void remove_tray_icon(std::string_view) override {}
    std::expected<void, std::string> apply_window_mode_and_show(WindowMode, bool) override {
        return {};
    }
    void enter_standalone_window_mode() override {}
    std::shared_ptr<service::TrayPresenter> make_tray_presenter(
        providers::RegistryHandle) override {
        return nullptr;
    }
    std::shared_ptr<service::EventSink> event_sink() override { return nullptr; }
};

std::filesystem::path make_home() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tallyfern-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    const std::filesystem::path home(pattern);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    return home;
}

void BM_SetupToFirstTrayPresentation(benchmark::State& state) {
    const std::filesystem::path home = make_home();
    const platform::ProcessEnvironment environment;
    const platform::XdgKnownFolders folders(environment);
    const app_config::AppConfig config = *app_config::app_config_create();

    app::ProviderConstructors constructors;
    for (const std::string_view id : providers::kProviderConstructionOrder) {
        constructors.emplace(
            std::string(id),
            [id](const app::ProviderDeps&) -> std::expected<app::ProviderList, std::string> {
                return app::ProviderList{
                    std::make_shared<testing::AppTestProvider>(std::string(id))};
            });
    }
    {
        auto storage =
            storage::storage_open_database(home / "data" / config.identifier / "tallyfern.db");
        for (const std::string_view id : providers::kProviderConstructionOrder) {
            if (!storage ||
                !storage::storage_save_provider_snapshot(**storage, cached_snapshot(id), {})) {
                std::abort();
            }
        }
    }

    QuietHost host;
    for (auto _ : state) {
        state.PauseTiming();
        auto runtime = std::make_unique<async::Runtime>();
        app::SetupEnvironment setup;
        setup.host = &host;
        setup.executor = runtime->executor();
        setup.folders = &folders;
        setup.config = &config;
        setup.constructors = constructors;
        state.ResumeTiming();

        auto done = app::setup_app(setup);
        benchmark::DoNotOptimize(done);

        state.PauseTiming();
        if (!done) {
            state.SkipWithError(done.error().c_str());
        }
        runtime.reset();
        done = std::unexpected(std::string());
        state.ResumeTiming();
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_SetupToFirstTrayPresentation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
