#include "service/refresh_service_locks.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tallyfern::service {
namespace {

TEST(RefreshServiceLocks, AFailureInsideTheLockPoisonsIt) {
    Guarded<int> guarded(1);
    EXPECT_EQ(guarded.with([](int& v) { return ++v; }), 2);
    EXPECT_FALSE(guarded.with([](int&) -> int { throw std::runtime_error("boom"); }));
    EXPECT_FALSE(guarded.with([](int& v) { return v; }));
    EXPECT_FALSE(guarded.with([](int&) {}));

    SharedGuarded<int> shared(3);
    EXPECT_EQ(shared.read([](const int& v) { return v; }), 3);
    EXPECT_TRUE(shared.write([](int& v) { v = 4; }));
    EXPECT_FALSE(shared.read([](const int&) -> int { throw std::runtime_error("boom"); }));
    EXPECT_FALSE(shared.read([](const int& v) { return v; }));
    EXPECT_FALSE(shared.write([](int&) {}));
}

TEST(RefreshServiceLocks, ThreadsSeeEveryChangeWhole) {
    // Under ThreadSanitizer a missing or wrong lock shows as a race here.
    struct Pair {
        long a = 0;
        long b = 0;
    };
    Guarded<Pair> guarded;
    SharedGuarded<Pair> shared;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                guarded.with([](Pair& p) {
                    ++p.a;
                    ++p.b;
                });
                shared.write([](Pair& p) {
                    ++p.a;
                    ++p.b;
                });
                const auto seen = shared.read([](const Pair& p) { return p.a == p.b; });
                EXPECT_EQ(seen, true);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(guarded.with([](Pair& p) { return p.a; }), kThreads * kRounds);
    EXPECT_EQ(shared.read([](const Pair& p) { return p.b; }), kThreads * kRounds);
}

}  // namespace
}  // namespace tallyfern::service
