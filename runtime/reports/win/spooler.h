// The spoolers of printing: to a printer or a printer-data file (PDF), and
// as text to a file, to standard output or nowhere. Also the stream that
// keeps nothing, and the print services that hand the program these
// spoolers and its printer.
#pragma once

#include <QPicture>
#include <QPointer>
#include <QPrinter>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/dc.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krprintsvc.h"

namespace cvn {

class TkrPrinter;

// Accepts everything and keeps nothing.
class TNullStream : public TkrStream {
 public:
  int32_t GetPos() override { return 0; }
  int32_t GetSize() override { return 0; }
  void Seek(int32_t) override {}
  void Truncate() override {}
  void Read(void*, int32_t) override {}
  void Write(const void*, int32_t) override {}
};

// The base spooler with the printer's measuring device (none without a
// printer); see krprintsvc.h for the operations.
class TMeasuredSpooler : public TSpooler {
 public:
  TMeasuredSpooler(const char* documentName, const char* target, TkrPrinter* printer);
  ~TMeasuredSpooler() override;
  void SetupDC() override;

 protected:
  // Sets the mapping of a device for the paper of the given size.
  void MapDevice(zem::ui::DC& dc, int32_t width, int32_t height);

  std::unique_ptr<QPrinter> measure_;
  std::unique_ptr<zem::ui::DC> measuringDC_;
};

// Pages to the printer, or into a PDF file when an output file is named.
class TPrtSpooler : public TMeasuredSpooler {
 public:
  TPrtSpooler(const char* documentName, const char* outputFile, TkrPrinter* printer);
  ~TPrtSpooler() override;

  bool IsUsable() const override { return printer_ != nullptr; }
  int StartDoc() override;
  bool StartPage() override;
  int16_t EndPage(int16_t last) override;
  int16_t EndDoc() override;
  void SetupDC() override;
  TSgmlContext* CreateContext() override;
  // Pumps the waiting events; true to go on (the abort flag is clear and
  // the printer reported no error).
  bool AbortProc();

 private:
  // The file named is written whole or not at all.
  std::unique_ptr<TReplacedFile> file_;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<zem::ui::DC> outputDC_;
  bool inDocument_ = false;
};

// Pages as text: kind 0 Windows text, 1 DOS text (code page 850), 2 HTML
// (a file per page), 3 WML (a deck per page, one after another).
class TStreamSpooler : public TMeasuredSpooler {
 public:
  // Writes to the target: "" standard output, "NULL" nowhere, else the file
  // (HTML: one file per page, the page number after the name).
  TStreamSpooler(const char* documentName, const char* target, int32_t kind, TkrPrinter* printer);
  // Writes to the caller's stream.
  TStreamSpooler(const char* documentName, TkrStream* stream, int32_t kind, TkrPrinter* printer);
  ~TStreamSpooler() override;

  // Clears the abort flag of the printing dialog.
  int StartDoc() override;
  bool StartPage() override;
  // -4 when the stream reports a write error, -3 when the printing dialog's
  // abort flag is set.
  int16_t EndPage(int16_t last) override;
  // With the abort flag set (or Failed): -3, and the files written are
  // removed; else the files written take the place of those of their names
  // (-4 when one cannot).
  int16_t EndDoc() override;
  TSgmlContext* CreateContext() override;

  // The file of a page: directory and name of the target, the page number,
  // its extension.
  std::string PageFileName(int32_t page) const;

  int32_t Kind;
  bool PerPageFiles;
  TkrStream* Stream = nullptr;
  bool OwnsStream;
  // Handed to the markup writers: the address of command URLs and forms,
  // the prefix of the spacer picture, the session.
  std::string BaseUrl;
  std::string ImageDirectory;
  int32_t SessionId = 0;

 private:
  // The stream of the document's one output: stdout, nothing or the file.
  TkrStream* OpenTarget();
  TkrStream* pageStream_ = nullptr;
  // The files of the print, each written under a work name until the print
  // completed: a file of the name that was there stays until then.
  std::vector<std::unique_ptr<TReplacedFile>> files_;
};

class TSpoolPage;

// Pages to the print preview: each page is recorded (text measured on the
// printer) and shown in the page window, which waits for the user. Its
// answer continues the run, skips pages up to another one, or stops the run
// asking the caller for another (Restart): pages before FirstPage are drawn
// and dropped.
class TWndSpooler : public TMeasuredSpooler {
 public:
  // The page window gets the printer's paper size and the page size.
  TWndSpooler(const char* documentName, TSpoolPage* page, TkrPrinter* printer);
  ~TWndSpooler() override;

  bool IsUsable() const override { return !page_.isNull(); }
  bool StartPage() override;
  // Shows a page of the range and maps the answer: 0 go on, -3 stop (the
  // user ended the preview, a restart, or a cancelled run), -5 no page. A
  // page before the range is dropped, its number shown as the page being
  // made (TSpoolPage::ShowProgress); closing the preview meanwhile stops
  // the run (-3).
  int16_t EndPage(int16_t last) override;
  // The page window shows no page in making any more.
  int16_t EndDoc() override;
  void SetMapping(int32_t mode) override;
  void SetupDC() override;
  TSgmlContext* CreateContext() override;

 private:
  QPointer<TSpoolPage> page_;
  std::unique_ptr<QPicture> picture_;
  zem::ui::DC* pictureDC_ = nullptr;  // owned by the page's context
};

// The print services of the program: its printer and the printer and text
// spoolers, the preview and the print dialog.
class TReportPrintServices : public TkrPrintServices {
 public:
  TkrPrinter* NewPrinter() override;
  void DeletePrinter(TkrPrinter* printer) override;
  std::string PrinterDeviceName(const TkrPrinter* printer) override;
  std::string PrinterOutputPort(const TkrPrinter* printer) override;
  TSpooler* NewPrinterSpooler(const char* title, const char* outputFile,
                              TkrPrinter* printer) override;
  // Kinds 0 to 3; null for another.
  TSpooler* NewStreamSpooler(const char* title, const char* file, int kind,
                             TkrPrinter* printer) override;
  TkrMdiChild* NewPreviewWindow(TkrMdiClient* client, const char* title, int typeId) override;
  TSpooler* NewWindowSpooler(const char* title, TkrMdiChild* preview, TkrPrinter* printer) override;
  bool ExecutePrintDialog(QWidget* parent, TkrPrinter* printer, TPrintDestination& destination,
                          const char* title, const char* caption) override;
};

// The default page range of report printing: 0, 0, 32767, 32767.
extern TRect DefaultPageRange;

// Installs the services above (once, at program start).
void InstallReportPrintServices();

}  // namespace cvn
