#include "shell/app_scheme.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app_config/assets.hpp"

namespace tallyfern::shell {

void register_app_scheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& path) {
    QUrl url;
    url.setScheme(kAppScheme);
    url.setHost(kAppHost);
    url.setPath(path.startsWith('/') ? path : '/' + path);
    return url;
}

bool is_app_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost) &&
           url.port() == -1 && url.userInfo().isEmpty();
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QUrl url = job->requestUrl();
    if (!is_app_origin(url)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    auto asset = app_config::lookup_asset(std::string_view(path.constData(), path.size()));
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer and frees it when the request ends.
    auto* body = new QBuffer(job);
    body->setData(QByteArray(asset->bytes.data(), static_cast<qsizetype>(asset->bytes.size())));
    body->open(QIODevice::ReadOnly);
    job->reply(
        QByteArray(asset->content_type.data(), static_cast<qsizetype>(asset->content_type.size())),
        body);
}

}  // namespace tallyfern::shell
