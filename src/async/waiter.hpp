#pragma once

// Building blocks shared by the awaitable primitives: a parked completion handler that resumes
// its owner on the owner's executor, and a one-shot event with plain callbacks.
//
// g++ 12 destroys a temporary twice when it is bound to a reference inside a co_await
// expression (for example a lambda passed straight to asio::async_initiate). Coroutine code here
// therefore names such objects first and passes them with std::move, and keeps co_await out of
// macro arguments. An initiation may be destroyed as soon as its handler has been handed on (the
// task may resume at once on another thread), so it touches only locals after that point.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>

namespace tallyfern::async::detail {

// Something parked that can be let go: its handler is destroyed without running.
class Droppable {
  public:
    virtual ~Droppable() = default;
    virtual void drop() = 0;
};

// Every handler parked on a primitive of a runtime's context. A handler that never runs (its
// primitive is owned by the task that waits on it, say) would keep its task's frame, and all
// the frame holds, alive in a cycle; the runtime drops what is still parked once its threads
// have ended.
class ParkedRegistry final : public asio::execution_context::service {
  public:
    using key_type = ParkedRegistry;
    static inline asio::execution_context::id id;

    explicit ParkedRegistry(asio::execution_context& context)
        : asio::execution_context::service(context) {}

    void add(std::weak_ptr<Droppable> parked) {
        std::lock_guard lock(mutex_);
        if (++added_ % 64 == 0) {
            std::erase_if(parked_, [](const std::weak_ptr<Droppable>& p) { return p.expired(); });
        }
        parked_.push_back(std::move(parked));
    }

    // Destroys every handler still parked, outside the registry's lock.
    void drop_all() {
        std::vector<std::shared_ptr<Droppable>> live;
        {
            std::lock_guard lock(mutex_);
            for (const auto& p : parked_) {
                if (auto held = p.lock()) {
                    live.push_back(std::move(held));
                }
            }
            parked_.clear();
        }
        for (const auto& p : live) {
            p->drop();
        }
    }

  private:
    void shutdown() override {}

    std::mutex mutex_;
    std::size_t added_ = 0;
    std::vector<std::weak_ptr<Droppable>> parked_;
};

// A completion handler waiting for a primitive. Calling it posts the handler to its associated
// executor (never runs it inline), and keeps that executor's work count up while parked, so the
// runtime does not run out of work while a task waits. It is known to its context's registry,
// which may drop it at shutdown.
template <class... Args>
class Parked {
  public:
    Parked() = default;

    template <class Handler>
    explicit Parked(Handler&& handler) : state_(std::make_shared<State>()) {
        auto tracked = asio::prefer(asio::get_associated_executor(handler),
                                    asio::execution::outstanding_work.tracked);
        auto& registry =
            asio::use_service<ParkedRegistry>(asio::query(tracked, asio::execution::context));
        state_->fn = [h = std::forward<Handler>(handler),
                      ex = std::move(tracked)](Args... args) mutable {
            asio::post(ex, [h = std::move(h), ... args = std::move(args)]() mutable {
                std::move(h)(std::move(args)...);
            });
        };
        registry.add(state_);
    }

    explicit operator bool() const {
        if (!state_) {
            return false;
        }
        std::lock_guard lock(state_->mutex);
        return static_cast<bool>(state_->fn);
    }

    // Resumes the owner once; later calls do nothing.
    void operator()(Args... args) {
        if (!state_) {
            return;
        }
        std::move_only_function<void(Args...)> fn;
        {
            std::lock_guard lock(state_->mutex);
            fn = std::move(state_->fn);
            state_->fn = nullptr;
        }
        if (fn) {
            fn(std::move(args)...);
        }
    }

  private:
    struct State final : Droppable {
        std::mutex mutex;
        std::move_only_function<void(Args...)> fn;
        void drop() override {
            std::move_only_function<void(Args...)> gone;
            std::lock_guard lock(mutex);
            gone.swap(fn);
            // `gone` is destroyed after the lock is released: declared first, it ends last.
        }
    };

    std::shared_ptr<State> state_;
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
