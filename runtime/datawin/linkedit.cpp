/*
 * Turns text and panel picks into record numbers for link columns, and keeps an editable row list
 * for relation columns. For a link, typed text is looked up in the linked table when the control
 * stores; a hit or a pick lands in ChosenRecord and Chosen, and the number is then written through
 * the field. For a relation, the load fills a chain of rows, the edit line changes one row at a
 * time through CommitLine, and Leave binds typed rows before StoreRows writes the differences
 * between Stored and Target. State ties these steps together: 0 after a load or store, 2 after a
 * change, 1 once the rows are ready to be written. Row numbers count present rows, so removed rows
 * stay in the chain unseen until they are written.
 */
#include "runtime/datawin/linkedit.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "include/zemcore.h"
#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/adlentry.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/zemdlgs.h"

namespace cvn {

namespace {

constexpr int16_t kTextLength = 255;
constexpr int16_t kRelationLength = 40;
constexpr int kEditLineId = 100;
constexpr int kEditLineLimit = 256;

constexpr int kLinkedTableMissing = 52300;
constexpr int kLinkCaption = 52301;
constexpr int kOutOfMemory = 52302;

// The red part sits in the lowest byte: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor ToQColor(Colorref c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The names an entry of a link or relation column needs: its column, the
// linked relation (40 characters) and the panel's form.
void EntryNames(TDataDlg* view, TAdlField* field, std::string& column, std::string& relation,
                std::string& form) {
  // Without a field or a column name the column is an empty string, and without a form the
  // relation name stays empty, so callers get valid strings in every case.
  column = field && field->ColumnName ? field->ColumnName : "";
  char linked[kRelationLength + 1] = "";
  if (view && view->GetForm())
    view->GetForm()->GetLinkedRelationName(column.c_str(), linked, kRelationLength);
  relation = linked;
  form = field ? field->PanelForm : std::string();
}

}  // namespace

// ---- TLinkEdit ----

TLinkEdit::TLinkEdit(TDataDlg* view, TLinkField* field, const char* title)
    : TMaskEdit(view, field, title) {}

TLinkField* TLinkEdit::LinkField() const {
  return dynamic_cast<TLinkField*>(Element);
}

// Changed text alone does not count here: until a record is chosen for it there is no number to
// hand out. Code that needs to know about the text itself asks TMaskEdit::IsModified.
bool TLinkEdit::IsModified() {
  return Chosen != 0 && TMaskEdit::IsModified();
}

int32_t TLinkEdit::GetLinkValue() {
  if (!IsModified()) {
    TLinkField* field = LinkField();
    return field ? field->GetLinkRecordNo() : 0;
  }
  return ChosenRecord;
}

// The modified flag is set after the text, so that it holds whatever SetText does to it;
// IsModified needs both that flag and Chosen.
void TLinkEdit::SetLinkValue(int32_t record, const char* text) {
  if (!Element || IsReadOnly()) return;
  ChosenRecord = record;
  Chosen = 1;
  SetText(text ? text : "");
  SetModified(true);
}

void TLinkEdit::EntryNames(std::string& column, std::string& relation, std::string& form) {
  // The qualified name is needed because this member hides the free function of the same name.
  cvn::EntryNames(View, LinkField(), column, relation, form);
}

void TLinkEdit::OpenLookup() {
  if (!View || !View->parentWidget()) return;
  // A changed text drops the earlier choice before the panel opens. If the panel is left without a
  // pick, Chosen stays 0 and the next store resolves the text again instead of using an outdated
  // record.
  if (TMaskEdit::IsModified()) {
    Chosen = 0;
    ChosenRecord = 0;
  }
  std::string column, relation, form;
  EntryNames(column, relation, form);
  TLinkEntry entry(kAdlLinkLookup, View->GetDataSource(), column.c_str(), relation.c_str(),
                   form.c_str(), this);
  View->ExecAdlEntry(&entry);
}

void TLinkEdit::EvPressButton(int32_t, TMaskCtl* sender) {
  if (sender) SideButton = sender;
  OpenLookup();
  // The button is released after the panel has returned, whatever its result, and the focus then
  // comes back to the edit.
  if (SideButton) SideButton->SetPressed(false);
  SetFocus();
}

bool TLinkEdit::Transfer(int direction) {
  char text[kTextLength + 1] = "";
  if (direction == kTransferLoad) {
    // A failed read shows an empty text and returns false, but the pending choice is still dropped
    // and the base class still told about the load.
    bool loaded = Element && Element->GetValueText(text, kTextLength) >= 0;
    SetText(loaded ? text : "");
    Chosen = 0;
    ChosenRecord = 0;
    TMaskCtl::Transfer(direction);
    return loaded;
  }
  if (!TMaskEdit::IsModified()) return true;
  std::string typed = GetText();
  if (typed.empty()) {
    // An empty text clears the link.
    Chosen = 1;
    // Record 0 with Chosen set takes the same way as a real choice below, so \"0\" is written to
    // the column.
    ChosenRecord = 0;
  } else if (View && View->parentWidget()) {
    std::string column, relation, form;
    EntryNames(column, relation, form);
    TLinkEntry entry(kAdlLinkText, View->GetDataSource(), column.c_str(), relation.c_str(),
                     form.c_str(), this);
    std::unique_ptr<TDataSource> linked(entry.OpenDataSource());
    if (!linked) {
      ShowMessageBox(View, kLinkedTableMissing, kLinkCaption, zem::ui::MB_ICONEXCLAMATION);
      return false;
    }
    int32_t found = ZemRltnGetAutoNo(linked->GetRltnHdl(), typed.c_str());
    // The look-up's data source is released before an error box or the panel can open, so it is
    // not held while the user decides.
    linked.reset();
    if (found == -110) {
      // The look-up could not read the linked table: no record is chosen,
      // the typed text stays for another try.
      ShowEngineError(View, TkrString(kLinkCaption).c_str());
      return false;
    }
    // A positive number is the record found by its text. Otherwise the panel opens on the typed
    // text, and a result below 1 refuses the store and leaves the text as typed.
    if (found > 0) {
      ChosenRecord = found;
      Chosen = 1;
    } else if (View->ExecAdlEntry(&entry) < 1) {
      return false;
    }
  } else {
    Chosen = 1;
    ChosenRecord = 0;
  }
  if (Chosen == 1) {
    TLinkField* field = LinkField();
    char number[16];
    // The field takes the record number as text, so record 42 is passed as \"42\".
    std::snprintf(number, sizeof number, "%ld", long(ChosenRecord));
    int32_t r = field ? field->SetValueText(number) : -1;
    if (r < 0) {
      ReportInvalid(r);
      return false;
    }
    // The text is read back from the field, so the edit shows the linked record's own text rather
    // than what was typed. Clearing Chosen afterwards makes GetLinkValue read the column again.
    if (Element) Element->GetValueText(text, kTextLength);
    SetText(text);
    Chosen = 0;
    ChosenRecord = 0;
  }
  TMaskCtl::Transfer(direction);
  return true;
}

bool IsLinkEdit(TMaskCtl* control) {
  return dynamic_cast<TLinkEdit*>(control) != nullptr;
}

// True says that the control is a link edit, not that a record was picked. A null control gives
// false, since the cast yields null.
bool OpenLinkLookup(TMaskCtl* control) {
  auto* link = dynamic_cast<TLinkEdit*>(control);
  if (!link) return false;
  link->OpenLookup();
  return true;
}

// ---- TBrowserEdit ----

TBrowserEdit::TBrowserEdit(TRelationEdit* owner, QWidget* parent)
    : QLineEdit(parent), owner_(owner) {
  setObjectName(QString::number(kEditLineId));
  setFrame(false);
  setMaxLength(kEditLineLimit);
}

bool TBrowserEdit::event(QEvent* event) {
  return QLineEdit::event(event);
}

void TBrowserEdit::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  bool passed = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Up ||
                key == Qt::Key_Down || (key >= Qt::Key_F1 && key <= Qt::Key_F9);
  if (!passed) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  TRelationEdit* owner = owner_;
  Qt::KeyboardModifiers modifiers = event->modifiers();
  // The call captures copies of the key and the modifiers, so it does not depend on the event
  // object, which may be gone when the call runs.
  zem::ui::PostCall(owner, [owner, key, modifiers] { owner->EvRowKey(key, modifiers); });
  event->accept();
}

