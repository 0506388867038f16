#pragma once

// What the log-scan benchmarks of single providers share: process CPU time, a job run in a fresh
// process of the same benchmark (its peak memory taken), and jq run over the same files.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace tallyfern::bench
