/*
 * Makes, loads, pastes, draws and copies the graphic objects for bitmaps, metafiles and sounds,
 * and builds and shows object menus. The stream and file loaders have the record reader fill a
 * GraphicData, and MakeGraphic wraps the part it finds there. Ownership then passes to the
 * graphic's raw pointers, which its destructor deletes. The same functions are entered in a table
 * during static initialisation, through which picture values get their graphics.
 */
#include "runtime/imaging/win/krgraphic.h"

#include <strings.h>

#include <QPainter>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/bytes.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/commands.h"
#include "platform/ui/dc.h"
#include "platform/ui/uitext.h"
#include "platform/ui/window.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/krlib/krutil.h"

namespace cvn {

namespace {

bool IsDibType(int type) {
  return type == pictBitmap || type == pictPCX || type == pictGIF || type == pictJPEG;
}

// The sound icon: the program's "MIKRO_BMP" bitmap, drawn here when the
// resources do not hold one yet.
TkrDib* SoundIcon() {
  zem::ui::ResourceModule& resources = zem::ui::ProgramResources();
  if (!resources.FindBitmap(kSoundIconBitmap)) {
    QImage icon(32, 32, QImage::Format_RGB32);
    icon.fill(Qt::white);
    QPainter painter(&icon);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::darkGray);
    painter.drawRoundedRect(11, 3, 10, 16, 5, 5);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 180 degrees and running for 180 gives the lower half of the ellipse, the cradle
    // under the microphone.
    painter.drawArc(7, 8, 18, 16, 180 * 16, 180 * 16);
    painter.drawLine(16, 24, 16, 28);
    painter.drawLine(10, 28, 22, 28);
    // The painter has to let go of the image before the image is passed on.
    painter.end();
    resources.AddBitmap(kSoundIconBitmap, icon);
  }
  std::unique_ptr<TkrDib> dib = ImageToDib(*resources.FindBitmap(kSoundIconBitmap));
  // The caller owns the result, which is not null: a picture that cannot be converted is replaced
  // by one built from the status -1.
  return dib ? dib.release() : new TkrDib(int16_t(-1));
}

}  // namespace

void BuildPictureFilter(char* buffer, int size, int typeMask) {
  if (!buffer || size <= 0) return;
  buffer[0] = 0;
  int n = size - 1;
  for (int type = 1; type <= 6; type++) {
    // Type 1 tests the mask value 2 and type 4 tests 16; bit 0 is not used, and -1 has every bit
    // set.
    if (!(typeMask & (1 << type))) continue;
    const char* extension = GetPictureTypeExtension(type);
    for (const char* piece : {GetPictureTypeName(type), " (*", extension, ")|*", extension, "|"})
      AppendStringBounded(buffer, piece, n);
  }
  // Every type ends in "|", and the one after the last type has to go. With no type in the mask
  // the length is 0, and the test keeps the index from becoming -1.
  size_t length = std::strlen(buffer);
  if (length) buffer[length - 1] = 0;
}

TkrDibGraphic::TkrDibGraphic() : Dib(new TkrDib) {
  Type = pictBitmap;
}

TkrDibGraphic::TkrDibGraphic(TkrDib* dib, int16_t type) : Dib(dib) {
  Type = type;
}

TkrDibGraphic::TkrDibGraphic(TkrStream& stream, int16_t type)
    : Dib(ReadGraphicDib(stream, type).release()) {
  Type = type;
}

// Hands over the corner and the size, narrowed to 16 bits; Render passes the four edges instead.
void TkrDibGraphic::Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                         int16_t mode) {
  if (Dib)
    Dib->Draw(attribute, output, int16_t(rect.left), int16_t(rect.top), int16_t(rect.Width()),
              int16_t(rect.Height()), mode);
}

void TkrDibGraphic::Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                           int16_t mode) {
  if (Dib) Dib->DrawRect(attribute, output, rect.left, rect.top, rect.right, rect.bottom, mode);
}

// Without a picture nothing is written, and the result is 0 all the same.
int TkrDibGraphic::Write(TkrStream& stream) {
  if (Dib) Dib->WriteBmp(stream);
  return 0;
}

int TkrDibGraphic::CopyToClipboard() {
  if (Dib) Dib->CopyToClipboard();
  return 1;
}

