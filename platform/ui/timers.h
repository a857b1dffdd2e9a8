// Timers by id, as windows of the system keep them: setting an id again
// restarts it with the new period; the callback gets the id.
#pragma once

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
  QObject* owner_;
  std::map<int, QTimer*> timers_;
};

}  // namespace zem::ui
