#include "shell/webview_environment.hpp"

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace tallyfern::shell {
namespace {

bool is_debugging_switch(std::string_view arg) {
    return arg.starts_with("--remote-debugging") || arg.starts_with("-remote-debugging") ||
           arg.starts_with("--remote-allow-origins");
}

}  // namespace

void prepare_webview_environment(int& argc, char** argv) {
    ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");

    if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
        std::istringstream words{std::string(flags)};
        std::string kept;
        for (std::string word; words >> word;) {
            if (!is_debugging_switch(word)) {
                kept += (kept.empty() ? "" : " ") + word;
            }
        }
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.c_str(), 1);
    }

    int out = argc > 0 ? 1 : 0;
    for (int in = out; in < argc; ++in) {
        if (!is_debugging_switch(argv[in])) {
            argv[out++] = argv[in];
        }
    }
    if (out < argc) {
        argv[out] = nullptr;
    }
    argc = out;

    const char* port_text = std::getenv("TALLYFERN_DEVTOOLS_PORT");
    if (port_text == nullptr || *port_text == '\0') {
        return;
    }
    const std::string_view text(port_text);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size() || port == 0 || port > 65535) {
        log::log_warn("window", "TALLYFERN_DEVTOOLS_PORT is not a port number; DevTools stay off");
        return;
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", address.c_str(), 1);
    log::log_info("window", "DevTools listen on {}", address);
}

}  // namespace tallyfern::shell
