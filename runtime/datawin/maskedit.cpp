/*
 * Implements the form view's text field control with its drop-down list, and a label control that
 * has no window. A TMaskEdit wraps a one-line or a multi-line Qt editor; Transfer loads the
 * element's text into it and stores typed text back, checking it against a lookup table where the
 * field demands that. Keys arrive through an event filter on the inner editor, while the side
 * button and the list report to EvPressButton and EvListChosen. Tracking marks a mouse drag that
 * began on the button, until the list takes it over. Text is CP1252 outside the Qt widgets and is
 * converted at their edge.
 */
#include "runtime/datawin/maskedit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextOption>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/adlentry.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/validmsg.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krctrls.h"
#include "zemcore.h"

namespace cvn {

using zem::ui::FromQString;
using zem::ui::ToQString;

namespace {

// These lengths leave out the terminating zero, so buffers are declared one longer.
constexpr int16_t kTextLength = 255;
constexpr int16_t kSearchTextLength = 40;
constexpr int16_t kColumnLength = 40;
constexpr int kMaxListRows = 8;  // in vertical dialog base units
constexpr int kAboveGap = 12;    // pixels between a list above and its field
constexpr int kBorder = 1;       // SM_CYBORDER

// The variable that carries a typed lookup text to the engine.
constexpr const char* kLookupVariable = "ZemLookupWert";

// The lower-case form of a CP1252 character.
QChar Lower(char c) {
  // The case change is made on the Unicode character, so umlauts are covered without regard to the
  // C locale.
  QString s = ToQString(std::string_view(&c, 1));
  return s.isEmpty() ? QChar() : s.at(0).toLower();
}

// A text literal of the expression language for any text: the language has
// no escapes, so the text is cut into pieces without '"' (in "...") and runs
// of '"' (in '...'), joined with '+'.
std::string TextLiteral(const std::string& text) {
  // The loop below would produce no literal at all for an empty text.
  if (text.empty()) return "\"\"";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Each pass takes one run that is all quotes or free of them. The text 5" x 3 becomes "5" +
    // '"' + " x 3".
    bool quotes = text[i] == '"';
    size_t j = i;
    while (j < text.size() && (text[j] == '"') == quotes) j++;
    if (!out.empty()) out += " + ";
    char q = quotes ? '\'' : '"';
    out += q;
    out.append(text, i, j - i);
    out += q;
    i = j;
  }
  return out;
}

// Columns of these types are compared with the text as typed; other types are parsed first.
bool IsTextColumn(int16_t type) {
  return type == 1 || type == 10 || type == 7;
}

}  // namespace

// ---- TComboListbox ----

TComboListbox::TComboListbox(TMaskEdit* owner) : QListWidget(nullptr), Owner(owner) {
  // A window of its own, so that it may reach beyond the record view; the
  // edit keeps the focus.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setMouseTracking(true);
  setObjectName(QString::number(kDropListId));
}

// Takes viewport coordinates. Gives -1 outside the viewport and below the last row.
int TComboListbox::RowAt(const QPoint& position) const {
  if (!viewport()->rect().contains(position)) return -1;
  QModelIndex index = indexAt(position);
  return index.isValid() ? index.row() : -1;
}

// Moves by one row per call, and Track calls it for each mouse move outside the rows. With 20 rows
// and 6 visible, the bar stops at 14.
void TComboListbox::AutoScroll(const QPoint& position) {
  QScrollBar* bar = verticalScrollBar();
  // An empty list has no row height; the lower bound keeps the division valid.
  int rowHeight = std::max(1, sizeHintForRow(0));
  int visible = viewport()->height() / rowHeight;
  if (position.y() < 0 && bar->value() > 0)
    bar->setValue(bar->value() - 1);
  else if (position.y() >= viewport()->height() && bar->value() < count() - visible)
    bar->setValue(bar->value() + 1);
}

void TComboListbox::StartTracking() {
  tracking_ = true;
  // The grab brings moves and the release here even when the pointer leaves the list. It ends in
  // mouseReleaseEvent, or in CloseDropList if the list goes first.
  grabMouse();
}

