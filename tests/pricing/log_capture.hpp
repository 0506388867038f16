#pragma once

#include <string>
#include <vector>

#include "log/log.hpp"
#include "support/temp_home.hpp"

namespace tallyfern::testing {

// Sends the program's log to a file of its own for the life of the object.
class LogCapture {
  public:
    LogCapture() { log::log_install_for_testing(dir_.path() / "test.log", log::Level::Debug); }
    ~LogCapture() { log::log_install_for_testing({}, log::Level::Info); }

    std::string text() const { return read_file(dir_.path() / "test.log"); }
    bool contains(const std::string& needle) const {
        return text().find(needle) != std::string::npos;
    }

  private:
    TempDir dir_;
};

}  // namespace tallyfern::testing
