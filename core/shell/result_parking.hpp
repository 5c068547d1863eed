#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace tovalnex::shell {

// Large answers do not travel through the web channel, which re-encodes every message as JSON
// (a 30 MB notes list took seconds): they are parked here under a random token and the page
// fetches them once, as plain bytes, from the app's own origin. UI thread only.
class ResultParking {
 public:
  // Answers above this size are parked.
  static constexpr qsizetype kThreshold = qsizetype{64} * 1024;
  static constexpr const char* kPathPrefix = "/__bridge/result/";

  QString park(const QByteArray& bytes);
  // The parked bytes, removed from the parking; nothing for an unknown or already taken token.
  std::optional<QByteArray> take(const QString& token);
  void clear() { parked_.clear(); }

 private:
  QHash<QString, QByteArray> parked_;
};

}  // namespace tovalnex::shell
