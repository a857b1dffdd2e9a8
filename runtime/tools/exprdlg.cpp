/*
 * Runs the formula assistant, which builds an expression in one edit line from operator buttons
 * and from lists of tables, columns and functions, and supplies the list box for choosing a sort
 * order. Buttons and lists both end in InsertText, which records the inserted span so that Undo
 * can take it out again. CanClose has the engine check the text and keeps the dialog open on an
 * error. Edit wraps a whole run and hands the text in and out through a transfer buffer. The sort
 * order list turns index names into display lines and back, so LineFor and NameOf must agree on
 * the line format.
 */
#include "runtime/tools/exprdlg.h"

#include <QLineEdit>
#include <QToolTip>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "zemcore.h"

namespace cvn {

namespace {

using Kind = zem::ui::DialogItem::Kind;
using zem::ui::MakeDialogItem;

constexpr int kNameLength = 40;
// Counts characters without the terminator; the buffers below are one byte or more larger.
constexpr int kTextLength = 255;

constexpr int kCurrentOrderText = 53609;  // "Vorhandene Sortierung verwenden"
constexpr int kMarkedText = 53610;        // "Nur markierte Datensätze"
constexpr int kNumberText = 53611;        // "Satznummer"
constexpr int kMarkedName = 53612;        // "Markierung"
constexpr int kNumberName = 53613;        // "Nummer"

// Operator and special-character buttons: id, text.
struct OperatorButton {
  int id;
  const char* text;
};
// The ids must stay consecutive from 210, because the template code finds an entry by id - 210.
// The texts are also what EvCommand inserts, without their first ampersand.
constexpr OperatorButton kOperators[] = {
    {210, "+"},    {211, "-"},           {212, "*"},     {213, "/"},        {214, "&div"},
    {215, "&mod"}, {216, "="},           {217, "<="},    {218, ">="},       {219, "<>"},
    {220, "<"},    {221, ">"},           {222, "&in"},   {223, "&von bis"}, {224, "&enth\xE4lt"},
    {225, "&und"}, {226, "&\xE4hnlich"}, {227, "&oder"}, {228, "&wie"},     {229, "&nicht"},
    {230, "(  )"}, {231, "[  ]"},        {232, "."},     {233, ":"},        {234, ","},
    {235, "/"},    {236, "|"},           {237, "\\"},    {238, "<"},        {239, "' '"}};

// Holds no table, column or function list: the constructor creates those three and places them in
// the gaps left here.
zem::ui::DialogTemplate ExpressionTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Formel-Assistent";
  t.cx = 338;
  t.cy = 214;
  t.items = {MakeDialogItem(Kind::Static, -1, 7, 5, 60, 9, "Formel"),
             MakeDialogItem(Kind::Edit, TExpressionDlg::kExpression, 7, 15, 262, 12, ""),
             MakeDialogItem(Kind::Button, TExpressionDlg::kUndo, 276, 14, 55, 14,
                            "&R\xFC"
                            "ckg\xE4ngig"),
             MakeDialogItem(Kind::Static, -1, 7, 34, 100, 9, "&Tabellen"),
             MakeDialogItem(Kind::Button, TExpressionDlg::kInsertTable, 7, 60, 100, 14,
                            "Tabelle Einfg. >>"),
             MakeDialogItem(Kind::Static, -1, 7, 79, 100, 9, "Tabellen&spalten"),
             MakeDialogItem(Kind::Button, TExpressionDlg::kInsertColumn, 7, 166, 100, 14,
                            "Spalte Einfg. >>"),
             MakeDialogItem(Kind::Static, -1, 113, 34, 108, 9, "Operatoren")};
  // Arithmetic and comparisons four to a row, the words three to a row, the
  // special characters five to a row.
  auto place = [&](int first, int last, int perRow, int y) {
    // Shares 108 units among the buttons with gaps of 2. Six to a row gives (108 - 10) / 6 = 16,
    // five give 20, four give 25 and three give 34.
    int width = (108 - (perRow - 1) * 2) / perRow;
    for (int id = first; id <= last; id++) {
      int i = id - first;
      const OperatorButton& b = kOperators[id - 210];
      t.items.push_back(MakeDialogItem(Kind::Button, b.id, 113 + (i % perRow) * (width + 2),
                                       y + (i / perRow) * 15, width, 14, b.text));
    }
  };
  place(210, 215, 6, 44);
  place(216, 223, 4, 62);
  place(224, 229, 3, 95);
  t.items.push_back(MakeDialogItem(Kind::Static, -1, 113, 128, 108, 9, "Sonderzeichen"));
  place(230, 239, 5, 138);
  t.items.push_back(MakeDialogItem(Kind::Static, -1, 227, 34, 104, 9, "&Funktionen"));
  t.items.push_back(
      MakeDialogItem(Kind::Static, TExpressionDlg::kDescription, 227, 128, 104, 32, ""));
  t.items.push_back(MakeDialogItem(Kind::Button, TExpressionDlg::kInsertFunction, 227, 166, 84, 14,
                                   "<< Funktion einf\xFCgen"));
  t.items.push_back(
      MakeDialogItem(Kind::Button, TExpressionDlg::kFunctionHelp, 315, 166, 16, 14, "?"));
  t.items.push_back(MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 113, 192, 50, 14, "&Ok"));
  t.items.push_back(
      MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 171, 192, 50, 14, "&Abbrechen"));
  t.items.push_back(MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 281, 192, 50, 14, "&Hilfe"));
  return t;
}

