/*
 * Builds, checks and stores the packed picture block and converts it from and to BMP files. The
 * BMP reader, the copy constructor and the placeholder picture each assemble a block and pass it
 * to AdoptBlock, which tests the header against the block's size and derives the offset of the
 * rows and the number of colours. LoadFile picks a reader by extension, and that reader leaves its
 * outcome in Status. The other functions work out row lengths, table sizes and the place of a
 * picture in a drawing rectangle.
 */
#include "runtime/imaging/krdib.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/bytes.h"

namespace cvn {

uint8_t* AllocPictureBlock(size_t size) {
  if (size == 0 || size > kMaxPictureBytes) return nullptr;
  return static_cast<uint8_t*>(std::calloc(1, size));
}

DibInfoHeader DibInfoHeader::Load(const uint8_t* p) {
  DibInfoHeader h;
  h.biSize = zem::LoadU32(p);
  h.biWidth = int32_t(zem::LoadU32(p + 4));
  h.biHeight = int32_t(zem::LoadU32(p + 8));
  h.biPlanes = zem::LoadU16(p + 12);
  h.biBitCount = zem::LoadU16(p + 14);
  h.biCompression = zem::LoadU32(p + 16);
  h.biSizeImage = zem::LoadU32(p + 20);
  h.biXPelsPerMeter = int32_t(zem::LoadU32(p + 24));
  h.biYPelsPerMeter = int32_t(zem::LoadU32(p + 28));
  h.biClrUsed = zem::LoadU32(p + 32);
  h.biClrImportant = zem::LoadU32(p + 36);
  return h;
}

void DibInfoHeader::Store(uint8_t* p) const {
  zem::StoreU32(p, biSize);
  zem::StoreU32(p + 4, uint32_t(biWidth));
  zem::StoreU32(p + 8, uint32_t(biHeight));
  zem::StoreU16(p + 12, biPlanes);
  zem::StoreU16(p + 14, biBitCount);
  zem::StoreU32(p + 16, biCompression);
  zem::StoreU32(p + 20, biSizeImage);
  zem::StoreU32(p + 24, uint32_t(biXPelsPerMeter));
  zem::StoreU32(p + 28, uint32_t(biYPelsPerMeter));
  zem::StoreU32(p + 32, biClrUsed);
  zem::StoreU32(p + 36, biClrImportant);
}

int16_t ColorsForBitCount(int16_t bitCount) {
  switch (bitCount) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    case 16:
    case 24:
    case 32:
      return 0;
    default:
      return -1;
  }
}

// Rounds a row up to whole 32-bit units: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 is 8,
// so the row takes 32 bytes for 30 bytes of pixels.
int64_t DibStride(int64_t width, int64_t bitCount) {
  if (width <= 0 || bitCount <= 0 || width > (int64_t(1) << 30) || bitCount > 64) return -1;
  return ((width * bitCount + 31) / 32) * 4;
}

bool PlaceDib(int32_t width, int32_t height, int16_t mode, PicRect& destination, PicRect& source) {
  source = {0, 0, width, height};
  PicRect& d = destination;
  if (d.left == d.right || d.top == d.bottom) return false;
  if (mode == 0) {
    if (d.Width() < width) {
      source.right = d.Width();
    } else {
      d.right = d.left + width;
    }
    if (d.Height() < height) {
      // The source top counts from the bottom row, so keeping the upper part means skipping the
      // lowest rows. A picture 100 high in a destination 60 high gives top 40 and bottom 100.
      source.top = height - d.Height();
      source.bottom = height;
    } else {
      d.bottom = d.top + height;
    }
  } else if (mode == 1) {
    // The larger ratio is the tighter side; the destination keeps that side and shrinks the other.
    // For 200 x 100 into 100 x 100, rx is 2 and ry is 1, so the width stays and the height becomes
    // 50.
    double rx = double(width) / d.Width(), ry = double(height) / d.Height();
    if (rx > ry) {
      d.bottom = d.top + int32_t(std::floor(height / rx + 0.5));
    } else {
      d.right = d.left + int32_t(std::floor(width / ry + 0.5));
    }
  }
  return true;
}

