/*
 * Lets the user collect replacement rules, a condition and a transaction switch, and moves them
 * between the controls and the caller's record. The record keeps all rules in one comma-separated
 * text, which is split into list lines on the way in and joined again on the way out. A new rule
 * passes from the field box and the formula edit through the engine's check into the list, and
 * selecting a line loads it back into both. Code that fills or changes the list blocks its signals
 * meanwhile, so that the user's input is not overwritten by a selection the program made.
 */
#include "runtime/tools/replacedlg.h"

#include <QLineEdit>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krbmpbtn.h"
#include "runtime/tools/exprdlg.h"
#include "zemcore.h"

namespace cvn {

namespace {

using Kind = zem::ui::DialogItem::Kind;
using zem::ui::MakeDialogItem;
using D = TReplaceDlg;

constexpr int kConditionCaption = 53906;  // "Bedingung"
constexpr int kEmptyList = 53918;         // "Tragen Sie in die Liste der Ersetzungen ..."
constexpr int kReplaceCaption = 53919;    // "Suchen und Ersetzen"
constexpr int kFormulaCaption = 53920;    // "Formel"
constexpr int kNoField = 53921;           // "Feld enthält keinen gültigen Eintrag."
constexpr int kEnterCaption = 53922;      // "Ersetzung eintragen"
constexpr int kNoFormula = 53923;         // "Formel enthält keinen gültigen Eintrag."
constexpr int kRuleCaption = 53924;       // "Ersetzungsvorschrift"
constexpr int kRulesTooLong = 53925;

// One limit for the edits, a single rule and the joined rule text; CanClose counts on it matching
// what the record holds.
constexpr size_t kTextLength = 255;
constexpr int kNameLength = 40;
// EnterRule builds rules with this text and SelectionChanged splits them at it, spaces included,
// so both must use the same constant.
const char kAssign[] = " := ";

zem::ui::DialogTemplate ReplaceTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Suchen und Ersetzen";
  t.cx = 280;
  t.cy = 188;
  t.items = {MakeDialogItem(Kind::Static, -1, 7, 5, 110, 9, "Inhalt von &Feld"),
             MakeDialogItem(Kind::Frame, D::kField, 7, 15, 110, 12, ""),
             MakeDialogItem(Kind::Static, -1, 122, 5, 100, 9, "durch"),
             MakeDialogItem(Kind::Edit, D::kFormula, 122, 15, 100, 12, ""),
             MakeDialogItem(Kind::Button, D::kFormulaAssistant, 226, 14, 47, 14, "F&ormel"),
             MakeDialogItem(Kind::Static, -1, 60, 34, 213, 9, "&Liste der Ersetzungen"),
             MakeDialogItem(Kind::Button, D::kInsert, 7, 44, 48, 14, "&Einf\xFCgen"),
             MakeDialogItem(Kind::Button, D::kChange, 7, 62, 48, 14, "&\xC4ndern"),
             MakeDialogItem(Kind::Button, D::kDelete, 7, 80, 48, 14, "&L\xF6schen"),
             MakeDialogItem(Kind::Frame, D::kRules, 60, 44, 213, 60, ""),
             MakeDialogItem(Kind::Static, -1, 7, 110, 266, 9,
                            "In den Datens\xE4tzen ersetzen, auf die diese Bedingung zutrifft:"),
             MakeDialogItem(Kind::Edit, D::kCondition, 7, 120, 212, 12, ""),
             MakeDialogItem(Kind::Button, D::kConditionAssistant, 226, 119, 47, 14, "Assis&tent"),
             MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 7, 168, 50, 14, "&Ok"),
             MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 63, 168, 50, 14, "&Abbrechen"),
             MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 223, 168, 50, 14, "&Hilfe")};
  return t;
}

// Called among the arguments of the base constructor, so the template is registered before the
// base class needs it. Later dialogs find it in the module and do not add it again.
zem::ui::ResourceId WithTemplate() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(kReplaceDialog)) module.AddDialog(kReplaceDialog, ReplaceTemplate());
  AddArrowBitmaps();
  return kReplaceDialog;
}

std::string Cut(std::string text, size_t n = kTextLength) {
  if (text.size() > n) text.resize(n);
  return text;
}

}  // namespace

// Works on one rule at a time. In "A := Left(B,2),C := 1" the "(" comes before the first comma, so
// the search resumes at the ")" and finds the comma behind it, giving "A := Left(B,2)" and "C :=
// 1". Without a ")" the whole rest becomes one line. An empty text gives no lines, and a comma at
// the very end adds no empty one.
std::vector<std::string> SplitReplaceRules(const std::string& text) {
  std::vector<std::string> lines;
  const char* start = text.c_str();
  while (*start) {
    const char* comma = FindOutsideQuotes(start, ",");
    const char* paren = FindOutsideQuotes(start, "(");
    if (comma && paren && paren < comma) {
      const char* close = FindOutsideQuotes(paren, ")");
      comma = close ? FindOutsideQuotes(close, ",") : nullptr;
    }
    if (!comma) {
      lines.emplace_back(start);
      break;
    }
    lines.emplace_back(start, size_t(comma - start));
    start = comma + 1;
  }
  return lines;
}

