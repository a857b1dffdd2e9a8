#include "platform/ui/eventloop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <algorithm>
#include <vector>

namespace zem::ui {

namespace {
std::vector<NestedLoop*>& Running() {
  static std::vector<NestedLoop*> loops;
  return loops;
}
}  // namespace

struct NestedLoop::Impl {
  QEventLoop loop;
  bool running = false;
  bool quitEarly = false;
  int code = 0;
};

NestedLoop::NestedLoop() : impl_(new Impl) {}

NestedLoop::~NestedLoop() {
  auto& loops = Running();
  loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
  delete impl_;
}

int NestedLoop::Run() {
  if (impl_->quitEarly) return impl_->code;
  impl_->running = true;
  Running().push_back(this);
  int code = impl_->loop.exec();
  auto& loops = Running();
  loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
  impl_->running = false;
  return code;
}

void NestedLoop::Quit(int code) {
  impl_->code = code;
  if (impl_->running)
    impl_->loop.exit(code);
  else
    impl_->quitEarly = true;  // quit before the loop started: Run returns at once
}

bool NestedLoop::IsRunning() const {
  return impl_->running;
}

void NestedLoop::QuitAll(int code) {
  for (NestedLoop* loop : std::vector<NestedLoop*>(Running())) loop->Quit(code);
}

namespace {
class TimerDropper : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Timer; }
};
}  // namespace

void PumpWaitingMessages() {
  if (!QCoreApplication::instance()) return;
  TimerDropper dropper;
  QCoreApplication::instance()->installEventFilter(&dropper);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::instance()->removeEventFilter(&dropper);
}

}  // namespace zem::ui
