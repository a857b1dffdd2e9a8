// The print dialog.
#include "runtime/reports/win/printdlg.h"

#include <sys/stat.h>

#include <QLineEdit>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krprinter.h"

namespace cvn {

namespace {

using zem::ui::DialogItem;
using zem::ui::DialogTemplate;
using Kind = zem::ui::DialogItem::Kind;

// Builds and runs the dialog in which the user picks printer, preview or file and, for a file, one
// of four formats. The layout is registered in code on first use, and the constructor adds the
// radio buttons to it. TransferData fills the controls from the caller's destination and later
// writes the choices back. In between, clicks pass through EvCommand, which keeps destination,
// format and file name field in step. CanClose checks the file name and may complete it in the
// control, from where the write-back takes it.
constexpr int kEnterFileName = 51303;
constexpr int kPrintToFileCaption = 51304;
constexpr int kFileExists = 50545;
constexpr int kMaxFileName = 259;

struct RadioPlace {
  int id, x, y, cx;
  const char* text;
};
// Positions are in dialog units. The ids of a group are consecutive, and the stored value follows
// from the offset: kPrintToFile is 222, so its destination is 222 - 220 + 1 = 3.
constexpr RadioPlace kRadios[] = {
    {kPrintToPrinter, 14, 34, 52, "&Drucker"},
    {kPrintToPreview, 14, 58, 60, "Druck&vorschau"},
    {kPrintToFile, 14, 72, 52, "D&atei"},
    {kPrintFormatData, 70, 88, 70, "Druc&kerdaten"},
    {kPrintFormatData + 1, 150, 88, 70, "D&OS-Text"},
    {kPrintFormatData + 2, 70, 100, 70, "&Windows-Text"},
    {kPrintFormatData + 3, 150, 100, 70, "WWW-&Format"},
};

// Contains no radio buttons; the constructor makes those from kRadios.
DialogTemplate PrintTemplate() {
  DialogTemplate t;
  t.caption = "Drucken";
  t.cx = 300;
  t.cy = 122;
  auto item = [](Kind kind, int id, int x, int y, int cx, int cy, const char* text) {
    return zem::ui::MakeDialogItem(kind, id, x, y, cx, cy, text);
  };
  t.items = {item(Kind::Static, -1, 7, 8, 46, 10, "Drucken von "),
             item(Kind::Static, kPrintDocumentName, 55, 8, 180, 10, ""),
             item(Kind::GroupBox, -1, 7, 22, 230, 94, "Druckziel"),
             item(Kind::Static, kPrintPrinterName, 70, 34, 160, 10, ""),
             item(Kind::Static, kPrintPort, 70, 44, 160, 10, ""),
             item(Kind::Edit, kPrintFileName, 70, 71, 110, 12, ""),
             item(Kind::Button, kPrintBrowse, 184, 70, 48, 14, "Durch&suchen"),
             item(Kind::DefButton, zem::ui::kIdOk, 244, 7, 50, 14, "&Ok"),
             item(Kind::Button, zem::ui::kIdCancel, 244, 24, 50, 14, "&Abbrechen"),
             item(Kind::Button, kPrintSetup, 244, 48, 50, 14, "&Einrichten"),
             item(Kind::Button, zem::ui::kIdHelp, 244, 102, 50, 14, "&Hilfe")};
  return t;
}

const zem::ui::ResourceModule* PrintDialogModule() {
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  // The template is added once. Later dialogs find it under its id and use it again.
  if (!module.FindDialog(kPrintDialog)) module.AddDialog(kPrintDialog, PrintTemplate());
  return &module;
}

// The name's last component has an extension ("my.dir/report" has none).
bool HasExtension(const std::string& name) {
  size_t start = name.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  // A dot at the very end counts too, so "report." is taken as having an extension.
  return name.find('.', start) != std::string::npos;
}

// The length counts bytes, and a shorter text comes back whole.
std::string Cut(const std::string& text, size_t n) {
  return text.substr(0, n);
}

// The name with the number before its extension, as the pages of an HTML
// print are named.
std::string NumberedFile(const std::string& name, int number) {
  size_t start = name.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = name.rfind('.');
  // A dot in the directory part is no extension. In "my.dir/report" it stands at 2, before the
  // name's start at 7, so the number goes to the end: "my.dir/report1". "out.htm" becomes
  // "out1.htm".
  if (dot == std::string::npos || dot < start) dot = name.size();
  return name.substr(0, dot) + std::to_string(number) + name.substr(dot);
}

}  // namespace

TPrintPreviewDlg::TPrintPreviewDlg(QWidget* parent, TkrPrinter* printer,
                                   TPrintDestination* destination, const char* documentName,
                                   const char* caption)
    : TCenteredDlg(parent, kPrintDialog, caption, kPrintDialog, PrintDialogModule()),
      printer_(printer),
      destination_(destination),
      documentName_(documentName ? documentName : "") {
  for (const RadioPlace& place : kRadios) {
    // The dialog is the button's parent and deletes it; radios_ merely keeps pointers for looking
    // buttons up by id.
    auto* radio = new QRadioButton(zem::ui::ToQString(place.text), this);
    // The two groups are kept by hand: a format may be shown with no button.
    radio->setAutoExclusive(false);
    radio->setGeometry(MapDialogRect(place.x, place.y, place.cx, 10));
    const int id = place.id;
    // The id is captured by value, because the loop's variable is gone when the click comes. The
    // click is dispatched as a command, so EvCommand handles radio buttons and push buttons alike.
    connect(radio, &QRadioButton::clicked, this,
            [this, id] { zem::ui::Guarded([&] { zem::ui::DispatchCommand(*this, id); }); });
    radios_[id] = radio;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kPrintFileName)))
    edit->setMaxLength(kMaxFileName);
}

