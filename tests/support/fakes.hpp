#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/clock.hpp"
#include "platform/environment.hpp"

namespace tallyfern::testing {

// A clock that stands still until told to move.
class FakeClock final : public platform::Clock {
  public:
    explicit FakeClock(Timestamp start = Timestamp::from_unix_seconds(1'780'000'000))
        : now_(start) {}
    Timestamp now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(Timestamp t) {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    void advance_seconds(std::int64_t s) {
        std::lock_guard lock(mutex_);
        now_.seconds += s;
    }

  private:
    mutable std::mutex mutex_;
    Timestamp now_;
};

// An environment made of the variables a test sets; everything else is unset.
class FakeEnvironment final : public platform::Environment {
  public:
    FakeEnvironment() = default;
    FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values)
        : values_(values) {}
    std::optional<std::string> get(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::string(name));
        if (it == values_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    void set(const std::string& name, const std::string& value) {
        std::lock_guard lock(mutex_);
        values_[name] = value;
    }
    void unset(const std::string& name) {
        std::lock_guard lock(mutex_);
        values_.erase(name);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace tallyfern::testing
