#include "app/process_entry.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tallyfern::app {
namespace {

void* config_thread_main(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    ::pthread_setname_np(::pthread_self(), std::string(kConfigThreadName).c_str());
    (*body)();
    return nullptr;
}

}  // namespace

bool is_headless_command_line(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--once") != args.end();
}

std::optional<int> run_headless_sync(const std::vector<std::string>& args) {
    if (!is_headless_command_line(args)) {
        return std::nullopt;
    }
    std::fputs("Tallyfern headless phone sync is not available in this build.\n", stderr);
    return 1;
}

std::expected<void, std::string> run_on_config_thread(std::function<void()> body) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return std::unexpected(std::string(kConfigThreadFailure));
    }
    const bool sized = ::pthread_attr_setstacksize(&attributes, kConfigThreadStackBytes) == 0;
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread{};
    const bool started =
        sized && ::pthread_create(&thread, &attributes, config_thread_main, owned.get()) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!started) {
        return std::unexpected(std::string(kConfigThreadFailure));
    }
    owned.release();  // the thread owns it now
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace tallyfern::app
