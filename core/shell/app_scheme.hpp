#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include "core/shell/result_parking.hpp"

namespace tovalnex::shell {

// The app's own origin: tovalnex://app/
inline constexpr char kAppScheme[] = "tovalnex";
inline constexpr char kAppHost[] = "app";

QUrl app_url(const QString& path = QStringLiteral("/index.html"));
bool is_app_origin(const QUrl& url);

// Must run before the QApplication is created.
void register_app_scheme();

// Serves the embedded page files, with the fallback rules for missing paths.
// Also hands out the bridge's parked answers.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit AppSchemeHandler(ResultParking& parking, QObject* parent = nullptr)
      : QWebEngineUrlSchemeHandler(parent), parking_(parking) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  ResultParking& parking_;
};

}  // namespace tovalnex::shell
