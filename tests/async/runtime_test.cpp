#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/blocking_pool.hpp"
#include "async/channel.hpp"
#include "async/completion.hpp"
#include "async/lock_await.hpp"
#include "async/runtime.hpp"
#include "async/sleep.hpp"
#include "async/watch.hpp"
#include "log/log.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

async::RuntimeOptions small_runtime() {
    async::RuntimeOptions o;
    o.worker_threads = 3;
    return o;
}

TEST(BlockingPoolTest, AbandonedJobKeepsItsThreadAndLaterJobsGetTheirWholeLimit) {
    async::Runtime rt(small_runtime());
    std::binary_semaphore release(0);

    const auto result = rt.block_on([&]() -> asio::awaitable<std::string> {
        auto ex = co_await asio::this_coro::executor;
        // Several jobs block and are abandoned at a short limit.
        std::vector<async::Pending<int>> stuck;
        for (int i = 0; i < 4; ++i) {
            stuck.push_back(async::spawn_blocking(ex, [&release, i] {
                release.acquire();
                release.release();
                return 100 + i;
            }));
            auto raced = co_await async::race_with_limit(stuck.back(), 20ms);
            if (raced.status != async::RaceStatus::timed_out) {
                co_return "blocked job was not abandoned";
            }
        }
        // A later job that needs some time still finishes within its own limit.
        auto later = async::spawn_blocking(ex, [] {
            std::this_thread::sleep_for(30ms);
            return 7;
        });
        auto raced = co_await async::race_with_limit(later, 10s);
        if (raced.status != async::RaceStatus::finished || raced.value != 7) {
            co_return "later job did not finish in its limit";
        }
        if (rt.blocking_pool().thread_count() < 5) {
            co_return "abandoned jobs lost their threads";
        }
        // The late results stay drainable.
        release.release();
        int sum = 0;
        for (auto& p : stuck) {
            auto v = co_await p.wait();
            sum += v.value_or(-1000);
        }
        co_return sum == 100 + 101 + 102 + 103 ? "" : "late results lost";
    }());
    EXPECT_EQ(result, "");
}

TEST(BlockingPoolTest, ThrowingJobStopsAndReadyResultBeatsZeroLimit) {
    async::Runtime rt(small_runtime());
    rt.block_on([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto failing = async::spawn_blocking(ex, []() -> int { throw std::runtime_error("boom"); });
        auto raced = co_await async::race_with_limit(failing, 10s);
        EXPECT_EQ(raced.status, async::RaceStatus::stopped);
        const auto failed = co_await failing.wait();
        EXPECT_FALSE(failed.has_value());

        auto quick = async::spawn_blocking(ex, [] { return 3; });
        const auto value = co_await quick.wait();
        EXPECT_EQ(value, 3);
        auto again = co_await async::race_with_limit(quick, 0ms);
        EXPECT_EQ(again.status, async::RaceStatus::finished);
        EXPECT_EQ(again.value, 3);
    }());
}

