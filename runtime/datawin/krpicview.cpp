/*
 * Shows a record's picture or sound in a scrolling window and carries out the commands on it:
 * clipboard, display mode, import, export, information, playing and full screen; it also prints a
 * picture under a title. The plain viewer owns one graphic. The field viewer adds a blob that
 * holds the value and may own that same graphic, so every change first settles who deletes it. A
 * menu choice goes through DispatchCommand, and EvCommand runs the matching Cm method;
 * EvCommandEnable decides which entries are enabled. Changes made by the user set Modified, which
 * export uses to choose between the value shown and the stored one.
 */
#include "runtime/datawin/krpicview.h"

#include <sys/stat.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/logfont.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/scroller.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/imaging/win/krdibctrl.h"
#include "runtime/krlib/krutil.h"
#include "runtime/krlib/win/krapp.h"

namespace cvn {

namespace {

// Pixels per inch of the screen: a picture's pixels are its size there.
double ScreenDpi() {
  // Without an application object or a screen, or with a resolution of 0, the result is 96.
  // PrintPage divides by it, so it has to stay above 0.
  QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
  const double dpi = screen ? screen->logicalDotsPerInchX() : 0;
  return dpi > 0 ? dpi : 96;
}

// Numbers of texts, either handed to ShowMessageBox as message and caption or turned into a string
// by TkrString.
constexpr int kClipboardUnknown = 50801;
constexpr int kClipboardCaption = 50802;
constexpr int kInfoCaption = 52410;
constexpr int kEmbedded = 52411;
constexpr int kExportCaption = 52412;
constexpr int kImportCaption = 52415;
constexpr int kCannotShowType = 52416;
constexpr int kSoundNotPlayable = 52421;
constexpr int kPlaySound = 52422;
// Flag of the information icon, in the numbering of the Windows message box.
constexpr uint16_t kIconAsterisk = 0x0040;

zem::ui::DialogItem Item(zem::ui::DialogItem::Kind kind, int id, int x, int y, int cx, int cy,
                         const char* text) {
  return zem::ui::MakeDialogItem(kind, id, x, y, cx, cy, text);
}

// The clipboard's picture as a graphic; null when it offers none that can
// be shown.
TkrGraphic* GraphicFromClipboard() {
  // The unique_ptr frees a graphic that is refused for its status; one that passes is released,
  // and the caller owns it.
  std::unique_ptr<TkrGraphic> graphic(LoadGraphicFromClipboard());
  if (!graphic || graphic->GetStatus() < 1) return nullptr;
  return graphic.release();
}

// The scroll range of a graphic larger than the client, with the page steps
// a tenth of the range (half the client when that is smaller).
void SetPictureRange(zem::ui::Window& window, TkrGraphic* graphic, bool natural) {
  // With natural false or without a graphic the range becomes 0, since a picture fitted to the
  // window has nothing to scroll. A picture 1200 wide in a client of 400 gets the range 800 and
  // the page step 80. In a client of 50 the range is 1150 and its tenth, 115, exceeds the client,
  // so the step becomes 25.
  zem::ui::Scroller* scroller = window.GetScroller();
  if (!scroller) return;
  QRect client = window.ClientRect();
  if (graphic && natural && graphic->GetWidth() > 0 && graphic->GetHeight() > 0) {
    scroller->SetRange(std::max(0, graphic->GetWidth() - client.width()),
                       std::max(0, graphic->GetHeight() - client.height()));
    // Has to come before the page steps are assigned, so that the values worked out below are the
    // ones that stay.
    scroller->SetPageSize();
    scroller->XPage = scroller->XRange / 10;
    if (client.width() < scroller->XPage) scroller->XPage = client.width() / 2;
    scroller->YPage = scroller->YRange / 10;
    if (client.height() < scroller->YPage) scroller->YPage = client.height() / 2;
  } else {
    scroller->SetRange(0, 0);
  }
}

// Runs painting with the wait cursor.
template <typename F>
void WithWaitCursor(QWidget* window, F paint) {
  // Kept so that the cursor the window had before, not a default one, is put back after painting.
  QCursor previous = window->cursor();
  window->setCursor(Qt::WaitCursor);
  zem::ui::Guarded(paint);
  window->setCursor(previous);
}

}  // namespace

// Adds each resource only when the module does not have it yet, so repeated calls do no harm; the
// commands that need one call this when their lookup fails. The display mode dialog comes last and
// its check returns early, so a further resource has to be added above that check.
void AddPictureViewerDialogs(zem::ui::ResourceModule& module) {
  if (!module.FindResource(kObjectMenuType, kPictureViewerObjectMenu)) {
    using zem::ui::MenuItem;
    module.AddResource(
        kObjectMenuType, kPictureViewerObjectMenu,
        MakeObjectMenuResource(
            {MenuItem::Command("&Ausschneiden", CM_PICTURE_CUT),
             MenuItem::Command("&Kopieren", CM_PICTURE_COPY),
             MenuItem::Command("&Einf\xFCgen", CM_PICTURE_PASTE),
             MenuItem::Command("&L\xF6schen", CM_PICTURE_DELETE), MenuItem::Separator(),
             MenuItem::Command("&Bild/Klang einlesen", 24332),
             MenuItem::Command("Bild/Klang speichern &unter...", 24334), MenuItem::Separator(),
             MenuItem::Command("&Info", 10802), MenuItem::Command("Abs&pielen", 10801)}));
  }
  using Kind = zem::ui::DialogItem::Kind;
  if (!module.FindDialog(kPictureInfoDialog)) {
    zem::ui::DialogTemplate t;
    t.caption = "Information zum Bild/Klang";
    t.cx = 220;
    t.cy = 70;
    // CmInfo fills control 200 with the name of the type and 201 with the source; the edit field
    // lets a long path be scrolled.
    t.items = {Item(Kind::Static, -1, 8, 10, 40, 10, "Typ"),
               Item(Kind::Static, 200, 50, 10, 110, 10, ""),
               Item(Kind::Static, -1, 8, 28, 40, 10, "Quelle"),
               Item(Kind::Edit, 201, 50, 26, 162, 12, ""),
               Item(Kind::DefButton, 1, 50, 50, 50, 14, "&Ok"),
               Item(Kind::Button, 9, 110, 50, 50, 14, "&Hilfe")};
    module.AddDialog(kPictureInfoDialog, std::move(t));
  }
  if (module.FindDialog(kDisplayModeDialog)) return;
  zem::ui::DialogTemplate t;
  t.caption = "Anzeige";
  t.cx = 160;
  t.cy = 66;
  // Statics 200 to 202 only mark the places and texts of the radio buttons that CmDisplayMode puts
  // there, in the order of the modes 0 to 2. The second text is split after \xDF because the "e"
  // that follows is a hex digit and would be read as part of the escape.
  t.items = {Item(Kind::GroupBox, -1, 6, 4, 90, 56, "Anzeige"),
             Item(Kind::Static, 200, 12, 16, 80, 10, "&Original"),
             Item(Kind::Static, 201, 12, 29, 80, 10,
                  "&Gr\xF6\xDF"
                  "e anpassen"),
             Item(Kind::Static, 202, 12, 42, 80, 10, "&Seiten anpassen"),
             Item(Kind::DefButton, 1, 104, 6, 50, 14, "&Ok"),
             Item(Kind::Button, 2, 104, 24, 50, 14, "&Abbrechen"),
             Item(Kind::Button, 9, 104, 42, 50, 14, "&Hilfe")};
  module.AddDialog(kDisplayModeDialog, std::move(t));
}

// TPictureViewer

TPictureViewer::TPictureViewer(QWidget* parent, const char* title) : zem::ui::Window(parent) {
  setObjectName(QStringLiteral("WZEMPictureViewer"));
  if (title) SetTitle(title);
  SetScrollBars(true, true);
  // The bars show only while the picture is larger than the window.
  auto* scroller = new zem::ui::Scroller(this, 1, 1, 0, 0);
  scroller->AutoHideBars = true;
  SetScroller(scroller);
}

TPictureViewer::~TPictureViewer() {
  delete Graphic;
}

// Takes over the graphic and deletes the one held before; null empties the viewer. Passing the
// graphic already held keeps it, but still repaints and works out the scroll range again, which is
// right after its size has changed.
void TPictureViewer::SetGraphic(TkrGraphic* graphic) {
  if (graphic != Graphic) delete Graphic;
  Graphic = graphic;
  Invalidate();
  UpdateScroller();
}

void TPictureViewer::SetDisplayMode(int16_t mode) {
  if (mode != DisplayMode) Invalidate();
  DisplayMode = mode;
}

// Only mode 0 shows the picture at its own size; the others scale it into the window and need no
// scrolling.
void TPictureViewer::UpdateScroller() {
  SetPictureRange(*this, Graphic, DisplayMode == 0);
}

// The new window gets the very graphic this viewer holds, not a copy, so the graphic has to
// outlive it. The window deletes itself when closed, so a caller must not delete the returned
// pointer or keep it beyond that. Null without a graphic.
TScreenViewer* TPictureViewer::ShowFullScreen() {
  if (!Graphic) return nullptr;
  auto* screen = new TScreenViewer(this, Graphic);
  screen->show();
  return screen;
}

// Each entry carries its command number as action data, which EvRButtonDown reads back. Whether it
// is enabled is asked of EvCommandEnable, so the rules for that stand in one place.
std::unique_ptr<QMenu> TPictureViewer::CreatePopupMenu() {
  auto menu = std::make_unique<QMenu>();
  const struct {
    const char* text;
    int id;
  } items[] = {{"Cut", CM_PICTURE_CUT},
               {"Copy", CM_PICTURE_COPY},
               {"Paste", CM_PICTURE_PASTE},
               {"Delete", CM_PICTURE_DELETE}};
  for (const auto& item : items) {
    QAction* action = menu->addAction(QString::fromLatin1(item.text));
    action->setData(item.id);
    zem::ui::CommandEnabler enabler(item.id);
    EvCommandEnable(enabler);
    action->setEnabled(enabler.Enabled());
  }
  return menu;
}

void TPictureViewer::EvRButtonDown(const QPoint& point) {
  std::unique_ptr<QMenu> menu = CreatePopupMenu();
  // The chosen action belongs to the menu, so its number is read while the menu is still alive. An
  // action without data gives 0 and is not dispatched.
  if (QAction* chosen = menu->exec(mapToGlobal(point))) {
    int id = chosen->data().toInt();
    if (id) zem::ui::DispatchCommand(*this, id);
  }
}

void TPictureViewer::EvSize() {
  UpdateScroller();
  // In the fitted modes the scale follows the window size, so the whole picture has to be drawn
  // anew, not just the part uncovered.
  if (DisplayMode == 1 || DisplayMode == 2) Invalidate();
}

void TPictureViewer::CmCopy() {
  if (Graphic) Graphic->CopyToClipboard();
}

void TPictureViewer::CmCut() {
  // An empty viewer is left alone and not marked as modified.
  if (!Graphic) return;
  // Has to come before SetGraphic(nullptr), which gives up the graphic being copied.
  CmCopy();
  SetGraphic(nullptr);
  Modified = true;
}

void TPictureViewer::CmDelete() {
  SetGraphic(nullptr);
  Modified = true;
}

void TPictureViewer::CmPaste() {
  TkrGraphic* graphic = GraphicFromClipboard();
  // The clipboard is read before anything is replaced, so a failed paste leaves the shown picture
  // and Modified as they were.
  if (!graphic) {
    ShowMessageBox(this, kClipboardUnknown, kClipboardCaption, zem::ui::MB_ICONEXCLAMATION);
    return;
  }
  SetGraphic(graphic);
  Modified = true;
}

void TPictureViewer::CmDisplayMode() {
  if (!zem::ui::ProgramResources().FindDialog(kDisplayModeDialog))
    AddPictureViewerDialogs(zem::ui::ProgramResources());
  TCenteredDlg dialog(this, kDisplayModeDialog, nullptr, kDisplayModeDialog);
  // The index of a button is the display mode it stands for. The buttons are children of the
  // dialog and go with it; under one parent Qt lets only one of them be checked at a time.
  QRadioButton* radios[3];
  for (int i = 0; i < 3; ++i) {
    radios[i] = new QRadioButton(&dialog);
    if (QWidget* place = dialog.Control(200 + i)) {
      radios[i]->setText(zem::ui::ToQString(dialog.GetDlgItemText(200 + i)));
      radios[i]->setGeometry(place->geometry());
      place->hide();
    }
    radios[i]->setChecked(i == DisplayMode);
  }
  if (dialog.Execute() != zem::ui::IDOK) return;
  // Reached only after OK; cancelling leaves the mode as it was. If no button is checked, the mode
  // stays too.
  for (int i = 0; i < 3; ++i)
    if (radios[i]->isChecked()) DisplayMode = int16_t(i);
  Invalidate();
  UpdateScroller();
}

bool TPictureViewer::EvCommand(int id) {
  switch (id) {
    case CM_PICTURE_CUT:
      CmCut();
      return true;
    case CM_PICTURE_COPY:
      CmCopy();
      return true;
    case CM_PICTURE_PASTE:
      CmPaste();
      return true;
    case CM_PICTURE_DELETE:
      CmDelete();
      return true;
    case CM_DISPLAY_MODE:
      CmDisplayMode();
      return true;
    default:
      return false;
  }
}

// Copying changes nothing and so stays possible in a read-only viewer; cutting and deleting need a
// picture and the right to change it, pasting only the latter.
void TPictureViewer::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  switch (enabler.Id()) {
    case CM_PICTURE_CUT:
    case CM_PICTURE_DELETE:
      enabler.Enable(Graphic && !ReadOnly);
      break;
    case CM_PICTURE_COPY:
      enabler.Enable(Graphic != nullptr);
      break;
    case CM_PICTURE_PASTE:
      enabler.Enable(!ReadOnly);
      break;
    default:
      break;
  }
}

