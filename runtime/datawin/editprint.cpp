/*
 * Runs one print job from the client's print dialog to the end of the spooler, along one of two
 * paths. A file destination with format 2 or above goes through the page contexts when the caller
 * supplied a write callback; otherwise the job is paginated on the first page's device context and
 * then drawn page by page. Both paths keep the same nesting: SetMapping, StartDoc, StartPage and
 * EndPage around each page, EndDoc, and finally EndSpooler in PrintThroughClient.
 */
#include "runtime/datawin/editprint.h"

#include <cstdint>

#include "platform/ui/dc.h"
#include "platform/ui/gditypes.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/krlib/win/krprintsvc.h"

namespace cvn {

namespace {

// A text, HTML or WML file: the content goes through each page's context.
void WriteThroughContexts(TSpooler& spooler,
                          const std::function<bool(TSgmlContext&, const TRect&)>& write) {
  spooler.SetMapping(0);
  if (spooler.StartDoc() < 0) return;
  bool more = true;
  while (more) {
    if (!spooler.StartPage()) break;
    TSgmlContext* context = spooler.GetContext();
    if (!context) {
      // EndPage gets -1 for a page that is given up, 0 when more pages follow and 1 after the last
      // one.
      spooler.EndPage(-1);
      break;
    }
    int32_t width = 0, height = 0;
    spooler.GetPageSize(width, height);
    context->AddFormat(new TkrFormat());
    context->BeginPage();
    more = write(*context, TRect{0, 0, width, height});
    context->EndPage();
    if (spooler.EndPage(more ? 0 : 1) < 0) break;
  }
  spooler.EndDoc();
}

// The page inside the printer's page margins, in device pixels: the editors
// never print into the edge of the paper.
QRect PrintableArea(TkrPrinter* printer, zem::ui::DC& dc, int32_t width, int32_t height) {
  TRect margins;
  if (printer) printer->GetPageMargins(margins);
  const int dpiX = dc.GetDeviceCaps(zem::ui::LOGPIXELSX);
  const int dpiY = dc.GetDeviceCaps(zem::ui::LOGPIXELSY);
  // Margins count tenths of a millimetre, 254 to the inch: a margin of 100 at 300 dpi gives 100 *
  // 300 / 254 = 118 pixels.
  const int left = margins.left * dpiX / 254, top = margins.top * dpiY / 254;
  const int right = width - margins.right * dpiX / 254;
  const int bottom = height - margins.bottom * dpiY / 254;
  // Margins that leave no width or height are dropped together and the full page is used.
  if (right <= left || bottom <= top) return QRect(0, 0, width, height);
  // A QRect made from two points includes both corners, hence the - 1: left 118 and right 2362
  // give a width of 2244.
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

}  // namespace

void PrintThroughClient(TkrMdiClient* client, const char* title,
                        const std::function<int(zem::ui::DC&, const QRect&)>& paginate,
                        const std::function<void(zem::ui::DC&, int, const QRect&)>& draw,
                        const std::function<bool(TSgmlContext&, const TRect&)>& write) {
  if (!client || !client->ExecutePrintDialog(title, nullptr)) return;
  TPrintDestination& destination = client->PrintDestination();
  TSpooler* spooler = client->StartSpooler(destination.Destination, title, destination.FileName,
                                           destination.Format);
  if (!spooler) return;
  // Formats 2 to 5 of a file (DOS and Windows text, HTML, WML) have no device.
  if (destination.Destination == 3 && destination.Format >= 2 && write) {
    WriteThroughContexts(*spooler, write);
    client->EndSpooler();
    return;
  }
  spooler->SetMapping(1);
  if (spooler->StartDoc() >= 0) {
    int pages = -1;
    // The count stays -1 until the first page is open, because paginate needs that page's device
    // context; the condition lets the loop start without it.
    for (int page = 1; pages < 0 || page <= pages; ++page) {
      if (!spooler->StartPage()) break;
      TSgmlContext* context = spooler->GetContext();
      zem::ui::DC* dc = context ? context->GetOutputDC() : nullptr;
      if (!dc) {
        spooler->EndPage(-1);
        break;
      }
      int32_t width = 0, height = 0;
      spooler->GetPageSize(width, height);
      const QRect rect = PrintableArea(client->GetPrinter(), *dc, width, height);
      if (pages < 0) pages = paginate(*dc, rect);
      // With nothing to print the page already started is given up, and EndDoc still runs after
      // the loop.
      if (pages <= 0) {
        spooler->EndPage(-1);
        break;
      }
      draw(*dc, page, rect);
      if (spooler->EndPage(page == pages ? 1 : 0) < 0) break;
    }
    spooler->EndDoc();
  }
  client->EndSpooler();
}

}  // namespace cvn
