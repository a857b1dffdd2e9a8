// Windows that show a graphic: the picture viewer, a scrolling child window
// with three display modes (natural size, fit keeping the aspect ratio,
// stretched), clipboard commands and a context menu; and the screen viewer,
// a popup over the whole screen that shows a graphic at natural size until a
// key or a mouse click; and the printout of one graphic under a title line.
#pragma once

#include <QMenu>
#include <cstdint>
#include <memory>

#include "platform/ui/commands.h"
#include "platform/ui/window.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

inline constexpr int kDisplayModeDialog = 10800;

// Commands of the viewer.
inline constexpr int CM_PICTURE_CUT = 24322;
inline constexpr int CM_PICTURE_COPY = 24323;
inline constexpr int CM_PICTURE_PASTE = 24324;
inline constexpr int CM_PICTURE_DELETE = 24326;
inline constexpr int CM_DISPLAY_MODE = 10800;

// The object menu of viewers bound to a picture or sound field.
inline constexpr int kPictureViewerObjectMenu = 11101;

// Puts the display-mode dialog's template and the viewers' object menu into
// the module unless it holds them.
void AddPictureViewerDialogs(zem::ui::ResourceModule& module);

class TScreenViewer;

class TPictureViewer : public zem::ui::Window {
 public:
  TPictureViewer(QWidget* parent, const char* title);
  ~TPictureViewer() override;

  // Takes the graphic (null allowed) and deletes the previous one.
  virtual void SetGraphic(TkrGraphic* graphic);
  virtual std::unique_ptr<QMenu> CreatePopupMenu();
  void SetDisplayMode(int16_t mode);
  void SetReadOnly(bool readOnly) { ReadOnly = readOnly; }
  // Opens the full-screen window on the graphic (null without one).
  TScreenViewer* ShowFullScreen();
  void UpdateScroller();

  void EvRButtonDown(const QPoint& point);
  void EvSize();
  void CmCut();
  void CmCopy();
  void CmPaste();
  void CmDelete();
  void CmDisplayMode();
  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;
  virtual void Paint(zem::ui::DC& dc);

  bool Modified = false;
  bool ReadOnly = false;
  int16_t DisplayMode = 0;
  TkrGraphic* Graphic = nullptr;
  bool SaveAllowed = true;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

class TScreenViewer : public zem::ui::Window {
 public:
  // The graphic is not owned; its owner keeps it while the window is open.
  TScreenViewer(QWidget* parent, TkrGraphic* graphic);
  void SetupWindow() override;
  void UpdateScroller();
  virtual void Paint(zem::ui::DC& dc);

  TkrGraphic* Graphic;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// One page: the title in 12 point at the top left, the graphic below at its
// natural size. Neither is owned.
class TPicturePrintOut {
 public:
  TPicturePrintOut(const char* title, TkrGraphic* graphic) : Title(title), Graphic(graphic) {}
  // rect: the page in device units; its top moves below the title.
  void PrintPage(zem::ui::DC& dc, int page, PicRect& rect, unsigned flags);

  TkrString Title;
  TkrGraphic* Graphic;
};

}  // namespace cvn
