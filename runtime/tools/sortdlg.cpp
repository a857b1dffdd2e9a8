/*
 * Builds an index description from components the user enters one by one. EnterComponent() takes
 * the column and length fields, has the engine check them and puts the result into the list, whose
 * last line is always an empty one that marks the end. Choosing a line copies it back into the
 * fields, so it can be changed and entered again. On OK, CanClose() joins the lines, has the whole
 * description checked and keeps it in description_, from which TransferData() fills the caller's
 * buffer. HasTypedComponent records that the list holds a calculated component, which tolerates no
 * other beside it.
 */
#include "runtime/tools/sortdlg.h"

#include <QLineEdit>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krbmpbtn.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/tools/exprdlg.h"
#include "zemcore.h"

namespace cvn {

namespace {

using Kind = zem::ui::DialogItem::Kind;
using zem::ui::MakeDialogItem;

constexpr int kCreateIndexCaption = 51000;  // "Index erstellen"
constexpr int kAddCaption = 51001;          // "Indexkomponente hinzufügen"
constexpr int kNoColumn = 51002;
constexpr int kCalculatedAlone = 51003;
constexpr int kEmptyList = 51004;
constexpr int kBadLength = 51006;
constexpr int kComponentTooLong = 51007;
constexpr int kComponentRefused = 51008;  // "Indexkomponente nicht zulässig"
constexpr int kDescriptionTooLong = 51009;
constexpr int kAssistantCaption = 53621;  // "Ausdruck für Indexkomponente"

// Longest component or description in characters; with the terminating zero it fills the 256 bytes
// of the transfer buffer exactly.
constexpr int kTextLength = 255;
constexpr int kNameLength = 40;

zem::ui::DialogTemplate SortOrderTemplate() {
  using T = TIndexDescriptionDlg;
  zem::ui::DialogTemplate t;
  t.caption = "Sortierordnung festlegen";
  t.cx = 250;
  t.cy = 152;
  // The two Frame items only reserve room: the constructor puts the combo box and the list box in
  // their places. In the escaped umlauts the next letter must not be a hex digit, or it would be
  // read as part of the escape.
  t.items = {MakeDialogItem(Kind::Static, -1, 7, 5, 120, 9, "Tabellen&spalte"),
             MakeDialogItem(Kind::Frame, T::kColumn, 7, 15, 120, 12, ""),
             MakeDialogItem(Kind::Button, T::kAssistant, 131, 14, 50, 14, "Assis&tent"),
             MakeDialogItem(Kind::Static, -1, 188, 5, 40, 9, "&L\xE4nge"),
             MakeDialogItem(Kind::Edit, T::kLength, 188, 15, 24, 12, ""),
             MakeDialogItem(Kind::GroupBox, 202, 7, 34, 236, 92, "Beschreibung"),
             MakeDialogItem(Kind::Button, T::kInsert, 14, 58, 62, 14, "Ein&f\xFCgen >>"),
             MakeDialogItem(Kind::Button, T::kReplace, 14, 76, 62, 14, "Er&setzen >"),
             MakeDialogItem(Kind::Button, T::kDelete, 14, 94, 62, 14, "&L\xF6schen <<", true),
             MakeDialogItem(Kind::Static, -1, 82, 46, 154, 9, "Aktueller Aufbau des Index"),
             MakeDialogItem(Kind::Frame, T::kComponents, 82, 56, 154, 64, ""),
             MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 7, 132, 50, 14, "&Ok"),
             MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 63, 132, 50, 14, "&Abbrechen"),
             MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 193, 132, 50, 14, "&Hilfe")};
  return t;
}

// Runs while the base constructor's arguments are evaluated, so the template is registered before
// the dialog is built from it. A dialog already present under this number is kept.
zem::ui::ResourceId WithTemplate() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(kSortOrderDialog)) module.AddDialog(kSortOrderDialog, SortOrderTemplate());
  AddArrowBitmaps();
  return kSortOrderDialog;
}