// ---- TRelationEdit ----

TRelationEdit::TRelationEdit(TDataDlg* view, TRelationField* field)
    : QWidget(view), TMaskCtl(view, this, field) {
  Style |= 0x00200080;
  editLine_ = new TBrowserEdit(this, this);
  Qt::Alignment alignment = Qt::AlignLeft;
  if (field && field->GetAlignment() == 1) alignment = Qt::AlignHCenter;
  if (field && field->GetAlignment() == 2) alignment = Qt::AlignRight;
  editLine_->setAlignment(alignment | Qt::AlignVCenter);
  scrollBar_ = new QScrollBar(Qt::Vertical, this);
  scrollBar_->setRange(0, 0);
  QObject::connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
    // SetScrollTop stores the new position before it moves the bar, so the signal it causes ends
    // here. A move by the user, or a value clamped by the bar, goes on and takes the edit line
    // along.
    if (value == scrollTop_) return;
    scrollTop_ = value;
    PlaceLine();
    update();
  });
  setFocusProxy(editLine_);
  setAutoFillBackground(true);
  ApplyElement();
}

TRelationEdit::~TRelationEdit() {
  ClearRows();
}

TRelationField* TRelationEdit::Field() const {
  return dynamic_cast<TRelationField*>(Element);
}

// CurrentRow and the edit line are left as they are; a caller that goes on using the control must
// reset them, as the load does.
void TRelationEdit::ClearRows() {
  while (Rows) {
    TRelation* next = Rows->Next;
    delete Rows;
    Rows = next;
  }
  RowCount = 0;
}

