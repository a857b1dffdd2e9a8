/*
 * Provides two search dialogs that turn simple inputs into one condition text for the engine. In
 * the first, rows of link, field, comparison and value are joined, with the value rewritten to
 * suit the field's type; in the second, keywords are joined with plus signs. Each change of an
 * input rebuilds the condition edit completely, unless the user has switched to direct entry,
 * which disables the inputs and opens the edit instead. Both dialogs exchange their state with a
 * caller's record, setting the condition last because the inputs overwrite it. The first also has
 * the engine check the condition before closing, and explains some errors by the type of the field
 * concerned.
 */
#include "runtime/tools/searchdlg.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datafram.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/tools/exprdlg.h"
#include "zemcore.h"

namespace cvn {

namespace {

using Kind = zem::ui::DialogItem::Kind;
using zem::ui::MakeDialogItem;

constexpr int kConditionCaption = 53906;      // "Bedingung"
constexpr int kConditionError = 53905;        // "Fehler in Bedingung"
constexpr int kSeqSearchCaption = 53933;      // "Suchen mit Bedingung"
constexpr int kFulltextCaption = 53935;       // "Suchen mit Suchbedingung"
constexpr int kLinkTexts[] = {53907, 53908};  // "und", "oder"
// Offered in front of the signs below, so a comparison can be picked as a word or as a sign.
constexpr int kComparisonTexts[] = {53909, 53910, 53911, 53912, 53914, 53916, 53917};
const char* const kComparisonSigns[] = {"<", "<=", "=", ">=", ">", "<>"};

constexpr int kDateHint = 53693;    // "Ein Datum wird als Tag.Monat.Jahr geschrieben, ..."
constexpr int kNumberHint = 53694;  // "Eine Zahl besteht aus Ziffern, z.B. %s"
constexpr int kTimeHint = 53695;    // "Eine Uhrzeit wird als Stunde:Minute geschrieben, ..."
// The engine's "Illegale Zahlenkonstante" and "Unbekannter Bezeichner: %s".
constexpr int16_t kErrBadNumber = 46;
constexpr int16_t kErrUnknownName = 50;

constexpr size_t kTextLength = 255;
constexpr int kKeywordLength = 39;
constexpr int kNameLength = 40;

const char* const kActionTexts[] = {"Ersten passenden Datensatz se&lektieren",
                                    "Alle passenden Datens\xE4tze &markieren",
                                    "Bei passenden Datens\xE4tzen Markierung &setzen",
                                    "Bei passenden Datens\xE4tzen Markierung &entfernen"};

// Holds only the value edits of the rows, with the identifiers 303, 313 and 323 at heights 15, 31
// and 47. The constructor creates the lists beside them from the same formulas, so a change of the
// row layout has to be made in both places.
zem::ui::DialogTemplate SeqSearchTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Suchen mit Bedingung";
  t.cx = 300;
  t.cy = 196;
  t.items = {MakeDialogItem(Kind::Static, -1, 7, 5, 44, 9, "Verkn\xFCpfung"),
             MakeDialogItem(Kind::Static, -1, 55, 5, 80, 9, "Feld"),
             MakeDialogItem(Kind::Static, -1, 139, 5, 56, 9, "Vergleich"),
             MakeDialogItem(Kind::Static, -1, 199, 5, 94, 9, "Wert")};
  for (int row = 0; row < 3; row++)
    t.items.push_back(MakeDialogItem(Kind::Edit, 303 + 10 * row, 199, 15 + 16 * row, 94, 12, ""));
  t.items.push_back(MakeDialogItem(Kind::Edit, TSeqSearchDlg::kCondition, 7, 80, 230, 12, ""));
  t.items.push_back(
      MakeDialogItem(Kind::Button, TSeqSearchDlg::kAssistant, 243, 79, 50, 14, "Assis&tent"));
  t.items.push_back(MakeDialogItem(Kind::GroupBox, -1, 7, 98, 286, 70, "Aktion"));
  t.items.push_back(MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 7, 176, 50, 14, "&Ok"));
  t.items.push_back(
      MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 63, 176, 50, 14, "&Abbrechen"));
  t.items.push_back(MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 243, 176, 50, 14, "&Hilfe"));
  return t;
}

