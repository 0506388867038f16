#include "app/process_entry.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>

#include "app/provider_construction.hpp"
#include "phone/headless.hpp"
#include "phone/sync_server.hpp"
#include "platform/secret_text.hpp"
#include "providers/hosts.hpp"
#include "providers/registry.hpp"

namespace tallyfern::app {
namespace {

// The providers a phone shows, built by the headless pass.
constexpr std::array<std::string_view, 7> kHeadlessProviderIds{
    "claude", "codex", "cursor", "antigravity", "copilot", "grok", "openrouter"};

void* config_thread_main(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    ::pthread_setname_np(::pthread_self(), std::string(kConfigThreadName).c_str());
    (*body)();
    return nullptr;
}

phone::HeadlessOptions headless_options() {
    phone::HeadlessOptions options;
    options.providers = [](const phone::HeadlessDeps& deps)
        -> std::expected<phone::HeadlessProviders, std::string> {
        // The phone's providers, in the program's construction order.
        ProviderConstructors constructors = builtin_provider_constructors();
        std::erase_if(constructors, [](const auto& entry) {
            return std::find(kHeadlessProviderIds.begin(), kHeadlessProviderIds.end(),
                             entry.first) == kHeadlessProviderIds.end();
        });
        return construct_providers(constructors,
                                   ProviderDeps{deps.storage, deps.pricing, deps.folder});
    };
    // A test-hosts build trusts the test authority for the sync server as for the providers.
    options.transport.ca_file = providers::provider_hosts().ca_file;
    return options;
}

}  // namespace

bool is_headless_command_line(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--once") != args.end();
}

std::optional<int> run_headless_sync(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!is_headless_command_line(args)) {
        return std::nullopt;
    }
    for (const std::size_t position : phone::parse_headless_command_line(args).token_positions) {
        char* value = argv[position + 1];
        std::memset(value, 0, std::strlen(value));
    }
    const auto code = phone::run_headless_sync(args, std::cout, std::cerr, headless_options());
    for (std::string& arg : args) {
        platform::wipe_text(arg);
    }
    return code;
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
