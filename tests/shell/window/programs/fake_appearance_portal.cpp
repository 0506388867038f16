// A stand-in for the desktop's appearance portal on the session bus, for whole-program tests.
// It answers Read("org.freedesktop.appearance", "color-scheme") with the scheme given as its
// argument (0 no preference, 1 dark, 2 light), prints "ready" once it owns the portal's name,
// and for each scheme then read as a line on standard input takes it and emits SettingChanged.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

class Portal final : public QDBusVirtualObject {
  public:
    explicit Portal(uint scheme) : scheme_(scheme) {}

    void set_scheme(uint scheme) {
        scheme_ = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_)));
        QDBusConnection::sessionBus().send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kInterface) ||
            message.member() != QLatin1String("Read")) {
            return false;
        }
        const QList<QVariant> args = message.arguments();
        if (args.size() != 2 || args[0].toString() != QLatin1String("org.freedesktop.appearance") ||
            args[1].toString() != QLatin1String("color-scheme")) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("Requested setting not found")));
            return true;
        }
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_)));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }

  private:
    uint scheme_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const uint scheme = argc > 1 ? static_cast<uint>(std::stoul(argv[1])) : 0;
    Portal portal(scheme);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(kPath, &portal) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake_appearance_portal: the portal's name is taken\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string line;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        line.append(buffer, static_cast<std::size_t>(got));
        for (auto end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
            const std::string word = line.substr(0, end);
            line.erase(0, end + 1);
            if (!word.empty()) {
                portal.set_scheme(static_cast<uint>(std::stoul(word)));
            }
        }
    });
    return QCoreApplication::exec();
}
