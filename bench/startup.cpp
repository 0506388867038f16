// Start-up of the real program under Xvfb with openbox and trayer as the tray host, over a home
// whose database holds a cached snapshot (with 30 days of usage) for each of twelve providers:
//   tray_paint_ms   process start to the tray icon's first paint;
//   tray_ready_ms   process start to the log line "system tray integration ready";
//   first_open_ms   a click on the icon as soon as it is painted to the panel showing the page;
//   first_open_settled_ms  the same for a click 3 s after the paint (every second run);
//   idle_pss_mb     the PSS of the program's process tree after the panel, opened once, has
//                   sat hidden for the idle time (program and engine children apart);
//   idle_cpu_s_min  CPU seconds per minute of that tree over the idle time;
//   reopen_ms       a click after the idle time to the panel showing the page again.
// Each figure is the median over the runs, with its minimum and maximum. One run with a 2-second
// idle by default (the smoke run); TALLYFERN_STARTUP_RUNS and TALLYFERN_STARTUP_IDLE_S ask for
// more, TALLYFERN_STARTUP_FULL=1 for 13 runs with 60 s of idle. TALLYFERN_STARTUP_PROGRAM
// measures another build of the program. A missing tool skips; a run that fails ends the
// program with status 1.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_config/app_config.hpp"
#include "cached_snapshot.hpp"
#include "providers/registry.hpp"
#include "startup/display.hpp"
#include "startup/processes.hpp"
#include "storage/database.hpp"
#include "storage/snapshot_queries.hpp"

namespace {

using namespace tallyfern;
using tallyfern::bench::cached_snapshot;
using tallyfern::bench::Child;
using tallyfern::bench::cpu_seconds;
using tallyfern::bench::Display;
using tallyfern::bench::process_tree;
using tallyfern::bench::pss_kb;
using tallyfern::bench::spawn;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

bool on_path(const std::string& program) {
    const std::string path = env("PATH").value_or("/usr/bin:/bin");
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Polls until the check answers a value; none after the limit.
template <class F>
auto poll(F check, std::chrono::milliseconds limit = 30s, std::chrono::milliseconds step = 2ms)
    -> decltype(check()) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (auto value = check()) {
            return value;
        }
        if (Clock::now() > end) {
            return {};
        }
        std::this_thread::sleep_for(step);
    }
}

// --- one run ------------------------------------------------------------------------------------

struct Figures {
    std::map<std::string, std::vector<double>> values;
    void add(const std::string& name, double value) { values[name].push_back(value); }
};

// The milliseconds between `start` (wall clock) and the log line holding `text`, if logged.
std::optional<double> log_line_after(const std::filesystem::path& log, std::string_view text,
                                     std::chrono::system_clock::time_point start) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) == std::string::npos || line.size() < 24) {
            continue;
        }
        std::tm tm{};
        int millis = 0;
        if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon,
                        &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7) {
            return std::nullopt;
        }
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        const auto at = std::chrono::system_clock::from_time_t(::timegm(&tm)) +
                        std::chrono::milliseconds(millis);
        return std::chrono::duration<double, std::milli>(at - start).count();
    }
    return std::nullopt;
}

class Bench {
  public:
    std::string error;