int TkrDibGraphic::PasteFromClipboard() {
  // The old picture goes before the clipboard is looked at, so a paste that finds nothing usable
  // leaves the graphic empty with pictNone, not with its former picture.
  delete Dib;
  Dib = nullptr;
  Type = pictNone;
  std::unique_ptr<TkrDib> pasted;
  // The stream counts its bytes in 32 bits, so larger data is not taken.
  if (std::optional<std::string> bmp = zem::ui::GetClipboardBytes(zem::ui::kClipboardDib);
      bmp && bmp->size() <= size_t(INT32_MAX)) {
    TMemStream stream(int32_t(bmp->size()), 4096);
    stream.Write(bmp->data(), int32_t(bmp->size()));
    stream.Seek(0);
    pasted = std::make_unique<TkrDib>(stream, pictBitmap);
  }
  // Other programs offer their pictures in image formats of their own.
  if ((!pasted || pasted->Status < 1) && zem::ui::ClipboardHasImage())
    pasted = ImageToDib(zem::ui::GetClipboardImage());
  // ImageToDib may have given null, and a picture may have been read with another status; in both
  // cases the graphic stays empty.
  if (pasted && pasted->Status == 1) {
    Dib = pasted.release();
    Type = pictBitmap;
  }
  return 0;
}

TkrWMFGraphic::TkrWMFGraphic() : Meta(new TMetaFile) {
  Type = pictWMF;
}

// Meta must not be null: the size, status, drawing and clipboard methods use it without a test. An
// empty metafile therefore stands in for a null one.
TkrWMFGraphic::TkrWMFGraphic(TMetaFile* meta) : Meta(meta ? meta : new TMetaFile) {
  Type = pictWMF;
}

TkrWMFGraphic::TkrWMFGraphic(TkrStream& stream, int16_t type) : Meta(new TMetaFile(stream)) {
  Type = type;
}

TkrSoundGraphic::TkrSoundGraphic(TSound* sound, TkrDib* icon) : Sound(sound), Icon(icon) {
  Type = pictSound;
}

TkrSoundGraphic::TkrSoundGraphic(TkrStream& stream) : Sound(new TSound(stream)), Icon(SoundIcon()) {
  Type = pictSound;
}

void TkrSoundGraphic::Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                           int16_t) {
  // Natural size cuts the icon at the rectangle's edges.
  if (Icon)
    Icon->Draw(attribute, output, int16_t(rect.left), int16_t(rect.top), int16_t(rect.Width()),
               int16_t(rect.Height()), 0);
}

namespace {

// The graphic of the data read; null for none.
TkrGraphic* MakeGraphic(GraphicData& data) {
  // At most one part becomes the graphic, tried in the order bitmap, sound, metafile. The graphic
  // takes that part over, and any other stays with data.
  if (data.Dib) return new TkrDibGraphic(data.Dib.release(), data.Type);
  if (data.Sound) return new TkrSoundGraphic(data.Sound.release(), SoundIcon());
  if (data.Meta) return new TkrWMFGraphic(data.Meta.release());
  return nullptr;
}

}  // namespace

TkrGraphic* LoadGraphicFromStream(TkrStream& stream, int type) {
  GraphicData data;
  ReadGraphicData(stream, type, data);
  return MakeGraphic(data);
}

TkrGraphic* LoadGraphicFromFile(const char* path) {
  int type = GetPictureTypeOfFile(path);
  if (!IsDibType(type) && type != pictWMF && type != pictSound) return nullptr;
  TkrFileStream file(path, TkrFileStream::kRead);
  if (file.Handle < 0) {
    // Nothing to read: a bitmap carries the failure, a metafile or a sound
    // stays empty.
    if (type == pictWMF) return new TkrWMFGraphic();
    if (type == pictSound) return new TkrSoundGraphic(new TSound, SoundIcon());
    return new TkrDibGraphic(new TkrDib(int16_t(-1)), int16_t(type));
  }
  return LoadGraphicFromStream(file, type);
}

namespace {

// Why a picture reader gave up, by its status.
std::string DibFailure(int status, int type) {
  // A bitmap status below 1 arrives here. The codes without a text of their own, 0 among them, get
  // the general sentence at the end.
  switch (status) {
    case -5:
    case -8:
      return "Das Bild ist zu gro\xDF, um es in den Speicher zu laden.";
    case -11: {
      // The extension begins with a dot, which the sentence leaves out: ".GIF" is named as "GIF".
      std::string name = GetPictureTypeExtension(type) + 1;
      return "Die Datei enth\xE4lt kein Bild im Format " + name + ".";
    }
    case -13:
      return "GIF-Bilder mit einer Farbtabelle von nur zwei Farben werden nicht unterst\xFCtzt.";
    case -3:
      // The literal is split after \xE4 because a hex escape takes in as many hex digits as follow
      // it, and the "d" of "digt" is one. Joined up, the escape would no longer mean the single
      // byte E4.
      return "Die Datei ist besch\xE4"
             "digt, oder das Bild ist in einer Form gespeichert, "
             "die nicht gelesen werden kann.";
    case -1:
      return "Die Bilddaten sind besch\xE4"
             "digt oder k\xF6nnen nicht gelesen werden.";
    default:
      return "Die Datei ist unvollst\xE4ndig oder besch\xE4"
             "digt.";
  }
}

std::string SoundFailure(int status) {
  // The caller comes here with any status other than 1, so the last text also covers 0 and
  // unlisted codes.
  switch (status) {
    case -1:
      return "Der Klang ist zu gro\xDF, um ihn in den Speicher zu laden.";
    case -2:
      return "Die Datei kann nicht vollst\xE4ndig gelesen werden.";
    default:
      return "Die Datei enth\xE4lt keinen Klang im Format WAV.";
  }
}

}  // namespace

