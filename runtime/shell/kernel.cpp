#include "runtime/shell/kernel.h"

#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krwnds20.h"

namespace cvn {

int RunRuntimeKernel(TkrApplication& app) {
  TkrMdiFrame frame(kApplicationName, 0, new TkrMdiClient);
  frame.resize(800, 600);
  app.SetMainWindow(&frame);
  frame.show();
  int result = app.exec();
  app.SetMainWindow(nullptr);
  return result;
}

}  // namespace cvn
