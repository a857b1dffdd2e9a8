#include "runtime/imaging/krmeta.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/base/bytes.h"

namespace cvn {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t product = int64_t(a) * b;
  int64_t magnitude = (std::llabs(product) + std::llabs(int64_t(c)) / 2) / std::llabs(int64_t(c));
  int64_t result = (product < 0) != (c < 0) ? -magnitude : magnitude;
  return result < INT32_MIN || result > INT32_MAX ? -1 : int32_t(result);
}

bool ParseMetafileRecords(const uint8_t* bits, size_t size, std::vector<MetafileRecord>* records) {
  if (records) records->clear();
  if (bits == nullptr || size < 18) return false;
  uint16_t type = zem::LoadU16(bits), headerWords = zem::LoadU16(bits + 2);
  if ((type != 1 && type != 2) || headerWords != 9) return false;
  size_t offset = 18;
  while (offset < size) {
    if (size - offset < 6) return false;
    uint32_t words = zem::LoadU32(bits + offset);
    uint16_t function = zem::LoadU16(bits + offset + 4);
    if (words < 3 || words > (size - offset) / 2) return false;
    if (records) records->push_back({offset, words, function});
    if (function == 0) return true;
    offset += size_t(words) * 2;
  }
  return true;
}

void PlaceMetafile(int32_t cx, int32_t cy, int16_t mode, PicRect& d) {
  if (mode != 0 && mode != 1) return;
  if (d.Width() == 0 || d.Height() == 0) return;
  double rx = double(cx) / d.Width(), ry = double(cy) / d.Height();
  if (rx > ry) {
    d.bottom = int32_t(std::floor(d.top + cy / rx + 0.5));
  } else if (ry != 0) {
    d.right = int32_t(std::floor(d.left + cx / ry + 0.5));
  }
}

TMetaFile::TMetaFile(TkrStream& stream) {
  uint8_t header[kPlaceableHeaderSize] = {};
  if (StreamRemaining(stream) < kPlaceableHeaderSize + kMetafileHeaderSize) {
    // Too short for the two headers: nothing else is taken.
    stream.Read(header, std::min<int32_t>(StreamRemaining(stream), sizeof header));
    return;
  }
  stream.Read(header, sizeof header);
  uint8_t standard[kMetafileHeaderSize];
  stream.Read(standard, sizeof standard);
  if (stream.Status != 0) return;
  // The metafile's own size says where it ends; a picture inside a larger
  // file is followed by other fields.
  int64_t size = int64_t(zem::LoadU32(standard + 6)) * 2;
  int64_t rest = size - kMetafileHeaderSize;
  bool cut = rest > StreamRemaining(stream);
  // A metafile cut short by the stream's end keeps its whole words, and its
  // header then says that size, so that it reads back as long as it is when
  // it is stored among other fields.
  if (cut) rest = StreamRemaining(stream) & ~1;
  if (rest > 0) {
    Bits.resize(size_t(kMetafileHeaderSize + rest));
    stream.Read(Bits.data() + kMetafileHeaderSize, int32_t(rest));
  } else {
    Bits.resize(kMetafileHeaderSize);
  }
  std::memcpy(Bits.data(), standard, sizeof standard);
  if (cut) zem::StoreU32(Bits.data() + 6, uint32_t(Bits.size() / 2));
  int16_t left = int16_t(zem::LoadU16(header + 6)), top = int16_t(zem::LoadU16(header + 8));
  int16_t right = int16_t(zem::LoadU16(header + 10)), bottom = int16_t(zem::LoadU16(header + 12));
  uint16_t unitsPerInch = zem::LoadU16(header + 14);
  // Without units per inch there is no extent, without records nothing to
  // play: no picture, though the bytes stay for writing back.
  if (unitsPerInch == 0 || Bits.size() <= size_t(kMetafileHeaderSize) || stream.Status != 0) return;
  MapMode = kMapModeAnisotropic;
  ExtentX = MulDiv(right - left, 2540, unitsPerInch);
  ExtentY = MulDiv(bottom - top, 2540, unitsPerInch);
  Status = 1;
}

void TMetaFile::Write(TkrStream& stream) const {
  uint8_t header[kPlaceableHeaderSize] = {};
  zem::StoreU32(header, kPlaceableMetafileKey);
  zem::StoreU16(header + 10, uint16_t(MulDiv(ExtentX, 576, 2540)));
  zem::StoreU16(header + 12, uint16_t(MulDiv(ExtentY, 576, 2540)));
  zem::StoreU16(header + 14, 576);
  uint16_t checksum = 0;
  for (int i = 0; i < 20; i += 2) checksum ^= zem::LoadU16(header + i);
  zem::StoreU16(header + 20, checksum);
  stream.Write(header, sizeof header);
  if (Bits.size() >= size_t(kMetafileHeaderSize)) {
    stream.Write(Bits.data(), int32_t(Bits.size()));
    return;
  }
  // An empty picture still says where it ends: a standard header without
  // records.
  uint8_t empty[kMetafileHeaderSize] = {};
  zem::StoreU16(empty, 1);
  zem::StoreU16(empty + 2, 9);
  zem::StoreU16(empty + 4, 0x300);
  zem::StoreU32(empty + 6, kMetafileHeaderSize / 2);
  stream.Write(empty, sizeof empty);
}

}  // namespace cvn
