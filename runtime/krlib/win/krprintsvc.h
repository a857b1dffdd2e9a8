// What the MDI framework needs of printing: the printer that the client
// holds, the print destination, the print dialog and the spoolers (printer,
// file and preview). Printing proper lives with the reports; until it
// installs its services, there is no printer, the print dialog is not shown
// (answers cancel) and no spooler can be made.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace cvn {

class TkrMdiChild;
class TkrMdiClient;
class TkrPrinter;
class TSgmlContext;

struct TPrintDestination {
  int16_t Destination = 1;  // 1 printer, 2 preview, 3 file
  char FileName[261] = {};
  int16_t Format = 1;  // 1 printer data, 2 DOS text, 3 Windows text, 4 HTML, 5 WML
};

// The page sink of a print run: the printing code starts a document, asks
// for pages, draws each through the context that the spooler makes for it
// and ends the pages and the document. States: 1 idle, 2 in a document, 3 in
// a page. Deleting a spooler ends its output.
class TSpooler {
 public:
  TSpooler() = default;
  TSpooler(const char* documentName, const char* target, TkrPrinter* printer);
  // Deletes the context of a page in progress.
  virtual ~TSpooler();
  TSpooler(const TSpooler&) = delete;
  TSpooler& operator=(const TSpooler&) = delete;

  // False when the spooler could not start (no printer, file not creatable).
  virtual bool IsUsable() const { return true; }
  // State 2, page counter 0, restart flag 0; 0 (-1 when the target cannot
  // be opened).
  virtual int StartDoc();
  // State 3, a new context, SetupDC, page counter + 1.
  virtual bool StartPage();
  // Deletes the context, state 2. Answers 0 or more when the page is done,
  // -3 stopped by the user, -4 out of disk, -5 out of memory, another
  // negative value a failure.
  virtual int16_t EndPage(int16_t last);
  // State 1; 1.
  virtual int16_t EndDoc();
  // 0: logical units of 0.1 mm on the paper; 1: device pixels.
  virtual void SetMapping(int32_t mode);
  virtual void GetPageSize(int32_t& width, int32_t& height);
  // The page size (and, with a device, its mapping) from the printer's paper.
  virtual void SetupDC();
  virtual void SelectFont() {}
  virtual void RestoreFont() {}
  // The context of a new page; null when there is nothing to draw on.
  virtual TSgmlContext* CreateContext() { return nullptr; }

  TSgmlContext* GetContext() const { return Context; }

  // Told the number of each page as it starts (StartPage), so that a long
  // print can show how far it is: what shows it also lets the user's events
  // through, so that "Abbrechen" can stop the run.
  std::function<void(int32_t page)> OnPage;

  int32_t State = 1;
  int32_t PageWidth = 0;
  int32_t PageHeight = 0;
  TSgmlContext* Context = nullptr;
  int16_t PageCounter = 0;
  int32_t FirstPage = 1;
  int32_t LastPage = INT32_MAX;
  int32_t Restart = 0;
  // Set by a run that failed part way (a page that took nothing or could
  // not be written, a record read whose lock gave way): EndDoc drops what
  // was written as for a run the user stopped. StartDoc clears it.
  bool Failed = false;
  std::string DocumentName;
  std::string Target;
  TkrPrinter* Printer = nullptr;
  int32_t MappingMode = 1;
};

class TkrPrintServices {
 public:
  virtual ~TkrPrintServices() = default;
  virtual TkrPrinter* NewPrinter() { return nullptr; }
  virtual void DeletePrinter(TkrPrinter*) {}
  // The printer's device name and output port (CP1252); "" without a printer.
  virtual std::string PrinterDeviceName(const TkrPrinter*) { return std::string(); }
  virtual std::string PrinterOutputPort(const TkrPrinter*) { return std::string(); }
  // outputFile "" prints to the printer.
  virtual TSpooler* NewPrinterSpooler(const char* title, const char* outputFile, TkrPrinter*) {
    return nullptr;
  }
  // kind: 0 Windows text, 1 DOS text, 2 HTML, 3 WML.
  virtual TSpooler* NewStreamSpooler(const char* title, const char* file, int kind, TkrPrinter*) {
    return nullptr;
  }
  // The print preview window (not yet created) and the spooler that feeds it.
  virtual TkrMdiChild* NewPreviewWindow(TkrMdiClient*, const char* title, int typeId) {
    return nullptr;
  }
  virtual TSpooler* NewWindowSpooler(const char* title, TkrMdiChild* preview, TkrPrinter*) {
    return nullptr;
  }
  // True when the user starts printing.
  virtual bool ExecutePrintDialog(QWidget* parent, TkrPrinter*, TPrintDestination&,
                                  const char* title, const char* caption) {
    return false;
  }
};

// The installed services (never null); null restores the defaults.
void SetPrintServices(TkrPrintServices* services);
TkrPrintServices& PrintServices();

}  // namespace cvn
