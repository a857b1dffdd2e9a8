// Graphics: every picture the program shows, stores or prints, one class per
// kind of data (bitmaps whatever file they came from, metafiles), each with
// its picture type; and the picture value of forms, reports and the picture
// control, either an embedded graphic or a linked picture file loaded on
// first use. Also the picture-type tables (extensions, names, dialog
// filters), the factories that read a graphic from a stream or a file, and
// the deep copy.
//
// Stored picture (little-endian):
// Offset Width Field
//      0     1 embedded (0 or 1)
// embedded:
//      1     4 picture type (uint32); 0: no graphic, nothing follows
//      5  rest the graphic's data: type 1 a BMP file, type 4 a placeable
//              metafile (which runs to the stream's end)
// linked:
//      1     2 length n of the file name (uint16)
//      3     n the name, no terminator
#pragma once

#include <cstdint>

#include "runtime/imaging/krdib.h"
#include "runtime/imaging/krmeta.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

// The extension of a picture type with its dot (".*" for 0 and unknown
// types); ".DIB" is read as type 1 too.
const char* GetPictureTypeExtension(int type);
// "Unbekanntes Format" for 0 and every value outside 1..6.
const char* GetPictureTypeName(int type);
// The type named by the path's extension (letter case ignored); 0 when the
// extension is not one of the table's.
int GetPictureTypeOfFile(const char* path);
// An open/save dialog filter of the types in the mask (bit n for type n, -1
// all): "name (*.EXT)|*.EXT" pieces joined by "|", cut at size - 1
// characters.
void BuildPictureFilter(char* buffer, int size, int typeMask);

class TkrGraphic : public TkrObject {
 public:
  ~TkrGraphic() override = default;
  // Picture data cannot be exchanged through the clipboard here: -1, and
  // nothing changes.
  virtual int CopyToClipboard() { return -1; }
  // Bytes Write needs room for.
  virtual int32_t GetStoredSize() = 0;
  virtual int GetWidth() { return -1; }
  virtual int GetHeight() { return -1; }
  // Negative: unusable.
  virtual int GetStatus() = 0;
  // Draws into the rectangle (logical units of the output DC): mode 0 natural
  // size, 1 fit keeping the aspect ratio, 2 stretched. The base draws
  // "Unbekanntes Datenformat".
  virtual void Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect, int16_t mode);
  virtual int PasteFromClipboard() { return -1; }
  virtual void Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                      int16_t mode) {
    Draw(attribute, output, rect, mode);
  }
  // 0; errors stay in the stream's status.
  virtual int Write(TkrStream& stream) = 0;

  int16_t Type = pictNone;
};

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
  void Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
            int16_t mode) override;
  void Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
              int16_t mode) override;
  // A BMP file, whatever the type.
  int Write(TkrStream& stream) override;

  TkrDib* Dib = nullptr;
};

class TkrWMFGraphic : public TkrGraphic {
 public:
  // Type 4, an empty metafile.
  TkrWMFGraphic();
  // Takes over the metafile; type 4.
  explicit TkrWMFGraphic(TMetaFile* meta);
  // Reads a placeable metafile (everything to the stream's end).
  TkrWMFGraphic(TkrStream& stream, int16_t type);
  ~TkrWMFGraphic() override { delete Meta; }
  TkrWMFGraphic(const TkrWMFGraphic&) = delete;
  TkrWMFGraphic& operator=(const TkrWMFGraphic&) = delete;

  int32_t GetStoredSize() override { return Meta->GetStoredSize(); }
  int GetStatus() override { return Meta->Status; }
  void Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
            int16_t mode) override {
    Meta->Draw(attribute, output, rect, mode);
  }
  int Write(TkrStream& stream) override {
    Meta->Write(stream);
    return 0;
  }

  TMetaFile* Meta = nullptr;
};

// Types 1, 2, 5, 6: a bitmap graphic read with that type; 4: a metafile
// graphic; any other: null.
TkrGraphic* LoadGraphicFromStream(TkrStream& stream, int type);
// By the file's extension; null for an unrecognised one (or a null path). A
// file that cannot be read gives a graphic with a negative status (bitmaps)
// or an empty picture (metafiles).
TkrGraphic* LoadGraphicFromFile(const char* path);
// A deep copy: bitmap kinds become type 1. Throws xmsg for a type the
// program cannot copy.
TkrGraphic* ClonePicture(const TkrGraphic& graphic);

class TkrPicture : public TkrObject {
 public:
  TkrPicture() = default;
  TkrPicture(const TkrPicture& other);
  TkrPicture& operator=(const TkrPicture&) = delete;
  ~TkrPicture() override { delete Graphic; }

  // A linked picture loads its file on first use; a load that gives nothing
  // is tried again next time, a graphic with a negative status stays.
  TkrGraphic* GetGraphic();
  bool IsEmpty() const { return !Graphic && Name.Length() == 0; }
  // Takes the graphic (null allowed) and forgets the name; Embedded stays.
  void SetGraphic(TkrGraphic* graphic);
  void MakePathAbsolute(const char* base);
  void MakePathRelative(const char* base);
  void Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect, int16_t mode);
  // The stored form above; 0, errors stay in the stream's status.
  int Read(TkrStream& stream);
  void Write(TkrStream& stream);

  TkrString Name;
  TkrGraphic* Graphic = nullptr;
  bool Embedded = true;
};

}  // namespace cvn
