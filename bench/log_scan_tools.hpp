#pragma once

// What the log-scan benchmarks of single providers share: process CPU time, a job run in a fresh
// process of the same benchmark (its peak memory taken), and jq run over the same files.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace tallyfern::bench {

inline double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline std::uint64_t env_mb(const char* name, std::uint64_t fallback) {
    if (const char* env = std::getenv(name)) {
        return std::max<std::uint64_t>(1, std::strtoull(env, nullptr, 10));
    }
    return fallback;
}

struct ChildRun {
    bool ok = false;
    std::string output;   // what the child wrote to stdout
    double peak_mib = 0;  // of the whole child process
};

// Runs this benchmark program again with `variable` set to `job`; the program's main hands such
// a process to its job instead of the benchmarks.
inline ChildRun run_child_job(const char* variable, const std::string& job) {
    ChildRun r;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return r;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::setenv(variable, job.c_str(), 1);
        ::execl("/proc/self/exe", "bench_child", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
        r.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return r;
    }
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.ok = true;
    return r;
}

inline std::optional<std::string> find_jq() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "jq";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

// CPU seconds of jq running `filter` over the files (500 to a process), output discarded.
inline std::optional<double> run_jq(const std::string& jq, std::string_view filter,
                                    const std::vector<std::filesystem::path>& files) {
    double cpu = 0;
    for (std::size_t first = 0; first < files.size(); first += 500) {
        const std::size_t last = std::min(files.size(), first + 500);
        std::vector<std::string> args{jq, "-c", std::string(filter)};
        for (std::size_t i = first; i < last; ++i) {
            args.push_back(files[i].string());
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) {
                ::_exit(126);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return std::nullopt;
        }
        cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return cpu;
}

// What one pass over the logs found and cost.
struct PassFigures {
    bool ok = false;
    std::uint64_t events = 0;
    std::uint64_t tokens = 0;
    double cpu = 0;
    double wall = 0;

    bool same_results(const PassFigures& other) const {
        return ok && other.ok && events == other.events && tokens == other.tokens;
    }
    // As a child writes it on stdout.
    std::string line() const {
        return fmt::format("{:.9f} {:.9f} {} {}\n", cpu, wall, events, tokens);
    }
};

// The side of a fresh process: the job "database\tpath" run as `pass(storage, path)`, its figures
// written to stdout; the exit status.
template <class Pass>
int run_pass_child(const std::string& job, Pass&& pass) {
    const std::size_t tab = job.find('\t');
    auto opened = storage::storage_open_database(job.substr(0, tab));
    if (!opened) {
        return 2;
    }
    const PassFigures figures = pass(**opened, std::filesystem::path(job.substr(tab + 1)));
    if (!figures.ok) {
        return 3;
    }
    std::fputs(figures.line().c_str(), stdout);
    return 0;
}

// A pass over `path` with the database `db` in a fresh process, whose main hands the job in
// `variable` to run_pass_child.
inline PassFigures pass_in_new_process(const char* variable, const std::filesystem::path& db,
                                       const std::filesystem::path& path, double& peak_mib) {
    PassFigures f;
    const ChildRun run = run_child_job(variable, db.string() + "\t" + path.string());
    peak_mib = run.peak_mib;
    unsigned long events = 0, tokens = 0;
    f.ok = run.ok && std::sscanf(run.output.c_str(), "%lf %lf %lu %lu", &f.cpu, &f.wall, &events,
                                 &tokens) == 4;
    f.events = events;
    f.tokens = tokens;
    return f;
}

// A cold pass with a new database below `dir` in a fresh process, run by `fresh(database_path,
// peak_mib)`: its peak memory and CPU rate over `bytes` of logs, `count` of `count_name` in them.
template <class Fresh>
void run_large_file_rounds(benchmark::State& state, const std::filesystem::path& dir, double bytes,
                           const char* count_name, std::uint64_t count, Fresh&& fresh) {
    PassFigures result;
    double peak = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(dir / "db");
        std::filesystem::create_directories(dir / "db");
        result = fresh(dir / "db" / "tallyfern.db", peak);
        if (!result.ok) {
            state.SkipWithError("the pass in a new process failed");
            return;
        }
    }
    state.counters["file_MB"] = bytes / 1e6;
    state.counters[count_name] = static_cast<double>(count);
    state.counters["peak_MiB"] = peak;
    state.counters["cpu_ms"] = result.cpu * 1e3;
    state.counters["GBps_core"] = bytes / 1e9 / result.cpu;
}

// A cold pass over `path` (`bytes` of logs, `expected_events` in them) in a fresh process with a
// new database below `dir`: its peak memory and CPU rate.
inline void run_large_file_benchmark(benchmark::State& state, const char* variable,
                                     const std::filesystem::path& dir,
                                     const std::filesystem::path& path, double bytes,
                                     std::uint64_t expected_events) {
    run_large_file_rounds(state, dir, bytes, "events", expected_events,
                          [&](const std::filesystem::path& db, double& peak) {
                              PassFigures f = pass_in_new_process(variable, db, path, peak);
                              f.ok = f.ok && f.events == expected_events;
                              return f;
                          });
}

