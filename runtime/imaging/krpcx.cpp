// Reading Paintbrush (PCX) files into a packed DIB: the data is read whole,
// expanded from its run-length code, and its scan lines (one per plane) are
// merged into bottom-up DIB rows.
//
// PCX header (128 bytes, little-endian):
// Offset Width Field
//      0     1 manufacturer, 10
//      1     1 version: 3 = the file holds no palette
//      2     1 encoding: 1 = run-length encoded
//      3     1 bits per pixel and plane
//      4     2 xmin
//      6     2 ymin
//      8     2 xmax: width = xmax - xmin + 1
//     10     2 ymax: height = ymax - ymin + 1
//     16    48 16-colour palette (red, green, blue)
//     65     1 number of planes
//     66     2 bytes per line of one plane
// The data follows at 128; a 256-colour file ends with the byte 12 and 768
// bytes of palette (red, green, blue).
//
// Run-length code: a byte of 0xC0 or more gives a run of (byte - 0xC0) copies
// of the next byte; a run of 0 writes nothing and the byte after it is read as
// a code byte again; any other byte stands for itself.
#include <cstdlib>
#include <cstring>

#include "engine/base/bytes.h"
#include "runtime/imaging/krdib.h"

namespace cvn {

namespace {

constexpr int kPcxHeaderSize = 128;

// The shape of a PCX picture and of the block that holds it.
struct PcxLayout {
  int32_t width, height;  // pixels
  int32_t lineBytes;      // per plane and scan line
  int32_t planes;
  int32_t depth;       // bits per pixel of the DIB
  int64_t headerPart;  // info header and colour table
  int64_t stride;      // DIB row
};

// The colours a display of at most 256 colours shows in its system palette
// before any program sets its own: the twenty static colours at their places,
// black in between.
void SystemPaletteEntry(int index, uint8_t* rgbQuad) {
  static const uint8_t kStatic[20][3] = {
      {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
      {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
      {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
      {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  const uint8_t* rgb = nullptr;
  if (index < 10) {
    rgb = kStatic[index];
  } else if (index >= 246) {
    rgb = kStatic[index - 236];
  }
  rgbQuad[0] = rgb ? rgb[2] : 0;
  rgbQuad[1] = rgb ? rgb[1] : 0;
  rgbQuad[2] = rgb ? rgb[0] : 0;
  rgbQuad[3] = 0;
}

void ReplaceBlock(uint8_t*& block, size_t& size, uint8_t* replacement, size_t replacementSize) {
  std::free(block);
  block = replacement;
  size = replacementSize;
}

}  // namespace

// Expands the run-length code that follows the header part: 0, -8 when the
// expanded picture cannot be had, -9 when the code ends before the picture is
// complete (the input is never read past its end).
int16_t DecodePcxRle(const PcxLayout& layout, uint8_t*& block, size_t& size) {
  int64_t inputEnd = int64_t(size);
  int64_t expanded = int64_t(layout.height) * layout.lineBytes * layout.planes;
  // Two code bytes give at most 63 bytes: a longer picture cannot come out.
  if (expanded > 32 * (inputEnd - layout.headerPart)) return -9;
  int64_t outSize = layout.headerPart + expanded;
  if (outSize > int64_t(kMaxPictureBytes)) return -8;
  uint8_t* out = AllocPictureBlock(size_t(outSize));
  if (out == nullptr) return -8;
  std::memcpy(out, block, size_t(layout.headerPart));
  int64_t i = layout.headerPart, j = layout.headerPart;
  while (i < outSize) {
    if (j >= inputEnd) {
      std::free(out);
      return -9;
    }
    uint8_t b = block[j];
    if (b < 0xC0) {
      out[i++] = b;
      j++;
      continue;
    }
    int64_t run = b - 0xC0;
    if (run == 0) {
      j++;
      continue;
    }
    if (j + 1 >= inputEnd) {
      std::free(out);
      return -9;
    }
    if (run > outSize - i) run = outSize - i;
    std::memset(out + i, block[j + 1], size_t(run));
    i += run;
    j += 2;
  }
  ReplaceBlock(block, size, out, size_t(outSize));
  return 0;
}

// Turns the scan lines (one per plane, top-down) into DIB rows (bottom-up):
// 0, -9 when the data holds fewer scan lines than the picture, -11 when the
// rows cannot be had.
int16_t ConvertPcxRows(const PcxLayout& layout, uint8_t*& block, size_t& size) {
  const int64_t H = layout.headerPart, L = layout.lineBytes, P = layout.planes;
  const int64_t S = layout.stride;
  if (H + int64_t(layout.height) * L * P > int64_t(size)) return -9;
  int64_t outSize = H + int64_t(layout.height) * S;
  uint8_t* out = AllocPictureBlock(size_t(outSize));
  if (out == nullptr) return -11;
  std::memcpy(out, block, size_t(H));
  for (int64_t r = 0; r < layout.height; r++) {
    uint8_t* row = out + H + (layout.height - 1 - r) * S;
    auto plane = [&](int64_t n) { return block + H + L * (P * r + n); };
    switch (layout.depth) {
      case 1:
      case 8:
        std::memcpy(row, plane(0), size_t(L < S ? L : S));
        break;
      case 4:
        for (int64_t m = 0; m < L && 4 * m + 3 < S; m++) {
          uint8_t p0 = plane(0)[m], p1 = plane(1)[m], p2 = plane(2)[m], p3 = plane(3)[m];
          for (int t = 0; t < 4; t++) {
            uint8_t value = 0;
            for (int bit = 7 - 2 * t; bit >= 6 - 2 * t; bit--) {
              int pixel = (((p3 >> bit) & 1) << 3) | (((p2 >> bit) & 1) << 2) |
                          (((p1 >> bit) & 1) << 1) | ((p0 >> bit) & 1);
              value = uint8_t((value << 4) | pixel);
            }
            row[4 * m + t] = value;
          }
        }
        break;
      case 24:
        for (int64_t k = 0; k < 3; k++) {
          const uint8_t* source = plane(k);
          for (int64_t j = 0; j < L && 3 * j + 2 - k < S; j++) row[3 * j + 2 - k] = source[j];
        }
        break;
    }
  }
  ReplaceBlock(block, size, out, size_t(outSize));
  return 0;
}

void TkrDib::ReadPcx(TkrStream& stream) {
  FreeBlock();
  int64_t start = stream.GetPos();
  if (stream.Status != 0) {
    Status = -1;
    return;
  }
  uint8_t header[kPcxHeaderSize];
  stream.Read(header, sizeof header);
  if (stream.Status != 0) {
    Status = -2;
    return;
  }
  if (header[0] != 10) {
    Status = -11;
    return;
  }
  PcxLayout layout{};
  int bitsPerPlane = header[3];
  layout.planes = header[65];
  layout.depth = bitsPerPlane * layout.planes;
  // The layouts of Paintbrush files: one plane of 1 or 8 bits, four planes of
  // 1 bit, three planes of 8 bits.
  bool known = (bitsPerPlane == 1 && (layout.planes == 1 || layout.planes == 4)) ||
               (bitsPerPlane == 8 && (layout.planes == 1 || layout.planes == 3));
  if (!known) {
    Status = -3;
    return;
  }
  layout.width = int32_t(zem::LoadU16(header + 8)) - zem::LoadU16(header + 4) + 1;
  layout.height = int32_t(zem::LoadU16(header + 10)) - zem::LoadU16(header + 6) + 1;
  layout.lineBytes = zem::LoadU16(header + 66);
  if (layout.width <= 0 || layout.height <= 0 || layout.lineBytes == 0) {
    Status = -2;
    return;
  }
  int colors = layout.depth < 24 ? 1 << layout.depth : 0;
  layout.stride = DibStride(layout.width, layout.depth);
  layout.headerPart = kDibInfoHeaderSize + 4 * colors;

  DibInfoHeader info;
  info.biWidth = layout.width;
  info.biHeight = layout.height;
  info.biBitCount = uint16_t(layout.depth);
  info.biSizeImage = uint32_t(layout.stride * layout.height);
  info.biClrUsed = uint32_t(colors);

  int64_t dataSize = int64_t(stream.GetSize()) - start - kPcxHeaderSize;
  if (layout.depth == 8) dataSize -= 769;
  if (dataSize < 0) {
    Status = -4;
    return;
  }
  size_t size = size_t(layout.headerPart + dataSize);
  if (layout.headerPart + layout.stride * layout.height > int64_t(kMaxPictureBytes)) size = 0;
  uint8_t* block = AllocPictureBlock(size);
  if (block == nullptr) {
    Status = -5;
    return;
  }
  info.Store(block);
  stream.Read(block + layout.headerPart, int32_t(dataSize));
  int16_t status = stream.Status != 0 ? -6 : 0;

  uint8_t* table = block + kDibInfoHeaderSize;
  if (status == 0 && colors != 0) {
    if (header[1] == 3) {
      for (int i = 0; i < colors; i++) {
        if (layout.depth == 1) {
          std::memset(table + 4 * i, i == 0 ? 0 : 255, 3);
        } else {
          SystemPaletteEntry(i, table + 4 * i);
        }
      }
    } else if (layout.depth < 8) {
      for (int i = 0; i < colors; i++) {
        const uint8_t* rgb = header + 16 + 3 * i;
        table[4 * i] = rgb[2];
        table[4 * i + 1] = rgb[1];
        table[4 * i + 2] = rgb[0];
      }
    } else {
      uint8_t trailer[769];
      stream.Read(trailer, sizeof trailer);
      if (stream.Status != 0 || trailer[0] != 12) {
        status = -12;
      } else {
        for (int i = 0; i < 256; i++) {
          table[4 * i] = trailer[1 + 3 * i + 2];
          table[4 * i + 1] = trailer[1 + 3 * i + 1];
          table[4 * i + 2] = trailer[1 + 3 * i];
        }
      }
    }
  }
  if (status == 0 && header[2] == 1) status = DecodePcxRle(layout, block, size);
  if (status == 0) status = ConvertPcxRows(layout, block, size);
  if (status != 0) {
    std::free(block);
    Status = status;
    return;
  }
  Status = AdoptBlock(block, size) ? 1 : -5;
}

}  // namespace cvn
