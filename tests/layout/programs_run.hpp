#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tallyfern::testing {

// One program that a test, benchmark or script starts, and where.
struct ProgramUse {
    std::string program;
    std::string file;  // relative to the root
};

// The packages of scripts/setup's `packages=( ... )` list.
std::set<std::string> read_setup_packages(const std::string& setup_text);

// The programs started by the files below `root`: the command words of the shell scripts
// (scripts/*, *.sh), the programs the e2e scenarios spawn, the ones C++ tests look up on PATH or
// start by absolute path, and CMake's find_program names.
std::vector<ProgramUse> programs_run(const std::filesystem::path& root);

// Everything wrong below `root`, one sentence each: a program started there that the map
// (tests/layout/programs.txt: "program package" lines, package "base" for the base system)
// does not name, and a mapped package that scripts/setup does not install.
std::vector<std::string> check_programs_run(const std::filesystem::path& root);

}  // namespace tallyfern::testing