// Removed rows are stepped over without being counted. With the Stored/Target pairs 5/5, 7/0 and
// 9/9, row 1 is the one with target 9. For any row from 0 to RowCount - 1 the result is not null,
// because RowCount counts the same present rows.
TRelation* TRelationEdit::FindRow(int32_t row) const {
  if (row < 0) return nullptr;
  int32_t n = 0;
  for (TRelation* r = Rows; r; r = r->Next) {
    if (!r->IsPresent()) continue;
    if (n == row) return r;
    ++n;
  }
  return nullptr;
}

int32_t TRelationEdit::VisibleRows() const {
  // Whole rows only: a height of 110 with rows of 20 gives 5.
  return RowHeight > 0 ? height() / RowHeight : 0;
}

int32_t TRelationEdit::ClientWidth() const {
  return width() - (scrollBar_->isVisible() ? scrollBar_->width() : 0);
}

void TRelationEdit::SetScrollRange(int32_t range) {
  // The range is the number of rows that do not fit. With 12 rows and 5 visible it is 7, and the
  // top position 7 shows rows 7 to 11. When all rows fit the difference is zero or negative, and
  // the bar is hidden.
  scrollRange_ = std::max(0, range);
  scrollBar_->setRange(0, scrollRange_);
  scrollBar_->setVisible(scrollRange_ > 0);
  scrollBar_->setGeometry(width() - scrollBar_->sizeHint().width(), 0,
                          scrollBar_->sizeHint().width(), height());
  if (scrollTop_ > scrollRange_) SetScrollTop(scrollRange_);
}

void TRelationEdit::SetScrollTop(int32_t top) {
  scrollTop_ = std::max(0, top);
  scrollBar_->setValue(scrollTop_);
  update();
}

// Leaves State alone, so the load can use it without marking the rows as changed. AddRow is the
// way in for new rows.
void TRelationEdit::Append(int32_t stored, int32_t target, const char* text) {
  auto* row = new TRelation(stored, target, text);
  TRelation** end = &Rows;
  while (*end) end = &(*end)->Next;
  *end = row;
  ++RowCount;
}

void TRelationEdit::AddRow(int32_t target, const char* text) {
  // Stored -1 marks a row the relation table does not hold yet; DeleteRow and StoreRows depend on
  // this mark.
  Append(-1, target, text);
  SetScrollRange(RowCount - VisibleRows());
  State = 2;
  update();
}

void TRelationEdit::SetRowValue(int32_t row, int32_t target, const char* text) {
  TRelation* r = FindRow(row);
  if (!r) return;
  r->Target = target;
  r->Text = text ? text : "";
  update();
  if (row == CurrentRow) {
    // QLineEdit::setText clears the line's modified flag. Without that, the next CommitLine would
    // take the line as typed text and set the new target back to -1.
    editLine_->setText(zem::ui::ToQString(r->Text));
    editLine_->selectAll();
  }
  State = 2;
}

bool TRelationEdit::GetRowText(int32_t row, char* buffer, int16_t length) {
  TRelation* r = FindRow(row);
  if (!r) return false;
  CopyStringOrEmpty(buffer, r->Text.c_str(), length);
  return true;
}