TkrGraphic* ReadGraphicFile(const char* path, std::string& reason) {
  reason.clear();
  // The file is opened before its extension is looked at, so a file that does not open gives the
  // system's error text even when its extension is unknown.
  TkrFileStream file(path, TkrFileStream::kRead);
  if (file.Handle < 0) {
    reason = FileErrorText(file.SystemError);
    return nullptr;
  }
  const int type = GetPictureTypeOfFile(path);
  if (!IsDibType(type) && type != pictWMF && type != pictSound) return nullptr;
  if (file.GetSize() == 0) {
    reason = "Die Datei ist leer.";
    return nullptr;
  }
  std::unique_ptr<TkrGraphic> graphic(LoadGraphicFromStream(file, type));
  // An error of the system while reading comes before the verdict on the format; otherwise a
  // picture cut short by it would be reported as damaged.
  if (file.SystemError != 0) {
    reason = FileErrorText(file.SystemError);
  } else if (auto* bitmap = dynamic_cast<TkrDibGraphic*>(graphic.get())) {
    const int status = bitmap->GetStatus();
    // A bitmap passes with any status from 1 up, while a sound below has to have exactly 1.
    if (status < 1) reason = DibFailure(status, type);
  } else if (auto* sound = dynamic_cast<TkrSoundGraphic*>(graphic.get())) {
    const int status = sound->GetStatus();
    if (status != 1) reason = SoundFailure(status);
  } else if (auto* meta = dynamic_cast<TkrWMFGraphic*>(graphic.get())) {
    if (meta->Meta->Status != 1 || !meta->Meta->IsPlayable())
      reason = "Die Datei enth\xE4lt keine lesbare Meta-Datei.";
  } else {
    // Reached when the reader found no data and MakeGraphic gave null.
    reason = "Die Datei kann nicht gelesen werden.";
  }
  // The unique pointer gives the graphic up only when no reason was set; a rejected graphic is
  // deleted on return.
  return reason.empty() ? graphic.release() : nullptr;
}

TkrGraphic* LoadGraphicFromClipboard() {
  TkrGraphic* graphic = nullptr;
  // The loop only chooses the class by the first format it knows; the data is fetched once, below.
  // The graphic is returned even when the paste brought nothing, so the caller has to look at its
  // status.
  for (const std::string& format : zem::ui::ClipboardFormats()) {
    if (format == zem::ui::kClipboardMetafile) {
      graphic = new TkrWMFGraphic();
      break;
    }
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // "image/png" passes.
    if (format == zem::ui::kClipboardDib || format == "application/x-qt-image" ||
        format.rfind("image/", 0) == 0) {
      graphic = new TkrDibGraphic();
      break;
    }
  }
  if (graphic) graphic->PasteFromClipboard();
  return graphic;
}

// The type and the class have to agree. A graphic whose type says one kind while its class is
// another falls through to the exception, as does an unknown type.
TkrGraphic* ClonePicture(const TkrGraphic& graphic) {
  if (IsDibType(graphic.Type)) {
    if (auto* source = dynamic_cast<const TkrDibGraphic*>(&graphic)) {
      TkrDib* copy = source->Dib ? new TkrDib(*source->Dib) : new TkrDib;
      // A picture that could not be read stays one in its copy.
      if (source->Dib && source->Dib->Status < 0) copy->Status = source->Dib->Status;
      return new TkrDibGraphic(copy, pictBitmap);
    }
  } else if (graphic.Type == pictSound) {
    // A missing sound becomes an empty one in the copy, but a missing icon stays null, and Draw
    // then shows nothing.
    if (auto* source = dynamic_cast<const TkrSoundGraphic*>(&graphic))
      return new TkrSoundGraphic(source->Sound ? new TSound(*source->Sound) : new TSound,
                                 source->Icon ? new TkrDib(*source->Icon) : nullptr);
  } else if (graphic.Type == pictWMF) {
    if (auto* source = dynamic_cast<const TkrWMFGraphic*>(&graphic))
      return new TkrWMFGraphic(new TMetaFile(*source->Meta));
  }
  throw xmsg("Unknown picture type in ClonePicture.");
}

