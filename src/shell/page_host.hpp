#pragma once

// The page as window "main" holds it: made when it is first needed, its colour kept until then,
// its events held until the current document listens, and its rest (frozen, then discarded)
// while the window is hidden at the low memory target.

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "shell/page_channel.hpp"
#include "shell/panel_window.hpp"

namespace tallyfern::shell {

class PageHost {
  public:
    // `window` is the panel's widget: whether it is shown decides the rest, and it holds the
    // connections made for the page.
    explicit PageHost(QWidget* window);
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // The page's view and channel (colours, events).
    void attach(QWidget* view, PageChannel* channel);
    // The page is made when it is first needed: by `create`, or before the window is first
    // shown. `factory` makes it and attaches it; until then the page's colour is kept for it.
    void set_factory(std::function<void()> factory);
    void create();
    bool exists() const { return !view_.isNull(); }

    // How long a hidden page runs on before it is frozen (no tasks run), then discarded (its
    // renderer ends; it loads again when the window next shows). None keeps it running.
    struct Rest {
        std::chrono::milliseconds freeze{std::chrono::seconds(10)};
        std::chrono::milliseconds discard{std::chrono::seconds(40)};
    };
    void set_rest(std::optional<Rest> rest) { rest_ = rest; }

    [[nodiscard]] std::expected<void, std::string> set_background(const Rgba& colour);
    // An event to every listener of the page, from any thread; false when it cannot be sent.
    bool emit_event(std::string_view name, const std::string& payload_json);
    // Hands the memory target to the main thread; false when it cannot.
    bool schedule_memory_target(MemoryTarget level);

  private:
    // The memory target on the main thread: a low target starts the hidden page's rest, a
    // normal one ends it and brings the page back.
    void apply_memory_target(MemoryTarget level);
    void rest();
    // An event reaches the page once the page has loaded and listens to it: one sent before
    // waits (a few at most) until then.
    void deliver_or_hold(std::string name, std::string payload_json);
    void listens(const std::string& name);
    void release_held();

    QPointer<QWidget> window_;
    QPointer<QWidget> view_;
    QPointer<PageChannel> channel_;
    std::function<void()> factory_;
    std::optional<Rgba> colour_;
    std::optional<Rest> rest_ = Rest{};
    MemoryTarget target_ = MemoryTarget::Normal;
    QTimer rest_timer_;
    // What the current document listens to, whether it has loaded, and the events held for it.
    std::vector<std::string> listened_;
    bool loaded_ = false;
    std::deque<std::pair<std::string, std::string>> held_;
};

}  // namespace tallyfern::shell
