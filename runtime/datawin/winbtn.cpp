/*
 * Gives memo and picture fields of a record view a button that edits the value in its own MDI
 * window, and moves that value between data source, editor and field. A click without an editor
 * runs OpenEditor, which builds the window and passes it to OpenEditorWindow; that registers it,
 * sets Editor and then calls Transfer and SetMode to fill it. On closing, EditorClosed copies a
 * changed value into the field's Held and names the field's value to the data source as the
 * pending one. The next load takes Held back into the new editor, so a pending value has one
 * holder at a time: button or viewer while editing, the field otherwise.
 */
#include "runtime/datawin/winbtn.h"

#include <QApplication>
#include <QMdiArea>
#include <memory>
#include <string>

#include "runtime/datasource/fmttext.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/fldedit.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/krlib/win/krwnds20.h"

namespace cvn {

namespace {

// Why the memo editor refuses typing while its record is only shown: the
// key of "Datensätze ändern" belongs to the record's window, not to the
// editor.
constexpr const char* kEditorBrowseReason =
    "Der Datensatz wird nicht editiert: \"Datens\xE4tze \xE4ndern\" im Fenster des "
    "Datensatzes schaltet das Editieren ein.";

// Gives null when the element is not a memo field, so a caller must be ready to get no control.
TMaskCtl* CreateMemoButton(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TMemoField*>(element);
  return field ? new TMemoButton(view, field) : nullptr;
}

TMaskCtl* CreateImageButton(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TPictureField*>(element);
  return field ? new TImageButton(view, field) : nullptr;
}

}  // namespace

// TWindowButton

TWindowButton::TWindowButton(TDataDlg* view, TMaskElement* element) : TMaskButton(view, element) {}

// Does not close the editor. The derived destructors do that, while their own EditorClosed can
// still be reached by a virtual call.
TWindowButton::~TWindowButton() = default;

// The walk starts at the view itself and goes up the parents, so the innermost TkrMdiChild around
// the view decides the client.
TkrMdiClient* TWindowButton::FindClient() const {
  for (QWidget* w = View; w; w = w->parentWidget())
    if (auto* child = dynamic_cast<TkrMdiChild*>(w)) return child->GetClient();
  return nullptr;
}

void TWindowButton::Click() {
  if (Editor) {
    // A minimized window is restored first, so that activating it and focusing its inner widget
    // act on a visible editor.
    if (Editor->isMinimized()) Editor->showNormal();
    if (QMdiArea* area = Editor->mdiArea()) area->setActiveSubWindow(Editor);
    Editor->setFocus();
    if (QWidget* inside = Editor->widget()) inside->setFocus();
    return;
  }
  OpenEditor();
}

// Takes ownership of the child: it is deleted on both failure paths, so callers must not touch it
// after this call. Editor stays unchanged then, and the next click tries again.
bool TWindowButton::OpenEditorWindow(TkrMdiChild* child) {
  TkrMdiClient* client = FindClient();
  if (!client) {
    delete child;
    return false;
  }
  const bool placed = Remembered.left != kDefaultPlacement;
  const QRect place =
      placed ? QRect(Remembered.left, Remembered.top, Remembered.right - Remembered.left,
                     Remembered.bottom - Remembered.top)
             : QRect();
  // The geometry is set before registering and again after it, because registering may move the
  // child.
  if (placed) child->setGeometry(place);
  if (client->EvRegisterChild(child) == 0) {
    delete child;
    return false;
  }
  // The client places new children by its own rule.
  if (placed && !child->isMaximized()) child->setGeometry(place);
  // Editor must be set before Transfer and SetMode: both find the window through it and would
  // leave the new editor empty and without its mode if it were still null.
  Editor = child;
  Transfer(kTransferLoad);
  SetMode(View ? View->GetEditState() : kStateBrowse);
  client->setActiveSubWindow(child);
  if (QWidget* inside = child->widget()) inside->setFocus();
  return true;
}

void TWindowButton::EditorClosed() {
  if (Editor) {
    // The right and bottom edges are stored as left plus width and top plus height, not as
    // QRect::right(), which is one less. A window at 10 with width 300 is remembered as 10 to 310
    // and reopens with 310 - 10 = 300; with QRect::right() it would shrink by a pixel each time.
    QRect r = Editor->geometry();
    Remembered = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  // From here on the derived classes can no longer reach their editor, so their overrides read its
  // value before calling this one.
  Editor = nullptr;
}

void TWindowButton::CanActivate() {
  // The activating_ flag stops recursion: MoveFocus and the setFocus calls below can bring another
  // call here before this one has finished.
  if (activating_ || HasFocus() || !View || View->GetCurrentControl() == this) return;
  activating_ = true;
  // Making the button current moves the focus into the data window: the
  // editor that asked keeps it.
  QPointer<QWidget> focus = QApplication::focusWidget();
  View->MoveFocus(kFocusHere, this);
  // The QPointer is null if the widget was destroyed during the move; then there is nothing to
  // give the focus back to.
  if (focus && focus != QApplication::focusWidget()) {
    if (Editor && Editor->mdiArea()) Editor->mdiArea()->setActiveSubWindow(Editor);
    focus->setFocus();
  }
  activating_ = false;
}

void TWindowButton::CloseEditor() {
  if (Editor) Editor->close();
}

// The editor is closed while the button is still whole, because closing calls back into
// EditorClosed.
void TWindowButton::Dispose() {
  CloseEditor();
  TMaskButton::Dispose();
}

// TMemoButton

TMemoButton::TMemoButton(TDataDlg* view, TMemoField* field)
    : TWindowButton(view, field), Field(field) {}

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
  // Set before OpenEditorWindow, which may delete the editor.
  editor->GetEdit()->SaveEnabled = Field && Field->SaveToFile != 0;
  OpenEditorWindow(editor);
}

// Speaks for the open editor only: with the window closed this is false, even when the field holds
// a pending text.
bool TMemoButton::IsModified() {
  TMemoEditor* editor = GetMemoEditor();
  return editor && editor->GetEdit()->IsModified();
}

void TMemoButton::SetMode(int32_t accessMode) {
  if (TMemoEditor* editor = GetMemoEditor())
    editor->GetEdit()->SetReadOnly(!IsEditable(accessMode), accessMode == kStateBrowse
                                                                ? kEditorBrowseReason
                                                                : ReadOnlyReason(accessMode));
}

bool TMemoButton::Transfer(int direction) {
  TMemoEditor* editor = GetMemoEditor();
  TDataSource* source = Source();
  // If the data source already names this button as the pending memo, the editor holds the newest
  // text and loading is skipped, since it would overwrite the edit.
  if (direction == kTransferLoad && editor && source) {
    if (!source->IsMemoObject(Column(), this)) {
      std::unique_ptr<TFormattedText> text;
      // A held text goes before the stored one. Its ownership passes to the local pointer, and if
      // the field was registered as the pending memo, the button takes its place, because the
      // field has nothing left to write.
      if (Field && Field->Held) {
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
      // Filling the editor is not a user change. A pending text taken from Held is still noticed
      // on closing, because EditorClosed also asks IsMemoObject.
      editor->GetEdit()->SetModified(false);
    }
  } else if (direction == kTransferStore && editor && source && editor->GetEdit()->IsModified()) {
    // The data source gets the button, not the text; WriteMemo supplies the current text from the
    // editor.
    source->SetMemoObject(Column(), this);
    editor->GetEdit()->SetModified(true);
  }
  TMaskCtl::Transfer(direction);
  return true;
}

void TMemoButton::EditorClosed() {
  TMemoEditor* editor = GetMemoEditor();
  TDataSource* source = Source();
  // Either an unsaved edit or an earlier registration with the data source counts as a change. The
  // text is copied through a stream before the base call clears Editor.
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
  TWindowButton::EditorClosed();
  // The value stays pending in the field after the editor is gone.
  if (changed && source && Field) source->SetMemoObject(Column(), Field);
}

// Writes nothing when there is neither an open editor nor a held text.
void TMemoButton::WriteMemo(TkrStream& stream) {
  if (TMemoEditor* editor = GetMemoEditor())
    editor->GetEdit()->SaveToStream(stream);
  else if (Field && Field->Held)
    Field->Held->SaveToStream(stream, false);
}

// TImageButton

TImageButton::TImageButton(TDataDlg* view, TPictureField* field)
    : TWindowButton(view, field), Field(field) {}

// As with the memo button, closing here still reaches this class's EditorClosed.
TImageButton::~TImageButton() {
  CloseEditor();
}

TDataSource* TImageButton::Source() const {
  return View ? View->GetDataSource() : nullptr;
}

const char* TImageButton::Column() const {
  return Field && Field->ColumnName ? Field->ColumnName : "";
}

TImageEditor* TImageButton::GetImageEditor() const {
  return dynamic_cast<TImageEditor*>(Editor.data());
}

void TImageButton::OpenEditor() {
  char relation[256] = "";
  if (TDataSource* source = Source()) source->GetRltnName(relation, 255, false);
  // A relation "Kunden" and a caption "Foto" give "Kunden.Foto"; without a data source the title
  // starts with the dot.
  std::string title = std::string(relation) + "." + Caption();
  auto* editor =
      new TImageEditor(FindClient(), this, title.c_str(), kPictureEditorWindowType, Field);
  // The editor shows the picture at its own size, whatever the form says.
  editor->GetViewer()->SetDisplayMode(0);
  OpenEditorWindow(editor);
}

void TImageButton::SetMode(int32_t accessMode) {
  if (TImageEditor* editor = GetImageEditor())
    editor->GetViewer()->SetReadOnly(!IsEditable(accessMode));
}

bool TImageButton::Transfer(int direction) {
  TImageEditor* editor = GetImageEditor();
  TDataSource* source = Source();
  if (direction == kTransferLoad && editor && source) {
    TZemPictureViewer* viewer = editor->GetViewer();
    // A picture that is already pending in this viewer is not loaded again, which would discard
    // it.
    if (!source->IsBlobObject(Column(), viewer->GetBlob())) {
      TBlob* value = nullptr;
      if (Field && Field->Held) {
        value = Field->Held;
        Field->Held = nullptr;
        // A value the data source holds pending stays pending in the viewer.
        bool pending = source->IsBlobObject(Column(), value);
        viewer->SetBlob(value);
        if (pending) source->SetBlobObject(Column(), viewer->GetBlob());
      } else {
        viewer->SetBlob(source->GetBlob(Column()));
      }
      viewer->Modified = false;
    }
  } else if (direction == kTransferStore && source) {
    TZemPictureViewer* viewer = editor ? editor->GetViewer() : nullptr;
    // Unlike the memo, storing also works without an editor: an unchanged or missing viewer leaves
    // Held as the value, and a null value stores nothing.
    TBlob* value = viewer && viewer->Modified ? viewer->GetBlob() : (Field ? Field->Held : nullptr);
    if (value) {
      source->SetBlobObject(Column(), value);
      if (viewer) viewer->Modified = false;
      update();
    }
  }
  TMaskCtl::Transfer(direction);
  return true;
}

void TImageButton::EditorClosed() {
  // Has to run before the base call, while the viewer can still be found. A picture that was
  // pending before and not changed again stores nothing here, but passes the IsBlobObject test
  // below and is copied too.
  Transfer(kTransferStore);
  TImageEditor* editor = GetImageEditor();
  TDataSource* source = Source();
  TBlob* shown = editor ? editor->GetViewer()->GetBlob() : nullptr;
  if (shown && source && source->IsBlobObject(Column(), shown) && Field) {
    delete Field->Held;
    Field->Held = new TBlob(*shown);
    // The viewer's value goes with the editor: the pending value is the
    // field's copy from now on.
    source->SetBlobObject(Column(), Field->Held);
  }
  TWindowButton::EditorClosed();
}

// The creators check the element type themselves, so a mismatch between control class and element
// ends in null rather than a wrong cast.
void RegisterWindowButtons(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::MemoButton, CreateMemoButton);
  factory.SetCreator(TControlClass::ImageButton, CreateImageButton);
}

}  // namespace cvn
