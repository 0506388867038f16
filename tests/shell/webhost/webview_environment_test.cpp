#include "shell/webview_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tallyfern::shell {
namespace {

struct Outcome {
    std::vector<std::string> argv;
    std::string flags;
    std::string debugging;
};

Outcome prepare(std::vector<std::string> args, const char* flags, const char* port) {
    ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", "0.0.0.0:9000", 1);
    flags ? ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags, 1)
          : ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    port ? ::setenv("TALLYFERN_DEVTOOLS_PORT", port, 1) : ::unsetenv("TALLYFERN_DEVTOOLS_PORT");
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    prepare_webview_environment(argc, argv.data());
    Outcome out;
    for (int i = 0; i < argc; ++i) {
        out.argv.emplace_back(argv[i]);
    }
    EXPECT_EQ(argv[argc], nullptr);
    const char* f = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const char* d = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
    out.flags = f ? f : "<unset>";
    out.debugging = d ? d : "<unset>";
    return out;
}

TEST(WebviewEnvironment, DropsInheritedDebuggingAndOpensDevToolsOnLoopbackOnly) {
    struct Case {
        std::vector<std::string> args;
        const char* flags;
        const char* port;
        std::vector<std::string> argv;
        std::string kept_flags;
        std::string debugging;
    };
    const std::vector<Case> cases = {
        {{"gaugeway", "--remote-debugging-port=9000", "--server", "x"},
         "--disable-gpu --remote-debugging-address=0.0.0.0 --remote-allow-origins=*",
         nullptr,
         {"gaugeway", "--server", "x"},
         "--disable-gpu",
         "<unset>"},
        {{"gaugeway"}, nullptr, "9222", {"gaugeway"}, "<unset>", "127.0.0.1:9222"},
        {{"gaugeway"}, "--disable-gpu", "0", {"gaugeway"}, "--disable-gpu", "<unset>"},
        {{"gaugeway"}, "", "9222x", {"gaugeway"}, "", "<unset>"},
        {{"gaugeway"}, nullptr, "70000", {"gaugeway"}, "<unset>", "<unset>"},
    };
    for (const auto& c : cases) {
        const auto out = prepare(c.args, c.flags, c.port);
        EXPECT_EQ(out.argv, c.argv);
        EXPECT_EQ(out.flags, c.kept_flags);
        EXPECT_EQ(out.debugging, c.debugging) << (c.port ? c.port : "no port");
    }
    ::unsetenv("TALLYFERN_DEVTOOLS_PORT");
    ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
}

TEST(WebviewEnvironment, StartSchemeSetsOrDropsTheDarkModeSwitch) {
    struct Case {
        const char* flags;
        bool dark;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {nullptr, true, "--force-dark-mode"},
        {nullptr, false, "<unset>"},
        {"--disable-gpu", true, "--disable-gpu --force-dark-mode"},
        {"--force-dark-mode --disable-gpu", true, "--disable-gpu --force-dark-mode"},
        {"--force-dark-mode --disable-gpu", false, "--disable-gpu"},
    };
    for (const auto& c : cases) {
        c.flags ? ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", c.flags, 1)
                : ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        set_webview_start_scheme(c.dark);
        const char* f = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        EXPECT_EQ(f ? std::string(f) : "<unset>", c.expected) << (c.flags ? c.flags : "unset");
    }
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

}  // namespace
}  // namespace tallyfern::shell
