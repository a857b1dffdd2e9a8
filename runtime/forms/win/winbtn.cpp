/*
 * Buttons of a data form that edit their field in a separate MDI window. Click raises the open
 * window or has OpenEditor make one, which OpenEditorWindow registers, loads through Transfer and
 * sets to the view's mode. When the window closes it calls EditorClosed, which keeps its place
 * and, for a memo, its changed text. That text lives in the editor while it is open and in
 * Field->Held afterwards, and SetMemoObject names the current holder to the data source.
 */
#include "runtime/forms/win/winbtn.h"

#include <QApplication>
#include <QMdiArea>
#include <memory>

#include "runtime/data/win/datadlg.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/win/fldedit.h"
#include "runtime/krlib/win/krwnds20.h"
#include "runtime/reports/fmttext.h"

namespace cvn {

namespace {

TMaskCtl* CreateMemoButton(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TMemoField*>(element);
  return field ? new TMemoButton(view, field) : nullptr;
}

}  // namespace

// TWindowButton

TWindowButton::TWindowButton(TDataDlg* view, TMaskElement* element)
    : TMaskButton(view, element) {}

TWindowButton::~TWindowButton() = default;

TkrMdiClient* TWindowButton::FindClient() const {
  for (QWidget* w = View; w; w = w->parentWidget())
    if (auto* child = dynamic_cast<TkrMdiChild*>(w)) return child->GetClient();
  return nullptr;
}

void TWindowButton::Click() {
  if (Editor) {
    if (Editor->isMinimized()) Editor->showNormal();
    if (QMdiArea* area = Editor->mdiArea()) area->setActiveSubWindow(Editor);
    Editor->setFocus();
    if (QWidget* inside = Editor->widget()) inside->setFocus();
    return;
  }
  OpenEditor();
}

// Takes over child: on false it has been deleted, so the caller must not touch it again.
bool TWindowButton::OpenEditorWindow(TkrMdiChild* child) {
  TkrMdiClient* client = FindClient();
  if (!client) {
    delete child;
    return false;
  }
  if (Remembered.left != kDefaultPlacement)
    child->setGeometry(Remembered.left, Remembered.top, Remembered.right - Remembered.left,
                       Remembered.bottom - Remembered.top);
  if (client->EvRegisterChild(child) == 0) {
    delete child;
    return false;
  }
  // Set only after registration: a refused editor calls EditorClosed while it is deleted, and a
  // null Editor then leaves nothing to store. Transfer and SetMode below reach the text through
  // Editor, so they must follow.
  Editor = child;
  Transfer(kTransferLoad);
  SetMode(View ? View->GetEditState() : kStateBrowse);
  client->setActiveSubWindow(child);
  if (QWidget* inside = child->widget()) inside->setFocus();
  return true;
}

void TWindowButton::EditorClosed() {
  if (Editor) {
    QRect r = Editor->geometry();
    // The edges are left plus width and top plus height, because QRect::right() is one less: left
    // 10 and width 300 are kept as 310, and right - left gives 300 again for the next window.
    Remembered = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  Editor = nullptr;
}

void TWindowButton::CanActivate() {
  // Moving the focus can raise another focus event in the editor, which calls this method again;
  // activating_ ends that round at once.
  if (activating_ || HasFocus() || !View || View->GetCurrentControl() == this) return;
  activating_ = true;
  // Making the button current moves the focus into the data window: the
  // editor that asked keeps it.
  QPointer<QWidget> focus = QApplication::focusWidget();
  View->MoveFocus(kFocusHere, this);
  if (focus && focus != QApplication::focusWidget()) {
    if (Editor && Editor->mdiArea()) Editor->mdiArea()->setActiveSubWindow(Editor);
    focus->setFocus();
  }
  activating_ = false;
}

void TWindowButton::CloseEditor() {
  if (Editor) Editor->close();
}

void TWindowButton::Dispose() {
  CloseEditor();
  TMaskButton::Dispose();
}

// TMemoButton

TMemoButton::TMemoButton(TDataDlg* view, TMemoField* field)
    : TWindowButton(view, field), Field(field) {}

// It has to happen here: in the base destructor a virtual call no longer reaches
// TMemoButton::EditorClosed, and the text would not be kept.
TMemoButton::~TMemoButton() {
  // The editor reads its text back into the field while the button lives.
  CloseEditor();
}

TDataSource* TMemoButton::Source() const {
  return View ? View->GetDataSource() : nullptr;
}

const char* TMemoButton::Column() const {
  return Field && Field->ColumnName ? Field->ColumnName : "";
}

TMemoEditor* TMemoButton::GetMemoEditor() const {
  return dynamic_cast<TMemoEditor*>(Editor.data());
}

void TMemoButton::OpenEditor() {
  TkrMdiClient* client = FindClient();
  auto* editor = new TMemoEditor(client, this, Caption().c_str(), kMemoEditorWindowType);
  // Set before the window is handed over, since OpenEditorWindow may delete the editor.
  editor->GetEdit()->SaveEnabled = Field && Field->SaveToFile != 0;
  OpenEditorWindow(editor);
}

bool TMemoButton::IsModified() {
  TMemoEditor* editor = GetMemoEditor();
  return editor && editor->GetEdit()->IsModified();
}

void TMemoButton::SetMode(int32_t accessMode) {
  if (TMemoEditor* editor = GetMemoEditor()) editor->GetEdit()->SetReadOnly(!IsEditable(accessMode));
}

bool TMemoButton::Transfer(int direction) {
  TMemoEditor* editor = GetMemoEditor();
  TDataSource* source = Source();
  if (direction == kTransferLoad && editor && source) {
    // When the source already names this button as holder, the editor has the pending text, and
    // loading would overwrite it.
    if (!source->IsMemoObject(Column(), this)) {
      std::unique_ptr<TFormattedText> text;
      if (Field && Field->Held) {
        // The text kept from an earlier window moves out of the field, which must forget it, as
        // unique_ptr frees it after loading. If the source named the field as holder, the button
        // now takes that role.
        text.reset(Field->Held);
        Field->Held = nullptr;
        if (source->IsMemoObject(Column(), Field)) source->SetMemoObject(Column(), this);
      } else {
        text.reset(source->GetMemoText(Column()));
      }
      TMemStream stream(256, 256);
      if (text) text->SaveToStream(stream, false);
      stream.Seek(0);
      editor->GetEdit()->LoadFromStream(stream, false);
      editor->GetEdit()->SetModified(false);
    }
  } else if (direction == kTransferStore && editor && source && editor->GetEdit()->IsModified()) {
    source->SetMemoObject(Column(), this);
    editor->GetEdit()->SetModified(true);
  }
  TMaskCtl::Transfer(direction);
  return true;
}

void TMemoButton::EditorClosed() {
  TMemoEditor* editor = GetMemoEditor();
  TDataSource* source = Source();
  // The modified flag alone is not enough: loading clears it even for pending text taken from
  // Field->Held, but the source then still names this button.
  bool changed = editor && (editor->GetEdit()->IsModified() ||
                            (source && source->IsMemoObject(Column(), this)));
  if (changed && Field) {
    TMemStream stream(1024, 1024);
    editor->GetEdit()->SaveToStream(stream);
    stream.Seek(0);
    auto* text = new TFormattedText(100, 100);
    text->LoadFromStream(stream, false);
    delete Field->Held;
    Field->Held = text;
  }
  // Comes after the text is saved, because the base method sets Editor to null.
  TWindowButton::EditorClosed();
  // The value stays pending in the field after the editor is gone.
  if (changed && source && Field) source->SetMemoObject(Column(), Field);
}

// An open editor has the latest text and goes first; with neither an editor nor a kept text,
// nothing is written.
void TMemoButton::WriteMemo(TkrStream& stream) {
  if (TMemoEditor* editor = GetMemoEditor())
    editor->GetEdit()->SaveToStream(stream);
  else if (Field && Field->Held)
    Field->Held->SaveToStream(stream, false);
}

void RegisterWindowButtons(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::MemoButton, CreateMemoButton);
}

}  // namespace cvn
