#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "core/bridge/command_table.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/shell/result_parking.hpp"

namespace tovalnex::shell {

// What the bridge object needs from the window and its page.
struct PageAccess {
  // Whether the page is the app's own (its origin); any other page reaches nothing.
  std::function<bool()> is_app_page;
  // Hands a link to the system's default handler (browser, mail client).
  std::function<void(const QUrl&)> open_external;
  // The page has finished what it had to do before the window closes.
  std::function<void()> close_ready;
};

// The one object the page sees on the web channel. Calls carry {id, command, args}; answers come
// back by id, always on the UI thread, also for commands that ran on a worker. Commands are the
// page's only way into the core; the link opener and the close report belong to the shell alone
// and are no commands, so they appear in no command list.
class BridgeObject : public QObject {
  Q_OBJECT
  // The commands closing does not wait for, from the command table: the shim needs no list of its own.
  Q_PROPERTY(QStringList abandonedOnClose READ abandoned_on_close CONSTANT)
 public:
  BridgeObject(Dispatcher& dispatcher, const CommandTable& table, ResultParking& parking, PageAccess page,
               QObject* parent = nullptr);

  QStringList abandoned_on_close() const { return abandoned_on_close_; }

 public slots:
  void invoke(int id, const QString& command, const QString& args_json);
  // Hands an allowed link (http, https, mailto, tel) to the system.
  void openLink(const QString& url);
  void closeReady();

 signals:
  // kind: "error" (payload is the error text), "json" (payload is the JSON text) or "parked"
  // (payload is the token under which the JSON text waits at the app's origin).
  void answered(int id, const QString& kind, const QString& payload);

 private:
  bool from_app_page() const;

  Dispatcher& dispatcher_;
  ResultParking& parking_;
  PageAccess page_;
  QStringList abandoned_on_close_;
};

}  // namespace tovalnex::shell
