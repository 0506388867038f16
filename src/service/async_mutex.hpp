#pragma once

// A first-come, first-served lock for tasks. Waiting suspends the task instead of blocking its
// thread, so it may be held across co_await (which a std::mutex never may). Header-only, so any
// area that has Asio can use it.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "service/async_waiter.hpp"

namespace tallyfern::service {

class AsyncMutex;

// Ownership of an AsyncMutex; unlocks when destroyed. The mutex must outlive its guards.
class AsyncLockGuard {
  public:
    AsyncLockGuard(AsyncLockGuard&& other) noexcept : mutex_(other.mutex_) {
        other.mutex_ = nullptr;
    }
    AsyncLockGuard& operator=(AsyncLockGuard&& other) noexcept;
    AsyncLockGuard(const AsyncLockGuard&) = delete;
    AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;
    ~AsyncLockGuard() { unlock(); }

    bool owns_lock() const { return mutex_ != nullptr; }
    void unlock();

  private:
    friend class AsyncMutex;
    explicit AsyncLockGuard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
};

class AsyncMutex {
  public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock; waiters get it in the order they asked. Unlocking hands the lock
    // straight to the first waiter, so a newcomer never overtakes the queue.
    asio::awaitable<AsyncLockGuard> lock();
    std::optional<AsyncLockGuard> try_lock();

    // The number of tasks waiting (for diagnostics and tests).
    std::size_t waiting() const;

  private:
    friend class AsyncLockGuard;
    void unlock();

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<detail::Parked<>> waiters_;
};

// Implementation.
inline AsyncLockGuard& AsyncLockGuard::operator=(AsyncLockGuard&& other) noexcept {
    if (this != &other) {
        unlock();
        mutex_ = other.mutex_;
        other.mutex_ = nullptr;
    }
    return *this;
}

inline void AsyncLockGuard::unlock() {
    if (mutex_ != nullptr) {
        auto* m = mutex_;
        mutex_ = nullptr;
        m->unlock();
    }
}

inline asio::awaitable<AsyncLockGuard> AsyncMutex::lock() {
    auto init = [this](auto handler) {
        detail::Parked<> parked(std::move(handler));
        {
            std::lock_guard lock(mutex_);
            if (locked_) {
                waiters_.push_back(std::move(parked));
                return;
            }
            locked_ = true;
        }
        parked();
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(init),
                                                                         asio::use_awaitable);
    // Either taken above or handed over by unlock(); locked_ is true and ours.
    co_return AsyncLockGuard(this);
}

inline std::optional<AsyncLockGuard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) {
        return std::nullopt;
    }
    locked_ = true;
    return AsyncLockGuard(this);
}

inline std::size_t AsyncMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

inline void AsyncMutex::unlock() {
    detail::Parked<> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

}  // namespace tallyfern::service
