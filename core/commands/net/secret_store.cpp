#include "core/commands/net/secret_store.hpp"

#include <qt6keychain/keychain.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QThread>
#include <type_traits>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS) && !defined(Q_OS_ANDROID)
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#define TOVALNEX_SECRET_SERVICE_OVER_DBUS 1
#endif

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace tovalnex {
namespace {

// QtKeychain queues its jobs in one process-wide executor that is not thread-safe and that belongs
// to the thread which first used it. Every job therefore runs on one thread of our own with a
// running event loop, whatever thread asked; callers wait for the outcome.
class KeychainThread {
 public:
  static KeychainThread* instance() {
    std::lock_guard lock(mutex_);
    if (instance_ == nullptr && QCoreApplication::instance() != nullptr) {
      instance_ = new KeychainThread();
      // Stopped when the application object goes away, before Qt's own teardown.
      qAddPostRoutine(&KeychainThread::shut_down);
    }
    return instance_;
  }

  QObject* context() { return context_; }

 private:
  KeychainThread() {
    thread_.setObjectName("tovalnex-keychain");
    context_ = new QObject();
    context_->moveToThread(&thread_);
    thread_.start();
  }
  ~KeychainThread() {
    thread_.quit();
    thread_.wait();
    delete context_;
  }
  static void shut_down() {
    std::lock_guard lock(mutex_);
    delete instance_;
    instance_ = nullptr;
  }

  QThread thread_;
  QObject* context_ = nullptr;
  static inline std::mutex mutex_;
  static inline KeychainThread* instance_ = nullptr;
};

struct JobOutcome {
  QKeychain::Error error = QKeychain::NoError;
  std::string detail;
  std::optional<std::string> data;
  bool service_reachable = true;
};

#ifdef TOVALNEX_SECRET_SERVICE_OVER_DBUS
// Whether a Secret Service or KWallet answers (or can be started) on the session bus.
bool secret_service_reachable() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  const QStringList names = {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5"};
  for (const auto& name : names) {
    if (bus.interface()->isServiceRegistered(name).value()) return true;
  }
  const QStringList activatable = bus.interface()->activatableServiceNames().value();
  for (const auto& name : names) {
    if (activatable.contains(name)) return true;
  }
  return false;
}
#else
bool secret_service_reachable() { return true; }
#endif

// Jobs that were given up on and have not finished yet. The keychain runs its jobs one after the
// other, so any job started behind one of them would wait just as long.
std::atomic<int> unanswered_jobs{0};

Error no_answer() { return make_error(std::string(kNoSecretService) + ": dịch vụ không trả lời"); }

// Runs one job made by `make` on the keychain thread and waits for it, at most `timeout`.
template <class JobType, class Prepare>
Result<JobOutcome> run_job(const std::string& service, const std::string& name, std::chrono::milliseconds timeout,
                           Prepare prepare) {
  KeychainThread* keychain = KeychainThread::instance();
  if (keychain == nullptr) return make_error(std::string(kNoSecretService) + ": QCoreApplication chưa được tạo");
  if (unanswered_jobs.load() > 0) return no_answer();

  auto promise = std::make_shared<std::promise<JobOutcome>>();
  auto future = promise->get_future();
  // Set by whichever comes first: the job's end or the waiter giving up.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  const QString qservice = QString::fromStdString(service);
  const QString qname = QString::fromStdString(name);
  QMetaObject::invokeMethod(
      keychain->context(),
      [promise, settled, qservice, qname, prepare]() {
        auto* job = new JobType(qservice);
        job->setAutoDelete(false);
        job->setInsecureFallback(false);  // never a plain-text file
        job->setKey(qname);
        prepare(*job);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise, settled, job](QKeychain::Job*) {
          JobOutcome outcome;
          outcome.error = job->error();
          outcome.detail = job->errorString().toStdString();
          if constexpr (std::is_same_v<JobType, QKeychain::ReadPasswordJob>) {
            if (job->error() == QKeychain::NoError) outcome.data = job->binaryData().toStdString();
          }
          if (outcome.error == QKeychain::OtherError || outcome.error == QKeychain::NoBackendAvailable) {
            outcome.service_reachable = outcome.error != QKeychain::NoBackendAvailable && secret_service_reachable();
          }
          // Settled only now, so the waiter's time limit covers the checks above too. A job given
          // up on no longer holds the keychain up once it ends.
          if (settled->exchange(true)) --unanswered_jobs;
          promise->set_value(std::move(outcome));
          job->deleteLater();
        });
        job->start();
      },
      Qt::QueuedConnection);
  try {
    if (future.wait_for(timeout) == std::future_status::timeout && !settled->exchange(true)) {
      ++unanswered_jobs;
      return no_answer();
    }
    return future.get();
  } catch (const std::future_error&) {
    return make_error(std::string(kNoSecretService) + ": ứng dụng đang đóng");
  }
}

Error describe_failure(const JobOutcome& outcome) {
  if (!outcome.service_reachable) return make_error(std::string(kNoSecretService) + ": " + outcome.detail);
  return make_error("Không thể truy cập kho khóa bí mật: " + outcome.detail);
}

}  // namespace

SecretStore::SecretStore(std::string service, std::chrono::milliseconds answer_timeout)
    : service_(std::move(service)), answer_timeout_(answer_timeout) {}

Result<std::optional<std::string>> SecretStore::read(const std::string& name) {
  TOVALNEX_TRY(auto outcome, run_job<QKeychain::ReadPasswordJob>(service_, name, answer_timeout_,
                                                                 [](QKeychain::ReadPasswordJob&) {}));
  if (outcome.error == QKeychain::EntryNotFound) return std::optional<std::string>();
  if (outcome.error != QKeychain::NoError) return describe_failure(outcome);
  return std::move(outcome.data);
}

Status SecretStore::write(const std::string& name, const std::string& value) {
  const QString text = QString::fromStdString(value);
  TOVALNEX_TRY(auto outcome, run_job<QKeychain::WritePasswordJob>(
                                 service_, name, answer_timeout_,
                                 [text](QKeychain::WritePasswordJob& job) { job.setTextData(text); }));
  if (outcome.error != QKeychain::NoError) return describe_failure(outcome);
  return Status::success();
}

Status SecretStore::remove(const std::string& name) {
  TOVALNEX_TRY(auto outcome, run_job<QKeychain::DeletePasswordJob>(service_, name, answer_timeout_,
                                                                   [](QKeychain::DeletePasswordJob&) {}));
  if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
    return describe_failure(outcome);
  return Status::success();
}

}  // namespace tovalnex
