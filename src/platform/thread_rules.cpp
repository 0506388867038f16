#include "platform/thread_rules.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tallyfern::platform {
namespace {

std::atomic<std::thread::id> main_thread{};
std::atomic<std::size_t> violations{0};

void broken(std::string_view entry, const char* rule) {
    violations.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "thread rule broken: %.*s %s\n", static_cast<int>(entry.size()),
                 entry.data(), rule);
#ifndef NDEBUG
    std::abort();
#endif
}

}  // namespace

void mark_main_thread(bool is_main) {
    main_thread.store(is_main ? std::this_thread::get_id() : std::thread::id{},
                      std::memory_order_relaxed);
}

bool on_main_thread() {
    return main_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void expect_main_thread(std::string_view entry) {
    const std::thread::id marked = main_thread.load(std::memory_order_relaxed);
    if (marked != std::thread::id{} && marked != std::this_thread::get_id()) {
        broken(entry, "runs only on the main thread");
    }
}

void expect_not_main_thread(std::string_view entry) {
    const std::thread::id marked = main_thread.load(std::memory_order_relaxed);
    if (marked != std::thread::id{} && marked == std::this_thread::get_id()) {
        broken(entry, "never runs on the main thread");
    }
}

std::size_t thread_rule_violations() {
    return violations.load(std::memory_order_relaxed);
}

}  // namespace tallyfern::platform
