// The runtime program's start and end: the frame in this process and its
// last line of defence, the report of the window layer's failures, and the
// program itself (ending with 0 when its frame is closed, one instance per
// program file), its message boxes answered through the test build's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "helpers/cvnrun_process.h"
#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/window.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/kernel.h"
#include "runtime/shell/startup.h"
#include "uitest.h"

extern char** environ;

namespace cvn {
namespace {

// A configuration folder of its own and recorded boxes answered in turn.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfig = old;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      shown.push_back(r);
      if (answers.empty()) return zem::ui::IDOK;
      int answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    });
  }
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    if (!savedConfig.empty())
      setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  static TkrApplication* App() {
    return dynamic_cast<TkrApplication*>(zem::ui::Application::Instance());
  }

  test::TempDir config;
  std::string savedConfig;
  std::vector<zem::ui::MessageBoxRequest> shown;
  std::vector<int> answers;
};

TEST_F(KernelTest, FrameOpensAndClosingItEndsWithZero) {
  TkrApplication* app = App();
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
  EXPECT_EQ(app->MainWindow(), nullptr);
}

// A data-source exception that reaches the event dispatch shows its text and
// ends the run with the pressed button; other exceptions do not end it.
TEST_F(KernelTest, ADataSourceExceptionEndsTheRunWithThePressedButton) {
  TkrApplication* app = App();
  zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
    shown.push_back(r);
    return r.caption == "Unbehandelter Fehler in Zemdra" ? zem::ui::IDCANCEL : zem::ui::IDOK;
  });
  QObject scope;
  QTimer::singleShot(50, &scope, [&] {
    zem::ui::PostCall(app->MainWindow(), [] { throw xmsg("anderer Fehler"); });
    zem::ui::PostCall(app->MainWindow(), [] { throw XDataSource(3, -7, "MoveBy"); });
  });
  QTimer::singleShot(20000, &scope, [app] { app->exit(99); });
  EXPECT_EQ(RunRuntimeKernel(*app), zem::ui::IDCANCEL);
  ASSERT_FALSE(shown.empty());
  const zem::ui::MessageBoxRequest box = shown.back();
  EXPECT_EQ(box.text, "MoveBy: Code = -7, TableHdl = 3");
  EXPECT_EQ(box.caption, "Unbehandelter Fehler in Zemdra");
  EXPECT_EQ(box.Buttons(), zem::ui::MB_OKCANCEL);
  // The guard goes with the run.
  size_t boxes = shown.size();
  zem::ui::Guarded([] { throw XDataSource(1, -2, "Post"); });
  EXPECT_EQ(shown.size(), boxes);
}

TEST_F(KernelTest, PlatformErrorsAskWhetherToGoOn) {
  std::vector<int> exits;
  auto saved = ExitProcess;
  ExitProcess = [&](int code) { exits.push_back(code); };
  struct Case {
    int code;
    int answer;
    const char* text;
  } cases[] = {
      {-107, zem::ui::IDYES, "Zugriff auf Tabelle nicht m\xF6glich."},
      {-106, zem::ui::IDYES, "Diese Applikation kann nur einmal gestartet werden."},
      {-5, zem::ui::IDNO,
       "System-Ressourcen reichen nicht aus. (-5). Wenn Sie das Programm fortsetzen, kann es "
       "evtl. zum Absturz kommen. Wollen Sie fortsetzen?"},
  };
  for (const Case& c : cases) {
    shown.clear();
    answers = {c.answer};
    ReportPlatformError(c.code);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.text);
    EXPECT_EQ(shown[0].caption, "Calveron (Ausnahme)");
    EXPECT_EQ(shown[0].Buttons(), zem::ui::MB_YESNO);
    EXPECT_EQ(shown[0].Icon(), zem::ui::MB_ICONHAND);
  }
  ExitProcess = saved;
  EXPECT_EQ(exits, std::vector<int>{-5});
}

TEST(InstanceLockTest, NamesComeFromTheProgramFile) {
  struct {
    const char* file;
    const char* name;
  } cases[] = {{"/opt/x/cvnrun", "CVNRUN(CVN)"},
               {"C:\\X\\cvnrun.exe", "CVNRUN(CVN)"},
               {"Kopie.von.cvnrun", "KOPIE.VON(CVN)"},
               {"/a/b/.hidden", ".HIDDEN(CVN)"}};
  for (const auto& c : cases) EXPECT_EQ(InstanceLockName(c.file), c.name) << c.file;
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

// Whether some process holds the lock of that file.
bool Locked(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// cvnrun (or a copy) with its own lock and configuration folders; its
// message boxes are answered from a file.
class ProgramTest : public ::testing::Test {
 protected:
  pid_t Spawn(const std::string& program, const std::string& boxes) {
    pid_t pid = zem::testing::SpawnCvnrun(program, runtime.path(), config.path(), boxes);
    EXPECT_GT(pid, 0);
    return pid;
  }
  // The exit status, -1 when it did not end in time (it is killed then).
  static int Wait(pid_t pid, int seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() < deadline) {
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  // Waits for the program to hold its lock.
  bool Up(pid_t pid, const std::string& lockName) {
    return test::WaitUntil(
        [&] { return CatchesSigterm(pid) && Locked(runtime.File("zemdra/" + lockName)); }, 60000);
  }

  test::TempDir runtime, config, work;
};

TEST_F(ProgramTest, EndsWithZeroWhenItsFrameIsClosed) {
  test::WriteFile(work.File("boxes"), "");
  pid_t pid = Spawn(ZEM_CVNRUN_PATH, work.File("boxes"));
  bool up = Up(pid, "CVNRUN(CVN)");
  // A request that arrives before the event loop runs waits in the program's
  // pipe until the frame is up.
  kill(pid, up ? SIGTERM : SIGKILL);
  int status = Wait(pid);
  ASSERT_TRUE(up) << "cvnrun did not come up";
  EXPECT_EQ(status, 0);
}

TEST_F(ProgramTest, OnlyOneInstancePerProgramFile) {
  test::WriteFile(work.File("first"), "");
  test::WriteFile(work.File("second"), "");
  test::WriteFile(work.File("copy"), "");
  pid_t first = Spawn(ZEM_CVNRUN_PATH, work.File("first"));
  ASSERT_TRUE(Up(first, "CVNRUN(CVN)"));

  // The same file again: the message, and the end with -106 (150).
  pid_t second = Spawn(ZEM_CVNRUN_PATH, work.File("second"));
  EXPECT_EQ(Wait(second), 150);
  EXPECT_EQ(test::ReadFile(work.File("second.log")),
            "Calveron (Ausnahme)|Diese Applikation kann nur einmal gestartet werden.\n");

  // A copy under another name is another instance.
  std::string copy = work.File("cvnkopie");
  std::filesystem::copy_file(ZEM_CVNRUN_PATH, copy);
  pid_t other = Spawn(copy, work.File("copy"));
  bool otherUp = Up(other, "CVNKOPIE(CVN)");
  kill(other, otherUp ? SIGTERM : SIGKILL);
  EXPECT_TRUE(otherUp);
  EXPECT_EQ(Wait(other), 0);

  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(test::ReadFile(work.File("first.log")).find("Diese Applikation"), std::string::npos);
}

}  // namespace
}  // namespace cvn