QRadioButton* TPrintPreviewDlg::Radio(int id) const {
  auto it = radios_.find(id);
  return it == radios_.end() ? nullptr : it->second;
}

// An id without a button counts as not checked.
bool TPrintPreviewDlg::IsChecked(int id) const {
  QRadioButton* radio = Radio(id);
  return radio && radio->isChecked();
}

void TPrintPreviewDlg::Check(int id, bool checked) {
  if (QRadioButton* radio = Radio(id)) radio->setChecked(checked);
}

// Also called after the printer's setup, which may have changed name and port. Without a printer
// both fields are empty.
void TPrintPreviewDlg::ShowPrinter() {
  std::string name = printer_ ? printer_->GetDeviceName() : std::string();
  std::string port = printer_ ? printer_->GetOutputPort() : std::string();
  // A printer whose port is its own name (the PDF printer) is named once.
  if (port == name) port.clear();
  SetDlgItemText(kPrintPrinterName, Cut(name, 255).c_str());
  SetDlgItemText(kPrintPort, Cut(port, 10).c_str());
}

void TPrintPreviewDlg::EnableFileName() {
  EnableDlgItem(kPrintFileName, IsChecked(kPrintToFile));
}

void TPrintPreviewDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  // Reads a radio button's state, so it comes after the base class has set the dialog up.
  EnableFileName();
}

void TPrintPreviewDlg::TransferData(Transfer direction) {
  if (!destination_) return;
  TPrintDestination& d = *destination_;
  if (direction == Transfer::SetData) {
    SetDlgItemText(kPrintDocumentName, Cut(documentName_.c_str(), 40).c_str());
    ShowPrinter();
    // Forces a terminator before the buffer is read as a C string.
    d.FileName[sizeof d.FileName - 1] = '\0';
    SetDlgItemText(kPrintFileName, d.FileName);
    // A destination out of range becomes 2, the preview.
    if (d.Destination < 1 || d.Destination > 3) d.Destination = 2;
    // A WML destination (5) shows no format button and stays as it is.
    if ((d.Format < 1 || d.Format > 4) && d.Format != 5) d.Format = 3;
    // Every button of a group is set, not just the chosen one, because Qt's own exclusion is
    // switched off. Format 5 equals no i + 1 in the range 1 to 4, so it leaves all format buttons
    // clear.
    for (int i = 0; i < 3; ++i) Check(kPrintToPrinter + i, d.Destination == i + 1);
    for (int i = 0; i < 4; ++i) Check(kPrintFormatData + i, d.Format == i + 1);
    return;
  }
  // A value changes only where a button is checked. With no format button checked, the loop below
  // leaves Format alone, and this is how format 5 survives an OK.
  for (int i = 0; i < 3; ++i)
    if (IsChecked(kPrintToPrinter + i)) d.Destination = int16_t(i + 1);
  std::string name = Cut(GetDlgItemText(kPrintFileName), kMaxFileName);
  // The cut to 259 bytes above means that at most 260 are copied, terminator included.
  std::memcpy(d.FileName, name.c_str(), name.size() + 1);
  for (int i = 0; i < 4; ++i)
    if (IsChecked(kPrintFormatData + i)) d.Format = int16_t(i + 1);
}