void TComboListbox::Track(const QPoint& position) {
  int row = RowAt(position);
  if (row >= 0) {
    if (currentRow() != row) setCurrentRow(row);
  } else {
    // Off the rows nothing stays marked, which matches a release there: it chooses nothing.
    clearSelection();
    setCurrentRow(-1);
    AutoScroll(position);
  }
}

void TComboListbox::mousePressEvent(QMouseEvent* event) {
  // Going through global coordinates gives the viewport position whichever widget the event's own
  // position refers to.
  QPoint position = viewport()->mapFromGlobal(event->globalPosition().toPoint());
  int row = RowAt(position);
  if (row >= 0) setCurrentRow(row);
  StartTracking();
  event->accept();
}

void TComboListbox::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) return;
  Track(viewport()->mapFromGlobal(event->globalPosition().toPoint()));
  event->accept();
}

void TComboListbox::mouseReleaseEvent(QMouseEvent* event) {
  if (!tracking_) return;
  tracking_ = false;
  releaseMouse();
  int row = RowAt(viewport()->mapFromGlobal(event->globalPosition().toPoint()));
  TMaskEdit* owner = Owner;
  // Posted, not called, because EvListChosen deletes this list while its event handler would still
  // be running. The owner is copied to a local since the list may be gone by then. Row -1 closes
  // the list without a choice.
  zem::ui::PostCall(owner, [owner, row] { owner->EvListChosen(int16_t(row)); });
  event->accept();
}

void TComboListbox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
}

// ---- TMaskEdit ----

TMaskEdit::TMaskEdit(TDataDlg* view, TInputField* field, const char* title)
    : QFrame(view), TMaskCtl(view, this, field) {
  setFrameShape(QFrame::NoFrame);
  // The editor has to exist before SetText can write to it.
  MakeEditor();
  if (title && *title) SetText(title);
  ApplyElement();
}

TMaskEdit::~TMaskEdit() {
  // The list is created without a Qt parent, so no parent deletes it.
  delete DropList;
}

TInputField* TMaskEdit::Field() const {
  return dynamic_cast<TInputField*>(Element);
}

// At most one of the two editors exists; MakeEditor clears both pointers before it makes a new
// one.
QWidget* TMaskEdit::Editor() const {
  if (multi_) return multi_;
  return line_;
}

// Chooses the editor by the field's line count and keeps the present one if it already fits.
// Otherwise text and read-only state are carried over to the new editor.
void TMaskEdit::MakeEditor() {
  TInputField* field = Field();
  bool multi = field && field->GetLineCount() > 1;
  if ((multi && multi_) || (!multi && line_)) return;
  // Read before the old editor is deleted below.
  std::string text = Editor() ? GetText() : std::string();
  bool readOnly = Editor() && IsReadOnly();
  delete line_;
  delete multi_;
  line_ = nullptr;
  multi_ = nullptr;
  QWidget* editor;
  if (multi) {
    multi_ = new QPlainTextEdit(this);
    multi_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    multi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    multi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    multi_->setFrameShape(QFrame::NoFrame);
    multi_->setReadOnly(readOnly);
    editor = multi_;
  } else {
    line_ = new QLineEdit(this);
    line_->setFrame(false);
    line_->setReadOnly(readOnly);
    if (field && field->Password) line_->setEchoMode(QLineEdit::Password);
    editor = line_;
  }
  zem::ui::ShowReadOnlyFace(editor, readOnly);
  // The filter lets KeyDown and Character see a key before the editor does.
  editor->installEventFilter(this);
  editor->setGeometry(rect());
  editor->show();
  // Focus given to the frame goes on to the inner editor.
  setFocusProxy(editor);
  ReplaceText(text.c_str());
  // Text carried over is not a user's change and must not be stored as one.
  SetModified(false);
}

std::string TMaskEdit::GetText() const {
  QString text = multi_ ? multi_->toPlainText() : line_ ? line_->text() : QString();
  std::string out = FromQString(text);
  // The system's multi-line edits keep CR LF between lines.
  if (multi_) {
    std::string crlf;
    for (char c : out) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    out = crlf;
  }
  // Cut after the CRs are added, so a line break counts as two: the lines ab and cd make 6
  // characters.
  if (out.size() > size_t(kTextLength)) out.resize(kTextLength);
  return out;
}

