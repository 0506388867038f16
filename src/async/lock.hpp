#pragma once

// A first-come, first-served lock for the settings writers. Asking for it never blocks: the
// caller hands over a continuation that receives the guard once the lock is its own. Tasks on
// the async runtime wait through settings/async_lock_await.hpp; plain threads may block with
// lock_blocking().

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tallyfern::async {

class AsyncLock;

// Ownership of an AsyncLock; unlocks when destroyed or moved from. The lock must outlive it.
class AsyncLockGuard {
  public:
    AsyncLockGuard(AsyncLockGuard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    AsyncLockGuard& operator=(AsyncLockGuard&& other) noexcept;
    AsyncLockGuard(const AsyncLockGuard&) = delete;
    AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;
    ~AsyncLockGuard() { unlock(); }

    bool owns_lock() const { return lock_ != nullptr; }
    void unlock();

  private:
    friend class AsyncLock;
    explicit AsyncLockGuard(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_;
};

class AsyncLock {
  public:
    using Continuation = std::move_only_function<void(AsyncLockGuard)>;

    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    // When the lock is free, takes it and runs `then` at once on this thread; otherwise queues
    // `then`, which runs on the thread that hands the lock over. Continuations must not block:
    // they post their work elsewhere or flip a flag.
    void acquire(Continuation then);
    std::optional<AsyncLockGuard> try_lock();
    // Waits on this thread; never call it from a task of the async runtime.
    AsyncLockGuard lock_blocking();

    // The number of callers waiting.
    std::size_t waiting() const;

  private:
    friend class AsyncLockGuard;
    void unlock();

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<Continuation> waiters_;
};

}  // namespace tallyfern::async
