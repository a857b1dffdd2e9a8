/*
 * Builds the import/export dialog partly from a template registered in code and partly from
 * buttons made in the constructor, and moves its state to and from the caller's TExportRecord. The
 * kChoices table drives this: the constructor makes one button per row and keeps it by id in
 * choices_, and TransferData walks that map and finds the record field for each id through
 * StateOf. Clicks on the file type refresh both the enabling and the sample, clicks on a separator
 * only the sample. The transfer buffer has to be set before data can move; without one
 * TransferData does nothing.
 */
#include "runtime/tools/impexpdlg.h"

#include <QLineEdit>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/datafram.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/tools/exprdlg.h"

namespace cvn {

namespace {

using Kind = zem::ui::DialogItem::Kind;
using zem::ui::MakeDialogItem;
using D = TImportExportDlg;

constexpr int kNoFileName = 53900;           // "Geben Sie einen Dateinamen ein."
constexpr int kImportExportCaption = 53901;  // "Export/Import"
constexpr int kAssistantCaption = 53904;     // "Bedingung für Import/Export"

constexpr size_t kPreviewLength = 255;
const char* const kSampleWords[] = {"Tollek", "Selvinja", "12.5.1998", "Wien", "23.78"};

// Radio buttons and check boxes: id, text, place (dialog units), radio
// group (0 for a check box).
struct ChoiceItem {
  // The id is also the key in choices_ and the case label in StateOf.
  int id;
  const char* text;
  int x, y, cx;
  int group;
};
// Each id here needs a case in StateOf, because TransferData dereferences its result without a
// test. Group numbers index the groups array in the constructor, so a fourth group needs a larger
// array. The \xFC escapes end where they should only because r and h are not hex digits; a
// following letter from a to f would be read as part of the escape.
constexpr ChoiceItem kChoices[] = {
    {240, "Tabellendatei (*.DAT)", 7, 7, 120, 1},
    {241, "Textdatei (*.TXT)", 7, 19, 120, 1},
    {210, "f\xFCr D&OS", 135, 7, 110, 2},
    {211, "f\xFCr &Windows", 135, 19, 110, 2},
    {201, "&Semikolon", 14, 56, 105, 3},
    {202, "&Komma", 14, 68, 105, 3},
    {203, "&Zeilenvorschub", 14, 80, 105, 3},
    {204, "&Anf\xFChrungszeichen", 14, 92, 105, 3},
    {250, "Spaltennamen mit ausgeben", 135, 36, 120, 0},
    {222, "Im Transaktions&modus durchf\xFChren", 7, 166, 200, 0},
};

zem::ui::DialogTemplate ImportExportTemplate() {
  zem::ui::DialogTemplate t;
  t.caption = "Import/Export";
  t.cx = 260;
  t.cy = 200;
  // One caption over the frame of the separators: the group's; the
  // "Trennung durch" line stands inside it, above its radio buttons.
  t.items = {MakeDialogItem(Kind::Static, D::kSeparatorLabel, 14, 45, 105, 9, "Trennung durch"),
             MakeDialogItem(Kind::GroupBox, D::kSeparatorGroup, 7, 34, 120, 74, "Text-Format"),
             MakeDialogItem(Kind::Static, -1, 135, 50, 118, 9, "Vorschau"),
             MakeDialogItem(Kind::Frame, D::kPreview, 135, 60, 118, 46, ""),
             MakeDialogItem(Kind::Static, -1, 7, 112, 190, 9, "Datei&name"),
             MakeDialogItem(Kind::Edit, D::kFileName, 7, 122, 190, 12, ""),
             MakeDialogItem(Kind::Button, D::kBrowse, 203, 121, 50, 14, "&Durchsuchen"),
             MakeDialogItem(Kind::Static, -1, 7, 138, 190, 9, "&Bedingung"),
             MakeDialogItem(Kind::Edit, D::kCondition, 7, 148, 190, 12, ""),
             MakeDialogItem(Kind::Button, D::kAssistant, 203, 147, 50, 14, "Assis&tent"),
             MakeDialogItem(Kind::DefButton, zem::ui::kIdOk, 7, 180, 50, 14, "&Ok"),
             MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 63, 180, 50, 14, "&Abbrechen"),
             MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 203, 180, 50, 14, "&Hilfe")};
  return t;
}

// Called in the constructor's initializer list, so the template is registered before the base
// class receives its id. The lookup keeps a second dialog from adding it again.
zem::ui::ResourceId WithTemplate() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  if (!module.FindDialog(kImportExportDialog))
    module.AddDialog(kImportExportDialog, ImportExportTemplate());
  return kImportExportDialog;
}