namespace {

// Colour-table entries a header implies: biClrUsed when set, else those of
// the bit count (none above 8 bits).
int64_t TableEntries(const DibInfoHeader& h) {
  if (h.biClrUsed != 0) return h.biClrUsed;
  int16_t implied = ColorsForBitCount(int16_t(h.biBitCount));
  return implied > 0 ? implied : 0;
}

int MaskBytes(const DibInfoHeader& h) {
  return h.biCompression == 3 ? 12 : 0;
}

// The bit counts and compressions a picture may have.
bool SupportedFormat(const DibInfoHeader& h) {
  switch (h.biCompression) {
    case 0:
      return ColorsForBitCount(int16_t(h.biBitCount)) >= 0;
    case 1:
      return h.biBitCount == 8;
    case 2:
      return h.biBitCount == 4;
    case 3:
      return h.biBitCount == 16 || h.biBitCount == 32;
    default:
      return false;
  }
}

// Swaps rows from both ends towards the middle, leaving the middle row of an odd count in place.
// There must be at least one row, since rows - 1 would wrap around for zero, and all rows must
// have the same length.
void FlipRows(uint8_t* bits, size_t stride, size_t rows) {
  std::vector<uint8_t> row(stride);
  for (size_t top = 0, bottom = rows - 1; top < bottom; top++, bottom--) {
    std::memcpy(row.data(), bits + top * stride, stride);
    std::memcpy(bits + top * stride, bits + bottom * stride, stride);
    std::memcpy(bits + bottom * stride, row.data(), stride);
  }
}

}  // namespace

TkrDib::TkrDib() = default;

TkrDib::TkrDib(int16_t status) {
  DibInfoHeader h;
  h.biWidth = h.biHeight = 1;
  h.biBitCount = 1;
  h.biSizeImage = 4;
  h.biClrUsed = 2;
  // 40 bytes of header, 8 for two colour entries and 4 for the single padded row make 52. The
  // status is set after adopting, so it is the caller's value even when no block could be had.
  size_t size = kDibInfoHeaderSize + 8 + 4;
  uint8_t* block = AllocPictureBlock(size);
  if (block != nullptr) {
    h.Store(block);
    AdoptBlock(block, size);
  }
  Status = status;
}

TkrDib::TkrDib(TkrStream& stream, int16_t type) {
  switch (type) {
    case pictBitmap:
      ReadBmp(stream);
      break;
    case pictPCX:
      ReadPcx(stream);
      break;
    case pictGIF:
      ReadGif(stream);
      break;
    case pictJPEG:
      ReadJpeg(stream);
      break;
    default:
      break;
  }
}

TkrDib::TkrDib(const TkrDib& other) {
  uint8_t* block = other.Block ? static_cast<uint8_t*>(std::malloc(other.BlockSize)) : nullptr;
  if (block == nullptr) {
    Status = -1;
    return;
  }
  std::memcpy(block, other.Block, other.BlockSize);
  // Going through AdoptBlock derives the row offset and colour count again from the copied header,
  // so they need no copying of their own.
  Status = AdoptBlock(block, other.BlockSize) ? 1 : -1;
}

TkrDib::~TkrDib() {
  Status = 0;
  FreeBlock();
}

// Leaves Status as it is; whoever empties or refills the picture has to set it.
void TkrDib::FreeBlock() {
  std::free(Block);
  Block = nullptr;
  BlockSize = BitsOffset = 0;
  Colors = 0;
}

DibInfoHeader TkrDib::GetInfo() const {
  return Block ? DibInfoHeader::Load(Block) : DibInfoHeader{};
}

// The held block is freed first, so the argument must never be the block this picture already
// owns. A refused block leaves the picture empty, and Status is left to the caller.
bool TkrDib::AdoptBlock(uint8_t* block, size_t size) {
  FreeBlock();
  if (block == nullptr) return false;
  bool sound = size >= size_t(kDibInfoHeaderSize);
  DibInfoHeader h;
  int64_t entries = 0, offset = 0, bits = 0;
  if (sound) {
    h = DibInfoHeader::Load(block);
    entries = TableEntries(h);
    // The rows start after the header, masks and table: an 8-bit picture with an implied table has
    // them at 40 + 0 + 4 x 256 = 1064.
    offset = kDibInfoHeaderSize + MaskBytes(h) + 4 * entries;
    int64_t stride = DibStride(h.biWidth, h.biBitCount);
    bool compressed = h.biCompression == 1 || h.biCompression == 2;
    // Run-length rows have no fixed length, so only biSizeImage tells how much they take;
    // uncompressed rows are measured from the stride and height instead.
    bits = compressed ? int64_t(h.biSizeImage) : stride * std::abs(int64_t(h.biHeight));
    sound = h.biSize == uint32_t(kDibInfoHeaderSize) && SupportedFormat(h) && stride > 0 &&
            h.biHeight != 0 && entries <= 32767 && offset + bits <= int64_t(size);
  }
  if (!sound) {
    std::free(block);
    return false;
  }
  Block = block;
  BlockSize = size;
  BitsOffset = size_t(offset);
  Colors = int32_t(entries);
  return true;
}

