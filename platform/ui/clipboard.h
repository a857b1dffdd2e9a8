// The clipboard's text, as CP1252.
#pragma once

#include <string>
#include <string_view>

namespace zem::ui {

void SetClipboardText(std::string_view cp1252);
std::string GetClipboardText();
bool ClipboardHasText();

}  // namespace zem::ui
