// The runtime program opens its empty MDI frame and ends with 0 when it is
// closed: in this process, and as the program itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ui/window.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/kernel.h"

extern char** environ;

namespace cvn {
namespace {

TEST(CvnRunTest, FrameOpensAndClosingItEndsWithZero) {
  auto* app = dynamic_cast<TkrApplication*>(zem::ui::Application::Instance());
  ASSERT_NE(app, nullptr);
  QString title;
  bool visible = false;
  // The timers belong to this test: a time-out left pending would end the
  // event loops of later tests.
  QObject scope;
  QTimer::singleShot(50, &scope, [&] {
    auto* frame = dynamic_cast<zem::ui::MdiFrame*>(app->MainWindow());
    ASSERT_NE(frame, nullptr);
    title = frame->windowTitle();
    visible = frame->isVisible();
    frame->close();
  });
  QTimer::singleShot(20000, &scope, [app] { app->exit(99); });  // never hang
  EXPECT_EQ(RunRuntimeKernel(*app), 0);
  EXPECT_EQ(title, QStringLiteral("CVN Runtime Kernel"));
  EXPECT_TRUE(visible);
}

// Whether the process has its SIGTERM handler installed yet.
bool CatchesSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

TEST(CvnRunTest, ProgramEndsWithZeroWhenItsFrameIsClosed) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char* argv[] = {const_cast<char*>(ZEM_CVNRUN_PATH), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, ZEM_CVNRUN_PATH, nullptr, nullptr, argv, environ), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!CatchesSigterm(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A request that arrives before the event loop runs waits in the program's
  // pipe until the frame is up.
  bool up = CatchesSigterm(pid);
  kill(pid, up ? SIGTERM : SIGKILL);
  int status = 0;
  pid_t done = 0;
  while (done == 0 && std::chrono::steady_clock::now() < deadline) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "cvnrun did not end";
  }
  ASSERT_TRUE(up) << "cvnrun did not come up";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace cvn
