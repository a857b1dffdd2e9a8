// Windows that show a graphic: the picture viewer, a scrolling child window
// with three display modes (natural size, fit keeping the aspect ratio,
// stretched), clipboard commands and a context menu; and the screen viewer,
// a popup over the whole screen that shows a graphic at natural size until a
// key or a mouse click; and the printout of one graphic under a title line.
// The field viewer edits the picture or sound value of a form's picture
// field: it imports files (embedded, linked, or copied into the picture
// directory and linked), exports the stored value, describes and plays it.
#pragma once

#include <QMenu>
#include <cstdint>
#include <memory>
#include <string>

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
// The field viewer's commands and its information dialog.
inline constexpr int CM_PICTURE_IMPORT = 24332;
inline constexpr int CM_PICTURE_EXPORT = 24334;
inline constexpr int CM_PICTURE_PLAY = 10801;
inline constexpr int CM_PICTURE_INFO = 10802;
inline constexpr int kPictureInfoDialog = 11100;

// Puts the display-mode dialog's template and the viewers' object menu into
// the module unless it holds them.
void AddPictureViewerDialogs(zem::ui::ResourceModule& module);

class TScreenViewer;
class TBlob;
class TPictureField;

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

// The viewer bound to a picture or sound field of a form. It always holds a
// value: its own empty one after construction and DetachBlob, else the one
// given to SetBlob. When the value holds a graphic the viewer shows that
// same object (the value owns it); when the value holds only a path the
// viewer owns the graphic it loaded from the file.
class TZemPictureViewer : public TPictureViewer {
 public:
  // The field (not owned, may be null) gives the display mode, whether the
  // value may be saved to a file, the column and the data source.
  TZemPictureViewer(QWidget* parent, TPictureField* element, const char* title);
  ~TZemPictureViewer() override;

  // Takes the value (null: a new empty one) and shows its graphic, or the
  // graphic loaded from its path.
  void SetBlob(TBlob* blob);
  // Hands the value to the caller and starts a new empty one; the window is
  // not repainted.
  TBlob* DetachBlob();
  TBlob* GetBlob() const { return Blob; }
  // The graphic becomes the value's (embedded, its type, no path).
  void SetGraphic(TkrGraphic* graphic) override;
  std::unique_ptr<QMenu> CreatePopupMenu() override;

  // The picture full screen, or the sound played.
  void PlayOrShow();
  void CmImport();
  void CmExport();
  void CmInfo();
  // Writes the value shown to the file (the one read in or pasted since the
  // record was stored, else the stored value of the field's column): 0, -1
  // when the file cannot be made, -2 without data (the file is then not
  // touched), -3 when it cannot be written whole (what was written is
  // removed again). reason (when given) receives why, for a message.
  int ExportTo(const char* path, std::string* reason = nullptr);
  bool EvCommand(int id) override;
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override;

  TBlob* Blob;
  TPictureField* Element;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // Lets go of the value's graphic when the viewer shows it.
  void ReleaseBlobGraphic();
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