    bool start_display(const std::filesystem::path& dir) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return fail("no pipe for Xvfb");
        }
        xvfb_ =
            spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                  base_env(), "/dev/null", fds[1]);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            return fail("Xvfb did not start");
        }
        display_name_ = ":" + number;
        display_.emplace(display_name_);
        if (!display_->ok()) {
            return fail("no connection to Xvfb");
        }
        const std::string address = "unix:path=" + (dir / "bus").string();
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address}, base_env());
        bus_address_ = address;
        wm_ = spawn({"openbox", "--sm-disable"}, program_env(dir));
        if (!poll([&] { return display_->has_window_manager(); })) {
            return fail("openbox did not start");
        }
        tray_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                       "--width", "120"},
                      program_env(dir));
        if (!poll([&] { return display_->has_owner("_NET_SYSTEM_TRAY_S0"); })) {
            return fail("trayer did not start");
        }
        return poll([&] { return ::access((dir / "bus").c_str(), F_OK) == 0; }, 10s) ||
               fail("dbus-daemon did not start");
    }

    bool run_once(const std::string& program, const std::filesystem::path& home, int idle_s,
                  bool settled, Figures& figures) {
        seed(home);
        const std::string instance = std::filesystem::path(program).filename();
        const auto wall = std::chrono::system_clock::now();
        const auto start = Clock::now();
        Child app = spawn({program}, program_env(home), (home / "output.txt").string());
        if (app.pid <= 0) {
            return fail("the program could not be started");
        }
        auto icon = poll([&]() -> std::optional<Display::Window> {
            for (const auto& w : display_->windows()) {
                if (w.in_tray && w.instance == instance && w.viewable && w.width > 1 &&
                    display_->colours(w) >= 3) {
                    return w;
                }
            }
            return std::nullopt;
        });
        if (!icon) {
            return fail("the tray icon was not painted");
        }
        figures.add("tray_paint_ms", ms_since(start));

        const auto open = [&](const char* what) -> std::optional<double> {
            const auto clicked = Clock::now();
            click(*icon);
            const auto shown = poll([&]() -> std::optional<bool> {
                for (const auto& w : display_->windows()) {
                    if (!w.in_tray && w.instance == instance && w.name == "Gaugeway" &&
                        w.viewable && w.width >= 240 && display_->colours(w) >= 8) {
                        return true;
                    }
                }
                return std::nullopt;
            });
            if (!shown) {
                fail(std::string("the panel did not show the page on the ") + what);
                return std::nullopt;
            }
            return ms_since(clicked);
        };
        if (settled) {
            std::this_thread::sleep_for(3000ms);
        }
        const auto first = open("first open");
        if (!first) {
            return false;
        }
        figures.add(settled ? "first_open_settled_ms" : "first_open_ms", *first);
        const auto log = home / "state" / "Tallyfern" / "logs" / "Tallyfern.log";
        if (const auto ready = log_line_after(log, "system tray integration ready", wall)) {
            figures.add("tray_ready_ms", *ready);
        }
        // Hidden again by a second click, then left alone.
        std::this_thread::sleep_for(500ms);
        click(*icon);
        std::this_thread::sleep_for(500ms);
        // The CPU time of each process over the idle time; one that ends meanwhile (the
        // discarded page's renderer) counts until its last reading, taken at the start.
        std::map<pid_t, double> cpu_before;
        for (pid_t pid : process_tree(app.pid)) {
            cpu_before[pid] = cpu_seconds(pid);
        }
        std::this_thread::sleep_for(std::chrono::seconds(idle_s));
        double own = 0;
        double children = 0;
        double cpu = 0;
        for (pid_t pid : process_tree(app.pid)) {
            (pid == app.pid ? own : children) += pss_kb(pid) / 1024.0;
            const auto before = cpu_before.find(pid);
            cpu += cpu_seconds(pid) - (before != cpu_before.end() ? before->second : 0.0);
        }
        figures.add("idle_pss_mb", own + children);
        figures.add("idle_pss_program_mb", own);
        figures.add("idle_pss_children_mb", children);
        figures.add("idle_cpu_s_min", cpu * 60.0 / idle_s);
        const auto again = open("reopening");
        if (!again) {
            return false;
        }
        figures.add("reopen_ms", *again);
        std::ifstream output(home / "output.txt");
        std::string line;
        int lines = 0;
        while (std::getline(output, line)) {
            ++lines;
        }
        figures.add("stderr_lines", lines);
        // Ended, then its engine processes, before the next run.
        const auto tree = process_tree(app.pid);
        app.stop();
        poll([&]() -> std::optional<bool> {
            for (pid_t pid : tree) {
                if (::kill(pid, 0) == 0) {
                    return std::nullopt;
                }
            }
            return true;
        });
        return true;
    }

  private:
    bool fail(std::string text) {
        if (error.empty()) {
            error = std::move(text);
        }
        return false;
    }

    std::vector<std::string> base_env() const {
        return {"PATH=" + env("PATH").value_or("/usr/bin:/bin")};
    }

    std::vector<std::string> program_env(const std::filesystem::path& home) const {
        auto list = base_env();
        for (const std::string& line :
             {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
              "XDG_DATA_HOME=" + (home / "data").string(),
              "XDG_STATE_HOME=" + (home / "state").string(),
              "XDG_CACHE_HOME=" + (home / "cache").string(),
              "XDG_RUNTIME_DIR=" + (home / "run").string(), "DISPLAY=" + display_name_,
              "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, std::string("LANG=C.UTF-8"),
              std::string("QT_QPA_PLATFORM=xcb"), std::string("QTWEBENGINE_DISABLE_SANDBOX=1"),
              std::string("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")}) {
            list.push_back(line);
        }
        return list;
    }

    void seed(const std::filesystem::path& home) {
        for (const char* dir : {"config", "data", "state", "cache", "run"}) {
            std::filesystem::create_directories(home / dir);
            std::filesystem::permissions(home / dir, std::filesystem::perms::owner_all);
        }
        const auto config = app_config::app_config_create();
        auto storage =
            storage::storage_open_database(home / "data" / config->identifier / "tallyfern.db");
        for (const std::string_view id : providers::kProviderConstructionOrder) {
            if (storage) {
                (void)storage::storage_save_provider_snapshot(**storage, cached_snapshot(id), {});
            }
        }
    }

    void click(const Display::Window& w) {
        Child tool = spawn({"xdotool", "mousemove", std::to_string(w.x + w.width / 2),
                            std::to_string(w.y + w.height / 2), "click", "1"},
                           program_env("/tmp"));
        ::waitpid(tool.pid, nullptr, 0);
        tool.pid = -1;
    }

    Child xvfb_;
    Child bus_;
    Child wm_;
    Child tray_;
    std::string display_name_;
    std::string bus_address_;
    std::optional<Display> display_;
};

