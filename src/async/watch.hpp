#pragma once

// A latest-value change-notification channel. The sender publishes values; each receiver sees
// whether anything was published since it last looked. Values in between may be skipped (only
// the latest is kept), but a publication made after a receiver subscribed is never missed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "async/waiter.hpp"

namespace tallyfern::async {

namespace detail {

template <class T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    std::vector<Parked<>> waiters;
};

}  // namespace detail

template <class T>
class WatchReceiver {
  public:
    // A copy of the latest value, without marking it seen.
    T borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    bool has_changed() const {
        std::lock_guard lock(state_->mutex);
        return state_->version != seen_;
    }

    // Waits until a value this receiver has not seen is published and marks it seen: true. False
    // once the sender is gone and every publication has been seen.
    asio::awaitable<bool> changed() {
        auto state = state_;
        const std::uint64_t seen = seen_;
        auto init = [state, seen](auto handler) {
            detail::Parked<> parked(std::move(handler));
            {
                std::lock_guard lock(state->mutex);
                if (state->version == seen && !state->closed) {
                    state->waiters.push_back(std::move(parked));
                    return;
                }
            }
            parked();
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init),
                                                                             asio::use_awaitable);
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) {
            seen_ = state_->version;
            co_return true;
        }
        co_return false;
    }

  private:
    template <class>
    friend class Watch;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}

    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_;
};

// The sending side. Destroying it closes the channel and releases every waiting receiver.
template <class T>
class Watch {
  public:
    explicit Watch(T initial)
        : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
    ~Watch() { close(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void publish(T value) {
        std::vector<detail::Parked<>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            ++state_->version;
            waiters.swap(state_->waiters);
        }
        for (auto& w : waiters) {
            w();
        }
    }

    void close() {
        std::vector<detail::Parked<>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            waiters.swap(state_->waiters);
        }
        for (auto& w : waiters) {
            w();
        }
    }

    T current() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // How many receivers are parked waiting for the next publication.
    std::size_t waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiters.size();
    }

    // A receiver that has seen the current value, so it wakes on the next publication.
    WatchReceiver<T> subscribe() const {
        std::lock_guard lock(state_->mutex);
        return WatchReceiver<T>(state_, state_->version);
    }

  private:
    std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace tallyfern::async
