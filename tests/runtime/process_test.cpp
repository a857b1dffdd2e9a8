#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "runtime/krlib/win/krprocess.h"
#include "uitest.h"

namespace cvn {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main.show();
    zem::ui::Application::Instance()->SetMainWindow(&main);
  }
  void TearDown() override {
    zem::ui::Application::Instance()->SetMainWindow(nullptr);
    main.close();
  }
  zem::ui::Window main;
};

// While the started program runs, timers keep firing and the main window
// takes no input; afterwards it is enabled again.
TEST_F(ProcessTest, WaitKeepsTheEventLoopRunning) {
  int ticks = 0;
  bool disabledMeanwhile = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ticks++;
    if (!main.isEnabled()) disabledMeanwhile = true;
  });
  timer.start(50);
  int32_t result = -9;
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(
      test::RunWithTimeout([&] { result = StartProcessAndWait("/bin/sleep 1", true, 1); }, 20000));
  EXPECT_EQ(result, 0);
  EXPECT_GE(clock.elapsed(), 900);
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_TRUE(main.isEnabled());
}

TEST_F(ProcessTest, StartFailureAnswersMinusOne) {
  EXPECT_EQ(StartProcessAndWait("/nonexistent/program", true, 1), -1);
  EXPECT_EQ(StartProcessAndWait("", true, 1), -1);
  EXPECT_TRUE(main.isEnabled());
}

TEST_F(ProcessTest, WithoutWaitReturnsAtOnce) {
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(StartProcessAndWait("sleep 1", false, 0), 0);  // found on PATH
  EXPECT_LT(clock.elapsed(), 900);
}

// Arguments are split by the Windows rules; no shell sees them.
TEST_F(ProcessTest, ArgumentsReachTheProgramWithoutAShell) {
  test::TempDir dir;
  std::string line = "/usr/bin/touch \"" + dir.File("a b") + "\" " + dir.File("c;d");
  EXPECT_TRUE(test::RunWithTimeout(
      [&] { EXPECT_EQ(StartProcessAndWait(line.c_str(), true, 1), 0); }, 20000));
  struct stat st;
  EXPECT_EQ(stat(dir.File("a b").c_str(), &st), 0);
  EXPECT_EQ(stat(dir.File("c;d").c_str(), &st), 0);
}

// The started program inherits no descriptors beyond the standard three.
TEST_F(ProcessTest, NoInheritedDescriptors) {
  test::TempDir dir;
  int file = open(dir.File("open").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  int leaked = fcntl(file, F_DUPFD, 100);  // the copy is not closed on exec
  close(file);
  ASSERT_GE(leaked, 100);
  std::string list = dir.File("fds");
  std::string line = "/bin/sh -c \"ls /proc/self/fd/ > " + list + "\"";
  EXPECT_TRUE(test::RunWithTimeout(
      [&] { EXPECT_EQ(StartProcessAndWait(line.c_str(), true, 1), 0); }, 20000));
  close(leaked);
  std::string fds = test::ReadFile(list);
  EXPECT_NE(fds.find("2\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find(std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

}  // namespace
}  // namespace cvn
