#include "async/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tallyfern::async {

asio::execution_context::id BlockingPool::id;

namespace {

using Job = std::move_only_function<void()>;

// One thread's mailbox: submit hands a job straight to an idle thread.
struct Worker {
    std::condition_variable wake;
    std::optional<Job> job;
};

}  // namespace

struct BlockingPool::Shared {
    explicit Shared(BlockingPoolOptions opts) : options(opts) {}

    const BlockingPoolOptions options;
    mutable std::mutex mutex;
    std::condition_variable all_ended;
    std::size_t threads = 0;
    std::vector<Worker*> idle;  // most recently idle last
    std::deque<Job> overflow;   // jobs beyond max_threads
    bool stopping = false;

    static void run_thread(std::shared_ptr<Shared> self, Job first) {
        Worker me;
        Job job = std::move(first);
        std::unique_lock lock(self->mutex);
        for (;;) {
            lock.unlock();
            job();
            job = nullptr;  // destroy the job outside the lock
            lock.lock();
            if (!self->overflow.empty()) {
                job = std::move(self->overflow.front());
                self->overflow.pop_front();
                continue;
            }
            if (self->stopping) {
                break;
            }
            self->idle.push_back(&me);
            self->wake_or_expire(lock, me);
            if (me.job) {
                job = std::move(*me.job);
                me.job.reset();
                continue;
            }
            std::erase(self->idle, &me);
            break;
        }
        if (--self->threads == 0) {
            self->all_ended.notify_all();
        }
    }

    void wake_or_expire(std::unique_lock<std::mutex>& lock, Worker& me) {
        me.wake.wait_for(lock, options.idle_keep_alive, [&] { return me.job || stopping; });
    }
};

BlockingPool::BlockingPool(asio::execution_context& context)
    : BlockingPool(context, BlockingPoolOptions{}) {}

BlockingPool::BlockingPool(asio::execution_context& context, BlockingPoolOptions options)
    : asio::execution_context::service(context), shared_(std::make_shared<Shared>(options)) {}

BlockingPool::~BlockingPool() {
    stop();
}

void BlockingPool::post(std::move_only_function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) {
        lock.unlock();
        return;  // `job` is destroyed unrun
    }
    if (!shared_->idle.empty()) {
        Worker* w = shared_->idle.back();
        shared_->idle.pop_back();
        w->job = std::move(job);
        w->wake.notify_one();
        return;
    }
    if (shared_->threads >= shared_->options.max_threads) {
        shared_->overflow.push_back(std::move(job));
        return;
    }
    ++shared_->threads;
    lock.unlock();
    try {
        std::thread(&Shared::run_thread, shared_, std::move(job)).detach();
    } catch (...) {
        // No thread could be made: the job is dropped (its Pending stops).
        lock.lock();
        if (--shared_->threads == 0) {
            shared_->all_ended.notify_all();
        }
    }
}

void BlockingPool::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        dropped.swap(shared_->overflow);
        for (Worker* w : shared_->idle) {
            w->wake.notify_one();
        }
    }
}

bool BlockingPool::wait_stopped(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(shared_->mutex);
    return shared_->all_ended.wait_for(lock, limit, [&] { return shared_->threads == 0; });
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

std::size_t BlockingPool::idle_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

void BlockingPool::shutdown() {
    stop();
}

}  // namespace tallyfern::async
