/*
 * Keys each answer by a fresh random UUID and erases the entry on its first take, so a second take
 * finds nothing.
 */
#include "core/shell/result_parking.hpp"

#include <QUuid>

namespace tovalnex::shell {

QString ResultParking::park(const QByteArray& bytes) {
  QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
  parked_.insert(token, bytes);
  return token;
}

std::optional<QByteArray> ResultParking::take(const QString& token) {
  auto it = parked_.find(token);
  if (it == parked_.end()) return std::nullopt;
  // Moved out first, since erase destroys the entry.
  QByteArray bytes = std::move(it.value());
  parked_.erase(it);
  return bytes;
}

}  // namespace tovalnex::shell
