// Bitmap buttons and the bitmap control: a push button that shows only a
// bitmap on a 3D face (its frame sinks while it is pressed), a plain push
// button of the system's button class, and a control that shows one bitmap
// centred on the face colour. The wizard pages and several table dialogs use
// them.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/resources.h"

namespace cvn {

// The arrows of the bitmap buttons (new art): on, back, change.
inline constexpr int kBitmapForward = 8000;
inline constexpr int kBitmapBack = 8001;
inline constexpr int kBitmapChange = 8010;
// Puts the three arrows into the program's resources unless they are there.
void AddArrowBitmaps();
// A bitmap that pictures a button's text ("&" underlines the next letter)
// in the font, on the button face's colour.
QImage TextBitmap(const QString& text, const QFont& font);

// Frame styles of DrawFrame3D.
inline constexpr int16_t kFrameSunken = 0;
inline constexpr int16_t kFrameRaised = 1;

// The two-pixel 3D frame inside the rectangle (x, y, width, height): white
// light and black shadow on the outer ring, a gray inner line on the shadow
// side (raised) or the light side (sunken). Lines leave their end points out.
void DrawFrame3D(zem::ui::DC& dc, int16_t x, int16_t y, int16_t width, int16_t height,
                 int16_t style);

// Owner-draw item states.
inline constexpr unsigned ODS_SELECTED = 0x0001;
inline constexpr unsigned ODS_FOCUS = 0x0010;

// What an owner-drawn button is told when it is to be drawn.
struct DrawItemStruct {
  unsigned itemState = 0;
  zem::ui::DC* dc = nullptr;
  zem::ui::Rect rcItem;
};

// A push button that shows only its bitmap (the window text is not drawn).
// The colour of the bitmap's upper left pixel is transparent: those pixels
// show the button face. A disabled button looks like an enabled one.
class TBitmapButton : public zem::ui::Button {
 public:
  // A new button; bitmapResourceId 0 gives one without a bitmap. The bitmap
  // comes from the module (the program's resources when null).
  TBitmapButton(QWidget* parent, int id, const char* text, int x, int y, int w, int h,
                zem::ui::ResourceId bitmapResourceId, bool isDefault,
                const zem::ui::ResourceModule* module = nullptr);
  // The button of the parent dialog's template with that id: it takes the
  // template button's place, text and default state.
  TBitmapButton(QWidget* parent, int resourceId, zem::ui::ResourceId bitmapResourceId,
                const zem::ui::ResourceModule* module = nullptr);

  const QImage* Bitmap() const { return bitmap_.get(); }
  // Replaces the bitmap (a null image: none).
  void SetBitmap(const QImage& bitmap);
  virtual void DrawItem(DrawItemStruct& item);
  // A double click is a second press, so that a quick second click is not
  // lost.
  void EvLButtonDblClk(Qt::KeyboardModifiers modifiers, const QPointF& point);
  // In a dialog the click goes to the dialog's EvControl.
  void BNClicked() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void LoadBitmap(zem::ui::ResourceId bitmapResourceId, const zem::ui::ResourceModule* module);

  std::unique_ptr<QImage> bitmap_;
};

// A push button of the system's own button class.
class TWinButton : public zem::ui::Button {
 public:
  using zem::ui::Button::Button;
  const char* GetClassName() const { return "Button"; }
};

// Shows one bitmap, unscaled and centred on the face colour; a bitmap larger
// than the control starts at its left or upper edge and is cut off.
class TBitmapCtl : public QWidget, public zem::ui::Control {
 public:
  // Takes the bitmap (may be null).
  TBitmapCtl(QWidget* parent, int id, int x, int y, int w, int h, QImage* bitmap);

  const char* GetClassName() const { return "x&qBitmapCtl"; }
  const QImage* Bitmap() const { return bitmap_.get(); }
  // Replaces the bitmap (a null image: none).
  void SetBitmap(const QImage& bitmap);
  // Read from the bitmap when the control was made.
  QSize BitmapSize() const { return bitmapSize_; }
  virtual void Paint(zem::ui::DC& dc, const zem::ui::Rect& paintRect);
  // Gives up the bitmap; from then on the control shows only the face.
  virtual void CleanupWindow();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<QImage> bitmap_;
  QSize bitmapSize_;
};

}  // namespace cvn
