// The writers' lock: first come, first served for tasks, and usable from plain threads.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 on coroutine frames
#endif

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "async/lock.hpp"
#include "async/lock_await.hpp"

namespace tallyfern::settings {
namespace {

asio::awaitable<void> take_in_turn(async::AsyncLock& lock, int id, std::vector<int>& order) {
    async::AsyncLockGuard guard = co_await async::async_acquire(lock);
    order.push_back(id);
}

TEST(AsyncLock, TasksGetTheLockInTheOrderTheyAsked) {
    asio::io_context context;
    async::AsyncLock lock;
    std::vector<int> order;
    std::optional<async::AsyncLockGuard> held = lock.try_lock();
    ASSERT_TRUE(held.has_value());

    for (int id = 1; id <= 3; ++id) {
        asio::co_spawn(context, take_in_turn(lock, id, order), asio::detached);
        context.poll();  // each task asks before the next is started
    }
    EXPECT_EQ(lock.waiting(), 3u);
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(lock.try_lock().has_value());

    held.reset();
    context.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(lock.try_lock().has_value()) << "free again after the last task";
}

TEST(AsyncLock, PlainThreadWaitsForTheHolder) {
    async::AsyncLock lock;
    async::AsyncLockGuard held = lock.lock_blocking();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        async::AsyncLockGuard guard = lock.lock_blocking();
        acquired = true;
    });
    while (lock.waiting() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(acquired.load());
    held.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(lock.try_lock().has_value());
}

}  // namespace
}  // namespace tallyfern::settings
