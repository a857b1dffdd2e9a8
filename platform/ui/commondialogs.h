// The common dialogs: file open and save with the system's filter texts
// ("description|pattern;pattern|...|"), folder selection, font selection and
// the printer set-up.
// Tests queue answers; each dialog then takes the oldest queued answer in
// place of showing itself.
#pragma once

#include <QMarginsF>
#include <QStringList>
#include <string>

class QFileDialog;
class QPrinter;
class QWidget;

namespace zem::ui {

struct FontChoice {
  std::string faceName;  // CP1252
  int pointSize = 10;
  int weight = 400;  // 100..900, 400 normal, 700 bold
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
};

struct FileDialogRequest {
  std::string title;             // CP1252
  std::string filter;            // "description|pattern|..."
  int filterIndex = 1;           // 1-based, as the system counts
  std::string initialPath;       // directory or file (CP1252)
  std::string defaultExtension;  // without dot
};

struct DialogAnswer {
  bool ok = true;
  std::string text;  // path or folder (CP1252)
  int filterIndex = 1;
  FontChoice font;
};

void QueueDialogAnswer(const DialogAnswer& answer);
void ClearDialogAnswers();

// True with the chosen file (CP1252 path); false when cancelled.
bool ShowOpenFileDialog(QWidget* owner, FileDialogRequest& request, std::string& path);
bool ShowSaveFileDialog(QWidget* owner, FileDialogRequest& request, std::string& path);
bool ShowFolderDialog(QWidget* owner, const std::string& title, std::string& folder);
bool ShowFontDialog(QWidget* owner, FontChoice& font);
// What the printer set-up offers besides the device's paper and
// orientation: the printers to choose from and the chosen one, and the
// margins of a page (mm).
struct PrinterSetupChoice {
  QStringList printers;
  QString printer;
  QMarginsF margins;
};

// Printer, paper, orientation and margins; true when accepted (a queued
// answer changes nothing).
bool ShowPrinterSetupDialog(QWidget* owner, QPrinter& printer, PrinterSetupChoice& choice);

// The sizes and dates of the file list of Qt's own dialog (not the
// desktop's) in the program's locale.
void ShowFileDetailsInProgramLocale(QFileDialog& dialog);

// "Bilder|*.BMP;*.PCX|Alle|*.*|" -> {"Bilder (*.BMP *.PCX)", "Alle (*.*)"}.
QStringList ConvertFileFilter(const std::string& filter);

}  // namespace zem::ui
