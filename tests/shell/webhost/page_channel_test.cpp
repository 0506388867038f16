#include "shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tallyfern::shell {
namespace {

struct ResizeDragDoneHolder {
    bool north = true;
    PageChannel::ResizeDragDone done;
};

class PageChannelTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_webhost";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            static QCoreApplication application(argc, argv);
        }
    }

    void SetUp() override {
        auto created = app_config::app_config_create();
        ASSERT_TRUE(created.has_value());
        config_ = *created;
        channel_ = std::make_unique<PageChannel>(config_, nullptr, [this] { return own_; });
        QObject::connect(channel_.get(), &PageChannel::answered,
                         [this](double id, bool ok, const QString& json) {
                             answers_.emplace_back(id, ok, json.toStdString());
                         });
        QObject::connect(channel_.get(), &PageChannel::eventRaised,
                         [this](const QString& name, const QString& payload) {
                             events_.emplace_back(name.toStdString(), payload.toStdString());
                         });
    }

    // Delivers what other threads posted to the channel.
    static void deliver() { QCoreApplication::processEvents(); }

    app_config::AppConfig config_;
    bool own_ = true;
    std::unique_ptr<PageChannel> channel_;
    std::vector<std::tuple<double, bool, std::string>> answers_;
    std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(PageChannelTest, AnswersEachCallOnceFromAnyThread) {
    std::vector<std::string> seen;
    channel_->set_dispatch([&](std::string name, std::string args, auto reply) {
        seen.push_back(name + " " + args);
        std::thread([reply] {
            reply->resolve("{\"usage\":{}}");
            reply->reject("\"late\"");
        }).join();
    });
    channel_->invoke("get_bootstrap_state", "{}", 7);
    deliver();
    EXPECT_EQ(seen, std::vector<std::string>{"get_bootstrap_state {}"});
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0], std::make_tuple(7.0, true, std::string("{\"usage\":{}}")));
}

TEST_F(PageChannelTest, ARejectionAndADroppedReplyEachRejectOnce) {
    channel_->set_dispatch([](std::string name, std::string, auto reply) {
        if (std::string_view(name) == std::string_view("unknown")) {
            reply->reject("\"Command unknown not found\"");
        }
        // Any other reply is dropped unanswered.
    });
    channel_->invoke("unknown", "{}", 1);
    channel_->invoke("refresh_usage", "{}", 2);
    deliver();
    ASSERT_EQ(answers_.size(), 2u);
    EXPECT_EQ(answers_[0],
              std::make_tuple(1.0, false, std::string("\"Command unknown not found\"")));
    EXPECT_EQ(answers_[1], std::make_tuple(2.0, false,
                                           std::string("\"Command refresh_usage ended without an "
                                                       "answer.\"")));
}

TEST_F(PageChannelTest, WithoutADispatcherCallsAreRejected) {
    channel_->invoke("get_app_settings", "{}", 3);
    deliver();
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0],
              std::make_tuple(3.0, false, std::string("\"Tallyfern backend is unavailable.\"")));
}

TEST_F(PageChannelTest, AnotherOriginIsRefusedEveryCallAndGetsNoEvents) {
    bool dispatched = false;
    channel_->set_dispatch([&](std::string, std::string, auto) { dispatched = true; });
    own_ = false;
    channel_->invoke("get_bootstrap_state", "{}", 4);
    channel_->operate("listen", "usage-state", 5);
    channel_->operate("scaleFactor", "", 6);
    channel_->operate("startResizeDragging", "North", 7);
    channel_->emit_open_screen("settings");
    deliver();
    EXPECT_FALSE(dispatched);
    EXPECT_TRUE(events_.empty());
    const std::string window = "\"That window operation is not permitted for this page.\"";
    EXPECT_EQ(answers_, (std::vector<std::tuple<double, bool, std::string>>{
                            {4.0, false, "\"That command is not permitted for this page.\""},
                            {5.0, false, window},
                            {6.0, false, window},
                            {7.0, false, window}}));
}

TEST_F(PageChannelTest, EventsFromOtherThreadsArriveWithTheirPayloads) {
    auto sink = channel_->event_sink();
    std::thread([&] {
        sink->emit_usage_state(UsageState{});
        channel_->emit_main_window_hidden();
    }).join();
    channel_->emit_open_screen("customize");
    deliver();
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[0].first, "open-screen");
    EXPECT_EQ(events_[0].second, "\"customize\"");
    EXPECT_EQ(events_[1].first, "usage-state");
    EXPECT_EQ(events_[1].second, serialize_usage_state(UsageState{}));
    EXPECT_EQ(events_[2], std::make_pair(std::string("main-window-hidden"), std::string("null")));
}

TEST_F(PageChannelTest, EventsAfterTheChannelIsGoneAreDropped) {
    auto sink = channel_->event_sink();
    channel_.reset();
    sink->emit_settings_state(SettingsState{});
    deliver();
    EXPECT_TRUE(events_.empty());
}

TEST_F(PageChannelTest, WindowOperationsAnswerByCallIdAndWithoutAWindowFailWithASentence) {
    const std::vector<std::tuple<std::string, std::string, bool, std::string>> cases = {
        {"listen", "usage-state", true, "true"},
        {"currentMonitor", "", true, "null"},
        {"scaleFactor", "", false, "\"Tallyfern window is unavailable.\""},
        {"innerSize", "", false, "\"Tallyfern window is unavailable.\""},
        {"startDragging", "", false, "\"Tallyfern window could not be moved.\""},
        {"startResizeDragging", "East", false, "\"The resize direction must be North or South.\""},
        {"startResizeDragging", "North", false, "\"Tallyfern window could not be resized.\""},
        {"closeWindow", "", false, "\"There is no window operation closeWindow.\""},
    };
    double id = 100;
    for (const auto& [operation, argument, resolved, text] : cases) {
        answers_.clear();
        channel_->operate(QString::fromStdString(operation), QString::fromStdString(argument),
                          ++id);
        deliver();
        EXPECT_EQ(answers_,
                  (std::vector<std::tuple<double, bool, std::string>>{{id, resolved, text}}))
            << operation;
    }
}

TEST_F(PageChannelTest, AResizeDragIsAnsweredWhenItEnds) {
    ResizeDragDoneHolder held;
    channel_->set_resize_drag([&](bool north, PageChannel::ResizeDragDone done) {
        held.north = north;
        held.done = std::move(done);
    });
    channel_->operate("startResizeDragging", "South", 9);
    deliver();
    EXPECT_TRUE(answers_.empty());
    ASSERT_TRUE(held.done);
    EXPECT_FALSE(held.north);
    std::thread([&] { held.done(std::unexpected(std::string("The drag was cancelled."))); }).join();
    deliver();
    EXPECT_EQ(answers_, (std::vector<std::tuple<double, bool, std::string>>{
                            {9.0, false, "\"The drag was cancelled.\""}}));
}

}  // namespace
}  // namespace tallyfern::shell
