#include "engine/base/uppercas.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/codepage.h"

namespace zem {

namespace {

// Replacement for codes 128..255 before comparing: an accented Latin letter
// becomes its base letter in the same case, every other code stays itself.
constexpr uint8_t kFold[128] = {
    // 128..159: Š Œ š œ Ÿ change
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 'S', 139, 'O', 141, 142, 143,  //
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 's', 155, 'o', 157, 158, 'Y',  //
    // 160..191 stay
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,  //
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,  //
    // 192..223
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',  //
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 215, 'O', 'U', 'U', 'U', 'U', 'Y', 222, 's',  //
    // 224..255
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  //
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 247, 'o', 'u', 'u', 'u', 'u', 'y', 254, 'y',  //
};

constexpr uint8_t kSharpS = 223;

// Whether Fold gives the character back unchanged (and starts nothing).
inline bool FoldsToItself(uint8_t c, bool caseFlag) {
  return c < 128 && c != '^' && !(caseFlag && c >= 'a' && c <= 'z');
}

// One side of a compare.
struct Side {
  const uint8_t* p;  // current character
  int left;          // characters still to compare ("ß" counts twice)
  bool pendingS = false;
  int mark = 0;  // accent mark: characters left where the first accent stood

  // Folds the current character; `advance` tells whether the next read moves
  // on (it does not after the first half of a "ß").
  uint8_t Fold(bool caseFlag, bool& advance) {
    uint8_t c = *p;
    advance = true;
    if (c == '^') return ' ';
    if (c == kSharpS) {
      if (!pendingS) {
        ++left;
        pendingS = true;
        advance = false;
        if (mark == 0) mark = left;
      } else {
        pendingS = false;
      }
      c = 's';
    } else if (c >= 128) {
      c = kFold[c - 128];
      if (mark == 0) mark = left;
    }
    if (caseFlag && c >= 'a' && c <= 'z') c = uint8_t(c - 32);
    return c;
  }
};

int16_t Compare(const uint8_t* a, int na, const uint8_t* b, int nb, bool caseFlag) {
  Side x{a, na};
  Side y{b, nb};
  // Keys often share a long prefix: equal bytes compare equal whatever they
  // are, so they go eight at a time.
  while (x.left >= 8 && y.left >= 8) {
    uint64_t wx, wy;
    std::memcpy(&wx, x.p, 8);
    std::memcpy(&wy, y.p, 8);
    if (wx != wy) {
      // Straight to the first byte that differs: equal bytes before it are
      // passed as the byte loop below passes them.
      const uint64_t d = wx ^ wy;
      int same =
          (std::endian::native == std::endian::little ? std::countr_zero(d) : std::countl_zero(d)) /
          8;
      x.p += same, y.p += same, x.left -= same, y.left -= same;
      break;
    }
    x.p += 8, y.p += 8, x.left -= 8, y.left -= 8;
  }
  // Two different characters that fold to themselves decide at once.
  if (x.left > 0 && y.left > 0 && *x.p != *y.p && FoldsToItself(*x.p, caseFlag) &&
      FoldsToItself(*y.p, caseFlag))
    return *x.p > *y.p ? 1 : -1;
  while (x.left > 0 && y.left > 0) {
    if (*x.p == *y.p && !x.pendingS && !y.pendingS) {
      ++x.p, ++y.p, --x.left, --y.left;
      continue;
    }
    bool advX, advY;
    uint8_t fx = x.Fold(caseFlag, advX);
    uint8_t fy = y.Fold(caseFlag, advY);
    if (fx != fy) return fx > fy ? 1 : -1;
    if (x.mark == y.mark) x.mark = y.mark = 0;  // accents at the same place cancel
    if (advX) ++x.p;
    if (advY) ++y.p;
    --x.left, --y.left;
  }
  if (x.left != y.left) return x.left > y.left ? 1 : -1;
  if (x.mark == y.mark) return 0;
  return x.mark > y.mark ? 1 : -1;
}

}  // namespace

int16_t CompareStrGerman(const ShortStr& a, const ShortStr& b) {
  return Compare(a.pascal() + 1, a.len(), b.pascal() + 1, b.len(), true);
}

int16_t CompareStrGermanExactCase(const ShortStr& a, const ShortStr& b) {
  return Compare(a.pascal() + 1, a.len(), b.pascal() + 1, b.len(), false);
}

int16_t CompareCharsGerman(const uint8_t* a, int na, const uint8_t* b, int nb) {
  return Compare(a, na, b, nb, true);
}

int16_t CompareCharsGermanExactCase(const uint8_t* a, int na, const uint8_t* b, int nb) {
  return Compare(a, na, b, nb, false);
}

uint8_t UpperCharGerman(uint8_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 224 && c <= 246) || (c >= 248 && c <= 254)) return c - 32;
  if (c == 255) return 159;
  return c;
}

uint8_t LowerCharGerman(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 192 && c <= 214) || (c >= 216 && c <= 222)) return c + 32;
  if (c == 159) return 255;
  return c;
}

void UpperStrGerman(ShortStr& s) {
  for (int i = 1; i <= s.len(); ++i) s.at(i) = UpperCharGerman(s.at(i));
}

void LowerStrGerman(ShortStr& s) {
  for (int i = 1; i <= s.len(); ++i) s.at(i) = LowerCharGerman(s.at(i));
}

void OemToAnsiStr(ShortStr& s) {
  platform::OemToAnsiBuffer(s.data(), size_t(s.len()));
}
void AnsiToOemStr(ShortStr& s) {
  platform::AnsiToOemBuffer(s.data(), size_t(s.len()));
}

ShortStr TransliterateChar(uint8_t c) {
  switch (c) {
    case 0xC4:
    case 0xE4:
      return ShortStr("AE");
    case 0xD6:
    case 0xF6:
      return ShortStr("OE");
    case 0xDC:
    case 0xFC:
      return ShortStr("UE");
    case 0xDF:
      return ShortStr("SS");
    case '-':
      return ShortStr();
    default:
      return ShortStr(std::string_view(reinterpret_cast<const char*>(&c), 1));
  }
}

void TransliterateUmlauts(ShortStr& s) {
  ShortStr out;
  for (int i = 1; i <= s.len() && out.len() < 10; ++i) out += TransliterateChar(s.at(i)).view();
  if (out.len() > 10) out.setLen(10);
  s = out;
}

bool CharInFirst20(uint8_t c, const ShortStr& text) {
  int n = text.len() < 20 ? text.len() : 20;
  for (int i = 1; i <= n; ++i)
    if (text.at(i) == c) return true;
  return false;
}

}  // namespace zem
