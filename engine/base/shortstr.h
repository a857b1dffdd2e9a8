// Short strings: the engine's text type. A length byte followed by at most 255
// characters (Windows code page 1252; version-1 table files keep OEM texts).
// Everything that builds text cuts at 255 characters without a report.
//
// Offset Width Field
//      0     1 length n (0..255)
//      1     n characters
//
// Positions are 1-based as everywhere in the engine: s.at(1) is the first
// character, s.at(s.len()) the last.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zem {

class ShortStr {
 public:
  static constexpr int kMax = 255;

  ShortStr() { buf_[0] = 0; }
  ShortStr(const char* s) { assign(s ? std::string_view(s) : std::string_view()); }
  ShortStr(std::string_view s) { assign(s); }
  ShortStr(const std::string& s) { assign(std::string_view(s)); }

  // Builds a short string from its stored form (length byte + characters).
  static ShortStr FromPascal(const uint8_t* p) {
    ShortStr r;
    std::memcpy(r.buf_, p, size_t(p[0]) + 1);
    return r;
  }

  void assign(std::string_view s) {
    size_t n = s.size() > kMax ? kMax : s.size();
    buf_[0] = static_cast<uint8_t>(n);
    if (n) std::memcpy(buf_ + 1, s.data(), n);
  }

  int len() const { return buf_[0]; }
  bool empty() const { return buf_[0] == 0; }
  // Sets the length byte only: characters beyond the old length are whatever
  // the buffer holds, and the caller fills them (so that filling a string in
  // place costs no clearing first).
  void setLen(int n) { buf_[0] = static_cast<uint8_t>(n < 0 ? 0 : (n > kMax ? kMax : n)); }
  void clear() { buf_[0] = 0; }

  // 1-based character access; positions outside 1..255 are the caller's fault.
  uint8_t at(int pos) const { return buf_[pos]; }
  uint8_t& at(int pos) { return buf_[pos]; }

  const char* data() const { return reinterpret_cast<const char*>(buf_ + 1); }
  char* data() { return reinterpret_cast<char*>(buf_ + 1); }
  // The stored form: length byte followed by the characters (256 bytes).
  const uint8_t* pascal() const { return buf_; }
  uint8_t* pascal() { return buf_; }

  std::string_view view() const { return std::string_view(data(), len()); }
  std::string str() const { return std::string(data(), len()); }

  // Appends, cutting at 255 characters.
  ShortStr& operator+=(std::string_view s) {
    size_t room = size_t(kMax - len());
    size_t n = s.size() < room ? s.size() : room;
    std::memmove(buf_ + 1 + len(), s.data(), n);
    buf_[0] = static_cast<uint8_t>(len() + n);
    return *this;
  }
  ShortStr& operator+=(const ShortStr& s) {
    ShortStr copy(s);  // the source may be this very string
    return *this += copy.view();
  }
  ShortStr& operator+=(char c) {
    if (len() < kMax) {
      buf_[len() + 1] = static_cast<uint8_t>(c);
      buf_[0]++;
    }
    return *this;
  }

  friend ShortStr operator+(ShortStr a, std::string_view b) { return a += b; }
  friend ShortStr operator+(ShortStr a, const ShortStr& b) { return a += b.view(); }

  // Byte-wise equality (not the German collation).
  friend bool operator==(const ShortStr& a, const ShortStr& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortStr& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortStr& a, const char* b) {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const ShortStr& a, const std::string& b) { return a.view() == b; }

 private:
  uint8_t buf_[kMax + 1];
};

static_assert(sizeof(ShortStr) == 256);

}  // namespace zem