// The three keyword edits need consecutive identifiers, because the dialog's loops count up from
// kFirstKeyword.
zem::ui::DialogTemplate FulltextTemplate() {
  using F = TFulltextSearchDlg;
  zem::ui::DialogTemplate t;
  t.caption = "Suchen mit Suchbedingung";
  t.cx = 250;
  t.cy = 146;
  t.items = {MakeDialogItem(Kind::Static, -1, 7, 5, 236, 9,
                            "Zur Stichwortsuche verwendete Stichworttabelle"),
             MakeDialogItem(Kind::Static, -1, 7, 32, 236, 9,
                            "Die folgenden Stichw\xF6rter m\xFCssen alle vorkommen"),
             MakeDialogItem(Kind::Edit, F::kFirstKeyword, 7, 42, 66, 12, ""),
             MakeDialogItem(Kind::Static, -1, 76, 44, 14, 9, "und", false, true),
             MakeDialogItem(Kind::Edit, F::kFirstKeyword + 1, 92, 42, 66, 12, ""),
             MakeDialogItem(Kind::Static, -1, 161, 44, 14, 9, "und", false, true),
             MakeDialogItem(Kind::Edit, F::kFirstKeyword + 2, 177, 42, 66, 12, ""),
             MakeDialogItem(Kind::Edit, F::kCondition, 7, 76, 236, 12, "", true),
             MakeDialogItem(Kind::Static, -1, 7, 96, 236, 9, "Bedeutung der Operatoren"),
             MakeDialogItem(Kind::Static, -1, 7, 106, 236, 9, "+ = AND; , = OR; - = NOT"),
             MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 7, 126, 50, 14, "&Ok"),
             MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 63, 126, 50, 14, "&Abbrechen"),
             MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 193, 126, 50, 14, "&Hilfe")};
  return t;
}

// Registers the template on first use, before the base constructor runs. Any identifier other than
// kSeqSearchDialog gets the fulltext template.
zem::ui::ResourceId WithTemplate(int id) {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(id))
    module.AddDialog(id, id == kSeqSearchDialog ? SeqSearchTemplate() : FulltextTemplate());
  return id;
}

// Adds as much of the part as fits into 255 characters: a text of 250 takes 5 characters of a part
// of 10, and a full text takes none. The inner min keeps the unsigned subtraction from wrapping
// around for a text that is already longer.
void Append(std::string& text, const std::string& part) {
  size_t room = kTextLength - std::min(text.size(), kTextLength);
  text.append(part, 0, std::min(part.size(), room));
}

std::string Text(const QComboBox* box) {
  return zem::ui::FromQString(box->currentText());
}

// A drop-down list whose first entry is empty and selected.
QComboBox* MakeList(zem::ui::Dialog* dialog, int x, int y, int cx,
                    const std::vector<std::string>& entries) {
  auto* box = new QComboBox(dialog);
  box->setGeometry(dialog->MapDialogRect(x, y, cx, 12));
  box->addItem(QString());
  for (const std::string& entry : entries) box->addItem(zem::ui::ToQString(entry));
  box->setCurrentIndex(0);
  return box;
}

// Reads at most size - 1 characters, so an array without a terminator is not read past its end.
std::string Fixed(const char* text, size_t size) {
  return std::string(text, strnlen(text, size - 1));
}

// Whether the engine type is one of a text: character, string, memo.
bool IsTextType(int16_t type) {
  return type == 0 || type == 1 || type == 7;
}

// Whether the engine type is one of a number: integer, float, byte,
// auto-number.
bool IsNumberType(int16_t type) {
  return type == 2 || type == 3 || type == 4 || type == 9;
}