// Leaves the whole text selected, so the next typed character replaces it. Setting the text also
// resets Qt's modified flag, so a caller that wants it set must call SetModified afterwards.
void TMaskEdit::ReplaceText(const char* cp1252) {
  std::string text = cp1252 ? cp1252 : "";
  if (multi_) {
    // The Qt editor separates lines with LF alone; GetText puts the CR back.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    multi_->setPlainText(ToQString(text));
    multi_->selectAll();
  } else if (line_) {
    line_->setText(ToQString(text));
    line_->selectAll();
    FitToText();
  }
}

// Widens a one-line field over free space to its right when a number does not fit, and returns it
// to W when the text is short enough. Fields with a side button are left out, since the button
// stands at their right edge.
void TMaskEdit::FitToText() {
  if (!line_ || SideButton || !Created || !ParentView || !Element || W <= 0) return;
  QWidget* parent = parentWidget();
  if (!parent) return;
  // Numbers, dates and times only: a text may be scrolled through as ever.
  const QString text = line_->text().trimmed();
  // An empty text is not treated as a number and gets the plain width.
  bool number = !text.isEmpty();
  for (QChar c : text)
    if (!c.isDigit() && !QStringLiteral("+-.,:/ %").contains(c)) number = false;
  // The text with the edit's inner margins and the caret.
  const int needed = number ? line_->fontMetrics().horizontalAdvance(line_->text()) + 8 : 0;
  int width = W;
  if (needed > W) {
    // The room up to the parent's right edge and before every other
    // element of the page that stands right of the field in its rows.
    int limit = parent->width() - X;
    if (TMaskPage* page = Element->Page)
      for (int32_t i = 0; i < page->Count; ++i) {
        TMaskElement* other = page->ElementAt(i);
        if (other == Element) continue;
        TRect r;
        ParentView->GetElementRect(other, r);
        // Skips elements without width, those in other rows, and those that start left of the
        // field's right edge.
        if (r.right <= r.left || r.bottom <= Y || r.top >= Y + H || r.left < X + W) continue;
        limit = std::min(limit, int(r.left - X - 2));
      }
    // With W 60 and 90 needed, a limit of 75 gives 75. A limit of 40 still gives 60, as the field
    // never gets narrower than W.
    width = std::max(W, std::min(needed, limit));
  }
  // Only the widget is resized; W keeps the field's own width for the next fitting.
  if (width != Widget->width()) Widget->resize(width, H);
  // A value that still does not fit shows its beginning.
  if (needed > width) line_->setCursorPosition(0);
}

// Text set by the program counts as unmodified, so a store with no typing in between does nothing.
void TMaskEdit::SetText(const char* cp1252) {
  ReplaceText(cp1252);
  SetModified(false);
}

void TMaskEdit::SetModified(bool modified) {
  if (multi_) multi_->document()->setModified(modified);
  if (line_) line_->setModified(modified);
}

bool TMaskEdit::IsModified() {
  if (multi_) return multi_->document()->isModified();
  return line_ && line_->isModified();
}

bool TMaskEdit::IsReadOnly() const {
  if (multi_) return multi_->isReadOnly();
  return line_ && line_->isReadOnly();
}

void TMaskEdit::ApplyElement() {
  TMaskCtl::ApplyElement();
  TInputField* field = Field();
  // The element may now have another line count and so need the other editor.
  MakeEditor();
  Qt::Alignment horizontal = Qt::AlignLeft;
  if (field && field->GetAlignment() == 1) horizontal = Qt::AlignHCenter;
  if (field && field->GetAlignment() == 2) horizontal = Qt::AlignRight;
  if (line_) line_->setAlignment(horizontal | Qt::AlignVCenter);
  if (multi_) {
    QTextOption option = multi_->document()->defaultTextOption();
    option.setAlignment(horizontal);
    multi_->document()->setDefaultTextOption(option);
  }
  // Clamped to fit 16 bits. A limit of 0 means that none is applied.
  TextLimit = field ? int16_t(std::clamp<int32_t>(field->GetMaxLength(), 0, 32767)) : 0;
  if (line_ && TextLimit > 0) line_->setMaxLength(TextLimit);
}

