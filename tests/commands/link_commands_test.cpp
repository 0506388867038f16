#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "log/log.hpp"
#include "platform/shell_opener.hpp"

namespace tallyfern::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class LinkCommandsTest : public CommandFixture {
  protected:
    void SetUp() override {
        auto a = provider("a");
        a->links = {{"Usage", kPlainUrl}, {"Keys", kSecretUrl}, {"Odd", kShellUrl}};
        start();
        path_ = std::make_shared<FakeEnvironment>();
        path_->set("PATH", "relative/bin:" + bin_.string());
        fs::create_directories(bin_);
    }

    // A program on the test's PATH that writes its arguments, one per line, to `<name>.argv`.
    void install_program(const std::string& name) {
        const fs::path program = bin_ / name;
        const fs::path out = home_.path() / (name + ".argv");
        std::string script =
            "#!/bin/sh\n{ for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done; } > '" + out.string() +
            ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n";
        home_.write_file(fs::relative(program, home_.path()), script);
        ::chmod(program.c_str(), 0755);
    }
    // The arguments the program was started with, once it has written them (at most 10 s).
    std::vector<std::string> argv_of(const std::string& name) {
        const fs::path out = home_.path() / (name + ".argv");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<std::string> lines;
        std::string text = read_file(out);
        fs::remove(out);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    commands::CommandContext with_opener() {
        auto c = context();
        c.opener = std::make_shared<platform::XdgShellOpener>(path_);
        return c;
    }
    Answer call_with_opener(std::string_view name, json args = json::object()) {
        return call(with_opener(), name, commands::CommandPayload::json(std::move(args)));
    }

    static constexpr const char* kPlainUrl = "https://example.com/usage";
    static constexpr const char* kSecretUrl =
        "https://alice:hunter2hunter2@example.com/keys?token=abcdef0123456789abcdef";
    static constexpr const char* kShellUrl = "https://example.com/a?b=1&c=$(touch pwned);d='e' f";

    fs::path bin_ = home_.path() / "bin";
    std::shared_ptr<FakeEnvironment> path_;
};

TEST_F(LinkCommandsTest, ProviderLinkReachesXdgOpenAsOneArgument) {
    install_program("xdg-open");
    for (std::size_t index : {0u, 2u}) {
        const Answer answer =
            call_with_opener("open_provider_link", json{{"providerId", "a"}, {"linkIndex", index}});
        EXPECT_TRUE(answer.resolved) << answer.json;
        EXPECT_EQ(answer.json, "null");
        const std::string url = index == 0 ? kPlainUrl : kShellUrl;
        EXPECT_EQ(argv_of("xdg-open"), std::vector<std::string>{"<" + url + ">"});
    }
    EXPECT_FALSE(fs::exists(home_.path() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(LinkCommandsTest, TheLogLineShowsTheRedactedUrlWhileTheOpenerGetsItWhole) {
    install_program("xdg-open");
    EXPECT_EQ(
        call_with_opener("open_provider_link", json{{"providerId", "a"}, {"linkIndex", 1}}).json,
        "null");
    EXPECT_EQ(argv_of("xdg-open"), std::vector<std::string>{std::string("<") + kSecretUrl + ">"});
    const std::string log = log_text();
    // The line passes the log's own redaction after the URL's.
    EXPECT_NE(log.find("[DEBUG] [http] opening a provider link http"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("abcdef0123456789abcdef"), std::string::npos) << log;
}

TEST_F(LinkCommandsTest, UnknownLinksAndARefusingShellFailWithTheirTexts) {
    install_program("xdg-open");
    const std::vector<json> unavailable = {
        {{"providerId", "a"}, {"linkIndex", 3}},
        {{"providerId", "b"}, {"linkIndex", 0}},
        {{"providerId", "A"}, {"linkIndex", 0}},
    };
    for (const auto& args : unavailable) {
        EXPECT_EQ(call_with_opener("open_provider_link", args).sentence(),
                  "That provider link is unavailable.");
    }
    EXPECT_EQ(log_count("provider link"), 0);

    fs::remove(bin_ / "xdg-open");
    EXPECT_EQ(call_with_opener("open_provider_link", json{{"providerId", "a"}, {"linkIndex", 0}})
                  .sentence(),
              "That provider link could not be opened.");
    // Without an opener the shell refuses too.
    EXPECT_EQ(call("open_provider_link", json{{"providerId", "a"}, {"linkIndex", 0}}).sentence(),
              "That provider link could not be opened.");
}

TEST_F(LinkCommandsTest, LogFolderIsOpenedWhetherOrNotTheFileExists) {
    const fs::path folder = home_.state_home() / "Tallyfern" / "logs";
    const fs::path file = folder / "Tallyfern.log";
    log::log_install_for_testing(file, log::Level::Debug);
    EXPECT_EQ(call("get_log_path").value(), file.string());

    install_program("xdg-open");
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(call_with_opener("open_log_folder").json, "null");
    EXPECT_EQ(argv_of("xdg-open"), std::vector<std::string>{"<" + folder.string() + ">"});
    EXPECT_NE(read_file(file).find("[DEBUG] [config] log folder opened"), std::string::npos);

    fs::remove(file);
    EXPECT_EQ(call_with_opener("open_log_folder").json, "null");
    EXPECT_EQ(argv_of("xdg-open"), std::vector<std::string>{"<" + folder.string() + ">"});

    fs::remove(bin_ / "xdg-open");
    log::log_install_for_testing(file, log::Level::Debug);
    EXPECT_EQ(call_with_opener("open_log_folder").sentence(),
              "The Tallyfern log folder could not be opened.");
    EXPECT_NE(read_file(file).find("[WARN] [config] log folder could not be opened"),
              std::string::npos);
}

TEST_F(LinkCommandsTest, AHandlerThatFindsNoFileManagerIsReportedAndLogged) {
    const fs::path file = home_.state_home() / "Tallyfern" / "logs" / "Tallyfern.log";
    log::log_install_for_testing(file, log::Level::Debug);
    home_.write_file(
        fs::relative(bin_ / "xdg-open", home_.path()),
        "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\"\nexit 3\n");
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
    EXPECT_EQ(call_with_opener("open_log_folder").sentence(),
              "The Tallyfern log folder could not be opened.");
    EXPECT_NE(read_file(file).find("[WARN] [config] log folder could not be opened"),
              std::string::npos);
}

TEST_F(LinkCommandsTest, WithoutAnyLogLocationThereIsNoFolderToOpen) {
    install_program("xdg-open");
    log::log_install_for_testing({}, log::Level::Debug);
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(call("get_log_path").value(), "");
    EXPECT_EQ(call_with_opener("open_log_folder").sentence(),
              "The Tallyfern log folder is unavailable.");
}

TEST_F(LinkCommandsTest, NotificationSettingsUseTheDesktopsSettingsProgram) {
    EXPECT_EQ(call_with_opener("open_notification_settings").sentence(),
              "Notification settings could not be opened on this system.");
    install_program("systemsettings");
    EXPECT_EQ(call_with_opener("open_notification_settings").json, "null");
    EXPECT_EQ(argv_of("systemsettings"), std::vector<std::string>{"<kcm_notifications>"});
    install_program("gnome-control-center");
    EXPECT_EQ(call_with_opener("open_notification_settings").json, "null");
    EXPECT_EQ(argv_of("gnome-control-center"), std::vector<std::string>{"<notifications>"});
}

TEST(ShellOpener, PathEntriesThatAreRelativeOrNotExecutableAreSkipped) {
    TempHome home;
    const fs::path plain = home.write_file("plain/xdg-open", "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    home.write_file("folder/xdg-open/inside", "");
    auto environment = std::make_shared<FakeEnvironment>();
    environment->set("PATH",
                     ".:" + plain.parent_path().string() + ":" + (home.path() / "folder").string());
    const platform::XdgShellOpener opener(environment);
    EXPECT_FALSE(opener.open_url("https://example.com"));
    environment->unset("PATH");
    EXPECT_FALSE(opener.open_folder(home.path()));
    EXPECT_FALSE(platform::ShellOpener().reveal_file(plain));
}

}  // namespace
}  // namespace tallyfern::testing
