// The clock of the window layer: the date and time the program shows and
// stamps. Tests replace it.
#pragma once

#include <QDateTime>
#include <functional>

namespace zem::ui {

QDateTime Now();
// An empty function restores the system clock.
void SetClock(std::function<QDateTime()> clock);

}  // namespace zem::ui