void TMaskEdit::SetupWindow() {
  TMaskCtl::SetupWindow();
  if (line_ && TextLimit > 0) line_->setMaxLength(TextLimit);
  // Set before the load, because FitToText measures the text with the editor's font.
  if (QWidget* editor = Editor()) editor->setFont(font());
  Transfer(kTransferLoad);
}

void TMaskEdit::SetMode(int32_t accessMode) {
  TInputField* field = Field();
  // A field that accepts only its listed choices keeps a read-only editor even while editing. Its
  // value changes through the list, the arrow keys and first letters, which test the edit state
  // and not this flag.
  bool editable =
      IsEditable(accessMode) && Element && !(field && field->GetListKind() == lkChoiceValues);
  if (line_) line_->setReadOnly(!editable);
  if (multi_) multi_->setReadOnly(!editable);
  zem::ui::ShowReadOnlyFace(Editor(), !editable);
  update();
}

// Shows the column's name in place of a value; an element that is not a TMaskField gives an empty
// text.
void TMaskEdit::ShowColumnName() {
  char column[kColumnLength + 1] = "";
  if (auto* field = dynamic_cast<TMaskField*>(Element)) field->GetColumnName(column, kColumnLength);
  SetText(column);
}

bool TMaskEdit::CreateHandle() {
  if (!TMaskCtl::CreateHandle()) return false;
  if (SideButton) SideButton->CreateHandle();
  return true;
}

void TMaskEdit::Show(bool visible, bool redraw) {
  TMaskCtl::Show(visible, redraw);
  if (SideButton) SideButton->Show(visible, redraw);
}

void TMaskEdit::SetBounds(const TRect& rect) {
  TRect own = rect;
  if (SideButton) {
    TRect square = rect;
    // The button gets a square at the right end: a field 200 wide and 20 high leaves 180 for the
    // edit.
    square.left = rect.right - (rect.bottom - rect.top);
    SideButton->SetBounds(square);
    own.right = square.left;
  }
  TMaskCtl::SetBounds(own);
  // New bounds call for a new fitting, which starts from the field's own width.
  FitToText();
}

void TMaskEdit::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (QWidget* editor = Editor()) editor->setGeometry(rect());
}

void TMaskEdit::moveEvent(QMoveEvent* event) {
  // The list is a separate window and would stay behind when the field moves.
  CloseDropList();
  QFrame::moveEvent(event);
}

// Returns false only when a store fails, either because the lookup panel gave no value or because
// the field refused the text. The editor then still holds the text and its modified flag.
bool TMaskEdit::Transfer(int direction) {
  TInputField* field = Field();
  char text[kTextLength + 1] = "";
  if (direction == kTransferLoad) {
    // A negative result leaves the shown text alone.
    if (Element && Element->GetValueText(text, kTextLength) >= 0) SetText(text);
    TMaskCtl::Transfer(direction);
    return true;
  }
  if (direction != kTransferStore) KR_ASSERT(false, "maskedit", __LINE__);
  // An untouched text is neither checked nor written back.
  if (!IsModified()) return true;
  std::string typed = GetText();
  char relation[kTextLength + 1], form[kTextLength + 1], column[kTextLength + 1];
  bool freeText = false;
  if (field && field->GetListKind() == lkLookupValues && View && View->parentWidget() &&
      field->GetLookupList(relation, form, column, kTextLength, kTextLength, kTextLength,
                           freeText)) {
    // A value the lookup table does not hold is chosen or entered in the
    // lookup table's panel.
    char own[kColumnLength + 1] = "";
    field->GetColumnName(own, kColumnLength);
    TSTableEntry entry(kAdlValueText, View->GetDataSource(), own, relation, form, column, this);
    std::unique_ptr<TDataSource> lookup(entry.OpenDataSource());
    if (lookup && !LookupHolds(*lookup, column, typed)) {
      // The lookup source is closed before the panel opens.
      lookup.reset();
      if (View->ExecAdlEntry(&entry) < 1) return false;
      // The panel was given this edit and may have replaced its text.
      typed = GetText();
    }
  }
  int32_t r = field ? field->SetValueText(typed.c_str()) : -1;
  if (r < 0) {
    ReportInvalid(r);
    return false;
  }
  // The element's own rendering of the stored value replaces what was typed, and SetText clears
  // the modified flag.
  if (Element) Element->GetValueText(text, kTextLength);
  SetText(text);
  TMaskCtl::Transfer(direction);
  return true;
}