int32_t TkrDib::GetStoredSize() const {
  return int32_t(BlockSize) + kBmpFileHeaderSize;
}

int32_t TkrDib::GetBitsSize() const {
  if (Block == nullptr) return 0;
  DibInfoHeader h = GetInfo();
  // For a compressed picture this is the size of the unpacked rows, which can differ from the
  // bytes held in the block.
  return int32_t(DibStride(h.biWidth, h.biBitCount) * std::abs(int64_t(h.biHeight)));
}

int16_t TkrDib::GetHeaderSize() const {
  if (Block == nullptr) return kDibInfoHeaderSize;
  DibInfoHeader h = GetInfo();
  return int16_t(kDibInfoHeaderSize + MaskBytes(h) + 4 * TableEntries(h));
}

void TkrDib::ReadBmp(TkrStream& stream) {
  FreeBlock();
  if (stream.Status != 0) {
    Status = -1;
    return;
  }
  int64_t start = stream.GetPos();
  Status = ReadBmpBlock(stream);
  if (Status >= 0) return;
  // A damaged picture inside a larger stream (a form's or report's record)
  // is passed over by the size its file header gives, so that the fields
  // stored after it read as written. Without a usable size the stream stays
  // where the reader stopped.
  stream.ClearError();
  stream.Seek(int32_t(start));
  uint8_t fileHeader[kBmpFileHeaderSize];
  stream.Read(fileHeader, sizeof fileHeader);
  uint32_t fileSize = zem::LoadU32(fileHeader + 2);
  // The size is trusted only with the signature present and the end inside the stream. A picture
  // starting at 1000 with size 500 moves the stream to 1500; its own Status stays negative all the
  // same.
  if (stream.Status == 0 && zem::LoadU16(fileHeader) == 0x4D42 &&
      fileSize >= uint32_t(kBmpFileHeaderSize) && start + int64_t(fileSize) <= stream.GetSize())
    stream.Seek(int32_t(start + fileSize));
  else
    stream.Error(-3, 0);
}