// A key length: 1 to 255 written in digits alone.
bool ValidLength(const std::string& text) {
  // At most three digits reach std::stoi, so it can neither throw nor overflow. Zero passes the
  // digit test and is turned away by the range: "010" gives 10 and is valid, "000" and "256" are
  // not.
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int n = std::stoi(text);
  return n >= 1 && n <= 255;
}

}  // namespace

TIndexDescriptionDlg::TIndexDescriptionDlg(QWidget* parent, zem::ui::ResourceId templateId,
                                           const char* caption, int32_t helpId, int8_t relation,
                                           const zem::ui::ResourceModule* module)
    : TCenteredDlg(parent, templateId, caption, helpId, module), Relation(relation) {
  column_ = new QComboBox(this);
  column_->setEditable(true);
  column_->setInsertPolicy(QComboBox::NoInsert);
  TakeTemplatePlace(this, column_, kColumn);
  list_ = new zem::ui::ListBox(this, kComponents);
  TakeTemplatePlace(this, list_, kComponents);
  // These stay null if the template has no such control, which is why delete_ is tested before
  // use.
  insert_ = Control(kInsert);
  replace_ = Control(kReplace);
  delete_ = Control(kDelete);
  connect(list_, &QListWidget::currentRowChanged, this,
          [this] { zem::ui::Guarded([this] { SelectionChanged(); }); });
}

QLineEdit* TIndexDescriptionDlg::Length() const {
  return qobject_cast<QLineEdit*>(Control(kLength));
}

void TIndexDescriptionDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  // The cursor is needed only to name the primary table and list the fields; it is deleted again
  // below. Without a cursor the column list stays empty, but an expression can still be typed.
  int8_t cursor = ZemTableCreate(Relation);
  if (cursor > 0) {
    // The checks of the components compile against this relation.
    ZemSetPrimaryTable(cursor);
    // A first record whose read lock gave way: the engine says so; the
    // columns are listed all the same.
    if (ZemTableFirst(cursor) == -110)
      ShowEngineError(this, TkrString(kCreateIndexCaption).c_str());
    int16_t fields = ZemTableGetNumFields(cursor);
    // The engine counts fields from 1, so the last number is included. A field whose specification
    // can't be read is left out of the list.
    for (int16_t f = 1; f <= fields; f++) {
      ZemFieldSpec spec{};
      if (ZemTableGetFieldSpec(cursor, f, &spec) == 0)
        column_->addItem(zem::ui::ToQString(spec.name));
    }
    ZemTableDelete(cursor);
  }
  // A combo box makes its first added item current, so the choice and the text are cleared to
  // start with an empty field.
  column_->setCurrentIndex(-1);
  column_->setEditText(QString());
  if (QLineEdit* length = Length()) length->setMaxLength(3);
  list_->clear();
  // The empty line stands for the position after the last component. Selecting it makes an
  // insertion append, and the code that counts or reads components relies on it being there.
  list_->AddString("");
  Select(0);
}

std::vector<std::string> TIndexDescriptionDlg::Components() const {
  std::vector<std::string> lines;
  // Stops one short of the count to leave out the empty last line; a list with just that line
  // gives an empty vector.
  for (int i = 0; i + 1 < list_->GetCount(); i++) lines.push_back(list_->GetString(i));
  return lines;
}

// Without the blocked signals SelectionChanged() would run here, beep and overwrite the column and
// length fields. Delete is enabled only for a real component, so not for the empty last line or an
// index of -1.
void TIndexDescriptionDlg::Select(int index) {
  // Selecting in code tells nobody; only the delete button follows.
  list_->blockSignals(true);
  list_->SetSelIndex(index);
  list_->blockSignals(false);
  if (delete_) delete_->setEnabled(index >= 0 && index + 1 < list_->GetCount());
}