// Looks for the typed value in the lookup column. Answers true when the check cannot be made,
// because the source is closed or lacks the column; the field's own parser then still decides.
bool TMaskEdit::LookupHolds(TDataSource& lookup, const char* column, const std::string& text) {
  if (!lookup.IsOpen()) return true;
  int16_t number = lookup.GetFieldNo(column);
  if (number <= 0) return true;
  int16_t type = lookup.GetFieldType(number);
  std::string value;
  if (IsTextColumn(type)) {
    value = TextLiteral(text);
  } else {
    // Numbers, dates and times: the field's own parser decides what the text
    // means; a text that is none of them is not in the table.
    char work[kTextLength + 1];
    // Worked on as a copy, because CommasToPoints changes its argument.
    CopyStringBounded(work, text.c_str(), kTextLength);
    CommasToPoints(work);
    char number[64];
    if (type == 6 || type == 13) {
      int32_t parsed;
      if (ParseIntegerValue(type == 6 ? ikDate : ikTime, work, INT32_MIN, INT32_MAX, parsed) != 0)
        return false;
      // Formatting the parsed value again gives one spelling to search for, however the date or
      // time was typed.
      FormatIntegerValue(type == 6 ? ikDate : ikTime, parsed, number, 63);
      value = TextLiteral(number);
    } else {
      double parsed;
      if (ParseRealValue(work, -1e300, 1e300, parsed) != 0) return false;
      FormatRealValue(parsed, 10, number, 63);
      // A number goes in without quotes, unlike texts, dates and times.
      value = number;
    }
  }
  // The variable lives only until ZemEndVarSection, so no return may come between the two calls.
  ZemStartVarSection();
  bool found = false;
  if (ZemDefineNewVar(kLookupVariable, 'X') == 0 &&
      ZemSetVar(kLookupVariable, value.c_str()) == 0) {
    // The value is passed through the variable, so the selection itself stays short: for a column
    // Name it reads $Name = ZemLookupWert.
    std::string selection = std::string("$") + column + " = " + kLookupVariable;
    found = lookup.Search(selection.c_str(), IgnoreProgress) > 0;
  }
  ZemEndVarSection();
  return found;
}

void TMaskEdit::RestorePrevious() {
  auto* field = dynamic_cast<TMaskField*>(Element);
  char text[kTextLength + 1] = "";
  if (!field || field->GetPrevValueText(text, kTextLength) < 0) return;
  ReplaceText(text);
  // Marked as modified so that the next store writes the restored value to the element.
  SetModified(true);
}

void TMaskEdit::OpenLookup() {
  if (!View || !View->parentWidget()) return;
  TInputField* field = Field();
  char relation[kTextLength + 1], form[kTextLength + 1], column[kTextLength + 1];
  bool freeText = false;
  if (!field || !field->GetLookupList(relation, form, column, kTextLength, kTextLength, kTextLength,
                                      freeText)) {
    zem::ui::MessageBeep(0);
    return;
  }
  char own[kColumnLength + 1] = "";
  field->GetColumnName(own, kColumnLength);
  TSTableEntry entry(kAdlValueLookup, View->GetDataSource(), own, relation, form, column, this);
  View->ExecAdlEntry(&entry);
}

void TMaskEdit::ShowValidationError(int32_t code) {
  ShowValidationMessage(View, Editor(), dynamic_cast<TMaskField*>(Element), int16_t(code));
}