// A number as the grid shows it, with a decimal comma and perhaps dots
// between thousands ("596,00", "-18.420,5"), in the condition's form
// ("596.00", "-18420.5"); anything else as it stands.
std::string ConditionNumber(const std::string& value) {
  const size_t comma = value.find(',');
  // Exactly one comma marks a number in grid form. "596.00" has none and stays, so a dot without a
  // comma is taken as the decimal point already.
  if (comma == std::string::npos || value.find(',', comma + 1) != std::string::npos) return value;
  // The value has at least the comma, so its first character exists. The sign is set aside here
  // and put back at the end.
  size_t start = value[0] == '-' || value[0] == '+' ? 1 : 0;
  const std::string whole = value.substr(start, comma - start);
  const std::string fraction = value.substr(comma + 1);
  auto digits = [](const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // "5," stays as typed, since there is no digit after the comma.
  if (!digits(fraction)) return value;
  std::string plain;
  if (whole.find('.') == std::string::npos) {
    if (!digits(whole)) return value;
    plain = whole;
  } else {
    // Dots between thousands: one to three digits, then groups of three.
    size_t dot = whole.find('.');
    // For "18.420,5" the dot is at 2 and "18" is the leading group. A dot at 0 or after more than
    // three digits is no thousands separator, so "1234.567,5" stays as typed.
    if (dot == 0 || dot > 3 || !digits(whole.substr(0, dot))) return value;
    plain = whole.substr(0, dot);
    // Adds one group per round until no dot follows: "1.234.567,5" collects "1", "234" and "567"
    // and ends as "1234567.5". A group of any other length returns the value unchanged.
    while (dot != std::string::npos) {
      const size_t next = whole.find('.', dot + 1);
      const std::string group =
          whole.substr(dot + 1, (next == std::string::npos ? whole.size() : next) - dot - 1);
      if (group.size() != 3 || !digits(group)) return value;
      plain += group;
      dot = next;
    }
  }
  return value.substr(0, start) + plain + "." + fraction;
}

// The value as the condition needs it: the value of a text field gets
// double quotes unless it already is an expression (a quoted text, a field
// "$Name", a call); a number with a decimal comma gets the decimal point;
// every other value stays as typed.
std::string QuotedValue(int16_t fieldType, const std::string& value) {
  // Numbers come first, because their conversion and the quoting exclude each other. An empty
  // value stays empty rather than becoming a pair of quotes.
  if (!value.empty() && IsNumberType(fieldType)) return ConditionNumber(value);
  if (value.empty() || !IsTextType(fieldType)) return value;
  // In a text field Meier becomes "Meier", while $Name and Left($Name,2) stay expressions. A
  // double quote or an opening parenthesis anywhere in the value is enough to leave it alone.
  if (value[0] == '"' || value[0] == '\'' || value[0] == '$' ||
      value.find('"') != std::string::npos || value.find('(') != std::string::npos)
    return value;
  return "\"" + value + "\"";
}

}  // namespace

// Joins the rows from first to last. Name, =, Meier on a text field and then und, Preis, >, 596,00
// on a number field give $Name = "Meier" und $Preis > 596.00. Empty parts are left out together
// with their blanks, and a link in the first row is ignored. Each part goes through Append, so the
// result ends at 255 characters, if need be in the middle of a part.
std::string BuildSearchCondition(const std::vector<TSearchRow>& rows) {
  std::string text;
  for (size_t r = 0; r < rows.size(); r++) {
    const TSearchRow& row = rows[r];
    if (r > 0 && !row.Link.empty()) Append(text, " " + row.Link + " ");
    if (!row.Field.empty()) Append(text, "$" + row.Field + " ");
    if (!row.Comparison.empty()) Append(text, row.Comparison + " ");
    Append(text, QuotedValue(row.FieldType, row.Value));
  }
  return text;
}

// "Haus", an empty keyword and "Garten" give "Haus+Garten": the sign is added only when some text
// stands before it, so gaps leave no stray plus.
std::string JoinSearchKeywords(const std::vector<std::string>& keywords) {
  std::string text;
  for (const std::string& keyword : keywords) {
    if (keyword.empty()) continue;
    if (!text.empty()) Append(text, "+");
    Append(text, keyword);
  }
  return text;
}

// ---- TSeqSearchDlg ----