// Called in the constructor's initialiser list, so the template is in the module before the base
// class asks for it. A dialog already stored under this id is kept.
zem::ui::ResourceId WithTemplate() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(kExpressionDialog))
    module.AddDialog(kExpressionDialog, ExpressionTemplate());
  return kExpressionDialog;
}

std::string Cut(std::string text, size_t n) {
  if (text.size() > n) text.resize(n);
  return text;
}

// Turns a button caption into expression text: "&und" becomes "und". A text without an ampersand
// comes back unchanged.
std::string WithoutFirstAmpersand(std::string text) {
  size_t amp = text.find('&');
  if (amp != std::string::npos) text.erase(amp, 1);
  return text;
}

}  // namespace

// Puts a control made in code where the template has a placeholder. The placeholder is hidden, not
// deleted, and the control follows it in the tab order. Without a placeholder the control stays as
// it is.
void TakeTemplatePlace(zem::ui::Dialog* dialog, QWidget* control, int id) {
  QWidget* place = dialog->Control(id);
  if (!place) return;
  control->setGeometry(place->geometry());
  QWidget::setTabOrder(place, control);
  place->hide();
}

// The tool tip over the function list: the selected function's description.
class TExpressionDlg::FunctionTip : public TToolTipWindow {
 public:
  explicit FunctionTip(TExpressionDlg* dialog) : dialog_(dialog) {}
  void RelayEvent(const TRelayedMessage& message) override {
    QWidget* list = dialog_->functions_;
    if (message.Message != 0x200 || !message.Window) return;
    // The message may come from a widget inside the list instead of the list itself, so
    // descendants count too.
    if (message.Window != list && !list->isAncestorOf(message.Window)) return;
    // The tip describes the selected row, not the row under the pointer.
    int row = dialog_->functions_->currentRow();
    if (row < 0) return;
    std::string text = dialog_->DescriptionOf(dialog_->functions_->GetString(row));
    QToolTip::showText(message.Window->mapToGlobal(message.Position), zem::ui::ToQString(text),
                       message.Window);
  }

 private:
  TExpressionDlg* dialog_;
};

