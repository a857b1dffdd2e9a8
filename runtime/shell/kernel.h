// The runtime kernel's application: one instance per program file, the main
// frame around the base window with the application's name as title, and the
// message loop with its last line of defence against data-source exceptions.
#pragma once

#include "runtime/krlib/win/krapp.h"

namespace cvn {

class TUserFrame;

// The application's name and the frame's title.
inline constexpr const char* kApplicationName = "CVN Runtime Kernel";

class TZemApp : public TkrApplication {
 public:
  TZemApp(const char* name, int& argc, char** argv);

  // InitInstance, then the message loop; the loop's result.
  int Run();
  // One instance per program file and the engine's first login; on failure
  // the one-instance message and the end of the process with -106. Then
  // the main window.
  virtual bool InitInstance();
  virtual void InitMainWindow() {}
  // The message loop: its result, or the pressed button after a data-source
  // exception reached it.
  virtual int MessageLoop();
  // The report of a failure of the window layer (ReportPlatformError).
  void Error(int code);
};

class TCvnRuntimeApp : public TZemApp {
 public:
  TCvnRuntimeApp(int& argc, char** argv);
  ~TCvnRuntimeApp() override;
  // The base window and around it the main frame, shown.
  void InitMainWindow() override;

 private:
  TUserFrame* frame_ = nullptr;
};

// The main frame around a new base window, the application's main window
// (not yet shown).
TUserFrame* CreateMainFrame(TkrApplication& app);

// For an application object that exists already: the main frame, shown,
// and the message loop with its last line of defence; the loop's result
// (0 when the frame was closed).
int RunRuntimeKernel(TkrApplication& app);

}  // namespace cvn
