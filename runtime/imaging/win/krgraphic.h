// Graphics: every picture or sound the program shows, stores or prints, one
// class per kind of data (bitmaps whatever file they came from, metafiles,
// sounds), each with its picture type (their base and the picture value of
// forms, reports and the picture control are in imaging/krpicture.h). Also
// the dialog filters of the picture types, the factories that read a graphic from a stream, a
// file or the clipboard, the deep copy, and the object menus: context menus
// built from "OBJECTMENU" resources.
//
// The stored picture record is read and written by imaging/krpicstore.h.
//
// OBJECTMENU resource: entries until a zero byte where an entry would begin;
// a separator is "-" and a zero byte, an item its text (CP1252, "&" before the
// mnemonic), a zero byte and the uint16 command id.
#pragma once

#include <QMenu>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/resources.h"
#include "runtime/imaging/krdib.h"
#include "runtime/imaging/krmeta.h"
#include "runtime/imaging/krpicstore.h"
#include "runtime/imaging/krpicture.h"
#include "runtime/imaging/krsound.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"

namespace zem::ui {
class Window;
}

namespace cvn {

// The resource type of object menus and the sound graphic's icon.
inline constexpr const char* kObjectMenuType = "OBJECTMENU";
inline constexpr const char* kSoundIconBitmap = "MIKRO_BMP";

// An open/save dialog filter of the types in the mask (bit n for type n, -1
// all): "name (*.EXT)|*.EXT" pieces joined by "|", cut at size - 1
// characters.
void BuildPictureFilter(char* buffer, int size, int typeMask);

class TkrDibGraphic : public TkrGraphic {
 public:
  // Type 1, an empty picture.
  TkrDibGraphic();
  // Takes over the picture.
  TkrDibGraphic(TkrDib* dib, int16_t type);
  // Reads a picture of the type; one that cannot be read is replaced by a
  // 1 x 1 picture carrying the reader's negative status.
  TkrDibGraphic(TkrStream& stream, int16_t type);
  ~TkrDibGraphic() override { delete Dib; }
  TkrDibGraphic(const TkrDibGraphic&) = delete;
  TkrDibGraphic& operator=(const TkrDibGraphic&) = delete;

  int32_t GetStoredSize() override { return Dib ? Dib->GetStoredSize() : 0; }
  int GetWidth() override { return Dib ? Dib->Width() : -1; }
  int GetHeight() override { return Dib ? Dib->Height() : -1; }
  int GetStatus() override { return Dib ? Dib->Status : 0; }
  // The picture as a device-independent bitmap; 1.
  int CopyToClipboard() override;
  // The clipboard's bitmap becomes the picture (type 1); without one no
  // picture and type 0. 0.
  int PasteFromClipboard() override;
  void Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
            int16_t mode) override;
  void Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
              int16_t mode) override;
  // A BMP file, whatever the type.
  int Write(TkrStream& stream) override;
  void GetRecordParts(const TkrDib*& dib, const TMetaFile*& meta,
                      const TSound*& sound) const override {
    dib = Dib, meta = nullptr, sound = nullptr;
  }

  TkrDib* Dib = nullptr;
};

class TkrWMFGraphic : public TkrGraphic {
 public:
  // Type 4, an empty metafile.
  TkrWMFGraphic();
  // Takes over the metafile; type 4.
  explicit TkrWMFGraphic(TMetaFile* meta);
  // Reads a placeable metafile (as long as its header says).
  TkrWMFGraphic(TkrStream& stream, int16_t type);
  ~TkrWMFGraphic() override { delete Meta; }
  TkrWMFGraphic(const TkrWMFGraphic&) = delete;
  TkrWMFGraphic& operator=(const TkrWMFGraphic&) = delete;

  int32_t GetStoredSize() override { return Meta->GetStoredSize(); }
  int GetStatus() override { return Meta->Status; }
  int CopyToClipboard() override { return Meta->CopyToClipboard(); }
  // Type 4, then the clipboard's metafile: 0, or -1 when it holds none.
  int PasteFromClipboard() override {
    Type = pictWMF;
    return Meta->PasteFromClipboard();
  }
  void Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
            int16_t mode) override {
    Meta->Draw(attribute, output, rect, mode);
  }
  int Write(TkrStream& stream) override {
    Meta->Write(stream);
    return 0;
  }
  void GetRecordParts(const TkrDib*& dib, const TMetaFile*& meta,
                      const TSound*& sound) const override {
    dib = nullptr, meta = Meta, sound = nullptr;
  }

  TMetaFile* Meta = nullptr;
};

