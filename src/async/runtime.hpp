#pragma once

// The task runtime: one io_context run by a pool of threads, with its blocking pool. Tasks are
// C++20 coroutines (asio::awaitable); they never block their thread, and blocking work goes to
// the blocking pool.

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "async/blocking_pool.hpp"
#include "async/completion.hpp"

namespace tallyfern::async {

struct RuntimeOptions {
    // Threads that run tasks; 0 picks the number of processors (at least 2).
    std::size_t worker_threads = 0;
    BlockingPoolOptions blocking;
    // How long shutdown waits for blocking jobs quietly before it logs that it waits for them.
    std::chrono::steady_clock::duration shutdown_grace = std::chrono::seconds(2);
};

// Spawns a task on `ex`; the Pending gets its value, or is stopped when the task throws.
template <class T>
Pending<T> spawn(const asio::any_io_executor& ex, asio::awaitable<T> task) {
    Pending<T> out;
    asio::co_spawn(ex, std::move(task), [out](std::exception_ptr error, T value) {
        if (error) {
            out.set_stopped();
        } else {
            out.set_value(std::move(value));
        }
    });
    return out;
}

inline Pending<std::monostate> spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    Pending<std::monostate> out;
    asio::co_spawn(ex, std::move(task), [out](std::exception_ptr error) {
        if (error) {
            out.set_stopped();
        } else {
            out.set_value(std::monostate{});
        }
    });
    return out;
}

// Writes what a task nobody waits for threw to the log.
void log_detached_failure(std::exception_ptr error) noexcept;

// Spawns a task nobody waits for; an exception ends it and is logged.
inline void spawn_detached(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    asio::co_spawn(ex, std::move(task), [](std::exception_ptr error) {
        if (error) {
            log_detached_failure(error);
        }
    });
}

class Runtime {
  public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return io_->get_executor(); }
    BlockingPool& blocking_pool() { return *pool_; }

    template <class T>
    Pending<T> spawn(asio::awaitable<T> task) {
        return async::spawn(executor(), std::move(task));
    }
    Pending<std::monostate> spawn(asio::awaitable<void> task) {
        return async::spawn(executor(), std::move(task));
    }
    void spawn_detached(asio::awaitable<void> task) {
        async::spawn_detached(executor(), std::move(task));
    }

    // Runs a task and waits for it from a thread outside the runtime (the shell, tests);
    // rethrows what the task threw. Never call it from a runtime thread.
    template <class T>
    T block_on(asio::awaitable<T> task) {
        auto promise = std::make_shared<std::promise<T>>();
        auto result = promise->get_future();
        asio::co_spawn(executor(), std::move(task), [promise](std::exception_ptr error, T value) {
            if (error) {
                promise->set_exception(error);
            } else {
                promise->set_value(std::move(value));
            }
        });
        return result.get();
    }
    void block_on(asio::awaitable<void> task);

    // Stops the runtime: the task threads end (tasks still suspended are dropped), then running
    // blocking jobs finish; one still running after the grace period is logged and waited for.
    // Called by the destructor; never call it from a runtime or blocking-pool thread.
    void shutdown();

  private:
    RuntimeOptions options_;
    std::unique_ptr<asio::io_context> io_;
    BlockingPool* pool_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

}  // namespace tallyfern::async
