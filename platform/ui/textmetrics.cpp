/*
 * Measures a text with Qt's font metrics: the width is the advance of the converted text, the
 * height the font's own, whatever the text.
 */
#include "platform/ui/textmetrics.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintDevice>

#include "platform/ui/uitext.h"

namespace zem::ui {

QSize TextExtent(const QFont& font, QPaintDevice* device, std::string_view cp1252) {
  QFontMetrics metrics = device ? QFontMetrics(font, device) : QFontMetrics(font);
  return QSize(metrics.horizontalAdvance(ToQString(cp1252)), metrics.height());
}

}  // namespace zem::ui