// The result names the stage that failed: -2 file header, -11 signature, -3 info header or format,
// -6 colour table, -10 pixel rows, -5 size or memory. The picture itself is touched only by
// AdoptBlock near the end.
int16_t TkrDib::ReadBmpBlock(TkrStream& stream) {
  int64_t start = stream.GetPos();
  uint8_t fileHeader[kBmpFileHeaderSize];
  stream.Read(fileHeader, sizeof fileHeader);
  if (stream.Status != 0) return -2;
  if (zem::LoadU16(fileHeader) != 0x4D42) return -11;
  uint32_t fileSize = zem::LoadU32(fileHeader + 2);
  uint32_t bitsOffset = zem::LoadU32(fileHeader + 10);

  uint8_t infoBytes[kDibInfoHeaderSize];
  stream.Read(infoBytes, sizeof infoBytes);
  if (stream.Status != 0) return -3;
  DibInfoHeader h = DibInfoHeader::Load(infoBytes);
  // Longer (later) info headers are read through their first 40 bytes, which
  // mean the same; the short header of the oldest files is not read.
  if (h.biSize < uint32_t(kDibInfoHeaderSize) || h.biSize > 1024 || !SupportedFormat(h) ||
      h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
    return -3;
  bool compressed = h.biCompression == 1 || h.biCompression == 2;
  bool topDown = h.biHeight < 0;
  // Turning rows over needs rows of equal length, which run-length data does not have.
  if (topDown && compressed) return -3;
  int64_t rows = std::abs(int64_t(h.biHeight));

  // The implied count is written into the header, so the stored block states its table size
  // outright: 16 for 4 bits, 0 for 24 bits.
  if (h.biClrUsed == 0)
    h.biClrUsed = uint32_t(std::max<int16_t>(0, ColorsForBitCount(int16_t(h.biBitCount))));
  if (h.biClrUsed > 32767) return -6;
  int64_t colors = h.biClrUsed;
  int masks = MaskBytes(h);

  // Uncompressed rows always take stride x height bytes, whatever the file
  // says, so that no row is handed on incomplete.
  int64_t stride = DibStride(h.biWidth, h.biBitCount);
  // The product is capped, not cut to its low 32 bits; otherwise a huge picture could wrap to a
  // small size and pass the limit check below.
  if (!compressed) h.biSizeImage = uint32_t(std::min<int64_t>(stride * rows, UINT32_MAX));
  int64_t pixelBytes = h.biSizeImage;
  if (compressed && pixelBytes == 0) return -10;

  // Counts the 40-byte header that is stored, not the file's longer one. An 8-bit picture of 100 x
  // 50 with 256 colours takes 40 + 1024 + 5000 = 6064 bytes in all.
  int64_t headerPart = kDibInfoHeaderSize + masks + 4 * colors;
  int64_t total = headerPart + pixelBytes;
  if (total > int64_t(kMaxPictureBytes)) return -5;
  // What the file cannot hold is not reserved either.
  int64_t streamSize = stream.GetSize();
  // The table follows the header's stated length, or the masks when they stand behind a 40-byte
  // header. With bit fields a 40-byte header puts it at 14 + 52 = 66, a 108-byte one at 14 + 108 =
  // 122, as that one contains the masks.
  int64_t tableStart = start + kBmpFileHeaderSize + std::max<int64_t>(h.biSize, 40 + masks);
  if (tableStart + 4 * colors > streamSize) return -6;
  if (start + int64_t(bitsOffset) + pixelBytes > streamSize) return -10;

  uint8_t* block = AllocPictureBlock(size_t(total));
  if (block == nullptr) return -5;
  // The block gets the short header and a positive height, whatever the file had; top-down rows
  // are turned over further down to agree with it.
  h.biSize = kDibInfoHeaderSize;
  h.biHeight = int32_t(rows);
  h.Store(block);
  if (masks != 0) {
    // The masks start at byte 54 of the file in both layouts, directly behind the short header or
    // as the next fields of a longer one.
    stream.Seek(int32_t(start + kBmpFileHeaderSize + kDibInfoHeaderSize));
    stream.Read(block + kDibInfoHeaderSize, masks);
  }
  stream.Seek(int32_t(tableStart));
  stream.Read(block + kDibInfoHeaderSize + masks, int32_t(4 * colors));
  if (stream.Status != 0) {
    std::free(block);
    return -6;
  }
  stream.Seek(int32_t(start + bitsOffset));
  stream.Read(block + headerPart, int32_t(pixelBytes));
  if (stream.Status != 0) {
    std::free(block);
    return -10;
  }
  if (topDown) FlipRows(block + headerPart, size_t(stride), size_t(rows));
  // From here the block is no longer this function's to free, since AdoptBlock keeps or frees it.
  if (!AdoptBlock(block, size_t(total))) return -3;
  // Pass over the whole file, so that a picture inside a larger stream is
  // followed by whatever comes after it.
  int64_t end = std::min(start + int64_t(fileSize), streamSize);
  // Only moves forward: a stated size that ends before the rows just read does not pull the stream
  // back.
  if (stream.GetPos() < end) stream.Seek(int32_t(end));
  return 1;
}

void TkrDib::WriteBmp(TkrStream& stream) const {
  if (Block == nullptr) return;
  int64_t headerPart = GetHeaderSize();
  int64_t pixelBytes = GetInfo().biSizeImage;
  // The block already has the layout of a BMP file after its file header, so it goes out in one
  // piece, limited to the bytes really held. For a 24-bit picture without a table the rows' offset
  // is 40 + 14 = 54.
  int64_t bytes = std::min<int64_t>(headerPart + pixelBytes, int64_t(BlockSize));
  uint8_t fileHeader[kBmpFileHeaderSize] = {};
  zem::StoreU16(fileHeader, 0x4D42);
  zem::StoreU32(fileHeader + 2, uint32_t(bytes + kBmpFileHeaderSize));
  zem::StoreU32(fileHeader + 10, uint32_t(headerPart + kBmpFileHeaderSize));
  stream.Write(fileHeader, sizeof fileHeader);
  stream.Write(Block, int32_t(bytes));
}

void TkrDib::LoadFile(const char* path) {
  FreeBlock();
  if (path == nullptr) {
    Status = -23;
    return;
  }
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  // The extension is sought only after the last separator, so a dot in a directory name does not
  // count: "/a.bmp/scan" has no extension and ends with -22.
  const char* dot = std::strrchr(name, '.');
  auto is = [dot](const char* extension) { return dot && strcasecmp(dot, extension) == 0; };
  void (TkrDib::*reader)(TkrStream&) = nullptr;
  if (is(".BMP") || is(".DIB")) {
    reader = &TkrDib::ReadBmp;
  } else if (is(".PCX")) {
    reader = &TkrDib::ReadPcx;
  } else if (is(".GIF")) {
    reader = &TkrDib::ReadGif;
  }
  // An unknown extension is turned away before the file is opened.
  if (reader == nullptr) {
    Status = -22;
    return;
  }
  TkrFileStream file(path, TkrFileStream::kRead);
  (this->*reader)(file);
}

}  // namespace cvn