bool failed = false;

int env_int(const char* name, int fallback) {
    const auto text = env(name);
    return text ? std::max(1, std::atoi(text->c_str())) : fallback;
}

void BM_StartupUnderXvfb(benchmark::State& state) {
    const std::string program = env("TALLYFERN_STARTUP_PROGRAM").value_or(GAUGEWAY_PROGRAM);
    for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "dbus-daemon"}) {
        if (!on_path(tool)) {
            state.SkipWithError((std::string(tool) + " is not installed").c_str());
            return;
        }
    }
    const bool full = env("TALLYFERN_STARTUP_FULL") == "1";
    const int runs = env_int("TALLYFERN_STARTUP_RUNS", full ? 13 : 1);
    const int idle_s = env_int("TALLYFERN_STARTUP_IDLE_S", full ? 60 : 2);

    std::string pattern =
        (std::filesystem::temp_directory_path() / "tallyfern-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path dir(pattern);
    Figures figures;
    for (auto _ : state) {
        const auto begun = Clock::now();
        Bench bench;
        bool ok = bench.start_display(dir);
        for (int run = 0; ok && run < runs; ++run) {
            ok = bench.run_once(program, dir / ("home" + std::to_string(run)), idle_s, run % 2 == 1,
                                figures);
        }
        if (!ok) {
            // A run that goes wrong fails the benchmark program, unlike a missing tool.
            failed = true;
            state.SkipWithError(bench.error.c_str());
        }
        state.SetIterationTime(ms_since(begun) / 1000.0);
    }
    std::filesystem::remove_all(dir);
    for (auto& [name, values] : figures.values) {
        std::ranges::sort(values);
        state.counters[name] = values[values.size() / 2];
        if (values.size() > 1) {
            state.counters[name + "_min"] = values.front();
            state.counters[name + "_max"] = values.back();
        }
    }
    state.counters["runs"] = runs;
}
BENCHMARK(BM_StartupUnderXvfb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
