// Gadget windows: bars (tool bar, status bar) made of gadgets, small drawn
// parts that are not windows of their own. The window lays its gadgets out in
// a row (or a column), paints them, hands them the mouse and, when the
// program is idle, asks the command target above it whether each gadget's
// command is enabled. Button gadgets post their command to that target.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/timers.h"

class QPainter;

namespace zem::ui {

class CommandTarget;
class GadgetWindow;

// The interface colours of the system.
enum class SysColor { ButtonFace, ButtonShadow, ButtonHighlight, ButtonText };
QColor GetSysColor(SysColor which);

// A one-pixel frame: highlight at the top and left, shadow at the bottom and
// right when raised; the other way round when sunken.
void DrawEdge(QPainter& painter, const QRect& rect, bool raised);

// The font of gadget windows at a point size.
QFont GadgetWindowFont(int pointSize, bool bold = false, bool italic = false);

class Gadget {
 public:
  enum class BorderStyle { None, Plain, Raised, Recessed };
  struct Borders {
    int left = 0, top = 0, right = 0, bottom = 0;
  };

  explicit Gadget(int id = 0, BorderStyle style = BorderStyle::None);
  virtual ~Gadget() = default;
  Gadget(const Gadget&) = delete;
  Gadget& operator=(const Gadget&) = delete;

  int Id() const { return id_; }
  GadgetWindow* Window() const { return window_; }
  const QRect& Bounds() const { return bounds_; }
  void SetBounds(const QRect& bounds) { bounds_ = bounds; }
  // The size kept in the directions that do not shrink-wrap.
  void SetSize(const QSize& size) { bounds_.setSize(size); }
  void SetShrinkWrap(bool width, bool height) {
    shrinkWrapWidth_ = width;
    shrinkWrapHeight_ = height;
  }
  bool ShrinkWrapWidth() const { return shrinkWrapWidth_; }
  bool ShrinkWrapHeight() const { return shrinkWrapHeight_; }
  // Takes the width that the other gadgets leave (one per window).
  bool WideAsPossible = false;

  void SetBorderStyle(BorderStyle style);
  BorderStyle GetBorderStyle() const { return style_; }
  void SetBorders(const Borders& borders) { borders_ = borders; }
  const Borders& GetBorders() const { return borders_; }
  QRect InnerRect() const;

  // The borders and the inner size in the shrink-wrapping directions, the
  // kept size in the others.
  virtual QSize DesiredSize();
  virtual void Paint(QPainter& painter);
  void PaintBorder(QPainter& painter);

  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enable);
  // Asked while the program is idle; the default does nothing.
  virtual void CommandEnable() {}

  virtual void MouseEnter(const QPoint&) {}
  virtual void MouseLeave(const QPoint&) {}
  virtual void MouseMove(const QPoint&) {}
  virtual void LButtonDown(const QPoint&) {}
  virtual void LButtonUp(const QPoint&) {}
  // The window's repeat timer, while this gadget holds the mouse.
  virtual void RepeatTick() {}

  void Invalidate();

 protected:
  virtual QSize InnerSize() { return QSize(0, 0); }

 private:
  friend class GadgetWindow;
  int id_;
  GadgetWindow* window_ = nullptr;
  QRect bounds_;
  Borders borders_;
  BorderStyle style_ = BorderStyle::None;
  bool shrinkWrapWidth_ = true;
  bool shrinkWrapHeight_ = true;
  bool enabled_ = true;
};

// Blank space between gadgets.
class SeparatorGadget : public Gadget {
 public:
  explicit SeparatorGadget(int size = 6);

 protected:
  QSize InnerSize() override { return QSize(size_, size_); }

 private:
  int size_;
};

// A text of a given width in characters (each as wide as a capital).
class TextGadget : public Gadget {
 public:
  enum class Align { Left, Center, Right };
  TextGadget(int id, BorderStyle style, Align align, int numChars, const char* cp1252 = "");
  void SetText(const char* cp1252);
  const std::string& Text() const { return text_; }
  int NumChars() const { return numChars_; }
  void Paint(QPainter& painter) override;

 protected:
  QSize InnerSize() override;

 private:
  Align align_;
  int numChars_;
  std::string text_;
};

// A glyph button that sends its command when released over it; with repeat
// it sends the command while it is held down.
class ButtonGadget : public Gadget {
 public:
  enum class Type { Command, Exclusive, NonExclusive };
  enum class State { Up, Down, Indeterminate };
  ButtonGadget(QImage glyph, int commandId, Type type = Type::Command, bool enabled = true,
               State state = State::Up, bool repeat = false);

