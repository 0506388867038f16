#pragma once

// An unbounded many-to-one channel. Sending never waits; the channel closes when its last sender
// is dropped, after which the receiver drains what is queued and then gets none.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "async/waiter.hpp"

namespace tallyfern::async {

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    Parked<> waiter;  // the receiver, while it waits
};

}  // namespace detail

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel();

template <class T>
class ChannelSender {
  public:
    ChannelSender(const ChannelSender& other) : state_(other.state_) { retain(); }
    ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
    ChannelSender& operator=(ChannelSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~ChannelSender() { release(); }

    // Queues a value; false (and the value is dropped) when the receiver is gone or this sender
    // was closed.
    bool send(T value) {
        if (!state_) {
            return false;
        }
        detail::Parked<> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) {
                return false;
            }
            state_->queue.push_back(std::move(value));
            waiter = std::move(state_->waiter);
        }
        waiter();
        return true;
    }

    // Drops this sender now instead of at destruction.
    void close() {
        release();
        state_.reset();
    }

  private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>();
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}

    void retain() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    void release() {
        if (!state_) {
            return;
        }
        detail::Parked<> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                waiter = std::move(state_->waiter);
            }
        }
        waiter();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
  public:
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
    }

    // The next value in sending order; none once every sender is gone and the queue is empty.
    // One receive at a time.
    asio::awaitable<std::optional<T>> receive() {
        auto state = state_;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->queue.empty()) {
                    std::optional<T> out(std::move(state->queue.front()));
                    state->queue.pop_front();
                    co_return out;
                }
                if (state->senders == 0) {
                    co_return std::nullopt;
                }
            }
            auto init = [state](auto handler) {
                detail::Parked<> parked(std::move(handler));
                {
                    std::lock_guard lock(state->mutex);
                    if (state->queue.empty() && state->senders > 0) {
                        state->waiter = std::move(parked);
                        return;
                    }
                }
                parked();
            };
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
                std::move(init), asio::use_awaitable);
        }
    }

  private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>();
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel with one sender (copy it for more) and its receiver.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace tallyfern::async
