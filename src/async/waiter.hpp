#pragma once

// Building blocks shared by the awaitable primitives: a parked completion handler that resumes
// its owner on the owner's executor, and a one-shot event with plain callbacks.
//
// g++ 12 destroys a temporary twice when it is bound to a reference inside a co_await
// expression (for example a lambda passed straight to asio::async_initiate). Coroutine code here
// therefore names such objects first and passes them with std::move, and keeps co_await out of
// macro arguments. An initiation may be destroyed as soon as its handler has been handed on (the
// task may resume at once on another thread), so it touches only locals after that point.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

namespace tallyfern::async::detail {

// A completion handler waiting for a primitive. Calling it posts the handler to its associated
// executor (never runs it inline), and keeps that executor's work count up while parked, so the
// runtime does not run out of work while a task waits.
template <class... Args>
class Parked {
  public:
    Parked() = default;

    template <class Handler>
    explicit Parked(Handler&& handler) {
        auto tracked = asio::prefer(asio::get_associated_executor(handler),
                                    asio::execution::outstanding_work.tracked);
        fn_ = [h = std::forward<Handler>(handler), ex = std::move(tracked)](Args... args) mutable {
            asio::post(ex, [h = std::move(h), ... args = std::move(args)]() mutable {
                std::move(h)(std::move(args)...);
            });
        };
    }

    explicit operator bool() const { return static_cast<bool>(fn_); }

    // Resumes the owner once; later calls do nothing.
    void operator()(Args... args) {
        if (!fn_) {
            return;
        }
        auto fn = std::move(fn_);
        fn_ = nullptr;
        fn(std::move(args)...);
    }

  private:
    std::move_only_function<void(Args...)> fn_;
};

// A one-shot event. Callbacks registered before it fires run on the firing thread, after the
// internal lock is released; a callback registered afterwards runs at once on the registering
// thread. Callbacks must be short and must not block (they post or flip flags).
class OneShotEvent {
  public:
    using Callback = std::move_only_function<void()>;

    // Returns false when the event had already fired.
    bool fire() {
        std::vector<Callback> callbacks;
        {
            std::lock_guard lock(mutex_);
            if (fired_) {
                return false;
            }
            fired_ = true;
            callbacks.swap(callbacks_);
        }
        for (auto& cb : callbacks) {
            cb();
        }
        return true;
    }

    void on_fire(Callback cb) {
        {
            std::lock_guard lock(mutex_);
            if (!fired_) {
                callbacks_.push_back(std::move(cb));
                return;
            }
        }
        cb();
    }

    bool fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  protected:
    // Lets a subclass store its payload under the same lock before firing.
    template <class Fn>
    bool fire_with(Fn&& store) {
        std::vector<Callback> callbacks;
        {
            std::lock_guard lock(mutex_);
            if (fired_) {
                return false;
            }
            store();
            fired_ = true;
            callbacks.swap(callbacks_);
        }
        for (auto& cb : callbacks) {
            cb();
        }
        return true;
    }
    template <class Fn>
    decltype(auto) read_locked(Fn&& read) const {
        std::lock_guard lock(mutex_);
        return read();
    }

  private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    std::vector<Callback> callbacks_;
};

}  // namespace tallyfern::async::detail
