// Stopping the runtime after the event loop has ended, while one of its tasks waits for a step on
// the main thread, as a settings save does when the program quits in the middle of it.

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include "async/runtime.hpp"
#include "shell/main_thread.hpp"
#include "shell/window/event_loop.hpp"

namespace tallyfern::shell {
namespace {

TEST(MainThread, StoppingTheRuntimeAnswersTheStepATaskWaitsFor) {
    window_testing::ensure_application();

    async::Runtime runtime;
    std::atomic<bool> started{false};
    std::optional<int> answer;
    asio::post(runtime.executor(), [&] {
        started = true;
        answer = on_main_thread([] { return 7; });
    });
    while (!started) {
        std::this_thread::yield();
    }
    // A plain shutdown here would wait for the task, and the task for this thread.
    while_serving_main_thread([&runtime] { runtime.shutdown(); });
    EXPECT_EQ(answer, 7);
}

}  // namespace
}  // namespace tallyfern::shell