TSeqSearchDlg::TSeqSearchDlg(QWidget* parent, TDataSource* source, int variant)
    : TCenteredDlg(parent, WithTemplate(kSeqSearchDialog), TkrString(kSeqSearchCaption).c_str(),
                   kSeqSearchDialog),
      DataSource(source) {
  std::vector<std::string> links, fields, comparisons;
  for (int id : kLinkTexts) links.push_back(TkrString(id).c_str());
  for (int id : kComparisonTexts) comparisons.push_back(TkrString(id).c_str());
  for (const char* sign : kComparisonSigns) comparisons.push_back(sign);
  // Without a data source the field lists hold just the empty entry.
  int16_t count = source ? source->GetNumFields() : 0;
  for (int16_t f = 1; f <= count; f++) {
    char name[kNameLength + 1] = "";
    source->GetFieldName(f, name, kNameLength);
    // Added without looking at the result, so that the position in the list stays equal to the
    // field number; Rebuild asks for the field type by that position.
    fields.push_back(name);
  }
  for (int row = 0; row < 3; row++) {
    int y = 15 + 16 * row;
    // The first row has nothing to be linked to and gets no list, which is why links_[row] is
    // tested for null wherever it is used.
    if (row > 0) links_[row] = MakeList(this, 7, y, 44, links);
    fields_[row] = MakeList(this, 55, y, 80, fields);
    comparisons_[row] = MakeList(this, 139, y, 56, comparisons);
    // Connected only after the lists are filled. A signal during construction would call Rebuild,
    // which reads all three rows, while later rows do not exist yet.
    for (QComboBox* box : {links_[row], fields_[row], comparisons_[row]})
      if (box)
        connect(box, &QComboBox::currentIndexChanged, this,
                [this] { zem::ui::Guarded([this] { Rebuild(); }); });
    if (QLineEdit* value = Value(row)) {
      value->setMaxLength(int(kTextLength));
      connect(value, &QLineEdit::textChanged, this,
              [this] { zem::ui::Guarded([this] { Rebuild(); }); });
    }
  }
  direct_ = new QCheckBox(QStringLiteral("Suchbedingung direkt eingeben"), this);
  direct_->setGeometry(MapDialogRect(7, 66, 200, 10));
  // clicked reports the user's clicks but not setChecked, so after the program sets the box
  // ApplyDirectEntry must be called separately, as SetupWindow does.
  connect(direct_, &QCheckBox::clicked, this,
          [this] { zem::ui::Guarded([this] { ApplyDirectEntry(); }); });
  auto* group = new QButtonGroup(this);
  for (int i = 0; i < 4; i++) {
    actions_[i] = new QRadioButton(zem::ui::ToQString(kActionTexts[i]), this);
    actions_[i]->setGeometry(MapDialogRect(14, 110 + 12 * i, 270, 10));
    group->addButton(actions_[i], kFirstAction + i);
  }
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kCondition)))
    edit->setMaxLength(int(kTextLength));
  // The builder rows come first in the tab order.
  QWidget* previous = nullptr;
  // Chains the controls row by row, left to right, skipping the missing link list of the first
  // row. previous carries over from one row to the next and finally leads to the direct entry box.
  for (int row = 0; row < 3; row++)
    for (QWidget* w : {static_cast<QWidget*>(links_[row]), static_cast<QWidget*>(fields_[row]),
                       static_cast<QWidget*>(comparisons_[row]), Control(303 + 10 * row)}) {
      if (!w) continue;
      if (previous) setTabOrder(previous, w);
      previous = w;
    }
  setTabOrder(previous, direct_);
  setTabOrder(direct_, Control(kCondition));
  (void)variant;  // only the dialog with the actions exists
}

// Gives null when the control is missing or no line edit; callers test for that.
QLineEdit* TSeqSearchDlg::Value(int row) const {
  return qobject_cast<QLineEdit*>(Control(303 + 10 * row));
}

