#include "async/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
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
    // Every thread the pool started and has not joined yet: running ones, and ended ones that
    // the next post or stop joins.
    std::unordered_map<std::thread::id, std::thread> running;
    std::vector<std::thread> ended;

    static void run_thread(Shared* self, Job first) {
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
        // The thread cannot join itself: it hands its handle to whoever takes the lock next.
        if (auto handle = self->running.extract(std::this_thread::get_id())) {
            self->ended.push_back(std::move(handle.mapped()));
        }
        if (--self->threads == 0) {
            self->all_ended.notify_all();
        }
    }

    void wake_or_expire(std::unique_lock<std::mutex>& lock, Worker& me) {
        me.wake.wait_for(lock, options.idle_keep_alive, [&] { return me.job || stopping; });
    }

    // The handles of ended threads, taken under the lock to be joined outside it.
    std::vector<std::thread> take_ended() {
        std::vector<std::thread> out;
        out.swap(ended);
        return out;
    }
};

namespace {

void join_all(std::vector<std::thread> threads) {
    for (std::thread& t : threads) {
        if (t.joinable()) {
            t.join();
        }
    }
}

}  // namespace

BlockingPool::BlockingPool(asio::execution_context& context)
    : BlockingPool(context, BlockingPoolOptions{}) {}

BlockingPool::BlockingPool(asio::execution_context& context, BlockingPoolOptions options)
    : asio::execution_context::service(context), shared_(std::make_shared<Shared>(options)) {}

BlockingPool::~BlockingPool() {
    stop();
    join();
}

void BlockingPool::post(std::move_only_function<void()> job) {
    std::vector<std::thread> finished;
    Job dropped;  // destroyed unrun after the lock is released
    {
        std::lock_guard lock(shared_->mutex);
        finished = shared_->take_ended();
        if (shared_->stopping) {
            dropped = std::move(job);
        } else if (!shared_->idle.empty()) {
            Worker* w = shared_->idle.back();
            shared_->idle.pop_back();
            w->job = std::move(job);
            w->wake.notify_one();
        } else if (shared_->threads >= shared_->options.max_threads) {
            shared_->overflow.push_back(std::move(job));
        } else {
            // Started under the lock: the thread cannot end before its handle is kept.
            try {
                std::thread thread(&Shared::run_thread, shared_.get(), std::move(job));
                ++shared_->threads;
                const auto id = thread.get_id();
                shared_->running.emplace(id, std::move(thread));
            } catch (...) {
                // No thread could be made: the job is dropped (its Pending stops).
            }
        }
    }
    join_all(std::move(finished));
}

void BlockingPool::stop() {
    std::deque<Job> dropped;
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        dropped.swap(shared_->overflow);
        finished = shared_->take_ended();
        for (Worker* w : shared_->idle) {
            w->wake.notify_one();
        }
    }
    join_all(std::move(finished));
}

bool BlockingPool::wait_stopped(std::chrono::steady_clock::duration limit) {
    std::vector<std::thread> finished;
    bool none_left = false;
    {
        std::unique_lock lock(shared_->mutex);
        none_left = shared_->all_ended.wait_for(lock, limit, [&] { return shared_->threads == 0; });
        finished = shared_->take_ended();
    }
    join_all(std::move(finished));
    return none_left;
}

void BlockingPool::join() {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->all_ended.wait(lock, [&] { return shared_->threads == 0; });
        threads = shared_->take_ended();
    }
    join_all(std::move(threads));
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
    join();
}

}  // namespace tallyfern::async
