#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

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

}  // namespace zem::ui
