/*
 * Builds the expression error dialog in code and fills it from the engine's last error. The
 * constructor registers the template with the program's resources, and SetupWindow then puts the
 * error text and the failing text into the two controls. The caret is set to the error position
 * twice, once directly and once through a posted call.
 */
#include "runtime/datawin/exprerrdlg.h"

#include <QLineEdit>

#include "platform/ui/application.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "zemcore.h"

namespace cvn {

namespace {

using Kind = zem::ui::DialogItem::Kind;

constexpr int kErrorText = 200;
constexpr int kFailingText = 202;
constexpr int kErrorAtMark = 53691;  // "Der Ausdruck enthält an der markierten Stelle ..."

zem::ui::DialogTemplate ExprErrorTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Fehler im Ausdruck";
  t.cx = 240;
  t.cy = 84;
  t.items = {zem::ui::MakeDialogItem(Kind::Static, kErrorText, 7, 6, 226, 28, ""),
             zem::ui::MakeDialogItem(Kind::Edit, kFailingText, 7, 38, 226, 12, ""),
             zem::ui::MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 65, 62, 50, 14, "OK"),
             zem::ui::MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 125, 62, 50, 14, "&Hilfe")};
  return t;
}

// Runs while the base class arguments are evaluated, so the template is registered before the
// TCenteredDlg constructor starts. A template already present under the id is used as it stands,
// which also keeps a second dialog from adding it again.
zem::ui::ResourceId WithTemplate() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(kExprErrorDialog)) module.AddDialog(kExprErrorDialog, ExprErrorTemplate());
  return kExprErrorDialog;
}

}  // namespace

TZemExprErrDlg::TZemExprErrDlg(QWidget* parent, const char* caption)
    : TCenteredDlg(parent, WithTemplate(), caption, kExprErrorDialog) {}

TZemExprErrDlg::~TZemExprErrDlg() = default;

void TZemExprErrDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  char text[256] = "";
  int16_t code = ZemGetLastError(text, 255);
  // Without a pending error the marked place in the expression says it all.
  SetDlgItemText(kErrorText, text[0] == 0 && code == 0 ? TkrString(kErrorAtMark).c_str()
                                                       : EngineErrorText(code, text).c_str());

  char failing[256] = "";
  int16_t position = ZemGetLastErrorPos(failing, 255);
  SetDlgItemText(kFailingText, failing);
  // If the control is not a QLineEdit the cast gives null: the failing text stays set and just the
  // caret handling is skipped.
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kFailingText))) {
    edit->setReadOnly(true);
    edit->setFocus();
    edit->deselect();
    edit->setCursorPosition(position < 0 ? 0 : position);
    // The editor moves its caret when the window becomes active: put it
    // back once that has happened.
    int caret = position < 0 ? 0 : position;
    // The pointer and the caret are captured by value, since the locals of this method are gone
    // when a posted call runs.
    zem::ui::PostCall(edit, [edit, caret] {
      edit->deselect();
      edit->setCursorPosition(caret);
    });
  }
}

}  // namespace cvn
