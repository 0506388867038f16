#include "shell/tray.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <utility>

#include "app/setup_host.hpp"
#include "tray_icon/builtin_resources.hpp"
#include "tray_icon/tray_presentation.hpp"

namespace tallyfern::shell {

namespace {

// The window Qt embeds into an XEmbed tray host.
constexpr const char* kEmbeddedTrayIcon = "QSystemTrayIconSys";
// The wait for a tray host that draws the icon itself.
constexpr std::chrono::milliseconds kHostDrawnIconWait{150};

class FirstTrayPaint final : public QObject {
  public:
    FirstTrayPaint(std::function<void()> work, std::chrono::milliseconds limit)
        : QObject(QCoreApplication::instance()), work_(std::move(work)) {
        bool embedded = false;
        for (const QWidget* widget : QApplication::allWidgets()) {
            embedded = embedded || widget->inherits(kEmbeddedTrayIcon);
        }
        if (embedded) {
            QCoreApplication::instance()->installEventFilter(this);
        }
        QTimer::singleShot(embedded ? limit : std::min(limit, kHostDrawnIconWait), this,
                           [this] { finish(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->inherits(kEmbeddedTrayIcon)) {
            // The paint is flushed to the display once its event has been handled.
            QTimer::singleShot(0, this, [this] { finish(); });
        }
        return false;
    }

  private:
    void finish() {
        if (!work_) {
            return;
        }
        QCoreApplication::instance()->removeEventFilter(this);
        QGuiApplication::sync();
        std::exchange(work_, {})();
        deleteLater();
    }

    std::function<void()> work_;
};

}  // namespace

void after_first_tray_paint(std::function<void()> work, std::chrono::milliseconds limit) {
    new FirstTrayPaint(std::move(work), limit);
}

void record_tray_event(WindowPositioner& positioner, const TrayIconEvent& event) {
    if (event.kind == TrayEventKind::DoubleClick) {
        return;
    }
    const QRect area =
        event.tray_rect.isEmpty() ? QRect(event.position, QSize(1, 1)) : event.tray_rect;
    const QScreen* screen = qGuiApp != nullptr ? QGuiApplication::screenAt(area.center()) : nullptr;
    const double r = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    positioner.record_tray_rect(
        QRect(static_cast<int>(area.x() * r), static_cast<int>(area.y() * r),
              static_cast<int>(area.width() * r), static_cast<int>(area.height() * r)));
}

bool TrayLink::has_tray() const {
    std::lock_guard lock(mutex_);
    return host_ != nullptr && has_tray_;
}

void TrayLink::post(std::function<void(QSystemTrayIcon&)> work) {
    std::lock_guard lock(mutex_);
    if (host_ == nullptr) {
        return;
    }
    if (QThread::currentThread() == host_->thread()) {
        if (QSystemTrayIcon* tray = host_->tray(app::kTrayIconId)) {
            work(*tray);
        }
        return;
    }
    QMetaObject::invokeMethod(
        host_,
        [host = host_, work = std::move(work)] {
            if (QSystemTrayIcon* tray = host->tray(app::kTrayIconId)) {
                work(*tray);
            }
        },
        Qt::QueuedConnection);
}

TrayHost::TrayHost(QObject* parent) : QObject(parent), link_(std::make_shared<TrayLink>(this)) {}

TrayHost::~TrayHost() {
    std::lock_guard lock(link_->mutex_);
    link_->host_ = nullptr;
    link_->has_tray_ = false;
}

QSystemTrayIcon* TrayHost::tray(std::string_view id) const {
    return id == app::kTrayIconId ? tray_.get() : nullptr;
}

void TrayHost::install(std::unique_ptr<QSystemTrayIcon> tray, std::unique_ptr<QMenu> menu) {
    tray_ = std::move(tray);
    menu_ = std::move(menu);
    std::lock_guard lock(link_->mutex_);
    link_->has_tray_ = tray_ != nullptr;
}

void TrayHost::remove(std::string_view id) {
    if (id != app::kTrayIconId) {
        return;
    }
    {
        std::lock_guard lock(link_->mutex_);
        link_->has_tray_ = false;
    }
    tray_.reset();
    menu_.reset();
}

std::expected<void, std::string> build_tray(TrayHost& host, std::shared_ptr<const WindowApp> app) {
    auto menu = std::make_unique<QMenu>();
    for (const TrayMenuItem& item : kTrayMenu) {
        if (item.id.empty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.text.data(), item.text.size()));
        action->setData(QString::fromUtf8(item.id.data(), item.id.size()));
        QObject::connect(action, &QAction::triggered, menu.get(),
                         [app, id = std::string(item.id)] { on_tray_menu_event(*app, id); });
    }
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        return std::unexpected(std::string("Tallyfern application icon is unavailable"));
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return std::unexpected(std::string("no system tray is available in this session"));
    }
    auto tray = std::make_unique<QSystemTrayIcon>(icon);
    tray->setToolTip(tray_tooltip_markup(tray_icon::kTrayTooltipHeader));
    tray->setContextMenu(menu.get());
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, tray.get(),
                     [app, tray = tray.get()](QSystemTrayIcon::ActivationReason reason) {
                         for (const TrayIconEvent& event :
                              tray_icon_events(reason, tray->geometry(), QCursor::pos())) {
                             on_tray_icon_event(*app, event);
                         }
                     });
    tray->show();
    host.install(std::move(tray), std::move(menu));
    return {};
}

