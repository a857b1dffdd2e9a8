#include "platform/ui/commands.h"

#include <QPointer>
#include <QWidget>

#include "platform/ui/application.h"

namespace zem::ui {

CommandTarget* FindCommandTarget(QWidget* window) {
  for (; window; window = window->parentWidget())
    if (auto* target = dynamic_cast<CommandTarget*>(window)) return target;
  return nullptr;
}

void PostCommand(QWidget* target, int id) {
  if (!target) return;
  QPointer<QWidget> guard(target);
  PostCall(target, [guard, id] {
    if (!guard) return;
    if (auto* commands = dynamic_cast<CommandTarget*>(guard.data())) commands->EvCommand(id);
  });
}

}  // namespace zem::ui
