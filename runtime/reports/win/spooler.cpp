// The spoolers and the print services of the program.
#include "runtime/reports/win/spooler.h"

#include <QApplication>
#include <QCursor>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/eventloop.h"
#include "platform/ui/gditypes.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/win/krdc.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/reports/htmlctx.h"
#include "runtime/reports/textctx.h"
#include "runtime/reports/win/grafctx.h"
#include "runtime/reports/win/printdlg.h"
#include "runtime/reports/win/spoolwnd.h"
#include "runtime/reports/xmlctx.h"

namespace cvn {

// Turns a document into output on a printer, in a text or markup stream, or in a preview window. A
// base class keeps the document state, page counter and page size, while the subclasses supply the
// page context and the devices. The order is StartDoc, then StartPage, drawing and EndPage for
// every page, then EndDoc; StartPage calls the virtual CreateContext and SetupDC. Named output
// files are written as work files that EndDoc commits on success. In the preview, the user's
// answer to a shown page decides which page comes next. A service object at the end hands out
// these spoolers.
TRect DefaultPageRange = {0, 0, 32767, 32767};

// TSpooler

TSpooler::TSpooler(const char* documentName, const char* target, TkrPrinter* printer)
    : DocumentName(documentName ? documentName : ""),
      Target(target ? target : ""),
      Printer(printer) {}

// Catches a page that was never ended. Subclasses whose devices or streams the context uses delete
// it in their own destructors and set it to null, because their members are gone when this one
// runs.
TSpooler::~TSpooler() {
  delete Context;
}

int TSpooler::StartDoc() {
  // State is 2 in a document between pages, 3 within a page and 1 after the document.
  State = 2;
  PageCounter = 0;
  Restart = 0;
  Failed = false;
  return 0;
}

bool TSpooler::StartPage() {
  State = 3;
  delete Context;
  // The context comes before SetupDC because making it can create the device that SetupDC has to
  // map, as in TWndSpooler.
  Context = CreateContext();
  SetupDC();
  // Raised after the context is made, so CreateContext sees the number of pages before this one, 0
  // for the first, while OnPage gets the page's own number.
  PageCounter++;
  if (OnPage) OnPage(PageCounter);
  return true;
}

int16_t TSpooler::EndPage(int16_t) {
  delete Context;
  Context = nullptr;
  State = 2;
  return 0;
}

int16_t TSpooler::EndDoc() {
  State = 1;
  return 1;
}

void TSpooler::SetMapping(int32_t mode) {
  MappingMode = mode;
  // The call is virtual, so page size and device mappings follow the new mode at once.
  SetupDC();
}

void TSpooler::GetPageSize(int32_t& width, int32_t& height) {
  width = PageWidth;
  height = PageHeight;
}

void TSpooler::SetupDC() {
  // The size used without a printer, in tenths of a millimetre: 297 x 420 mm.
  int16_t code = 8, width = 2970, height = 4200;
  if (Printer) Printer->GetPaperSize(code, width, height);
  PageWidth = width;
  PageHeight = height;
}

// TMeasuredSpooler

TMeasuredSpooler::TMeasuredSpooler(const char* documentName, const char* target,
                                   TkrPrinter* printer)
    : TSpooler(documentName, target, printer) {
  // Without a printer there is no measuring device, and the subclasses that draw graphics measure
  // on their output device instead.
  if (!printer) return;
  measure_ = printer->CreateDevice(nullptr);
  measuringDC_ = std::make_unique<zem::ui::DC>(measure_.get());
}

TMeasuredSpooler::~TMeasuredSpooler() {
  // The context may measure on the device: it goes first.
  delete Context;
  Context = nullptr;
}

// Width and height are the paper in tenths of a millimetre in either mapping; a size already
// converted to pixels would be scaled twice.
void TMeasuredSpooler::MapDevice(zem::ui::DC& dc, int32_t width, int32_t height) {
  const int dpiX = dc.GetDeviceCaps(zem::ui::LOGPIXELSX);
  const int dpiY = dc.GetDeviceCaps(zem::ui::LOGPIXELSY);
  TRect margins;
  if (Printer) Printer->GetMargins(margins);
  // An inch has 254 tenths of a millimetre, so tenths x dpi / 254 gives pixels. The origin moves
  // back by the margins so that coordinates count from the paper's corner: a left margin of 50 at
  // 600 dpi gives -118.
  const int32_t x0 = -margins.left * dpiX / 254, y0 = -margins.top * dpiY / 254;
  if (MappingMode == 0) {
    // The window is the paper in tenths of a millimetre and the viewport the same paper in pixels.
    // At 600 dpi a width of 2100 covers 4960 pixels.
    dc.SetMapMode(zem::ui::MM_ANISOTROPIC);
    dc.SetWindowOrg(0, 0);
    dc.SetWindowExt(width, height);
    dc.SetViewportOrg(x0, y0);
    dc.SetViewportExt(width * dpiX / 254, height * dpiY / 254);
  } else {
    // One unit is one device pixel here; only the origin moves.
    dc.SetMapMode(zem::ui::MM_TEXT);
    dc.SetViewportOrg(x0, y0);
    dc.SetWindowOrg(0, 0);
  }
}

void TMeasuredSpooler::SetupDC() {
  // The base sets the page size in tenths of a millimetre afresh, so repeated calls do not convert
  // a pixel size again.
  TSpooler::SetupDC();
  if (!measuringDC_) return;
  const int32_t width = PageWidth, height = PageHeight;
  MapDevice(*measuringDC_, width, height);
  if (MappingMode == 1) {
    // Mapping 1 reports the page in the printer's pixels: a width of 2100 at 300 dpi becomes 2480.
    PageWidth = width * measuringDC_->GetDeviceCaps(zem::ui::LOGPIXELSX) / 254;
    PageHeight = height * measuringDC_->GetDeviceCaps(zem::ui::LOGPIXELSY) / 254;
  }
}

// TPrtSpooler

TPrtSpooler::TPrtSpooler(const char* documentName, const char* outputFile, TkrPrinter* printer)
    : TMeasuredSpooler(documentName, outputFile, printer) {
  // The printer writes to a work path, and the file of the given name is not replaced before
  // EndDoc commits. A null or empty name makes no work file.
  if (outputFile && *outputFile) file_ = std::make_unique<TReplacedFile>(outputFile);
  if (printer) printer_ = printer->CreateDevice(file_ ? file_->WorkPath().c_str() : outputFile);
}

TPrtSpooler::~TPrtSpooler() {
  delete Context;
  Context = nullptr;
  // A document still open here never reached EndDoc, so it is aborted before its device context
  // goes.
  if (inDocument_) printer_->abort();
  outputDC_.reset();
}

void TPrtSpooler::SetupDC() {
  TMeasuredSpooler::SetupDC();
  if (!outputDC_) return;
  // The paper size is asked for again because PageWidth and PageHeight may already be in pixels,
  // while MapDevice needs tenths of a millimetre.
  int16_t code = 8, width = 2970, height = 4200;
  if (Printer) Printer->GetPaperSize(code, width, height);
  MapDevice(*outputDC_, width, height);
}

bool TPrtSpooler::AbortProc() {
  // Handling the waiting messages lets the user interface react during a print, so that
  // PrintAbortFlag can be set before it is tested.
  zem::ui::PumpWaitingMessages();
  return !PrintAbortFlag && (!printer_ || printer_->printerState() != QPrinter::Error);
}

int TPrtSpooler::StartDoc() {
  if (!printer_) return -1;
  PrintAbortFlag = false;
  printer_->setDocName(zem::ui::ToQString(DocumentName));
  outputDC_ = std::make_unique<zem::ui::DC>(printer_.get());
  // A mapping chosen before the document began had no output device to act on, so it is applied to
  // the new one here.
  SetupDC();
  // Painting on the printer starts its document.
  if (!outputDC_->Painter()) {
    outputDC_.reset();
    return -1;
  }
  // Set after the painter has been obtained, so that neither EndDoc nor the destructor aborts a
  // document that never started.
  inDocument_ = true;
  TSpooler::StartDoc();
  return 0;
}

bool TPrtSpooler::StartPage() {
  bool go = AbortProc();
  // Qt provides the first sheet itself, so a new one is requested from the second page on. After
  // an abort or a printer error no sheet is requested, yet the page still opens and EndPage
  // reports the state.
  if (go && PageCounter > 0 && !printer_->newPage()) return false;
  TSpooler::StartPage();
  return true;
}

int16_t TPrtSpooler::EndPage(int16_t last) {
  TSpooler::EndPage(last);
  // The output device context lasts for the whole document, so a font left selected would carry
  // over into the next page.
  if (outputDC_) outputDC_->RestoreFont();
  // The answers are -3 for an abort, -1 for a printer error and 1 for a finished page.
  if (PrintAbortFlag) return -3;
  return printer_->printerState() == QPrinter::Error ? -1 : 1;
}

int16_t TPrtSpooler::EndDoc() {
  TSpooler::EndDoc();
  if (!inDocument_) return -1;
  inDocument_ = false;
  if (PrintAbortFlag || Failed) {
    // The abort comes before the device context is released, since releasing it would end the job
    // in the normal way.
    printer_->abort();
    outputDC_.reset();
    // A file of an aborted print would hold half a document: the work file
    // goes, a file of the name stays as it was.
    file_.reset();
    return -3;
  }
  // The last device context on the printer ends its painter and the job.
  outputDC_.reset();
  if (printer_->printerState() == QPrinter::Error) return -1;
  // The commit waits until the painter has ended and the work file is complete. Printing without a
  // file answers 1 here.
  return file_ && file_->Commit() != 0 ? -1 : 1;
}

TSgmlContext* TPrtSpooler::CreateContext() {
  if (!outputDC_) return nullptr;
  // Text is measured on the separate printer device if there is one, otherwise on the output
  // itself.
  zem::ui::DC* measure = measuringDC_ ? measuringDC_.get() : outputDC_.get();
  return new TGraphicalContext("Internal", new TkrDC(outputDC_.get(), measure));
}

// TStreamSpooler

TStreamSpooler::TStreamSpooler(const char* documentName, const char* target, int32_t kind,
                               TkrPrinter* printer)
    : TMeasuredSpooler(documentName, target, printer),
      Kind(kind),
      PerPageFiles(kind == 2),
      OwnsStream(true) {}

TStreamSpooler::TStreamSpooler(const char* documentName, TkrStream* stream, int32_t kind,
                               TkrPrinter* printer)
    : TMeasuredSpooler(documentName, "unknown", printer),
      Kind(kind),
      PerPageFiles(false),
      Stream(stream),
      OwnsStream(false) {}

TStreamSpooler::~TStreamSpooler() {
  delete Context;
  Context = nullptr;
  delete pageStream_;
  // A stream that the caller passed in stays the caller's; one opened by OpenTarget is deleted
  // here.
  if (OwnsStream) delete Stream;
}

// An empty target means standard output, and the name NULL discards the output. Any other name is
// written through a work file, kept in files_ until EndDoc decides about it.
TkrStream* TStreamSpooler::OpenTarget() {
  if (Target.empty()) return new TStreamStream(stdout);
  if (Target == "NULL") return new TNullStream;
  files_.push_back(std::make_unique<TReplacedFile>(Target));
  return new TkrFileStream(files_.back()->WorkPath().c_str(), TkrFileStream::kCreate);
}

// Puts the page number between name and extension: page 12 of "report.htm" goes to "report12.htm".
std::string TStreamSpooler::PageFileName(int32_t page) const {
  char directory[261] = {}, name[261] = {};
  SplitPathDirectory(directory, Target.c_str(), 260);
  SplitPathFileName(name, Target.c_str(), 260);
  std::string file = name, extension;
  if (size_t dot = file.rfind('.'); dot != std::string::npos) {
    extension = file.substr(dot);
    file.resize(dot);
  }
  std::string number = std::to_string(page);
  std::string head = directory;
  // Holds the whole path to 255 bytes by shortening the base name, while number and extension stay
  // whole. A directory of 200 bytes, page 12 and ".htm" leave 255 - 200 - 2 - 4 = 49 bytes. The
  // comparison comes first because the unsigned subtraction would wrap around.
  size_t room = 255 > head.size() + number.size() + extension.size()
                    ? 255 - head.size() - number.size() - extension.size()
                    : 0;
  if (file.size() > room) file.resize(room);
  return head + file + number + extension;
}

int TStreamSpooler::StartDoc() {
  PrintAbortFlag = false;
  // Drops work files that an earlier run left uncommitted.
  files_.clear();
  // Output with a file per page opens its files in StartPage. Standard output and NULL have no
  // name to number, so even then one stream serves the whole document. A caller's stream is used
  // as it is.
  if (OwnsStream && (!PerPageFiles || Target.empty() || Target == "NULL")) {
    delete Stream;
    Stream = OpenTarget();
    if (Stream->Status != 0) {
      delete Stream;
      Stream = nullptr;
      return -1;
    }
  }
  return TSpooler::StartDoc();
}

bool TStreamSpooler::StartPage() {
  if (OwnsStream && PerPageFiles && !Stream) {
    delete pageStream_;
    // The counter is raised later, in TSpooler::StartPage, hence the + 1: the first page gets
    // number 1.
    files_.push_back(std::make_unique<TReplacedFile>(PageFileName(PageCounter + 1)));
    pageStream_ = new TkrFileStream(files_.back()->WorkPath().c_str(), TkrFileStream::kCreate);
    if (pageStream_->Status != 0) {
      delete pageStream_;
      pageStream_ = nullptr;
      return false;
    }
  }
  TSpooler::StartPage();
  return true;
}

int16_t TStreamSpooler::EndPage(int16_t last) {
  // The lines still waiting under values, and the next page starts on a
  // line of its own.
  if (auto* text = dynamic_cast<TTextualContext*>(Context)) {
    // Done while the context still exists, since TSpooler::EndPage below deletes it.
    text->FlushPendingLines();
    if (text->CurrentColumn > 0) text->WriteLine("", 0);
  }
  TSpooler::EndPage(last);
  TkrStream* stream = pageStream_ ? pageStream_ : Stream;
  int16_t result = 0;
  if (stream) {
    // Flushing brings a write error to light with the page that caused it.
    stream->Flush();
    if (auto* std = dynamic_cast<TStreamStream*>(stream); std && std::fflush(std->File) != 0)
      stream->Error(-4, -4);
    if (stream->Status != 0) result = -4;
  }
  // Closes the page's own stream; its work file waits in files_ for EndDoc.
  delete pageStream_;
  pageStream_ = nullptr;
  // A write error (-4) outranks an abort (-3). A good page answers 0 here, not 1 as on the
  // printer.
  if (result == 0 && PrintAbortFlag) result = -3;
  return result;
}

int16_t TStreamSpooler::EndDoc() {
  TSpooler::EndDoc();
  int16_t result = 1;
  if (Stream) {
    Stream->Flush();
    if (auto* std = dynamic_cast<TStreamStream*>(Stream); std && std::fflush(std->File) != 0)
      Stream->Error(-4, -4);
    if (Stream->Status != 0) result = -4;
  }
  if (OwnsStream) {
    // The stream is closed before its work file is committed below.
    delete Stream;
    Stream = nullptr;
  }
  // An abort turns a good result into -3 but leaves a write error's -4 standing; Failed gives -3
  // in either case.
  if ((PrintAbortFlag && result > 0) || Failed) {
    // The files of an aborted or failed print would hold half a document:
    // their work files go, the files of their names stay as they were.
    files_.clear();
    result = -3;
  } else if (result > 0) {
    // A commit that fails makes the answer -4, but the remaining files are still tried.
    for (auto& file : files_)
      if (file->Commit() != 0) result = -4;
  }
  files_.clear();
  return result;
}

TSgmlContext* TStreamSpooler::CreateContext() {
  delete Context;
  Context = nullptr;
  TkrStream* stream = pageStream_ ? pageStream_ : Stream;
  if (!stream) return nullptr;
  // Kinds 0 and 1 are both text and differ in the flag passed on. Kind 2 is HTML and kind 3 WML;
  // another kind gets no context.
  if (Kind == 0 || Kind == 1) return new TTextualContext(DocumentName.c_str(), stream, Kind == 1);
  TXMLContext* markup = nullptr;
  if (Kind == 2)
    markup = new THTMLContext(DocumentName.c_str(), stream, Target.c_str(), PageCounter);
  else if (Kind == 3)
    markup = new TWMLContext(DocumentName.c_str(), stream, Target.c_str(), PageCounter);
  if (markup) {
    markup->BaseUrl = BaseUrl;
    markup->ImageDirectory = ImageDirectory;
    markup->SessionId = SessionId;
  }
  return markup;
}

// TWndSpooler

TWndSpooler::TWndSpooler(const char* documentName, TSpoolPage* page, TkrPrinter* printer)
    : TMeasuredSpooler(documentName, "", printer), page_(page) {
  // Within the constructor this reaches the class's own SetupDC, which sets the page size that is
  // passed on below.
  SetupDC();
  if (!page) return;
  int16_t code = 8, width = 2970, height = 4200;
  if (printer) printer->GetPaperSize(code, width, height);
  // The paper size is in tenths of a millimetre, the page size in units of the mapping, so the two
  // differ under mapping 1.
  page->SetPaperSize(width, height);
  page->SetPageSize(int16_t(PageWidth), int16_t(PageHeight));
}

TWndSpooler::~TWndSpooler() {
  delete Context;
  Context = nullptr;
}

void TWndSpooler::SetMapping(int32_t mode) {
  TSpooler::SetMapping(mode);
  // The page window scales the recording from this size, so it has to learn of a changed unit.
  if (page_) page_->SetPageSize(int16_t(PageWidth), int16_t(PageHeight));
}

void TWndSpooler::SetupDC() {
  TMeasuredSpooler::SetupDC();
  if (!pictureDC_) return;
  // One unit of the recording is one unit of the page: the page window
  // plays it back scaled from the page size.
  pictureDC_->SetMapMode(zem::ui::MM_TEXT);
  pictureDC_->SetViewportOrg(0, 0);
  pictureDC_->SetWindowOrg(0, 0);
}

bool TWndSpooler::StartPage() {
  // Has to exist before the base call, whose CreateContext answers null without a picture.
  picture_ = std::make_unique<QPicture>();
  TSpooler::StartPage();
  return true;
}

TSgmlContext* TWndSpooler::CreateContext() {
  pictureDC_ = nullptr;
  if (!picture_) return nullptr;
  // Page units as pixels: tenths of a millimetre (254 per inch) in mapping
  // 0, the printer's pixels in mapping 1.
  int dpiX = 254, dpiY = 254;
  if (MappingMode == 1 && measuringDC_) {
    dpiX = measuringDC_->GetDeviceCaps(zem::ui::LOGPIXELSX);
    dpiY = measuringDC_->GetDeviceCaps(zem::ui::LOGPIXELSY);
  }
  pictureDC_ = new zem::ui::DC(picture_.get(), dpiX, dpiY);
  // Measuring on the printer's device gives the preview the text widths of the printed page.
  zem::ui::DC* measure = measuringDC_ ? measuringDC_.get() : pictureDC_;
  return new TGraphicalContext("Internal", new TMetaDC(pictureDC_, measure));
}

int16_t TWndSpooler::EndPage(int16_t last) {
  // Ending the page's context ends the recording.
  delete Context;
  Context = nullptr;
  // Cleared together with the context, so that a SetupDC between pages does not touch the finished
  // recording's device.
  pictureDC_ = nullptr;
  int16_t answer = 0;
  // A page is shown if it lies between FirstPage and LastPage, or if FirstPage is -4, the wish for
  // the last page, and a positive last marks this page as it.
  const bool inRange = (FirstPage > 0 && FirstPage <= PageCounter && PageCounter <= LastPage) ||
                       (FirstPage == -4 && last > 0);
  if (inRange) {
    if (last < 0) {
      answer = -3;
    } else if (!picture_ || !page_) {
      answer = -5;
    } else {
      page_->EndProgress();
      // The arrow while the user looks at the page.
      if (qApp) QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
      // The answer names the page wanted next: 0 closes, a number above the current one skips
      // ahead, -4 is the last page, -2 the previous and -1 the first. A positive number up to the
      // current page changes nothing here.
      const int32_t n = page_->ShowPage(picture_.get(), PageCounter, last > 0);
      if (qApp) QApplication::restoreOverrideCursor();
      if (n == 0) {
        answer = -3;
      } else if (n > PageCounter) {
        // If the user asks for page 7 on page 3, pages 4 to 6 are still made but not shown.
        FirstPage = n;
        LastPage = INT32_MAX;
      } else if (n == -4) {
        FirstPage = -4;
      } else if (n == -2) {
        // Pages are made in forward order, so going back takes a new run. From page 5 FirstPage
        // becomes 4, and Restart set beside the -3 tells this stop from a closed preview. Page 1
        // stays at 1.
        FirstPage = std::max(1, PageCounter - 1);
        Restart = 1;
        answer = -3;
      } else if (n == -1) {
        FirstPage = 1;
        Restart = 1;
        answer = -3;
      }
    }
  } else if (last >= 0 && page_ && !page_->ShowProgress(PageCounter)) {
    // A page made on the way to another: the user closed the preview.
    answer = -3;
  }
  // The picture goes after ShowPage has returned and the context that recorded into it is deleted.
  picture_.reset();
  TSpooler::EndPage(last);
  return answer;
}

int16_t TWndSpooler::EndDoc() {
  // A run can end without having shown a page, so the progress display is closed here as well.
  if (page_) page_->EndProgress();
  return TMeasuredSpooler::EndDoc();
}

// The print services

TkrPrinter* TReportPrintServices::NewPrinter() {
  return new TkrPrinter;
}

void TReportPrintServices::DeletePrinter(TkrPrinter* printer) {
  delete printer;
}

std::string TReportPrintServices::PrinterDeviceName(const TkrPrinter* printer) {
  return printer ? printer->GetDeviceName() : std::string();
}

std::string TReportPrintServices::PrinterOutputPort(const TkrPrinter* printer) {
  return printer ? printer->GetOutputPort() : std::string();
}

TSpooler* TReportPrintServices::NewPrinterSpooler(const char* title, const char* outputFile,
                                                  TkrPrinter* printer) {
  // A printer is required here, while the stream and window spoolers also work without one.
  return printer ? new TPrtSpooler(title, outputFile, printer) : nullptr;
}

TSpooler* TReportPrintServices::NewStreamSpooler(const char* title, const char* file, int kind,
                                                 TkrPrinter* printer) {
  // Accepts the four kinds that TStreamSpooler::CreateContext can make a context for.
  if (kind < 0 || kind > 3) return nullptr;
  return new TStreamSpooler(title, file, kind, printer);
}

TkrMdiChild* TReportPrintServices::NewPreviewWindow(TkrMdiClient* client, const char* title,
                                                    int typeId) {
  return new TSpoolWnd(client, title, int16_t(typeId));
}

TSpooler* TReportPrintServices::NewWindowSpooler(const char* title, TkrMdiChild* preview,
                                                 TkrPrinter* printer) {
  // Null or a child window of another class yields no spooler.
  auto* window = dynamic_cast<TSpoolWnd*>(preview);
  return window ? new TWndSpooler(title, window->Page(), printer) : nullptr;
}

bool TReportPrintServices::ExecutePrintDialog(QWidget* parent, TkrPrinter* printer,
                                              TPrintDestination& destination, const char* title,
                                              const char* caption) {
  // The qualified name selects the free function; without it the member would call itself.
  return cvn::ExecutePrintDialog(parent, printer, destination, title, caption);
}

void InstallReportPrintServices() {
  // Static because its address is handed out and has to stay valid after this function returns.
  static TReportPrintServices services;
  SetPrintServices(&services);
}

}  // namespace cvn
