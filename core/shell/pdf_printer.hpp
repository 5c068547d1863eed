#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/base/result.hpp"
#include "core/bridge/dispatcher.hpp"

class QWebEngineProfile;

namespace tovalnex::shell {

class OutsideLoadBlocker;

// Prints self-contained HTML documents (images inlined as data: URLs) to PDF files, A4 with
// margins, each in an offscreen page of a private profile: no script runs and nothing is fetched
// from anywhere. Lives on the UI thread.
class PdfPrinter : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(Result<void>)>;

  explicit PdfPrinter(QObject* parent = nullptr);
  ~PdfPrinter() override;
  PdfPrinter(const PdfPrinter&) = delete;
  PdfPrinter& operator=(const PdfPrinter&) = delete;

  // On the UI thread; `done` is called once, on the UI thread, when the file is written or the job
  // failed or took longer than `limit`.
  void print(const std::string& html_document, const std::filesystem::path& pdf_path, std::chrono::milliseconds limit,
             Done done);

 private:
  std::unique_ptr<OutsideLoadBlocker> blocker_;
  std::unique_ptr<QWebEngineProfile> profile_;
};

// The Environment::print_pdf hook: called on a worker, it hands the job to the UI thread through
// `to_ui` and waits for it, at most `limit` and a little more.
Result<void> print_pdf_on_ui(const Dispatcher::Post& to_ui, const QPointer<PdfPrinter>& printer,
                             const std::string& html_document, const std::filesystem::path& pdf_path,
                             std::chrono::milliseconds limit);

}  // namespace tovalnex::shell
