#include "async/runtime.hpp"

#include <algorithm>
#include <exception>

#include "async/waiter.hpp"
#include "log/log.hpp"

namespace tallyfern::async {

void log_detached_failure(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log::log_error("runtime", "a background task ended by an exception: {}", e.what());
    } catch (...) {
        log::log_error("runtime", "a background task ended by an exception of unknown type");
    }
}

Runtime::Runtime(RuntimeOptions options)
    : options_(options), io_(std::make_unique<asio::io_context>()) {
    pool_ = &asio::make_service<BlockingPool>(*io_, options_.blocking);
    work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        io_->get_executor());
    std::size_t n = options_.worker_threads;
    if (n == 0) {
        n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    }
    threads_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        threads_.emplace_back([io = io_.get()] { io->run(); });
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::block_on(asio::awaitable<void> task) {
    auto promise = std::make_shared<std::promise<void>>();
    auto result = promise->get_future();
    asio::co_spawn(executor(), std::move(task), [promise](std::exception_ptr error) {
        if (error) {
            promise->set_exception(error);
        } else {
            promise->set_value();
        }
    });
    result.get();
}

void Runtime::shutdown() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    work_.reset();
    io_->stop();
    for (auto& t : threads_) {
        t.join();
    }
    threads_.clear();
    pool_->stop();
    if (!pool_->wait_stopped(options_.shutdown_grace)) {
        // A blocking job may yet post its result to this io_context, so the context must outlive
        // it: every job ends within its own limits, and its thread is joined before the context
        // goes.
        log::log_warn("runtime", "shutdown waits for {} blocking job(s) still running",
                      pool_->thread_count());
        pool_->join();
    }
    // Tasks still waiting on a primitive will never run again; dropping them lets their frames,
    // and what the frames hold, go with the context.
    asio::use_service<detail::ParkedRegistry>(*io_).drop_all();
    io_.reset();
}

}  // namespace tallyfern::async
