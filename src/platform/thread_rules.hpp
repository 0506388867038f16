#pragma once

// Entry points with a thread rule check it on entry: work that blocks (keyring, files, network)
// never runs on the main thread, and the shell's own entry points run only there. A check is one
// atomic load. A broken rule is written to standard error and counted; in debug builds it also
// ends the process. Until the shell marks its main thread, every check passes.

#include <cstddef>
#include <string_view>

namespace tallyfern::platform {

// Marks the calling thread as the main (GUI) thread; `false` forgets it again.
void mark_main_thread(bool is_main = true);

// Whether the calling thread is the marked main thread.
bool on_main_thread();

// The checks; `entry` names the entry point in the report.
void expect_main_thread(std::string_view entry);
void expect_not_main_thread(std::string_view entry);

// How many checks have failed in this process.
std::size_t thread_rule_violations();

}  // namespace tallyfern::platform
