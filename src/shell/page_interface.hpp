#pragma once

// The scripts the shell puts into the page before any page script runs: Qt's QWebChannel client
// and the page-side interface (window.__TALLYFERN_HOST__) built on it.

#include <QString>

namespace tallyfern::shell {

// The source of qwebchannel.js from the QtWebChannel library's resources; empty when missing.
QString web_channel_client_source();

// The page-side interface: invoke, listen and the window operations, each returning a promise.
QString page_interface_source();

}  // namespace tallyfern::shell
