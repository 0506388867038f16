#pragma once

// The script the shell puts into the page before any page script runs: Qt's QWebChannel client,
// on which the page builds its side of the page channel (web/src/host/channel-bridge.ts).

#include <QString>

namespace tallyfern::shell {

// The source of qwebchannel.js from the QtWebChannel library's resources; empty when missing.
QString web_channel_client_source();

}  // namespace tallyfern::shell
