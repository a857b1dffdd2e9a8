// Commands of menus, accelerators and tool bars: a window that takes commands
// is a command target. A command goes to `EvCommand`; the enabling of a
// button or menu item is asked through `EvCommandEnable` with an enabler that
// the first window to know the command answers. A posted command is a queued
// call of the target's `EvCommand`.
#pragma once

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

}  // namespace zem::ui
