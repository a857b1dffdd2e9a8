// Placeholder conversions (Latin-1); the full tables replace them.
#include "platform/codepage.h"

namespace zem::platform {

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text, char replacement) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c < 0x80) {
      out.push_back(char(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      unsigned cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
      out.push_back(cp < 0x100 ? char(cp) : replacement);
      ++i;
    } else {
      out.push_back(replacement);
    }
  }
  return out;
}

std::string Cp850ToUtf8(std::string_view text) { return Cp1252ToUtf8(text); }
std::string Utf8ToCp850(std::string_view text, char replacement) { return Utf8ToCp1252(text, replacement); }
uint8_t OemToAnsiChar(uint8_t c) { return c; }
uint8_t AnsiToOemChar(uint8_t c) { return c; }
void OemToAnsiBuffer(char*, size_t) {}
void AnsiToOemBuffer(char*, size_t) {}

}  // namespace zem::platform
