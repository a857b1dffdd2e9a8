/*
 * Implements two MDI windows that edit the content of a form field outside the form, one around a
 * text editor and one around a picture viewer. Both hold a pointer to the field's button, which
 * may be null and is tested before use. Through it they report focus and their own end, and reach
 * the form's view for moving between records. Commands not handled here go to the base class in
 * the text window, while the picture window offers them to its viewer first.
 */
#include "runtime/datawin/fldedit.h"

#include <QCloseEvent>
#include <QEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <string>

#include "platform/ui/dc.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/editprint.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int kMemoEditorCaption = 52400;
constexpr int kPictureEditorCaption = 50800;

std::string Caption(int id, const char* name) {
  std::string caption = TkrString(id).c_str();
  caption += name ? name : "";
  // The limit counts bytes, not characters, and covers the resource text and the name together.
  if (caption.size() > 255) caption.resize(255);
  return caption;
}

}  // namespace

// Zero stands for any other command, so callers can test the result directly: CM_EDITOR_NEXT gives
// -3 and is taken as navigation, CM_EDITOR_BACK gives 0 and falls through.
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

TMemoEditor::TMemoEditor(TkrMdiClient* client, TEditorButton* button, const char* name,
                         int16_t typeId)
    : TkrMdiTextEditor(client, name, typeId), Button(button) {
  edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetTitle(Caption(kMemoEditorCaption, name).c_str());
}

TMemoEditor::~TMemoEditor() {
  // Covers a window destroyed without an accepted close event; after such an event closed_ is
  // already set and this call does nothing.
  NotifyClosed();
}

void TMemoEditor::NotifyClosed() {
  if (closed_) return;
  // Set before the button is told, so that a nested call during EditorClosed cannot report the end
  // twice.
  closed_ = true;
  if (Button) Button->EditorClosed();
}

void TMemoEditor::closeEvent(QCloseEvent* event) {
  TkrMdiTextEditor::closeEvent(event);
  // The base class decides first. If it ignores the event the window stays open, and the button
  // must not hear of a close.
  if (event->isAccepted()) NotifyClosed();
}

bool TMemoEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusIn && Button && !closed_)
    Button->CanActivate();
  return TkrMdiTextEditor::eventFilter(watched, event);
}

bool TMemoEditor::EvCommand(int id) {
  if (int32_t code = EditorGotoCode(id)) {
    if (Button && Button->EditorView()) Button->EditorView()->EvGotoRecord(code);
    // The command counts as handled even when there is no button or view to move.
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
  switch (id) {
    case CM_EDITOR_UNDO:
      // On read-only text the command is still consumed, it just changes nothing; the same holds
      // for redo and clearing.
      if (!edit_->IsReadOnly()) edit_->undo();
      return true;
    case CM_EDITOR_REDO:
      if (!edit_->IsReadOnly()) edit_->redo();
      return true;
    case CM_EDITOR_CLEARALL:
      if (!edit_->IsReadOnly()) {
        // As one step that undo takes back.
        QTextCursor cursor(edit_->document());
        // Removing the text through a cursor keeps the undo history, which setPlainText would
        // reset.
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
      }
      return true;
    default:
      return TkrMdiTextEditor::EvCommand(id);
  }
}

void TMemoEditor::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  const bool writable = !edit_->IsReadOnly();
  switch (enabler.Id()) {
    case CM_EDITOR_UNDO:
      enabler.Enable(writable && edit_->document()->isUndoAvailable());
      break;
    case CM_EDITOR_REDO:
      enabler.Enable(writable && edit_->document()->isRedoAvailable());
      break;
    case CM_EDITOR_CLEARALL:
      enabler.Enable(writable && !edit_->document()->isEmpty());
      break;
    default:
      TkrMdiTextEditor::EvCommandEnable(enabler);
      break;
  }
}

// TImageEditor

TImageEditor::TImageEditor(TkrMdiClient* client, TEditorButton* button, const char* name,
                           int16_t typeId, TPictureField* field)
    : TkrMdiChild(client, nullptr, name, typeId), Button(button) {
  viewer_ = new TZemPictureViewer(nullptr, field, name);
  viewer_->SetReadOnly(false);
  setWidget(viewer_);
  SetTitle(Caption(kPictureEditorCaption, name).c_str());
  viewer_->installEventFilter(this);
}

TImageEditor::~TImageEditor() {
  // This class reports its end here alone, so it needs no flag like the memo editor's closed_.
  if (Button) Button->EditorClosed();
}

bool TImageEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewer_ && event->type() == QEvent::FocusIn && Button) Button->CanActivate();
  return TkrMdiChild::eventFilter(watched, event);
}

bool TImageEditor::EvCommand(int id) {
  // The viewer has the first choice: a command it takes does not reach the navigation below.
  if (viewer_->EvCommand(id)) return true;
  TDataDlg* view = Button ? Button->EditorView() : nullptr;
  if (int32_t code = EditorGotoCode(id)) {
    if (view) view->EvGotoRecord(code);
    return true;
  }
  if (id == CM_EDITOR_BACK) {
    // The form shows what the editor shows once the user is back there.
    if (Button) Button->StoreEditorValue();
    // Unlike the memo editor, this window is not closed here; the value is stored first and then
    // the form is activated.
    if (view) view->EvActivateView();
    return true;
  }
  return false;
}

void TImageEditor::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  int id = enabler.Id();
  if (EditorGotoCode(id) || id == CM_EDITOR_BACK) {
    enabler.Enable(true);
    return;
  }
  viewer_->EvCommandEnable(enabler);
}

bool TImageEditor::IsModified() {
  return viewer_->Modified;
}

// A picture is one page on either path: the count is fixed at 1 and the write callback answers
// false. The callbacks refer to the local printout, which works because PrintThroughClient calls
// them before it returns and does not keep them.
void TImageEditor::Print(int, const char* title) {
  TPicturePrintOut printout(title, viewer_->Graphic);
  PrintThroughClient(
      GetClient(), title, [](zem::ui::DC&, const QRect&) { return 1; },
      [&](zem::ui::DC& dc, int page, const QRect& rect) {
        // QRect's right and bottom name the last pixel inside, while the edges passed on lie one
        // further: left 0 and width 100 give right() 99 and an edge of 100.
        PicRect r{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
        printout.PrintPage(dc, page, r, 0);
      },
      [&](TSgmlContext& context, const TRect& page) {
        if (viewer_->Graphic)
          context.DrawPicture(page.left, page.top, page.right, page.bottom, 1, viewer_->Graphic,
                              title);
        return false;
      });
}

}  // namespace cvn
