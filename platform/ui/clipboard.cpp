/*
 * Carries text, byte blocks and images between the program and Qt's clipboard, turning strings
 * into QString and back at this border. Numbers for private formats come from a separate registry:
 * a name's place in a mutex-guarded list gives its number, and the same list turns the number back
 * into a MIME type for SetClipboardData and GetClipboardBytes. The lock covers that list, not the
 * clipboard calls, which need the application object to exist.
 */
#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <mutex>

#include "platform/ui/uitext.h"

namespace zem::ui {

void SetClipboardText(std::string_view cp1252) {
  QGuiApplication::clipboard()->setText(ToQString(cp1252));
}

std::string GetClipboardText() {
  return FromQString(QGuiApplication::clipboard()->text());
}

bool ClipboardHasText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && data->hasText();
}

void SetClipboardData(const std::vector<std::pair<std::string, std::string>>& formats,
                      const QImage& image) {
  // There is no delete for this object because setMimeData below hands it over to the clipboard.
  auto* data = new QMimeData;
  for (const auto& [type, bytes] : formats)
    data->setData(QString::fromLatin1(type), QByteArray(bytes.data(), qsizetype(bytes.size())));
  if (!image.isNull()) data->setImageData(image);
  QGuiApplication::clipboard()->setMimeData(data);
}

std::vector<std::string> ClipboardFormats() {
  std::vector<std::string> formats;
  if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
    for (const QString& type : data->formats()) formats.push_back(type.toStdString());
  return formats;
}

std::optional<std::string> GetClipboardBytes(const char* mimeType) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  QString type = QString::fromLatin1(mimeType);
  // A type on offer with no bytes gives an empty string instead, so callers can tell the two cases
  // apart.
  if (!data || !data->hasFormat(type)) return std::nullopt;
  QByteArray bytes = data->data(type);
  return std::string(bytes.constData(), size_t(bytes.size()));
}

bool ClipboardHasImage() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && data->hasImage();
}

QImage GetClipboardImage() {
  return QGuiApplication::clipboard()->image();
}

namespace {

constexpr uint32_t kFirstPrivateFormat = 0xC000;

std::mutex formatsLock;
std::vector<std::string>& RegisteredFormats() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

uint32_t RegisterClipboardFormat(const char* name) {
  if (name == nullptr || name[0] == 0) return 0;
  std::lock_guard<std::mutex> lock(formatsLock);
  std::vector<std::string>& names = RegisteredFormats();
  // The first name gets 0xC000, the second 0xC001. Entries must not be removed or reordered, since
  // that would shift numbers already given out.
  for (size_t i = 0; i < names.size(); i++)
    if (names[i] == name) return kFirstPrivateFormat + uint32_t(i);
  names.push_back(name);
  return kFirstPrivateFormat + uint32_t(names.size() - 1);
}

std::string GetClipboardFormatMimeType(uint32_t format) {
  std::lock_guard<std::mutex> lock(formatsLock);
  const std::vector<std::string>& names = RegisteredFormats();
  // With two names registered, 0xC001 is the last number that passes.
  if (format < kFirstPrivateFormat || format - kFirstPrivateFormat >= names.size()) return {};
  return "application/x-cvnrun-" + names[format - kFirstPrivateFormat];
}

}  // namespace zem::ui