// A sound, shown as its icon; it cannot go through the clipboard.
class TkrSoundGraphic : public TkrGraphic {
 public:
  // Takes over the sound and the icon (either may be null); type 3.
  TkrSoundGraphic(TSound* sound, TkrDib* icon);
  // Reads a sound (as long as its RIFF header says); the icon is the
  // program's "MIKRO_BMP" bitmap. Type 3.
  explicit TkrSoundGraphic(TkrStream& stream);
  ~TkrSoundGraphic() override {
    delete Sound;
    delete Icon;
  }
  TkrSoundGraphic(const TkrSoundGraphic&) = delete;
  TkrSoundGraphic& operator=(const TkrSoundGraphic&) = delete;

  int32_t GetStoredSize() override { return Sound ? Sound->GetSize() : 0; }
  int GetStatus() override { return Sound ? Sound->Status : 0; }
  // The icon at its natural size at the rectangle's top-left corner, clipped
  // to the rectangle, whatever the mode.
  void Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
            int16_t mode) override;
  // The RIFF bytes (nothing for a sound that is not valid); 0.
  int Write(TkrStream& stream) override {
    if (Sound) Sound->Write(stream);
    return 0;
  }
  void GetRecordParts(const TkrDib*& dib, const TMetaFile*& meta,
                      const TSound*& sound) const override {
    dib = nullptr, meta = nullptr, sound = Sound;
  }

  TSound* Sound = nullptr;
  TkrDib* Icon = nullptr;
};

// Types 1, 2, 5, 6: a bitmap graphic read with that type; 3: a sound
// graphic; 4: a metafile graphic; any other: null.
TkrGraphic* LoadGraphicFromStream(TkrStream& stream, int type);
// By the file's extension; null for an unrecognised one (or a null path). A
// file that cannot be read gives a graphic with a negative status (bitmaps)
// or without data (metafiles, sounds).
TkrGraphic* LoadGraphicFromFile(const char* path);
// Reads a picture or sound file to become a value: its graphic when the file
// holds data of the kind its extension names that can be shown or played;
// else null and why not in reason (a sentence in German, CP1252): the file
// does not open or is empty, holds no such data, is damaged, or holds a
// picture too large for the memory. A file that opens but whose extension
// names no known kind gives null with an empty reason.
TkrGraphic* ReadGraphicFile(const char* path, std::string& reason);
// The first picture the clipboard offers, in its own order: a bitmap (any
// image) or a metafile; null when it offers neither.
TkrGraphic* LoadGraphicFromClipboard();
// A deep copy: bitmap kinds become type 1. Throws xmsg for a type the
// program cannot copy.
TkrGraphic* ClonePicture(const TkrGraphic& graphic);

// The bytes of an OBJECTMENU resource for the items (commands and
// separators; popups are not part of the format).
std::string MakeObjectMenuResource(const std::vector<zem::ui::MenuItem>& items);

// A context menu built from an OBJECTMENU resource of the module (the
// program's own by default); a resource that is missing gives an empty menu.
// Commands chosen go to the owner.
class TObjectMenu {
 public:
  TObjectMenu(zem::ui::Window* owner, zem::ui::ResourceId id,
              const zem::ui::ResourceModule* module = nullptr);
  ~TObjectMenu();
  TObjectMenu(const TObjectMenu&) = delete;
  TObjectMenu& operator=(const TObjectMenu&) = delete;

  // Shows the menu at the point of the owner's client area, its items
  // enabled as the owner says, and sends the chosen command to the owner.
  // False when nothing could be shown (an empty menu, no owner).
  bool ShowAt(int16_t x, int16_t y);
  QMenu* GetHandle() const { return menu_.get(); }

 private:
  std::unique_ptr<QMenu> menu_;
  zem::ui::Window* owner_;
};

}  // namespace cvn
