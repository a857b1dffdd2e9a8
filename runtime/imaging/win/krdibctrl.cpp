/*
 * Shows one picture in a control and lets buttons and dialogs change it. The control owns its
 * picture: the buttons build a new one and hand it over through SetPicture or SetDib, which
 * repaint and refresh the name box. The dialogs are built from templates whose items serve as
 * placeholders; live controls take over their geometry and hide them. Bitmaps enter and leave the
 * open-picture dialog as copies, through the buffer its owner sets.
 */
#include "runtime/imaging/win/krdibctrl.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <string>

#include "platform/ui/commondialogs.h"
#include "platform/ui/dc.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krapp.h"

namespace cvn {

namespace {

constexpr int kNameBox = 1004;
constexpr int kLinkOnlyBox = 1005;
constexpr int kPictureBox = 1000;
constexpr int kFileButton = 1001;
constexpr int kClipboardButton = 1002;
constexpr int kClearButton = 1003;

constexpr int kNoPictureOnClipboard = 52900;
constexpr int kPastePicture = 52901;
constexpr int kEmbeddedWord = 52902;

zem::ui::DialogItem Item(zem::ui::DialogItem::Kind kind, int id, int x, int y, int cx, int cy,
                         const char* text) {
  return zem::ui::MakeDialogItem(kind, id, x, y, cx, cy, text);
}

// Called while the base class arguments are evaluated, so the templates exist before the base
// constructor is given their ids. A module passed by the caller is returned as it is, without
// adding anything.
const zem::ui::ResourceModule* WithPictureDialogs(const zem::ui::ResourceModule* module) {
  if (!module) AddPictureDialogs(zem::ui::ProgramResources());
  return module;
}

// Moves the control onto the place of the dialog's template control with the
// same id, which it replaces.
void TakePlace(zem::ui::Dialog* dialog, QWidget* control, int id) {
  if (QWidget* place = dialog->Control(id)) {
    control->setGeometry(place->geometry());
    // isHidden is asked rather than isVisible, because no child counts as visible while its dialog
    // has not been shown yet.
    control->setVisible(!place->isHidden());
    place->hide();
  }
}

}  // namespace

void AddPictureDialogs(zem::ui::ResourceModule& module) {
  using Kind = zem::ui::DialogItem::Kind;
  // A template already present under this id is kept, so repeated calls add nothing and a program
  // can supply its own.
  if (!module.FindDialog(kOpenPictureDialog)) {
    zem::ui::DialogTemplate t;
    // The literal is split because a hex escape takes in every hex digit that follows; the f of
    // the next letters would otherwise become part of the character code.
    t.caption =
        "Bild \xF6"
        "ffnen";
    t.cx = 222;
    t.cy = 172;
    t.items = {Item(Kind::GroupBox, -1, 6, 4, 151, 140, ""),
               Item(Kind::Static, kPictureBox, 11, 12, 141, 128, ""),
               Item(Kind::Edit, kNameBox, 6, 150, 151, 12, ""),
               Item(Kind::Button, kLinkOnlyBox, 6, 164, 151, 10,
                    "Nicht ganzes Bild, nur Verweis Speichern"),
               Item(Kind::DefButton, 1, 165, 6, 50, 14, "&Ok"),
               Item(Kind::Button, 2, 165, 24, 50, 14, "&Abbrechen"),
               Item(Kind::Button, 9, 165, 42, 50, 14, "&Hilfe"),
               Item(Kind::Button, kFileButton, 165, 70, 50, 14,
                    "\xD6"
                    "ffnen..."),
               Item(Kind::Button, kClipboardButton, 165, 88, 50, 14, "Einf\xFCgen"),
               Item(Kind::Button, kClearButton, 165, 106, 50, 14, "L\xF6schen")};
    module.AddDialog(kOpenPictureDialog, std::move(t));
  }
  if (!module.FindDialog(kImportOptionsDialog)) {
    zem::ui::DialogTemplate t;
    t.caption = "Optionen beim Import";
    t.cx = 250;
    t.cy = 150;
    // Items 101 to 103 are static texts only in the template. TDibImportOptionsDlg lays radio
    // buttons over them and takes over their wording.
    t.items = {Item(Kind::Static, -1, 7, 7, 180, 18,
                    "Es gibt mehrere M\xF6glichkeiten, wie Sie das Bild mit dem Dokument verbinden "
                    "k\xF6nnen."),
               Item(Kind::Static, 101, 7, 30, 180, 10, "Einbetten"),
               Item(Kind::Static, -1, 19, 41, 168, 18,
                    "Das gesamte Bild wird in das Dokument aufgenommen."),
               Item(Kind::Static, 102, 7, 62, 180, 10, "Verkn\xFCpfen"),
               Item(Kind::Static, -1, 19, 73, 168, 18,
                    "Das Dokument enth\xE4lt nur einen Verweis auf die Datei mit dem Bild."),
               Item(Kind::Static, 103, 7, 94, 180, 10, "Kopieren und Verkn\xFCpfen"),
               Item(Kind::Static, -1, 19, 105, 168, 34,
                    "Das Bild wird in das Bildverzeichnis kopiert und dann mit dem Dokument "
                    "verkn\xFCpft. Empfohlen bei Internet-Anwendungen."),
               Item(Kind::DefButton, 1, 193, 7, 50, 14, "&Ok"),
               Item(Kind::Button, 2, 193, 25, 50, 14, "&Abbrechen"),
               Item(Kind::Button, 9, 193, 43, 50, 14, "&Hilfe")};
    module.AddDialog(kImportOptionsDialog, std::move(t));
  }
}

// TDibControl

TDibControl::TDibControl(QWidget* parent, int id, const char* title, int x, int y, int w, int h)
    : zem::ui::Window(parent), zem::ui::Control(this, id) {
  setObjectName(QStringLiteral("TkrDibControl"));
  if (title) setWindowTitle(zem::ui::ToQString(title));
  setGeometry(x, y, w, h);
}

TDibControl::TDibControl(zem::ui::Dialog* parent, int resourceId)
    : zem::ui::Window(parent), zem::ui::Control(this, resourceId) {
  setObjectName(QStringLiteral("TkrDibControl"));
  TakePlace(parent, this, resourceId);
}

TDibControl::~TDibControl() {
  delete picture_;
}

// Passing the picture already held is allowed: it is not deleted, only repainted and its name
// shown again. That suits a caller that has changed it through GetPicture.
void TDibControl::SetPicture(TkrPicture* picture) {
  if (picture != picture_) delete picture_;
  picture_ = picture;
  Invalidate();
  UpdateNameDisplay();
}

// Creates a picture first when there is none. An existing one keeps its Name and Embedded, so the
// name box goes on showing the same text.
void TDibControl::SetDib(TkrDib* dib) {
  if (!picture_) picture_ = new TkrPicture;
  picture_->SetGraphic(new TkrDibGraphic(dib, pictBitmap));
  Invalidate();
  UpdateNameDisplay();
}

// Embedded takes precedence over Name: an embedded picture shows a word from the string table even
// when it has a file name. Without a name box nothing happens.
void TDibControl::UpdateNameDisplay() {
  if (!nameBox_) return;
  if (!picture_) {
    nameBox_->SetText("");
  } else if (picture_->Embedded) {
    char word[64];
    LoadTableString(DefaultStringModule(), kEmbeddedWord, word, sizeof word - 1);
    nameBox_->SetText(word);
  } else {
    nameBox_->SetText(picture_->Name.c_str());
  }
}

QSize TDibControl::DibSize() const {
  TkrGraphic* graphic = picture_ ? picture_->Graphic : nullptr;
  if (!graphic || graphic->GetStatus() < 0 || graphic->GetWidth() < 0 || graphic->GetHeight() < 0)
    return QSize(0, 0);
  return QSize(graphic->GetWidth(), graphic->GetHeight());
}

uint16_t TDibControl::Transfer(void* buffer, zem::ui::TransferDirection direction) {
  auto** slot = static_cast<TkrDib**>(buffer);
  if (direction == zem::ui::TransferDirection::Set) {
    SetDib(*slot ? new TkrDib(**slot) : nullptr);
  } else if (direction == zem::ui::TransferDirection::Get) {
    // A missing picture, a missing graphic and a graphic of another class all end as null here, so
    // one test covers them. It throws before the slot is touched.
    auto* graphic = picture_ ? dynamic_cast<TkrDibGraphic*>(picture_->Graphic) : nullptr;
    if (!graphic || graphic->Type != pictBitmap || !graphic->Dib) throw TXBase{"Wrong Type"};
    // The copy is made before the old bitmap is deleted, so if copying throws, the buffer still
    // holds a valid pointer.
    auto* copy = new TkrDib(*graphic->Dib);
    delete *slot;
    *slot = copy;
  }
  return 4;
}

void TDibControl::EvPaint(zem::ui::DC& dc) {
  zem::ui::Rect client{0, 0, width(), height()};
  QColor face = zem::ui::GetSysColor(zem::ui::SysColor::ButtonFace);
  // Red goes into the low byte, green into the next and blue above them: red 240, green 128, blue
  // 0 gives 240 + 128 * 256 = 33008. The fill comes first, so a control without a picture shows
  // the plain button face.
  dc.FillRect(client, zem::ui::Brush{
                          zem::ui::BS_SOLID,
                          zem::ui::ColorRef(face.red() | face.green() << 8 | face.blue() << 16)});
  if (picture_) picture_->Render(dc, dc, PicRect{0, 0, width(), height()}, DrawMode);
}

void TDibControl::paintEvent(QPaintEvent*) {
  zem::ui::DC dc(this);
  zem::ui::Guarded([&] { EvPaint(dc); });
}

// TDibControlButton

TDibControlButton::TDibControlButton(zem::ui::Dialog* parent, int resourceId, TDibControl* control)
    : zem::ui::Button(parent, resourceId), Control(control) {
  // The caption comes from the template button. The cast is unchecked, so the template item with
  // this id must be a push button.
  if (QWidget* place = parent->Control(resourceId))
    setText(static_cast<QPushButton*>(place)->text());
  TakePlace(parent, this, resourceId);
}

void TDibControlButton::BNClicked() {
  Clicked();
}

void TDibControlButton::Clicked() {
  zem::ui::MessageBeep(0);
}

// The file is chosen first, then the way of storing it, and only then is it loaded. Cancelling
// either dialog or failing to load returns before the control is touched, so the old picture
// stays.
void TDibFromFileBtn::Clicked() {
  char filter[256];
  BuildPictureFilter(filter, sizeof filter, TypeMask);
  zem::ui::FileDialogRequest request;
  request.filter = filter;
  std::string path;
  if (!zem::ui::ShowOpenFileDialog(window(), request, path)) return;
  if (path.size() > 259) path.resize(259);
  int choice = kImportEmbed;
  // Copying is never offered here. With both storage flags set the user is asked; with just one,
  // that way is taken without a dialog.
  if (!ChooseImportOption(window(), EmbedAllowed, LinkAllowed, false, choice)) return;
  TkrGraphic* graphic = LoadGraphicFromFile(path.c_str());
  if (!graphic || graphic->GetStatus() < 0) {
    delete graphic;
    zem::ui::MessageBoxRequest box;
    box.text = "Could not read the image.";
    box.caption = "Reading Image";
    box.style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
    zem::ui::RunMessageBox(box);
    return;
  }
  auto* picture = new TkrPicture;
  picture->SetGraphic(graphic);
  picture->Name = path.c_str();
  // Linking leaves Embedded false, which makes the name box show the path instead of the word for
  // embedded pictures.
  picture->Embedded = choice == kImportEmbed;
  // SetPicture takes ownership; without a control the picture has no owner and is deleted here.
  if (Control)
    Control->SetPicture(picture);
  else
    delete picture;
}

void TDibFromClipboardBtn::Clicked() {
  std::unique_ptr<TkrDib> dib;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data && data->hasImage()) {
    dib = ImageToDib(QGuiApplication::clipboard()->image());
    // A bitmap whose status is below 1 is dropped, so the user gets the same message as for a
    // clipboard without an image.
    if (dib && dib->Status < 1) dib.reset();
  }
  if (dib && Control) {
    Control->SetDib(dib.release());
    Control->Invalidate();
  } else {
    ShowMessageBox(this, kNoPictureOnClipboard, kPastePicture, zem::ui::MB_ICONEXCLAMATION);
  }
}