int32_t TRelationEdit::GetRowTarget(int32_t row) const {
  TRelation* r = FindRow(row);
  return r ? r->Target : 0;
}

// Moves the edit line without touching its text, so scrolling, resizing or a new font keeps what
// is being typed. Row 6 with top 4 and rows of 20 is placed at y 40.
void TRelationEdit::PlaceLine() {
  if (CurrentRow < 0) {
    editLine_->hide();
    return;
  }
  editLine_->setGeometry(0, (CurrentRow - scrollTop_) * RowHeight, ClientWidth(), RowHeight);
  editLine_->show();
}

// Scrolls the current row into view and refills the edit line from it. Text not yet committed is
// overwritten, which is why SelectRow commits first.
void TRelationEdit::PlaceEditLine() {
  if (CurrentRow < 0) {
    editLine_->hide();
    return;
  }
  int32_t client = height();
  // With a height of 100, rows of 20, top 0 and current row 9, the row would end at 200, so the
  // top becomes 9 - 5 + 1 = 5 and row 9 is the last one shown. In a control lower than one row
  // this goes one too far, and the next test brings the top back.
  if (RowHeight > 0 && (CurrentRow - scrollTop_ + 1) * RowHeight > client)
    SetScrollTop(CurrentRow - client / RowHeight + 1);
  if (CurrentRow < scrollTop_) SetScrollTop(CurrentRow);
  PlaceLine();
  TRelation* r = FindRow(CurrentRow);
  editLine_->setText(zem::ui::ToQString(r ? r->Text : std::string()));
  editLine_->selectAll();
}

void TRelationEdit::DeleteRow(int32_t row) {
  if (row >= 0 && row < RowCount) {
    TRelation* target = FindRow(row);
    // A row that was never stored can leave the chain at once. A stored one must stay with target
    // 0, since StoreRows needs its old ID to remove the entry from the relation table.
    if (target->Stored == -1) {
      TRelation** link = &Rows;
      while (*link != target) link = &(*link)->Next;
      *link = target->Next;
      delete target;
    } else {
      target->Target = 0;
    }
    --RowCount;
    // Deleting row 2 of 3 while it is current leaves RowCount 2 and moves CurrentRow to 1. After
    // the last remaining row is gone CurrentRow stays 0, the empty line on which a new row can be
    // typed.
    if (row < CurrentRow || CurrentRow >= RowCount) CurrentRow = std::max(0, CurrentRow - 1);
    SetScrollRange(RowCount - VisibleRows());
    State = 2;
    update();
  } else if (row < CurrentRow) {
    --CurrentRow;
  }
  PlaceEditLine();
}

// Moves typed text from the edit line into the row list. Text on the line after the last row makes
// a new row, text on an existing row unbinds it (target -1) until Leave resolves it, and an
// emptied line deletes its row. The modified flag is cleared each time, so a second call does not
// apply the same text again.
void TRelationEdit::CommitLine(int32_t row) {
  if (row < 0) return;
  if (editLine_->isModified()) {
    std::string text = zem::ui::FromQString(editLine_->text());
    if (!text.empty()) {
      if (row >= RowCount) {
        AddRow(-1, text.c_str());
      } else if (TRelation* r = FindRow(row)) {
        r->Text = text;
        r->Target = -1;
      }
      editLine_->setModified(false);
      State = 2;
      update();
    } else {
      editLine_->setModified(false);
      DeleteRow(row);
    }
  } else if (row == RowCount) {
    DeleteRow(row);
  }
}

void TRelationEdit::SelectRow(int32_t row) {
  CommitLine(CurrentRow);
  if (row > RowCount || row < 0) return;
  CurrentRow = row;
  if (row == RowCount) SetScrollRange(RowCount - VisibleRows() + 1);
  PlaceEditLine();
}

