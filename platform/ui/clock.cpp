/*
 * Answers the current time from a replaceable function, or the system's local time while none is
 * set.
 */
#include "platform/ui/clock.h"

namespace zem::ui {

namespace {
std::function<QDateTime()>& Clock() {
  static std::function<QDateTime()> clock;
  return clock;
}
}  // namespace

QDateTime Now() {
  return Clock() ? Clock()() : QDateTime::currentDateTime();
}
void SetClock(std::function<QDateTime()> clock) {
  Clock() = std::move(clock);
}

}  // namespace zem::ui