void TDibClearBtn::Clicked() {
  // Clearing installs an empty picture instead of null, so GetPicture still returns an object
  // afterwards; SetPicture deletes the old one.
  if (Control) Control->SetPicture(new TkrPicture);
}

// TOpenPictureDlg

TOpenPictureDlg::TOpenPictureDlg(QWidget* parent, zem::ui::ResourceId resourceId,
                                 const zem::ui::ResourceModule* module)
    : TCenteredDlg(parent,
                   resourceId.IsNone() ? zem::ui::ResourceId(kOpenPictureDialog) : resourceId, "",
                   kOpenPictureDialog, WithPictureDialogs(module)) {
  // The name box and the picture control must exist before the buttons, which receive the picture
  // control's pointer. The edit is moved into place by hand, while the other controls do this in
  // their own constructors.
  nameBox_ = new zem::ui::Edit(this, kNameBox, 260);
  TakePlace(this, nameBox_, kNameBox);
  nameBox_->setReadOnly(true);
  if (QWidget* check = Control(kLinkOnlyBox)) check->hide();
  picture_ = new TDibControl(this, kPictureBox);
  picture_->SetNameBox(nameBox_);
  fileButton_ = new TDibFromFileBtn(this, kFileButton, picture_);
  clipButton_ = new TDibFromClipboardBtn(this, kClipboardButton, picture_);
  // Pasting is hidden at first; an owner that wants it can show the button through
  // ClipboardButton.
  clipButton_->hide();
  clearButton_ = new TDibClearBtn(this, kClearButton, picture_);
}

