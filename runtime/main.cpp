// cvnrun: the runtime program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>

#include "platform/ui/application.h"
#include "runtime/imaging/win/krlogo.h"
#include "runtime/reports/win/spooler.h"
#include "runtime/shell/kernel.h"
#include "runtime/shell/startup.h"
#include "runtime/tools/tooldlgs.h"

namespace {

// A termination request (session end, kill) ends the program through a pipe
// that the event loop watches (also the loops of open boxes and dialogs):
// they are answered Cancel, then the main window closes.
int gTerminatePipe[2] = {-1, -1};

void OnTerminate(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = write(gTerminatePipe[1], &c, 1);
}

void WatchForTermination() {
  if (pipe2(gTerminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa = {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  WatchForTermination();
  cvn::RunStartupRoutines();
  int result = 0;
  {
    cvn::TCvnRuntimeApp app(argc, argv);
    cvn::InstallTestMessageBoxResponder();
    cvn::InstallTestUiLog();
    // The printer and the spoolers of printer and files.
    cvn::InstallReportPrintServices();
    // The about box of the main window.
    cvn::InstallInfoDialog();
    // The dialogs behind the data window's export, search, replace and sort
    // commands.
    cvn::InstallTableToolDialogs();
    QSocketNotifier terminate(gTerminatePipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &terminate, [&] {
      char buffer[16];
      while (read(gTerminatePipe[0], buffer, sizeof buffer) > 0) {
      }
      zem::ui::RequestTermination();
    });
    result = app.Run();
  }
  cvn::RunExitRoutines();
  // Ended on request: the status says whether everything was saved.
  return zem::ui::ExitStatus(result);
}