void TPictureViewer::Paint(zem::ui::DC& dc) {
  if (!Graphic || Graphic->GetStatus() < 0) return;
  QRect client = ClientRect();
  PicRect rect{0, 0, client.width(), client.height()};
  // At its own size the picture gets a rectangle at least as large as itself, so that it is not
  // squeezed into the window: in a client of 300 by 200 a picture of 800 by 100 gets 800 by 200.
  // The other modes get just the client area to fit into.
  if (DisplayMode == 0) {
    if (rect.right - rect.left < Graphic->GetWidth()) rect.right = rect.left + Graphic->GetWidth();
    if (rect.bottom - rect.top < Graphic->GetHeight())
      rect.bottom = rect.top + Graphic->GetHeight();
  }
  Graphic->Draw(dc, dc, rect, DisplayMode);
}

void TPictureViewer::paintEvent(QPaintEvent*) {
  zem::ui::DC dc(this);
  // Paint draws from 0,0 without regard to the scroll position, so BeginView has to prepare the DC
  // first.
  if (GetScroller()) GetScroller()->BeginView(dc);
  WithWaitCursor(this, [&] { Paint(dc); });
}

void TPictureViewer::resizeEvent(QResizeEvent* event) {
  zem::ui::Window::resizeEvent(event);
  zem::ui::Guarded([this] { EvSize(); });
}