void TIndexDescriptionDlg::SelectionChanged() {
  zem::ui::MessageBeep(0);
  int index = list_->GetSelIndex();
  if (delete_) delete_->setEnabled(index >= 0 && index + 1 < list_->GetCount());
  if (index < 0) return;
  std::string line = list_->GetString(index);
  // Splits the line at a colon outside quotes, so one inside a quoted text stays part of the
  // expression. "Name:10" has it at position 4: the length field gets "10" and the column field
  // "Name". The empty last line clears both fields.
  const char* colon = FindOutsideQuotes(line.c_str(), ":");
  if (colon) {
    size_t at = size_t(colon - line.c_str());
    SetDlgItemText(kLength, line.substr(at + 1).c_str());
    line.resize(at);
  } else {
    SetDlgItemText(kLength, "");
  }
  column_->setEditText(zem::ui::ToQString(line));
}

void TIndexDescriptionDlg::Refuse(int text, int caption, QWidget* focus) {
  ShowMessageBox(this, text, caption, zem::ui::MB_ICONEXCLAMATION);
  if (focus) focus->setFocus();
}

bool TIndexDescriptionDlg::EnterComponent(bool replace) {
  std::string text = zem::ui::FromQString(column_->currentText());
  // Keeps one character more than allowed, so that an overlong text still fails the length check
  // further down instead of being cut and accepted unnoticed.
  if (text.size() > kTextLength + 1) text.resize(kTextLength + 1);
  if (text.empty()) {
    Refuse(kNoColumn, kAddCaption, column_);
    return false;
  }
  int16_t kind = 0;
  int64_t relations = 0;
  if (ZemAnalizeExpression(0, text.c_str(), &kind, &relations) != 0) {
    TZemExprErrDlg(this, TkrString(kAddCaption).c_str()).Execute();
    return false;
  }
  int count = list_->GetCount();
  // With nothing selected the first line counts as selected. Replacing on the empty last line has
  // nothing to replace and therefore adds, just as an insertion does.
  int selected = std::max(list_->GetSelIndex(), 0);
  bool adds = !replace || selected + 1 >= count;
  bool calculated = kind >= 2;
  // The count includes the empty line, so 1 means no component and 2 means one. A calculated
  // component is accepted into an empty list or in exchange for the only component. A plain one is
  // refused only when it would be added beside a calculated one; replacing that one is allowed.
  if ((!calculated && HasTypedComponent && adds) ||
      (calculated && (count > 2 || (count > 1 && adds)))) {
    Refuse(kCalculatedAlone, kAddCaption, column_);
    return false;
  }
  std::string length = GetDlgItemText(kLength);
  if (!length.empty()) {
    if (!ValidLength(length)) {
      Refuse(kBadLength, kAddCaption, Length());
      return false;
    }
    text += ":" + length;
  }
  // Reached with a colon at the end only when the length field is empty, since a length ends in a
  // digit. It removes a separator that has no length after it.
  if (!text.empty() && text.back() == ':') text.pop_back();
  if (text.size() > kTextLength) {
    Refuse(kComponentTooLong, kAddCaption, nullptr);
    return false;
  }
  // Checks the component with its length attached; the earlier analysis saw the expression alone.
  // The list is not touched until this has passed, so a refused entry leaves it as it was.
  if (ZemCheckIndexDescription(Relation, text.c_str()) != 0) {
    TZemExprErrDlg(this, TkrString(kComponentRefused).c_str()).Execute();
    column_->setFocus();
    return false;
  }
  // takeItem() hands the item over to the caller, so it must be deleted here. Removing the current
  // line can trigger SelectionChanged() and refill the fields, but text and selected are local
  // copies and keep their values.
  if (!adds) delete list_->takeItem(selected);
  list_->insertItem(selected, zem::ui::ToQString(text));
  // After an addition the selection moves behind the new line, so several insertions in a row keep
  // their order. After a replacement the new line itself is selected.
  Select(adds ? selected + 1 : selected);
  // A calculated component stands alone: after a replacement the list holds
  // just the new one, whatever it replaced.
  if (calculated)
    HasTypedComponent = true;
  else if (!adds)
    HasTypedComponent = false;
  column_->setFocus();
  return true;
}

