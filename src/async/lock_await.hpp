#pragma once

// Waiting for an AsyncLock from Asio: `auto guard = co_await async_acquire(lock);` suspends the
// task until the lock is its own. The task always resumes through its own executor (never
// inside the unlocking call), and keeps that executor's work count up while it waits.
// Header-only, for the areas that run the async runtime.

#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "async/lock.hpp"

namespace tallyfern::async {

template <class CompletionToken = asio::use_awaitable_t<>>
auto async_acquire(AsyncLock& lock, CompletionToken&& token = {}) {
    auto initiate = [&lock](auto handler) {
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        lock.acquire([handler = std::move(handler),
                      work = std::move(work)](AsyncLockGuard guard) mutable {
            asio::post(work, [handler = std::move(handler), guard = std::move(guard)]() mutable {
                std::move(handler)(std::move(guard));
            });
        });
    };
    return asio::async_initiate<CompletionToken, void(AsyncLockGuard)>(std::move(initiate), token);
}

}  // namespace tallyfern::async