bool TRelationEdit::EvRowKey(int key, Qt::KeyboardModifiers modifiers) {
  int32_t state = View ? View->GetEditState() : kStateBrowse;
  bool ctrl = modifiers & Qt::ControlModifier;
  switch (key) {
    case Qt::Key_F4:
      if (IsEditable(state)) OpenLookup();
      return true;
    // Up and Down count as used even at the first and last row, so they are not passed on to
    // TMaskCtl. Down stops at the last row; the empty line after it is reached with Ctrl+Enter or
    // a click.
    case Qt::Key_Up:
      if (CurrentRow > 0) SelectRow(CurrentRow - 1);
      return true;
    case Qt::Key_Down:
      if (CurrentRow < RowCount - 1) SelectRow(CurrentRow + 1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (ctrl) {
        if (CurrentRow < RowCount || (CurrentRow == RowCount && IsEditable(state)))
          SelectRow(CurrentRow + 1);
        return true;
      }
      break;
    default:
      break;
  }
  return TMaskCtl::EvKeyDown(key, modifiers);
}

bool TRelationEdit::StoreRows() {
  TRelationField* field = Field();
  if (!field || !field->Source) return true;
  int8_t cursor = field->Source->GetTableHandle();
  TDataSource* source = View ? View->GetDataSource() : nullptr;
  int32_t from = source ? source->GetAutoNo() : 0;
  // The loop holds the address of the pointer to the current row, so a row can be taken out
  // without tracking its predecessor.
  TRelation** link = &Rows;
  while (TRelation* row = *link) {
    // A typed row that is bound to no record has nothing to write yet; an
    // unchanged row needs no write.
    if (row->Target == -1 || row->Stored == row->Target) {
      link = &row->Next;
      continue;
    }
    int16_t r = ZemTableChangeRelEntry(cursor, from, row->Stored, row->Target);
    if (r < 0) {
      ShowEngineError(View, TkrString(kLinkCaption).c_str());
      return false;
    }
    // The row now holds what the table holds.
    if (row->Target == 0) {
      *link = row->Next;
      // RowCount is not lowered here; DeleteRow did that when the row was removed.
      delete row;
    } else {
      // Setting Stored at once makes a later attempt skip this row, so after a refusal halfway the
      // next store goes on with the rows still open.
      row->Stored = row->Target;
      link = &row->Next;
    }
  }
  return true;
}

bool TRelationEdit::Transfer(int direction) {
  if (direction == kTransferLoad) {
    TRelationField* field = Field();
    if (!field || !field->Source) return false;
    ClearRows();
    // No row is current and the line counts as unmodified, so the SelectRow below cannot commit
    // text left over from the previous record into the new rows.
    CurrentRow = -1;
    editLine_->setModified(false);
    char text[kTextLength + 1] = "";
    int32_t record = 0;
    // A read whose lock gave way is no end of the link rows: its error is
    // shown.
    int32_t r = field->GetFirstRelatedText(text, kTextLength, record);
    if (r >= 0) {
      // Stored and target are equal for a row just read, which StoreRows takes as nothing to
      // write.
      Append(record, record, text);
      r = field->Source->StartContinousRead();
      if (r >= 0) {
        while ((r = field->GetNextRelatedText(text, kTextLength, record)) >= 0)
          Append(record, record, text);
        field->Source->EndContinousRead();
      }
    }
    if (r == kDsLockError) ShowEngineError(View, TkrString(kLinkCaption).c_str());
    SetScrollTop(0);
    SetScrollRange(RowCount - VisibleRows());
    SelectRow(0);
    update();
    State = 0;
    TMaskCtl::Transfer(direction);
    return true;
  }
  if (State > 0) {
    if (!StoreRows()) {
      // Leave goes on to store only in state 2, so a refused store must return to it or the next
      // attempt to leave would skip the rows.
      State = 2;
      return false;
    }
    State = 0;
  }
  TMaskCtl::Transfer(direction);
  return true;
}

bool TRelationEdit::Leave(bool leaving) {
  if (!leaving) return true;
  CommitLine(CurrentRow);
  if (State != 2) return true;
  CommitLine(CurrentRow);
  bool unbound = false;
  for (TRelation* r = Rows; r; r = r->Next)
    if (r->Target == -1) unbound = true;
  if (unbound && View && View->parentWidget()) {
    std::string column, relation, form;
    EntryNames(View, Field(), column, relation, form);
    TRelationEntry entry(kAdlRelationRows, View->GetDataSource(), column.c_str(), relation.c_str(),
                         form.c_str(), this);
    // A result below 1 keeps the focus here, with State still 2 and the typed rows unchanged. Rows
    // still at -1 after the panel are passed over by StoreRows.
    if (View->ExecAdlEntry(&entry) < 1) return false;
  }
  State = 1;
  return Transfer(kTransferStore);
}

void TRelationEdit::OpenLookup() {
  if (!View || !View->parentWidget()) return;
  std::string column, relation, form;
  EntryNames(View, Field(), column, relation, form);
  std::unique_ptr<TRelationEntry> entry;
  try {
    entry = std::make_unique<TRelationEntry>(kAdlRelationLookup, View->GetDataSource(),
                                             column.c_str(), relation.c_str(), form.c_str(), this);
  } catch (const std::bad_alloc&) {
    throw xmsg(TkrString(kOutOfMemory).c_str());
  }
  if (View->ExecAdlEntry(entry.get()) > 0) update();
  // The panel may have changed the rows through AddRow or SetRowValue, so the edit line is placed
  // and filled again whatever the result.
  PlaceEditLine();
}

void TRelationEdit::SetMode(int32_t accessMode) {
  editable_ = IsEditable(accessMode);
  // An editable control is black on white; otherwise the field's own colours apply. paintEvent
  // makes the same choice, and the two must agree or the edit line would stand out from the rows.
  Colorref back = editable_ ? 0xFFFFFF : (Element ? Element->GetBackColor() : 0xFFFFFF);
  Colorref text = editable_ ? 0x000000 : (Element ? Element->GetTextColor() : 0x000000);
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(editLine_)}) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, ToQColor(back));
    palette.setColor(QPalette::Base, ToQColor(back));
    palette.setColor(QPalette::Text, ToQColor(text));
    palette.setColor(QPalette::WindowText, ToQColor(text));
    w->setPalette(palette);
  }
  editLine_->setReadOnly(!editable_);
  update();
  editLine_->update();
}

