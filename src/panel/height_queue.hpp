#pragma once

// The unbounded channel of height messages from the session to its writer thread. Closing it
// stands for every sender being gone: waits return what is left, then nothing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tallyfern::panel {

struct HeightMessage {
    // The panel-state revision when the message was sent.
    std::uint64_t revision = 0;
    std::uint32_t height = 0;
};

class HeightQueue {
  public:
    // False once the queue is closed (the message is dropped).
    bool send(HeightMessage message);
    void close();
    // Waits without limit; nothing once closed and drained.
    std::optional<HeightMessage> receive();
    // Waits at most `limit`; nothing on a time-out or once closed and drained.
    std::optional<HeightMessage> receive_for(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<HeightMessage> messages_;
    bool closed_ = false;
};

}  // namespace tallyfern::panel
