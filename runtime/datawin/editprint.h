// The editors' printing through the MDI client: the client's print dialog
// chooses the destination, the client's spooler prints. The text editor (and
// with it the memo editor) and the picture editor print through it.
#pragma once

#include <QRect>
#include <functional>

#include "runtime/krlib/krstream.h"
#include "runtime/krlib/win/krwnds20.h"

namespace zem::ui {
class DC;
}

namespace cvn {

class TSgmlContext;

// Prints pages on the printer the client's print dialog chooses (a printer,
// a printer-data file, the preview): `paginate` gets the device context and
// the printable page in device pixels and answers the page count; `draw`
// draws page n (from 1) into the page rectangle. Nothing happens when the
// dialog is cancelled, when no spooler can start or there is no page.
// Text, HTML and WML files have no device to draw on: there `write` puts the
// content through the page's context (page rectangle in tenths of a
// millimetre) and answers true when more pages follow.
void PrintThroughClient(TkrMdiClient* client, const char* title,
                        const std::function<int(zem::ui::DC&, const QRect&)>& paginate,
                        const std::function<void(zem::ui::DC&, int, const QRect&)>& draw,
                        const std::function<bool(TSgmlContext&, const TRect&)>& write = {});

}  // namespace cvn
