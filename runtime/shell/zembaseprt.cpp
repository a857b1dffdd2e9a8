// The base window's printing of a family's reports and database jobs: the
// destination (asked for or given), the printer's settings saved and
// restored around the run, the abort dialog, the preview's runs again, and
// for HTML the offer to view the result.
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/zemrepsrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/forms/report.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/krlib/win/krprocess.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/reports/htmlctx.h"
#include "runtime/reports/win/jobout.h"
#include "runtime/shell/project.h"
#include "runtime/shell/projopen.h"
#include "runtime/shell/zembasew.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kPrintCaption = 50069;
constexpr int kPrintImpossible = 50038;
constexpr int kReportDoesNotFitPage = 50096;
constexpr int kNoViewer = 51269;
constexpr int kNoViewerCaption = 51270;
constexpr int kPathLength = 259;

QWidget* MainWindowOf(TZemBaseWindow* base) {
  auto* app = zem::ui::Application::Instance();
  QWidget* main = app ? app->MainWindow() : nullptr;
  return main ? main : base->Frame();
}

// Where a print to a file goes when the printer does not write it: the
// file format as the print dialog names it; null for the printer's data.
const char* FileFormatName(const TPrintDestination& destination) {
  if (destination.Destination != 3) return nullptr;
  switch (destination.Format) {
    case 2:
      return "DOS-Text";
    case 3:
      return "Windows-Text";
    case 4:
      return "WWW-Format";
    case 5:
      return "WML";
    default:
      return nullptr;
  }
}

// The abort dialog of a print run that is not a preview, with the main
// window disabled meanwhile; it shows the print's destination and the
// number of the page printed.
class AbortWindow {
 public:
  AbortWindow(QWidget* main, const TPrintDestination& destination, const char* name,
              TkrPrinter* printer, TSpooler* spooler)
      : main_(main) {
    if (destination.Destination == 2) return;
    if (main_) zem::ui::EnableWindow(main_, false);
    dialog_ = new TAbortDlg(main_, name, destination.Destination == 3 ? destination.FileName : "",
                            printer, FileFormatName(destination));
    dialog_->Create();
    dialog_->Follow(spooler);
  }
  ~AbortWindow() {
    if (!dialog_) return;
    dialog_->Follow(nullptr);
    dialog_->hide();
    dialog_->deleteLater();
    if (main_) zem::ui::EnableWindow(main_, true);
  }

 private:
  QWidget* main_;
  TAbortDlg* dialog_ = nullptr;
};

// The device mode around a run.
class SavedDevMode {
 public:
  explicit SavedDevMode(TkrPrinter* printer) : printer_(printer) {
    if (printer_) printer_->PushDevMode();
  }
  ~SavedDevMode() {
    if (printer_) printer_->PopDevMode();
  }

 private:
  TkrPrinter* printer_;
};

// The first page file of an HTML print: directory, name, 1, extension.
std::string FirstPageFile(const char* file) {
  char directory[kPathLength + 1] = {}, name[kPathLength + 1] = {};
  SplitPathDirectory(directory, file, kPathLength);
  SplitPathFileName(name, file, kPathLength);
  std::string base = name, extension;
  if (size_t dot = base.rfind('.'); dot != std::string::npos) {
    extension = base.substr(dot);
    base.resize(dot);
  }
  return std::string(directory) + base + "1" + extension;
}

// Puts "spacer.gif" of the program's directory beside the page files, under
// the name the pages' layout tables refer to (file names are case-sensitive
// here and on most web servers), and offers to show the first page.
void ViewHtmlResult(QWidget* main, const char* programPath, const char* file) {
  char programDirectory[kPathLength + 1] = {}, directory[kPathLength + 1] = {};
  SplitPathDirectory(programDirectory, programPath ? programPath : "", kPathLength);
  SplitPathDirectory(directory, file, kPathLength);
  std::error_code error;
  std::filesystem::copy_file(std::string(programDirectory) + "spacer.gif",
                             std::string(directory) + kHtmlSpacerFile,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (ShowMessageBox(main, "Do you want to view the generated web page now?", "HTML PrintOut",
                     zem::ui::MB_YESNO | zem::ui::MB_ICONQUESTION) != zem::ui::IDYES)
    return;
  QPointer<QWidget> owner(main);
  auto noViewer = [owner] {
    ShowMessageBox(owner, kNoViewer, kNoViewerCaption, zem::ui::MB_ICONINFORMATION);
  };
  if (!OpenWithDesktop(FirstPageFile(file).c_str(), noViewer)) noViewer();
}

// The child's name is "family.form": its family part is the family's name.
bool ShowsFamily(TkrMdiChild* child, const char* familyName) {
  if (!child || !child->Name()) return false;
  std::string name = child->Name();
  if (size_t point = name.rfind('.'); point != std::string::npos) name.resize(point);
  return StringsEqualNoCase(name.c_str(), familyName);
}

}  // namespace