TExpressionDlg::TExpressionDlg(QWidget* parent, const char* caption, const char* presetRelation,
                               int16_t option)
    : TCenteredDlg(parent, WithTemplate(), caption, kExpressionDialog),
      preset_(presetRelation ? presetRelation : ""),
      option_(option) {
  tables_ = new QComboBox(this);
  tables_->setGeometry(MapDialogRect(7, 44, 100, 12));
  tables_->setMaxVisibleItems(8);
  columns_ = new zem::ui::ListBox(this, kColumns);
  columns_->setGeometry(MapDialogRect(7, 89, 100, 74));
  functions_ = new zem::ui::ListBox(this, kFunctions);
  functions_->setGeometry(MapDialogRect(227, 44, 104, 80));
  // Tab order: the lists follow their labels.
  setTabOrder(Control(kExpression), Control(kUndo));
  setTabOrder(Control(kUndo), tables_);
  setTabOrder(tables_, Control(kInsertTable));
  setTabOrder(Control(kInsertTable), columns_);
  setTabOrder(columns_, Control(kInsertColumn));
  // Links the edit line with the buffer that Edit sets before it runs the dialog.
  AddTransfer(kExpression, kTextLength);

  // A change of the text empties the recorded span, since its positions may no longer fit. Undo
  // then falls back to the edit's own history.
  connect(Expression(), &QLineEdit::textChanged, this, [this] { InsertEnd = InsertStart; });
  connect(tables_, &QComboBox::currentIndexChanged, this,
          [this] { zem::ui::Guarded([this] { FillColumns(); }); });
  connect(columns_, &QListWidget::itemDoubleClicked, this,
          [this] { zem::ui::Guarded([this] { InsertListSelection(kColumns); }); });
  connect(functions_, &QListWidget::itemDoubleClicked, this,
          [this] { zem::ui::Guarded([this] { InsertListSelection(kFunctions); }); });
  connect(functions_, &QListWidget::currentRowChanged, this,
          [this] { zem::ui::Guarded([this] { ShowDescription(); }); });
}

TExpressionDlg::~TExpressionDlg() {
  // Runs before tip_ is destroyed, so the relay never holds a tip that is gone. After done() this
  // does nothing.
  RemoveRelay();
}

QLineEdit* TExpressionDlg::Expression() const {
  return qobject_cast<QLineEdit*>(Control(kExpression));
}

void TExpressionDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  tip_ = std::make_unique<FunctionTip>(this);
  // relayInstalled_ remembers whether this dialog installed the relay, so RemoveRelay leaves alone
  // one it did not install.
  if (!g_hwndDlg) relayInstalled_ = InstallToolTipRelay(this, tip_.get());
  Expression()->setCursorPosition(0);
  Expression()->setFocus();
  FillTables();
  // Needed as a call of its own, because FillTables blocks the combo box's signal that would
  // otherwise fill the columns.
  FillColumns();
  FillFunctions();
  // With this option the operators from the first comparison up to the special characters are
  // disabled; arithmetic and special characters stay usable.
  if (option_ == kCheckExpression)
    for (int id = kFirstComparison; id < kFirstSpecial; id++) EnableDlgItem(id, false);
}

void TExpressionDlg::FillTables() {
  // Without the block, clearing the box and adding the first entry would already make FillColumns
  // run on a half-filled list.
  tables_->blockSignals(true);
  tables_->clear();
  int16_t count = ZemGetNumRelations();
  int selected = 0;
  // Relation handles count from 1. One that fails or has an empty name is left out.
  for (int16_t h = 1; h <= count; h++) {
    char name[kSortOrderNameLength + 1] = "";
    if (ZemRltnGetName(int8_t(h), name, kSortOrderNameLength, 1) != 0 || !name[0]) continue;
    std::string text = name;
    // Tests the last letter of the full name, so it has to come before the extension is cut off.
    if (text.back() == 'L') continue;  // relation tables
    size_t dot = text.rfind('.');
    if (dot != std::string::npos) text.resize(dot);
    // The entry is not added yet, so the present count is the index it will get. Without a match
    // the first table stays selected.
    if (!preset_.empty() && StringsEqualNoCase(text.c_str(), preset_.c_str()))
      selected = tables_->count();
    tables_->addItem(zem::ui::ToQString(text));
  }
  if (tables_->count() > 0) tables_->setCurrentIndex(selected);
  tables_->blockSignals(false);
}

