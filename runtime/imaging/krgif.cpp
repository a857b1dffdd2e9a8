// Reading the first image of a GIF87a or GIF89a file into an 8-bit packed DIB
// with its own LZW decoder. Extensions (transparency, comments, application
// blocks) are passed over.
//
// GIF data as read (little-endian):
// Offset Width Field
//      0     6 "GIF87a" or "GIF89a"
//      6     2 logical screen width
//      8     2 logical screen height
//     10     1 flags: bit 7 global colour table, bits 0..2 its size s (2^(s+1) entries)
//     11     1 background index
//     12     1 aspect
//     13     . global colour table, 3 bytes (red, green, blue) per entry
//      .     . extensions: 0x21, label, sub-blocks (size byte, bytes), size byte 0
//      .     1 image separator (0x2C)
//      .     9 left, top, width, height (uint16), flags: bit 7 local colour
//              table, bit 6 interlaced, bits 0..2 table size
//      .     . local colour table
//      .     1 LZW minimum code size
//      .     . image data in sub-blocks, ended by a size byte 0
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/base/bytes.h"
#include "runtime/imaging/krdib.h"

namespace cvn {

namespace {

constexpr int kGifTableSize = 4096;
constexpr size_t kGifPixelsOffset = kDibInfoHeaderSize + 1024;

// The image data's codes, taken least significant bit first from the data
// sub-blocks as they are needed.
struct GifCodeReader {
  TkrStream& stream;
  uint32_t bits = 0;  // bits not yet taken
  int bitCount = 0;
  int blockLeft = 0;   // bytes left in the current sub-block
  bool ended = false;  // no more data: the sub-blocks ended or the stream failed
};

// The next code of the given width, or -1 when the data ends first.
int GifGetCode(GifCodeReader& reader, int width) {
  while (reader.bitCount < width) {
    if (reader.ended) return -1;
    uint8_t byte = 0;
    if (reader.blockLeft == 0) {
      reader.stream.Read(&byte, 1);
      reader.blockLeft = byte;
      if (reader.stream.Status != 0 || byte == 0) {
        reader.ended = true;
        continue;
      }
    }
    reader.stream.Read(&byte, 1);
    reader.blockLeft--;
    if (reader.stream.Status != 0) {
      reader.ended = true;
      continue;
    }
    reader.bits |= uint32_t(byte) << reader.bitCount;
    reader.bitCount += 8;
  }
  int code = int(reader.bits & ((1u << width) - 1));
  reader.bits >>= width;
  reader.bitCount -= width;
  return code;
}

// The pixels as they come, top-down, each row padded to 4 bytes. Pixels
// beyond the picture's last row are dropped.
struct GifPixelWriter {
  uint8_t* rows;
  int64_t width, stride, height;
  int64_t row = 0, column = 0;
};

void GifPutPixel(GifPixelWriter& writer, uint8_t pixel) {
  if (writer.row >= writer.height) return;
  writer.rows[writer.row * writer.stride + writer.column] = pixel;
  if (++writer.column == writer.width) {
    writer.column = 0;
    writer.row++;
  }
}

// Decodes until the end code or the end of the data. Codes that name no entry
// yet (corrupt data) end decoding; the pixels decoded so far are kept.
void GifDecodeLzw(GifCodeReader& reader, int initialWidth, GifPixelWriter& writer) {
  std::vector<uint16_t> prefix(kGifTableSize);
  std::vector<uint8_t> suffix(kGifTableSize), stack(kGifTableSize + 1);
  const int clear = 1 << (initialWidth - 1), end = clear + 1;
  int width = initialWidth, next = clear + 2, max = (1 << width) - 1;
  int previous = -1;
  uint8_t first = 0;
  for (;;) {
    int code = GifGetCode(reader, width);
    if (code < 0 || code == end) return;
    if (code == clear) {
      width = initialWidth;
      max = (1 << width) - 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (previous < 0) {
      // The first code after a clear stands for one pixel.
      if (code > clear) return;
      GifPutPixel(writer, uint8_t(code));
      previous = code;
      first = uint8_t(code);
      continue;
    }
    if (code > next) return;
    int incoming = code;
    size_t top = 0;
    if (code == next) {
      // A string followed by its own first byte.
      stack[top++] = first;
      code = previous;
    }
    while (code >= clear && top < stack.size()) {
      stack[top++] = suffix[code];
      code = prefix[code];
    }
    if (top == stack.size()) return;
    stack[top++] = uint8_t(code);
    first = uint8_t(code);
    while (top > 0) GifPutPixel(writer, stack[--top]);
    if (next < kGifTableSize) {
      prefix[next] = uint16_t(previous);
      suffix[next] = first;
      next++;
    }
    previous = incoming;
    if (next > max && width < 12) {
      width++;
      max = (1 << width) - 1;
    }
  }
}

// The image row that stored row k shows.
int64_t GifRowOf(int64_t k, int64_t height, bool interlaced) {
  if (!interlaced) return k;
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; pass++) {
    int64_t rows =
        height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (k < rows) return kStart[pass] + k * kStep[pass];
    k -= rows;
  }
  return k;
}

// Moves the rows from GIF order (top-down, maybe interlaced) to DIB order
// (bottom-up) in place, following the cycles of the permutation with one
// "done" flag per row.
void GifReorderRows(uint8_t* rows, int64_t width, int64_t height, bool interlaced) {
  int64_t stride = (width + 3) / 4 * 4;
  std::vector<uint8_t> done(size_t(height), 0);
  std::vector<uint8_t> held(static_cast<size_t>(stride)), moving(static_cast<size_t>(stride));
  auto target = [&](int64_t k) { return height - 1 - GifRowOf(k, height, interlaced); };
  for (int64_t k = 0; k < height; k++) {
    if (done[k]) continue;
    std::memcpy(moving.data(), rows + k * stride, size_t(stride));
    int64_t at = k;
    while (!done[at]) {
      int64_t to = target(at);
      done[at] = 1;
      std::memcpy(held.data(), rows + to * stride, size_t(stride));
      std::memcpy(rows + to * stride, moving.data(), size_t(stride));
      std::swap(held, moving);
      at = to;
    }
  }
}

// Skips the data sub-blocks that follow; false when the stream fails.
bool SkipSubBlocks(TkrStream& stream) {
  uint8_t size = 0, skipped[255];
  for (;;) {
    stream.Read(&size, 1);
    if (stream.Status != 0) return false;
    if (size == 0) return true;
    stream.Read(skipped, size);
    if (stream.Status != 0) return false;
  }
}

}  // namespace

void TkrDib::ReadGif(TkrStream& stream) {
  FreeBlock();
  if (stream.Status != 0) {
    Status = -1;
    return;
  }
  ReadGifInto(stream);
}

// Statuses besides those of the format: -2 when the descriptors before the
// image data cannot be read or the code size is not one of 1 to 8 (the
// pictures are of one byte per pixel); -5 when the picture is too large.
void TkrDib::ReadGifInto(TkrStream& stream) {
  uint8_t signature[6];
  stream.Read(signature, sizeof signature);
  if (stream.Status != 0 || std::memcmp(signature, "GIF", 3) != 0) {
    Status = -11;
    return;
  }
  if (std::memcmp(signature + 3, "87a", 3) != 0 && std::memcmp(signature + 3, "89a", 3) != 0) {
    Status = -3;
    return;
  }
  uint8_t screen[7] = {}, palette[768] = {};
  stream.Read(screen, sizeof screen);
  if (screen[4] & 0x80) {
    int entries = 2 << (screen[4] & 7);
    if (entries == 2) {
      Status = -13;
      return;
    }
    stream.Read(palette, 3 * entries);
  }
  uint8_t byte = 0;
  stream.Read(&byte, 1);
  while (byte == 0x21 && stream.Status == 0) {
    stream.Read(&byte, 1);  // label
    if (!SkipSubBlocks(stream)) break;
    stream.Read(&byte, 1);
  }
  // The byte read last stands for the image separator.
  uint8_t descriptor[9] = {};
  stream.Read(descriptor, sizeof descriptor);
  if (descriptor[8] & 0x80) stream.Read(palette, 3 * (2 << (descriptor[8] & 7)));
  int64_t width = zem::LoadU16(descriptor + 4), height = zem::LoadU16(descriptor + 6);
  bool interlaced = (descriptor[8] & 0x40) != 0;

  uint8_t codeSize = 0;
  stream.Read(&codeSize, 1);
  while (codeSize == 0x21 && stream.Status == 0) {
    stream.Read(&byte, 1);  // label
    uint8_t size = 0, skipped[255];
    stream.Read(&size, 1);
    stream.Read(skipped, size);
    stream.Read(&codeSize, 1);
  }
  if (stream.Status != 0 || width == 0 || height == 0 || codeSize < 1 || codeSize > 8) {
    Status = -2;
    return;
  }

  int64_t stride = (width + 3) / 4 * 4;
  int64_t size = int64_t(kGifPixelsOffset) + stride * height;
  uint8_t* block = size <= int64_t(kMaxPictureBytes) ? AllocPictureBlock(size_t(size)) : nullptr;
  if (block == nullptr) {
    Status = -5;
    return;
  }
  DibInfoHeader info;
  info.biWidth = int32_t(width);
  info.biHeight = int32_t(height);
  info.biBitCount = 8;
  info.biSizeImage = uint32_t(stride * height);
  info.biXPelsPerMeter = info.biYPelsPerMeter = 10000;
  info.biClrUsed = 256;
  info.Store(block);
  for (int i = 0; i < 256; i++) {
    uint8_t* entry = block + kDibInfoHeaderSize + 4 * i;
    entry[0] = palette[3 * i + 2];
    entry[1] = palette[3 * i + 1];
    entry[2] = palette[3 * i];
  }
  // Pixels the data does not deliver keep colour 0.
  GifCodeReader reader{stream};
  GifPixelWriter writer{block + kGifPixelsOffset, width, stride, height};
  GifDecodeLzw(reader, codeSize + 1, writer);
  GifReorderRows(block + kGifPixelsOffset, width, height, interlaced);
  Status = AdoptBlock(block, size_t(size)) ? 1 : -5;
}

}  // namespace cvn
