// The picture values without the window layer: the graphic base that every
// picture or sound kind derives from, and the picture value of forms,
// reports and controls (an embedded graphic or a linked file loaded on first
// use). Graphics are made by the window layer (imaging/win/krgraphic.h),
// which installs its makers here when it is linked in; without it no graphic
// is ever made, and the makers below answer null.
#pragma once

#include <cstdint>

#include "runtime/imaging/krdib.h"
#include "runtime/imaging/krmeta.h"
#include "runtime/imaging/krpicstore.h"
#include "runtime/imaging/krsound.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"

namespace zem::ui {
class DC;
}

namespace cvn {

// The extension of a picture type with its dot (".*" for 0 and unknown
// types); ".DIB" is read as type 1 too.
const char* GetPictureTypeExtension(int type);
// "Unbekanntes Format" for 0 and every value outside 1..6.
const char* GetPictureTypeName(int type);
// The type named by the path's extension (letter case ignored); 0 when the
// extension is not one of the table's.
int GetPictureTypeOfFile(const char* path);

class TkrGraphic : public TkrObject {
 public:
  ~TkrGraphic() override = default;
  // Puts the picture on the clipboard. Kinds that cannot: -1.
  virtual int CopyToClipboard() { return -1; }
  // Bytes Write needs room for.
  virtual int32_t GetStoredSize() = 0;
  virtual int GetWidth() { return -1; }
  virtual int GetHeight() { return -1; }
  // Negative: unusable.
  virtual int GetStatus() = 0;
  // Draws into the rectangle (logical units of the output DC): mode 0 natural
  // size, 1 fit keeping the aspect ratio, 2 stretched. The base draws
  // "Unbekanntes Datenformat" (through the installed makers).
  virtual void Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect, int16_t mode);
  // Replaces the held data by the clipboard's. Kinds that cannot: -1, and
  // nothing changes.
  virtual int PasteFromClipboard() { return -1; }
  virtual void Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                      int16_t mode) {
    Draw(attribute, output, rect, mode);
  }
  // 0; errors stay in the stream's status.
  virtual int Write(TkrStream& stream) = 0;
  // The data of the stored picture record: the part of the graphic's kind
  // is set (all null for a kind the record does not keep).
  virtual void GetRecordParts(const TkrDib*& dib, const TMetaFile*& meta,
                              const TSound*& sound) const {
    dib = nullptr, meta = nullptr, sound = nullptr;
  }

  int16_t Type = pictNone;
};

// How the window layer makes graphics; each maker may answer null.
struct TGraphicMakers {
  // Types 1, 2, 5, 6 a bitmap graphic, 3 a sound, 4 a metafile.
  TkrGraphic* (*FromStream)(TkrStream& stream, int type);
  TkrGraphic* (*FromFile)(const char* path);
  // Takes over the parts of the data.
  TkrGraphic* (*FromData)(GraphicData& data);
  // A deep copy (may throw xmsg for a kind that cannot be copied).
  TkrGraphic* (*Clone)(const TkrGraphic& graphic);
  // What the base graphic draws.
  void (*DrawUnknown)(zem::ui::DC& output, const PicRect& rect);
};

// Installs the makers (not copied; null: none). The window layer's
// graphics install theirs when they are linked in.
void InstallGraphicMakers(const TGraphicMakers* makers);
const TGraphicMakers* GetGraphicMakers();
// Through the installed makers; null without them.
TkrGraphic* MakeGraphicFromStream(TkrStream& stream, int type);
TkrGraphic* MakeGraphicFromFile(const char* path);
TkrGraphic* MakeGraphicCopy(const TkrGraphic& graphic);

class TkrPicture : public TkrObject {
 public:
  TkrPicture() = default;
  TkrPicture(const TkrPicture& other);
  TkrPicture& operator=(const TkrPicture&) = delete;
  ~TkrPicture() override;

  // A linked picture loads its file on first use; a load that gives nothing
  // is tried again next time, a graphic with a negative status stays.
  TkrGraphic* GetGraphic();
  bool IsEmpty() const { return !Graphic && Name.Length() == 0; }
  // Takes the graphic (null allowed) and forgets the name; Embedded stays.
  void SetGraphic(TkrGraphic* graphic);
  void MakePathAbsolute(const char* base);
  void MakePathRelative(const char* base);
  void Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect, int16_t mode);
  // The stored record (imaging/krpicstore.h); 0, errors stay in the
  // stream's status.
  int Read(TkrStream& stream);
  void Write(TkrStream& stream);

  TkrString Name;
  TkrGraphic* Graphic = nullptr;
  bool Embedded = true;
};

}  // namespace cvn
