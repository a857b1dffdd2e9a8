// Test helpers for code that runs event loops: every wait has a time-out, so a
// test never hangs on a modal box or a nested loop.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace cvn::test {

// Runs the event loop for about ms milliseconds.
void ProcessEventsFor(int ms);

// Runs the event loop until done() answers true or ms pass; answers done().
bool WaitUntil(const std::function<bool()>& done, int ms);

// Runs body, which may enter modal boxes and nested loops. When it has not
// returned after ms, every modal window is closed and every nested loop ended
// (repeatedly, until body returns). Answers false when that was needed.
bool RunWithTimeout(const std::function<void()>& body, int ms);

// Calls action once with the first modal window that shows up (polled every
// 10 ms; gives up after ms).
void WhenModalShown(std::function<void(QWidget*)> action, int ms = 5000);

// A fresh temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Whether the program can be found on the path (tests that compare with
// other tools skip without them).
bool HaveProgram(const char* name);

}  // namespace cvn::test
