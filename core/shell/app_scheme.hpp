#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace tovalnex::shell {

// The app's own origin: tovalnex://app/
inline constexpr char kAppScheme[] = "tovalnex";
inline constexpr char kAppHost[] = "app";

QUrl app_url(const QString& path = QStringLiteral("/index.html"));
bool is_app_origin(const QUrl& url);

// Must run before the QApplication is created.
void register_app_scheme();

// Serves the embedded page files, with the fallback rules for missing paths.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace tovalnex::shell
