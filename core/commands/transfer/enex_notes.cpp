/*
 * Pulls notes one at a time out of an Evernote XML export with a forward-only reader. The entry
 * point checks the root element, then builds each note from its children, decoding image resources
 * and rewriting self-closed ENML tags on the way. The functions share one reader, so each branch
 * must consume its element to the end before the next is asked for. Errors stay inside the reader
 * until the entry point looks for them, which it does before handing a note to the callback.
 */
#include "core/commands/transfer/enex_notes.hpp"

#include <QByteArray>
#include <QCryptographicHash>
#include <QXmlStreamReader>

#include "core/commands/transfer/image_types.hpp"
#include "core/commands/transfer/transfer_limits.hpp"

namespace tovalnex {
namespace {

// "20240101T120000Z" -> "2024-01-01T12:00:00Z".
std::optional<std::string> enex_time(const QString& text) {
  const std::string raw = text.trimmed().toStdString();
  // Only the length and the two letters are checked here; the other characters pass into the ISO
  // form as they are.
  if (raw.size() != 16 || raw[8] != 'T' || raw[15] != 'Z') return std::nullopt;
  const std::string iso = raw.substr(0, 4) + '-' + raw.substr(4, 2) + '-' + raw.substr(6, 2) + 'T' + raw.substr(9, 2) +
                          ':' + raw.substr(11, 2) + ':' + raw.substr(13, 2) + 'Z';
  return imported_timestamp(iso);
}

// Expects the reader on the opening resource tag and leaves it on the closing one.
void read_resource(QXmlStreamReader& xml, ImportedNote& note) {
  QByteArray data;
  QString mime;
  while (xml.readNextStartElement()) {
    if (xml.name() == u"data") {
      // Qt's decoder skips characters outside the base64 alphabet by default, so line breaks in
      // the data do no harm.
      data = QByteArray::fromBase64(xml.readElementText().toLatin1());
    } else if (xml.name() == u"mime") {
      mime = xml.readElementText();
    } else {
      xml.skipCurrentElement();
    }
  }
  const std::string extension = image_extension_of_mime(mime.toStdString());
  if (data.isEmpty() || extension.empty()) return;
  // The digest is taken over the decoded bytes, in lowercase hex, because the note's markup names
  // the image that way.
  const QByteArray hash = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
  // The same image attached twice lands on the same key and is stored once.
  note.embedded.insert_or_assign("enex-media:" + hash.toStdString(), EmbeddedImage{data.toStdString(), extension});
}

// ENML writes <en-todo/> and <en-media/> self-closed, which an HTML parser reads as opening an
// element around everything after it: each is closed at once instead.
std::string closed_enml_elements(const std::string& enml) {
  std::string out;
  out.reserve(enml.size());
  std::size_t copied = 0;
  // Text is copied lazily: copied marks the first byte not yet written, and tags left alone go out
  // with the next piece.
  for (std::size_t at = enml.find("<en-"); at != std::string::npos; at = enml.find("<en-", at + 1)) {
    std::string_view name;
    for (const std::string_view tag : {std::string_view("en-todo"), std::string_view("en-media")})
      if (enml.compare(at + 1, tag.size(), tag) == 0) name = tag;
    if (name.empty()) continue;
    const std::size_t end = enml.find('>', at);
    if (end == std::string::npos) break;
    if (enml[end - 1] != '/') continue;
    out.append(enml, copied, end - 1 - copied);
    out += "></";
    out += name;
    out += '>';
    copied = end + 1;
    at = end;
  }
  out.append(enml, copied);
  return out;
}

ImportedNote read_note(QXmlStreamReader& xml) {
  ImportedNote note;
  while (xml.readNextStartElement()) {
    const auto name = xml.name();
    if (name == u"title") {
      note.title = xml.readElementText().trimmed().toStdString();
    } else if (name == u"content") {
      note.html = closed_enml_elements(xml.readElementText().toStdString());
    } else if (name == u"created") {
      note.created_at = enex_time(xml.readElementText());
    } else if (name == u"updated") {
      note.updated_at = enex_time(xml.readElementText());
    } else if (name == u"resource") {
      read_resource(xml, note);
    } else {
      xml.skipCurrentElement();
    }
  }
  // Must wait until the children are read, since the two dates may come in either order.
  if (!note.updated_at) note.updated_at = note.created_at;
  return note;
}

}  // namespace

Status read_enex_notes(std::string_view bytes, const std::function<void(ImportedNote&&)>& each) {
  // The array borrows the caller's bytes without copying, so they must stay alive while the reader
  // is in use.
  QXmlStreamReader xml(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  xml.setEntityExpansionLimit(kMaxXmlEntityExpansion);
  if (xml.readNextStartElement()) {
    if (xml.name() != u"en-export") return make_error("Không phải file Evernote (.enex)");
    while (xml.readNextStartElement()) {
      if (xml.name() == u"note") {
        ImportedNote note = read_note(xml);
        // An error in mid-note leaves it half filled; it is dropped here and the error reported
        // after the loop.
        if (xml.hasError()) break;
        each(std::move(note));
      } else {
        xml.skipCurrentElement();
      }
    }
  }
  if (xml.hasError()) {
    return make_error("XML không hợp lệ ở dòng " + std::to_string(xml.lineNumber()) + ": " +
                      xml.errorString().toStdString());
  }
  return Status::success();
}

}  // namespace tovalnex
