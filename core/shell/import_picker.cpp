/*
 * Lets the user choose what to import and turns the choice into paths. One mode takes a single
 * folder, the other one or more files.
 */
#include "core/shell/import_picker.hpp"

#include <QFileDialog>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "core/base/utf8.hpp"

namespace tovalnex::shell {

std::vector<std::filesystem::path> pick_import_paths(QWidget* parent, bool folder) {
  const QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QStringList chosen;
  if (folder) {
    const QString dir =
        QFileDialog::getExistingDirectory(parent, QStringLiteral("Chọn thư mục ghi chú để nhập"), start);
    // A cancelled folder dialog gives an empty string, which would otherwise become one empty path
    // in the result.
    if (!dir.isEmpty()) chosen << dir;
  } else {
    chosen = QFileDialog::getOpenFileNames(
        parent, QStringLiteral("Chọn ghi chú để nhập"), start,
        QStringLiteral("Ghi chú (*.md *.markdown *.txt *.json *.enex *.zip);;Markdown (*.md *.markdown *.txt);;"
                       "Google Keep (*.json);;Evernote (*.enex);;Tệp nén (*.zip)"));
  }
  std::vector<std::filesystem::path> paths;
  paths.reserve(static_cast<std::size_t>(chosen.size()));
  // toStdString gives UTF-8 on every platform, so names with Vietnamese letters survive the
  // conversion.
  for (const QString& path : chosen) paths.push_back(path_from_text(path.toStdString()));
  return paths;
}

}  // namespace tovalnex::shell
