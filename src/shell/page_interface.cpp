#include "shell/page_interface.hpp"

#include <QFile>

namespace tallyfern::shell {

QString web_channel_client_source() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace tallyfern::shell
