// Stopping the runtime after the event loop has ended, while one of its tasks waits for a step on
// the main thread, as a settings save does when the program quits in the middle of it.

#include <QCoreApplication>

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include "async/runtime.hpp"
#include "shell/main_thread.hpp"

namespace tallyfern::shell {
namespace {

TEST(MainThread, StoppingTheRuntimeAnswersTheStepATaskWaitsFor) {
    static int argc = 1;
    static char name[] = "test_window";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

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
