// The floor for the page benchmarks: a bare Qt WebEngine window of the app's size showing a
// static page, with nothing of the app in it.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWebEngineView view;
  view.resize(1000, 550);
  view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  view.show();
  return app.exec();
}
