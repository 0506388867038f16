#pragma once

// The desktop of a test process, started on first use and kept until the process ends: a bare
// X server (Xvfb), a private D-Bus session bus and a Qt GUI application on both.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tallyfern::testing {

class DesktopSession {
  public:
    // The session, or null (with the reason) when Xvfb or dbus-daemon is not installed.
    static DesktopSession* get(std::string* why_not);

    const std::string& display() const { return display_; }
    // Runs the event loop until `done` holds; false when the limit passed first.
    bool process_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Runs the event loop for this long (a key held down, for instance).
    void process_for(std::chrono::milliseconds duration);
    // Runs xdotool on this display; its exit code.
    int xdotool(const std::vector<std::string>& arguments);

    struct Processes;

  private:
    std::string display_;
    std::string xdotool_;
};

}  // namespace tallyfern::testing
