#include "runtime/shell/kernel.h"

#include "platform/ui/window.h"
#include "runtime/krlib/win/krapp.h"

namespace cvn {

int RunRuntimeKernel(TkrApplication& app) {
  zem::ui::MdiFrame frame(kApplicationName);
  frame.resize(800, 600);
  app.SetMainWindow(&frame);
  frame.show();
  int result = app.exec();
  app.SetMainWindow(nullptr);
  return result;
}

}  // namespace cvn
