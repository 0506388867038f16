#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace tallyfern::testing {
namespace {

using nlohmann::json;

class WindowCommandsTest : public CommandFixture {
  protected:
    void SetUp() override {
        provider("a");
        start();
        window_present_ = true;
    }
};

TEST_F(WindowCommandsTest, FitClampsTheRequestBetween240AndTheDisplayLimit) {
    struct Case {
        std::uint32_t requested;
        std::uint32_t limit;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {0, 800, 240},   {1, 800, 240}, {239, 800, 240}, {500, 800, 500},
        {900, 800, 800}, {0, 200, 200}, {500, 200, 200}, {4294967295u, 1, 1},
    };
    for (const auto& c : cases) {
        window_->limit = c.limit;
        const Answer answer = call("fit_panel_to_content", json{{"height", c.requested}});
        EXPECT_TRUE(answer.resolved) << answer.json;
        EXPECT_EQ(answer.json, "true");
        EXPECT_EQ(journal_.entries().back(), "resize " + std::to_string(c.expected))
            << c.requested << " at " << c.limit;
    }
}

TEST_F(WindowCommandsTest, FitDoesNothingInManualModeOrDuringAResize) {
    EXPECT_EQ(call("get_panel_height_mode").json, "\"automatic\"");
    EXPECT_EQ(call("set_panel_height_manual").json, "null");
    EXPECT_EQ(call("get_panel_height_mode").json, "\"manual\"");
    EXPECT_EQ(panel_->manual_height, 420u);
    EXPECT_EQ(call("fit_panel_to_content", json{{"height", 500}}).json, "false");

    EXPECT_EQ(call("set_panel_height_automatic").json, "null");
    EXPECT_EQ(call("get_panel_height_mode").json, "\"automatic\"");
    EXPECT_FALSE(panel_->manual_height);
    panel_->resizing = true;
    EXPECT_EQ(call("fit_panel_to_content", json{{"height", 500}}).json, "false");
    for (const auto& entry : journal_.entries()) {
        EXPECT_FALSE(entry.starts_with("resize")) << entry;
        EXPECT_NE(entry, "limit");
    }
}

TEST_F(WindowCommandsTest, ResizeCommandsCallTheirWindowOperationAndPassFailuresOn) {
    window_->edge = PanelResizeEdge::Top;
    EXPECT_EQ(call("begin_panel_resize").json, "\"top\"");
    EXPECT_EQ(call("get_panel_height_mode").json, "\"manual\"");
    EXPECT_EQ(call("get_panel_resize_edge").json, "\"top\"");
    EXPECT_EQ(call("lock_panel_resize_axis").json, "null");
    EXPECT_EQ(journal_.entries(),
              (std::vector<std::string>{"enable resize", "geometry", "settle"}));

    panel_->resizing = false;
    EXPECT_EQ(call("set_panel_height_automatic").json, "null");
    window_->failure = "Tallyfern display is unavailable.";
    for (const char* name : {"begin_panel_resize", "lock_panel_resize_axis",
                             "get_panel_resize_edge", "set_panel_height_manual"}) {
        const Answer answer = call(name);
        EXPECT_FALSE(answer.resolved) << name;
        EXPECT_EQ(answer.sentence(), "Tallyfern display is unavailable.") << name;
    }
    EXPECT_EQ(call("fit_panel_to_content", json{{"height", 300}}).sentence(),
              "Tallyfern display is unavailable.");
    // A failure before the store leaves the mode as it was.
    EXPECT_EQ(call("get_panel_height_mode").json, "\"automatic\"");

    panel_->failure = "Tallyfern panel state could not be saved.";
    EXPECT_EQ(call("set_panel_height_automatic").sentence(),
              "Tallyfern panel state could not be saved.");
}

TEST_F(WindowCommandsTest, WithoutTheWindowItsCommandsFailAndTheOthersStillWork) {
    window_present_ = false;
    for (const char* name : {"begin_panel_resize", "lock_panel_resize_axis",
                             "get_panel_resize_edge", "set_panel_height_manual"}) {
        EXPECT_EQ(call(name).sentence(), "Tallyfern window is unavailable.") << name;
    }
    EXPECT_EQ(call("fit_panel_to_content", json{{"height", 300}}).sentence(),
              "Tallyfern window is unavailable.");
    EXPECT_EQ(call("get_panel_height_mode").json, "\"automatic\"");
    EXPECT_EQ(call("set_panel_height_automatic").json, "null");
    // Dismissing with a tray and no window does nothing; quitting still ends the program.
    EXPECT_EQ(call("dismiss_main_window").json, "null");
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_EQ(call("quit_app").json, "null");
    EXPECT_EQ(journal_.entries(), std::vector<std::string>{"exit 0"});
}

TEST_F(WindowCommandsTest, DismissHidesWithATrayAndEndsTheProgramWithoutOne) {
    struct Case {
        bool standalone;
        bool tray;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {true, false, {"record height", "exit 0"}},
        {true, true, {"record height", "main-window-hidden"}},
        {false, false, {"record height", "main-window-hidden"}},
        {false, true, {"record height", "main-window-hidden"}},
    };
    for (const auto& c : cases) {
        *standalone_ = c.standalone;
        integration_->tray = c.tray;
        const std::size_t before = journal_.entries().size();
        EXPECT_EQ(call("dismiss_main_window").json, "null");
        const auto entries = journal_.entries();
        EXPECT_EQ(std::vector<std::string>(entries.begin() + before, entries.end()), c.expected)
            << "standalone " << c.standalone << " tray " << c.tray;
    }
    const std::size_t before = journal_.entries().size();
    EXPECT_EQ(call("quit_app").json, "null");
    const auto entries = journal_.entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + before, entries.end()),
              (std::vector<std::string>{"record height", "exit 0"}));
}

}  // namespace
}  // namespace tallyfern::testing
