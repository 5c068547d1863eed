#include "core/shell/pdf_printer.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <future>
#include <mutex>

#include "core/base/utf8.hpp"

namespace tovalnex::shell {

// setHtml() loads its document as a base64 data: URL, which may not pass 2 MB; a note with images
// is often bigger, and is loaded from a file of a private temporary folder instead.
constexpr qsizetype kSetHtmlLimit = qsizetype{1024} * 1024;
constexpr double kMarginMm = 15.0;

// Lets the printing pages load their own document and data: URLs, nothing else.
class OutsideLoadBlocker : public QWebEngineUrlRequestInterceptor {
 public:
  void allow(const QUrl& url) {
    std::lock_guard lock(mutex_);
    allowed_.insert(url);
  }
  void forget(const QUrl& url) {
    std::lock_guard lock(mutex_);
    allowed_.remove(url);
  }

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    if (url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("about")) return;
    std::lock_guard lock(mutex_);
    if (!allowed_.contains(url)) info.block(true);
  }

 private:
  std::mutex mutex_;
  QSet<QUrl> allowed_;
};

namespace {

// Only the document itself is ever navigated to; links and redirects go nowhere.
class PrintPage : public QWebEnginePage {
 public:
  PrintPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& /*url*/, NavigationType /*type*/, bool is_main_frame) override {
    return is_main_frame && !started_++;
  }
  QWebEnginePage* createWindow(WebWindowType /*type*/) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/, const QString& /*message*/, int /*line*/,
                                const QString& /*source*/) override {}

 private:
  int started_ = 0;
};

// One document on its way to a file; it deletes itself once it has answered.
class PrintJob : public QObject {
 public:
  PrintJob(QWebEngineProfile* profile, OutsideLoadBlocker* blocker, PdfPrinter::Done done, QObject* parent)
      : QObject(parent), page_(new PrintPage(profile, this)), blocker_(blocker), done_(std::move(done)) {
    auto* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { finish(make_error("Quá thời gian tạo PDF")); });
  }

  ~PrintJob() override {
    if (!document_url_.isEmpty()) blocker_->forget(document_url_);
  }
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  void start(const std::string& html_document, const std::filesystem::path& pdf_path, std::chrono::milliseconds limit) {
    pdf_path_ = QString::fromStdString(path_to_text(pdf_path));
    timer_.start(limit);
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) { loaded(ok); });
    connect(page_, &QWebEnginePage::pdfPrintingFinished, this, [this](const QString& /*path*/, bool ok) {
      if (ok && QFile::exists(pdf_path_)) {
        finish({});
      } else {
        finish(make_error("Không tạo được tệp PDF"));
      }
    });
    if (static_cast<qsizetype>(html_document.size()) <= kSetHtmlLimit) {
      page_->setHtml(QString::fromStdString(html_document), QUrl());
      return;
    }
    if (!folder_.isValid()) return finish(make_error("Không tạo được thư mục tạm để in PDF"));
    QFile file(folder_.filePath(QStringLiteral("note.html")));
    const auto size = static_cast<qint64>(html_document.size());
    if (!file.open(QIODevice::WriteOnly) || file.write(html_document.data(), size) != size || !file.flush()) {
      return finish(make_error("Không ghi được tệp tạm để in PDF"));
    }
    file.close();
    document_url_ = QUrl::fromLocalFile(file.fileName());
    blocker_->allow(document_url_);
    page_->load(document_url_);
  }

 private:
  void loaded(bool ok) {
    if (answered_ || printing_) return;
    if (!ok) return finish(make_error("Không hiển thị được ghi chú để in PDF"));
    printing_ = true;
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                             QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
    page_->printToPdf(pdf_path_, layout);
  }

  void finish(Result<void> result) {
    if (answered_) return;
    answered_ = true;
    timer_.stop();
    done_(std::move(result));
    deleteLater();
  }

  PrintPage* page_;
  OutsideLoadBlocker* blocker_;
  PdfPrinter::Done done_;
  QTemporaryDir folder_;
  QUrl document_url_;
  QString pdf_path_;
  QTimer timer_;
  bool printing_ = false;
  bool answered_ = false;
};

}  // namespace

PdfPrinter::PdfPrinter(QObject* parent)
    : QObject(parent),
      blocker_(std::make_unique<OutsideLoadBlocker>()),
      profile_(std::make_unique<QWebEngineProfile>()) {
  // Off the record: nothing of a printed note stays in a cache on disk.
  profile_->setUrlRequestInterceptor(blocker_.get());
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
}

PdfPrinter::~PdfPrinter() {
  // Jobs still running go before the profile their pages use.
  const QObjectList jobs = children();
  qDeleteAll(jobs);
}

void PdfPrinter::print(const std::string& html_document, const std::filesystem::path& pdf_path,
                       std::chrono::milliseconds limit, Done done) {
  auto* job = new PrintJob(profile_.get(), blocker_.get(), std::move(done), this);
  job->start(html_document, pdf_path, limit);
}

Result<void> print_pdf_on_ui(const Dispatcher::Post& to_ui, const QPointer<PdfPrinter>& printer,
                             const std::string& html_document, const std::filesystem::path& pdf_path,
                             std::chrono::milliseconds limit) {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    // Waiting here for the UI thread would wait for ever.
    return make_error("Không thể in PDF từ luồng giao diện");
  }
  auto answer = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> answered = answer->get_future();
  // Only the task holds the promise: a task dropped unrun breaks it, and the wait ends at once.
  to_ui([printer, html_document, pdf_path, limit, answer = std::move(answer)] {
    if (printer.isNull()) {
      answer->set_value(make_error("Ứng dụng đang đóng"));
      return;
    }
    printer->print(html_document, pdf_path, limit,
                   [answer](Result<void> result) { answer->set_value(std::move(result)); });
  });
  // The job's own limit answers first; this one covers a UI thread that no longer runs events.
  constexpr std::chrono::seconds kSlack{5};
  if (answered.wait_for(limit + kSlack) != std::future_status::ready) return make_error("Quá thời gian tạo PDF");
  try {
    return answered.get();
  } catch (const std::future_error&) {
    // The task was dropped: the window is closing.
    return make_error("Ứng dụng đang đóng");
  }
}

}  // namespace tovalnex::shell