// Registers the large-file benchmark when TALLYFERN_LOG_SCAN_LARGE_MB asks for it (writing the
// file takes a while), outside the fresh processes.
inline bool register_large_file_benchmark(const char* variable, const char* name,
                                          void (*benchmark)(benchmark::State&)) {
    if (std::getenv("TALLYFERN_LOG_SCAN_LARGE_MB") != nullptr && std::getenv(variable) == nullptr) {
        benchmark::RegisterBenchmark(name, benchmark)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}

// The main of a log-scan benchmark: a fresh process runs its job, any other the benchmarks.
inline int log_scan_main(int argc, char** argv, const char* variable,
                         int (*run_child)(const std::string& job)) {
    if (const char* job = std::getenv(variable)) {
        return run_child(job);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Rounds of a cold pass with a new database in `dir`, a warm pass in the same process and a warm
// pass in a fresh process, each checked against `expected_events`; the counters over `bytes` of
// logs. `pass(storage)` and `fresh(database_path)` run one pass. The best cold CPU seconds, or 0
// after a failure.
template <class Pass, class Fresh>
double run_scan_rounds(benchmark::State& state, const std::filesystem::path& dir, int rounds,
                       std::uint64_t expected_events, double bytes, Pass&& pass, Fresh&& fresh) {
    std::vector<double> cold_cpus;
    double cold_wall = 1e30, warm_cpu = 1e30, fresh_cpu = 1e30, fresh_wall = 1e30;
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        PassFigures cold;
        {
            auto opened = storage::storage_open_database(dir / "tallyfern.db");
            if (!opened) {
                state.SkipWithError("cannot open the database");
                return 0;
            }
            cold = pass(**opened);
            if (!cold.ok || cold.events != expected_events) {
                state.SkipWithError("the cold pass failed or found another number of events");
                return 0;
            }
            cold_cpus.push_back(cold.cpu);
            cold_wall = std::min(cold_wall, cold.wall);
            const PassFigures warm = pass(**opened);
            if (!warm.same_results(cold)) {
                state.SkipWithError("the warm pass gave other results");
                return 0;
            }
            warm_cpu = std::min(warm_cpu, warm.cpu);
        }
        const PassFigures again = fresh(dir / "tallyfern.db");
        if (!again.same_results(cold)) {
            state.SkipWithError("the pass in a new process gave other results");
            return 0;
        }
        fresh_cpu = std::min(fresh_cpu, again.cpu);
        fresh_wall = std::min(fresh_wall, again.wall);
    }
    std::sort(cold_cpus.begin(), cold_cpus.end());
    const double best = cold_cpus.front();
    state.counters["events"] = static_cast<double>(expected_events);
    state.counters["cold_GBps_core"] = bytes / 1e9 / best;
    state.counters["cold_GBps_core_median"] = bytes / 1e9 / cold_cpus[cold_cpus.size() / 2];
    state.counters["cold_GBps_core_worst"] = bytes / 1e9 / cold_cpus.back();
    state.counters["cold_cpu_ms"] = best * 1e3;
    state.counters["cold_wall_ms"] = cold_wall * 1e3;
    state.counters["warm_cpu_ms"] = warm_cpu * 1e3;
    state.counters["warm_speedup"] = best / warm_cpu;
    state.counters["new_process_cpu_ms"] = fresh_cpu * 1e3;
    state.counters["new_process_wall_ms"] = fresh_wall * 1e3;
    state.counters["new_process_speedup"] = best / fresh_cpu;
    return best;
}

// jq running `filter` over the files, best of `rounds`, against the best cold pass (when one ran)
// as the counter `ratio_name`.
inline void run_jq_benchmark(benchmark::State& state, std::string_view filter,
                             const std::vector<std::filesystem::path>& files, double bytes,
                             int rounds, double best_cold_cpu,
                             const char* ratio_name = "jq_over_cold_pass") {
    const auto jq = find_jq();
    if (!jq) {
        state.SkipWithError("jq is not installed");
        return;
    }
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto cpu = run_jq(*jq, filter, files);
        if (!cpu) {
            state.SkipWithError("jq failed");
            return;
        }
        best = std::min(best, *cpu);
    }
    state.counters["jq_cpu_ms"] = best * 1e3;
    state.counters["jq_GBps_core"] = bytes / 1e9 / best;
    if (best_cold_cpu > 0) {
        state.counters[ratio_name] = best / best_cold_cpu;
    }
}

// The reader alone on the files' texts in memory (at most 256 MB of them); `parse(text)` gives
// the number of events it found.
template <class Parse>
void run_parse_text_benchmark(benchmark::State& state,
                              const std::vector<std::filesystem::path>& files, Parse&& parse) {
    std::vector<std::string> texts;
    std::uint64_t bytes = 0;
    for (const auto& file : files) {
        if (bytes > (256ull << 20)) {
            break;
        }
        std::ifstream in(file, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bytes += texts.back().size();
    }
    std::uint64_t events = 0;
    for (auto _ : state) {
        events = 0;
        for (const auto& text : texts) {
            events += parse(text);
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["events"] = static_cast<double>(events);
}

}  // namespace tallyfern::bench