// Moves the state between the controls and the caller's record and does nothing without a transfer
// buffer. Rows and the direct entry box are restored only if KeepRows is set, but they are written
// back in either case.
void TSeqSearchDlg::TransferData(Transfer direction) {
  if (!TransferBuffer()) return;
  auto& record = *static_cast<TSeqSearchRecord*>(TransferBuffer());
  uint16_t* states[4] = {&record.SelectFirst, &record.MarkAll, &record.SetMarks,
                         &record.RemoveMarks};
  if (direction == Transfer::SetData) {
    if (record.KeepRows) {
      // The rows first: each change rebuilds the condition, which the
      // record's condition then replaces.
      for (int row = 0; row < 3; row++) {
        // A stored text that the list no longer holds makes findText return -1, which is raised to
        // 0, the empty entry.
        QComboBox* boxes[3] = {links_[row], fields_[row], comparisons_[row]};
        for (int part = 0; part < 3; part++)
          if (boxes[part])
            boxes[part]->setCurrentIndex(
                std::max(0, boxes[part]->findText(zem::ui::ToQString(record.Rows[row][part]))));
        if (QLineEdit* value = Value(row)) value->setText(zem::ui::ToQString(record.Rows[row][3]));
      }
      direct_->setChecked(record.Direct);
    }
    // Has to follow the rows, whose signals have just written a rebuilt text into this edit.
    SetDlgItemText(kCondition, Fixed(record.Condition, sizeof record.Condition).c_str());
    auto* group = actions_[0]->group();
    // An exclusive group does not let its checked button be unchecked. Lifting the rule for the
    // loop allows the buttons to follow the record exactly, even when no state is 1.
    group->setExclusive(false);
    for (int i = 0; i < 4; i++) actions_[i]->setChecked(*states[i] == 1);
    group->setExclusive(true);
  } else {
    CopyStringBounded(record.Condition, GetDlgItemText(kCondition).c_str(),
                      int(sizeof record.Condition) - 1);
    for (int i = 0; i < 4; i++) *states[i] = actions_[i]->isChecked() ? 1 : 0;
    for (int row = 0; row < 3; row++) {
      record.Rows[row][0] = links_[row] ? Text(links_[row]) : std::string();
      record.Rows[row][1] = Text(fields_[row]);
      record.Rows[row][2] = Text(comparisons_[row]);
      QLineEdit* value = Value(row);
      record.Rows[row][3] = value ? zem::ui::FromQString(value->text()) : std::string();
    }
    record.Direct = direct_->isChecked();
  }
}

void TSeqSearchDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  ApplyDirectEntry();
}

// Opens either the condition edit or the rows. Going back to the rows does not rebuild the
// condition, so a text typed directly stays until one of the row inputs changes.
void TSeqSearchDlg::ApplyDirectEntry() {
  bool direct = direct_->isChecked();
  EnableDlgItem(kCondition, direct);
  for (int row = 0; row < 3; row++) {
    for (QComboBox* box : {links_[row], fields_[row], comparisons_[row]})
      if (box) box->setEnabled(!direct);
    if (QLineEdit* value = Value(row)) value->setEnabled(!direct);
  }
  if (QWidget* edit = Control(kCondition)) edit->setFocus();
}

// Collects the three rows and replaces the whole condition text, including anything the assistant
// put there.
void TSeqSearchDlg::Rebuild() {
  std::vector<TSearchRow> rows(3);
  for (int row = 0; row < 3; row++) {
    if (links_[row]) rows[size_t(row)].Link = Text(links_[row]);
    rows[size_t(row)].Field = Text(fields_[row]);
    // The list holds the fields in field order after the empty entry.
    int field = fields_[row]->currentIndex();
    // Entry 0 is the empty one and has no field behind it, so the row keeps its default type.
    if (field > 0 && DataSource)
      rows[size_t(row)].FieldType = DataSource->GetFieldType(int16_t(field));
    rows[size_t(row)].Comparison = Text(comparisons_[row]);
    if (QLineEdit* value = Value(row))
      rows[size_t(row)].Value = zem::ui::FromQString(value->text());
  }
  SetDlgItemText(kCondition, BuildSearchCondition(rows).c_str());
}

// The assistant edits the condition text alone and does not touch the rows, so a later change in a
// row replaces its result. Without a data source it is called with an empty relation name.
bool TSeqSearchDlg::EvCommand(int id) {
  if (id != kAssistant) return TCenteredDlg::EvCommand(id);
  char relation[kNameLength + 1] = "";
  if (DataSource) DataSource->GetRltnName(relation, kNameLength, false);
  std::string condition = GetDlgItemText(kCondition);
  if (TExpressionDlg::Edit(this, TkrString(kConditionCaption).c_str(), relation, kCheckSelection,
                           condition))
    SetDlgItemText(kCondition, condition.c_str());
  if (QWidget* edit = Control(kCondition)) edit->setFocus();
  return true;
}

namespace {

// Letters, digits and the underscore, plus the codes from 0xC0 up, where code page 1252 has its
// accented letters. The unsigned parameter keeps isalnum from getting a negative value.
bool IsWordChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c >= 0xC0;
}

}  // namespace

