/*
 * Shows the import job as a wizard of six pages that share one TImporter. Each page writes its
 * controls into the job when it is left, and a CanClose that answers false keeps the user on it.
 * The source page resolves the kind of source, and GetNextPage picks the way from that: a text
 * goes through the format page, an ODBC source through the SQL page, a table straight to the field
 * assignment. All ways then pass the selection and end at the import page, whose Action runs the
 * job when the wizard is to finish.
 */
#include "runtime/datawin/imprtbrw.h"

#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/imprtprv.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krbmpbtn.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/zemdlgs.h"

namespace cvn {

namespace {

using zem::ui::DialogItem;
using zem::ui::MakeDialogItem;

// String-table texts of the wizard.
constexpr int kStrWizardTitle = 32800;
// In the order of the page numbers, since the constructor of TImportBrownie takes title k for page
// k.
constexpr int kStrPageTitles[kImportPageCount] = {32811, 32820, 32821, 32822, 32823, 32824};
constexpr int kStrCannotOpen = 32812;
constexpr int kStrHintAuto = 32813;
constexpr int kStrHintText = 32814;
constexpr int kStrHintTable = 32815;
constexpr int kStrAskPassword = 32816;
constexpr int kStrImportFailed = 32825;
constexpr int kStrTargetTable = 32832;

// Template sizes and the positions given to Place are dialog units, not pixels.
constexpr int kTemplateWidth = 220;
// The page's own controls, and below them the line that names the target.
constexpr int kTemplateHeight = 162;
constexpr int kTargetLineTop = 150;
constexpr int kFilterLength = 255;
constexpr int kSourceNameLength = 255;
constexpr int kPasswordLength = 255;
constexpr int kStatementLength = 1022;
constexpr int kConditionLength = 1022;
constexpr int kConditionCompileLength = 254;
constexpr int kAssignLineLength = 255;
constexpr int kMatchNameLength = 40;
constexpr zem::ui::ColorRef kLightBlue = 0xFFC080;  // RGB(128, 192, 255)

TImportPasswordPrompt& PasswordPrompt();

bool AskPasswordInDialog(QWidget* parent, const char* prompt, char* password, int length,
                         int32_t* code) {
  return AskPasswordAndCode(parent, prompt, password, length, code);
}

// Answers a reference to the one prompt in use, through which SetImportPasswordPrompt replaces it;
// it starts as the dialog.
TImportPasswordPrompt& PasswordPrompt() {
  static TImportPasswordPrompt prompt = AskPasswordInDialog;
  return prompt;
}

std::string ApplicationCaption() {
  zem::ui::Application* app = zem::ui::Application::Instance();
  return app ? app->Name() : std::string();
}

// Multi-line edits show LF lines; the program's texts have CR LF.
QString ToEditText(const char* cp1252) {
  std::string text;
  // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", and a lone CR stays.
  for (const char* p = cp1252; *p; ++p)
    if (!(*p == '\r' && p[1] == '\n')) text += *p;
  return zem::ui::ToQString(text);
}

// The reverse of ToEditText: each LF gets its CR back. The limit applies to the result, so every
// line break uses two of its characters.
std::string FromEditText(const QPlainTextEdit* edit, int limit) {
  std::string text;
  for (char c : zem::ui::FromQString(edit->toPlainText())) {
    if (c == '\n') text += '\r';
    text += c;
  }
  if (text.size() > size_t(limit)) text.resize(size_t(limit));
  return text;
}

DialogItem Label(int x, int y, int cx, int cy, const char* text) {
  return MakeDialogItem(DialogItem::Kind::Static, -1, x, y, cx, cy, text);
}

// Gives all pages the same size, so only their labels and frames differ.
zem::ui::DialogTemplate PageTemplate(std::initializer_list<DialogItem> items) {
  zem::ui::DialogTemplate t;
  t.cx = kTemplateWidth;
  t.cy = kTemplateHeight;
  t.items = items;
  return t;
}

// New art: the side picture (a sheet going into a table).
QImage SidePicture() {
  QImage picture(100, 200, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 0, 200);
  gradient.setColorAt(0, QColor(0, 64, 128));
  gradient.setColorAt(1, QColor(128, 192, 255));
  // Fills the whole picture first, because QImage leaves the pixels of a new image uninitialised.
  painter.fillRect(picture.rect(), gradient);
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(QColor(255, 255, 255, 200));
  painter.drawRect(25, 30, 50, 60);
  for (int y = 42; y < 85; y += 10) painter.drawLine(32, y, 68, y);
  painter.drawLine(50, 100, 50, 130);
  painter.drawLine(40, 120, 50, 130);
  painter.drawLine(60, 120, 50, 130);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(20, 140, 60, 40);
  painter.drawLine(20, 153, 80, 153);
  painter.drawLine(20, 166, 80, 166);
  painter.drawLine(40, 140, 40, 180);
  return picture;
}

}  // namespace

// Null brings back the built-in dialog.
void SetImportPasswordPrompt(TImportPasswordPrompt prompt) {
  PasswordPrompt() = prompt ? prompt : AskPasswordInDialog;
}

// Called for every wizard, so it adds only what is not yet there. The first page's template stands
// for all six: they are registered together, and a template added later must come after this test
// as well.
void AddImportResources() {
  zem::ui::ResourceModule& resources = zem::ui::ProgramResources();
  if (!resources.FindBitmap(kImportPicture)) resources.AddBitmap(kImportPicture, SidePicture());
  AddArrowBitmaps();
  if (resources.FindDialog(kImportFirstPage)) return;
  // The templates hold only labels and group frames; lists, edits and buttons are created in the
  // page constructors at matching coordinates. The number must be kImportFirstPage plus the page
  // index, as TImportPage asks for it by that sum.
  resources.AddDialog(kImportFirstPage + kImportPageSource,
                      PageTemplate({Label(5, 5, 210, 10,
                                          "Aus welcher &Quelle sollen die "
                                          "Daten importiert werden?"),
                                    Label(5, 94, 210, 10, "&Name der Quelle:")}));
  resources.AddDialog(
      kImportFirstPage + kImportPageTextFormat,
      PageTemplate(
          {MakeDialogItem(DialogItem::Kind::GroupBox, -1, 5, 92, 105, 52, "Trennzeichen"),
           MakeDialogItem(DialogItem::Kind::GroupBox, -1, 115, 92, 100, 52, "Zeichensatz")}));
  resources.AddDialog(kImportFirstPage + kImportPageSql,
                      PageTemplate({Label(5, 5, 210, 10, "SQL-&Anweisung an die Datenquelle:")}));
  resources.AddDialog(kImportFirstPage + kImportPageAssign,
                      PageTemplate({Label(5, 5, 100, 10, "&Quellfelder:"),
                                    Label(115, 5, 100, 10, "&Zielfelder:")}));
  resources.AddDialog(kImportFirstPage + kImportPageSelection,
                      PageTemplate({Label(5, 5, 210, 20,
                                          "Nur Datens\xE4tze importieren, die diese Bedingung "
                                          "erf\xFCllen (leer: alle):")}));
  resources.AddDialog(kImportFirstPage + kImportPageImport,
                      PageTemplate({Label(5, 5, 210, 30,
                                          "Mit Weiter beginnt der Import. Der Balken zeigt, "
                                          "wie weit er gekommen ist.")}));
}

// ---- TImportPage ----

TImportPage::TImportPage(TMultiDlg* parent, int index, TImporter* job)
    : TAssistentDlg(parent, kImportFirstPage + index, kImportPicture,
                    uint16_t(kImportFirstPage + index)),
      job_(job) {
  // The line at the bottom stays empty until TImportBrownie::SetTargetRelation sends its text
  // through ShowTarget.
  target_ = new QLabel(this);
  QFont bold = target_->font();
  bold.setBold(true);
  target_->setFont(bold);
  Place(target_, 5, kTargetLineTop, 210, 10);
}

void TImportPage::ShowTarget(const char* text) {
  target_->setText(zem::ui::ToQString(text));
}

// Converts dialog units to pixels, so the controls keep their place beside the template's labels
// when the font changes their scale.
void TImportPage::Place(QWidget* control, int x, int y, int cx, int cy) {
  control->setGeometry(MapDialogRect(x, y, cx, cy));
}

// ---- TImportPageSourceFormat ----

TImportPageSourceFormat::TImportPageSourceFormat(TMultiDlg* parent, TImporter* job)
    : TImportPage(parent, kImportPageSource, job), browseData_(OFN_FILEMUSTEXIST, "") {
  list_ = new zem::ui::ListBox(this, 1000);
  Place(list_, 5, 17, 210, 72);
  name_ = new zem::ui::Edit(this, 1001, 256);
  Place(name_, 5, 106, 140, 13);
  // The button keeps pointers to browseData_ and name_: ApplySelection changes the filter in
  // browseData_ for the kind chosen.
  browse_ = new TBrowseButton(this, 1002, &browseData_, name_, false);
  browse_->setText(QStringLiteral("Durchsuchen..."));
  Place(browse_, 150, 105, 65, 15);
  connect(list_, &QListWidget::currentRowChanged, this,
          [this](int) { zem::ui::Guarded([this] { ApplySelection(); }); });
}

TImportPageSourceFormat::~TImportPageSourceFormat() {
  // The list's signal must not reach a page that is going away.
  list_->disconnect(this);
}

// The list's signals are blocked while it is filled, or ApplySelection would run in between on a
// half-built list. It is called once at the end instead, which also clears the job's assignments.
void TImportPageSourceFormat::SetupWindow() {
  TImportPage::SetupWindow();
  list_->blockSignals(true);
  list_->clear();
  for (int n = 0; n < Job()->GetCountSourceKinds(); ++n)
    list_->AddString(Job()->GetSourceKindText(n));
  list_->SetSelIndex(0);
  list_->blockSignals(false);
  ApplySelection();
}

// The row number is the job's source kind, so the rows must stay in the order of SourceKindList.
// Each change of row clears the assignments through SetSourceKind.
void TImportPageSourceFormat::ApplySelection() {
  // No selected row gives a negative index, which is taken as the automatic entry.
  int index = std::max(0, list_->GetSelIndex());
  Job()->SetSourceKind(index);
  if (index <= kImportKindTable) {
    const int hint = index == kImportKindAuto   ? kStrHintAuto
                     : index == kImportKindText ? kStrHintText
                                                : kStrHintTable;
    name_->setPlaceholderText(zem::ui::ToQString(TkrString(hint).c_str()));
    name_->setEnabled(true);
    browse_->setEnabled(true);
  } else {
    // "name(description)": the name stands before the first "(". Without
    // one the entry is the name itself, or the "not available" line.
    std::string entry = list_->GetString(index).substr(0, 80);
    // "Lager(Testdaten)" gives "Lager". The "not available" line gives an empty name, which
    // CheckSourceName then refuses, so the wizard cannot go on with it.
    size_t paren = entry.find('(');
    std::string name = paren != std::string::npos ? entry.substr(0, paren)
                       : Job()->OdbcAvailable     ? entry
                                                  : std::string();
    name_->setPlaceholderText(QString());
    name_->SetText(name.c_str());
    // The name of a data source comes from the list alone, so it can be neither typed nor browsed
    // for.
    name_->setEnabled(false);
    browse_->setEnabled(false);
  }
  char filter[kFilterLength + 1];
  Job()->GetBrowseFilter(filter, kFilterLength);
  ReplaceNewString(&browseData_.Filter, filter);
}

// Takes over the name, asks for the password of a table and opens the source, in that order, since
// OpenSource reads all of them from the job. Any step that fails keeps the page open.
bool TImportPageSourceFormat::CanClose() {
  TImporter& job = *Job();
  char name[kSourceNameLength + 1];
  name_->GetText(name, kSourceNameLength);
  job.SourceName.Assign(name);
  // After Back, a source of the automatic entry is decided again by its name.
  if (list_->GetSelIndex() == kImportKindAuto) job.SourceKind = kImportKindAuto;
  const std::string caption = ApplicationCaption();
  char message[256];
  if (!job.CheckSourceName(message, 255)) {
    ShowMessageBox(this, message, caption.c_str(), zem::ui::MB_ICONEXCLAMATION);
    return false;
  }
  // Tests the kind before the extension is looked at: a ".DAT" name under the automatic entry is
  // still kind 0 here and is resolved by OpenSource without this question.
  if (job.SourceKind == kImportKindTable) {
    char password[kPasswordLength + 1] = {};
    int32_t code = 0;
    bool ok = PasswordPrompt()(this, TkrString(kStrAskPassword).c_str(), password, kPasswordLength,
                               &code);
    if (!ok) {
      // After Cancel nothing that was typed is kept: the job gets an empty password and the key
      // "0" before the page refuses to close.
      password[0] = '\0';
      code = 0;
    }
    job.PasswordText.Assign(password);
    std::memset(password, 0, sizeof(password));
    // Stored as decimal text, which TImporter::Key turns back into the number.
    job.KeyText.Assign(std::to_string(code).c_str());
    if (!ok) return false;
  }
  // A wrong password (-2) and a source that cannot be opened (-1) share one message.
  if (job.OpenSource() < 0) {
    ShowMessageBox(this, kStrCannotOpen, caption.c_str(), zem::ui::MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

// ---- TImportPageTextFormat ----

TImportPageTextFormat::TImportPageTextFormat(TMultiDlg* parent, TImporter* job)
    : TImportPage(parent, kImportPageTextFormat, job) {
  preview_ = new QPlainTextEdit(this);
  preview_->setReadOnly(true);
  preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
  Place(preview_, 5, 5, 210, 70);
  names_ = new QCheckBox(QStringLiteral("Die erste Zeile enth\u00E4lt die Spaltennamen"), this);
  Place(names_, 5, 79, 210, 10);
  static const char* const kSeparators[3] = {"Semikolon (\";\")", "Komma (\",\")", "Zeilenwechsel"};
  for (int i = 0; i < 3; ++i) {
    separators_[i] = new QRadioButton(QString::fromLatin1(kSeparators[i]), this);
    Place(separators_[i], 10, 103 + 12 * i, 95, 10);
    // The button's id is the job's Separator value, so TransferData can store checkedId directly.
    // Reordering the texts in kSeparators would change what the codes mean.
    separatorGroup_.addButton(separators_[i], i);
  }
  ansi_ = new QRadioButton(QStringLiteral("ANSI (Windows)"), this);
  Place(ansi_, 120, 103, 90, 10);
  oem_ = new QRadioButton(QStringLiteral("OEM (DOS)"), this);
  Place(oem_, 120, 115, 90, 10);
  utf8_ = new QRadioButton(QStringLiteral("UTF-8 (Unicode)"), this);
  Place(utf8_, 120, 127, 90, 10);
  // Radio buttons with the same parent exclude each other in Qt; the two groups keep the choice of
  // a character set from clearing the separator.
  charsetGroup_.addButton(ansi_, kImportCharsetAnsi);
  charsetGroup_.addButton(oem_, kImportCharsetOem);
  charsetGroup_.addButton(utf8_, kImportCharsetUtf8);
  // The clicked signal comes from the user only. setChecked in TransferData does not send it,
  // which is why TransferData calls ShowPreview itself.
  for (QRadioButton* radio : {ansi_, oem_, utf8_})
    connect(radio, &QRadioButton::clicked, this,
            [this] { zem::ui::Guarded([this] { ShowPreview(); }); });
}

void TImportPageTextFormat::ShowPreview() {
  // Converted from the held bytes each time, so that switching back and
  // forth never compounds a lossy conversion.
  const std::string text = ImportTextAsAnsi(Job()->PreviewText.c_str(), CheckedCharset());
  preview_->setPlainText(ToEditText(text.c_str()));
}

// Answers ANSI when none of the three is checked.
int TImportPageTextFormat::CheckedCharset() const {
  return oem_->isChecked()    ? kImportCharsetOem
         : utf8_->isChecked() ? kImportCharsetUtf8
                              : kImportCharsetAnsi;
}

// Entering the page shows the job's guesses or earlier choices; leaving it stores them and parses
// the source fields anew.
void TImportPageTextFormat::TransferData(zem::ui::Dialog::Transfer direction) {
  TImporter& job = *Job();
  if (direction == zem::ui::Dialog::Transfer::SetData) {
    names_->setChecked(job.NamesInFirstLine);
    (job.Charset == kImportCharsetOem    ? oem_
     : job.Charset == kImportCharsetUtf8 ? utf8_
                                         : ansi_)
        ->setChecked(true);
    // A value outside 0 to 2 checks no button and must not index the array.
    if (job.Separator >= 0 && job.Separator < 3) separators_[job.Separator]->setChecked(true);
    ShowPreview();
    return;
  }
  job.NamesInFirstLine = names_->isChecked();
  job.Charset = CheckedCharset();
  // checkedId is -1 when no button is checked; the job's separator then stays.
  if (int checked = separatorGroup_.checkedId(); checked >= 0) job.Separator = checked;
  // Must come last, because parsing reads the three choices stored just above.
  job.BuildSourceFieldList();
}

// ---- TImportPageSQLQuery ----

TImportPageSQLQuery::TImportPageSQLQuery(TMultiDlg* parent, TImporter* job)
    : TImportPage(parent, kImportPageSql, job) {
  statement_ = new QPlainTextEdit(this);
  Place(statement_, 5, 17, 210, 110);
}

// The beginning of a statement is offered only in an empty field, so a statement typed earlier
// survives going back and forth.
void TImportPageSQLQuery::TransferData(zem::ui::Dialog::Transfer direction) {
  if (direction == zem::ui::Dialog::Transfer::SetData && statement_->toPlainText().isEmpty())
    statement_->setPlainText(QStringLiteral("SELECT * FROM "));
}

// Leaving the page tries the statement on the data source to get its columns. If they cannot be
// read the page stays; the job has then already shown the reason through ShowOdbcError.
bool TImportPageSQLQuery::CanClose() {
  Job()->SqlStatement.Assign(FromEditText(statement_, kStatementLength).c_str());
  return Job()->BuildSourceFieldList() >= 0;
}

// ---- TImportPageFieldAssignment ----

namespace {

// A list box whose double click runs an action.
class TActionListBox : public zem::ui::ListBox {
 public:
  // The action is called on each double click, so whatever it captures must outlive the list; here
  // that is the page, the list's parent.
  TActionListBox(QWidget* parent, int id, std::function<void()> action)
      : zem::ui::ListBox(parent, id), action_(std::move(action)) {}
  void EvDblClk() override { action_(); }

 private:
  std::function<void()> action_;
};

}  // namespace

TImportPageFieldAssignment::TImportPageFieldAssignment(TMultiDlg* parent, TImporter* job)
    : TImportPage(parent, kImportPageAssign, job) {
  sources_ = new zem::ui::ListBox(this, 1000);
  Place(sources_, 5, 17, 100, 80);
  // A double click on a target does the same as the first button.
  targets_ = new TActionListBox(this, 1001, [this] { AssignOrRemove(); });
  Place(targets_, 115, 17, 100, 80);
  // The two short texts side by side, the two long ones across the page.
  static const char* const kButtons[4] = {"Zuweisen/Entfernen", "Alle entfernen",
                                          "Felder nach Name zuweisen", "Nach Reihenfolge zuweisen"};
  for (int i = 0; i < 4; ++i) {
    // The ids 1002 to 1005 follow the order of the texts and are what EvCommand tells apart.
    auto* button = new zem::ui::Button(this, 1002 + i, kButtons[i]);
    if (i < 2)
      Place(button, i == 0 ? 5 : 115, 101, 100, 14);
    else
      Place(button, 5, 117 + 16 * (i - 2), 210, 14);
  }
}

// Only filling is needed: Assign and Unassign write each change to the job at once, so nothing is
// left to store on the way out.
void TImportPageFieldAssignment::TransferData(zem::ui::Dialog::Transfer direction) {
  if (direction != zem::ui::Dialog::Transfer::SetData) return;
  TImporter& job = *Job();
  sources_->clear();
  for (int n = 0; n < job.GetCountSourceFields(); ++n) {
    const char* name = job.GetSourceField(n);
    sources_->AddString(name ? name : "");
  }
  sources_->SetSelIndex(0);
  targets_->clear();
  for (int i = 0; i < job.GetCountAssignedFields(); ++i) {
    // An assigned field is shown as "Ort := Stadt". AssignOrRemove recognises it by the ":=", so
    // the mark must stay the same here and in Assign.
    std::string line = job.GetTargetFieldName(i);
    if (const char* assigned = job.GetAssignedField(i)) line += std::string(" := ") + assigned;
    targets_->AddString(line.c_str());
  }
  targets_->SetSelIndex(0);
}

// Asks for fields that the map can really fill, the same test with which Import refuses to start.
bool TImportPageFieldAssignment::CanClose() {
  if (Job()->CountMappedFields() > 0) return TImportPage::CanClose();
  ShowMessageBox(this, Job()->NoFieldAssignedText().c_str(), kStrWizardTitle,
                 zem::ui::MB_ICONEXCLAMATION);
  return false;
}

bool TImportPageFieldAssignment::EvCommand(int id) {
  switch (id) {
    case 1002:
      AssignOrRemove();
      return true;
    case 1003:
      RemoveAll();
      return true;
    case 1004:
      AssignByName();
      return true;
    case 1005:
      AssignByOrder();
      return true;
    default:
      return TImportPage::EvCommand(id);
  }
}

// Changes the row and the job together; the two must not drift apart. Only the displayed line is
// cut at 255 characters, while the job gets the full name, since the field map looks for an exact
// match.
void TImportPageFieldAssignment::Assign(int i, const char* name) {
  QListWidgetItem* item = targets_->item(i);
  if (!item) return;
  std::string line = std::string(Job()->GetTargetFieldName(i)) + " := " + name;
  if (line.size() > size_t(kAssignLineLength)) line.resize(kAssignLineLength);
  item->setText(zem::ui::ToQString(line));
  Job()->AssignSourceField(i, name);
}

// A null name clears the job's entry, and the row shows the bare field name again.
void TImportPageFieldAssignment::Unassign(int i) {
  QListWidgetItem* item = targets_->item(i);
  if (!item) return;
  item->setText(zem::ui::ToQString(Job()->GetTargetFieldName(i)));
  Job()->AssignSourceField(i, nullptr);
}

// Works as a switch on the selected target: an assigned one is freed, a free one gets the selected
// source. Without a selected target or source nothing changes.
void TImportPageFieldAssignment::AssignOrRemove() {
  int target = targets_->GetSelIndex();
  if (target < 0) return;
  if (targets_->GetString(target).find(":=") != std::string::npos) {
    Unassign(target);
  } else {
    int source = sources_->GetSelIndex();
    // The whole entry: the field map finds the source by its full name.
    const char* name = source >= 0 ? Job()->GetSourceField(source) : nullptr;
    if (name) Assign(target, name);
  }
  targets_->SetSelIndex(target);
}

// Runs from the last row to the first, so that the selection ends on the first row.
void TImportPageFieldAssignment::RemoveAll() {
  for (int i = targets_->GetCount() - 1; i >= 0; --i) {
    targets_->SetSelIndex(i);
    Unassign(i);
  }
}

// Compares without regard to case and with blanks read as underscores: the source "Kunden Nr" fits
// the target "KUNDEN_NR". Targets without a match keep the assignment they had.
void TImportPageFieldAssignment::AssignByName() {
  TImporter& job = *Job();
  for (int i = 0; i < targets_->GetCount(); ++i) {
    const std::string target = job.GetTargetFieldName(i);
    for (int j = 0; j < job.GetCountSourceFields(); ++j) {
      const char* source = job.GetSourceField(j);
      if (!source) continue;
      char match[kMatchNameLength + 1];
      // The comparison uses a copy cut to 40 characters, the longest name GetTargetFieldName
      // gives.
      CopyStringBounded(match, source, kMatchNameLength);
      for (char* p = match; *p; ++p)
        if (*p == ' ') *p = '_';
      if (StringsEqualNoCase(match, target.c_str())) {
        // Passes the source name as it stands, with its blanks, since BuildFieldMap would not find
        // the changed copy.
        Assign(i, source);
        break;
      }
    }
  }
  targets_->SetSelIndex(0);
}

// Pairs the first target with the first source and so on until the shorter list ends: with five
// targets and three sources the last two targets stay as they are.
void TImportPageFieldAssignment::AssignByOrder() {
  TImporter& job = *Job();
  for (int i = 0; i < targets_->GetCount() && i < job.GetCountSourceFields(); ++i)
    if (const char* source = job.GetSourceField(i)) Assign(i, source);
  targets_->SetSelIndex(0);
}

// ---- TImportPageSelection ----

TImportPageSelection::TImportPageSelection(TMultiDlg* parent, TImporter* job)
    : TImportPage(parent, kImportPageSelection, job) {
  condition_ = new QPlainTextEdit(this);
  Place(condition_, 5, 27, 210, 100);
}

// The condition is shown again after Back; in the other direction it is stored with CR LF line
// breaks.
void TImportPageSelection::TransferData(zem::ui::Dialog::Transfer direction) {
  if (direction == zem::ui::Dialog::Transfer::SetData)
    condition_->setPlainText(ToEditText(Job()->SelectionText.c_str()));
  else
    Job()->SelectionText.Assign(FromEditText(condition_, kConditionLength).c_str());
}

// Lets the engine translate the condition against the target's cursor, so an error shows here and
// not in the middle of the import. The translated code is thrown away, as Import passes the text
// itself.
bool TImportPageSelection::CanClose() {
  const std::string text = FromEditText(condition_, kConditionCompileLength);
  uint8_t code[256] = {};
  if (ZemTokenizeSelection(Job()->TargetCursor, code, text.c_str()) == 0)
    return TImportPage::CanClose();
  char message[81] = {};
  const int16_t error = ZemGetLastError(message, 80);
  ShowMessageBox(this, EngineErrorText(error, message).c_str(), kStrWizardTitle,
                 zem::ui::MB_ICONEXCLAMATION);
  return false;
}

// ---- TImportPageImport ----

TImportPageImport::TImportPageImport(TMultiDlg* parent, TImporter* job)
    : TImportPage(parent, kImportPageImport, job) {
  progress_ = new TProgressBar(this, 1000, 0, kLightBlue);
  Place(progress_, 5, 45, 210, 14);
  SetPrimaryProgressBar(progress_);
}

// True means that records are in the table and the wizard may close, even if the import ended with
// an error. False keeps the page open for another try.
bool TImportPageImport::Action() {
  // A stop asked for in an earlier run does not stop this one.
  SetProgressCancelFlag(0);
  progress_->SetValue(0);
  TImporter& job = *Job();
  const int result = job.Import(ReportProgress);
  if (job.Imported > 0) {
    // The records are in the table, also when lines of the file stayed out
    // or lacked fields (a warning then).
    const bool whole = result >= 0 && job.BadLines == 0 && job.ShortLines == 0;
    // An import that failed and could not take back every record it
    // appended says why before it counts those that stayed.
    std::string text = job.ResultText();
    // With bad lines ResultText already names the first reason, so the engine's text is put in
    // front only when there are none.
    if (result < 0 && job.BadLines == 0 && job.ErrorText.Length() > 0)
      text = std::string(job.ErrorText.c_str()) + "\r\n" + text;
    ShowMessageBox(this, text.c_str(), kStrWizardTitle,
                   whole ? zem::ui::MB_ICONINFORMATION : zem::ui::MB_ICONEXCLAMATION);
    return true;
  }
  // The title tells a failed import from one that ran through without bringing in a record.
  ShowMessageBox(this, job.NothingImportedText(result).c_str(),
                 result < 0 ? kStrImportFailed : kStrWizardTitle, zem::ui::MB_ICONEXCLAMATION);
  // The page stays: Back leads to the choices, Next tries again.
  progress_->SetValue(0);
  BackButton()->setEnabled(true);
  return false;
}

// ---- TImportBrownie ----

namespace {

// The job of the wizard: zemodbc's failures go into a message box without owner.
class TWizardImporter : public TImporter {
 public:
  void ShowOdbcError(const char* caption, const char* text) override {
    ShowMessageBox(nullptr, text, caption, zem::ui::MB_ICONEXCLAMATION);
  }
};

}  // namespace

TImportBrownie::TImportBrownie(QWidget* parent)
    : TAssistentWnd(parent, TkrString(kStrWizardTitle).c_str()),
      job_(std::make_unique<TWizardImporter>()) {
  // Must come before the pages are created, because each asks for its template and the side
  // picture by number.
  AddImportResources();
  TImporter* job = job_.get();
  // The array order must follow the page numbers, as GetNextPage answers those numbers and the
  // titles are taken by the same index.
  TImportPage* pages[kImportPageCount] = {
      new TImportPageSourceFormat(this, job), new TImportPageTextFormat(this, job),
      new TImportPageSQLQuery(this, job),     new TImportPageFieldAssignment(this, job),
      new TImportPageSelection(this, job),    importPage_ = new TImportPageImport(this, job)};
  for (int k = 0; k < kImportPageCount; ++k)
    AddPage(pages[k], TkrString(kStrPageTitles[k]).c_str());
  ShowHelpButtons(true);
}

// As children of the window the pages would otherwise be deleted by Qt's base destructor, after
// job_ is already gone. Counting down keeps the indexes of the remaining pages valid.
TImportBrownie::~TImportBrownie() {
  // The pages go before the job they point to.
  for (int k = GetPageCount() - 1; k >= 0; --k) delete GetPage(k);
}

// To be called before the wizard runs, since it gives the job its cursor and its list of
// assignments. The job comes first because the table name in the text is read from its relation.
void TImportBrownie::SetTargetRelation(int8_t relation) {
  job_->SetTargetRelation(relation);
  char text[256];
  std::snprintf(text, sizeof text, TkrString(kStrTargetTable).c_str(),
                job_->GetTargetTableName().c_str());
  for (int k = 0; k < GetPageCount(); ++k)
    if (auto* page = dynamic_cast<TImportPage*>(GetPage(k))) page->ShowTarget(text);
}

// Uses the kind that the source page has resolved by then; a kind still at 0 leads back to the
// source page. From the assignment on, the pages simply follow each other.
int16_t TImportBrownie::GetNextPage() {
  const int16_t current = GetCurrentPage();
  if (current == kImportPageSource) {
    const int kind = job_->SourceKind;
    return kind == kImportKindText    ? kImportPageTextFormat
           : kind == kImportKindTable ? kImportPageAssign
           : kind >= kImportKindOdbc  ? kImportPageSql
                                      : kImportPageSource;
  }
  if (current == kImportPageTextFormat || current == kImportPageSql) return kImportPageAssign;
  return int16_t(current + 1);
}

bool TImportBrownie::CanFinish() {
  // The whole window is disabled during the import, so that no button can start a second run or
  // change the job while this one is under way.
  setEnabled(false);
  bool done = false;
  zem::ui::Guarded([&] { done = importPage_->Action(); });
  // Enabled again before the focus is set, as a disabled button cannot take it. If Action did not
  // answer true, done is still false and the wizard stays open.
  setEnabled(true);
  if (!done) importPage_->BackButton()->setFocus();
  return done;
}

// Runs the wizard for one target relation; the wizard and its job, with the target cursor, are
// gone when it returns.
int RunImportWizard(QWidget* parent, int8_t relation) {
  TImportBrownie wizard(parent);
  wizard.SetTargetRelation(relation);
  return wizard.Execute();
}

}  // namespace cvn
