#include "core/shell/bridge_object.hpp"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include "core/app/page_rules.hpp"
#include "core/shell/app_scheme.hpp"
#include "core/shell/main_window.hpp"

namespace tovalnex::shell {

BridgeObject::BridgeObject(Dispatcher& dispatcher, MainWindow& window, QWebEnginePage& page, ResultParking& parking,
                           QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), window_(window), page_(page), parking_(parking) {}

// Only the app's own page may reach the core; the view never leaves its origin, and this holds
// even if it somehow did.
bool BridgeObject::from_app_page() const { return is_app_origin(page_.url()); }

void BridgeObject::invoke(int id, const QString& command, const QString& args_json) {
  if (!from_app_page()) {
    emit answered(id, QStringLiteral("error"), QStringLiteral("Command ") + command + QStringLiteral(" not allowed by ACL"));
    return;
  }
  QPointer<BridgeObject> self(this);
  dispatcher_.invoke(command.toStdString(), args_json.toStdString(), [self, id](const CommandResult& result) {
    if (!self) return;
    const std::string& text = result.text();
    if (!result.ok()) {
      emit self->answered(id, QStringLiteral("error"), QString::fromStdString(text));
    } else if (static_cast<qsizetype>(text.size()) > ResultParking::kThreshold) {
      emit self->answered(id, QStringLiteral("parked"), self->parking_.park(QByteArray::fromStdString(text)));
    } else {
      emit self->answered(id, QStringLiteral("json"), QString::fromStdString(text));
    }
  });
}

void BridgeObject::openLink(const QString& url) {
  if (!from_app_page()) return;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || !is_external_link_allowed(url.toStdString())) return;
  QDesktopServices::openUrl(parsed);
}

void BridgeObject::closeReady() { window_.finish_close(); }

}  // namespace tovalnex::shell
