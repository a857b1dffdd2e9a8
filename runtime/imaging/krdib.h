// The program's in-memory picture: a device-independent bitmap held as one
// packed block (info header, colour table, pixel rows bottom-up, each row
// padded to 4 bytes), with a status that says whether it is usable. Every
// raster picture ends up here, whatever file it came from; this unit also
// reads and writes BMP files. The PCX, GIF and JPEG readers live in krpcx,
// krgif and krjpeg and fill the same block. Drawing, the clipboard and the
// device-dependent companion belong to the window layer
// (imaging/win/krdibdraw.cpp).
//
// BMP file (little-endian):
// Offset Width Field
//      0     2 bfType "BM" (0x4D42)
//      2     4 bfSize: bytes of the whole file
//      6     4 two reserved uint16, 0
//     10     4 bfOffBits: offset of the pixel rows from the file's start
//     14    40 BITMAPINFOHEADER (below)
//     54  4 x C colour table, RGBQUAD (blue, green, red, 0)
// bfOffBits    pixel rows
//
// BITMAPINFOHEADER, also the start of the packed block:
// Offset Width Field
//      0     4 biSize 40
//      4     4 biWidth (int32)
//      8     4 biHeight (int32, positive: rows stored bottom-up)
//     12     2 biPlanes 1
//     14     2 biBitCount
//     16     4 biCompression: 0 none, 1 RLE8, 2 RLE4, 3 bit fields
//     20     4 biSizeImage: bytes of the pixel rows
//     24     4 biXPelsPerMeter (int32)
//     28     4 biYPelsPerMeter (int32)
//     32     4 biClrUsed: colour-table entries (0: implied by the bit count)
//     36     4 biClrImportant
// With bit fields the three uint32 colour masks stand where the colour table
// would stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/krlib/krstream.h"

class QPixmap;

namespace zem::ui {
class DC;
struct Palette;
}  // namespace zem::ui

namespace cvn {

class TkrBitmap;

// Kinds of picture the program stores; a set of kinds is a mask with bit n
// for kind n.
enum PictureType : int16_t {
  pictNone = 0,
  pictBitmap = 1,
  pictPCX = 2,
  pictSound = 3,
  pictWMF = 4,
  pictGIF = 5,
  pictJPEG = 6,
};

// The largest picture block the readers build (256 MiB: a photo of some 89
// million pixels at 24 bits). A header that asks for more is refused as if
// the memory were not there, so that a crafted file cannot make the program
// reserve gigabytes.
constexpr size_t kMaxPictureBytes = size_t(1) << 28;

// Zero-filled picture memory of the given size, or null when it is larger
// than kMaxPictureBytes or cannot be had. Freed with std::free.
uint8_t* AllocPictureBlock(size_t size);

// Bytes between the stream's position and its end (0 when the position is
// past it).
inline int32_t StreamRemaining(TkrStream& stream) {
  int32_t size = stream.GetSize(), position = stream.GetPos();
  return position < size ? size - position : 0;
}

constexpr int kDibInfoHeaderSize = 40;
constexpr int kBmpFileHeaderSize = 14;

struct DibInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;

  static DibInfoHeader Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

// Colour-table entries implied by a bit count: 2, 16 or 256 up to 8 bits, 0 for
// 16, 24 and 32 bits, -1 for any other count.
int16_t ColorsForBitCount(int16_t bitCount);
// Bytes of one pixel row: ((width x bitCount + 31) div 32) x 4; -1 when the
// width or bit count is not positive or the row would be absurdly wide.
int64_t DibStride(int64_t width, int64_t bitCount);

// A rectangle in device or picture units.
struct PicRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const PicRect&) const = default;
};

// Where a picture of width x height lands when it is drawn into the
// destination rectangle (device units) in a display mode: 0 natural size
// (cut at the right and bottom, the top-left part shown), 1 fit keeping the
// aspect ratio (anchored at the top-left corner), 2 and others stretched.
// The source is the part of the picture drawn, its top counted from the
// bottom row as the DIB drawing call counts it. False when nothing is drawn
// (an empty destination).
bool PlaceDib(int32_t width, int32_t height, int16_t mode, PicRect& destination, PicRect& source);

class TkrDib {
 public:
  // Empty, status 0.
  TkrDib();
  // A 1 x 1 picture with a two-entry colour table that carries a reader's
  // status to whoever shows it.
  explicit TkrDib(int16_t status);
  // Reads a picture of the given type (BMP, PCX, GIF, JPEG) from the stream;
  // any other type leaves it empty with status 0.
  TkrDib(TkrStream& stream, int16_t type);
  // Copies the block: status 1, or -1 when the source holds none.
  TkrDib(const TkrDib& other);
  TkrDib& operator=(const TkrDib&) = delete;
  virtual ~TkrDib();

