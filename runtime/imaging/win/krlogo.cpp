/*
 * Implements the start logo and the about box, both of which show their picture in a TDibControl,
 * and offers the about box to other code through TkrAboutServices. Both windows take over the
 * picture they are given: ShowDib passes a usable one to the control and deletes any other. The
 * about box gets its texts from a transfer buffer, which has to be set before the dialog is
 * executed.
 */
#include "runtime/imaging/win/krlogo.h"

#include "platform/ui/application.h"
#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "runtime/imaging/win/krdibimage.h"

namespace cvn {

namespace {

constexpr int kLogoTimer = 1;
constexpr int kPictureId = 99;
constexpr int kPictureFrame = 200;

zem::ui::DialogItem Item(zem::ui::DialogItem::Kind kind, int id, int x, int y, int cx, int cy,
                         const char* text) {
  return zem::ui::MakeDialogItem(kind, id, x, y, cx, cy, text);
}

// Called among the arguments of TInfoDlg's base constructor, so the template is in the program's
// resources before the base is built. A module the caller names is left as it is.
const zem::ui::ResourceModule* WithInfoDialog(const zem::ui::ResourceModule* module) {
  if (!module) AddInfoDialog(zem::ui::ProgramResources());
  return module;
}

}  // namespace

void AddInfoDialog(zem::ui::ResourceModule& module) {
  if (module.FindDialog(kInfoDialog)) return;
  using Kind = zem::ui::DialogItem::Kind;
  zem::ui::DialogTemplate t;
  t.caption = "Info";
  t.cx = 250;
  t.cy = 124;
  // The texts of 210 to 215 are placeholders; the owner's transfer data
  // replaces them.
  t.items = {Item(Kind::Frame, kPictureFrame, 7, 7, 90, 90, ""),
             Item(Kind::Static, 210, 105, 7, 138, 10, "Programm"),
             Item(Kind::Static, 212, 105, 18, 138, 9, "Ausgabe"),
             Item(Kind::Static, 214, 105, 28, 138, 9, "Version"),
             Item(Kind::Static, 211, 105, 42, 138, 9, "Zeile"),
             Item(Kind::Static, 213, 105, 52, 138, 18, "Zwei Zeilen"),
             Item(Kind::Static, 215, 105, 72, 138, 34, "Vier Zeilen"),
             Item(Kind::Static, -1, 7, 106, 170, 9, ""),
             Item(Kind::DefButton, 1, 193, 107, 50, 14, "&Ok")};
  module.AddDialog(kInfoDialog, std::move(t));
}

namespace {

// A usable picture goes to the control; an unreadable one is dropped.
void ShowDib(TDibControl& control, TkrDib* dib) {
  if (dib && dib->Status >= 1)
    control.SetDib(dib);
  else
    delete dib;
}

}  // namespace

// TStartLogo

TStartLogo::TStartLogo(QWidget* parent, TkrDib* dib, int32_t displayTime)
    : TDibControl(parent, 0, "", 0, 0, 0, 0), DisplayTime(displayTime) {
  ShowDib(*this, dib);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Closing frees the object, so a logo has to be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  // Has to follow ShowDib, as the size comes from the picture the control now holds.
  resize(DibSize());
}

TStartLogo::~TStartLogo() {
  // The timer's callback holds this window's address and must not run after it is gone.
  Timers().KillTimer(kLogoTimer);
}

void TStartLogo::SetupWindow() {
  TDibControl::SetupWindow();
  zem::ui::CenterOnScreen(this);
  // Closing leads to the window's deletion, so it is posted and not done inside the timer's own
  // callback.
  Timers().SetTimer(kLogoTimer, DisplayTime,
                    [this](int) { zem::ui::PostCall(this, [this] { close(); }); });
}

// TInfoDlg

TInfoDlg::TInfoDlg(QWidget* parent, zem::ui::ResourceId resourceId, TkrDib* dib,
                   const zem::ui::ResourceModule* module)
    : TCenteredDlg(parent, resourceId, nullptr, 0, WithInfoDialog(module)) {
  // The position and size are provisional; SetupWindow fits the control into the template's frame.
  picture_ = new TDibControl(this, kPictureId, "", 10, 10, 10, 10);
  ShowDib(*picture_, dib);
  // Keep the ids, lengths and order of these calls in step with TInfoTransfer, the buffer that
  // ExecuteAboutBox sets. The order is not that of the ids.
  AddTransfer(210, 40);
  AddTransfer(212, 40);
  AddTransfer(214, 40);
  AddTransfer(211, 40);
  AddTransfer(213, 80);
  AddTransfer(215, 255);
}

void TInfoDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  if (QWidget* frame = Control(kPictureFrame))
    picture_->setGeometry(frame->geometry().adjusted(3, 3, -3, -3));
}

namespace {

class TInfoDialogServices : public TkrAboutServices {
 public:
  TkrDib* NewPicture(const QImage& bitmap) override { return ImageToDib(bitmap).release(); }
  void ExecuteAboutBox(QWidget* parent, TInfoTransfer& data, TkrDib* picture) override {
    TInfoDlg dialog(parent, kInfoDialog, picture);
    dialog.SetTransferBuffer(&data);
    dialog.Execute();
  }
};

}  // namespace

void InstallInfoDialog() {
  // Static because its address is handed over and has to stay valid after the return.
  static TInfoDialogServices services;
  SetAboutServices(&services);
}

}  // namespace cvn