namespace {

void DrawUnknown(zem::ui::DC& output, const PicRect& rect) {
  zem::ui::Rect r{rect.left, rect.top, rect.right, rect.bottom};
  output.DrawText("Unbekanntes Datenformat", r, 0);
}

// The entries are filled in by position and have to keep the order of the members of
// TGraphicMakers.
const TGraphicMakers kMakers = {LoadGraphicFromStream, LoadGraphicFromFile, MakeGraphic,
                                ClonePicture, DrawUnknown};

// The graphics of this layer are made wherever a picture value needs one.
[[maybe_unused]] const bool installed = [] {
  // This runs during static initialisation. The table stands above it in the same file and is
  // therefore ready; keep that order.
  InstallGraphicMakers(&kMakers);
  return true;
}();

}  // namespace

// Writes the format that TObjectMenu's constructor reads. Texts must not be empty or hold a zero
// byte, since a zero byte where an entry would begin ends the menu.
std::string MakeObjectMenuResource(const std::vector<zem::ui::MenuItem>& items) {
  std::string bytes;
  for (const zem::ui::MenuItem& item : items) {
    if (item.separator) {
      // Two bytes are appended: the dash and the literal's own end zero.
      bytes.append("-", 2);
      continue;
    }
    bytes += item.text;
    bytes.push_back('\0');
    // The low byte comes first: id 0x1234 is stored as 34 12. Only the lower 16 bits are kept.
    bytes.push_back(char(item.id & 0xFF));
    bytes.push_back(char((item.id >> 8) & 0xFF));
  }
  bytes.push_back('\0');
  return bytes;
}

TObjectMenu::TObjectMenu(zem::ui::Window* owner, zem::ui::ResourceId id,
                         const zem::ui::ResourceModule* module)
    : menu_(std::make_unique<QMenu>()), owner_(owner) {
  const zem::ui::ResourceModule& resources = module ? *module : zem::ui::ProgramResources();
  const std::string* bytes = resources.FindResource(kObjectMenuType, id);
  // The menu stays empty, and ShowAt answers false for it.
  if (!bytes) return;
  size_t at = 0, size = bytes->size();
  while (at < size && (*bytes)[at] != '\0') {
    const char* entry = bytes->data() + at;
    size_t end = bytes->find('\0', at);
    if (end == std::string::npos) break;  // a text without its end: the menu stops
    // Only a dash that stands alone is a separator; a text that merely begins with one is an item.
    if (entry[0] == '-' && end == at + 1) {
      menu_->addSeparator();
      at += 2;
      continue;
    }
    if (size - end - 1 < 2) break;  // no room for the command id
    int command = zem::LoadU16(reinterpret_cast<const uint8_t*>(bytes->data() + end + 1));
    QAction* action = menu_->addAction(zem::ui::ToQString(std::string_view(entry, end - at)));
    action->setData(command);
    // Skips the text's zero byte and the two bytes of the id. "Kopieren" at 0 has its zero at 8
    // and its id at 9 and 10, so the next entry begins at 11.
    at = end + 3;
  }
}

TObjectMenu::~TObjectMenu() = default;

bool TObjectMenu::ShowAt(int16_t x, int16_t y) {
  if (!owner_ || menu_->isEmpty()) return false;
  // The owner is asked about each command every time the menu is shown, so the items follow its
  // present state.
  for (QAction* action : menu_->actions()) {
    if (action->isSeparator()) continue;
    zem::ui::CommandEnabler enabler(action->data().toInt());
    owner_->EvCommandEnable(enabler);
    action->setEnabled(enabler.Enabled());
  }
  QPoint at = owner_->ClientRect().topLeft() + QPoint(x, y);
  QAction* chosen = nullptr;
  // The choice is taken from the signal, or from what exec() returns if the signal brought none.
  // The lambda refers to a local variable, so the connection is cut as soon as the menu is done.
  QMetaObject::Connection choice = QObject::connect(
      menu_.get(), &QMenu::triggered, [&chosen](QAction* action) { chosen = action; });
  QAction* returned = menu_->exec(owner_->mapToGlobal(at));
  QObject::disconnect(choice);
  if (!chosen) chosen = returned;
  if (chosen) zem::ui::DispatchCommand(*owner_, chosen->data().toInt());
  // True means that the menu was shown, even if it was closed without a choice.
  return true;
}

}  // namespace cvn