TReplaceDlg::TReplaceDlg(QWidget* parent, int8_t cursor)
    : TCenteredDlg(parent, WithTemplate(), TkrString(kReplaceCaption).c_str(), kReplaceDialog),
      Cursor(cursor) {
  field_ = new QComboBox(this);
  field_->setEditable(true);
  // Enter in the box must not add the typed text to the list of fields.
  field_->setInsertPolicy(QComboBox::NoInsert);
  field_->lineEdit()->setMaxLength(int(kTextLength));
  TakeTemplatePlace(this, field_, kField);
  rules_ = new zem::ui::ListBox(this, kRules);
  TakeTemplatePlace(this, rules_, kRules);
  new TBitmapButton(this, kInsert, kBitmapForward);
  new TBitmapButton(this, kChange, kBitmapChange);
  new TBitmapButton(this, kDelete, kBitmapBack);
  transaction_ = new QCheckBox(QString::fromUtf8("Im Transaktions&modus durchf\u00fchren"), this);
  transaction_->setGeometry(MapDialogRect(7, 140, 200, 10));
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kFormula)))
    edit->setMaxLength(int(kTextLength));
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kCondition)))
    edit->setMaxLength(int(kTextLength));
  // Fires for changes made by the program as well as by the user, hence the blockSignals pairs in
  // the methods that touch the list.
  connect(rules_, &QListWidget::currentRowChanged, this,
          [this] { zem::ui::Guarded([this] { SelectionChanged(); }); });
}

// Without a transfer buffer nothing is read or written. The lengths are bounded when reading, so a
// record text that fills its 255 characters needs no terminator there.
void TReplaceDlg::TransferData(Transfer direction) {
  if (!TransferBuffer()) return;
  auto& record = *static_cast<TReplaceRecord*>(TransferBuffer());
  if (direction == Transfer::SetData) {
    SetDlgItemText(kCondition,
                   std::string(record.Condition, strnlen(record.Condition, 255)).c_str());
    rules_->blockSignals(true);
    rules_->clear();
    for (const std::string& line :
         SplitReplaceRules(std::string(record.Rules, strnlen(record.Rules, 255))))
      rules_->AddString(line.c_str());
    rules_->blockSignals(false);
    // Only switches the box on; a zero in the record leaves it as it is, which is unchecked in a
    // new dialog.
    if (record.Transaction) transaction_->setChecked(true);
  } else {
    CopyStringBounded(record.Condition, GetDlgItemText(kCondition).c_str(),
                      int(sizeof record.Condition) - 1);
    CopyStringBounded(record.Rules, JoinedRules().c_str(), int(sizeof record.Rules) - 1);
    record.Transaction = transaction_->isChecked() ? 1 : 0;
  }
}

// Selects the first rule with signals blocked, so the dialog opens with it marked but not loaded
// into the field box and the formula edit. Engine fields count from 1, and a field whose
// specification cannot be read is left out of the box.
void TReplaceDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  rules_->blockSignals(true);
  if (rules_->GetCount() > 0) rules_->SetSelIndex(0);
  rules_->blockSignals(false);
  int16_t fields = ZemTableGetNumFields(Cursor);
  for (int16_t f = 1; f <= fields; f++) {
    ZemFieldSpec spec{};
    if (ZemTableGetFieldSpec(Cursor, f, &spec) == 0) field_->addItem(zem::ui::ToQString(spec.name));
  }
}

std::vector<std::string> TReplaceDlg::RuleLines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < rules_->GetCount(); i++) lines.push_back(rules_->GetString(i));
  return lines;
}

// The counterpart of SplitReplaceRules: commas without spaces between the lines and none at the
// ends. CanClose measures this same text before TransferData stores it.
std::string TReplaceDlg::JoinedRules() const {
  std::string text;
  std::vector<std::string> lines = RuleLines();
  for (size_t i = 0; i < lines.size(); i++) text += (i ? "," : "") + lines[i];
  return text;
}

// Loads the selected rule for editing. For "Preis := Preis*2" the assignment is found at 5, so the
// field is "Preis" and the formula starts at 5 + 4 = 9. Assignment signs inside quotes are
// skipped, and a line without one leaves both inputs alone.
void TReplaceDlg::SelectionChanged() {
  int index = rules_->GetSelIndex();
  if (index < 0) return;
  std::string line = Cut(rules_->GetString(index));
  const char* assign = FindOutsideQuotes(line.c_str(), kAssign);
  if (!assign) return;
  size_t at = size_t(assign - line.c_str());
  field_->setEditText(zem::ui::ToQString(line.substr(0, at)));
  SetDlgItemText(kFormula, line.substr(at + std::strlen(kAssign)).c_str());
}

