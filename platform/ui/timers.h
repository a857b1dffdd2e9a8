// Timers by id, as windows of the system keep them: setting an id again
// restarts it with the new period; the callback gets the id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

class QObject;
class QTimer;

namespace zem::ui {

class TimerTable {
 public:
  using Callback = std::function<void(int id)>;
  explicit TimerTable(QObject* owner) : owner_(owner) {}
  ~TimerTable();
  TimerTable(const TimerTable&) = delete;
  TimerTable& operator=(const TimerTable&) = delete;

  void SetTimer(int id, int milliseconds, Callback callback);
  void KillTimer(int id);
  bool IsRunning(int id) const { return timers_.count(id) != 0; }
  // The period of a running timer in milliseconds; -1 when it does not run.
  int Interval(int id) const;

 private:
  friend struct HeldTimers;
  // A timer set while the clock is held: when it falls due next, and its
  // callback.
  struct Held {
    int64_t due;
    Callback callback;
  };

  QObject* owner_;
  std::map<int, QTimer*> timers_;
  std::map<int, Held> held_;
};

// The timers' clock for tests. While it is held, timers set from then on do
// not run by themselves: AdvanceTimers moves the clock on and runs, in the
// order in which they fall due, the callbacks of those whose period has
// elapsed meanwhile (a timer as often as its period fits). Letting the clock
// go starts the held timers in real time.
void HoldTimerClock(bool hold);
void AdvanceTimers(int milliseconds);

}  // namespace zem::ui