void TIndexDescriptionDlg::DeleteComponent() {
  int index = list_->GetSelIndex();
  int count = list_->GetCount();
  if (index < 0 || index + 1 >= count) return;
  delete list_->takeItem(index);
  // A count of 2 before the removal means that the only component is going, so whatever it was,
  // the list no longer holds a calculated one.
  if (count == 2) HasTypedComponent = false;
  // The same index now names the line that followed, at the latest the empty last one, so repeated
  // deletes work downwards.
  Select(index);
  list_->setFocus();
}

bool TIndexDescriptionDlg::EvCommand(int id) {
  switch (id) {
    case kInsert:
      EnterComponent(false);
      return true;
    case kReplace:
      EnterComponent(true);
      return true;
    case kDelete:
      DeleteComponent();
      return true;
    case kAssistant: {
      char name[kNameLength + 1] = "";
      ZemRltnGetName(Relation, name, kNameLength, 0);
      std::string text = zem::ui::FromQString(column_->currentText());
      // The column text changes only when the assistant returns true; otherwise the typed text
      // stays.
      if (TExpressionDlg::Edit(this, TkrString(kAssistantCaption).c_str(), name, kCheckExpression,
                               text))
        column_->setEditText(zem::ui::ToQString(text));
      column_->setFocus();
      return true;
    }
    default:
      return TCenteredDlg::EvCommand(id);
  }
}

void TIndexDescriptionDlg::CmOk() {
  QWidget* focus = focusWidget();
  // The focus can lie on the edit field inside the editable combo box, hence the ancestor test.
  // The dialog stays open here whether or not the component was accepted.
  if (focus && (focus == column_ || column_->isAncestorOf(focus) || focus == Length())) {
    EnterComponent(false);
    column_->setFocus();
    return;
  }
  TCenteredDlg::CmOk();
}

bool TIndexDescriptionDlg::CanClose() {
  if (!TCenteredDlg::CanClose()) return false;
  // Cleared first and set only after the last check, so a failed attempt leaves no description
  // from an earlier one behind.
  description_.clear();
  std::vector<std::string> components = Components();
  if (components.empty()) {
    Refuse(kEmptyList, kCreateIndexCaption, column_);
    return false;
  }
  std::string description;
  for (const std::string& component : components) {
    if (!description.empty()) description += ", ";
    description += component;
  }
  // The description goes into a 256-byte text; a cut one would sort by
  // something else.
  if (description.size() > kTextLength) {
    Refuse(kDescriptionTooLong, kCreateIndexCaption, list_);
    return false;
  }
  // Components that passed one by one are checked again together, because the engine has not yet
  // seen them as one description.
  if (ZemCheckIndexDescription(Relation, description.c_str()) != 0) {
    TZemExprErrDlg(this, TkrString(kCreateIndexCaption).c_str()).Execute();
    list_->setFocus();
    return false;
  }
  description_ = description;
  return true;
}

void TIndexDescriptionDlg::TransferData(Transfer direction) {
  // The list starts empty on every run; only OK writes the buffer.
  if (direction != Transfer::GetData || !TransferBuffer()) return;
  char* buffer = static_cast<char*>(TransferBuffer());
  // CanClose() limits the description to 255 characters, so with its terminating zero it fits the
  // 256 bytes that the caller must provide.
  std::memcpy(buffer, description_.c_str(), description_.size() + 1);
}

TSortOrderDlg::TSortOrderDlg(QWidget* parent, const char* caption, int8_t relation,
                             const zem::ui::ResourceModule* module)
    : TIndexDescriptionDlg(parent, WithTemplate(), caption, kSortOrderDialog, relation) {
  // The members must point to the new buttons, because Select() and SelectionChanged() enable and
  // disable the delete button through delete_.
  insert_ = new TBitmapButton(this, kInsert, kBitmapForward, module);
  replace_ = new TBitmapButton(this, kReplace, kBitmapChange, module);
  delete_ = new TBitmapButton(this, kDelete, kBitmapBack, module);
}

}  // namespace cvn