// Finds the field that an error position belongs to. For "$Preis > abc" and position 9 it steps
// back over the blanks and the ">" to 6, cuts out "Preis" and returns that field's type. Names are
// compared without regard to case. The result is -1 if there is no data source or no word before
// the position names a field.
int16_t TSeqSearchDlg::FieldTypeBefore(const std::string& condition, size_t position) const {
  if (!DataSource) return -1;
  const int16_t count = DataSource->GetNumFields();
  size_t end = std::min(position, condition.size());
  // Word by word backwards from the error: the first that names a field.
  while (end > 0) {
    while (end > 0 && !IsWordChar(static_cast<unsigned char>(condition[end - 1]))) --end;
    size_t start = end;
    while (start > 0 && IsWordChar(static_cast<unsigned char>(condition[start - 1]))) --start;
    const std::string word = condition.substr(start, end - start);
    for (int16_t f = 1; f <= count && !word.empty(); f++) {
      char name[kNameLength + 1] = "";
      DataSource->GetFieldName(f, name, kNameLength);
      if (StringsEqualNoCase(name, word.c_str())) return DataSource->GetFieldType(f);
    }
    // Each round removes at least one character from the range, so the loop ends at the start of
    // the condition.
    end = start;
  }
  return -1;
}

std::string TSeqSearchDlg::ConditionErrorText(int16_t error, const char* message,
                                              const std::string& condition,
                                              int16_t position) const {
  // The error arrives negated, hence the minus signs. Errors other than these two get the engine's
  // own text.
  if (error != -kErrUnknownName && error != -kErrBadNumber) return EngineErrorText(error, message);
  // The value the engine did not take is explained by the type of the field
  // it is compared with; a text field's value needs quotes.
  size_t at = position > 0 ? size_t(position) : condition.size();
  if (error == -kErrUnknownName) {
    const std::string text = message ? message : "";
    // Takes the name from behind the last ": " of the message and moves the position back to where
    // that name begins in the condition. The field search then starts before the name that was
    // refused. If the name is not found, the position stays.
    const size_t colon = text.rfind(": ");
    const std::string name = colon == std::string::npos ? std::string() : text.substr(colon + 2);
    if (size_t found = name.empty() ? std::string::npos : condition.rfind(name, at);
        found != std::string::npos)
      at = found;
  }
  const int16_t type = FieldTypeBefore(condition, at);
  std::string hint;
  if (type == 6) {
    hint = TkrString(kDateHint).c_str();
  } else if (type == 13) {
    hint = TkrString(kTimeHint).c_str();
  } else if (IsNumberType(type)) {
    // The rows take a number as the grid shows it; typed directly it is an
    // expression, with the decimal point.
    char text[256];
    std::snprintf(text, sizeof text, TkrString(kNumberHint).c_str(),
                  direct_->isChecked() ? "596.00" : "596,00");
    hint = text;
  } else if (type < 0 || IsTextType(type)) {
    // No field was found, or it holds text, so there is no hint about notation to give.
    return EngineErrorText(error, message);
  }
  std::string text = message ? message : "";
  // For a type without a hint the message is returned alone.
  if (!hint.empty()) text += "\r\n" + hint;
  return text;
}

// Lets the engine tokenize the condition and keeps the dialog open if it fails. The token buffer
// serves only this check and is dropped. A positive result is treated as the place of the error,
// which both the hint and the cursor position use; zero or less lets the dialog close.
bool TSeqSearchDlg::CanClose() {
  if (!TCenteredDlg::CanClose()) return false;
  std::string condition = GetDlgItemText(kCondition).substr(0, kTextLength);
  uint8_t code[256] = {};
  int8_t cursor = DataSource ? DataSource->GetTableHandle() : 0;
  int16_t result = ZemTokenizeSelection(cursor, code, condition.c_str());
  if (result <= 0) return true;
  char message[kTextLength + 1] = "";
  // Fetched right after the failed call, before other work could involve the engine again.
  const int16_t error = ZemGetLastError(message, int32_t(kTextLength));
  ShowMessageBox(this, ConditionErrorText(error, message, condition, result).c_str(),
                 kConditionError, zem::ui::MB_ICONEXCLAMATION);
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kCondition))) {
    edit->setFocus();
    // Any selection is dropped so that the next key inserts at the error instead of replacing the
    // text. The position is limited to the length of the edit's text.
    edit->deselect();
    edit->setCursorPosition(std::min<int>(result, int(edit->text().size())));
  }
  return false;
}

