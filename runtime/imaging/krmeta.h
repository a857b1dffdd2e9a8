// Metafile pictures: the placeable metafile format of ".WMF" files and of
// embedded picture data, read and written, and the walk over the standard
// metafile's records that a player needs. Playing the records onto a device
// context and the clipboard belong to the window layer
// (imaging/win/krmetadraw.cpp, krmetaplay.cpp).
//
// Placeable metafile (little-endian), followed directly by the standard
// metafile (its header and records):
// Offset Width Field
//      0     4 key 0x9AC6CDD7
//      4     2 metafile handle, 0
//      6     2 bounding box left (int16)
//      8     2 bounding box top (int16)
//     10     2 bounding box right (int16)
//     12     2 bounding box bottom (int16)
//     14     2 units per inch (uint16); written: 576
//     16     4 reserved, 0
//     20     2 checksum: XOR of the ten 16-bit words at 0 to 18
//
// Standard metafile header:
// Offset Width Field
//      0     2 type: 1 memory, 2 disk
//      2     2 header size in 16-bit words, 9
//      4     2 version
//      6     4 size of the metafile in words
//     10     2 number of objects
//     12     4 largest record in words
//     16     2 unused
// Records, from offset 18: uint32 size in words (at least 3), uint16 function,
// parameters; the function 0 ends the metafile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/imaging/krdib.h"
#include "runtime/krlib/krstream.h"

namespace cvn {

constexpr uint32_t kPlaceableMetafileKey = 0x9AC6CDD7;
constexpr int kPlaceableHeaderSize = 22;
constexpr int kMetafileHeaderSize = 18;
constexpr int16_t kMapModeIsotropic = 7;
constexpr int16_t kMapModeAnisotropic = 8;

// a x b / c rounded to the nearest integer (halves away from zero); -1 when c
// is 0 or the result does not fit into 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

struct MetafileRecord {
  size_t offset;  // from the start of the metafile's bits
  uint32_t words;
  uint16_t function;
};

// Walks the standard metafile: false when its header is not one or a record
// reaches past the bits or is shorter than 3 words (such a metafile plays
// nothing). The records up to the end record, which is included, go into
// records when it is given.
bool ParseMetafileRecords(const uint8_t* bits, size_t size, std::vector<MetafileRecord>* records);

// Where a metafile of extent cx x cy lands in the destination rectangle in a
// display mode: 0 and 1 fit keeping the aspect ratio (top-left corner kept),
// 2 and others stretched.
void PlaceMetafile(int32_t cx, int32_t cy, int16_t mode, PicRect& destination);

class TMetaFile {
 public:
  // Empty, status 0.
  TMetaFile() = default;
  TMetaFile(const TMetaFile& other) = default;
  TMetaFile& operator=(const TMetaFile&) = delete;
  // Reads a placeable metafile: the header, then the standard metafile as
  // long as its own header says (at most to the stream's end), so that what
  // follows it in the stream stays for its readers; one that the stream's end
  // cuts short keeps its whole words, and its header's size is set to them.
  // Neither key nor checksum is checked. Status 0 when the stream ends inside
  // the two headers, the units per inch are 0 or no record follows the
  // standard header; the bytes read are kept all the same.
  explicit TMetaFile(TkrStream& stream);
  virtual ~TMetaFile() = default;

  // 1 when a metafile picture is held, 0 when empty.
  int16_t Status = 0;
  // The standard metafile, as a memory metafile holds it.
  std::vector<uint8_t> Bits;
  int16_t MapMode = 0;
  // Extent in 0.01 mm.
  int32_t ExtentX = 0, ExtentY = 0;

  // What Write writes.
  int32_t GetStoredSize() const {
    return kPlaceableHeaderSize + std::max(int32_t(Bits.size()), int32_t(kMetafileHeaderSize));
  }
  // Writes the placeable header (box in 1/576 inch) and the bits, or a
  // standard header without records when there are none, so that the data
  // always ends where its header says; errors stay in the stream's status.
  void Write(TkrStream& stream) const;
  // Plays the picture into the rectangle (logical units of the output DC) in
  // a display mode (0 and 1 fit keeping the aspect ratio, 2 and others
  // stretch), the rectangle converted to device units with the attribute DC's
  // mapping. Into a recorded picture (a print preview page) it draws a framed
  // placeholder text instead. (imaging/win/krmetadraw.cpp)
  void Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect, int16_t mode) const;
  // Replaces what the clipboard holds by a copy of the picture (nothing
  // happens when it is empty), as placeable metafile bytes under the
  // program's own type and as an image for other programs. 0.
  // (imaging/win/krmetadraw.cpp)
  int CopyToClipboard() const;
  // Takes a copy of the clipboard's metafile with its mapping mode and
  // extent: 0, or -1 (and nothing changes) when the clipboard holds none.
  int PasteFromClipboard();
  // True when the records can be played.
  bool IsPlayable() const { return ParseMetafileRecords(Bits.data(), Bits.size(), nullptr); }
};

}  // namespace cvn
