#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyfern::platform {

// Reads environment variables. The program reads the environment only through this, so tests can
// supply their own values.
class Environment {
  public:
    virtual ~Environment() = default;
    // The variable's value, or nothing when it is unset.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process environment.
class ProcessEnvironment final : public Environment {
  public:
    std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace tallyfern::platform
