// Commands of menus, accelerators and tool bars: a window that takes commands
// is a command target. A command goes to `EvCommand`; the enabling of a
// button or menu item is asked through `EvCommandEnable` with an enabler that
// the first window to know the command answers. A posted command is a queued
// call of the target's `EvCommand`.
//
// A command may run an event loop of its own (a box, a dialog, a wizard, the
// print preview) while the menu entry, key or button that started it is
// still on the stack. Menu bars, menu entries and windows that a command
// replaces or closes therefore live until the outermost command has
// returned: `DeleteAfterCommands` instead of deleteLater, whose deletion a
// nested event loop may carry out.
#pragma once

#include <functional>

class QObject;
class QWidget;

namespace zem::ui {

class CommandEnabler {
 public:
  explicit CommandEnabler(int id) : id_(id) {}
  int Id() const { return id_; }
  void Enable(bool enable) {
    enabled_ = enable;
    handled_ = true;
  }
  bool Enabled() const { return enabled_; }
  // Whether some window answered; an enabler nobody answers stays enabled.
  bool Handled() const { return handled_; }
  // The item's check mark: 0 off, 1 on; -1 (the default) leaves it alone.
  void SetCheck(int state) { check_ = state; }
  int Check() const { return check_; }

 private:
  int id_;
  bool enabled_ = true;
  bool handled_ = false;
  int check_ = -1;
};

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  // Answers true when the command was handled.
  virtual bool EvCommand(int id) { return false; }
  virtual void EvCommandEnable(CommandEnabler& enabler) {}
  // A control below the window tells it something (WM_COMMAND from a child):
  // the control's id, its notification code and the control itself. Answers
  // true when it was handled.
  virtual bool EvChildNotify(int id, int code, QWidget* control) { return false; }
};

// The nearest window from `window` upwards that takes commands; null when none.
CommandTarget* FindCommandTarget(QWidget* window);

// Queues the command for the target window; dropped when the window is
// destroyed first or takes no commands.
void PostCommand(QWidget* target, int id);

// A test harness's watch on posted commands: told the id of each one once it
// was carried out or dropped (an empty function ends the watch).
void WatchPostedCommands(std::function<void(int id)> watcher);

// A command being carried out, for its lifetime: DispatchCommand holds one,
// and so does whatever runs a command of its own (a dialog's button, a form
// button's macro).
class CommandDispatch {
 public:
  CommandDispatch();
  // The outermost one releases what was kept meanwhile.
  ~CommandDispatch();
  CommandDispatch(const CommandDispatch&) = delete;
  CommandDispatch& operator=(const CommandDispatch&) = delete;
  // How many commands are being carried out, one inside the other.
  static int Depth();
};

// Hands the command to the target's EvCommand inside a CommandDispatch: the
// one way in for a menu entry, a key, a posted command, a button, a dialog
// control, a popup menu and the wizard's buttons. Answers EvCommand's answer.
bool DispatchCommand(CommandTarget& target, int id);

// Deletes the object after the event being handled (deleteLater); while a
// command is carried out, only once the outermost one has returned. An
// object deleted meanwhile by its owner is left alone.
void DeleteAfterCommands(QObject* object);

}  // namespace zem::ui