// Puts the rule made of the two inputs into the list, as a new line or in place of the selected
// one. Any failed check leaves the list unchanged.
void TReplaceDlg::EnterRule(bool change) {
  std::string field = Cut(zem::ui::FromQString(field_->currentText()));
  if (field.empty()) {
    ShowMessageBox(this, kNoField, kEnterCaption, zem::ui::MB_ICONEXCLAMATION);
    return;
  }
  std::string formula = GetDlgItemText(kFormula);
  // Cut before the engine sees it, so that the text checked is exactly the text stored.
  std::string rule = Cut(field + kAssign + formula);
  if (formula.empty()) {
    ShowMessageBox(this, kNoFormula, kEnterCaption, zem::ui::MB_ICONEXCLAMATION);
    return;
  }
  if (ZemTableCheckReplacement(Cursor, rule.c_str()) != 0) {
    TZemExprErrDlg(this, TkrString(kRuleCaption).c_str()).Execute();
    return;
  }
  // A new rule goes in front of the selected one, or to the top when nothing is selected. With an
  // empty list, changing amounts to inserting.
  int position = rules_->GetCount() > 0 ? std::max(rules_->GetSelIndex(), 0) : 0;
  rules_->blockSignals(true);
  // takeItem gives up the list's ownership of the item, so it has to be deleted here.
  if (change && rules_->GetCount() > 0) delete rules_->takeItem(position);
  rules_->insertItem(position, zem::ui::ToQString(rule));
  rules_->SetSelIndex(position);
  rules_->blockSignals(false);
  rules_->setFocus();
}

// Keeps a selection as long as lines remain. Deleting index 2 of three leaves a count of 2, so it
// was the last and the selection moves up to 1; deleting index 0 of three selects the line that
// moved up into its place. When the only line goes, the index becomes -1.
void TReplaceDlg::DeleteRule() {
  int index = rules_->GetSelIndex();
  if (index < 0) return;
  rules_->blockSignals(true);
  delete rules_->takeItem(index);
  bool wasLast = index >= rules_->GetCount();
  rules_->SetSelIndex(wasLast ? index - 1 : index);
  rules_->blockSignals(false);
  if (wasLast)
    field_->setFocus();
  else
    rules_->setFocus();
}

bool TReplaceDlg::EvCommand(int id) {
  switch (id) {
    case kInsert:
      EnterRule(false);
      return true;
    case kChange:
      EnterRule(true);
      return true;
    case kDelete:
      DeleteRule();
      return true;
    case kFormulaAssistant: {
      char relation[kNameLength + 1] = "";
      // The buffer has one byte more than the length passed, for the terminator.
      ZemTableGetRltnName(Cursor, relation, kNameLength, 0);
      std::string formula = GetDlgItemText(kFormula);
      // The text goes in and comes back through the same variable, and the edit is set only when
      // the call reports success.
      if (TExpressionDlg::Edit(this, TkrString(kFormulaCaption).c_str(), relation, kCheckExpression,
                               formula))
        SetDlgItemText(kFormula, formula.c_str());
      if (QWidget* edit = Control(kFormula)) edit->setFocus();
      return true;
    }
    case kConditionAssistant: {
      char relation[kNameLength + 1] = "";
      ZemTableGetRltnName(Cursor, relation, kNameLength, 0);
      std::string condition = GetDlgItemText(kCondition);
      // Checked as a selection, unlike the formula above, because this text decides which records
      // are touched.
      if (TExpressionDlg::Edit(this, TkrString(kConditionCaption).c_str(), relation,
                               kCheckSelection, condition))
        SetDlgItemText(kCondition, condition.c_str());
      if (QWidget* edit = Control(kCondition)) edit->setFocus();
      return true;
    }
    default:
      return TCenteredDlg::EvCommand(id);
  }
}

// Lets the user type a formula and press Enter repeatedly: the rule is inserted and the dialog
// stays open, also when the rule is refused.
void TReplaceDlg::CmOk() {
  if (focusWidget() && focusWidget() == Control(kFormula)) {
    EnterRule(false);
    return;
  }
  TCenteredDlg::CmOk();
}

// Refuses to close without rules, after the base class has agreed. The condition is not checked
// here and may be empty.
bool TReplaceDlg::CanClose() {
  if (!TCenteredDlg::CanClose()) return false;
  if (rules_->GetCount() == 0) {
    ShowMessageBox(this, kEmptyList, kReplaceCaption, zem::ui::MB_ICONEXCLAMATION);
    return false;
  }
  // The record holds 255 characters of rules; cut rules would run as other
  // rules over every selected record.
  if (JoinedRules().size() > kTextLength) {
    ShowMessageBox(this, kRulesTooLong, kReplaceCaption, zem::ui::MB_ICONEXCLAMATION);
    rules_->setFocus();
    return false;
  }
  return true;
}

}  // namespace cvn
