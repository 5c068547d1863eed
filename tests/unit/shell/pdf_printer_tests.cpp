// The offscreen PDF printer behind export_note's "pdf": a real web engine on the offscreen
// platform, driven from a worker thread as the command drives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/base/utf8.hpp"
#include "core/shell/pdf_printer.hpp"
#include "core/shell/ui_poster.hpp"
#include "tests/unit/support/core_fixture.hpp"
#include "tests/unit/support/loopback_server.hpp"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tovalnex::shell {
namespace {

using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are on disk. A path that cannot be opened gives an empty
// string, which the caller's size check turns into a failure.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one poppler tool on the PDF and returns its standard output. When the tool is not installed
// or takes over 30 seconds, the marker text comes back instead, so the failed expectation prints
// the cause.
std::string poppler(const QString& tool, const std::filesystem::path& pdf, QStringList args = {}) {
  QProcess process;
  // The path goes before the extra arguments, as pdftotext takes its input file first and its
  // output second.
  args.prepend(QString::fromStdString(path_to_text(pdf)));
  process.start(tool, args);
  if (!process.waitForFinished(30000)) return "<" + tool.toStdString() + " did not finish>";
  return process.readAllStandardOutput().toStdString();
}
// The PDF's text and its page facts as poppler reads them.
std::string pdf_text(const std::filesystem::path& pdf) {
  // A dash as the output name sends the text to standard output, the stream that poppler()
  // collects.
  return poppler(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-")});
}
std::string pdf_info(const std::filesystem::path& pdf) { return poppler(QStringLiteral("pdfinfo"), pdf); }

// A tiny valid PNG (one red pixel), base64.
constexpr const char* kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

class PdfPrinterTest : public ::testing::Test {
 protected:
  // Runs print_pdf_on_ui on a worker, as a command does, while this thread runs events.
  Result<void> print_from_worker(const std::string& html, const std::filesystem::path& pdf,
                                 std::chrono::milliseconds limit = 30s) {
    // Holds an error until the worker assigns it, so a run that never printed cannot pass for a
    // success. It is read after join(), which puts the worker's write before that read.
    Result<void> result = make_error("not run");
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = print_pdf_on_ui(poster_.post(), &printer_, html, pdf, limit);
      done = true;
    });
    QEventLoop loop;
    QTimer tick;
    // Polling a flag avoids a lost quit: if the worker ends before exec() starts, the first tick
    // still sees the flag, about 20 ms late at worst.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      if (done) loop.quit();
    });
    tick.start(20);
    loop.exec();
    worker.join();
    return result;
  }

  testing::TempDir dir_;
  PdfPrinter printer_;
  // Posts to the application object, so main() must have built the QApplication before a fixture
  // exists.
  UiPoster poster_{qApp};
};

TEST_F(PdfPrinterTest, PrintsTheNoteWithItsImagesOnA4AndRunsNoScript) {
  // The space and the accented letter put the path conversion to the test as well.
  const auto pdf = dir_.path() / "ghi chú.pdf";
  const std::string html =
      std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>") +
      "<h1>Kế hoạch tuần</h1><p>Mua <b>rau</b> và trứng.</p>" + "<img alt=\"x\" src=\"data:image/png;base64," + kPixel +
      "\" width=\"40\" height=\"40\">" + "<script>document.body.append('KỊCH BẢN ĐÃ CHẠY')</script></body></html>";
  const auto result = print_from_worker(html, pdf);
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string bytes = read_all(pdf);
  ASSERT_GE(bytes.size(), 5U);
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  // pdfinfo adds the paper's name in brackets when the page measurements match a known format.
  EXPECT_NE(pdf_info(pdf).find("(A4)"), std::string::npos) << pdf_info(pdf);
  const std::string text = pdf_text(pdf);
  EXPECT_NE(text.find("Kế hoạch tuần"), std::string::npos) << text;
  EXPECT_NE(text.find("Mua rau và trứng."), std::string::npos) << text;
  // Script source is not drawn on a page, so these words could reach the PDF only if the script
  // had run and appended them.
  EXPECT_EQ(text.find("KỊCH BẢN"), std::string::npos) << text;
}

TEST_F(PdfPrinterTest, ADocumentOverTwoMegabytesPrintsToo) {
  // Comment padding takes the document past what setHtml() accepts.
  const std::string padding(std::size_t{3} * 1024 * 1024, 'x');
  // The visible paragraph stands after 3,145,728 bytes of padding, so finding it in the PDF shows
  // that the document was loaded to its end.
  const std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><!--" + padding +
                           "--><p>Phần cuối của ghi chú dài</p></body></html>";
  const auto pdf = dir_.path() / "dai.pdf";
  const auto result = print_from_worker(html, pdf);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_NE(pdf_text(pdf).find("Phần cuối của ghi chú dài"), std::string::npos);
}

TEST_F(PdfPrinterTest, NothingIsFetchedFromOutside) {
  testing::LoopbackServer server;
  // Both files have working answers, so a fetch that got through would meet a real reply and show
  // up in the request list.
  server.answer("/pixel.png", testing::ScriptedAnswer(200, "", "image/png"));
  server.answer("/style.css", testing::ScriptedAnswer(200, "p{color:red}", "text/css"));
  const std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"" +
                           server.url("/style.css") + "\"></head><body><p>Ảnh ngoài</p><img src=\"" +
                           server.url("/pixel.png") + "\"><iframe src=\"" + server.url("/frame") +
                           "\"></iframe></body></html>";
  const auto pdf = dir_.path() / "ngoai.pdf";
  const auto result = print_from_worker(html, pdf);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_NE(pdf_text(pdf).find("Ảnh ngoài"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PdfPrinterTest, AFolderThatCannotBeWrittenIsAnErrorAndTheUiThreadIsRefused) {
  // The folder khong-co is never created, so the PDF has no place to go.
  const auto result = print_from_worker("<p>x</p>", dir_.path() / "khong-co" / "x.pdf");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Không tạo được tệp PDF");
  // Waiting on the UI thread for the UI thread would never end: it answers at once instead.
  const auto on_ui = print_pdf_on_ui(poster_.post(), &printer_, "<p>x</p>", dir_.path() / "y.pdf", 30s);
  ASSERT_FALSE(on_ui.ok());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "y.pdf"));
}

TEST_F(PdfPrinterTest, AClosedWindowAnswersInsteadOfWaiting) {
  poster_.close();
  // A limit longer than the test may run: a print that waited for it would answer the time-out
  // text, if it answered before the test's time limit at all.
  const auto result = print_from_worker("<p>x</p>", dir_.path() / "z.pdf", 10min);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Ứng dụng đang đóng");
}

}  // namespace
}  // namespace tovalnex::shell

int main(int argc, char** argv) {
  // No display needed: the web engine renders offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Set before the application and the web engine exist, as the engine reads its environment when
  // it starts.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
#ifdef Q_OS_UNIX
  // Chromium does not start as root with its sandbox on, and containers often run tests as root.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
  // Qt needs this attribute before the application object is built; the web engine relies on it to
  // share OpenGL contexts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
