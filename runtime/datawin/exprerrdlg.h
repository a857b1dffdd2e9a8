// The dialog that explains why the engine refused an expression, a selection,
// a formula, an index description or a replacement rule: the engine's error
// text above the failing text, with the caret where the error lies. It reads
// the engine's error state itself, so it runs right after the refused call.
#pragma once

#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

inline constexpr int kExprErrorDialog = 11002;

class TZemExprErrDlg : public TCenteredDlg {
 public:
  // caption null: the template's caption "Fehler im Ausdruck".
  TZemExprErrDlg(QWidget* parent, const char* caption = nullptr);
  ~TZemExprErrDlg() override;

  void SetupWindow() override;
};

}  // namespace cvn
