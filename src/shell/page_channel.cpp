#include "shell/page_channel.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "model/state_payloads.hpp"

namespace tallyfern::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kRefused = "That window operation is not permitted for this page.";
constexpr std::string_view kRefusedCommand = "That command is not permitted for this page.";
constexpr std::string_view kNoWindow = "Tallyfern window is unavailable.";

class PageReply final : public ChannelReply {
  public:
    PageReply(std::shared_ptr<ChannelLink> link, double call_id, std::string name)
        : link_(std::move(link)), call_id_(call_id), name_(std::move(name)) {}

    ~PageReply() override {
        if (!answered_.load()) {
            reject(json("Command " + name_ + " ended without an answer.").dump());
        }
    }

    void resolve(std::string text) override { answer(true, std::move(text)); }
    void reject(std::string text) override { answer(false, std::move(text)); }

  private:
    void answer(bool resolved, std::string text) {
        if (answered_.exchange(true)) {
            return;
        }
        link_->post([id = call_id_, resolved, text = std::move(text)](PageChannel& channel) {
            emit channel.answered(id, resolved, QString::fromStdString(text));
        });
    }

    std::shared_ptr<ChannelLink> link_;
    double call_id_;
    std::string name_;
    std::atomic<bool> answered_{false};
};

class PageEvents final : public service::EventSink {
  public:
    explicit PageEvents(std::shared_ptr<ChannelLink> link) : link_(std::move(link)) {}

    void emit_usage_state(const UsageState& state) override {
        post("usage-state", serialize_usage_state(state));
    }
    void emit_settings_state(const SettingsState& state) override {
        post("settings-state", serialize_settings_state(state));
    }
    void emit_update_progress(const UpdateProgress& progress) override {
        post("update-progress", serialize_update_progress(progress));
    }
    void post(std::string name, std::string payload) {
        link_->post([name = std::move(name), payload = std::move(payload)](PageChannel& c) {
            c.emit_event(name, payload);
        });
    }

  private:
    std::shared_ptr<ChannelLink> link_;
};

json point(const QPoint& p, qreal scale) {
    return {{"x", std::lround(p.x() * scale)}, {"y", std::lround(p.y() * scale)}};
}

json extent(const QSize& s, qreal scale) {
    return {{"width", std::lround(s.width() * scale)}, {"height", std::lround(s.height() * scale)}};
}

}  // namespace

void ChannelLink::post(std::function<void(PageChannel&)> work) {
    const std::lock_guard lock(mutex_);
    if (channel_ == nullptr) {
        return;
    }
    // Queued work dies with the channel if the channel goes first.
    QMetaObject::invokeMethod(
        channel_, [channel = channel_, work = std::move(work)] { work(*channel); },
        Qt::QueuedConnection);
}

void ChannelLink::detach() {
    const std::lock_guard lock(mutex_);
    channel_ = nullptr;
}

PageChannel::PageChannel(const app_config::AppConfig& config, QWidget* window, OwnPage own_page,
                         QObject* parent)
    : QObject(parent),
      config_(config),
      window_(window),
      own_page_(std::move(own_page)),
      link_(std::make_shared<ChannelLink>(this)) {}

PageChannel::~PageChannel() {
    link_->detach();
}

void PageChannel::set_dispatch(Dispatch dispatch) {
    dispatch_ = std::move(dispatch);
}

void PageChannel::set_resize_drag(ResizeDrag drag) {
    resize_drag_ = std::move(drag);
}

void PageChannel::set_listen_hook(std::function<void(const std::string&)> hook) {
    listen_hook_ = std::move(hook);
}

std::shared_ptr<service::EventSink> PageChannel::event_sink() {
    return std::make_shared<PageEvents>(link_);
}

void PageChannel::emit_update_progress(const UpdateProgress& progress) {
    emit_event("update-progress", serialize_update_progress(progress));
}

void PageChannel::emit_open_screen(std::string_view screen) {
    emit_event("open-screen", json(screen).dump());
}

void PageChannel::emit_main_window_hidden() {
    emit_event("main-window-hidden", "null");
}

void PageChannel::emit_event(std::string name, std::string payload_json) {
    if (thread() == QThread::currentThread()) {
        deliver(name, payload_json);
        return;
    }
    link_->post([name = std::move(name), payload = std::move(payload_json)](PageChannel& c) {
        c.deliver(name, payload);
    });
}

void PageChannel::deliver(const std::string& name, const std::string& payload_json) {
    if (!own_page_()) {
        return;
    }
    emit eventRaised(QString::fromStdString(name), QString::fromStdString(payload_json));
}

bool PageChannel::allowed(std::string_view operation) const {
    return config_.permitted(app_config::kMainWindowLabel, operation, own_page_());
}

