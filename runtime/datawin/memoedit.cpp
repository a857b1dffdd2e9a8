/*
 * Edits a memo field inside a form and exchanges its text with the data source. Loading copies the
 * memo into the editor, but storing only registers this control as the column's memo object, and
 * the text is read later through WriteMemo. While registered, the editor holds the pending value
 * itself, so it must stay alive or withdraw. Mode and focus changes both end in SetEditingColors,
 * which reads the editor's read-only state and so must run after it is set.
 */
#include "runtime/datawin/memoedit.h"

#include <QKeyEvent>
#include <QPalette>
#include <memory>

#include "runtime/datasource/fmttext.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/krlib/win/krrichedit.h"

namespace cvn {

namespace {

// Red is the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
QColor ColorOf(Colorref c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

TMaskCtl* CreateMemoEdit(TDataDlg* view, TMaskElement* element) {
  // An element of another type yields null, and no control is made.
  auto* field = dynamic_cast<TMemoField*>(element);
  return field ? new TMemoEdit(view, field) : nullptr;
}

}  // namespace

TMemoEdit::TMemoEdit(TDataDlg* view, TMemoField* field) : TMaskSubWnd(view, field), Field(field) {
  DeferredLoad |= 0x01;
  Editor = new TZemMemoEditor(this, kMemoEditId, "", 0, 0, W, H);
  Editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Editor->SaveEnabled = field && field->SaveToFile != 0;
  // The column name stands in the editor until the first load replaces it.
  if (field && field->ColumnName) Editor->SetText(field->ColumnName);
  ApplyElement();
}

// Withdraws only its own registration; another object registered for the column is left in place.
TMemoEdit::~TMemoEdit() {
  // The data source must not ask a control that is gone for its text.
  if (TDataSource* source = View ? View->GetDataSource() : nullptr)
    if (source->IsMemoObject(Column(), this)) source->SetMemoObject(Column(), nullptr);
}

const char* TMemoEdit::Column() const {
  return Field && Field->ColumnName ? Field->ColumnName : "";
}

QWidget* TMemoEdit::GetChildWindow() {
  return Editor;
}

void TMemoEdit::SetupWindow() {
  TMaskSubWnd::SetupWindow();
  Editor->SetReadOnly(true, ReadOnlyReason(kStateBrowse));
  SetEditingColors(false);
}

void TMemoEdit::SetEditingColors(bool editing) {
  QPalette palette = Editor->palette();
  if (Editor->IsReadOnly()) {
    // The button face behind the text, as the editor set it.
    if (Element) palette.setColor(QPalette::Text, ColorOf(Element->GetTextColor()));
  } else if (editing) {
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
  } else if (Element) {
    palette.setColor(QPalette::Base, ColorOf(Element->GetBackColor()));
    palette.setColor(QPalette::Text, ColorOf(Element->GetTextColor()));
  }
  Editor->setPalette(palette);
}

void TMemoEdit::Enter() {
  if (!Editor->IsReadOnly()) SetEditingColors(true);
  TMaskSubWnd::Enter();
}

bool TMemoEdit::Leave(bool leaving) {
  // When the base class refuses, the control stays current and keeps its editing colours.
  if (!TMaskSubWnd::Leave(leaving)) return false;
  if (!Editor->IsReadOnly()) SetEditingColors(false);
  return true;
}

void TMemoEdit::SetMode(int32_t accessMode) {
  bool editable = IsEditable(accessMode);
  // Equal values mean that the state is about to flip: read-only and now editable, or writable and
  // now not. The reason is passed on even without a flip, since it can differ between modes.
  bool changed = Editor->IsReadOnly() == editable;
  Editor->SetReadOnly(!editable, ReadOnlyReason(accessMode));
  if (changed) SetEditingColors(editable && Editor->hasFocus());
}

void TMemoEdit::ApplyFont() {
  TMaskSubWnd::ApplyFont();
  if (!Element) return;
  QPalette palette = Editor->palette();
  palette.setColor(QPalette::Text, ColorOf(Element->GetTextColor()));
  Editor->setPalette(palette);
}

bool TMemoEdit::IsModified() {
  return Editor->IsModified();
}

bool TMemoEdit::Transfer(int direction) {
  TDataSource* source = View ? View->GetDataSource() : nullptr;
  // Once this control is the column's memo object, the editor holds text not yet posted, and
  // loading would overwrite it with the old memo.
  if (direction == kTransferLoad && source && !source->IsMemoObject(Column(), this)) {
    std::unique_ptr<TFormattedText> text(source->GetMemoText(Column()));
    TMemStream stream(256, 256);
    if (text) text->SaveToStream(stream, false);
    // Writing left the position at the end; reading has to start from the front. Without a memo
    // the stream is empty and so clears the editor.
    stream.Seek(0);
    Editor->LoadFromStream(stream, false);
    // Loaded text is not a user's change; left marked as modified, it would be registered by the
    // next store.
    Editor->SetModified(false);
  } else if (direction == kTransferStore && source && Editor->IsModified()) {
    source->SetMemoObject(Column(), this);
  }
  TMaskSubWnd::Transfer(direction);
  return true;
}

void TMemoEdit::WriteMemo(TkrStream& stream) {
  Editor->SaveToStream(stream);
}

void TMemoEdit::keyPressEvent(QKeyEvent* event) {
  // Tab from the editor (which leaves it to its parent) moves on in the
  // form.
  if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
      EvKeyDown(event->key(), event->modifiers())) {
    event->accept();
    return;
  }
  TMaskSubWnd::keyPressEvent(event);
}

void RegisterMemoEditControl(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::MemoEdit, CreateMemoEdit);
}

}  // namespace cvn