bool TZemBaseWindow::PrintObject(TZemFamily* family, TZemObject* object, int16_t kind) {
  if (!family || !object) return false;
  if (object->Kind != kObjectReport && object->Kind != kObjectJob && object->Kind != kObjectList)
    return false;
  // The data of the active data window when it shows the family, else the
  // family's relation with a cursor of its own.
  std::unique_ptr<TZemReportSource> source;
  TDataDlg* view = ActiveDataWindowView();
  QPointer<TDataDlg> window;
  if (view && view->GetDataSource() && ShowsFamily(GetActiveChild(), family->GetName())) {
    // The print walks the window's own cursor: the record being edited is
    // saved first, as a move would save it; a refused save prints nothing.
    if (!view->FinishEdit(true)) return false;
    window = view;
    source = std::make_unique<TZemReportSource>(view->GetDataSource()->GetTableHandle(), true);
  } else {
    source = std::make_unique<TZemReportSource>(family->Handle);
  }

  if (object->Kind == kObjectReport) {
    std::unique_ptr<TkrReport> report(LoadReport(object->GetName(), object->GetPath()));
    if (!report) return false;
    char mismatch[256] = {};
    if (report->Form && report->Form->CheckBinding(source.get(), mismatch, 255)) {
      report->SetDataSource(source.get());
      TZemCompiler compiler;
      PrintReport(report.get(), &compiler, kind, object->GetName());
      report->SetDataSource(nullptr);
    } else {
      std::string text = "Report pa\xDF";
      text += "t nicht zur Tabelle:\r";
      text += mismatch;
      std::string caption = object->GetName();
      caption += " drucken";
      ShowMessageBox(MainWindowOf(this), text.c_str(), caption.c_str(),
                     zem::ui::MB_ICONEXCLAMATION);
    }
  } else {
    auto* job = dynamic_cast<TZemTextObject*>(object);
    RunDatabaseJob(object->GetPath(), job && job->TextFile, source.get(), kind, object->GetName());
  }
  // The window shows the record its cursor stands on now, in edit mode again
  // when it was in it.
  if (window) window->MoveRecordBy(0);
  return true;
}

TkrReport* TZemBaseWindow::LoadReport(const char* name, const char* path) {
  int16_t result = -1;
  std::unique_ptr<TkrReport> report;
  {
    TkrFileStream file(path, TkrFileStream::kRead);
    if (file.Status == 0) {
      report = std::make_unique<TkrReport>(true);
      result = report->Load(file);
    }
  }
  if (result != 0) {
    ShowFileError(MainWindowOf(this), result, name, path);
    return nullptr;
  }
  char directory[kPathLength + 1] = {};
  SplitPathDirectory(directory, path, kPathLength);
  report->MakePathsAbsolute(directory);
  return report.release();
}

