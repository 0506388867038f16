#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "app/process_entry.hpp"
#include "updates/update_coordinator.hpp"

namespace tallyfern::testing {
namespace {

TEST(ConfigThreadTest, RunsOnANamedThreadWithAnEightMebibyteStackAndJoins) {
    std::size_t stack = 0;
    std::array<char, 16> name{};
    std::thread::id id;
    const auto ran = app::run_on_config_thread([&] {
        pthread_attr_t attributes;
        ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
        ::pthread_attr_getstacksize(&attributes, &stack);
        ::pthread_attr_destroy(&attributes);
        ::pthread_getname_np(::pthread_self(), name.data(), name.size());
        id = std::this_thread::get_id();
    });
    ASSERT_TRUE(ran);
    // Joined: everything the body wrote is visible here.
    EXPECT_GE(stack, app::kConfigThreadStackBytes);
    EXPECT_EQ(std::string(name.data()), app::kConfigThreadName);
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ProcessEntryTest, OnlyAnExactOnceArgumentSelectsTheHeadlessMode) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases{
        {{}, false},
        {{"--token", "t", "--server", "https://x"}, false},
        {{"--token", "t", "--once"}, true},
        {{"--once", "--token", "t"}, true},
        {{"--ONCE"}, false},
        {{"--once="}, false},
        {{" --once"}, false},
    };
    for (const auto& [args, headless] : cases) {
        EXPECT_EQ(app::is_headless_command_line(args), headless) << ::testing::PrintToString(args);
    }
}

TEST(UpdateCoordinatorTest, OnePermitTakenWithoutWaitingAndReturnedOnEveryPath) {
    auto coordinator = updates::UpdateCoordinator::create();
    {
        auto first = updates::UpdateCoordinator::try_acquire(coordinator);
        ASSERT_TRUE(first);
        EXPECT_FALSE(updates::UpdateCoordinator::try_acquire(coordinator));
        // A moved permit is still one permit.
        auto moved = std::move(*first);
        EXPECT_FALSE(updates::UpdateCoordinator::try_acquire(coordinator));
    }
    EXPECT_FALSE(coordinator->busy());
    EXPECT_TRUE(updates::UpdateCoordinator::try_acquire(coordinator));
}

}  // namespace
}  // namespace tallyfern::testing