void TPictureViewer::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton)
    zem::ui::Guarded([&] { EvRButtonDown(event->position().toPoint()); });
  else
    zem::ui::Window::mousePressEvent(event);
}

// TZemPictureViewer

TZemPictureViewer::TZemPictureViewer(QWidget* parent, TPictureField* element, const char* title)
    : TPictureViewer(parent, title), Blob(new TBlob(0, true, nullptr, nullptr)), Element(element) {
  // Without a field element the defaults stand, and ExportTo then has no data source to read a
  // stored value from.
  if (element) {
    SetDisplayMode(element->DrawMode);
    SaveAllowed = element->SaveToFile != 0;
  }
}

TZemPictureViewer::~TZemPictureViewer() {
  // Has to come before the blob is deleted: the base destructor deletes Graphic, which would
  // otherwise be the blob's picture a second time.
  ReleaseBlobGraphic();
  delete Blob;
}

// Graphic is either the blob's own picture or one loaded apart from it, from a linked file. In the
// first case the blob keeps it and the viewer just drops its pointer; in the second the pointer
// stays, for the base class to delete. Call this before the blob is deleted, handed out or given
// another picture.
void TZemPictureViewer::ReleaseBlobGraphic() {
  if (Blob && Blob->Picture && Graphic == Blob->Picture) Graphic = nullptr;
}