// ---- The drop-down list ----

void TMaskEdit::CloseDropList() {
  if (!DropList) return;
  // The mouse grab has to be given up before the list that holds it is deleted.
  if (DropList->IsTracking()) DropList->releaseMouse();
  delete DropList;
  // Other methods take a non-null DropList to mean that the list is open.
  DropList = nullptr;
}

void TMaskEdit::ToggleDropList() {
  if (DropList) {
    CloseDropList();
    return;
  }
  TInputField* field = Field();
  int32_t count = field ? field->GetChoiceCount() : 0;
  // Without choices DropList stays null, which EvPressButton uses to see that nothing opened.
  if (count < 1) return;
  DropList = new TComboListbox(this);
  if (View && Element)
    if (zem::ui::Font* font = View->GetFormatFont(Element->GetFormatIndex()))
      DropList->setFont(View->ScreenFont(*font));
  char item[kTextLength + 1];
  for (int32_t i = 0; i < count; i++) {
    field->GetChoiceItem(i, item, kTextLength);
    DropList->addItem(ToQString(item));
  }
  int width = this->width();
  if (View && Element) {
    // The element's width is used because the edit itself is narrower when it has a side button.
    TRect element = Element->Rect;
    View->LogicalToDevice(element);
    width = element.right - element.left;
  }
  int itemHeight = std::max(1, DropList->sizeHintForRow(0));
  int top = height() + kBorder;
  int rows = count * itemHeight + 2 * kBorder;
  int limit = kMaxListRows * QFontMetrics(QApplication::font()).height();
  // With rows of 16 pixels and a limit of 128, 3 choices take 3 * 16 + 2 = 50 pixels, while 20
  // choices are cut to 128 and scroll.
  int listHeight = std::min(rows, limit);
  QPoint corner = mapToGlobal(QPoint(0, top));
  int bottom = corner.y() + listHeight;
  if (bottom > zem::ui::ScreenSize().height()) {
    // No room below: above the field, 12 pixels above its top.
    int elementTop = mapToGlobal(QPoint(0, 0)).y();
    if (View && Element) {
      TRect element = Element->Rect;
      View->LogicalToDevice(element);
      elementTop = View->mapToGlobal(QPoint(element.left, element.top)).y();
    }
    corner.setY(elementTop - kAboveGap - listHeight);
  }
  // The added 12 pixels fill the gap when the list stands above the field, so that its lower edge
  // meets the field's top.
  DropList->setGeometry(corner.x(), corner.y(), width, listHeight + kAboveGap);
  if (QWidget* editor = Editor()) editor->setFocus(Qt::OtherFocusReason);
  DropList->show();
}

void TMaskEdit::SelectChoice(int32_t index) {
  TInputField* field = Field();
  // Out-of-range indexes are ignored, which is what stops StepChoice at either end: from the last
  // of 5 choices, 4 + 1 = 5 changes nothing.
  if (!field || index < 0 || index >= field->GetChoiceCount()) return;
  char item[kTextLength + 1];
  field->GetChoiceItem(index, item, kTextLength);
  ReplaceText(item);
  SetModified(true);
  if (DropList) DropList->setCurrentRow(index);
}

void TMaskEdit::StepChoice(int32_t step) {
  TInputField* field = Field();
  if (!field) return;
  SelectChoice(field->FindChoice(GetText().c_str()) + step);
}

void TMaskEdit::EvListChosen(int16_t index) {
  // An index of -1 means the mouse was released off the rows; the list closes and the text stays.
  if (index >= 0) SelectChoice(index);
  CloseDropList();
}

void TMaskEdit::EndTracking() {
  Tracking = 0;
  if (SideButton) SideButton->SetPressed(false);
}

