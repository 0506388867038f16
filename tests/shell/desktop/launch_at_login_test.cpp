// Launch at login as an XDG autostart entry in a temporary home, read back the way the
// desktop's own launcher reads it (GLib's key file and argument parser).

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_integration.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/launch_path.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

namespace fs = std::filesystem;

// The Exec arguments as GLib's desktop-entry reader gives them; nothing when it refuses.
std::optional<std::vector<std::string>> glib_exec_arguments(const fs::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::vector<std::string>> arguments;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gint count = 0;
        gchar** argv = nullptr;
        if (exec != nullptr && g_shell_parse_argv(exec, &count, &argv, nullptr)) {
            arguments.emplace(argv, argv + count);
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return arguments;
}

class LaunchAtLoginTest : public ::testing::Test {
  protected:
    fs::path folder() const { return home_.config_home() / "autostart"; }
    platform::XdgAutostart autostart(const fs::path& launch_path) const {
        return platform::XdgAutostart(folder(), "dev.tallyfern.gaugeway", "Gaugeway", launch_path);
    }

    TempHome home_;
};

TEST_F(LaunchAtLoginTest, OnOffAndQueried) {
    const fs::path program = home_.path() / "bin" / "gaugeway";
    auto entry = autostart(program);
    EXPECT_EQ(entry.entry_path(), folder() / "dev.tallyfern.gaugeway.desktop");
    EXPECT_EQ(entry.is_enabled(), false);

    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(entry.is_enabled(), true);
    EXPECT_EQ(read_file(entry.entry_path()),
              "[Desktop Entry]\nType=Application\nName=Gaugeway\n"
              "Exec=\"" +
                  program.string() + "\"\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_FALSE(fs::exists(entry.entry_path().string() + ".tmp"));
    // Enabling again rewrites the same entry.
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(entry.is_enabled(), true);

    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(fs::exists(entry.entry_path()));
    EXPECT_EQ(entry.is_enabled(), false);
    EXPECT_TRUE(entry.disable()) << "disabling what is off succeeds";
}

TEST_F(LaunchAtLoginTest, LaunchPathsWithBlanksQuotesAndPercentStayOneArgument) {
    struct Case {
        std::string path;
        std::string exec;  // as written in the file
        bool glib;         // GLib's parser sees the path itself (it leaves "%%" to the launcher)
    };
    const std::vector<Case> cases{
        {"/opt/My Apps/gaugeway", "\"/opt/My Apps/gaugeway\"", true},
        {"/opt/it's \"here\"/gaugeway", "\"/opt/it's \\\\\"here\\\\\"/gaugeway\"", true},
        {"/opt/$HOME/`x`/a\\b/gaugeway", "\"/opt/\\\\$HOME/\\\\`x\\\\`/a\\\\\\\\b/gaugeway\"",
         true},
        {"/opt/100%/gaugeway", "\"/opt/100%%/gaugeway\"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::desktop_entry_exec(c.path), c.exec) << c.path;
        const auto ours = platform::desktop_entry_exec_arguments(c.exec);
        ASSERT_TRUE(ours) << c.path;
        EXPECT_EQ(*ours, std::vector<std::string>{c.path});

        auto entry = autostart(c.path);
        ASSERT_TRUE(entry.enable()) << c.path;
        EXPECT_EQ(entry.is_enabled(), true) << c.path;
        if (c.glib) {
            EXPECT_EQ(glib_exec_arguments(entry.entry_path()), std::vector<std::string>{c.path});
        }
        EXPECT_EQ(autostart(c.path + "x").is_enabled(), false) << "another path is not ours";
    }
}

TEST_F(LaunchAtLoginTest, ForeignHiddenAndUnreadableEntries) {
    const fs::path program = home_.path() / "gaugeway";
    auto entry = autostart(program);
    struct Case {
        std::string text;
        bool enabled;
    };
    const std::string ours = "Exec=" + platform::desktop_entry_exec(program) + "\n";
    const std::vector<Case> cases{
        {"[Desktop Entry]\nType=Application\n" + ours, true},
        {"[Desktop Entry]\n" + ours + "Hidden=true\n", false},
        {"[Desktop Entry]\n" + ours + "X-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=/usr/bin/other-program\n", false},
        {"[Desktop Entry]\nExec=" + platform::desktop_entry_exec(program) + " --flag\n", false},
        {"[Desktop Entry]\nExec=" + platform::desktop_entry_exec(program) + " %u\n", false},
        {"[Other Group]\n" + ours, false},
    };
    for (const Case& c : cases) {
        home_.write_file(fs::relative(entry.entry_path(), home_.path()), c.text);
        EXPECT_EQ(entry.is_enabled(), c.enabled) << c.text;
    }
    // A hand-edited entry is replaced whole on enable.
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(read_file(entry.entry_path()).find("other-program"), std::string::npos);
    EXPECT_EQ(entry.is_enabled(), true);

    // An entry that cannot be read is neither on nor off.
    fs::remove(entry.entry_path());
    fs::create_directories(entry.entry_path() / "inner");
    EXPECT_FALSE(entry.is_enabled());
    EXPECT_FALSE(entry.disable());
}

TEST_F(LaunchAtLoginTest, TheIntegrationReportsOnlyItsOwnSentences) {
    const fs::path program = home_.path() / "gaugeway";
    app::DesktopServices services;
    services.launch_at_login = std::make_shared<platform::XdgAutostart>(
        folder(), "dev.tallyfern.gaugeway", "Gaugeway", program);
    const auto integration = app::detect_desktop_integration(services);

    ASSERT_TRUE(integration->set_launch_at_login(true));
    EXPECT_EQ(integration->is_launch_at_login_enabled(), app::LaunchAtLoginState::Enabled);
    EXPECT_EQ(integration->launch_at_login(), true);
    ASSERT_TRUE(integration->set_launch_at_login(false));
    EXPECT_EQ(integration->is_launch_at_login_enabled(), app::LaunchAtLoginState::Disabled);

    // A folder in the entry's place: it can be neither written nor read.
    fs::create_directories(folder() / "dev.tallyfern.gaugeway.desktop" / "inner");
    const auto refused = integration->set_launch_at_login(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Launch at login could not be updated.");
    EXPECT_EQ(integration->is_launch_at_login_enabled(), app::LaunchAtLoginState::Unreadable);
    EXPECT_EQ(integration->launch_at_login(), std::nullopt);

    // Without a launch-at-login service the state is unreadable too.
    EXPECT_EQ(app::detect_desktop_integration()->is_launch_at_login_enabled(),
              app::LaunchAtLoginState::Unreadable);
}

TEST(LaunchPath, IsTheProgramBesideTheRunningOne) {
    const fs::path running = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(platform::program_launch_path(), running.parent_path() / "gaugeway");
}

TEST(LaunchPath, TheAutostartFolderFollowsXdgConfigHome) {
    TempHome home;
    const platform::ProcessEnvironment environment;
    const platform::XdgKnownFolders folders(environment);
    EXPECT_EQ(platform::autostart_folder(folders), home.config_home() / "autostart");
}

TEST(DesktopIntegrationFlags, EveryCopySeesTheSameFlags) {
    const auto integration = app::detect_desktop_integration();
    EXPECT_TRUE(integration->tray_available());
    EXPECT_FALSE(integration->standalone());
    app::DesktopIntegrationState copy = *integration;
    const auto flag = integration->standalone_flag();

    EXPECT_TRUE(copy.exchange_tray_supported(false));
    EXPECT_FALSE(copy.exchange_standalone(true));
    EXPECT_FALSE(integration->tray_available());
    EXPECT_TRUE(integration->standalone());
    EXPECT_TRUE(flag->load());
    integration->exchange_standalone(false);
    EXPECT_FALSE(copy.standalone());
}

}  // namespace
}  // namespace tallyfern::testing
