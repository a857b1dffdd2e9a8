// Windows of the program: a plain window, and the MDI frame with its client
// and children. Private messages of the system become virtual calls here:
// `CanClose` on closing, `SetupWindow` on first showing, `ChildActivated` on
// the client when another child becomes active and `EvMdiActivate` on that
// child. Every one of them takes commands (`CommandTarget`); the frame routes
// a command to the active child, then to the client, and carries the
// decorations: a menu, an accelerator table and bars at its top and bottom.
#pragma once

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/ui/commands.h"
#include "platform/ui/controls.h"
#include "platform/ui/timers.h"

class QKeyEvent;
class QVBoxLayout;

namespace zem::ui {

class AccTable;
class Menu;
class Scroller;

// What a window asks of the scroller it owns (the Scroller of scroller.h and
// the ones made from it): to fit page and bars to a new size, to follow the
// window's own bars, and to be handed out as itself.
class WindowScroller {
 public:
  virtual ~WindowScroller() = default;
  virtual void SetPageSize() = 0;
  virtual void SetSBarRange() = 0;
  virtual void HScroll(int code, int thumb) = 0;
  virtual void VScroll(int code, int thumb) = 0;
  virtual Scroller* AsScroller() = 0;
};

class Window : public QWidget, public CommandTarget, public ScrollBarOwner {
 public:
  explicit Window(QWidget* parent = nullptr);
  ~Window() override;
  virtual bool CanClose() { return true; }
  virtual void SetupWindow() {}
  // Runs SetupWindow now (before the window is first shown); once.
  void Create();
  bool IsSetUp() const { return setUp_; }
  void SetTitle(const char* cp1252);
  // The title as the program keeps it (CP1252).
  std::string Title() const;
  TimerTable& Timers() { return timers_; }

  // Scroll-bar actions of the window's own bars and of scroll-bar controls
  // below it (SB_* codes; thumb: the position while dragging). The default
  // hands the window's own bars to its scroller.
  void EvHScroll(int code, int thumb, ScrollBar* bar) override;
  void EvVScroll(int code, int thumb, ScrollBar* bar) override;

  // A key that this window (or a window inside it that has the focus) uses
  // itself before the frame's accelerators see it, as a window's own key
  // handling comes before the frame's.
  virtual bool WantsKey(const QKeyEvent& event) const { return false; }

  // The window's own scroll bars (WS_HSCROLL, WS_VSCROLL) at its right and
  // lower edge; null while off.
  void SetScrollBars(bool horizontal, bool vertical);
  // A window's own scroll bar shows only while it has a range to scroll:
  // one whose range is empty is hidden and leaves its room to the client.
  void ShowScrollBars(bool horizontal, bool vertical);
  ScrollBar* HorizontalBar() const { return hBar_; }
  ScrollBar* VerticalBar() const { return vBar_; }
  // The part of the window inside its own scroll bars.
  QRect ClientRect() const;

  // The window takes the scroller (null removes it).
  void SetScroller(WindowScroller* scroller);
  Scroller* GetScroller() const { return scroller_ ? scroller_->AsScroller() : nullptr; }

  // InvalidateRect with erasing; UpdateWindow paints what is invalid at once.
  void Invalidate() { update(); }
  void UpdateWindow() { repaint(); }
  // ScrollWindowEx: moves the rectangle's contents (and the child windows in
  // it) and invalidates the uncovered part.
  void ScrollWindow(int dx, int dy, const QRect& rect);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceScrollBars();

  TimerTable timers_{this};
  bool setUp_ = false;
  ScrollBar* hBar_ = nullptr;
  ScrollBar* vBar_ = nullptr;
  WindowScroller* scroller_ = nullptr;
};

class MdiChild;

class MdiClient : public QMdiArea, public CommandTarget {
 public:
  explicit MdiClient(QWidget* parent = nullptr);
  // Another child became active (null when none is).
  virtual void ChildActivated(MdiChild* child) {}
  // Runs once, when the client is first shown.
  virtual void SetupWindow() {}
  MdiChild* ActiveChild() const;
  // Adds and shows the child, maximised when asked. A child not given a
  // size gets its content's (or a default), one not given a place is
  // cascaded below the others.
  void AddChild(MdiChild* child, bool maximized = false);
  // Lays the shown children one over the other, each a title bar's height
  // lower and to the right of the one before, the active one on top; each
  // keeps its size, made smaller only where it would not fit the area.
  void CascadeChildren();
  TimerTable& Timers() { return timers_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PlaceNewChild(MdiChild* child, bool size, bool move);

  TimerTable timers_{this};
  bool setUp_ = false;
};

class MdiChild : public QMdiSubWindow, public CommandTarget {
 public:
  explicit MdiChild(const char* title = nullptr);
  virtual bool CanClose() { return true; }
  // The child became the active one.
  virtual void EvMdiActivate() {}
  void SetTitle(const char* cp1252);
  MdiClient* Client() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class MdiFrame : public QMainWindow, public CommandTarget {
 public:
  enum class Location { Top, Bottom };

  // The frame takes the client (a plain MdiClient when null).
  MdiFrame(const char* title, MdiClient* client = nullptr);
  ~MdiFrame() override;
  MdiClient* Client() const { return client_; }
  virtual bool CanClose() { return true; }
  virtual void SetupWindow() {}
  void SetTitle(const char* cp1252);
  TimerTable& Timers() { return timers_; }

  // The active child, then the client.
  bool EvCommand(int id) override;
  void EvCommandEnable(CommandEnabler& enabler) override;

  // A decoration (a bar) at the top or bottom of the frame, around the client;
  // inserting one that is there already changes nothing.
  void Insert(QWidget* decoration, Location location);
  // Installs the menu and deletes the previous one; false for a null menu.
  bool SetMenu(std::unique_ptr<Menu> menu);
  Menu* GetMenu() const { return menu_.get(); }
  // Replaces (and deletes) the accelerator table.
  void SetAccelerators(std::unique_ptr<AccTable> table);
  AccTable* Accelerators() const { return accelerators_.get(); }
  // Lays the frame out again after its decorations changed.
  void Layout();

  // A key for a window of this frame before that window sees it; true when
  // the key was used. The default translates the accelerator table.
  virtual bool PreProcessKey(const QKeyEvent& event);
  // A help request (F1): from a menu item with its command id, else with the
  // window's context id (0).
  virtual void EvHelp(bool fromMenu, int id) {}
  // An entry of the menu was hovered or selected with the keys: its command
  // id, 0 for a popup or when the menu closed.
  virtual void MenuSelect(int id) {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The frame active again (a box, a dialog, a progress window closed): the
  // child the user worked in gets the keys again, not the first child.
  bool event(QEvent* event) override;

 private:
  bool OwnsWidget(QObject* object) const;

  MdiClient* client_;
  QPointer<QMdiSubWindow> lastActive_;
  QVBoxLayout* top_;
  QVBoxLayout* bottom_;
  std::unique_ptr<Menu> menu_;
  std::unique_ptr<AccTable> accelerators_;
  TimerTable timers_{this};
  bool setUp_ = false;
};

}  // namespace zem::ui
