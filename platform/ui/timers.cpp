/*
 * Keeps Qt timers by id and, while the shared clock is held, steps them by hand instead of in real
 * time. SetTimer creates a QTimer either way; under a held clock it stays unstarted, and its due
 * time and callback are recorded in the table, which joins a shared set. Advance then picks the
 * earliest due entry again and again and runs its callback. Letting the clock go starts the
 * recorded timers and empties the records.
 */
#include "platform/ui/timers.h"

#include <QTimer>
#include <algorithm>
#include <limits>
#include <set>

#include "platform/ui/application.h"

namespace zem::ui {

// The held clock: its time, and the tables with held timers.
struct HeldTimers {
  static bool held;
  static int64_t now;
  static std::set<TimerTable*> tables;

  // The held timer that falls due first, at the latest at the time given.
  static bool Next(int64_t latest, TimerTable*& table, int& id) {
    int64_t first = std::numeric_limits<int64_t>::max();
    table = nullptr;
    // On equal due times the first entry met wins, so within one table the lower id runs first.
    for (TimerTable* t : tables)
      for (auto& [i, entry] : t->held_)
        if (entry.due <= latest && entry.due < first) {
          first = entry.due;
          table = t;
          id = i;
        }
    return table != nullptr;
  }
  static void Hold(bool hold);
  static void Advance(int milliseconds);
};

bool HeldTimers::held = false;
int64_t HeldTimers::now = 0;
std::set<TimerTable*> HeldTimers::tables;

TimerTable::~TimerTable() {
  // The set holds plain pointers that Next follows, so a table leaves it before it dies.
  HeldTimers::tables.erase(this);
  for (auto& [id, timer] : timers_) delete timer;
}

void TimerTable::SetTimer(int id, int milliseconds, Callback callback) {
  KillTimer(id);
  auto* timer = new QTimer(owner_);
  timer->setInterval(milliseconds < 0 ? 0 : milliseconds);
  timers_[id] = timer;
  if (HeldTimers::held) {
    held_[id] = {HeldTimers::now + std::max(1, timer->interval()), callback};
    HeldTimers::tables.insert(this);
  }
  QObject::connect(timer, &QTimer::timeout, timer,
                   [id, callback = std::move(callback)] { Guarded([&] { callback(id); }); });
  if (!HeldTimers::held) timer->start();
}

int TimerTable::Interval(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second->interval();
}

void TimerTable::KillTimer(int id) {
  held_.erase(id);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();  // the timer's own callback may be running
  timers_.erase(it);
}

void HeldTimers::Hold(bool hold) {
  if (hold == HeldTimers::held) return;
  HeldTimers::held = hold;
  if (hold) return;
  for (TimerTable* table : HeldTimers::tables) {
    for (auto& [id, entry] : table->held_)
      if (auto it = table->timers_.find(id); it != table->timers_.end()) it->second->start();
    table->held_.clear();
  }
  HeldTimers::tables.clear();
}

void HeldTimers::Advance(int milliseconds) {
  const int64_t end = HeldTimers::now + std::max(0, milliseconds);
  TimerTable* table = nullptr;
  int id = 0;
  while (HeldTimers::Next(end, table, id)) {
    TimerTable::Held& entry = table->held_[id];
    HeldTimers::now = entry.due;
    // Moved on before the callback runs, so a kill or restart from inside it stands. With period
    // 100, advancing 250 from 0 runs it at 100 and 200 and leaves 300 pending. The minimum of 1
    // keeps a zero period from looping forever.
    entry.due += std::max(1, table->Interval(id));
    // The callback may kill its timer or end its table.
    TimerTable::Callback callback = entry.callback;
    Guarded([&] { callback(id); });
  }
  HeldTimers::now = end;
}

void HoldTimerClock(bool hold) {
  HeldTimers::Hold(hold);
}

void AdvanceTimers(int milliseconds) {
  HeldTimers::Advance(milliseconds);
}

}  // namespace zem::ui
