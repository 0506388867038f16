#pragma once

// A result that arrives later (a blocking job, a spawned task), awaitable any number of times,
// and a race of such a result against a time limit that leaves the result drainable.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/waiter.hpp"

namespace tallyfern::async {

namespace detail {

// Shared state of a pending result: empty, a value, or stopped (the producer ended without one).
template <class T>
class CompletionState final : public OneShotEvent {
  public:
    bool set_value(T value) {
        return fire_with([&] { value_.emplace(std::move(value)); });
    }
    bool set_stopped() {
        return fire_with([] {});
    }
    // A copy of the value; none while pending or when stopped.
    std::optional<T> value() const {
        return read_locked([&] { return value_; });
    }

  private:
    std::optional<T> value_;
};

// Waits for an event, resuming on the awaiting coroutine's executor.
inline asio::awaitable<void> wait_event(std::shared_ptr<OneShotEvent> event) {
    auto init = [event](auto handler) {
        const auto source = event;  // this object may be gone once the handler ran
        source->on_fire([parked = Parked<>(std::move(handler))]() mutable { parked(); });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init),
                                                                         asio::use_awaitable);
}

// One timed wait: whichever of the event and the timer comes first resumes the waiter. Known to
// its context's registry: a wait still open when the runtime stops gives up its timer there, so
// that no timer outlives the context while the event keeps this object.
class TimedWait final : public Droppable {
  public:
    explicit TimedWait(asio::any_io_executor ex) : timer_(std::in_place, std::move(ex)) {}

    template <class Handler>
    void set_handler(Handler&& handler) {
        std::lock_guard lock(mutex_);
        handler_ = Parked<bool>(std::forward<Handler>(handler));
    }

    // Starts the timer unless the wait has already ended.
    void arm(std::chrono::steady_clock::duration limit, const std::shared_ptr<TimedWait>& self) {
        std::lock_guard lock(mutex_);
        if (done_) {
            return;
        }
        timer_->expires_after(limit);
        timer_->async_wait([self](std::error_code ec) {
            if (!ec) {
                self->finish(true);
            }
        });
    }

    // timed_out false: the event came first, so the timer is cancelled.
    void finish(bool timed_out) {
        Parked<bool> handler;
        {
            std::lock_guard lock(mutex_);
            if (done_) {
                return;
            }
            done_ = true;
            handler = std::move(handler_);
            if (!timed_out) {
                timer_->cancel();
            }
        }
        handler(timed_out);
    }

    // The runtime stops: the waiter never resumes, and the timer goes while its context is here.
    void drop() override {
        Parked<bool> handler;
        std::optional<asio::steady_timer> timer;
        std::lock_guard lock(mutex_);
        done_ = true;
        handler = std::move(handler_);
        timer.swap(timer_);
    }

  private:
    std::mutex mutex_;  // serialises every use of timer_
    bool done_ = false;
    std::optional<asio::steady_timer> timer_;
    Parked<bool> handler_;
};

// Waits for an event for at most `limit`; true when the limit was reached first. An event that
// has already fired wins over any limit, also a zero one.
inline asio::awaitable<bool> wait_event_for(std::shared_ptr<OneShotEvent> event,
                                            std::chrono::steady_clock::duration limit) {
    auto ex = co_await asio::this_coro::executor;
    auto init = [event, limit, ex](auto handler) {
        // Once the handler may have run, this object may be gone: only locals are used after.
        const auto duration = limit;
        const auto source = event;
        auto op = std::make_shared<TimedWait>(ex);
        asio::use_service<ParkedRegistry>(asio::query(ex, asio::execution::context)).add(op);
        op->set_handler(std::move(handler));
        // Registered before the timer runs, so an event that already fired always wins.
        source->on_fire([op] { op->finish(false); });
        op->arm(duration, op);
    };
    const bool timed_out = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        std::move(init), asio::use_awaitable);
    co_return timed_out;
}

}  // namespace detail

// A handle to a result that arrives later. Copies share the result; it can be awaited by any
// number of tasks, also after a timed wait gave up on it.
template <class T>
class Pending {
  public:
    Pending() : state_(std::make_shared<detail::CompletionState<T>>()) {}

    bool ready() const { return state_->fired(); }
    // The value once it has arrived; none while pending or when the producer stopped without one.
    std::optional<T> peek() const { return state_->value(); }

    // Waits for the result: the value, or none when the producer stopped without one. The wait
    // keeps the result alive, so it may be started on a temporary handle.
    asio::awaitable<std::optional<T>> wait() const { return wait_for_state(state_); }

    // Producer side.
    bool set_value(T value) const { return state_->set_value(std::move(value)); }
    bool set_stopped() const { return state_->set_stopped(); }

    // The arrival as an event, for composing waits.
    std::shared_ptr<detail::OneShotEvent> event() const { return state_; }

  private:
    static asio::awaitable<std::optional<T>> wait_for_state(
        std::shared_ptr<detail::CompletionState<T>> state) {
        const std::shared_ptr<detail::OneShotEvent> event = state;
        co_await detail::wait_event(event);
        co_return state->value();
    }

    std::shared_ptr<detail::CompletionState<T>> state_;
};

enum class RaceStatus {
    finished,   // the result arrived within the limit
    stopped,    // the producer ended without a result within the limit
    timed_out,  // the limit came first; the result can still be awaited through the handle
};

template <class T>
struct Raced {
    RaceStatus status = RaceStatus::timed_out;
    std::optional<T> value;  // set when status is finished
};

// Races a pending result against a time limit. Giving up abandons only the wait: the producer
// goes on, and its late result stays available through `pending`.
template <class T>
asio::awaitable<Raced<T>> race_with_limit(Pending<T> pending,
                                          std::chrono::steady_clock::duration limit) {
    const bool timed_out = co_await detail::wait_event_for(pending.event(), limit);
    Raced<T> out;
    if (timed_out) {
        out.status = RaceStatus::timed_out;
        co_return out;
    }
    out.value = pending.peek();
    out.status = out.value ? RaceStatus::finished : RaceStatus::stopped;
    co_return out;
}

}  // namespace tallyfern::async
