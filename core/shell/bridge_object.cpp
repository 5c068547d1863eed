/*
 * Carries the page's calls to the dispatcher and sends each result back as a signal with the
 * caller's id. A long result is parked and only its token is sent, while errors and shorter
 * results travel in the signal itself.
 */
#include "core/shell/bridge_object.hpp"

#include <QPointer>

#include "core/app/page_rules.hpp"

namespace tovalnex::shell {

BridgeObject::BridgeObject(Dispatcher& dispatcher, const CommandTable& table, ResultParking& parking, PageAccess page,
                           QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), parking_(parking), page_(std::move(page)) {
  // The names are copied once, here, so commands must be in the table before this object is built.
  table.for_each([this](const Command& command) {
    if (command.on_close == OnClose::abandon) abandoned_on_close_.append(QString::fromStdString(command.name));
  });
}

// Only the app's own page may reach the core; the view never leaves its origin, and this holds
// even if it somehow did.
bool BridgeObject::from_app_page() const { return page_.is_app_page && page_.is_app_page(); }

void BridgeObject::invoke(int id, const QString& command, const QString& args_json) {
  // A refused call is still answered, so its caller is not left waiting for this id.
  if (!from_app_page()) {
    emit answered(id, QStringLiteral("error"),
                  QStringLiteral("Command ") + command + QStringLiteral(" not allowed by ACL"));
    return;
  }
  // A worker's result can arrive after this object is destroyed; the guarded pointer is then null
  // and the result is dropped.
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
  if (!from_app_page() || !page_.open_external) return;
  // Strict parsing rejects a malformed link instead of repairing it into something else.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || !is_external_link_allowed(url.toStdString())) return;
  page_.open_external(parsed);
}

void BridgeObject::closeReady() {
  if (page_.close_ready) page_.close_ready();
}

}  // namespace tovalnex::shell