void TExpressionDlg::FillColumns() {
  // Puts back the extension that FillTables cut off: "ORTE" is looked up as "ORTE.DAT".
  std::string name = Cut(zem::ui::FromQString(tables_->currentText()), kNameLength) + ".DAT";
  int8_t relation = ZemGetRltnHdl(name.c_str());
  if (relation <= 0) return;
  // The cursor serves just to read the field names and is deleted at the end. Both early returns
  // come before it exists, so an exit added further down must delete it too.
  int8_t cursor = ZemTableCreate(relation);
  if (cursor <= 0) return;
  columns_->clear();
  int16_t fields = ZemTableGetNumFields(cursor);
  for (int16_t f = 1; f <= fields; f++) {
    ZemFieldSpec spec{};
    if (ZemTableGetFieldSpec(cursor, f, &spec) == 0) columns_->AddString(spec.name);
  }
  if (columns_->GetCount() > 0) columns_->SetSelIndex(0);
  ZemTableDelete(cursor);
}

void TExpressionDlg::FillFunctions() {
  functions_->clear();
  for (int16_t group : kAssistantFunctionGroups) {
    // The engine numbers the functions of a group from 1. A function is listed when its
    // description can be read and its kind is 1.
    int16_t count = ZemGetFunctionCount(group);
    for (int16_t n = 1; n <= count; n++) {
      char name[kNameLength + 1] = "";
      ZemGetFunctionName(group, n, name, kNameLength, nullptr);
      int16_t kind = 0;
      char description[kTextLength + 1] = "";
      if (ZemGetFunctionDescription(name, &kind, description, kTextLength, nullptr, 0, nullptr) ==
              0 &&
          kind == 1)
        functions_->AddString(name);
    }
  }
  if (functions_->GetCount() > 0) functions_->SetSelIndex(0);
  // Called directly so that the description is also emptied when no function was listed and no row
  // gets selected.
  ShowDescription();
}

// Falls back to the name itself when the engine has no description or an empty one, so the tip and
// the description field still show something.
std::string TExpressionDlg::DescriptionOf(const std::string& name) const {
  char description[kTextLength + 1] = "";
  if (ZemGetFunctionDescription(name.c_str(), nullptr, description, kTextLength, nullptr, 0,
                                nullptr) != 0 ||
      !description[0])
    return name;
  return description;
}

void TExpressionDlg::ShowDescription() {
  int row = functions_->GetSelIndex();
  SetDlgItemText(kDescription, row < 0 ? "" : DescriptionOf(functions_->GetString(row)).c_str());
}

// Replaces the selection, or inserts at the cursor. span is the length Undo may remove, and caret
// is where the cursor goes, counted from the start of the insertion. With "A" and the cursor at 1,
// " + " with span 3 and caret 3 gives "A + ", a recorded span of 1 to 4 and the cursor at 4.
void TExpressionDlg::InsertText(const std::string& text, int span, int caret) {
  QLineEdit* edit = Expression();
  std::string current = zem::ui::FromQString(edit->text());
  int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
  int end = edit->hasSelectedText() ? edit->selectionEnd() : start;
  start = std::min<int>(start, int(current.size()));
  end = std::min<int>(std::max(end, start), int(current.size()));
  // What exceeds 255 characters is lost at the end of the line, which may be old text behind the
  // insertion. The span and the cursor are therefore limited to the shortened result below.
  std::string result =
      Cut(current.substr(0, size_t(start)) + text + current.substr(size_t(end)), kTextLength);
  // Setting the text empties the edit's own undo history.
  edit->setText(zem::ui::ToQString(result));
  // Must follow setText: its change signal sets InsertEnd to InsertStart and would wipe out a span
  // recorded earlier.
  InsertStart = start;
  InsertEnd = std::min<int>(start + span, int(result.size()));
  edit->setCursorPosition(std::min<int>(start + caret, int(result.size())));
  edit->setFocus();
}

