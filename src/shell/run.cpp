#include "shell/run.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include "app/instance_handover.hpp"
#include "app/process_entry.hpp"
#include "app/setup.hpp"
#include "app_config/app_config.hpp"
#include "async/runtime.hpp"
#include "log/log.hpp"
#include "phone/readings_upload.hpp"
#include "platform/credential_store.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/launch_path.hpp"
#include "platform/shell_opener.hpp"
#include "platform/thread_rules.hpp"
#include "shell/app_scheme.hpp"
#include "shell/command_wiring.hpp"
#include "shell/global_shortcut_x11.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/notifier_dbus.hpp"
#include "shell/page_view.hpp"
#include "shell/panel_window_qt.hpp"
#include "shell/restart.hpp"
#include "shell/setup_host.hpp"
#include "shell/shell_opener_qt.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "shell/webview_environment.hpp"
#include "shell/window_events.hpp"
#include "shell/window_presentation.hpp"
#include "storage/locations.hpp"
#include "updates/managed_install.hpp"

namespace tallyfern::shell {
namespace {

// The page is made at the latest this long after setup when the tray's paint does not come.
constexpr std::chrono::milliseconds kPageAfterTrayLimit{1000};

int report_run_failure(const std::string& error) {
    std::fprintf(stderr, "error while running Tallyfern: %s\n", error.c_str());
    return app::kExitBuildFailure;
}

// Whether the window system can be reached: a display, or a platform chosen explicitly.
bool display_available(const platform::Environment& environment) {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const auto value = environment.get(name); value && !value->empty()) {
            return true;
        }
    }
    return false;
}

