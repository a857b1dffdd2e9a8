/*
 * Classifies single code page 1252 characters for object names; the wider check builds on the
 * letter check.
 */
#include "runtime/tools/nametools.h"

#include <cstdint>

namespace cvn {

bool IsNotNameLetter(char c) {
  // Unsigned, so that umlauts match their codes where char is signed.
  auto u = static_cast<uint8_t>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return false;
  switch (u) {
    case 0xC4:  // Ä
    case 0xD6:  // Ö
    case 0xDC:  // Ü
    case 0xE4:  // ä
    case 0xF6:  // ö
    case 0xFC:  // ü
      return false;
    default:
      return true;
  }
}

bool IsNotNameChar(char c) {
  if (!IsNotNameLetter(c)) return false;
  return !((c >= '0' && c <= '9') || c == '-' || c == '_' || static_cast<uint8_t>(c) == 0xDF);
}

}  // namespace cvn