void TExpressionDlg::InsertListSelection(int list) {
  std::string text;
  if (list == kTables) {
    text = zem::ui::FromQString(tables_->currentText());
  } else {
    zem::ui::ListBox* box = list == kColumns ? columns_ : functions_;
    // Without a selected row there is nothing to insert, and the edit line stays untouched.
    if (box->GetSelIndex() < 0) return;
    text = box->GetString(box->GetSelIndex());
  }
  text = Cut(text, kTextLength);
  // List entries go in without blanks around them, and the cursor ends up behind them.
  InsertText(text, int(text.size()), int(text.size()));
}

void TExpressionDlg::Undo() {
  QLineEdit* edit = Expression();
  // A non-empty span means that the last change was an insertion by InsertText. With "A + " and
  // the span 1 to 4, erasing three characters leaves "A".
  if (InsertStart != InsertEnd) {
    std::string current = zem::ui::FromQString(edit->text());
    int start = std::min<int>(InsertStart, int(current.size()));
    int end = std::min<int>(InsertEnd, int(current.size()));
    current.erase(size_t(start), size_t(end - start));
    // The change signal empties the span here, so a second Undo goes to the edit's own undo.
    edit->setText(zem::ui::ToQString(current));
    edit->setCursorPosition(start);
  } else {
    edit->undo();
  }
  edit->setFocus();
}

bool TExpressionDlg::EvCommand(int id) {
  if (id >= kFirstOperator && id <= kLastSpecial) {
    // The button's caption is the source of the text, so changing a caption changes what is
    // inserted.
    std::string text = WithoutFirstAmpersand(GetDlgItemText(id));
    if (id < kFirstSpecial) {
      // Word and arithmetic operators get a blank on each side, which the 2 accounts for: "&von
      // bis" goes in as " von bis " with the cursor 9 characters on.
      InsertText(" " + text + " ", int(text.size()) + 2, int(text.size()) + 2);
    } else {
      // After a bracket pair such as "(  )" the cursor goes to offset 2, between the two blanks,
      // ready for the content. Other special characters leave it behind the text.
      bool brackets = id == kFirstSpecial || id == kFirstSpecial + 1;
      InsertText(text, int(text.size()), brackets ? 2 : int(text.size()));
    }
    return true;
  }
  switch (id) {
    case kUndo:
      Undo();
      return true;
    case kInsertTable:
      InsertListSelection(kTables);
      return true;
    case kInsertColumn:
      InsertListSelection(kColumns);
      return true;
    case kInsertFunction:
      InsertListSelection(kFunctions);
      return true;
    case kFunctionHelp: {
      int row = functions_->GetSelIndex();
      // Without a selected function the help is asked for with an empty key.
      std::string name = row < 0 ? std::string() : functions_->GetString(row);
      if (auto* app = dynamic_cast<TkrApplication*>(zem::ui::Application::Instance()))
        app->ShowHelpKey(name.c_str());
      return true;
    }
    default:
      return TCenteredDlg::EvCommand(id);
  }
}

void TExpressionDlg::CmOk() {
  // While a list or the table box has the focus, Ok inserts its selection and leaves the dialog
  // open. Pressing Enter in a list thus works like its insert button.
  QWidget* focus = focusWidget();
  // The focus can sit in a child widget of the combo box, hence the ancestor test.
  if (focus == columns_ || focus == functions_ || (focus && tables_->isAncestorOf(focus)) ||
      focus == tables_) {
    InsertListSelection(focus == columns_ ? kColumns : focus == functions_ ? kFunctions : kTables);
    return;
  }
  TCenteredDlg::CmOk();
}

