// The ids a modal box or dialog answers with: the button that closed it.
// Message boxes, dialogs and the ending of the program (which answers every
// open one Cancel) share them.
#pragma once

namespace zem::ui {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// A message box's own further button (MessageBoxRequest::action).
constexpr int IDACTION = 100;

}  // namespace zem::ui