// Takes over the blob and deletes the one held, which therefore must not be passed in again. Null
// gives a fresh empty blob, so that Blob is not null afterwards; the other methods use it
// unchecked.
void TZemPictureViewer::SetBlob(TBlob* blob) {
  ReleaseBlobGraphic();
  delete Blob;
  Blob = blob ? blob : new TBlob(0, true, nullptr, nullptr);
  TkrGraphic* graphic = Blob->Picture;
  // A linked value without a picture in memory is loaded from its file for display. That graphic
  // is not put into the blob, so it belongs to the viewer.
  if (!graphic && Blob->HasPath()) graphic = LoadGraphicFromFile(Blob->GetPath());
  TPictureViewer::SetGraphic(graphic);
}

// Hands the blob with its picture to the caller, who has to delete it or pass it on. A fresh empty
// blob takes its place, since the other methods rely on there being one.
TBlob* TZemPictureViewer::DetachBlob() {
  ReleaseBlobGraphic();
  TBlob* blob = Blob;
  Blob = new TBlob(0, true, nullptr, nullptr);
  return blob;
}

// Makes the graphic the blob's new value. The viewer's pointer is released first, so that the old
// picture is deleted once, here, and not again by the base class; a graphic loaded from a linked
// file is deleted by the base class instead.
void TZemPictureViewer::SetGraphic(TkrGraphic* graphic) {
  ReleaseBlobGraphic();
  if (Blob->Picture != graphic) delete Blob->Picture;
  Blob->Picture = graphic;
  TPictureViewer::SetGraphic(graphic);
  // The value now counts as embedded and has no path. A caller that wants a link has to set Path
  // and Embedded after this call, as CmImport does.
  Blob->Format = graphic ? graphic->Type : 0;
  Blob->Embedded = true;
  Blob->Path.clear();
}

