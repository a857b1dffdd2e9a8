// Stored pictures: the record through which forms, reports and picture
// controls keep a picture, either an embedded graphic of one of the picture
// types or the name of a linked file, read and written here without the
// window layer. The graphics built on it (imaging/win/krgraphic.h) take what
// is read here.
//
// Stored picture (little-endian):
// Offset Width Field
//      0     1 embedded (0 or 1)
// embedded:
//      1     4 picture type (uint32); 0: no graphic, nothing follows
//      5     n the graphic's data: type 1 a BMP file (n from its file
//              header), type 4 a placeable metafile (n = 22 + the standard
//              metafile's size from its header), type 3 WAV data (n = the RIFF
//              size + 8); each taken at most to the stream's end, so that
//              more fields may follow. The other types run to the end.
// linked:
//      1     2 length n of the file name (uint16)
//      3     n the name, no terminator
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/imaging/krdib.h"
#include "runtime/imaging/krmeta.h"
#include "runtime/imaging/krsound.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

// The data of one graphic: the part of its kind is set.
struct GraphicData {
  int16_t Type = pictNone;
  std::unique_ptr<TkrDib> Dib;      // types 1, 2, 5, 6
  std::unique_ptr<TMetaFile> Meta;  // type 4
  std::unique_ptr<TSound> Sound;    // type 3
};

// A picture of a bitmap type; one that cannot be read is replaced by a
// 1 x 1 picture carrying the reader's negative status.
std::unique_ptr<TkrDib> ReadGraphicDib(TkrStream& stream, int16_t type);

// Reads the data of a picture type: 1, 2, 5, 6 a picture (ReadGraphicDib),
// 3 a sound, 4 a placeable metafile. False for any other type, and nothing
// is read.
bool ReadGraphicData(TkrStream& stream, int type, GraphicData& data);

struct PictureRecord {
  bool Embedded = true;
  GraphicData Graphic;  // embedded; Type 0 when there is none
  TkrString Name;       // linked
};

// Reads one record; errors stay in the stream's status.
void ReadPictureRecord(TkrStream& stream, PictureRecord& record);

// Writes a record: an embedded graphic of the part given (null: none), or the
// linked name. Every bitmap kind is stored as type 1, a BMP file. A graphic
// that has no bytes to write (a picture without its block, a sound that is
// not valid) is stored as no graphic, so that the fields after it keep their
// place. Errors stay in the stream's status.
void WritePictureRecord(TkrStream& stream, bool embedded, const char* name, const TkrDib* dib,
                        const TMetaFile* meta, const TSound* sound);

}  // namespace cvn