void TMaskEdit::EvPressButton(int32_t, TMaskCtl* sender) {
  // The button is remembered from its press, and from then on SetBounds and FitToText take it into
  // account.
  if (sender) SideButton = sender;
  TInputField* field = Field();
  int16_t kind = field ? field->GetListKind() : int16_t(lkNone);
  if (kind == lkChoiceFree || kind == lkChoiceValues) {
    if (DropList) {
      CloseDropList();
      EndTracking();
    } else {
      ToggleDropList();
      // The drag is followed only if a list really opened; otherwise the button is released at
      // once.
      Tracking = DropList ? 1 : 0;
      if (!DropList && SideButton) SideButton->SetPressed(false);
    }
  } else if (kind == lkLookupFree || kind == lkLookupValues) {
    OpenLookup();
    if (SideButton) SideButton->SetPressed(false);
  }
}

// Follows a drag that began on the side button. Once the pointer is over the list, the list takes
// the drag over, so that a release there chooses a row. Until then the button looks pressed only
// while the pointer is on it.
void TMaskEdit::TrackMouseMove(const QPoint& global) {
  if (!Tracking) return;
  if (DropList &&
      DropList->viewport()->rect().contains(DropList->viewport()->mapFromGlobal(global))) {
    EndTracking();
    DropList->StartTracking();
    return;
  }
  if (SideButton && SideButton->Window()) {
    QWidget* button = SideButton->Window();
    SideButton->SetPressed(button->rect().contains(button->mapFromGlobal(global)));
  }
}

// Reached when the button is let go outside the list. The list stays open with a suitable entry
// marked, while the text is left as it is.
void TMaskEdit::TrackMouseUp(const QPoint&) {
  if (!Tracking) return;
  EndTracking();
  if (!DropList) return;
  // The first entry that begins with the text, else the first entry.
  QString text = ToQString(GetText());
  // An empty text matches the first entry, as every text begins with it.
  int row = 0;
  for (int i = 0; i < DropList->count(); i++)
    if (DropList->item(i)->text().startsWith(text, Qt::CaseInsensitive)) {
      row = i;
      break;
    }
  DropList->setCurrentRow(row);
}

// ---- Keys ----

bool TMaskEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Editor()) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Returning true keeps the key from the editor. KeyDown goes first, so Character sees only
      // keys it left over.
      if (KeyDown(key)) return true;
      QString text = key->text();
      bool control = key->modifiers() & Qt::ControlModifier;
      if (!text.isEmpty() && !control) {
        std::string c = FromQString(text.left(1));
        if (!c.empty() && Character(key, static_cast<unsigned char>(c[0]))) return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      // During a mouse drag from the button or in the list, the loss of focus must not close the
      // list.
      if (!Tracking && !(DropList && DropList->IsTracking())) CloseDropList();
    }
  }
  return QFrame::eventFilter(watched, event);
}

// Returns true when the key is used up. A false result passes it to Character and then to the
// editor.
bool TMaskEdit::KeyDown(QKeyEvent* event) {
  int key = event->key();
  Qt::KeyboardModifiers modifiers = event->modifiers();
  bool alt = modifiers & Qt::AltModifier;
  bool ctrl = modifiers & Qt::ControlModifier;
  int32_t state = View ? View->GetEditState() : kStateBrowse;
  TInputField* field = Field();
  bool hasChoices = field && field->GetChoiceCount() > 0;
  if (alt) {
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      if (IsEditable(state) && hasChoices) ToggleDropList();
      // Alt with an arrow key is used up even when the field cannot be edited or has no choices.
      return true;
    }
    return false;
  }
  switch (key) {
    case Qt::Key_F4:
      if (IsEditable(state)) {
        if (!hasChoices)
          OpenLookup();
        else
          ToggleDropList();
      }
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      int step = key == Qt::Key_Down ? 1 : -1;
      // With the list open the plain arrows step through the choices; with it closed this takes
      // Ctrl.
      if ((ctrl || DropList) && IsEditable(state)) {
        StepChoice(step);
        return true;
      }
      if (!IsMultiLine()) return EvKeyDown(key, modifiers);
      // A multi-line editor needs the arrows for its own caret.
      return false;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (ctrl) {
        // A new line in a multi-line field; nothing in a one-line field.
        if (multi_ && !multi_->isReadOnly()) multi_->insertPlainText(QStringLiteral("\n"));
        return true;
      }
      return EvKeyDown(key, modifiers);
    default:
      return EvKeyDown(key, modifiers);
  }
}