std::unique_ptr<QMenu> TZemPictureViewer::CreatePopupMenu() {
  if (!zem::ui::ProgramResources().FindResource(kObjectMenuType, kPictureViewerObjectMenu))
    AddPictureViewerDialogs(zem::ui::ProgramResources());
  // The object menu is local and its actions go with it, so the entries are copied into a menu of
  // their own that can be returned.
  TObjectMenu objectMenu(this, kPictureViewerObjectMenu);
  auto menu = std::make_unique<QMenu>();
  if (QMenu* source = objectMenu.GetHandle()) {
    for (QAction* action : source->actions()) {
      if (action->isSeparator()) {
        menu->addSeparator();
        continue;
      }
      QAction* item = menu->addAction(action->text());
      int id = action->data().toInt();
      item->setData(id);
      zem::ui::CommandEnabler enabler(id);
      EvCommandEnable(enabler);
      item->setEnabled(enabler.Enabled());
    }
  }
  return menu;
}

// Anything but a sound opens full screen. A sound is played from memory when the blob holds it,
// else from the linked file; the message appears when there is no sound in memory and the file
// gives none that plays.
void TZemPictureViewer::PlayOrShow() {
  if (!Graphic) return;
  if (Blob->Format != pictSound) {
    ShowFullScreen();
    return;
  }
  auto* sound = dynamic_cast<TkrSoundGraphic*>(Blob->Picture);
  if (sound && sound->Sound) {
    sound->Sound->Play();
    return;
  }
  bool played = false;
  if (Blob->HasPath()) {
    // The linked file is played as it is on disk.
    std::unique_ptr<TkrGraphic> fromFile(LoadGraphicFromFile(Blob->GetPath()));
    auto* fileSound = dynamic_cast<TkrSoundGraphic*>(fromFile.get());
    played = fileSound && fileSound->Sound && fileSound->Sound->Play();
  }
  if (!played) ShowMessageBox(this, kSoundNotPlayable, kPlaySound, zem::ui::MB_ICONEXCLAMATION);
}

void TZemPictureViewer::CmImport() {
  char filter[512];
  BuildPictureFilter(filter, sizeof filter, -1);
  zem::ui::FileDialogRequest request;
  request.title = TkrString(kImportCaption).c_str();
  request.filter = filter;
  request.defaultExtension = "BMP";
  std::string path;
  if (!zem::ui::ShowOpenFileDialog(this, request, path)) return;
  if (path.size() > 259) path.resize(259);

  // A file that cannot be read is refused before anything changes: the
  // value keeps what it held, and the file never reaches the record.
  std::string reason;
  // There are three outcomes: a graphic; a reason, which ends the import; or neither, for a file
  // that can be read but not shown. The last goes on and is stored without a picture, after a
  // notice further down.
  std::unique_ptr<TkrGraphic> graphic(ReadGraphicFile(path.c_str(), reason));
  if (!reason.empty()) {
    std::string text = "Die Datei \"" + path + "\" kann nicht eingelesen werden.\r\n" + reason;
    ShowMessageBox(this, text.c_str(), kImportCaption, zem::ui::MB_ICONEXCLAMATION);
    return;
  }

  // Copying is offered only when a picture directory is set.
  bool copyAllowed = *GetPictureCopyDirectory() != 0;
  int choice = kImportLink;
  QWidget* owner = parentWidget() ? parentWidget() : this;
  if (!ChooseImportOption(owner, true, true, copyAllowed, choice)) return;
  if (choice == kImportCopyAndLink) {
    // Exactly the chosen file goes into the picture directory; one that
    // already lies there is linked where it is.
    std::string target;
    // Cleared so that a value other than 0 after the call stems from the copying. It is saved at
    // once on failure, before building the message can change it.
    errno = 0;
    const int32_t copied = CopyFileInto(GetPictureCopyDirectory(), path.c_str(), target);
    if (copied < 0) {
      const int error = errno;
      std::string text = "Die Datei \"" + path + "\" kann nicht in das Bildverzeichnis \"" +
                         GetPictureCopyDirectory() + "\" kopiert werden.";
      if (error != 0) text += "\r\n" + FileErrorText(error);
      ShowMessageBox(this, text.c_str(), kImportCaption, zem::ui::MB_ICONEXCLAMATION);
      return;
    }
    // From here on the value refers to the copy, not to the file that was chosen.
    path = target;
  }
  if (!graphic) ShowMessageBox(this, kCannotShowType, kImportCaption, kIconAsterisk);
  // Has to come before Path and Embedded are set, because it clears the one and sets the other to
  // true.
  SetGraphic(graphic.release());
  Blob->Path = path;
  Blob->Embedded = choice == kImportEmbed;
  Modified = true;
}

