#include "shell/restart.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "log/log.hpp"

namespace tallyfern::shell {

void restart_into(SingleInstance& instance, const std::filesystem::path& launch_path) {
    instance.release();
    if (!QProcess::startDetached(QString::fromStdString(launch_path.string()), QStringList{})) {
        log::log_warn("updates", "the updated program could not be started");
    }
    QCoreApplication::exit(0);
}

}  // namespace tallyfern::shell
