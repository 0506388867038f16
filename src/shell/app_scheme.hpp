#pragma once

// The program's own page origin, tallyfern://app: the scheme is registered before the
// application object exists, and a handler serves the embedded asset table from it.

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace tallyfern::shell {

inline constexpr const char* kAppScheme = "tallyfern";
inline constexpr const char* kAppHost = "app";

// Registers the scheme (host syntax, secure, CORS-enabled). Must run before QApplication.
void register_app_scheme();

// tallyfern://app/ followed by the path.
QUrl app_url(const QString& path);

// Whether the address is of the program's own page origin.
bool is_app_origin(const QUrl& url);

// Answers GET requests for tallyfern://app/<key> from the asset table; any other method is
// refused, any other host or unknown key is not found.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace tallyfern::shell