// ---- TFulltextSearchDlg ----

TFulltextSearchDlg::TFulltextSearchDlg(QWidget* parent)
    : TCenteredDlg(parent, WithTemplate(kFulltextSearchDialog), TkrString(kFulltextCaption).c_str(),
                   kFulltextSearchDialog) {
  indexes_ = new QComboBox(this);
  indexes_->setGeometry(MapDialogRect(7, 15, 236, 12));
  direct_ = new QCheckBox(QStringLiteral("Suchbedingung direkt eingeben"), this);
  direct_->setGeometry(MapDialogRect(7, 62, 200, 10));
  connect(direct_, &QCheckBox::clicked, this,
          [this] { zem::ui::Guarded([this] { ApplyDirectEntry(); }); });
  // The length limit keeps a keyword within 39 characters. Each edit reports its changes to
  // Rebuild, whichever of the three it is.
  for (int id = kFirstKeyword; id < kFirstKeyword + 3; id++)
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
      edit->setMaxLength(kKeywordLength);
      connect(edit, &QLineEdit::textChanged, this,
              [this] { zem::ui::Guarded([this] { Rebuild(); }); });
    }
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kCondition)))
    edit->setMaxLength(int(kTextLength));
  setTabOrder(indexes_, Control(kFirstKeyword));
  setTabOrder(Control(kFirstKeyword + 2), direct_);
  setTabOrder(direct_, Control(kCondition));
}

// Fills the list of keyword tables and the edits from the record, or stores them back. The size of
// Keyword1 is used for all three keyword arrays, so they must stay equally long.
void TFulltextSearchDlg::TransferData(Transfer direction) {
  if (!TransferBuffer()) return;
  auto& record = *static_cast<TFullTextSearchRecord*>(TransferBuffer());
  char* keywords[3] = {record.Keyword1, record.Keyword2, record.Keyword3};
  if (direction == Transfer::SetData) {
    indexes_->clear();
    for (const std::string& name : record.Indexes) indexes_->addItem(zem::ui::ToQString(name));
    indexes_->setCurrentIndex(record.Selected);
    for (int i = 0; i < 3; i++)
      SetDlgItemText(kFirstKeyword + i, Fixed(keywords[i], sizeof record.Keyword1).c_str());
    // Set after the keywords, because changing them rebuilds this text.
    SetDlgItemText(kCondition, Fixed(record.Condition, sizeof record.Condition).c_str());
  } else {
    // This is -1 when the list is empty, so a reader of the record has to expect that value.
    record.Selected = indexes_->currentIndex();
    for (int i = 0; i < 3; i++)
      CopyStringBounded(keywords[i], GetDlgItemText(kFirstKeyword + i).c_str(),
                        int(sizeof record.Keyword1) - 1);
    CopyStringBounded(record.Condition, GetDlgItemText(kCondition).c_str(),
                      int(sizeof record.Condition) - 1);
  }
}

void TFulltextSearchDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  ApplyDirectEntry();
  // Comes last, so that the first keyword has the focus when the dialog opens.
  if (QWidget* first = Control(kFirstKeyword)) first->setFocus();
}

// Swaps the condition edit and the keyword edits; the list of keyword tables stays usable either
// way.
void TFulltextSearchDlg::ApplyDirectEntry() {
  bool direct = direct_->isChecked();
  EnableDlgItem(kCondition, direct);
  for (int id = kFirstKeyword; id < kFirstKeyword + 3; id++) EnableDlgItem(id, !direct);
}

// Three keywords of 39 characters and two plus signs make 119, well below the 255 at which Append
// would cut.
void TFulltextSearchDlg::Rebuild() {
  std::vector<std::string> keywords;
  for (int id = kFirstKeyword; id < kFirstKeyword + 3; id++)
    keywords.push_back(GetDlgItemText(id).substr(0, kKeywordLength + 1));
  SetDlgItemText(kCondition, JoinSearchKeywords(keywords).c_str());
}

}  // namespace cvn
