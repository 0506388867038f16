#include "panel/height_queue.hpp"

namespace tallyfern::panel {

bool HeightQueue::send(HeightMessage message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        messages_.push_back(message);
    }
    ready_.notify_one();
    return true;
}

void HeightQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<HeightMessage> HeightQueue::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !messages_.empty(); });
    if (messages_.empty()) {
        return std::nullopt;
    }
    HeightMessage message = messages_.front();
    messages_.pop_front();
    return message;
}

std::optional<HeightMessage> HeightQueue::receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [this] { return closed_ || !messages_.empty(); }) ||
        messages_.empty()) {
        return std::nullopt;
    }
    HeightMessage message = messages_.front();
    messages_.pop_front();
    return message;
}

}  // namespace tallyfern::panel