bool TExpressionDlg::CanClose() {
  if (!TCenteredDlg::CanClose()) return false;
  std::string text = Cut(zem::ui::FromQString(Expression()->text()), kTextLength);
  // An empty expression is accepted without asking the engine.
  if (text.empty()) return true;
  int16_t result;
  if (option_ == kCheckSelection) {
    // The tokenised form is thrown away; just the result code matters here.
    uint8_t code[256] = {};
    result = ZemTokenizeSelection(0, code, text.c_str());
  } else {
    result = ZemCheckExpression(0, text.c_str());
  }
  if (result == 0) return true;
  std::string caption = zem::ui::FromQString(windowTitle());
  TZemExprErrDlg(this, caption.c_str()).Execute();
  QLineEdit* edit = Expression();
  edit->setFocus();
  // A positive result is taken as the position of the error, and the cursor is put there, at most
  // at the end of the text. A negative one leaves the cursor where it was.
  if (result > 0) {
    edit->deselect();
    edit->setCursorPosition(std::min<int>(result, int(edit->text().size())));
  }
  return false;
}

void TExpressionDlg::RemoveRelay() {
  // done() and the destructor both come here; the flag makes the second call do nothing.
  if (relayInstalled_) RemoveToolTipRelay(this);
  relayInstalled_ = false;
}

void TExpressionDlg::done(int result) {
  RemoveRelay();
  TCenteredDlg::done(result);
}

bool TExpressionDlg::Edit(QWidget* parent, const char* caption, const char* presetRelation,
                          int16_t option, std::string& text) {
  // Zero-filled, so a start text of the full 255 characters still ends in a terminator. Declared
  // before the dialog, the buffer also outlives it.
  char buffer[kTextLength + 1] = "";
  std::string start = Cut(text, kTextLength);
  std::memcpy(buffer, start.data(), start.size());
  TExpressionDlg dialog(parent, caption, presetRelation, option);
  dialog.SetTransferBuffer(buffer);
  // On any other end than Ok the caller's text stays unchanged.
  if (dialog.Execute() != zem::ui::kIdOk) return false;
  text = buffer;
  return true;
}

// ---- TSortOrderListbox ----

TSortOrderListbox::TSortOrderListbox(zem::ui::Dialog* parent, int id, uint16_t options,
                                     int8_t relation)
    : zem::ui::ListBox(parent, id), Relation(relation), Options(options), dialog_(parent) {
  // The list takes over the position of the template control with its own id.
  TakeTemplatePlace(parent, this, id);
}

// Builds the line shown for a stored name; an empty name stands for the current order and has no
// display name. With descriptions, an index reads "description (E)", tab, name, or, with
// kSortNameFirst, name, tab, "description (E)", tab. Transfer searches for lines by building them
// here again, so the result must depend on nothing but the name, the options and the relation.
std::string TSortOrderListbox::LineFor(const char* name) const {
  std::string display, description;
  bool unique = false;
  if (!name[0]) {
    description = TkrString(kCurrentOrderText).c_str();
  } else if (std::strcmp(name, "Markierung") == 0) {
    display = TkrString(kMarkedName).c_str();
    description = TkrString(kMarkedText).c_str();
  } else if (std::strcmp(name, "Nummer") == 0) {
    display = TkrString(kNumberName).c_str();
    description = TkrString(kNumberText).c_str();
  } else {
    display = Cut(name, kSortOrderNameLength);
    char buffer[kTextLength + 2] = "";
    // A result of 1 adds the mark " (E)" to the description.
    unique = ZemRltnGetIndexDesc(Relation, name, buffer, kTextLength + 1, 0) == 1;
    description = buffer;
  }
  std::string describe;
  if (Options & kSortDescription) describe = description + (unique ? " (E)\t" : "\t");
  std::string line = (Options & kSortNameFirst) ? display + "\t" + describe : describe + display;
  return Cut(line, kTextLength);
}

