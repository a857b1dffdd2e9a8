// Controls of dialogs and windows, addressed by id: edit, push button, list
// box, static and scroll bar. Each one is a Qt widget with the `Control` part
// beside it: its id, its transfer of a buffer to and from the dialog, and its
// check when the dialog closes. Notifications that the system sends to the
// parent as WM_COMMAND go to the parent's `CommandTarget::EvChildNotify`;
// scroll-bar actions go to the nearest `ScrollBarOwner` above (a window) as
// `EvHScroll`/`EvVScroll` with the system's scroll codes.
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;

class QKeyEvent;

namespace zem::ui {

class DC;

// Scroll codes (SB_*); the line and page codes are the same on both axes.
constexpr int SB_LINEUP = 0;
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_ENDSCROLL = 8;

// Id of the OK button of a dialog.
constexpr int IDOK_BUTTON = 1;

enum class TransferDirection { Get = 0, Set = 1, Size = 2 };

class Control {
 public:
  Control(QWidget* self, int id);
  virtual ~Control() = default;
  int Id() const { return id_; }
  // Controls made in code get their id after they are made.
  void SetId(int id) { id_ = id; }
  QWidget* Widget() const { return self_; }
  // The check when the dialog closes; false keeps it open.
  virtual bool CanClose() { return true; }
  // Copies the control's value to (Get) or from (Set) the buffer; answers the
  // number of bytes the value takes in a transfer buffer.
  virtual uint16_t Transfer(void* buffer, TransferDirection direction) { return 0; }

 private:
  QWidget* self_;
  int id_;
};

// The first control with the id among the window's descendants; null when
// there is none.
Control* GetDlgItem(QWidget* parent, int id);
QWidget* GetDlgItemWindow(QWidget* parent, int id);
// Every control below the window passes its check (in creation order; the
// first that fails ends the round).
bool ControlsCanClose(QWidget* parent);

// Tells the parent of the control about a notification (a sent WM_COMMAND).
void NotifyParent(QWidget* control, int id, int code);

// The standard beep (MessageBeep). Tests install a hook that counts them.
void MessageBeep(int type = -1);
void SetBeepHook(std::function<void(int type)> hook);

// Whether the key would change the text of an edit: a character, a line
// break, Backspace or Delete, or cutting, pasting, undoing and redoing.
bool ChangesText(const QKeyEvent& event);
// An edit that is read-only shows the button face behind its text, an
// editable one the colour of edits.
void ShowReadOnlyFace(QWidget* edit, bool readOnly);

// A one-line edit. The text limit counts the terminator, as the system's
// buffers do: a limit of 7 accepts six characters.
class Edit : public QLineEdit, public Control {
 public:
  Edit(QWidget* parent, int id, int textLimit);

  // At most n characters into buffer (n + 1 bytes, CP1252); answers the
  // number copied.
  int GetText(char* buffer, int n) const;
  std::string Text() const;
  void SetText(const char* cp1252);
  bool IsModified() const { return isModified(); }
  void SetModified(bool modified) { setModified(modified); }
  // A vertical scroll bar beside the text (WS_VSCROLL): its arrows send the
  // edit SB_LINEUP and SB_LINEDOWN.
  void SetSpinBar(bool on);
  QScrollBar* SpinBar() const { return spin_; }

  // A typed character (CP1252); true when the edit took it, so it is not
  // inserted.
  virtual bool EvChar(char c) { return false; }
  virtual void EvVScroll(int code) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QScrollBar* spin_ = nullptr;
};

// A push button; a click notifies the parent with code 0 (BN_CLICKED) unless
// the button handles it itself.
class Button : public QPushButton, public Control {
 public:
  Button(QWidget* parent, int id, const char* cp1252Caption = "");
  // The click; the default notifies the parent.
  virtual void BNClicked();
};

// A list box. Tabs in its texts stop at the tab stops in dialog units (a
// quarter of the average character width of the box's font); without stops,
// every 32 units; with one, every that many; beyond the last of several, a
// tab is a blank.
class ListBox : public QListWidget, public Control {
 public:
  ListBox(QWidget* parent, int id);

  int AddString(const char* cp1252);
  int GetCount() const { return count(); }
  std::string GetString(int index) const;
  int GetSelIndex() const { return currentRow(); }
  void SetSelIndex(int index) { setCurrentRow(index); }

  void SetUseTabStops(bool on);
  bool UsesTabStops() const { return useTabStops_; }
  // LB_SETTABSTOPS.
  bool SetTabStops(const std::vector<int32_t>& stops);
  const std::vector<int32_t>& TabStops() const { return tabStops_; }
  // The pixel positions where the pieces of a tabbed text start.
  std::vector<int> TabbedPositions(const std::string& cp1252) const;

  // LBN_DBLCLK.
  virtual void EvDblClk() {}

 private:
  bool useTabStops_ = false;
  std::vector<int32_t> tabStops_;
};

// A static control that draws itself: Paint is called while it paints.
class Static : public QFrame, public Control {
 public:
  Static(QWidget* parent, int id, int textLimit = 0);
  void SetText(const char* cp1252);
  const std::string& Text() const { return text_; }
  virtual void Paint(DC& dc, const QRect& client);

  // InvalidateRect with erasing, and UpdateWindow.
  void Invalidate() { update(); }
  void UpdateWindow() { repaint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string text_;
  int textLimit_;
};

class ScrollBar;

// What hears the actions of the scroll bars below it: the window (window.h)
// of its own bars and of scroll-bar controls placed in it.
class ScrollBarOwner {
 public:
  virtual ~ScrollBarOwner() = default;
  // SB_* codes; thumb: the position while dragging.
  virtual void EvHScroll(int code, int thumb, ScrollBar* bar) = 0;
  virtual void EvVScroll(int code, int thumb, ScrollBar* bar) = 0;
};

// A scroll bar control; its actions go to the nearest ScrollBarOwner above it
// as EvHScroll/EvVScroll.
// Its range is kept as the system keeps it: minimum, maximum and page, the
// thumb running from the minimum to maximum - page + 1.
class ScrollBar : public QScrollBar, public Control {
 public:
  ScrollBar(QWidget* parent, int id, Qt::Orientation orientation);

  struct Info {
    int min = 0, max = 100, page = 0, pos = 0;
  };
  Info GetScrollInfo() const;
  // Sets the range and the page (SetScrollInfo with SIF_RANGE | SIF_PAGE).
  void SetScrollInfo(int min, int max, int page);
  void SetScrollPos(int pos);

 private:
  Info info_;
};

// The system width of a horizontal scroll bar's arrow and the height of a
// horizontal scroll bar (SM_CXHSCROLL, SM_CYHSCROLL).
int SystemScrollArrowWidth();
int SystemScrollBarHeight();

}  // namespace zem::ui
