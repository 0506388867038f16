#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "layout/programs_run.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

TEST(ProgramsRun, EveryProgramTheTestsRunComesFromSetupsList) {
    const auto problems = check_programs_run(TALLYFERN_SOURCE_DIR);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    // The reader sees the programs of each kind of file.
    std::set<std::string> seen;
    for (const auto& use : programs_run(TALLYFERN_SOURCE_DIR)) {
        seen.insert(use.program);
    }
    for (const char* program : {"xwd", "Xvfb", "dbus-run-session", "minisign", "cmake", "ctest",
                                "apt-get", "wmctrl", "gnome-keyring-daemon"}) {
        EXPECT_TRUE(seen.contains(program)) << program;
    }
}

class ProgramsRunTree : public ::testing::Test {
  protected:
    void write(const std::string& relative, const std::string& text) {
        const auto path = dir_.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::vector<std::string> programs() const {
        std::vector<std::string> out;
        for (const auto& use : programs_run(dir_.path())) {
            out.push_back(use.program);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    void SetUp() override {
        write("scripts/setup",
              "#!/usr/bin/env bash\npackages=(\n  xvfb  # the display\n  x11-apps\n)\n"
              "dpkg-query -W x\n");
        write("tests/layout/programs.txt",
              "# program package\nXvfb xvfb\nxwd x11-apps\nbash base\nenv base\n"
              "dpkg-query base\n");
        write("tests/e2e/tray/tray.test.mjs",
              "const dump = spawnSync('xwd', ['-root'], { env });\n"
              "processes.start('Xvfb', 'Xvfb', ['-displayfd', '3']);\n");
    }
    TempDir dir_;
};

TEST_F(ProgramsRunTree, ListedProgramsPass) {
    EXPECT_TRUE(check_programs_run(dir_.path()).empty()) << joined(check_programs_run(dir_.path()));
}

TEST_F(ProgramsRunTree, FindsPlantedFaults) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"package missing from setup", "scripts/setup",
         "#!/usr/bin/env bash\npackages=(\n  xvfb\n)\ndpkg-query -W x\n",
         "xwd comes from the package x11-apps, which scripts/setup does not install."},
        {"scenario helper runs an unmapped program", "tests/e2e/a/b.test.mjs",
         "function x11(run, tool, ...args) {\n  const r = spawnSync(tool, args);\n}\n"
         "const tree = x11(run, 'xwininfo', '-root');\nshot(run, 'not-a-program');\n",
         "tests/e2e/a/b.test.mjs runs xwininfo, which tests/layout/programs.txt maps to no "
         "package."},
        {"shell script", "tests/x/with_display.sh", "#!/bin/sh\nexport D=$(xrandr -q)\n",
         "tests/x/with_display.sh runs xrandr, which tests/layout/programs.txt maps to no "
         "package."},
        {"C++ test looks one up", "tests/x/a_test.cpp",
         "const auto p = find_on_path(\"xdotool\");\n",
         "tests/x/a_test.cpp runs xdotool, which tests/layout/programs.txt maps to no package."},
        {"CMake", "tests/CMakeLists.txt", "find_program(TALLYFERN_SIGN signify)\n",
         "tests/CMakeLists.txt runs signify, which tests/layout/programs.txt maps to no package."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        write(c.file, c.text);
        const auto problems = check_programs_run(dir_.path());
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.expected), problems.end())
            << joined(problems);
        EXPECT_EQ(joined(problems).find("not-a-program"), std::string::npos) << joined(problems);
        std::filesystem::remove_all(dir_.path() / "tests");
        std::filesystem::remove_all(dir_.path() / "scripts");
    }
}

// Only command words count: not the words of quotes, loops, tests, arrays, redirections or the
// script's own functions.
TEST_F(ProgramsRunTree, ShellCommandWords) {
    write("scripts/tool",
          "#!/usr/bin/env bash\n"
          "set -euo pipefail  # cat in a comment\n"
          "note() { echo \"grep $1\"; }\n"
          "list=(alpha beta\n  gamma)\n"
          "for f in one two; do sed -n 1p \"$f\" >/dev/null 2>&1; done\n"
          "[ -n \"$x\" ] && note \"x\" || VAR=1 \"${cmd[@]}\" apt-get install -y\n"
          "mapfile -t files < <(git ls-files)\n"
          "n=$(( 1 + 2 )); total=$(tail -n 1 <<<\"$log\" | cut -d' ' -f1)\n"
          "if cmake -S . \\\n    -B b; then exec \"$@\"; fi\n"
          "echo 'ls -l' | tr a b\n");
    EXPECT_EQ(programs(),
              (std::vector<std::string>{"Xvfb", "apt-get", "bash", "cmake", "cut", "dpkg-query",
                                        "env", "git", "sed", "tail", "tr", "xwd"}));
}

}  // namespace
}  // namespace tallyfern::testing
