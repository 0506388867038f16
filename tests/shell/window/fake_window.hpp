#pragma once

// A window "main" in memory: it records the requests made of it, answers reads from its fields
// and fails the requests named in `failing`, which the Qt window never does.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/panel_window.hpp"

namespace tallyfern::shell::testing {

class FakeWindow final : public PanelWindow {
  public:
    // Physical geometry.
    QPoint position{480, 100};
    QSize outer{320, 600};
    QSize inner{320, 600};
    double scale = 1.0;
    std::optional<QRect> work = QRect(0, 0, 1280, 1024);

    std::optional<bool> is_visible = false;
    std::optional<bool> is_minimised = false;
    std::optional<bool> is_focused = false;
    std::optional<bool> dark_theme = false;

    bool is_resizable = false;
    bool skip_taskbar = false;
    bool on_top = false;
    std::optional<Rgba> background;
    std::optional<Rgba> webview_background;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> calls;
    std::vector<MemoryTarget> memory_targets;
    std::set<std::string> failing;

    std::optional<QPoint> outer_position() const override { return position; }
    std::optional<QSize> outer_size() const override { return outer; }
    std::optional<QSize> inner_size() const override { return inner; }
    std::optional<double> scale_factor() const override { return scale; }
    std::optional<QRect> work_area() const override { return work; }
    bool has_native_window() const override { return true; }
    bool set_logical_size(double width, double height) override {
        if (!request("set_logical_size")) {
            return false;
        }
        outer = inner = QSize(static_cast<int>(width * scale), static_cast<int>(height * scale));
        return true;
    }
    bool move_resize(const QRect& rect) override {
        if (!request("move_resize")) {
            return false;
        }
        position = rect.topLeft();
        outer = inner = rect.size();
        return true;
    }
    bool set_size_limits(const QSize&, const QSize&) override { return request("set_size_limits"); }
    bool set_resizable(bool on) override { return request("set_resizable", is_resizable, on); }
    bool resizable() const override { return is_resizable; }

    std::optional<bool> visible() const override { return is_visible; }
    std::optional<bool> minimised() const override { return is_minimised; }
    std::optional<bool> focused() const override { return is_focused; }
    bool show() override {
        if (!request("show")) {
            return false;
        }
        is_visible = true;
        return true;
    }
    bool hide() override {
        if (!request("hide")) {
            return false;
        }
        is_visible = false;
        is_focused = false;
        return true;
    }
    bool focus() override {
        if (!request("focus")) {
            return false;
        }
        is_focused = true;
        return true;
    }
    bool unminimise() override {
        if (!request("unminimise")) {
            return false;
        }
        is_minimised = false;
        return true;
    }
    bool move_to(const QPoint& p) override {
        if (!request("move_to")) {
            return false;
        }
        position = p;
        return true;
    }
    bool centre() override { return request("centre"); }
    bool set_skip_taskbar(bool on) override {
        return request("set_skip_taskbar", skip_taskbar, on);
    }
    bool set_always_on_top(bool on) override { return request("set_always_on_top", on_top, on); }
    bool set_decorations(bool on) override { return request("set_decorations") && !on; }
    std::expected<void, std::string> set_theme(std::optional<bool>) override {
        if (!request("set_theme")) {
            return std::unexpected(std::string("the theme could not be set"));
        }
        return {};
    }
    std::optional<bool> theme_is_dark() const override { return dark_theme; }
    std::expected<void, std::string> set_background(const Rgba& colour) override {
        if (!request("set_background")) {
            return std::unexpected(std::string("the background could not be set"));
        }
        background = colour;
        return {};
    }
    std::expected<void, std::string> set_webview_background(const Rgba& colour) override {
        if (!request("set_webview_background")) {
            return std::unexpected(std::string("the webview background could not be set"));
        }
        webview_background = colour;
        return {};
    }
    bool emit_event(std::string_view name, const std::string& payload) override {
        if (!request("emit_event")) {
            return false;
        }
        events.emplace_back(std::string(name), payload);
        return true;
    }
    bool schedule_memory_target(MemoryTarget level) override {
        memory_targets.push_back(level);
        return request("schedule_memory_target");
    }

    int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }

  private:
    bool request(const std::string& name) {
        calls.push_back(name);
        return !failing.contains(name);
    }
    bool request(const std::string& name, bool& field, bool value) {
        if (!request(name)) {
            return false;
        }
        field = value;
        return true;
    }
};

}  // namespace tallyfern::shell::testing