void TRelationEdit::SetupWindow() {
  TMaskCtl::SetupWindow();
  editLine_->setTextMargins(0, 0, 0, 0);
  Transfer(kTransferLoad);
}

void TRelationEdit::ApplyFont() {
  TMaskCtl::ApplyFont();
  QFontMetrics metrics(font());
  // At least 1, because row positions and the number of visible rows are found by dividing by this
  // height. The range and the edit line follow, as both depend on it.
  RowHeight = int16_t(std::max(1, metrics.height() + metrics.leading()));
  editLine_->setFont(font());
  SetScrollRange(RowCount - VisibleRows());
  PlaceLine();
}

void TRelationEdit::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  Colorref back = editable_ ? 0xFFFFFF : (Element ? Element->GetBackColor() : 0xFFFFFF);
  Colorref text = editable_ ? 0x000000 : (Element ? Element->GetTextColor() : 0x000000);
  painter.fillRect(rect(), ToQColor(back));
  painter.setPen(ToQColor(text));
  TRelationField* field = Field();
  int alignment = field ? field->GetAlignment() : 0;
  int n = 0;
  for (TRelation* r = Rows; r; r = r->Next) {
    // Rows are counted as in FindRow and placed as in PlaceLine, so the edit line covers exactly
    // the row it edits.
    if (!r->IsPresent()) continue;
    QRect line(0, (n - scrollTop_) * RowHeight, ClientWidth(), RowHeight);
    Qt::Alignment flags = Qt::AlignVCenter;
    flags |= alignment == 1 ? Qt::AlignHCenter : alignment == 2 ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(line, int(flags), zem::ui::ToQString(r->Text));
    ++n;
  }
}

void TRelationEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  if (!MakeCurrentOnClick()) return;
  // A click at y 45 with rows of 20 and top 3 selects row 5. One just below the last row opens the
  // empty line; further down SelectRow commits the current line but does not move.
  if (RowHeight > 0) SelectRow(int32_t(event->position().y()) / RowHeight + scrollTop_);
  editLine_->setFocus(Qt::MouseFocusReason);
}

void TRelationEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SetScrollRange(scrollRange_);
  PlaceLine();
}

// ---- registration ----

namespace {

TMaskCtl* CreateLinkEdit(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TLinkField*>(element);
  // An element of another class gives null instead of a control bound to the wrong kind of field.
  return field ? new TLinkEdit(view, field) : nullptr;
}

TMaskCtl* CreateRelationEdit(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TRelationField*>(element);
  return field ? new TRelationEdit(view, field) : nullptr;
}

}  // namespace

void RegisterLinkControls(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::LinkEdit, CreateLinkEdit);
  factory.SetCreator(TControlClass::RelationEdit, CreateRelationEdit);
}

}  // namespace cvn
