/*
 * Lets tests wait while Qt keeps working, and supplies temporary folders and small file helpers.
 * Waiting means running a nested event loop that a timer ends, so posted calls, timers and windows
 * stay alive meanwhile. The helpers for modal windows work from timers that fire inside the
 * window's own loop, so WhenModalShown must be called before the call that blocks.
 */
#include "uitest.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/ui/eventloop.h"

namespace cvn::test {

void ProcessEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) ProcessEventsFor(5);
  // Asks once more, so a condition met during the last wait still counts.
  return done();
}

bool RunWithTimeout(const std::function<void()>& body, int ms) {
  bool fired = false;
  QTimer watchdog;
  watchdog.setSingleShot(false);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    fired = true;
    // After the first time-out it fires every 50 ms, to reach boxes that body opens later.
    watchdog.setInterval(50);
    while (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
      // A window that refuses to close would make this loop endless; the next tick tries again.
      if (QApplication::activeModalWidget() == modal) break;
    }
    zem::ui::NestedLoop::QuitAll(-1);
  });
  watchdog.start(ms);
  body();
  return !fired;
}

void WhenModalShown(std::function<void(QWidget*)> action, int ms) {
  auto* poll = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, ms, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      // Stopped before action runs, because action may run events itself and must not be called
      // twice.
      poll->stop();
      poll->deleteLater();
      action(modal);
    } else if (clock->elapsed() > ms) {
      poll->stop();
      poll->deleteLater();
    }
  });
  poll->start(10);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zemrt-XXXXXX").string();
  // mkdtemp writes the final name into pattern. On failure path_ stays empty, and the destructor
  // then removes nothing.
  char* made = mkdtemp(pattern.data());
  if (made) path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) {
    // Give back write permission where a test took it away.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace cvn::test
