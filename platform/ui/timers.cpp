#include "platform/ui/timers.h"

#include <QTimer>

#include "platform/ui/application.h"

namespace zem::ui {

TimerTable::~TimerTable() {
  for (auto& [id, timer] : timers_) delete timer;
}

void TimerTable::SetTimer(int id, int milliseconds, Callback callback) {
  KillTimer(id);
  auto* timer = new QTimer(owner_);
  timer->setInterval(milliseconds < 0 ? 0 : milliseconds);
  QObject::connect(timer, &QTimer::timeout, timer,
                   [id, callback = std::move(callback)] { Guarded([&] { callback(id); }); });
  timers_[id] = timer;
  timer->start();
}

int TimerTable::Interval(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second->interval();
}

void TimerTable::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();  // the timer's own callback may be running
  timers_.erase(it);
}

}  // namespace zem::ui
