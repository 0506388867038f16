#pragma once

// The page's way to the core, published on the page's QWebChannel as "tallyfern": command calls
// answered once each, the core's events, and the window operations the page is granted. Calls
// are answered, and events delivered, only while the page shows the program's own origin.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_config/app_config.hpp"
#include "model/payload_update.hpp"
#include "service/event_sink.hpp"

namespace tallyfern::shell {

class PageChannel;

// The one answer of one call: compact JSON text, resolved or rejected. Safe to use from any
// thread; the answer reaches the page on the GUI thread. A reply dropped unanswered rejects.
class ChannelReply {
  public:
    virtual ~ChannelReply() = default;
    virtual void resolve(std::string json) = 0;
    virtual void reject(std::string json) = 0;
};

// Hands work to the channel's thread while the channel lives; afterwards posts nothing.
class ChannelLink {
  public:
    explicit ChannelLink(PageChannel* channel) : channel_(channel) {}
    void post(std::function<void(PageChannel&)> work);
    void detach();

  private:
    std::mutex mutex_;
    PageChannel* channel_;
};

class PageChannel final : public QObject {
    Q_OBJECT
  public:
    // Runs one command: the name as sent, the argument text as sent (normally a JSON object),
    // and the reply to answer exactly once.
    using Dispatch =
        std::function<void(std::string name, std::string args, std::shared_ptr<ChannelReply>)>;
    // Whether the page currently shows the program's own origin.
    using OwnPage = std::function<bool()>;

    PageChannel(const app_config::AppConfig& config, QWidget* window, OwnPage own_page,
                QObject* parent = nullptr);
    ~PageChannel() override;

    void set_dispatch(Dispatch dispatch);
    // The window's resize drag from the north (true) or south edge, answering `done` when it
    // ends; without one the window manager's drag is asked for.
    using ResizeDragDone = std::function<void(std::expected<void, std::string>)>;
    using ResizeDrag = std::function<void(bool north, ResizeDragDone done)>;
    void set_resize_drag(ResizeDrag drag);
    // Told of each event the page is allowed to listen to, as it asks.
    void set_listen_hook(std::function<void(const std::string&)> hook);

    // The core's events for the page, queued onto this channel's thread from any thread.
    std::shared_ptr<service::EventSink> event_sink();
    void emit_update_progress(const UpdateProgress& progress);
    void emit_open_screen(std::string_view screen);
    void emit_main_window_hidden();
    // Any event by name with its JSON payload; from any thread.
    void emit_event(std::string name, std::string payload_json);

    // --- called by the page; each call is answered once through "answered" with its call id:
    // resolved with the JSON value, or rejected with a JSON sentence (a command's own failure
    // value as the dispatcher gives it). A page of another origin is refused. ---
    Q_INVOKABLE void invoke(const QString& name, const QString& args, double callId);
    // A window operation: listen (argument: the event name), currentMonitor, scaleFactor,
    // innerSize, startDragging, or startResizeDragging (argument: North or South; answered once
    // the drag has ended).
    Q_INVOKABLE void operate(const QString& operation, const QString& argument, double callId);

  signals:
    void answered(double callId, bool ok, const QString& json);
    void eventRaised(const QString& name, const QString& payload);

  private:
    friend class ChannelLink;
    using Outcome = std::expected<nlohmann::json, std::string>;
    bool allowed(std::string_view operation) const;
    void answer(double call_id, const Outcome& outcome);
    Outcome current_monitor() const;
    Outcome scale_factor() const;
    Outcome inner_size() const;
    Outcome start_dragging() const;
    Outcome window_manager_resize(Qt::Edges edge) const;
    void start_resize_drag(const QString& direction, double call_id);
    void deliver(const std::string& name, const std::string& payload_json);

    const app_config::AppConfig& config_;
    QPointer<QWidget> window_;
    OwnPage own_page_;
    Dispatch dispatch_;
    ResizeDrag resize_drag_;
    std::function<void(const std::string&)> listen_hook_;
    std::shared_ptr<ChannelLink> link_;
};

}  // namespace tallyfern::shell
