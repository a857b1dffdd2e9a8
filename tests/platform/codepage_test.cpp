#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

// Tables of CP1252 texts keep their hand layout ("\xF6" "ffnet").
// clang-format off
namespace zem::platform {
namespace {

// The C library's own conversion of one byte; empty when it has none.
std::string Iconv(const char* from, const char* to, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return "<no iconv>";
  char out[16] = {};
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out;
  size_t ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == size_t(-1)) return {};
  return std::string(out, size_t(op - out));
}

TEST(CodePage, Cp850RoundTripOfAllBytesMatchesIconv) {
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, char(b));
    std::string utf8 = Cp850ToUtf8(byte);
    EXPECT_EQ(utf8, Iconv("CP850", "UTF-8", byte)) << "byte " << b;
    EXPECT_EQ(Utf8ToCp850(utf8), byte) << "byte " << b;
  }
}

TEST(CodePage, Cp1252MatchesIconvAndUndefinedBytesRoundTrip) {
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, char(b));
    std::string utf8 = Cp1252ToUtf8(byte);
    bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (!undefined) {
      EXPECT_EQ(utf8, Iconv("CP1252", "UTF-8", byte)) << "byte " << b;
    }
    EXPECT_EQ(Utf8ToCp1252(utf8), byte) << "byte " << b;
  }
}

TEST(CodePage, Utf8Input) {
  struct Case {
    const char* utf8;
    const char* cp1252;
    const char* cp850;
  } cases[] = {
      {"Stra\xC3\x9F" "e", "Stra\xDF" "e", "Stra\xE1" "e"},
      {"\xE2\x82\xAC", "\x80", "?"},   // euro sign: not in 850
      {"\xE2\x94\x82", "?", "\xB3"},   // box drawing: not in 1252
      {"\xF0\x9F\x98\x80", "?", "?"},  // outside both
      {"a\xC3", "a?", "a?"},           // cut sequence
      {"\xC0\xAF", "??", "??"},        // overlong form
      {"\xED\xA0\x80", "???", "???"},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
    EXPECT_EQ(Utf8ToCp850(c.utf8), c.cp850) << c.utf8;
  }
}

TEST(CodePage, OemAnsi) {
  struct Case {
    uint8_t oem, ansi;
  } both[] = {
      {0x84, 0xE4}, {0x94, 0xF6}, {0x81, 0xFC}, {0x8E, 0xC4}, {0x99, 0xD6},
      {0x9A, 0xDC}, {0xE1, 0xDF}, {0x9F, 0x83}, {'A', 'A'},   {0x15, 0x15},
  };
  for (const auto& c : both) {
    EXPECT_EQ(OemToAnsiChar(c.oem), c.ansi) << int(c.oem);
    EXPECT_EQ(AnsiToOemChar(c.ansi), c.oem) << int(c.ansi);
  }
  // Best fit where the target has no such character.
  EXPECT_EQ(OemToAnsiChar(0xC4), '-');
  EXPECT_EQ(OemToAnsiChar(0xB3), '|');
  EXPECT_EQ(OemToAnsiChar(0xC5), '+');
  EXPECT_EQ(OemToAnsiChar(0xB0), '?');
  EXPECT_EQ(AnsiToOemChar(0x80), '?');
  EXPECT_EQ(AnsiToOemChar(0x84), '"');
  // Every byte of 1252 from 0xA0 up exists in 850: the way back is exact.
  for (int b = 0xA0; b < 256; ++b) EXPECT_EQ(OemToAnsiChar(AnsiToOemChar(uint8_t(b))), b);

  char text[] =
      "Gr\x94\xE1" "e";
  OemToAnsiBuffer(text, 5);
  EXPECT_STREQ(text,
               "Gr\xF6\xDF" "e");
  AnsiToOemBuffer(text, 5);
  EXPECT_STREQ(text,
               "Gr\x94\xE1" "e");
}

}  // namespace
}  // namespace zem::platform
// clang-format on
