#pragma once

// The blocking pool: threads for synchronous work (provider fetches, credential probes) so that
// the runtime's threads never block. It is elastic: a job that no idle thread can take gets a
// new thread, so a job abandoned at its time limit keeps its thread without delaying later jobs.
// Idle threads end after a keep-alive period. The pool owns every thread it starts and joins
// them all before it is destroyed.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

#include "async/completion.hpp"

namespace tallyfern::async {

struct BlockingPoolOptions {
    // How long an idle thread waits for another job before it ends.
    std::chrono::steady_clock::duration idle_keep_alive = std::chrono::seconds(10);
    // Beyond this many threads, jobs queue for the next free thread.
    std::size_t max_threads = 512;
};

// What a job's Pending holds: its return value, or std::monostate for a job returning void.
template <class F>
using BlockingResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate,
                                          std::invoke_result_t<F&>>;

// Installed in a runtime's io_context as an Asio service, so any task can reach it through its
// executor (see blocking_pool_of).
class BlockingPool final : public asio::execution_context::service {
  public:
    using key_type = BlockingPool;
    static asio::execution_context::id id;

    explicit BlockingPool(asio::execution_context& context);
    BlockingPool(asio::execution_context& context, BlockingPoolOptions options);
    ~BlockingPool() override;

    // Runs `job` on a pool thread. The Pending gets the job's value, or is stopped when the job
    // throws or is dropped unrun because the pool shut down.
    template <class F>
    Pending<BlockingResult<F>> submit(F job) {
        using R = BlockingResult<F>;
        struct Task {
            Pending<R> pending;
            F fn;
            ~Task() { pending.set_stopped(); }  // no effect once a value is set
            void run() {
                try {
                    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                        fn();
                        pending.set_value(std::monostate{});
                    } else {
                        pending.set_value(fn());
                    }
                } catch (...) {
                    pending.set_stopped();
                }
            }
        };
        std::unique_ptr<Task> task(new Task{Pending<R>(), std::move(job)});
        Pending<R> out = task->pending;
        post([task = std::move(task)]() mutable { task->run(); });
        return out;
    }

    // Lower level: runs `job` on a pool thread; a job dropped at shutdown is destroyed unrun.
    void post(std::move_only_function<void()> job);

    // Stops taking jobs: new and queued jobs are dropped, idle threads end, running jobs finish.
    void stop();
    // Waits until every thread has ended, at most `limit`; true when none is left.
    bool wait_stopped(std::chrono::steady_clock::duration limit);
    // After stop: waits for every running job to end and joins every thread.
    void join();

    std::size_t thread_count() const;
    std::size_t idle_count() const;

    struct Shared;

  private:
    void shutdown() override;

    std::shared_ptr<Shared> shared_;
};

// The blocking pool of the runtime that owns `ex`.
inline BlockingPool& blocking_pool_of(const asio::any_io_executor& ex) {
    return asio::use_service<BlockingPool>(asio::query(ex, asio::execution::context));
}

// Runs `job` on the blocking pool of the runtime that owns `ex`.
template <class F>
Pending<BlockingResult<F>> spawn_blocking(const asio::any_io_executor& ex, F job) {
    return blocking_pool_of(ex).submit(std::move(job));
}

}  // namespace tallyfern::async