void TOpenPictureDlg::TransferData(Transfer direction) {
  TCenteredDlg::TransferData(direction);
  if (!pictureBuffer_) return;
  try {
    picture_->Transfer(pictureBuffer_, direction == Transfer::GetData
                                           ? zem::ui::TransferDirection::Get
                                           : zem::ui::TransferDirection::Set);
  } catch (const TXBase& x) {
    // The exception ends here, at the dialog, and never reaches the window
    // layer's dispatch.
    transferFailed_ = true;
    zem::ui::MessageBoxRequest box;
    // Why may be null, and a std::string must not be built from a null pointer.
    box.text = x.Why ? x.Why : "";
    box.caption = zem::ui::FromQString(QCoreApplication::applicationName());
    box.style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
    zem::ui::RunMessageBox(box);
  }
}

void TOpenPictureDlg::CmOk() {
  if (!CanClose()) return;
  // TransferData only ever sets this flag, so it has to be cleared before each attempt; otherwise
  // one failure would keep the dialog open for good.
  transferFailed_ = false;
  TransferData(Transfer::GetData);
  if (transferFailed_) return;
  CloseWindow(zem::ui::kIdOk);
}

// TDibImportOptionsDlg

TDibImportOptionsDlg::TDibImportOptionsDlg(QWidget* parent, bool linkAllowed, bool copyAllowed,
                                           bool embedAllowed, const zem::ui::ResourceModule* module)
    : TCenteredDlg(parent, kImportOptionsDialog, nullptr, kImportOptionsDialog,
                   WithPictureDialogs(module)),
      EmbedAllowed(embedAllowed),
      LinkAllowed(linkAllowed),
      CopyAllowed(copyAllowed) {
  // Index i stands for both control 101 + i and import choice i: 0 embed, 1 link, 2 copy and link.
  // SetupWindow, TransferData and ChooseImportOption rely on this order.
  for (int i = 0; i < 3; ++i) {
    radios_[i] = new QRadioButton(this);
    if (QWidget* place = Control(101 + i)) {
      radios_[i]->setText(zem::ui::ToQString(GetDlgItemText(101 + i).c_str()));
      radios_[i]->setGeometry(place->geometry());
      place->hide();
    }
  }
}

void TDibImportOptionsDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  radios_[0]->setEnabled(EmbedAllowed);
  radios_[1]->setEnabled(LinkAllowed);
  radios_[2]->setEnabled(CopyAllowed);
}

// Without a states buffer the radios take no part in the transfer. On SetData only the value 1
// checks a button; reading back stores 1 or 0.
void TDibImportOptionsDlg::TransferData(Transfer direction) {
  TCenteredDlg::TransferData(direction);
  if (!states_) return;
  for (int i = 0; i < 3; ++i) {
    if (direction == Transfer::SetData)
      radios_[i]->setChecked(states_[i] == 1);
    else
      states_[i] = radios_[i]->isChecked() ? 1 : 0;
  }
}

bool ChooseImportOption(QWidget* parent, bool embedAllowed, bool linkAllowed, bool copyAllowed,
                        int& choice) {
  // With embedding and linking allowed, choice becomes 1 and states {0, 1, 0}, so the dialog opens
  // with linking selected. With embedding alone, choice is 0 and the function returns true without
  // asking.
  choice = linkAllowed ? kImportLink : copyAllowed ? kImportCopyAndLink : kImportEmbed;
  if (int(embedAllowed) + int(linkAllowed) + int(copyAllowed) < 2) return true;
  uint16_t states[3] = {0, 0, 0};
  states[choice] = 1;
  // The constructor takes link, copy, embed, an order different from this function's own
  // parameters; since all are bool, the compiler would not notice a mix-up.
  TDibImportOptionsDlg dialog(parent, linkAllowed, copyAllowed, embedAllowed);
  dialog.SetStates(states);
  // On cancel, choice has already been overwritten with the default, so callers must go by the
  // return value.
  if (dialog.Execute() != zem::ui::IDOK) return false;
  for (int i = 0; i < 3; ++i)
    if (states[i]) choice = i;
  return true;
}

}  // namespace cvn
