// The main frame's tool bar and its gadgets, and the hand-drawn tool button
// that a window draws itself.
//
// The bar's buttons come from a resource of type "KRTOOLBAR" (little-endian,
// no padding; n entries make 2 + 6 n bytes):
//
// Offset  Width Field
//      0      2 count n of entries
//  2 + 6i     2 glyph: bitmap resource id of the button's picture; 0 = separator
//  4 + 6i     2 command id (not used for a separator)
//  6 + 6i     2 flags: bit 0 = auto-repeat while held down
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/gadgets.h"
#include "platform/ui/resources.h"
#include "runtime/krlib/krobject.h"

class QPainter;

namespace zem::ui {
class CommandEnabler;
class Window;
}  // namespace zem::ui

namespace cvn {

// What a tool bar asks of the frame window it sits in (the class library's
// MDI frame): the status-bar hint of a command and the text of its tool tip.
class TToolbarHost {
 public:
  virtual ~TToolbarHost() = default;
  // The hint of a command into buffer (at most length - 1 characters): kind
  // 1 the status-bar text, 2 the tool tip. The hint's length + 1, 0 when
  // there is none.
  virtual int GetHintText(int id, char* buffer, int length, int kind) = 0;
  // The status-bar hint of a command; id 0 clears it.
  virtual void ShowHint(int id) = 0;
};

inline constexpr const char* kToolbarResourceType = "KRTOOLBAR";

struct ToolbarEntry {
  uint16_t glyph = 0;
  uint16_t command = 0;
  uint16_t flags = 0;
};

// The resource bytes of a table of entries, and the entries of resource bytes
// (whole entries only: a short resource gives the entries it holds).
std::string MakeToolbarResource(const std::vector<ToolbarEntry>& entries);
std::vector<ToolbarEntry> ReadToolbarResource(const std::string& bytes);

// A flat button: a thin frame only while the mouse is over it or while it is
// pressed or down.
class TkrButtonGadget : public zem::ui::ButtonGadget {
 public:
  TkrButtonGadget(int glyphId, int commandId, Type type, bool enabled, State state, bool repeat);
  // A glyph of the caller's (not owned), its interface colours mapped to the
  // system's.
  TkrButtonGadget(const QImage* glyph, int commandId, Type type, bool enabled, State state,
                  bool repeat);

  bool IsHot() const { return hot_; }
  QSize DesiredSize() override;
  void MouseEnter(const QPoint& point) override;
  void MouseLeave(const QPoint& point) override;
  void Paint(QPainter& painter) override;

 protected:
  QImage GetGlyph() override;

 private:
  const QImage* ownGlyph_ = nullptr;
  bool hot_ = false;
};

// An etched line, 2 pixels wide.
class TkrSeparatorGadget : public zem::ui::Gadget {
 public:
  TkrSeparatorGadget();
  void Paint(QPainter& painter) override;

 protected:
  QSize InnerSize() override { return QSize(2, 0); }
};

class TToolbar : public zem::ui::GadgetWindow {
 public:
  // Loads the gadgets when a resource is given.
  explicit TToolbar(QWidget* parent, zem::ui::ResourceId resource = zem::ui::ResourceId());

  // Replaces all gadgets by those of the resource (none: an empty bar).
  void SetResource(zem::ui::ResourceId resource);
  const zem::ui::ResourceId& GetResource() const { return resource_; }

  void LayoutSession() override;
  void Paint(QPainter& painter, const QRect& dirty) override;
  virtual zem::ui::Gadget* CreateGadget(int glyph, int commandId, int flags);
  // The resource's entries as gadgets; a missing resource leaves the bar as it
  // is.
  virtual void LoadGadgets();
  // The tool tip of the button at the point (CP1252): the frame's hint of
  // its command; empty over a separator, outside a frame or without a hint.
  std::string ToolTipAt(const QPoint& point) const;

 protected:
  bool event(QEvent* event) override;

 private:
  zem::ui::ResourceId resource_;
};

// A button that its owner window draws and feeds with the mouse; it posts its
// command to a target window. With auto-repeat it posts at once, again after
// 400 ms, then every 200 ms and from the sixth repeat every 40 ms, on the
// owner's timer 134.
class TTool : public TkrObject {
 public:
  explicit TTool(zem::ui::Window* owner) : Owner(owner) {}
  virtual void SetDown(bool) {}
  virtual int Width() const { return 0; }
  virtual int Height() const { return 0; }
  virtual int GetCommandId() const { return 0; }
  virtual bool HitTest(int, int) const { return false; }
  virtual void Paint(QPainter&) {}
  virtual void LButtonDown(QWidget*, int, int) {}
  virtual void MouseMove(int, int) {}
  virtual void LButtonUp(QWidget*, int, int) {}
  virtual bool HasCommandId(int) const { return false; }
  virtual void Enable(bool) {}
  virtual void MoveTo(int, int) {}
  virtual void Offset(int, int) {}
  virtual void CommandEnable(zem::ui::CommandEnabler&) {}

  QPointer<zem::ui::Window> Owner;
};

class TToolButton : public TTool {
 public:
  enum Flags : int16_t {
    GlyphRight = 0x01,
    GlyphCenterH = 0x02,
    GlyphBottom = 0x04,
    GlyphCenterV = 0x08,
    StayDown = 0x10,
    AutoRepeat = 0x20,
  };
  static constexpr int kRepeatTimer = 134;

  // The bitmap comes from the program's resources; the rectangle is the
  // bitmap's size + 4 at (x, y).
  TToolButton(zem::ui::Window* owner, int x, int y, int commandId, zem::ui::ResourceId bitmap);

  void SetFlags(int16_t bits, bool on);
  int16_t GetFlags() const { return flags_; }
  void SetRect(int left, int top, int right, int bottom);
  QRect GetRect() const { return rect_; }
  bool IsEnabled() const { return enabled_; }
  bool IsCaptured() const { return captured_; }
  bool ShowsPressed() const { return pressedLook_ || down_; }
  int RepeatCount() const { return repeatCount_; }

  void SetDown(bool down) override;
  int Width() const override { return rect_.width(); }
  int Height() const override { return rect_.height(); }
  int GetCommandId() const override { return commandId_; }
  // Left and top inclusive, right and bottom exclusive.
  bool HitTest(int x, int y) const override;
  void Paint(QPainter& painter) override;
  void LButtonDown(QWidget* target, int x, int y) override;
  void MouseMove(int x, int y) override;
  void LButtonUp(QWidget* target, int x, int y) override;
  bool HasCommandId(int id) const override { return id == commandId_; }
  void Enable(bool enable) override;
  void MoveTo(int x, int y) override;
  void Offset(int dx, int dy) override;
  void CommandEnable(zem::ui::CommandEnabler& enabler) override;
  // One auto-repeat step.
  void RepeatCommand(QWidget* target);

 private:
  void Redraw();

  int16_t flags_ = 0;
  QImage bitmap_;
  int commandId_;
  bool enabled_ = true;
  bool pressedLook_ = false;
  bool down_ = false;
  bool captured_ = false;
  int repeatCount_ = 0;
  QRect rect_;  // left, top inclusive; width and height as given
};

}  // namespace cvn
