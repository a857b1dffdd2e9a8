// Builders for small picture files in the tests: BMP, PCX, GIF, WAV and
// metafile bytes made field by field, with an LZW encoder for the GIF image data, and a memory
// stream over such bytes.
#pragma once

// The specs are filled with designated initializers that name only what a
// case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/krlib/krstream.h"

namespace cvn::test {

using Bytes = std::vector<uint8_t>;

// A memory stream as the program creates one, holding the bytes and
// positioned at their start.
class MemStream : public TMemStream {
 public:
  explicit MemStream(const Bytes& bytes = {}) : TMemStream(1024, 1024) {
    Write(bytes.data(), int32_t(bytes.size()));
    Seek(0);
  }
  // The bytes written.
  Bytes Contents() const { return Bytes(Block->Data, Block->Data + Size); }
};

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

struct BmpSpec {
  int32_t width = 2, height = 2;
  uint16_t bitCount = 8;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;  // as written into the header
  uint32_t clrUsed = 0;
  uint32_t infoSize = 40;  // bytes of the info header written (40, 108, 124)
  Bytes masks;             // written right after the first 40 header bytes
  Bytes colors;            // colour table bytes (RGBQUAD)
  uint32_t gap = 0;        // bytes between the colour table and the pixels
  Bytes pixels;
};

inline Bytes MakeBmp(const BmpSpec& s) {
  Bytes info;
  Put32(info, s.infoSize);
  Put32(info, uint32_t(s.width));
  Put32(info, uint32_t(s.height));
  Put16(info, 1);
  Put16(info, s.bitCount);
  Put32(info, s.compression);
  Put32(info, s.sizeImage);
  Put32(info, 2835);
  Put32(info, 2835);
  Put32(info, s.clrUsed);
  Put32(info, 0);
  Append(info, s.masks);
  while (info.size() < s.infoSize) info.push_back(0xEE);
  Bytes b;
  uint32_t offBits = 14 + uint32_t(info.size() + s.colors.size()) + s.gap;
  Put16(b, 0x4D42);
  Put32(b, offBits + uint32_t(s.pixels.size()));
  Put32(b, 0);
  Put32(b, offBits);
  Append(b, info);
  Append(b, s.colors);
  b.insert(b.end(), s.gap, 0xAB);
  Append(b, s.pixels);
  return b;
}

struct PcxSpec {
  uint8_t version = 5, encoding = 1, bitsPerPlane = 8, planes = 1;
  uint16_t xmin = 0, ymin = 0, xmax = 1, ymax = 1, lineBytes = 2;
  Bytes palette16;  // up to 48 bytes
  Bytes data;
  Bytes trailer;  // appended after the data
};

inline Bytes MakePcx(const PcxSpec& s) {
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = s.version;
  b[2] = s.encoding;
  b[3] = s.bitsPerPlane;
  auto at16 = [&b](int offset, uint16_t v) {
    b[offset] = uint8_t(v);
    b[offset + 1] = uint8_t(v >> 8);
  };
  at16(4, s.xmin);
  at16(6, s.ymin);
  at16(8, s.xmax);
  at16(10, s.ymax);
  for (size_t i = 0; i < s.palette16.size() && i < 48; i++) b[16 + i] = s.palette16[i];
  b[65] = s.planes;
  at16(66, s.lineBytes);
  Append(b, s.data);
  Append(b, s.trailer);
  return b;
}

// LZW codes of the pixels for a GIF decoder, packed least significant bit
// first into sub-blocks of at most 255 bytes and ended by a size byte 0.
inline Bytes GifLzwData(const Bytes& pixels, int minCodeSize) {
  const int clear = 1 << minCodeSize, end = clear + 1;
  int width = minCodeSize + 1, next = clear + 2;
  std::vector<std::pair<int, int>> codes;  // (code, width)
  std::vector<std::vector<int>> table(4096, std::vector<int>(256, -1));
  codes.push_back({clear, width});
  int current = -1;
  for (uint8_t p : pixels) {
    if (current < 0) {
      current = p;
      continue;
    }
    if (table[current][p] >= 0) {
      current = table[current][p];
      continue;
    }
    codes.push_back({current, width});
    if (next < 4096) {
      table[current][p] = next++;
      if (next > (1 << width) && width < 12) width++;
    } else {
      codes.push_back({clear, width});
      for (auto& row : table) std::fill(row.begin(), row.end(), -1);
      width = minCodeSize + 1;
      next = clear + 2;
    }
    current = p;
  }
  if (current >= 0) codes.push_back({current, width});
  codes.push_back({end, width});
  Bytes packed;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, w] : codes) {
    acc |= uint32_t(code) << bits;
    bits += w;
    while (bits >= 8) {
      packed.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) packed.push_back(uint8_t(acc));
  Bytes out;
  for (size_t i = 0; i < packed.size(); i += 255) {
    size_t n = std::min<size_t>(255, packed.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), packed.begin() + long(i), packed.begin() + long(i + n));
  }
  out.push_back(0);
  return out;
}

struct GifSpec {
  std::string version = "89a";
  uint16_t width = 3, height = 2;
  int globalEntries = 4;  // 0: no global table
  int localEntries = 0;
  bool interlaced = false;
  Bytes extensions;  // inserted before the image descriptor
  int minCodeSize = 2;
  Bytes pixels;     // in GIF order (interlaced order when interlaced)
  Bytes imageData;  // overrides the encoded pixels when not empty
};

// Colour i of a test table: red i, green 100 + i, blue 200 - i.
inline Bytes GifColors(int entries) {
  Bytes b;
  for (int i = 0; i < entries; i++) {
    b.push_back(uint8_t(i));
    b.push_back(uint8_t(100 + i));
    b.push_back(uint8_t(200 - i));
  }
  return b;
}