// Returns 0 when the file is written, -1 when the target cannot be created, -2 when there is
// nothing that can be written or read, and -3 when writing broke off. Every result but 0 puts a
// text for the user into reason, which may be null.
int TZemPictureViewer::ExportTo(const char* path, std::string* reason) {
  auto tell = [reason](std::string text) {
    if (reason) *reason = std::move(text);
  };
  // The value shown first: a picture read in or pasted since the record
  // was stored (still in the viewer, or handed to the record) is written as
  // shown; else the stored value. Without one the target is not touched.
  TDataSource* source = Element ? Element->GetDataSource() : nullptr;
  const bool shown = Modified || (source && Element->ColumnName &&
                                  source->IsBlobObject(Element->ColumnName, Blob));
  // A shown value can come from its linked file or from the picture in memory; with neither there
  // is nothing to write. After this check a value without a path is known to have a picture, which
  // the code below uses unchecked.
  if (shown && !Blob->HasPath() && !Blob->Picture) {
    tell("Das Feld enth\xE4lt kein Bild und keinen Klang.");
    return -2;
  }
  if (shown && !Blob->HasPath()) {
    // Only these kinds can write themselves.
    if (Blob->Format != pictBitmap && Blob->Format != pictSound && Blob->Format != pictWMF) {
      tell("Dieses Bild kann nicht gespeichert werden, bevor der Datensatz gespeichert ist.");
      return -2;
    }
    // The error is copied out of the block because the stream ends with it, which closes the file
    // before it is removed.
    int error = 0;
    {
      TkrFileStream file(path, TkrFileStream::kCreate);
      if (file.Status != 0) {
        tell(std::string("Die Datei \"") + path + "\" kann nicht angelegt werden.\r\n" +
             FileErrorText(file.SystemError));
        return -1;
      }
      Blob->Picture->Write(file);
      if (file.Status == 0) return 0;
      error = file.SystemError;
    }
    // Removes the incomplete file. lstat does not follow a symbolic link, so a link fails the test
    // for a regular file just as a device does, and both stay.
    const std::string native = zem::platform::NativeFileName(path);
    struct stat st;
    if (lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(native.c_str());
    tell(std::string("Die Datei \"") + path +
         "\" kann nicht vollst\xE4ndig geschrieben werden.\r\n" + FileErrorText(error));
    return -3;
  }
  int32_t format = 0;
  std::unique_ptr<TkrStream> stored;
  if (shown)
    stored = std::make_unique<TkrFileStream>(Blob->GetPath(), TkrFileStream::kRead);
  else if (source && Element->ColumnName)
    stored.reset(source->OpenBlobStream(Element->ColumnName, format));
  if (!stored || stored->Status != 0) {
    // Tells the two failures apart: a file stream means that a linked file could not be opened; no
    // stream, or one of another kind, means that the record has no readable value.
    auto* linked = dynamic_cast<TkrFileStream*>(stored.get());
    tell(linked ? "Die verkn\xFCpfte Datei des gespeicherten Datensatzes kann nicht gelesen "
                  "werden.\r\n" +
                      FileErrorText(linked->SystemError)
                : std::string("Im gespeicherten Datensatz enth\xE4lt das Feld kein Bild und "
                              "keinen Klang."));
    return -2;
  }
  const std::string target = std::string("Die Datei \"") + path + "\" ";
  bool written = false;
  int error = 0;
  {
    TkrFileStream file(path, TkrFileStream::kCreate);
    if (file.Status != 0) {
      tell(target + "kann nicht angelegt werden.\r\n" + FileErrorText(file.SystemError));
      return -1;
    }
    // Copies from the current position, not from the start, so what was already read from the
    // stream is left out: with a size of 1000 and a position of 20, 980 bytes are written.
    file.CopyFrom(*stored, stored->GetSize() - stored->GetPos());
    // Both streams have to be in order, as a read error also leaves the target incomplete. In that
    // case error stays 0, which selects the text about the stored data below.
    written = file.Status == 0 && stored->Status == 0;
    error = file.Status != 0 ? file.SystemError : 0;
  }
  if (written) return 0;
  // Half a picture is no copy of it (a device stays what it is).
  const std::string native = zem::platform::NativeFileName(path);
  struct stat st;
  if (lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(native.c_str());
  tell(target + "kann nicht vollst\xE4ndig geschrieben werden.\r\n" +
       (error != 0 ? FileErrorText(error)
                   : std::string("Die gespeicherten Daten k\xF6nnen nicht gelesen werden.")));
  return -3;
}

void TZemPictureViewer::CmExport() {
  char filter[512];
  // The filter takes a bit mask of picture types, here the one of the value: format 3 gives 1 << 3
  // = 8. The range check keeps the shift within an int; a format outside it gives 0. CmImport
  // passes -1, which has every bit set.
  BuildPictureFilter(filter, sizeof filter,
                     Blob->Format >= 0 && Blob->Format < 31 ? int(1u << Blob->Format) : 0);
  zem::ui::FileDialogRequest request;
  request.title = TkrString(kExportCaption).c_str();
  request.filter = filter;
  const char* extension = GetPictureTypeExtension(Blob->Format);
  // The dialog gets the extension without its dot: ".bmp" becomes "bmp".
  request.defaultExtension = extension[0] == '.' ? extension + 1 : extension;
  std::string path;
  if (!zem::ui::ShowSaveFileDialog(this, request, path)) return;

  grabMouse();
  QCursor previous = cursor();
  setCursor(Qt::WaitCursor);
  int error = 0;
  std::string reason;
  // An exception must not leave the mouse grabbed and the wait cursor on, so both are undone
  // before it is passed on.
  try {
    error = ExportTo(path.c_str(), &reason);
  } catch (...) {
    setCursor(previous);
    releaseMouse();
    throw;
  }
  setCursor(previous);
  releaseMouse();
  if (error) ShowMessageBox(this, reason.c_str(), kExportCaption, zem::ui::MB_ICONEXCLAMATION);
}

void TZemPictureViewer::CmInfo() {
  if (!zem::ui::ProgramResources().FindDialog(kPictureInfoDialog))
    AddPictureViewerDialogs(zem::ui::ProgramResources());
  TCenteredDlg dialog(this, kPictureInfoDialog, TkrString(kInfoCaption).c_str(),
                      kPictureInfoDialog);
  std::string kind(GetPictureTypeName(Blob->Format));
  if (kind.size() > 20) kind.resize(20);
  // An embedded value shows a fixed text even if it has a path, which an import with embedding
  // leaves in the blob.
  std::string source = Blob->Embedded ? TkrString(kEmbedded).c_str() : Blob->Path;
  if (source.size() > 260) source.resize(260);
  dialog.SetDlgItemText(200, kind.c_str());
  dialog.SetDlgItemText(201, source.c_str());
  if (auto* edit = qobject_cast<QLineEdit*>(dialog.Control(201))) edit->setReadOnly(true);
  dialog.Execute();
}

bool TZemPictureViewer::EvCommand(int id) {
  switch (id) {
    case CM_PICTURE_IMPORT:
      CmImport();
      return true;
    case CM_PICTURE_EXPORT:
      CmExport();
      return true;
    case CM_PICTURE_INFO:
      CmInfo();
      return true;
    case CM_PICTURE_PLAY:
      PlayOrShow();
      return true;
    default:
      return TPictureViewer::EvCommand(id);
  }
}

// Export needs a shown graphic as well as the field's permission. The information is available for
// an empty field too; commands not listed here follow the base viewer's rules.
void TZemPictureViewer::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  switch (enabler.Id()) {
    case CM_PICTURE_IMPORT:
      enabler.Enable(!ReadOnly);
      break;
    case CM_PICTURE_EXPORT:
      enabler.Enable(Graphic && SaveAllowed);
      break;
    case CM_PICTURE_INFO:
      enabler.Enable(true);
      break;
    case CM_PICTURE_PLAY:
      enabler.Enable(Graphic != nullptr);
      break;
    default:
      TPictureViewer::EvCommandEnable(enabler);
      break;
  }
}

void TZemPictureViewer::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    zem::ui::Guarded([this] { PlayOrShow(); });
  else
    TPictureViewer::mouseDoubleClickEvent(event);
}