TEST(BlockingPoolTest, IdleThreadIsReusedThenEndsAfterKeepAlive) {
    async::RuntimeOptions o = small_runtime();
    // Long enough that a loaded machine still sees the thread idle before it ends.
    o.blocking.idle_keep_alive = 2s;
    async::Runtime rt(o);
    auto& pool = rt.blocking_pool();
    auto first = pool.submit([] { return std::this_thread::get_id(); });
    rt.block_on(first.wait());
    while (pool.idle_count() != 1 && pool.thread_count() == 1) {
        std::this_thread::yield();
    }
    ASSERT_EQ(pool.idle_count(), 1u) << "the idle thread ended before it could be reused";
    auto second = pool.submit([] { return std::this_thread::get_id(); });
    EXPECT_EQ(rt.block_on(second.wait()), first.peek());
    EXPECT_EQ(pool.thread_count(), 1u);
    const auto deadline = Clock::now() + 10s;
    while (pool.thread_count() != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPoolTest, StoppedPoolDropsJobsAsStopped) {
    async::Runtime rt(small_runtime());
    rt.blocking_pool().stop();
    auto dropped = rt.blocking_pool().submit([] { return 1; });
    EXPECT_TRUE(dropped.ready());
    EXPECT_FALSE(dropped.peek().has_value());
}

TEST(RuntimeShutdownTest, ABlockingJobThatOverstaysIsWaitedForNotLeaked) {
    testing::TempDir dir;
    log::log_install_for_testing(dir.path() / "test.log", log::Level::Debug);
    async::RuntimeOptions o = small_runtime();
    o.shutdown_grace = 1ms;
    async::Runtime rt(o);
    std::binary_semaphore release(0);
    std::atomic<bool> job_ended{false};
    auto job = rt.blocking_pool().submit([&] {
        release.acquire();
        job_ended = true;
        return 1;
    });
    // A task waits for the job, so its result is posted to the runtime's context when it ends.
    rt.spawn_detached([](async::Pending<int> result) -> asio::awaitable<void> {
        (void)co_await result.wait();
    }(job));

    std::atomic<bool> returned{false};
    bool job_ended_first = false;
    std::thread stopper([&] {
        rt.shutdown();
        job_ended_first = job_ended.load();
        returned = true;
    });
    const auto said_so = [&] {
        return testing::read_file(dir.path() / "test.log")
                   .find("shutdown waits for 1 blocking job(s) still running") != std::string::npos;
    };
    const auto deadline = Clock::now() + 10s;
    while (!returned && !said_so() && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned) << "shutdown returned while a blocking job was still running";
    release.release();
    stopper.join();
    EXPECT_TRUE(job_ended_first);
    log::log_install_for_testing({}, log::Level::Info);
}

TEST(RuntimeShutdownTest, ATaskWaitingOnAPrimitiveItOwnsGoesWithTheRuntime) {
    // The task's frame holds the watch it waits on: nothing else will ever wake it.
    struct Owned {
        async::Watch<int> watch{0};
    };
    auto owned = std::make_shared<Owned>();
    const std::weak_ptr<Owned> watched = owned;
    Owned* raw = owned.get();
    {
        async::Runtime rt(small_runtime());
        rt.spawn_detached([](std::shared_ptr<Owned> mine) -> asio::awaitable<void> {
            auto receiver = mine->watch.subscribe();
            (void)co_await receiver.changed();
        }(std::move(owned)));
        const auto deadline = Clock::now() + 10s;
        while (raw->watch.waiting() == 0 && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(raw->watch.waiting(), 1u);
        rt.shutdown();
        EXPECT_TRUE(watched.expired()) << "the parked task kept what its frame holds";
    }
}

TEST(SpawnTest, TaskValueOrStoppedWhenItThrows) {
    async::Runtime rt(small_runtime());
    auto ok = rt.spawn([]() -> asio::awaitable<int> { co_return 5; }());
    auto bad = rt.spawn([]() -> asio::awaitable<int> {
        throw std::runtime_error("task failed");
        co_return 0;
    }());
    EXPECT_EQ(rt.block_on(ok.wait()), 5);
    EXPECT_EQ(rt.block_on(bad.wait()), std::nullopt);
}

TEST(WatchTest, WaitersSubscribedBeforeAPublicationNeverMissIt) {
    async::Runtime rt(small_runtime());
    constexpr int kRounds = 200;
    constexpr int kWaiters = 4;
    async::Watch<std::uint64_t> watch(0);
    std::atomic<int> done{0};
    for (int round = 1; round <= kRounds; ++round) {
        std::latch subscribed(kWaiters);
        std::vector<async::Pending<std::monostate>> waiters;
        for (int w = 0; w < kWaiters; ++w) {
            auto rx = watch.subscribe();
            subscribed.count_down();
            waiters.push_back(
                rt.spawn([](async::WatchReceiver<std::uint64_t> rx, std::uint64_t target,
                            std::atomic<int>& done) -> asio::awaitable<void> {
                    while (rx.borrow() < target) {
                        if (!co_await rx.changed()) {
                            co_return;
                        }
                    }
                    ++done;
                }(std::move(rx), round, done)));
        }
        subscribed.wait();
        // Publish from a foreign thread, racing the waiters' first look.
        std::thread([&] { watch.publish(round); }).join();
        for (auto& w : waiters) {
            rt.block_on(w.wait());
        }
    }
    EXPECT_EQ(done.load(), kRounds * kWaiters);
}

TEST(WatchTest, ClosingReleasesWaitersAfterTheLastValueIsSeen) {
    async::Runtime rt(small_runtime());
    auto watch = std::make_unique<async::Watch<int>>(1);
    auto rx = watch->subscribe();
    watch->publish(2);
    auto waiter = rt.spawn([](async::WatchReceiver<int> rx) -> asio::awaitable<std::vector<int>> {
        std::vector<int> seen;
        while (co_await rx.changed()) {
            seen.push_back(rx.borrow());
        }
        co_return seen;
    }(std::move(rx)));
    std::this_thread::sleep_for(20ms);
    watch.reset();
    EXPECT_EQ(rt.block_on(waiter.wait()), std::vector<int>{2});
}

TEST(ChannelTest, DeliversEveryValueAndClosesWithTheLastSender) {
    async::Runtime rt(small_runtime());
    auto [tx, rx] = async::make_channel<int>();
    constexpr int kSenders = 8;
    constexpr int kEach = 50;
    for (int s = 0; s < kSenders; ++s) {
        rt.spawn_detached([](async::ChannelSender<int> tx, int s) -> asio::awaitable<void> {
            for (int i = 0; i < kEach; ++i) {
                tx.send(s * 1000 + i);
                if (i % 7 == 0) {
                    co_await async::sleep_for(0ms);
                }
            }
        }(tx, s));
    }
    // A sender that goes away without sending.
    rt.spawn_detached([](async::ChannelSender<int>) -> asio::awaitable<void> { co_return; }(tx));
    tx.close();
    auto received =
        rt.block_on([](async::ChannelReceiver<int> rx) -> asio::awaitable<std::vector<int>> {
            std::vector<int> got;
            while (auto v = co_await rx.receive()) {
                got.push_back(*v);
            }
            co_return got;
        }(std::move(rx)));
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kSenders * kEach));
    // Each sender's values arrive in its sending order.
    std::vector<int> next(kSenders, 0);
    for (int v : received) {
        EXPECT_EQ(v % 1000, next[v / 1000]++);
    }
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = async::make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(AsyncLockTest, TasksGetTheLockInArrivalOrderAndExclusively) {
    async::Runtime rt(small_runtime());
    async::AsyncLock mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(mutex.try_lock());

    constexpr int kTasks = 6;
    struct Shared {
        explicit Shared(async::AsyncLock& m) : mutex(m) {}
        async::AsyncLock& mutex;
        std::mutex order_mutex;
        std::vector<int> order;
        std::atomic<int> inside{0};
        std::atomic<int> max_inside{0};
    } shared(mutex);
    std::vector<async::Pending<std::monostate>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        tasks.push_back(rt.spawn([](Shared& s, int i) -> asio::awaitable<void> {
            auto guard = co_await async::async_acquire(s.mutex);
            const int now = ++s.inside;
            s.max_inside = std::max(s.max_inside.load(), now);
            {
                std::lock_guard lock(s.order_mutex);
                s.order.push_back(i);
            }
            co_await async::sleep_for(2ms);  // held across a suspension
            --s.inside;
        }(shared, i)));
        while (mutex.waiting() != static_cast<std::size_t>(i + 1)) {
            std::this_thread::yield();
        }
    }
    held.reset();
    for (auto& t : tasks) {
        rt.block_on(t.wait());
    }
    EXPECT_EQ(shared.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(shared.max_inside.load(), 1);
    EXPECT_TRUE(mutex.try_lock());
}

TEST(SleepTest, StopSignalEndsASleepEarly) {
    async::Runtime rt(small_runtime());
    async::StopSignal stop;
    auto sleeper = rt.spawn(async::sleep_or_stop(60s, stop));
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(sleeper.ready());
    stop.request_stop();
    EXPECT_EQ(rt.block_on(sleeper.wait()), true);
    // Already raised: returns at once; never raised: sleeps the full time.
    EXPECT_TRUE(rt.block_on(async::sleep_or_stop(60s, stop)));
    const auto start = Clock::now();
    EXPECT_FALSE(rt.block_on(async::sleep_or_stop(20ms, async::StopSignal())));
    EXPECT_GE(Clock::now() - start, 20ms);
}

}  // namespace
}  // namespace tallyfern::service