inline int TableBits(int entries) {
  int bits = 0;
  while ((2 << bits) < entries) bits++;
  return bits;
}

inline Bytes MakeGif(const GifSpec& s) {
  Bytes b = {'G', 'I', 'F'};
  b.insert(b.end(), s.version.begin(), s.version.end());
  Put16(b, s.width);
  Put16(b, s.height);
  b.push_back(s.globalEntries ? uint8_t(0x80 | TableBits(s.globalEntries)) : 0);
  b.push_back(0);
  b.push_back(0);
  if (s.globalEntries) Append(b, GifColors(s.globalEntries));
  Append(b, s.extensions);
  b.push_back(0x2C);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, s.width);
  Put16(b, s.height);
  uint8_t flags = s.interlaced ? 0x40 : 0;
  if (s.localEntries) flags |= uint8_t(0x80 | TableBits(s.localEntries));
  b.push_back(flags);
  if (s.localEntries) Append(b, GifColors(s.localEntries));
  b.push_back(uint8_t(s.minCodeSize));
  Append(b, s.imageData.empty() ? GifLzwData(s.pixels, s.minCodeSize) : s.imageData);
  b.push_back(0x3B);
  return b;
}

// A PCM WAV file: "fmt " chunk, then the samples.
inline Bytes MakeWav(int channels, int bits, const Bytes& samples, uint16_t tag = 1) {
  Bytes b = {'R', 'I', 'F', 'F'};
  Put32(b, uint32_t(4 + 24 + 8 + samples.size()));
  for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
  Put32(b, 16);
  Put16(b, tag);
  Put16(b, uint16_t(channels));
  Put32(b, 8000);
  Put32(b, uint32_t(8000 * channels * bits / 8));
  Put16(b, uint16_t(channels * bits / 8));
  Put16(b, uint16_t(bits));
  for (char c : std::string("data")) b.push_back(uint8_t(c));
  Put32(b, uint32_t(samples.size()));
  test::Append(b, samples);
  return b;
}

// A standard metafile built record by record.
class Wmf {
 public:
  explicit Wmf(uint16_t objects = 8) : objects_(objects) {}
  // A record whose parameters are the given words.
  Wmf& Rec(uint16_t function, std::initializer_list<int> words) {
    Bytes params;
    for (int w : words) Put16(params, uint16_t(w));
    return Raw(function, params);
  }
  Wmf& Raw(uint16_t function, const Bytes& params, uint32_t words = 0) {
    uint32_t size = words ? words : uint32_t(3 + (params.size() + 1) / 2);
    largest_ = std::max(largest_, size);
    Put32(records_, size);
    Put16(records_, function);
    test::Append(records_, params);
    if (params.size() % 2) records_.push_back(0);
    return *this;
  }
  Wmf& Text(int x, int y, const std::string& text) {
    Bytes params;
    Put16(params, uint16_t(text.size()));
    params.insert(params.end(), text.begin(), text.end());
    if (text.size() % 2) params.push_back(0);
    Put16(params, uint16_t(y));
    Put16(params, uint16_t(x));
    return Raw(0x0521, params);
  }
  Wmf& Font(int height, const char* face) {
    Bytes params;
    for (int w : {height, 0, 0, 0, 400}) Put16(params, uint16_t(w));
    for (int i = 0; i < 8; i++) params.push_back(0);
    params.insert(params.end(), face, face + std::strlen(face) + 1);
    return Raw(0x02FB, params);
  }
  Wmf& Pen(int style, int width, uint32_t color) {
    return Rec(0x02FA, {style, width, 0, int(color & 0xFFFF), int(color >> 16)});
  }
  Wmf& Brush(int style, uint32_t color) {
    return Rec(0x02FC, {style, int(color & 0xFFFF), int(color >> 16), 0});
  }
  Wmf& Select(int index) { return Rec(0x012D, {index}); }
  Wmf& Delete(int index) { return Rec(0x01F0, {index}); }
  Wmf& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }
  Wmf& Ellipse(int l, int t, int r, int b) { return Rec(0x0418, {b, r, t, l}); }

  Bytes Bits() const {
    Bytes b;
    Put16(b, 1);
    Put16(b, 9);
    Put16(b, 0x300);
    Put32(b, uint32_t(9 + records_.size() / 2 + 3));
    Put16(b, objects_);
    Put32(b, largest_);
    Put16(b, 0);
    test::Append(b, records_);
    Put32(b, 3);
    Put16(b, 0);
    return b;
  }

 private:
  uint16_t objects_;
  uint32_t largest_ = 3;
  Bytes records_;
};

// A standard metafile: header, one rectangle record, the end record.
inline Bytes StandardMetafile() {
  Bytes b;
  Put16(b, 1);
  Put16(b, 9);
  Put16(b, 0x300);
  Put32(b, 9 + 7 + 3);
  Put16(b, 0);
  Put32(b, 7);
  Put16(b, 0);
  Put32(b, 7);  // Rectangle(bottom, right, top, left)
  Put16(b, 0x041B);
  for (int v : {100, 200, 0, 0}) Put16(b, uint16_t(v));
  Put32(b, 3);
  Put16(b, 0);
  return b;
}

inline Bytes Placeable(int16_t right, int16_t bottom, uint16_t unitsPerInch, const Bytes& bits) {
  Bytes b;
  Put32(b, 0x9AC6CDD7);  // the placeable key
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, uint16_t(right));
  Put16(b, uint16_t(bottom));
  Put16(b, unitsPerInch);
  Put32(b, 0);
  Put16(b, 0xBAD);  // the checksum is not checked
  Append(b, bits);
  return b;
}

}  // namespace cvn::test
