#include "shell/command_channel.hpp"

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

QString ok(const json& value) {
    return QString::fromStdString(json{{"ok", value}}.dump());
}

QString err(std::string_view sentence) {
    return QString::fromStdString(json{{"err", sentence}}.dump());
}

constexpr std::string_view kRefused = "That window operation is not permitted for this page.";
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
        link_->post([id = call_id_, resolved, text = std::move(text)](CommandChannel& channel) {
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
        link_->post([name = std::move(name), payload = std::move(payload)](CommandChannel& c) {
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

void ChannelLink::post(std::function<void(CommandChannel&)> work) {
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

CommandChannel::CommandChannel(const app_config::AppConfig& config, QWidget* window,
                               OwnPage own_page, QObject* parent)
    : QObject(parent),
      config_(config),
      window_(window),
      own_page_(std::move(own_page)),
      link_(std::make_shared<ChannelLink>(this)) {}

CommandChannel::~CommandChannel() {
    link_->detach();
}

void CommandChannel::set_dispatch(Dispatch dispatch) {
    dispatch_ = std::move(dispatch);
}

void CommandChannel::set_resize_drag(ResizeDrag drag) {
    resize_drag_ = std::move(drag);
}

std::shared_ptr<service::EventSink> CommandChannel::event_sink() {
    return std::make_shared<PageEvents>(link_);
}

void CommandChannel::emit_update_progress(const UpdateProgress& progress) {
    emit_event("update-progress", serialize_update_progress(progress));
}

void CommandChannel::emit_open_screen(std::string_view screen) {
    emit_event("open-screen", json(screen).dump());
}

void CommandChannel::emit_main_window_hidden() {
    emit_event("main-window-hidden", "null");
}

void CommandChannel::emit_event(std::string name, std::string payload_json) {
    if (thread() == QThread::currentThread()) {
        deliver(name, payload_json);
        return;
    }
    link_->post([name = std::move(name), payload = std::move(payload_json)](CommandChannel& c) {
        c.deliver(name, payload);
    });
}

void CommandChannel::deliver(const std::string& name, const std::string& payload_json) {
    if (!own_page_()) {
        return;
    }
    emit eventRaised(QString::fromStdString(name), QString::fromStdString(payload_json));
}

bool CommandChannel::allowed(std::string_view operation) const {
    return config_.permitted(app_config::kMainWindowLabel, operation, own_page_());
}

void CommandChannel::invoke(const QString& name, const QString& args, double callId) {
    std::string command = name.toStdString();
    if (!own_page_()) {
        log::log_warn("window", "refused command {} from a page of another origin", command);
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

QString CommandChannel::listen(const QString&) {
    return allowed(app_config::operation::kListen) ? ok(true) : err(kRefused);
}

QString CommandChannel::currentMonitor() {
    if (!allowed(app_config::operation::kCurrentMonitor)) {
        return err(kRefused);
    }
    QScreen* screen = window_ ? window_->screen() : nullptr;
    if (screen == nullptr) {
        return ok(nullptr);
    }
    const qreal scale = screen->devicePixelRatio();
    return ok({
        {"name", screen->name().toStdString()},
        {"scaleFactor", scale},
        {"position", point(screen->geometry().topLeft(), scale)},
        {"size", extent(screen->geometry().size(), scale)},
        {"workArea",
         {{"position", point(screen->availableGeometry().topLeft(), scale)},
          {"size", extent(screen->availableGeometry().size(), scale)}}},
    });
}

QString CommandChannel::scaleFactor() {
    if (!allowed(app_config::operation::kScaleFactor)) {
        return err(kRefused);
    }
    return window_ ? ok(window_->devicePixelRatioF()) : err(kNoWindow);
}

QString CommandChannel::innerSize() {
    if (!allowed(app_config::operation::kInnerSize)) {
        return err(kRefused);
    }
    if (!window_) {
        return err(kNoWindow);
    }
    return ok(extent(window_->size(), window_->devicePixelRatioF()));
}

QString CommandChannel::startDragging() {
    if (!allowed(app_config::operation::kStartDragging)) {
        return err(kRefused);
    }
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle == nullptr || !handle->startSystemMove()) {
        return err("Tallyfern window could not be moved.");
    }
    return ok(nullptr);
}

QString CommandChannel::startResizeDragging(const QString& direction) {
    if (!allowed(app_config::operation::kStartResizeDragging)) {
        return err(kRefused);
    }
    Qt::Edges edge;
    if (direction == QLatin1String("North")) {
        edge = Qt::TopEdge;
    } else if (direction == QLatin1String("South")) {
        edge = Qt::BottomEdge;
    } else {
        return err("The resize direction must be North or South.");
    }
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle == nullptr || !handle->startSystemResize(edge)) {
        return err("Tallyfern window could not be resized.");
    }
    return ok(nullptr);
}

void CommandChannel::startResizeDrag(const QString& direction, double callId) {
    const auto answer = [link = link_, callId](const QString& text) {
        const json parsed = json::parse(text.toStdString());
        const bool resolved = parsed.contains("ok");
        const std::string value = (resolved ? parsed["ok"] : parsed["err"]).dump();
        link->post([callId, resolved, value](CommandChannel& channel) {
            emit channel.answered(callId, resolved, QString::fromStdString(value));
        });
    };
    const bool known = direction == QLatin1String("North") || direction == QLatin1String("South");
    if (!resize_drag_ || !known || !allowed(app_config::operation::kStartResizeDragging)) {
        answer(startResizeDragging(direction));
        return;
    }
    resize_drag_(direction == QLatin1String("North"),
                 [answer](std::expected<void, std::string> dragged) {
                     answer(dragged ? ok(nullptr) : err(dragged.error()));
                 });
}

}  // namespace tallyfern::shell
