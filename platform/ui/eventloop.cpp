/*
 * Runs Qt event loops nested inside a caller and, apart from that, drains waiting events once
 * under a filter. A loop enters one shared list when its Run starts waiting and leaves it when Run
 * gets control back; QuitAll and AnyRunning work from that list. PumpWaitingMessages does not
 * touch the list: it sets a filter on the whole application for one round of event handling and
 * then takes it off.
 */
#include "platform/ui/eventloop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>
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
  // The early-quit flag is not cleared here, so later calls of Run return at once as well.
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
  // The walk uses a copy, so it does not depend on the shared list staying unchanged. Quit only
  // asks a loop to end: its entry stays until its own Run resumes, the innermost first.
  for (NestedLoop* loop : std::vector<NestedLoop*>(Running())) loop->Quit(code);
}

bool NestedLoop::AnyRunning() {
  return !Running().empty();
}

namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::Close:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

class TimerDropper : public QObject {
 public:
  explicit TimerDropper(QWidget* inputWindow) : inputWindow_(inputWindow) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning true stops the event before its receiver sees it.
    if (event->type() == QEvent::Timer) return true;
    if (!inputWindow_ || !IsUserInput(event->type())) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Input for a window object reaches its widget next and is judged there;
    // a shortcut goes to its action, which belongs to no window: dropped.
    if (!widget) return event->type() == QEvent::Shortcut;
    if (widget == inputWindow_ || inputWindow_->isAncestorOf(widget)) return false;
    // A dropped close request must not count as agreed to.
    event->ignore();
    return true;
  }

 private:
  // Becomes null if the window is destroyed while events are handled; from then on only timer
  // events are dropped.
  QPointer<QWidget> inputWindow_;
};

}  // namespace

void PumpWaitingMessages(QWidget* inputWindow) {
  if (!QCoreApplication::instance()) return;
  TimerDropper dropper(inputWindow);
  QCoreApplication::instance()->installEventFilter(&dropper);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::instance()->removeEventFilter(&dropper);
}

}  // namespace zem::ui