int16_t TZemBaseWindow::PrintReport(TkrReport* report, TZemCompiler* compiler, int16_t kind,
                                    const char* name) {
  if (!report) return -1;
  TkrPrinter* printer = GetPrinter();
  TPrintDestination& destination = PrintDestination();
  int16_t result = 0;
  int8_t table = 0;
  {
    SavedDevMode saved(printer);
    if (printer && report->PaperWidth > 0 && report->PaperHeight > 0) {
      printer->SetOrientation(report->Orientation);
      printer->SetPaperSize(int16_t(report->PaperWidth), int16_t(report->PaperHeight));
    }
    if (kind == 0) {
      if (!ExecutePrintDialog(name, nullptr)) return -4;
    } else {
      destination.Destination = kind;
    }
    TSpooler* spooler =
        StartSpooler(destination.Destination, name, destination.FileName, destination.Format);
    if (!spooler) return -1;
    {
      AbortWindow abort(MainWindowOf(this), destination, name, printer, spooler);
      TDataSource* source = report->SetDataSource(nullptr);
      report->SetDataSource(source);
      if (source) table = source->GetTableHandle();
      if (report->CheckSelection(source, compiler)) {
        do {
          result = report->Print(source, compiler, spooler);
        } while (result == 0 && spooler->Restart);
      } else {
        result = -2;
      }
    }
    EndSpooler();
  }
  QWidget* main = MainWindowOf(this);
  if (result == -3) {
    ShowMessageBox(main, kReportDoesNotFitPage, kPrintCaption, zem::ui::MB_ICONEXCLAMATION);
  } else if (result == -2) {
    TZemExprErrDlg(main).Execute();
  } else if (result == kDsLockError) {
    // A read whose lock gave way (or whose wait the user stopped): nothing
    // of the run was kept; the box names who holds the table.
    ShowEngineError(main, TkrString(kPrintCaption).c_str(), table);
  } else if (result != 0 && result != -4) {
    std::string text = TkrString(kPrintImpossible).c_str();
    if (destination.Destination == 3 && destination.FileName[0]) {
      const std::string why = FileWriteFailureText(destination.FileName);
      if (!why.empty()) text += "\r\n" + why;
    }
    ShowMessageBox(main, text.c_str(), kPrintCaption, zem::ui::MB_ICONEXCLAMATION);
  } else if (result == 0 && destination.Destination == 3 && destination.Format == 4 &&
             !PrintAbortFlag) {
    // An aborted print left no pages to view.
    ViewHtmlResult(main, ProgramPath(), destination.FileName);
  }
  return result;
}

void TZemBaseWindow::RunDatabaseJob(const char* jobPath, bool textFile, TDataSource* source,
                                    int16_t kind, const char* name) {
  if (!jobPath || !source) return;
  TPrintDestination& destination = PrintDestination();
  if (kind != 0)
    destination.Destination = kind;
  else if (!ExecutePrintDialog(name, nullptr))
    return;
  TkrPrinter* printer = GetPrinter();
  int16_t result = 0;
  {
    SavedDevMode saved(printer);
    const bool toFile = destination.Destination == 3 && destination.FileName[0] != '\0';
    const bool engineText = toFile && (destination.Format == 2 || destination.Format == 3);
    // The engine writes text files itself: the spooler discards.
    TSpooler* spooler =
        StartSpooler(destination.Destination, name, engineText ? "NULL" : destination.FileName,
                     destination.Format);
    if (!spooler) return;
    // The path goes as the file system spells it; the OEM flag says how the
    // engine converts the text it writes.
    // It writes under a work name: a file of the name stays as it was
    // until the job completed.
    std::unique_ptr<TReplacedFile> file;
    if (engineText) file = std::make_unique<TReplacedFile>(destination.FileName);
    const std::string output = file ? file->WorkPath() : "";
    const uint8_t oem = engineText && destination.Format == 2 ? 1 : 0;
    do {
      AbortWindow abort(MainWindowOf(this), destination, name, printer, spooler);
      SetJobPrintTarget(spooler, Settings.JobFont);
      source->SetPrimaryTable();
      const int8_t table = source->GetTableHandle();
      // A read whose lock gave way runs no job: the engine's error is shown.
      result = ZemTableStartContinousRead(table);
      if (result < 0) {
        ClearJobPrintTarget();
        break;
      }
      {
        WaitCursor wait;
        result = ZemExecuteJob(table, jobPath, textFile ? 1 : 0, output.c_str(), oem);
        if (result == -37) {
          // The compiled job of the same name.
          std::string compiled = jobPath;
          size_t slash = compiled.find_last_of("/\\");
          size_t dot = compiled.rfind('.');
          if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            compiled.resize(dot);
          compiled += ".DBJ";
          result = ZemExecuteJob(table, compiled.c_str(), textFile ? 1 : 0, output.c_str(), oem);
        }
      }
      ZemTableEndContinousRead(table);
      ClearJobPrintTarget();
    } while (result >= 0 && spooler->Restart);
    EndSpooler();
    if (file && result >= 0 && !PrintAbortFlag && file->Commit() != 0) {
      std::string text = TkrString(kPrintImpossible).c_str();
      const std::string why = FileWriteFailureText(destination.FileName);
      if (!why.empty()) text += "\r\n" + why;
      ShowMessageBox(MainWindowOf(this), text.c_str(), kPrintCaption, zem::ui::MB_ICONEXCLAMATION);
      return;
    }
  }
  if (result != 0) TZemExprErrDlg(MainWindowOf(this)).Execute();
}

}  // namespace cvn
