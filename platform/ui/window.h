// Windows of the program: a plain window, and the MDI frame with its client
// and children. Private messages of the system become virtual calls here:
// `CanClose` on closing, `SetupWindow` on first showing, `ChildActivated` on
// the client when another child becomes active (the hook for menus, tool and
// status bars).
#pragma once

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

#include "platform/ui/timers.h"

namespace zem::ui {

class Window : public QWidget {
 public:
  explicit Window(QWidget* parent = nullptr);
  virtual bool CanClose() { return true; }
  virtual void SetupWindow() {}
  void SetTitle(const char* cp1252);
  TimerTable& Timers() { return timers_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  TimerTable timers_{this};
  bool setUp_ = false;
};

class MdiChild;

class MdiClient : public QMdiArea {
 public:
  explicit MdiClient(QWidget* parent = nullptr);
  // Another child became active (null when none is).
  virtual void ChildActivated(MdiChild* child) {}
  MdiChild* ActiveChild() const;
  void AddChild(MdiChild* child);
  TimerTable& Timers() { return timers_; }

 private:
  TimerTable timers_{this};
};

class MdiChild : public QMdiSubWindow {
 public:
  explicit MdiChild(const char* title = nullptr);
  virtual bool CanClose() { return true; }
  void SetTitle(const char* cp1252);
  MdiClient* Client() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class MdiFrame : public QMainWindow {
 public:
  // The frame takes the client (a plain MdiClient when null).
  MdiFrame(const char* title, MdiClient* client = nullptr);
  MdiClient* Client() const { return client_; }
  virtual bool CanClose() { return true; }
  virtual void SetupWindow() {}
  void SetTitle(const char* cp1252);
  TimerTable& Timers() { return timers_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  MdiClient* client_;
  TimerTable timers_{this};
  bool setUp_ = false;
};

}  // namespace zem::ui