void PageChannel::answer(double call_id, const Outcome& outcome) {
    const std::string text = outcome ? outcome->dump() : json(outcome.error()).dump();
    emit answered(call_id, outcome.has_value(), QString::fromStdString(text));
}

void PageChannel::invoke(const QString& name, const QString& args, double callId) {
    std::string command = name.toStdString();
    if (!own_page_()) {
        log::log_warn("window", "refused command {} from a page of another origin", command);
        answer(callId, std::unexpected(std::string(kRefusedCommand)));
        return;
    }
    // Names only: the arguments carry API keys and pairing codes.
    log::log_debug("window", "command {}", command);
    auto reply = std::make_shared<PageReply>(link_, callId, command);
    if (!dispatch_) {
        reply->reject(json("Tallyfern backend is unavailable.").dump());
        return;
    }
    dispatch_(std::move(command), args.toStdString(), std::move(reply));
}

void PageChannel::operate(const QString& operation, const QString& argument, double callId) {
    const std::string name = operation.toStdString();
    if (name == "startResizeDragging") {
        start_resize_drag(argument, callId);
        return;
    }
    struct Entry {
        std::string_view name;
        std::string_view permission;
        Outcome (PageChannel::*run)() const;
    };
    static constexpr Entry kOperations[] = {
        {"listen", app_config::operation::kListen, nullptr},
        {"currentMonitor", app_config::operation::kCurrentMonitor, &PageChannel::current_monitor},
        {"scaleFactor", app_config::operation::kScaleFactor, &PageChannel::scale_factor},
        {"innerSize", app_config::operation::kInnerSize, &PageChannel::inner_size},
        {"startDragging", app_config::operation::kStartDragging, &PageChannel::start_dragging},
    };
    for (const Entry& entry : kOperations) {
        if (entry.name != name) {
            continue;
        }
        if (!allowed(entry.permission)) {
            answer(callId, std::unexpected(std::string(kRefused)));
        } else if (entry.run == nullptr) {
            answer(callId, json(true));
            if (listen_hook_) {
                listen_hook_(argument.toStdString());
            }
        } else {
            answer(callId, (this->*entry.run)());
        }
        return;
    }
    answer(callId, std::unexpected("There is no window operation " + name + "."));
}

PageChannel::Outcome PageChannel::current_monitor() const {
    QScreen* screen = window_ ? window_->screen() : nullptr;
    if (screen == nullptr) {
        return json(nullptr);
    }
    const qreal scale = screen->devicePixelRatio();
    return json{
        {"name", screen->name().toStdString()},
        {"scaleFactor", scale},
        {"position", point(screen->geometry().topLeft(), scale)},
        {"size", extent(screen->geometry().size(), scale)},
        {"workArea",
         {{"position", point(screen->availableGeometry().topLeft(), scale)},
          {"size", extent(screen->availableGeometry().size(), scale)}}},
    };
}

PageChannel::Outcome PageChannel::scale_factor() const {
    if (!window_) {
        return std::unexpected(std::string(kNoWindow));
    }
    return json(window_->devicePixelRatioF());
}

PageChannel::Outcome PageChannel::inner_size() const {
    if (!window_) {
        return std::unexpected(std::string(kNoWindow));
    }
    return extent(window_->size(), window_->devicePixelRatioF());
}

PageChannel::Outcome PageChannel::start_dragging() const {
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle == nullptr || !handle->startSystemMove()) {
        return std::unexpected(std::string("Tallyfern window could not be moved."));
    }
    return json(nullptr);
}

PageChannel::Outcome PageChannel::window_manager_resize(Qt::Edges edge) const {
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle == nullptr || !handle->startSystemResize(edge)) {
        return std::unexpected(std::string("Tallyfern window could not be resized."));
    }
    return json(nullptr);
}

void PageChannel::start_resize_drag(const QString& direction, double call_id) {
    if (!allowed(app_config::operation::kStartResizeDragging)) {
        answer(call_id, std::unexpected(std::string(kRefused)));
        return;
    }
    const bool north = direction == QLatin1String("North");
    if (!north && direction != QLatin1String("South")) {
        answer(call_id,
               std::unexpected(std::string("The resize direction must be North or South.")));
        return;
    }
    if (!resize_drag_) {
        answer(call_id, window_manager_resize(north ? Qt::TopEdge : Qt::BottomEdge));
        return;
    }
    // Answered from the drag's end, through the channel's thread while the channel lives.
    resize_drag_(north, [link = link_, call_id](std::expected<void, std::string> dragged) {
        link->post([call_id, dragged = std::move(dragged)](PageChannel& channel) {
            channel.answer(call_id, dragged ? Outcome(json(nullptr))
                                            : Outcome(std::unexpected(dragged.error())));
        });
    });
}

}  // namespace tallyfern::shell