// Reverses LineFor by taking the part before or behind the first tab, depending on the order. For
// example "Ort (E)", tab, "ORT.IND" gives "ORT.IND". A line without a tab is taken whole as the
// name.
std::string TSortOrderListbox::NameOf(const std::string& line) const {
  size_t tab = line.find('\t');
  std::string name;
  if (Options & kSortNameFirst)
    name = line.substr(0, tab);
  else
    name = tab == std::string::npos ? line : line.substr(tab + 1);
  name = Cut(name, kSortOrderNameLength);
  // Display names are turned back into the fixed stored names, whatever their case, so that the
  // caller gets a value independent of the string table.
  if (StringsEqualNoCase(name.c_str(), TkrString(kMarkedName).c_str())) return "Markierung";
  if (StringsEqualNoCase(name.c_str(), TkrString(kNumberName).c_str())) return "Nummer";
  return name;
}

void TSortOrderListbox::Setup() {
  SetUseTabStops(true);
  SetTabStops({(Options & kSortNameFirst) ? 100 : 500});
  clear();
  if (Options & kSortCurrent) AddString(LineFor("").c_str());
  if (Options & kSortMarked) AddString(LineFor("Markierung").c_str());
  if (Options & kSortNumber) AddString(LineFor("Nummer").c_str());
  char names[kTextLength + 1] = "";
  // The names arrive in one comma-separated string; a negative result adds no index lines.
  if (ZemRltnGetIndexNames(Relation, names, kTextLength) >= 0) {
    std::string list = names;
    size_t start = 0;
    // start can reach the length of the list after a trailing comma. substr still accepts that and
    // gives an empty name, which is skipped.
    while (start <= list.size() && !list.empty()) {
      size_t comma = list.find(',', start);
      std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      bool indexFile = name.size() >= 4 && name.compare(name.size() - 4, 4, ".IND") == 0;
      // Without kSortAllIndexes just names ending in ".IND" are listed. From "A.IND, B" that
      // leaves "A.IND"; with the option "B" follows.
      if (!name.empty() && ((Options & kSortAllIndexes) || indexFile))
        AddString(LineFor(name.c_str()).c_str());
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (GetCount() > 0) SetSelIndex(0);
}

uint16_t TSortOrderListbox::Transfer(void* buffer, zem::ui::TransferDirection direction) {
  char* name = static_cast<char*>(buffer);
  if (direction == zem::ui::TransferDirection::Set) {
    // Reads at most kSortOrderNameLength characters, so a full buffer without a terminator does no
    // harm.
    std::string line = LineFor(std::string(name, strnlen(name, kSortOrderNameLength)).c_str());
    // A name that matches no line selects the first one.
    int found = 0;
    for (int i = 0; i < GetCount(); i++)
      if (GetString(i).compare(0, line.size(), line) == 0) {
        found = i;
        break;
      }
    if (GetCount() > 0) SetSelIndex(found);
  } else if (direction == zem::ui::TransferDirection::Get) {
    std::string chosen = GetSelIndex() < 0 ? std::string() : NameOf(GetString(GetSelIndex()));
    // The caller's buffer must hold kSortOrderNameLength characters and the terminator; NameOf
    // cuts index names to that length.
    std::memcpy(name, chosen.c_str(), chosen.size() + 1);
  }
  // The size is returned for each direction, also when nothing was transferred.
  return kSortOrderNameLength + 1;
}

void TSortOrderListbox::EvDblClk() {
  // The dialog is copied to a local so that the posted call does not reach through this list box.
  // Posting lets the double click finish before Ok may close the dialog.
  zem::ui::Dialog* dialog = dialog_;
  zem::ui::PostCall(dialog, [dialog] { dialog->EvControl(zem::ui::kIdOk); });
}

}  // namespace cvn
