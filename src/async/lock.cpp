#include "async/lock.hpp"

#include <condition_variable>
#include <utility>

namespace tallyfern::async {

AsyncLockGuard& AsyncLockGuard::operator=(AsyncLockGuard&& other) noexcept {
    if (this != &other) {
        unlock();
        lock_ = other.lock_;
        other.lock_ = nullptr;
    }
    return *this;
}

void AsyncLockGuard::unlock() {
    if (lock_ != nullptr) {
        AsyncLock* lock = lock_;
        lock_ = nullptr;
        lock->unlock();
    }
}

void AsyncLock::acquire(Continuation then) {
    {
        std::lock_guard lock(mutex_);
        if (locked_) {
            waiters_.push_back(std::move(then));
            return;
        }
        locked_ = true;
    }
    then(AsyncLockGuard(this));
}

std::optional<AsyncLockGuard> AsyncLock::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) {
        return std::nullopt;
    }
    locked_ = true;
    return AsyncLockGuard(this);
}

AsyncLockGuard AsyncLock::lock_blocking() {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<AsyncLockGuard> guard;
    acquire([&](AsyncLockGuard handed) {
        std::lock_guard lock(mutex);
        guard.emplace(std::move(handed));
        ready.notify_one();
    });
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return guard.has_value(); });
    return std::move(*guard);
}

std::size_t AsyncLock::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void AsyncLock::unlock() {
    Continuation next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    // The lock stays taken and passes straight to the first waiter.
    next(AsyncLockGuard(this));
}

}  // namespace tallyfern::async