void Append(std::string& text, const char* part) {
  // The inner min keeps the unsigned subtraction from wrapping once the text is full. With 250
  // characters present, room is 5 and "Selvinja" is added as "Selvi".
  size_t room = kPreviewLength - std::min(text.size(), kPreviewLength);
  text.append(part, std::min(std::strlen(part), room));
}

// The record's 16-bit state of a choice.
uint16_t* StateOf(TExportRecord& record, int id) {
  switch (id) {
    case 240:
      return &record.TableFile;
    case 241:
      return &record.TextFile;
    case 210:
      return &record.ForDos;
    case 211:
      return &record.ForWindows;
    case 201:
      return &record.Semicolon;
    case 202:
      return &record.Comma;
    case 203:
      return &record.LineFeed;
    case 204:
      return &record.Quotes;
    case 250:
      return &record.ColumnNames;
    case 222:
      return &record.Transaction;
    default:
      return nullptr;
  }
}

}  // namespace

// The five words have 32 characters. With a semicolon a record takes 32 + 4 separators + CR LF =
// 38, the whole sample 114; with quotes it is 48 and 144. The sample thus stays below the 255
// limit unless words or records are added.
std::string ExportPreviewText(int separator) {
  const char* between = "";
  switch (separator) {
    case 201:
      between = ";";
      break;
    case 202:
      between = ",";
      break;
    case 203:
      between = "\r\n";
      break;
    case 204:
      // Closes one word's quotes and opens the next one's; the outer pair of the record is added
      // before and after the word loop.
      between = "\",\"";
      break;
  }
  std::string text;
  for (int record = 0; record < 3; record++) {
    if (separator == 204) Append(text, "\"");
    for (int word = 0; word < 5; word++) {
      Append(text, kSampleWords[word]);
      if (word < 4) Append(text, between);
    }
    if (separator == 204) Append(text, "\"");
    // The last word gets no separator in the loop, so this ends its line and the next CR LF leaves
    // a blank line between records.
    if (separator == 203) Append(text, "\r\n");
    Append(text, "\r\n");
  }
  return text;
}

TImportExportDlg::TImportExportDlg(QWidget* parent, const char* caption, bool isExport)
    : TCenteredDlg(parent, WithTemplate(), caption, kImportExportDialog), IsExport(isExport) {
  // Slot 0 stays null because group 0 marks a check box, which joins no button group.
  QButtonGroup* groups[4] = {nullptr, new QButtonGroup(this), new QButtonGroup(this),
                             new QButtonGroup(this)};
  for (const ChoiceItem& c : kChoices) {
    QAbstractButton* button;
    if (c.group) {
      button = new QRadioButton(zem::ui::ToQString(c.text), this);
      groups[c.group]->addButton(button, c.id);
    } else {
      button = new QCheckBox(zem::ui::ToQString(c.text), this);
    }
    button->setGeometry(MapDialogRect(c.x, c.y, c.cx, 10));
    choices_[c.id] = button;
  }
  // Puts the frame beneath its siblings, so that it cannot cover the label and the radio buttons
  // that stand inside it.
  if (QWidget* group = Control(kSeparatorGroup)) group->lower();
  preview_ = new QPlainTextEdit(this);
  preview_->setReadOnly(true);
  preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
  TakeTemplatePlace(this, preview_, kPreview);
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kFileName)))
    edit->setMaxLength(int(sizeof TExportRecord{}.FileName) - 1);
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kCondition)))
    edit->setMaxLength(int(sizeof TExportRecord{}.Condition) - 1);
  // clicked comes from the user, not from setChecked, so filling the dialog from the record does
  // not run these handlers; SetupWindow calls UpdateEnabled itself for that reason.
  for (int id : {kTableFile, kTextFile})
    connect(choices_[id], &QAbstractButton::clicked, this, [this] {
      zem::ui::Guarded([this] {
        UpdateEnabled();
        BuildPreview();
      });
    });
  connect(groups[3], &QButtonGroup::idClicked, this,
          [this] { zem::ui::Guarded([this] { BuildPreview(); }); });
}

QAbstractButton* TImportExportDlg::Choice(int id) const {
  // Uses find because operator[] would insert a null button for an unknown id, which TransferData
  // would later walk over.
  auto it = choices_.find(id);
  return it == choices_.end() ? nullptr : it->second;
}

