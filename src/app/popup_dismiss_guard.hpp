#pragma once

// The popup dismiss generation: every window operation that shows or moves the panel moves it,
// and a delayed dismiss check hides the popup only when it has not moved since focus was lost.

#include <atomic>
#include <cstdint>

namespace tallyfern::app {

class PopupDismissGuard {
  public:
    // The new generation.
    std::uint64_t advance() { return generation_.fetch_add(1) + 1; }
    std::uint64_t current() const { return generation_.load(); }

  private:
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tallyfern::app
