// What the MDI framework needs of printing: the printer that the client
// holds, the print destination, the print dialog and the spoolers (printer,
// file and preview). Printing proper lives with the reports; until it
// installs its services, there is no printer, the print dialog is not shown
// (answers cancel) and no spooler can be made.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace cvn {

class TkrMdiChild;
class TkrMdiClient;
class TkrPrinter;

struct TPrintDestination {
  int16_t Destination = 1;  // 1 printer, 2 preview, 3 file
  char FileName[261] = {};
  int16_t Format = 1;  // 1 printer data, 2 DOS text, 3 Windows text, 4 HTML, 5 WML
};

// Deleting a spooler ends its output.
class TSpooler {
 public:
  virtual ~TSpooler() = default;
  // False when the spooler could not start (no printer, file not creatable).
  virtual bool IsUsable() const = 0;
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
