/*
 * Gives the app its own URL scheme and answers the page's requests under it. A GET to the app's
 * origin gets either a parked bridge answer, recognised by its path prefix, or an embedded
 * resource; other requests are denied. Both kinds of reply are served from a memory buffer.
 */
#include "core/shell/app_scheme.hpp"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "core/app/page_rules.hpp"

namespace tovalnex::shell {
namespace {
const QString kResourceRoot = QStringLiteral(":/ui");
}

QUrl app_url(const QString& path) {
  QUrl url;
  url.setScheme(QString::fromLatin1(kAppScheme));
  url.setHost(QString::fromLatin1(kAppHost));
  url.setPath(path);
  return url;
}

bool is_app_origin(const QUrl& url) {
  // Qt reports -1 when a URL names no port, so the same host with an explicit port is another
  // origin.
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost) && url.port() == -1;
}

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!is_app_origin(url) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = url.path();
  if (path.startsWith(QLatin1String(ResultParking::kPathPrefix))) {
    auto bytes = parking_.take(path.mid(static_cast<qsizetype>(qstrlen(ResultParking::kPathPrefix))));
    if (!bytes) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The job reads the buffer after this method has returned. As its child, the buffer lives
    // exactly as long as the job needs it.
    auto* buffer = new QBuffer(job);
    buffer->setData(*bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("application/json"), buffer);
    return;
  }
  // The resolved path can differ from the requested one, so the file opened and its media type
  // both follow the result.
  const auto asset = resolve_asset_path(path.toStdString(), [](const std::string& path) {
    return QFile::exists(kResourceRoot + QString::fromStdString(path));
  });
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QFile file(kResourceRoot + QString::fromStdString(*asset));
  if (!file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(file.readAll());
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(asset_media_type(*asset)), buffer);
}

}  // namespace tovalnex::shell