bool TMaskEdit::Character(QKeyEvent*, int character) {
  TInputField* field = Field();
  int32_t state = View ? View->GetEditState() : kStateBrowse;
  bool editable = IsEditable(state);
  int16_t kind = field ? field->GetListKind() : int16_t(lkNone);
  if (DropList || (editable && kind == lkChoiceValues)) {
    FirstLetter(character);
    // The character is used up even if no choice begins with it, so it cannot reach the text.
    return true;
  }
  if (IsReadOnly()) return EvChar(character, false);
  // The one-line editor keeps its limit itself; the multi-line one here.
  if (multi_ && TextLimit > 0 && character >= ' ' && !multi_->textCursor().hasSelection() &&
      int(GetText().size()) >= TextLimit) {
    // Reached only without a selection, because typing over selected text need not lengthen it.
    zem::ui::MessageBeep(-1);
    return true;
  }
  if (field) {
    char now[kSearchTextLength + 1] = "";
    // In a date field the letter H replaces the text with what ZemGetDate supplies; J does the
    // same with ZemGetTime in a time field. If nothing is supplied, the letter is handled like any
    // other.
    if ((character == 'h' || character == 'H') && field->InputKind == ikDate) {
      ZemGetDate(now, kSearchTextLength);
    } else if ((character == 'j' || character == 'J') && field->InputKind == ikTime) {
      ZemGetTime(now, kSearchTextLength);
    }
    if (now[0]) {
      ReplaceText(now);
      SetModified(true);
      return true;
    }
  }
  return EvChar(character, false);
}

bool TMaskEdit::FirstLetter(int character) {
  TInputField* field = Field();
  int32_t count = field ? field->GetChoiceCount() : 0;
  if (count < 1) return false;
  std::string current;
  // The marked row counts before the text, so repeated letters move on from what the list shows.
  if (DropList && DropList->currentRow() >= 0)
    current = FromQString(DropList->currentItem()->text());
  else
    current = GetText();
  if (current.size() > size_t(kSearchTextLength)) current.resize(kSearchTextLength);
  int32_t here = field->FindChoice(current.c_str());
  QChar wanted = Lower(char(character));
  char item[kTextLength + 1];
  // From the choice after the current one round to the one before it; a
  // text that is no choice searches every choice.
  int32_t first = here < 0 ? 0 : (here + 1) % count;
  int32_t steps = here < 0 ? count : count - 1;
  for (int32_t n = 0, i = first; n < steps; n++, i = (i + 1) % count) {
    field->GetChoiceItem(i, item, kTextLength);
    if (item[0] && Lower(item[0]) == wanted) {
      SelectChoice(i);
      return true;
    }
  }
  return false;
}

// ---- TMaskLabel ----

TMaskLabel::TMaskLabel(TDataDlg* view, TMaskElement* element) : TMaskCtl(view, nullptr, element) {}

// Asks for a repaint only when the text has changed. Before the first value hasText_ is false, and
// an empty text then needs no repaint since nothing has been drawn.
void TMaskLabel::RefreshValue() {
  if (!Element) return;
  char text[kTextLength + 1] = "";
  Element->GetValueText(text, kTextLength);
  if (hasText_ ? LastText == text : text[0] == 0) return;
  LastText = text;
  hasText_ = true;
  // The label has no window of its own, so the view repaints its area.
  if (View && IsVisible()) View->update(QRect(X, Y, W, H));
}

// ---- registration ----

namespace {

TMaskCtl* CreateMaskEdit(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TInputField*>(element);
  // An element that is not an input field gets no control, and null is returned.
  return field ? new TMaskEdit(view, field) : nullptr;
}

TMaskCtl* CreateMaskLabel(TDataDlg* view, TMaskElement* element) {
  return new TMaskLabel(view, element);
}

}  // namespace

void RegisterEditControls(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::MaskEdit, CreateMaskEdit);
  factory.SetCreator(TControlClass::MaskLabel, CreateMaskLabel);
}

}  // namespace cvn