  State GetState() const { return state_; }
  void SetState(State state);
  bool IsPressed() const { return pressed_; }
  bool Repeats() const { return repeat_; }
  const QImage& Glyph() const { return glyph_; }
  void CommandEnable() override;
  void Paint(QPainter& painter) override;
  void LButtonDown(const QPoint& point) override;
  void MouseMove(const QPoint& point) override;
  void LButtonUp(const QPoint& point) override;
  void RepeatTick() override;

  static constexpr int kRepeatDelay = 400;  // ms before the first repeat
  static constexpr int kRepeatRate = 100;   // ms between repeats

 protected:
  QSize InnerSize() override;
  // The picture to draw (the resource glyph by default).
  virtual QImage GetGlyph() { return glyph_; }
  void PaintGlyph(QPainter& painter);

 private:
  void Activate();

  QImage glyph_;
  Type type_;
  State state_;
  bool repeat_;
  bool pressed_ = false;
};

// A keyboard mode (Caps Lock, Num Lock, Scroll Lock), drawn dim while off.
class ModeIndicator : public Gadget {
 public:
  enum Mode { CapsLock = 0x02, NumLock = 0x04, ScrollLock = 0x08 };
  explicit ModeIndicator(Mode mode);
  Mode GetMode() const { return mode_; }
  const char* Label() const;
  void Paint(QPainter& painter) override;
  void CommandEnable() override;

 protected:
  QSize InnerSize() override;

 private:
  Mode mode_;
  bool on_ = false;
};

// probe(mode) -> whether the mode is on; without one the keyboard's own
// state is read where the window system tells it (X11), else the indicators
// stay dim.
void SetModeIndicatorProbe(std::function<bool(ModeIndicator::Mode)> probe);
// The keyboard's lock state on X11; false where it cannot be read.
bool KeyboardLockOn(ModeIndicator::Mode mode);

class GadgetWindow : public QWidget {
 public:
  enum class Direction { Horizontal, Vertical };
  enum class Placement { Before, After };
  struct Margins {
    int left = 2, top = 2, right = 2, bottom = 2;
  };
  static constexpr int kRepeatTimer = 1;

  GadgetWindow(QWidget* parent, Direction direction, const QFont& font);
  ~GadgetWindow() override;

  Direction GetDirection() const { return direction_; }
  // Without a sibling: After appends, Before puts the gadget first. The
  // window owns its gadgets.
  void Insert(Gadget* gadget, Placement placement = Placement::After, Gadget* sibling = nullptr);
  // Takes the gadget out; the caller owns it.
  Gadget* Remove(Gadget* gadget);
  int GadgetCount() const { return int(gadgets_.size()); }
  Gadget* GadgetAt(int index) const;
  Gadget* GadgetWithId(int id) const;
  int IndexOf(const Gadget* gadget) const;
  Gadget* GadgetFromPoint(const QPoint& point) const;

  // Sizes the window and tiles the gadgets again, then repaints.
  virtual void LayoutSession();
  // The margins and the gadgets' desired sizes; 0 x 0 without gadgets.
  virtual QSize DesiredSize();
  // Sets every gadget's bounds in a row (column).
  void TileGadgets();
  // Called between tiling one gadget and the next; may move the origin.
  virtual void PositionGadget(Gadget* previous, Gadget* next, QPoint& origin) {}
  virtual void Paint(QPainter& painter, const QRect& dirty);
  // Command enabling of every gadget; the window runs it when the program
  // becomes idle.
  virtual void IdleAction();

  bool ShrinkWrapWidth = false;
  bool ShrinkWrapHeight = true;
  Margins GadgetMargins;

  // The window that takes the gadgets' commands (the nearest command target
  // above the bar).
  QWidget* CommandWindow() const;
  CommandTarget* Target() const;
  TimerTable& Timers() { return timers_; }
  Gadget* Capture() const { return capture_; }
  void SetCapture(Gadget* gadget) { capture_ = gadget; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Direction direction_;
  std::vector<Gadget*> gadgets_;
  Gadget* capture_ = nullptr;
  Gadget* atMouse_ = nullptr;
  TimerTable timers_{this};
};

// A bar at the bottom of a frame: a message area that takes the free width,
// then the mode indicators. Panes go in front of the message area.
class StatusBar : public GadgetWindow {
 public:
  StatusBar(QWidget* parent, Gadget::BorderStyle style, unsigned modeIndicators, const QFont& font);
  void SetHintText(const char* cp1252);
  TextGadget* MessageArea() const { return message_; }
  int ModeIndicatorCount() const { return modeIndicators_; }
  // Inserts in front of the message area, with the bar's border style.
  void InsertPane(Gadget* gadget);

 private:
  Gadget::BorderStyle style_;
  TextGadget* message_;
  int modeIndicators_ = 0;
};

}  // namespace zem::ui
