// The abstract byte stream of the run-time library that the engine's stream
// classes derive from. Slot order: SetSize, Read, Write, Seek. Also the
// growable stream in memory that texts are parsed from and written into.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zem {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual void SetSize(int32_t) {}
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // origin 0 from the start, 1 from the current position, 2 from the end.
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
};

// Bytes in memory; writes past the end grow it, reads stop at its end.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string_view text) : bytes(text) {}
  std::string bytes;
  int32_t Read(void* buffer, int32_t count) override {
    int64_t left = int64_t(bytes.size()) - pos_;
    int32_t n = count <= 0 || left <= 0 ? 0 : count < left ? count : int32_t(left);
    if (n > 0) std::memcpy(buffer, bytes.data() + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    if (size_t(pos_) + size_t(count) > bytes.size()) bytes.resize(size_t(pos_) + size_t(count));
    std::memcpy(bytes.data() + pos_, buffer, size_t(count));
    pos_ += count;
    return count;
  }
  int32_t Seek(int32_t offset, uint16_t origin) override {
    int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : int64_t(bytes.size());
    int64_t p = base + offset;
    if (p >= 0 && p <= int64_t(bytes.size())) pos_ = int32_t(p);
    return pos_;
  }

 private:
  int32_t pos_ = 0;
};

}  // namespace zem
