#pragma once

// Values behind a lock that is marked poisoned when an operation fails (throws) while holding
// it. Later operations on a poisoned value do nothing and report that, so callers take their
// fallback instead of trusting half-changed state.

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace tallyfern::service {

namespace detail {

// Runs `body(value)`; nothing when poisoned, or when `body` throws, which poisons the lock.
template <class Value, class F>
auto run_poisonable(bool& poisoned, Value& value, F&& body) {
    using R = std::invoke_result_t<F, Value&>;
    if constexpr (std::is_void_v<R>) {
        if (poisoned) {
            return false;
        }
        try {
            std::forward<F>(body)(value);
            return true;
        } catch (...) {
            poisoned = true;
            return false;
        }
    } else {
        if (poisoned) {
            return std::optional<R>();
        }
        try {
            return std::optional<R>(std::forward<F>(body)(value));
        } catch (...) {
            poisoned = true;
            return std::optional<R>();
        }
    }
}

}  // namespace detail

// A value behind a mutex. `with` returns the body's result as an optional (a bool for a void
// body): empty (false) when the lock is poisoned.
template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    template <class F>
    auto with(F&& body) {
        std::lock_guard lock(mutex_);
        return detail::run_poisonable(poisoned_, value_, std::forward<F>(body));
    }
    // The same, with the value seen const.
    template <class F>
    auto with(F&& body) const {
        std::lock_guard lock(mutex_);
        const T& value = value_;
        return detail::run_poisonable(poisoned_, value, std::forward<F>(body));
    }

  private:
    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    T value_{};
};

// A value behind a read-write lock. Readers see it const; a reader that throws poisons it too.
template <class T>
class SharedGuarded {
  public:
    SharedGuarded() = default;
    explicit SharedGuarded(T value) : value_(std::move(value)) {}

    template <class F>
    auto read(F&& body) const {
        std::shared_lock lock(mutex_);
        // Readers may run together, so the flag is only ever set, never cleared.
        bool poisoned = poisoned_.load();
        const T& value = value_;
        auto result = detail::run_poisonable(poisoned, value, std::forward<F>(body));
        if (poisoned) {
            poisoned_.store(true);
        }
        return result;
    }

    template <class F>
    auto write(F&& body) {
        std::unique_lock lock(mutex_);
        bool poisoned = poisoned_.load();
        auto result = detail::run_poisonable(poisoned, value_, std::forward<F>(body));
        poisoned_.store(poisoned);
        return result;
    }

  private:
    mutable std::shared_mutex mutex_;
    mutable std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace tallyfern::service
