// Texts crossing into Qt: the program's texts are CP1252, Qt's are UTF-16.
// Every conversion goes through the code-page tables (0x80-0x9F are not Latin-1).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace zem::ui {

QString ToQString(std::string_view cp1252);
std::string FromQString(const QString& text, char replacement = '?');

}  // namespace zem::ui
