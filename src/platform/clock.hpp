#pragma once

#include "model/timestamp.hpp"

namespace tallyfern::platform {

// The wall clock in UTC. Injected wherever "now" matters, so tests can fix it.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
};

class SystemClock final : public Clock {
  public:
    Timestamp now() const override { return Timestamp::from_sys(std::chrono::system_clock::now()); }
};

}  // namespace tallyfern::platform
