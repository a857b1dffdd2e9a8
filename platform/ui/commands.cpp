#include "platform/ui/commands.h"

#include <QPointer>
#include <QWidget>
#include <vector>

#include "platform/ui/application.h"

namespace zem::ui {

CommandTarget* FindCommandTarget(QWidget* window) {
  for (; window; window = window->parentWidget())
    if (auto* target = dynamic_cast<CommandTarget*>(window)) return target;
  return nullptr;
}

namespace {

std::function<void(int)>& PostedWatcher() {
  static std::function<void(int)> watcher;
  return watcher;
}

}  // namespace

void PostCommand(QWidget* target, int id) {
  if (!target) return;
  QPointer<QWidget> guard(target);
  PostCall(target, [guard, id] {
    if (guard)
      if (auto* commands = dynamic_cast<CommandTarget*>(guard.data()))
        DispatchCommand(*commands, id);
    if (PostedWatcher()) PostedWatcher()(id);
  });
}

void WatchPostedCommands(std::function<void(int id)> watcher) {
  PostedWatcher() = std::move(watcher);
}

namespace {

// Commands of the window thread being carried out, and what they left to
// delete.
int dispatchDepth = 0;

std::vector<QPointer<QObject>>& Kept() {
  static std::vector<QPointer<QObject>> kept;
  return kept;
}

}  // namespace

CommandDispatch::CommandDispatch() {
  ++dispatchDepth;
}

CommandDispatch::~CommandDispatch() {
  if (--dispatchDepth > 0) return;
  // The outermost command's own menu (or window) is still below this on the
  // stack: the deletion comes after the event being handled.
  std::vector<QPointer<QObject>> kept;
  kept.swap(Kept());
  for (const QPointer<QObject>& object : kept)
    if (object) object->deleteLater();
}

int CommandDispatch::Depth() {
  return dispatchDepth;
}

bool DispatchCommand(CommandTarget& target, int id) {
  CommandDispatch dispatch;
  return target.EvCommand(id);
}

void DeleteAfterCommands(QObject* object) {
  if (!object) return;
  if (dispatchDepth > 0)
    Kept().emplace_back(object);
  else
    object->deleteLater();
}

}  // namespace zem::ui
