/*
 * Passes the requests of views and controls to the object that answers them, looked up afresh for
 * each request. The installed handler is one pointer shared by the whole program, so it must be
 * reset before its object goes away.
 */
#include "runtime/datawin/viewreq.h"

#include <QWidget>

#include "platform/ui/application.h"

namespace cvn {

namespace {
TViewRequestHandler* gHandler = nullptr;
}  // namespace

TViewRequestHandler* GetViewRequestHandler() {
  if (gHandler) return gHandler;
  zem::ui::Application* app = zem::ui::Application::Instance();
  // A main window that does not implement the interface counts as no handler.
  return app ? dynamic_cast<TViewRequestHandler*>(app->MainWindow()) : nullptr;
}

void SetViewRequestHandler(TViewRequestHandler* handler) {
  gHandler = handler;
}

int32_t SendRunMacro(int mode, QWidget* sender, char* text, bool quiet) {
  TViewRequestHandler* handler = GetViewRequestHandler();
  if (!handler) {
    if (mode & kMacroFreeText) delete[] text;
    return 0;
  }
  TRunMacroRecord record;
  record.Sender = sender;
  record.Text = text;
  record.Quiet = quiet;
  return handler->EvRunMacro(mode, record);
}

int32_t SendRunAdlEntry(TAdlEntry* entry) {
  TViewRequestHandler* handler = GetViewRequestHandler();
  return handler ? handler->EvRunAdlEntry(entry) : -1;
}

}  // namespace cvn