// TScreenViewer

TScreenViewer::TScreenViewer(QWidget* parent, TkrGraphic* graphic)
    : zem::ui::Window(parent), Graphic(graphic) {
  // Qt::Window makes this a window of its own although it has a parent; the parent still deletes
  // it if it is open when the viewer goes.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_DeleteOnClose);
  SetScrollBars(true, true);
  auto* scroller = new zem::ui::Scroller(this, 1, 1, 0, 0);
  scroller->AutoHideBars = true;
  SetScroller(scroller);
  setGeometry(QRect(QPoint(0, 0), zem::ui::ScreenSize()));
}

void TScreenViewer::SetupWindow() {
  zem::ui::Window::SetupWindow();
  UpdateScroller();
}

void TScreenViewer::UpdateScroller() {
  // The full screen shows the picture at its own size whatever mode the viewer is in.
  SetPictureRange(*this, Graphic, true);
}

void TScreenViewer::Paint(zem::ui::DC& dc) {
  if (!Graphic) return;
  QRect client = ClientRect();
  PicRect rect{0, 0, client.width(), client.height()};
  int w = Graphic->GetWidth();
  int h = Graphic->GetHeight();
  // Each direction is handled by itself: a larger picture widens the rectangle and is scrolled, a
  // smaller one is centred by moving the left or top edge. A width of 800 on a screen of 1920
  // starts at (1920 - 800) / 2 = 560.
  if (client.width() < w)
    rect.right = rect.left + w;
  else
    rect.left += (client.width() - w) / 2;
  if (client.height() < h)
    rect.bottom = rect.top + h;
  else
    rect.top += (client.height() - h) / 2;
  Graphic->Draw(dc, dc, rect, 0);
}

