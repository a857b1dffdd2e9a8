// Nested event loops: waits that keep the program's windows painting and its
// timers running (modal boxes and dialogs, waiting for a started program).
// Every running nested loop is registered, so that a watchdog can end them all.
#pragma once

class QWidget;

namespace zem::ui {

class NestedLoop {
 public:
  NestedLoop();
  ~NestedLoop();
  NestedLoop(const NestedLoop&) = delete;
  NestedLoop& operator=(const NestedLoop&) = delete;

  // Runs until Quit; answers the code given to Quit.
  int Run();
  void Quit(int code = 0);
  bool IsRunning() const;

  // Ends every running nested loop with the given code.
  static void QuitAll(int code);
  // Whether a nested loop runs (one told to quit runs until control is
  // back in it).
  static bool AnyRunning();

 private:
  struct Impl;
  Impl* impl_;
};

// Handles every message that waits now, in the middle of a long operation, so
// that windows repaint and buttons work. Timer messages that come due
// meanwhile are dropped, not delayed: no timer handler runs inside the
// operation. With an input window, user input (keys, clicks, the wheel,
// close requests) reaches only that window and its children; input for any
// other window is dropped, so that no other command starts inside the
// operation.
void PumpWaitingMessages(QWidget* inputWindow = nullptr);

}  // namespace zem::ui
