#include "core/app/single_instance.hpp"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLockFile>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <system_error>

#include "core/base/app_paths.hpp"
#include "core/base/utf8.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLockFile = "instance.lock";
constexpr QByteArrayView kRequest = "front\n";
constexpr int kAnswerWaitMs = 3000;

// The socket's name: the same for every spelling of the directory, short enough for any platform.
QString socket_name(const fs::path& data_dir) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(data_dir, ec);
  const QByteArray key = QByteArray::fromStdString(path_to_text(ec ? data_dir : canonical));
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
  return QStringLiteral("%1-%2").arg(QString::fromLatin1(kAppIdentifier), QString::fromLatin1(hash));
}

}  // namespace

struct SingleInstance::State {
  fs::path data_dir;
  QString name;
  std::unique_ptr<QLockFile> lock;
  std::unique_ptr<QLocalServer> server;
};

SingleInstance::SingleInstance(fs::path data_dir) : state_(std::make_unique<State>()) {
  state_->name = socket_name(data_dir);
  state_->data_dir = std::move(data_dir);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim(std::function<void()> on_request) {
  std::error_code ec;
  fs::create_directories(state_->data_dir, ec);
  const QString lock_path = QString::fromStdString(path_to_text(state_->data_dir / kLockFile));

  QElapsedTimer waited;
  waited.start();
  for (;;) {
    auto lock = std::make_unique<QLockFile>(lock_path);
    // Held for the whole run: only a holder that is no longer running leaves a stale lock.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
      state_->lock = std::move(lock);
      break;
    }
    if (lock->error() != QLockFile::LockFailedError) {
      // No lock can be had at all (a read-only folder): run rather than refuse to start.
      return Outcome::first;
    }
    QLocalSocket socket;
    socket.connectToServer(state_->name);
    if (socket.waitForConnected(kAnswerWaitMs)) {
      socket.write(kRequest.data(), kRequest.size());
      socket.waitForBytesWritten(kAnswerWaitMs);
      socket.waitForReadyRead(kAnswerWaitMs);
      return Outcome::another_running;
    }
    // The holder may be starting and not listen yet, or have just ended.
    if (waited.elapsed() > kAnswerWaitMs) return Outcome::another_running;
    QThread::msleep(50);
  }

  state_->server = std::make_unique<QLocalServer>();
  state_->server->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a holder that crashed is ours to replace: we hold the lock now.
  QLocalServer::removeServer(state_->name);
  state_->server->listen(state_->name);
  QLocalServer* server = state_->server.get();
  QObject::connect(server, &QLocalServer::newConnection, server, [server, on_request = std::move(on_request)] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, on_request] {
        if (!socket->canReadLine()) return;
        if (socket->readLine() == kRequest.toByteArray() && on_request) on_request();
        socket->write("ok\n");
        socket->disconnectFromServer();
      });
    }
  });
  return Outcome::first;
}

}  // namespace tovalnex
