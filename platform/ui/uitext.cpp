/*
 * Converts between CP1252 and Qt's strings by way of UTF-8, handing lengths over explicitly so
 * that the conversions need no terminating zero.
 */
#include "platform/ui/uitext.h"

#include "platform/codepage.h"

namespace zem::ui {

QString ToQString(std::string_view cp1252) {
  std::string utf8 = platform::Cp1252ToUtf8(cp1252);
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

std::string FromQString(const QString& text, char replacement) {
  QByteArray utf8 = text.toUtf8();
  return platform::Utf8ToCp1252(std::string_view(utf8.constData(), size_t(utf8.size())),
                                replacement);
}

}  // namespace zem::ui