void TScreenViewer::paintEvent(QPaintEvent*) {
  zem::ui::DC dc(this);
  if (GetScroller()) GetScroller()->BeginView(dc);
  zem::ui::Guarded([&] { Paint(dc); });
}

void TScreenViewer::mousePressEvent(QMouseEvent* event) {
  // Closing also deletes the window, because of WA_DeleteOnClose.
  if (event->button() == Qt::LeftButton) close();
}

void TScreenViewer::keyPressEvent(QKeyEvent*) {
  close();
}

// TPicturePrintOut

void TPicturePrintOut::PrintPage(zem::ui::DC& dc, int, PicRect& rect, unsigned) {
  const int dpiX = dc.GetDeviceCaps(zem::ui::LOGPIXELSX);
  const int dpiY = dc.GetDeviceCaps(zem::ui::LOGPIXELSY);
  zem::ui::LogFont logFont;
  // A 12 point title: at 600 dpi the height is -(600 * 12 / 72) = -100. The minus sign asks for
  // the height of the characters rather than of the line cell.
  logFont.lfHeight = -(dpiY * 12 / 72);
  logFont.lfWeight = 400;
  logFont.lfPitchAndFamily = zem::ui::FF_SWISS | 2;  // variable pitch
  dc.SelectFont(zem::ui::Font(logFont));
  dc.TextOut(rect.left, rect.top, Title.c_str());
  dc.RestoreFont();
  // The picture one and a half title lines lower.
  rect.top += dpiY * 18 / 72;
  if (!Graphic || rect.right <= rect.left || rect.bottom <= rect.top) return;
  // The picture at its size on the screen, reduced to the page keeping its
  // proportions; one without a size of its own fills the page.
  const int width = Graphic->GetWidth(), height = Graphic->GetHeight();
  if (width <= 0 || height <= 0) {
    Graphic->Draw(dc, dc, rect, 1);
    return;
  }
  // Pixels become printer dots by the ratio of the resolutions: 800 by 600 pixels at 96 dpi are
  // 5000 by 3750 dots at 600 dpi. On an area of 4000 by 6000 the smallest ratio is 4000 / 5000 =
  // 0.8, giving 4000 by 3000. The limit of 1.0 keeps small pictures from being enlarged.
  const double screenDpi = ScreenDpi();
  double w = width * dpiX / screenDpi, h = height * dpiY / screenDpi;
  const double scale = std::min({1.0, (rect.right - rect.left) / w, (rect.bottom - rect.top) / h});
  w *= scale;
  h *= scale;
  // Sizes are rounded to the nearest dot and are at least 1, so that a very narrow picture does
  // not vanish when reduced.
  PicRect place{rect.left, rect.top, rect.left + std::max(1, int(w + 0.5)),
                rect.top + std::max(1, int(h + 0.5))};
  Graphic->Draw(dc, dc, place, 2);
}

}  // namespace cvn
