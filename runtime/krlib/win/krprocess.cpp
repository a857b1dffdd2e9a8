#include "runtime/krlib/win/krprocess.h"

#include <errno.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/ui/application.h"
#include "platform/ui/eventloop.h"
#include "platform/ui/textmetrics.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krnumber.h"

extern char** environ;

namespace cvn {

namespace {

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The new program inherits no handles beyond standard input and output.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

bool Reaped(pid_t pid) {
  int status;
  pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno != EINTR);
}

// A program we do not wait for is still reaped when it ends.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Runs a nested event loop until the process ends.
void WaitInEventLoop(pid_t pid) {
  zem::ui::NestedLoop loop;
  int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] { loop.Quit(); });
    loop.Run();
    close(fd);
  } else {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
      if (Reaped(pid)) loop.Quit(1);
    });
    poll.start(20);
    if (loop.Run() == 1) return;
  }
  // The loop may have been ended from outside before the program finished.
  if (!Reaped(pid)) ReapLater(pid);
}

std::function<bool(const std::string&)>& DesktopOpener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}

}  // namespace

bool OpenWithDesktop(const char* text, std::function<void()> whenFailed) {
  std::string argument = text ? text : "";
  if (DesktopOpener()) return DesktopOpener()(argument);
  pid_t pid = Spawn({"xdg-open", zem::platform::Cp1252ToUtf8(argument)});
  if (pid < 0) return false;
  // The opener's end is watched without waiting for it: it ends at once when
  // it hands the text on, and with a failure when nothing can show it (a
  // program it runs itself may also keep it until that program ends).
  int fd = whenFailed && QCoreApplication::instance() ? int(syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (fd < 0) {
    ReapLater(pid);
    return true;
  }
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [notifier, fd, pid, whenFailed = std::move(whenFailed)] {
                     notifier->setEnabled(false);
                     int status = 0;
                     pid_t r;
                     while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
                     }
                     close(fd);
                     notifier->deleteLater();
                     if (r == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) whenFailed();
                   });
  return true;
}

void SetDesktopOpener(std::function<bool(const std::string& text)> opener) {
  DesktopOpener() = std::move(opener);
}

int32_t StartProcessAndWait(const char* commandLine, bool wait, int showState) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty()) return -1;
  for (std::string& a : args) a = zem::platform::Cp1252ToUtf8(a);
  if (args[0].find_first_of("/\\") != std::string::npos ||
      (args[0].size() > 1 && args[0][1] == ':'))
    args[0] = zem::platform::ResolveExistingPath(args[0]);
  pid_t pid = Spawn(args);
  if (pid < 0) return -1;
  if (!wait) {
    ReapLater(pid);
    return 0;
  }
  zem::ui::Application* app = zem::ui::Application::Instance();
  if (!app) {  // no windows to keep alive
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  QWidget* main = app ? app->MainWindow() : nullptr;
  zem::ui::EnableWindow(main, false);
  WaitInEventLoop(pid);
  zem::ui::EnableWindow(main, true);
  zem::ui::BringToFront(main);
  return 0;
}

void ReadDecimalSeparator() {
  std::string sep = zem::ui::FromQString(QLocale::system().decimalPoint());
  SetDecimalSeparator(sep.empty() ? 0 : sep[0]);
}

int32_t FontTextMeasure::TextWidth(const char* text, int length) const {
  return zem::ui::TextExtent(font_, device_, std::string_view(text, size_t(length))).width();
}

}  // namespace cvn