int run(int argc, char** argv, RunOptions options) {
    // Managed state installed before the shell is built.
    auto popup_guard = std::make_shared<app::PopupDismissGuard>();
    auto update_coordinator = updates::UpdateCoordinator::create();

    // The configuration, built on a thread of its own with a large stack.
    std::optional<std::expected<app_config::AppConfig, std::string>> created;
    if (auto ran = app::run_on_config_thread([&] { created = app_config::app_config_create(); });
        !ran) {
        std::fprintf(stderr, "%s\n", ran.error().c_str());
        return app::kExitBuildFailure;
    }
    if (!created || !*created) {
        std::fprintf(stderr, "the generated application configuration failed during creation%s%s\n",
                     created ? ": " : "", created ? created->error().c_str() : "");
        return app::kExitBuildFailure;
    }
    const app_config::AppConfig config = std::move(**created);
    const platform::ProcessEnvironment environment;
    const platform::XdgKnownFolders folders(environment);

    // Qt ends the process on its own when it finds no display; say it the program's way first.
    if (!display_available(environment)) {
        return report_run_failure(
            "no display is available (DISPLAY and WAYLAND_DISPLAY are unset)");
    }

    // The webview engine reads its debugging switches and the page's URL scheme before the
    // application exists.
    prepare_webview_environment(argc, argv);
    register_app_scheme();
    begin_software_compositing_setup();
    QApplication application(argc, argv);
    end_software_compositing_setup();
    platform::mark_main_thread();
    QApplication::setApplicationName(QString::fromStdString(config.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(config.version));
    // The tray keeps the program alive while the panel is hidden; exits are explicit.
    QApplication::setQuitOnLastWindowClosed(false);
    if (auto icon = load_default_window_icon()) {
        QApplication::setWindowIcon(*icon);
    } else {
        log::log_warn("lifecycle",
                      "failed to load the default window icon from the application icon resource: "
                      "{}",
                      icon.error());
    }

    // The single-instance service ends a second start here, before any window exists.
    auto socket_path = app::instance_socket_path(environment, folders, config.identifier);
    if (!socket_path) {
        return report_run_failure(socket_path.error());
    }
    SingleInstance instance;
    auto claimed = instance.claim(*socket_path);
    if (!claimed) {
        return report_run_failure(claimed.error());
    }
    if (*claimed == SingleInstance::Claim::HandedOver) {
        return 0;
    }

    const app_config::WindowConfig* main_record = config.window(app_config::kMainWindowLabel);
    std::unique_ptr<QWidget> main_window =
        main_record != nullptr ? create_main_window(*main_record) : nullptr;

    // The page and its engine come after the tray's first paint or at the window's first show,
    // whichever is sooner: the engine's start would hold the tray back.
    PageView panel;
    // Window "main" for the window operations, over the managed state once setup has run.
    auto window_app = std::make_shared<WindowApp>();
    window_app->guard = popup_guard;
    window_app->exit = [](int code) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
            Qt::QueuedConnection);
    };
    window_app->later = [](std::chrono::milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    };
    std::shared_ptr<QtPanelWindow> panel_window;
    std::unique_ptr<MainWindowEvents> window_events;
    std::unique_ptr<SystemTheme> system_theme;
    if (main_window) {
        // The page's colour scheme starts as the desktop's; later changes recolour the surface.
        system_theme = std::make_unique<SystemTheme>();
        set_webview_start_scheme(system_theme->dark().value_or(false));
        panel_window = std::make_shared<QtPanelWindow>(main_window.get());
        // An inspected page keeps running while hidden.
        if (webview_devtools_open()) {
            panel_window->page().set_rest(std::nullopt);
        }
        (void)panel_window->set_skip_taskbar(main_record->skip_taskbar);
        (void)panel_window->set_always_on_top(main_record->always_on_top);
        window_app->main = [window = std::weak_ptr<QtPanelWindow>(panel_window)]() -> PanelWindow* {
            const auto held = window.lock();
            return held && held->widget() != nullptr ? held.get() : nullptr;
        };
        window_events = std::make_unique<MainWindowEvents>(panel_window, window_app);
        panel_window->set_theme_source([theme = system_theme.get()] { return theme->dark(); });
        QObject::connect(
            system_theme.get(), &SystemTheme::changed, window_events.get(),
            [events = window_events.get()](bool dark) { events->system_theme_changed(dark); });
    }
    // A second start handed over: bring the panel forward. Its arguments have no effect.
    QObject::connect(&instance, &SingleInstance::handoverReceived,
                     [window_app] { reveal_main_window(*window_app); });

    // The desktop services after the single instance: the global shortcut, notifications, the
    // opener and launch at login (which starts the program without arguments).
    app::DesktopServices desktop;
    desktop.shortcuts = std::make_shared<X11GlobalShortcut>(environment);
    // The window app reaches the desktop state through its panel context: the state's shortcut
    // handler holds the app weakly, or the two would keep each other alive past exit.
    desktop.toggle_main_window = [app = std::weak_ptr<const WindowApp>(window_app)] {
        if (const auto held = app.lock()) {
            toggle_main_window(*held);
        }
    };
    auto notifier = std::make_shared<DBusNotifier>(
        [window_app] { show_panel_on_notification_response(*window_app); });
    auto opener = std::make_shared<QtShellOpener>(std::make_shared<platform::SystemShellOpener>(
        std::make_shared<platform::ProcessEnvironment>()));
    // A managed install starts its `current` version.
    const auto running = platform::running_program();
    const std::filesystem::path launch_path =
        running ? updates::launch_path_of(*running, platform::program_launch_path())
                : platform::program_launch_path();
    desktop.launch_at_login = platform::system_launch_at_login(folders, config.identifier,
                                                               config.product_name, launch_path);

    const auto runtime = std::make_shared<async::Runtime>();
    ShellSetupHost host(main_window.get(), panel_window, window_app);
    app::SetupEnvironment setup;
    setup.host = &host;
    setup.executor = runtime->executor();
    setup.folders = &folders;
    setup.config = &config;
    setup.constructors = std::move(options.constructors);
    setup.popup_guard = popup_guard;
    setup.update_coordinator = update_coordinator;
    setup.desktop_services = std::move(desktop);
    setup.notifier = notifier;
    setup.phone = std::make_shared<phone::PhoneSyncPusher>(
        storage::application_data_directory(folders, config.identifier),
        std::shared_ptr<const platform::CredentialStore>(platform::system_credential_store()));

    std::optional<app::ManagedState> state;
    // The commands once both the page and the managed state exist.
    bool commands_wired = false;
    const auto wire_commands = [&] {
        if (!state || panel.channel == nullptr || std::exchange(commands_wired, true)) {
            return;
        }
        MainWindowPort port = main_window_port(panel_window, window_app);
        auto restart = [&instance](const std::filesystem::path& launch_path) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&instance, launch_path] { restart_into(instance, launch_path); },
                Qt::QueuedConnection);
        };
        connect_commands(
            *panel.channel,
            command_context_for(*state, runtime, std::move(port),
                                update_commands_for(*state, config, restart, opener), opener));
    };
    if (panel_window) {
        panel_window->page().set_factory([&] {
            set_webview_start_report(log::log_enabled(log::Level::Debug));
            panel = install_page_view(*main_window, config);
            panel_window->page().attach(panel.view, panel.channel);
            panel.channel->set_resize_drag(
                [panel_window](bool north, PageChannel::ResizeDragDone done) {
                    panel_window->run_resize_drag(north, std::move(done));
                });
            host.set_event_sink(panel.channel->event_sink());
            wire_commands();
        });
    }
    QTimer::singleShot(0, &application, [&] {
        auto done = app::setup_app(setup);
        if (!done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            QApplication::exit(1);
            return;
        }
        state = std::move(*done);
        window_app->settings = state->settings;
        wire_commands();
        if (panel_window) {
            after_first_tray_paint(
                [window = std::weak_ptr<QtPanelWindow>(panel_window)] {
                    if (const auto held = window.lock()) {
                        held->page().create();
                    }
                },
                kPageAfterTrayLimit);
        }
    });

    const int code = QApplication::exec();
    // The runtime's tasks may still reach the shell's objects: stop them first, answering the
    // window steps they may be waiting for meanwhile.
    while_serving_main_thread([&runtime] { runtime->shutdown(); });
    return code;
}

}  // namespace

int start_app(int argc, char** argv, RunOptions options) {
    if (const auto code = app::run_headless_sync(argc, argv)) {
        return *code;
    }
    return run(argc, argv, std::move(options));
}

}  // namespace tallyfern::shell
