/*
 * Brings the program up in one of two ways. An application object of these classes runs the
 * instance check, the main window and the message loop in that order; RunRuntimeKernel does only
 * the window and loop part, for an application made elsewhere. Both ways take their frame from
 * CreateMainFrame.
 */
#include "runtime/shell/kernel.h"

#include "platform/ui/messagebox.h"
#include "runtime/shell/startup.h"
#include "runtime/shell/userframe.h"
#include "runtime/shell/zembasew.h"
#include "zemcore.h"

namespace cvn {

TZemApp::TZemApp(const char* name, int& argc, char** argv) : TkrApplication(name, argc, argv) {}

int TZemApp::Run() {
  if (!InitInstance()) return kAnotherInstance;
  InitMainWindow();
  return MessageLoop();
}

bool TZemApp::InitInstance() {
  bool alone = AcquireInstanceLock(ModuleFileName());
  if (!alone || ZemLogin(0) != 0) {
    ShowMessageBox(nullptr, kOnlyOneInstance, kExceptionCaption, zem::ui::MB_ICONINFORMATION);
    ExitProcess(kAnotherInstance);
    return false;
  }
  return true;
}

int TZemApp::MessageLoop() {
  InstallDataSourceGuard(*this);
  return exec();
}

void TZemApp::Error(int code) {
  ReportPlatformError(code);
}

TCvnRuntimeApp::TCvnRuntimeApp(int& argc, char** argv) : TZemApp(kApplicationName, argc, argv) {}

TCvnRuntimeApp::~TCvnRuntimeApp() {
  // The application still points at the frame, so that pointer is cleared before the delete; if
  // InitMainWindow never ran, frame_ is null and the delete does nothing.
  SetMainWindow(nullptr);
  delete frame_;
}

void TCvnRuntimeApp::InitMainWindow() {
  frame_ = CreateMainFrame(*this);
  frame_->show();
}

TUserFrame* CreateMainFrame(TkrApplication& app) {
  auto* frame = new TUserFrame(app.Name().c_str(), 0, new TZemBaseWindow);
  app.SetMainWindow(frame);
  return frame;
}

int RunRuntimeKernel(TkrApplication& app) {
  TUserFrame* frame = CreateMainFrame(app);
  frame->show();
  InstallDataSourceGuard(app);
  int result = app.exec();
  app.SetExceptionFilter({});
  app.SetMainWindow(nullptr);
  delete frame;
  return result;
}

}  // namespace cvn