void TImportExportDlg::SetChoice(int id, bool checked) {
  QAbstractButton* button = Choice(id);
  if (!button) return;
  // A group of radio buttons may come with none of them checked.
  QButtonGroup* group = button->group();
  // An exclusive group ignores unchecking its checked button, hence the switch off and on. While
  // it is off, checking one button does not clear the others; the result is right because
  // TransferData sets every choice in turn.
  if (group) group->setExclusive(false);
  button->setChecked(checked);
  if (group) group->setExclusive(true);
}

void TImportExportDlg::TransferData(Transfer direction) {
  if (!TransferBuffer()) return;
  auto& record = *static_cast<TExportRecord*>(TransferBuffer());
  if (direction == Transfer::SetData) {
    // Only the value 1 counts as checked. A field holding 2 shows as unchecked and is written back
    // as 0.
    for (const auto& [id, button] : choices_) SetChoice(id, *StateOf(record, id) == 1);
    // The strnlen limits end the read after 259 and 255 characters even if no zero byte was found.
    SetDlgItemText(kFileName, std::string(record.FileName, strnlen(record.FileName, 259)).c_str());
    SetDlgItemText(kCondition,
                   std::string(record.Condition, strnlen(record.Condition, 255)).c_str());
  } else {
    for (const auto& [id, button] : choices_) *StateOf(record, id) = button->isChecked() ? 1 : 0;
    CopyStringBounded(record.FileName, GetDlgItemText(kFileName).c_str(),
                      int(sizeof record.FileName) - 1);
    CopyStringBounded(record.Condition, GetDlgItemText(kCondition).c_str(),
                      int(sizeof record.Condition) - 1);
  }
}

void TImportExportDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  // The caller decides about the transaction mode.
  Choice(kTransaction)->setEnabled(false);
  // The sample starts empty even when the record selects a text file; the first click on a file
  // type or separator fills it.
  preview_->clear();
  UpdateEnabled();
}

void TImportExportDlg::UpdateEnabled() {
  bool text = Choice(kTextFile)->isChecked();
  // Disabling leaves the check marks alone, so a separator chosen earlier is still written to the
  // record when the table file is selected.
  for (int id : {kForDos, kForWindows, 201, 202, 203, 204}) Choice(id)->setEnabled(text);
  EnableDlgItem(kSeparatorLabel, text);
  Choice(kColumnNames)->setEnabled(text && IsExport);
}

void TImportExportDlg::BuildPreview() {
  std::string text;
  if (IsExport && Choice(kTextFile)->isChecked()) {
    int separator = 0;
    // Relies on the separator ids being consecutive, 201 to 204. If none is checked, separator
    // stays 0 and the sample words run together.
    for (int id = kSemicolon; id <= kQuotes && !separator; id++)
      if (Choice(id)->isChecked()) separator = id;
    text = ExportPreviewText(separator);
  }
  // The edit shows lines; the sample keeps the file's CR LF.
  QString shown = zem::ui::ToQString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  preview_->setPlainText(shown);
}

void TImportExportDlg::Browse() {
  zem::ui::FileDialogRequest request;
  request.title = zem::ui::FromQString(windowTitle());
  request.initialPath = GetDlgItemText(kFileName).substr(0, 255);
  if (Choice(kTextFile)->isChecked()) {
    request.defaultExtension = "TXT";
    request.filter = "Text-Datei (*.TXT)|*.TXT|Alle Dateien (*.*)|*.*|";
  } else {
    request.defaultExtension = "DAT";
    request.filter = "Tabellendatei (*.DAT)|*.DAT|Alle Dateien (*.*)|*.*|";
  }
  std::string path;
  if (zem::ui::ShowOpenFileDialog(this, request, path)) SetDlgItemText(kFileName, path.c_str());
  // The focus returns to the file name after a cancelled dialog too.
  if (QWidget* edit = Control(kFileName)) edit->setFocus();
}

bool TImportExportDlg::EvCommand(int id) {
  switch (id) {
    case kBrowse:
      Browse();
      return true;
    case kAssistant: {
      std::string condition = GetDlgItemText(kCondition);
      // Works on a local copy, so the condition field changes only when the assistant closes with
      // OK. The null argument means that no table is preselected.
      if (TExpressionDlg::Edit(this, TkrString(kAssistantCaption).c_str(), nullptr, kCheckSelection,
                               condition))
        SetDlgItemText(kCondition, condition.c_str());
      return true;
    }
    default:
      return TCenteredDlg::EvCommand(id);
  }
}

bool TImportExportDlg::CanClose() {
  if (!TCenteredDlg::CanClose()) return false;
  if (GetDlgItemText(kFileName).empty()) {
    ShowMessageBox(this, kNoFileName, kImportExportCaption, zem::ui::MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

}  // namespace cvn
