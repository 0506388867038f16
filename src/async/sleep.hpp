#pragma once

// Sleeping on the runtime, and a stop signal that ends such a sleep early.

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/completion.hpp"
#include "async/waiter.hpp"

namespace tallyfern::async {

// Asks a long-running task to end. Copies share one signal; once raised it stays raised.
class StopSignal {
  public:
    StopSignal() : event_(std::make_shared<detail::OneShotEvent>()) {}

    void request_stop() const { event_->fire(); }
    bool stop_requested() const { return event_->fired(); }
    std::shared_ptr<detail::OneShotEvent> event() const { return event_; }

  private:
    std::shared_ptr<detail::OneShotEvent> event_;
};

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Sleeps for `duration` unless the signal is raised first (or already was); true when stopped.
inline asio::awaitable<bool> sleep_or_stop(std::chrono::steady_clock::duration duration,
                                           StopSignal stop) {
    const bool slept = co_await detail::wait_event_for(stop.event(), duration);
    co_return !slept;
}

}  // namespace tallyfern::async
