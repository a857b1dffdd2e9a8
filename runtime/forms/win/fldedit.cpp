/*
 * The window in which a memo's text is edited, tied to the button that opened it. It reports its
 * end to the button once, and focus entering the text asks the button to become the current
 * control. Record commands go to the button's data view as negative codes; commands it does not
 * know fall to the base editor.
 */
#include "runtime/forms/win/fldedit.h"

#include <QCloseEvent>
#include <QEvent>
#include <string>

#include "runtime/data/win/datadlg.h"
#include "runtime/forms/win/winbtn.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int kMemoEditorCaption = 52400;

}  // namespace

int32_t EditorGotoCode(int id) {
  switch (id) {
    case CM_EDITOR_FIRST:
      return -1;
    case CM_EDITOR_PREVIOUS:
      return -2;
    case CM_EDITOR_NEXT:
      return -3;
    case CM_EDITOR_LAST:
      return -4;
    case CM_EDITOR_PREVIOUSMARK:
      return -5;
    case CM_EDITOR_NEXTMARK:
      return -6;
    default:
      return 0;
  }
}

// TMemoEditor

TMemoEditor::TMemoEditor(TkrMdiClient* client, TWindowButton* button, const char* name,
                         int16_t typeId)
    : TkrMdiTextEditor(client, name, typeId), Button(button) {
  edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  std::string caption = TkrString(kMemoEditorCaption).c_str();
  caption += name ? name : "";
  if (caption.size() > 255) caption.resize(255);
  SetTitle(caption.c_str());
}

TMemoEditor::~TMemoEditor() {
  NotifyClosed();
}

void TMemoEditor::NotifyClosed() {
  // An accepted close reports first and the destructor comes later; the flag keeps the button from
  // storing the text twice.
  if (closed_) return;
  closed_ = true;
  if (Button) Button->EditorClosed();
}

void TMemoEditor::closeEvent(QCloseEvent* event) {
  TkrMdiTextEditor::closeEvent(event);
  // The base class can refuse the close; the window then stays open and the button must keep it.
  if (event->isAccepted()) NotifyClosed();
}

bool TMemoEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusIn && Button && !closed_)
    Button->CanActivate();
  return TkrMdiTextEditor::eventFilter(watched, event);
}

bool TMemoEditor::EvCommand(int id) {
  // Code 0 means the id is no record command; any other code counts as handled, even without a
  // view.
  if (int32_t code = EditorGotoCode(id)) {
    if (Button && Button->GetView()) Button->GetView()->EvGotoRecord(code);
    return true;
  }
  if (id == CM_EDITOR_BACK) {
    close();
    return true;
  }
  if (id == CM_INSERTTEXTFILE) {
    edit_->InsertTextFile();
    SetModified(true);
    return true;
  }
  return TkrMdiTextEditor::EvCommand(id);
}

void TMemoEditor::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  TkrMdiTextEditor::EvCommandEnable(enabler);
}

}  // namespace cvn
