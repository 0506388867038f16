#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/process_runner.hpp"

namespace tallyfern::platform {

// What a finished child left behind. (The C library reserves the names stdout and stderr.)
struct BackgroundCommandOutput {
    int status = 0;
    std::string standard_output;
    std::string standard_error;
};

// How long, once the child has ended or been killed, its output readers are waited for before
// they are cut short (a grandchild may still hold the pipes open).
inline constexpr std::chrono::milliseconds kBackgroundReaderGrace{1000};

// Runs the child to completion with nothing on its standard input, capturing both output streams,
// and kills it with its whole process group when it outlives `time_limit`. Blocks the caller,
// which polls the child every 10 ms. Failures carry these fixed messages besides the start error
// of the child: "child stdout was not captured", "child stderr was not captured",
// "failed to spawn thread", "child timeout is too large", "background command timed out",
// "background output reader panicked".
[[nodiscard]] std::expected<BackgroundCommandOutput, IoError> run_background_command(
    const ProcessRunner& runner, const ChildProgram& command, std::chrono::nanoseconds time_limit,
    std::chrono::milliseconds reader_grace = kBackgroundReaderGrace);

// The same on the system's own runner.
[[nodiscard]] std::expected<BackgroundCommandOutput, IoError> run_background_command(
    const ChildProgram& command, std::chrono::nanoseconds time_limit);

}  // namespace tallyfern::platform
