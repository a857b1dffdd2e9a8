#include "runtime/imaging/krsound.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/bytes.h"
#include "runtime/imaging/krdib.h"

namespace cvn {

TSound::TSound(TkrStream& stream) {
  int32_t rest = StreamRemaining(stream);
  uint8_t head[8] = {};
  int32_t headSize = std::min<int32_t>(rest, sizeof head);
  if (headSize > 0) stream.Read(head, headSize);
  bool riff = headSize == int32_t(sizeof head) && std::memcmp(head, "RIFF", 4) == 0;
  int64_t stated = riff ? int64_t(zem::LoadU32(head + 4)) + 8 : rest;
  int64_t size = std::min<int64_t>(stated, rest);
  try {
    Data.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    Status = -1;
    return;
  }
  if (size > 0) std::memcpy(Data.data(), head, size_t(std::min<int64_t>(size, headSize)));
  if (size > headSize) stream.Read(Data.data() + headSize, int32_t(size - headSize));
  if (stream.Status != 0) {
    Status = -2;
    return;
  }
  // A sound cut short by the stream's end says the size it has, so that it
  // reads back as long as it is when it is stored among other fields.
  if (size < stated) zem::StoreU32(Data.data() + 4, uint32_t(size - 8));
  bool wave = Data.size() > 16 && std::memcmp(Data.data(), "RIFF", 4) == 0 &&
              std::memcmp(Data.data() + 8, "WAVEfmt", 7) == 0;
  Status = wave ? 1 : -3;
}

int16_t TSound::Write(TkrStream& stream) const {
  if (Status != 1) return -1;
  stream.Write(Data.data(), int32_t(Data.size()));
  return stream.Status != 0 ? -2 : 0;
}

}  // namespace cvn