void on_tray_icon_event(const WindowApp& app, const TrayIconEvent& event) {
    if (app.panel && app.panel->positioner) {
        record_tray_event(*app.panel->positioner, event);
    }
    if (event.kind == TrayEventKind::Click && event.button == TrayMouseButton::Left &&
        event.state == TrayButtonState::Up) {
        toggle_main_window(app);
    }
}

void on_tray_menu_event(const WindowApp& app, std::string_view id) {
    if (id == "open") {
        // A focus-loss hide still pending stands down.
        app.advance_guard();
        if (PanelWindow* window = app.find_main()) {
            show_panel_window(*window, app);
        }
    } else if (id == "settings" || id == "customize") {
        emit_open_screen(app, id);
    } else if (id == "quit") {
        if (PanelWindow* window = app.find_main()) {
            record_panel_height_and_settle(*window, *app.panel);
        }
        if (app.exit) {
            app.exit(0);
        }
    }
}

std::vector<TrayIconEvent> tray_icon_events(QSystemTrayIcon::ActivationReason reason,
                                            QRect tray_rect, QPoint pointer) {
    TrayIconEvent event;
    event.tray_rect = tray_rect;
    event.position = pointer;
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return {event};
        case QSystemTrayIcon::Context:
            event.button = TrayMouseButton::Right;
            return {event};
        case QSystemTrayIcon::MiddleClick:
            event.button = TrayMouseButton::Middle;
            return {event};
        case QSystemTrayIcon::DoubleClick: {
            TrayIconEvent twice = event;
            twice.kind = TrayEventKind::DoubleClick;
            return {event, twice};
        }
        case QSystemTrayIcon::Unknown:
            break;
    }
    return {};
}

std::expected<QIcon, std::string> load_default_window_icon() {
    const auto png = tray_icon::builtin_tray_png();
    QImage image;
    if (!image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) {
        return std::unexpected(std::string("the packaged image is not a readable PNG"));
    }
    return QIcon(QPixmap::fromImage(image));
}

QString tray_tooltip_markup(std::string_view tooltip) {
    return Qt::convertFromPlainText(QString::fromUtf8(tooltip.data(), tooltip.size()));
}

void TrayPresenter::update_tray_presentation(const UsageState& usage, const AppSettings& settings) {
    if (!link_->has_tray()) {
        return;
    }
    const tray_icon::TrayPresentation presentation =
        tray_icon::build_tray_presentation(usage, settings, *registry_);
    const QString tooltip = tray_tooltip_markup(presentation.tooltip);
    const QImage image =
        QImage(presentation.icon.rgba.data(), static_cast<int>(presentation.icon.width),
               static_cast<int>(presentation.icon.height),
               static_cast<qsizetype>(presentation.icon.width) * 4, QImage::Format_RGBA8888)
            .copy();
    // Qt's setters report no failure.
    link_->post([tooltip](QSystemTrayIcon& tray) { tray.setToolTip(tooltip); });
    link_->post([image](QSystemTrayIcon& tray) { tray.setIcon(QIcon(QPixmap::fromImage(image))); });
}

}  // namespace tallyfern::shell
