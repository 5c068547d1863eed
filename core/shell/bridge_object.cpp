#include "core/shell/bridge_object.hpp"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include "core/app/page_rules.hpp"
#include "core/shell/main_window.hpp"

namespace tovalnex::shell {

BridgeObject::BridgeObject(Dispatcher& dispatcher, MainWindow& window, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), window_(window) {}

void BridgeObject::invoke(int id, const QString& command, const QString& args_json) {
  QPointer<BridgeObject> self(this);
  dispatcher_.invoke(command.toStdString(), args_json.toStdString(), [self, id](const CommandResult& result) {
    if (self) emit self->answered(id, result.ok(), QString::fromStdString(result.text()));
  });
}

void BridgeObject::openLink(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || !is_external_link_allowed(url.toStdString())) return;
  QDesktopServices::openUrl(parsed);
}

void BridgeObject::closeReady() { window_.finish_close(); }

}  // namespace tovalnex::shell
