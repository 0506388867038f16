#include "shell/panel_window_qt.hpp"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace tallyfern::shell {
namespace {

constexpr std::string_view kNotResized = "Tallyfern window could not be resized.";
// One frame of the drag's pointer polling.
constexpr int kDragFrameMs = 16;

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_connection_t* x11_connection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

}  // namespace

void QtPanelWindow::run_resize_drag(bool north, ResizeDragDone done) {
    xcb_connection_t* connection = x11_connection();
    if (!window_ || !resizable_ || connection == nullptr) {
        done(failure(kNotResized));
        return;
    }
    const auto native = static_cast<xcb_window_t>(window_->winId());
    // The pointer's root position (physical) and whether the primary button is down.
    const auto pointer = [connection, native]() -> std::optional<std::pair<int, bool>> {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, native), nullptr);
        if (reply == nullptr) {
            return std::nullopt;
        }
        const std::pair<int, bool> state{reply->root_y, (reply->mask & XCB_BUTTON_MASK_1) != 0};
        std::free(reply);
        return state;
    };
    const auto start = pointer();
    if (!start) {
        done(failure(kNotResized));
        return;
    }
    const QRect from = window_->geometry();
    auto* frame = new QTimer(window_.data());
    frame->setInterval(kDragFrameMs);
    QObject::connect(frame, &QTimer::timeout, frame,
                     [this, frame, pointer, start = *start, from, north, done = std::move(done)] {
                         const auto now = pointer();
                         const bool ended = !window_ || !resizable_ || !now || !now->second;
                         if (window_ && resizable_ && now) {
                             const int delta = static_cast<int>(
                                 std::lround((now->first - start.first) / ratio()));
                             const int height = std::clamp(
                                 from.height() + (north ? -delta : delta), minimum_.height(),
                                 std::max(minimum_.height(), maximum_.height()));
                             QRect to = from;
                             to.setHeight(height);
                             if (north) {
                                 to.moveBottom(from.bottom());
                             }
                             if (to != window_->geometry()) {
                                 place(to);
                             }
                         }
                         if (ended) {
                             frame->stop();
                             frame->deleteLater();
                             done({});
                         }
                     });
    frame->start();
}

void QtPanelWindow::set_theme_source(std::function<std::optional<bool>()> source) {
    theme_source_ = std::move(source);
}

bool QtPanelWindow::apply_net_wm_state() {
    xcb_connection_t* connection = x11_connection();
    if (!window_ || connection == nullptr) {
        return false;
    }
    const auto native = static_cast<xcb_window_t>(window_->winId());
    const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = intern(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t above = intern(connection, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE || above == XCB_ATOM_NONE) {
        return false;
    }
    // The property, keeping the states others set.
    std::vector<xcb_atom_t> atoms;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, native, state, XCB_ATOM_ATOM, 0, 1024),
            nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            atoms.assign(data, data + count);
        }
        std::free(reply);
    }
    std::erase_if(atoms, [&](xcb_atom_t a) { return a == skip || a == above; });
    if (skip_taskbar_) {
        atoms.push_back(skip);
    }
    if (always_on_top_) {
        atoms.push_back(above);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, native, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    // A shown window asks the window manager.
    if (window_->isVisible()) {
        xcb_window_t root = XCB_WINDOW_NONE;
        if (xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data) {
            root = screen->root;
        }
        for (const auto& [atom, on] :
             {std::pair{skip, skip_taskbar_}, std::pair{above, always_on_top_}}) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = native;
            message.type = state;
            message.data.data32[0] = on ? 1 : 0;  // add or remove
            message.data.data32[1] = atom;
            message.data.data32[3] = 1;  // from an application
            xcb_send_event(
                connection, 0, root,
                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&message));
        }
    }
    xcb_flush(connection);
    return true;
}

}  // namespace tallyfern::shell