void TPrintPreviewDlg::ClickDestination(int id) {
  // Does the exclusion by hand: the clicked button is checked and its neighbours are cleared. This
  // relies on the three ids being consecutive.
  for (int other = kPrintToPrinter; other <= kPrintToFile; ++other) Check(other, other == id);
  EnableFileName();
}

void TPrintPreviewDlg::ClickFormat(int id) {
  for (int other = kPrintFormatData; other < kPrintFormatData + 4; ++other)
    Check(other, other == id);
  // The formats apply to files, so choosing one also chooses the file as destination.
  ClickDestination(kPrintToFile);
}

void TPrintPreviewDlg::Browse() {
  zem::ui::FileDialogRequest request;
  request.filter = "Alle Dateien (*.*)|*.*";
  request.defaultExtension = "HTM";
  std::string current = GetDlgItemText(kPrintFileName);
  size_t slash = current.find_last_of("/\\");
  // Hands over the directory with its separator: "out/a.htm" gives "out/". A bare name sets no
  // starting place.
  if (slash != std::string::npos) request.initialPath = current.substr(0, slash + 1);
  std::string path;
  if (zem::ui::ShowOpenFileDialog(this, request, path))
    SetDlgItemText(kPrintFileName, Cut(path, kMaxFileName).c_str());
  // Happens after a cancelled file dialog too, so pressing the button is enough to choose the
  // file. It also enables the name field, which must come before the focus because a disabled
  // control cannot take it.
  ClickDestination(kPrintToFile);
  if (QWidget* edit = Control(kPrintFileName)) edit->setFocus();
}

void TPrintPreviewDlg::Setup() {
  if (printer_) printer_->Setup(this);
  ShowPrinter();
  // The printer becomes the destination whatever the user did in its setup dialog.
  ClickDestination(kPrintToPrinter);
}

bool TPrintPreviewDlg::EvCommand(int id) {
  if (id >= kPrintToPrinter && id <= kPrintToFile) {
    ClickDestination(id);
  } else if (id >= kPrintFormatData && id < kPrintFormatData + 4) {
    ClickFormat(id);
  } else if (id == kPrintBrowse) {
    Browse();
  } else if (id == kPrintSetup) {
    Setup();
  } else {
    // OK, Cancel and Help are left to the base class.
    return TCenteredDlg::EvCommand(id);
  }
  return true;
}

bool TPrintPreviewDlg::CanClose() {
  // Printer and preview need no name, so the checks below are skipped for them.
  if (!IsChecked(kPrintToFile)) return true;
  std::string name = GetDlgItemText(kPrintFileName);
  if (name.empty()) {
    ShowMessageBox(this, kEnterFileName, kPrintToFileCaption, zem::ui::MB_ICONEXCLAMATION);
    return false;
  }
  if (!HasExtension(name)) {
    if (IsChecked(kPrintFormatData))
      name += ".PRD";
    else if (IsChecked(kPrintFormatData + 3))
      name += ".HTM";
    else
      name += ".TXT";
    // The completed name goes back into the control because TransferData reads it from there.
    SetDlgItemText(kPrintFileName, Cut(name, kMaxFileName).c_str());
  }
  // A file that is there is overwritten only when the user says so; HTML
  // pages go into files of their own, the first one numbered 1.
  std::string first = Cut(name, kMaxFileName);
  if (IsChecked(kPrintFormatData + 3)) first = NumberedFile(first, 1);
  struct stat existing;
  // A stat that fails for whatever reason counts as a free name. If the user does not confirm with
  // OK, the dialog stays open.
  if (::stat(zem::platform::NativeFileName(first).c_str(), &existing) == 0 &&
      ShowMessageBox(this, kFileExists, kPrintToFileCaption, zem::ui::MB_OKCANCEL) != zem::ui::IDOK)
    return false;
  return true;
}

bool ExecutePrintDialog(QWidget* parent, TkrPrinter* printer, TPrintDestination& destination,
                        const char* documentName, const char* caption) {
  // The dialog keeps plain pointers to printer and destination, which have to live until this call
  // returns.
  TPrintPreviewDlg dialog(parent, printer, &destination, documentName, caption);
  return dialog.Execute() == zem::ui::kIdOk;
}

}  // namespace cvn