  // 1 usable; 0 empty; negative: why the picture could not be had.
  int16_t Status = 0;

  // Reads a file by its extension (.BMP, .DIB, .PCX, .GIF): -22 for any other
  // extension, -23 for a null name, -1 when the file does not open.
  void LoadFile(const char* path);
  void ReadBmp(TkrStream& stream);
  void ReadPcx(TkrStream& stream);
  void ReadGif(TkrStream& stream);
  // Decodes through the JPEG library, 8 bits with a 256-colour table when the
  // palette flag is set, else 24 bits; -5 when the picture is too large for
  // the memory it may have, -1 when decoding fails otherwise.
  void ReadJpeg(TkrStream& stream, bool palette = false);
  // Writes the picture as a BMP file; errors stay in the stream's status.
  void WriteBmp(TkrStream& stream) const;

  // Drawing (imaging/win/krdibdraw.cpp, with the device contexts; not virtual,
  // so that the readers link without the window layer). Draw is
  // DrawRect of (x, y, x + width, y + height). DrawRect places the picture in
  // the rectangle (logical units) by the display mode as PlaceDib does, natural
  // size counted in the attribute DC's device pixels, and draws it on the
  // output DC with its palette selected meanwhile. Nothing is drawn for a
  // status below 1 or an empty rectangle.
  void Draw(zem::ui::DC& attribute, zem::ui::DC& output, int16_t x, int16_t y, int16_t width,
            int16_t height, int16_t mode);
  void DrawRect(zem::ui::DC& attribute, zem::ui::DC& output, int32_t left, int32_t top,
                int32_t right, int32_t bottom, int16_t mode);
  // The colour table as a palette; null without a header or with biClrUsed 0.
  // The caller owns the result.
  zem::ui::Palette* CreatePalette() const;
  // The device-dependent form of a usable picture, with its palette selected
  // into the DC and realized first; null for a status below 1. The caller
  // owns the result.
  TkrBitmap* CreateBitmap(zem::ui::DC& dc) const;
  // Replaces what the clipboard holds by a copy of the usable picture as a
  // device-independent bitmap, offered to other programs as an image too;
  // nothing happens without one. True.
  bool CopyToClipboard() const;

  // Bytes WriteBmp writes at most: the block's size + 14.
  int32_t GetStoredSize() const;
  // Stride x height from the header.
  int32_t GetBitsSize() const;
  // 40 + 4 x the colour-table entries the picture holds (+ 12 for the colour
  // masks of a bit-field picture).
  int16_t GetHeaderSize() const;

  // The packed block and its parts; null when there is none.
  const uint8_t* GetBlock() const { return Block; }
  size_t GetBlockSize() const { return BlockSize; }
  DibInfoHeader GetInfo() const;
  const uint8_t* GetColors() const { return Block ? Block + kDibInfoHeaderSize : nullptr; }
  const uint8_t* GetBits() const { return Block ? Block + BitsOffset : nullptr; }
  int32_t NumColors() const { return Colors; }
  int32_t Width() const { return Block ? GetInfo().biWidth : 0; }
  int32_t Height() const { return Block ? GetInfo().biHeight : 0; }

  // Takes over a packed block allocated with std::malloc (as the JPEG exports
  // hand out): the picture owns it from now on. False (and the block freed)
  // when the block does not hold the header, table and rows it describes.
  bool AdoptBlock(uint8_t* block, size_t size);

 private:
  void FreeBlock();
  int16_t ReadBmpBlock(TkrStream& stream);
  void ReadGifInto(TkrStream& stream);

  uint8_t* Block = nullptr;
  size_t BlockSize = 0;
  size_t BitsOffset = 0;
  int32_t Colors = 0;
};

// A picture in the screen's own format, with the palette that belongs to it
// (none on the true-colour screens here). (imaging/win/krdibdraw.cpp)
class TkrBitmap {
 public:
  // Takes the palette (null allowed).
  TkrBitmap(const QPixmap& pixmap, zem::ui::Palette* palette);
  ~TkrBitmap();
  TkrBitmap(const TkrBitmap&) = delete;
  TkrBitmap& operator=(const TkrBitmap&) = delete;

  const QPixmap& Pixmap() const { return *bitmap_; }
  const zem::ui::Palette* GetPalette() const { return palette_.get(); }

 private:
  // Destroyed in reverse order: the palette first, then the bitmap.
  std::unique_ptr<QPixmap> bitmap_;
  std::unique_ptr<zem::ui::Palette> palette_;
};

}  // namespace cvn
