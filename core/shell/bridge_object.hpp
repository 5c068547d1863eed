#pragma once

#include <QObject>
#include <QString>
#include <QWebEnginePage>

#include "core/bridge/dispatcher.hpp"
#include "core/shell/result_parking.hpp"

namespace tovalnex::shell {

class MainWindow;


// The one object the page sees on the web channel. Calls carry {id, command, args}; answers come
// back by id, always on the UI thread, also for commands that ran on a worker.
class BridgeObject : public QObject {
  Q_OBJECT
 public:
  BridgeObject(Dispatcher& dispatcher, MainWindow& window, QWebEnginePage& page, ResultParking& parking,
               QObject* parent = nullptr);

 public slots:
  void invoke(int id, const QString& command, const QString& args_json);
  // The link opener: hands an allowed link to the system's default handler.
  void openLink(const QString& url);
  // The page has finished what it had to do before the window closes.
  void closeReady();

 signals:
  // kind: "error" (payload is the error text), "json" (payload is the JSON text) or "parked"
  // (payload is the token under which the JSON text waits at the app's origin).
  void answered(int id, const QString& kind, const QString& payload);

 private:
  bool from_app_page() const;

  Dispatcher& dispatcher_;
  MainWindow& window_;
  QWebEnginePage& page_;
  ResultParking& parking_;
};

}  // namespace tovalnex::shell
