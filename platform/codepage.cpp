// Code pages 1252 and 850: each byte's Unicode character, and the conversions
// built on them. The tables give the upper halves; 0x00..0x7F are ASCII in both.
#include "platform/codepage.h"

#include <array>

namespace zem::platform {

namespace {

// CP1252 0x80..0xFF. The five bytes without a character (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) stand for the C1 control of the same number.
constexpr uint16_t kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // F8
};

// CP850 0x80..0xFF (DOS Latin-1).
constexpr uint16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Table entries have 16 bits, so no entry can equal this value and a failed lookup cannot be
// mistaken for a character.
constexpr uint32_t kNone = kNoCharacter;

// The table starts at byte 0x80, hence the subtraction: CP1252 byte 0x93 reads entry 0x13, which
// is 0x201C.
uint32_t ToUnicode(const uint16_t* high, uint8_t c) {
  return c < 0x80 ? c : high[c - 0x80];
}

// The byte of a code page for a character, or kNone.
uint32_t FromUnicode(const uint16_t* high, uint32_t cp) {
  // Neither table holds a value below 0x80, so the search would miss ASCII; it is answered here.
  if (cp < 0x80) return cp;
  // The index of the match gives the byte. For 0x00E9 the CP850 table matches at index 2, giving
  // 0x82, while the CP1252 table matches at index 0x69, giving 0xE9.
  for (int i = 0; i < 128; ++i)
    if (high[i] == cp) return uint32_t(0x80 + i);
  return kNone;
}

// Closest plain character for what a code page cannot hold, as the Windows
// conversions do: line drawing becomes - | +, a few letters lose their marks.
uint32_t BestFit(uint32_t cp) {
  // Each answer here is ASCII, so it is valid in both code pages and one switch serves both
  // directions. The result always fits the uint8_t that the tables store.
  switch (cp) {
    case 0x2500:
    case 0x2550:
      return '-';
    case 0x2502:
    case 0x2551:
      return '|';
    case 0x0131:
      return 'i';
    case 0x2017:
      return '_';
    case 0x0160:
      return 'S';
    case 0x0161:
      return 's';
    case 0x017D:
      return 'Z';
    case 0x017E:
      return 'z';
    case 0x0178:
      return 'Y';
    case 0x0152:
      return 'O';
    case 0x0153:
      return 'o';
    case 0x201A:
      return ',';
    case 0x201E:
    case 0x201C:
    case 0x201D:
      return '"';
    case 0x2018:
    case 0x2019:
      return '\'';
    case 0x2039:
      return '<';
    case 0x203A:
      return '>';
    case 0x2013:
    case 0x2014:
      return '-';
    case 0x02C6:
      return '^';
    case 0x02DC:
      return '~';
    case 0x2026:
      return '.';
    case 0x2022:
      return 'o';
    default:
      break;
  }
  // Corners, tees and crossings are what remains of the box drawing range once the straight lines
  // are taken above. CP850 0xC9 (0x2554) becomes '+', but 0xDB (0x2588) lies beyond the range and
  // ends as '?'.
  if (cp >= 0x2500 && cp <= 0x257F) return '+';
  return kNone;
}

// Both directions worked out once for each of the 256 bytes, so that converting a character is a
// single array read. The two arrays are not inverses: CP850 0xC4 (0x2500) becomes '-', and '-'
// converts back to '-'.
struct OemAnsiTables {
  std::array<uint8_t, 256> oemToAnsi{};
  std::array<uint8_t, 256> ansiToOem{};
  OemAnsiTables() {
    for (int c = 0; c < 256; ++c) {
      // An exact match comes first, and only a miss asks for the best fit, so a character the
      // target holds is never flattened. '?' is left for what fails both.
      uint32_t a = FromUnicode(kCp1252High, ToUnicode(kCp850High, uint8_t(c)));
      if (a == kNone) a = BestFit(ToUnicode(kCp850High, uint8_t(c)));
      oemToAnsi[c] = a == kNone ? '?' : uint8_t(a);
      // The same three steps the other way: CP1252 0x93 is missing from CP850 and becomes a plain
      // double quote, while 0x80 (0x20AC) has no best fit either and becomes '?'.
      uint32_t o = FromUnicode(kCp850High, ToUnicode(kCp1252High, uint8_t(c)));
      if (o == kNone) o = BestFit(ToUnicode(kCp1252High, uint8_t(c)));
      ansiToOem[c] = o == kNone ? '?' : uint8_t(o);
    }
  }
};

const OemAnsiTables& Tables() {
  // Built on the first call; the language runs this initialisation once even if several threads
  // arrive together, and the object is const afterwards.
  static const OemAnsiTables t;
  return t;
}

// Three lengths are enough, because the characters come from ToUnicode and fit 16 bits. A value
// above 0xFFFF would need a fourth byte, which is not produced here.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    // The lead byte takes the bits above the low six: 0xE9 becomes C3 A9.
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    // Four, six and six bits: 0x20AC becomes E2 82 AC.
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string ToUtf8(const uint16_t* high, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) AppendUtf8(out, ToUnicode(high, c));
  return out;
}

// Looks for exact matches only; BestFit is not consulted, so a character outside the page becomes
// the replacement even where the OEM/ANSI tables would find a lookalike. Ill-formed input costs
// one replacement per byte consumed: a text ending in a cut E2 82 yields two.
std::string FromUtf8(const uint16_t* high, std::string_view text, char replacement,
                     int32_t* replaced = nullptr) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = DecodeUtf8(text, i);
    uint32_t b = cp == kNone ? kNone : FromUnicode(high, cp);
    // Counts on from the caller's value, which is not reset here, so one counter can run over
    // several texts.
    if (b == kNone && replaced) ++*replaced;
    out.push_back(b == kNone ? replacement : char(b));
  }
  return out;
}

}  // namespace

uint32_t DecodeUtf8(std::string_view text, size_t& i) {
  unsigned char c = text[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  uint32_t cp, min;
  // The lead byte gives the number of continuation bytes and the top bits of the character. min is
  // the smallest value that needs this length, for the overlong test below.
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return kNone;
  }
  for (int k = 1; k <= extra; ++k) {
    // The bounds test must stand before the read. Only the lead byte is consumed on failure, so
    // what follows is decoded afresh: C3 41 gives kNoCharacter and then 'A'.
    if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
      ++i;
      return kNone;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  // The bit patterns alone do not rule these out: C0 AF assembles to 0x2F, which is below 0x80 and
  // so overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kNone;
  }
  i += size_t(extra) + 1;
  return cp;
}

std::string Cp1252ToUtf8(std::string_view text) {
  return ToUtf8(kCp1252High, text);
}
std::string Utf8ToCp1252(std::string_view text, char replacement) {
  return FromUtf8(kCp1252High, text, replacement);
}
std::string Utf8ToCp1252(std::string_view text, char replacement, int32_t* replaced) {
  return FromUtf8(kCp1252High, text, replacement, replaced);
}
std::string Cp850ToUtf8(std::string_view text) {
  return ToUtf8(kCp850High, text);
}
std::string Utf8ToCp850(std::string_view text, char replacement) {
  return FromUtf8(kCp850High, text, replacement);
}

uint8_t OemToAnsiChar(uint8_t c) {
  return Tables().oemToAnsi[c];
}
uint8_t AnsiToOemChar(uint8_t c) {
  return Tables().ansiToOem[c];
}

// Works in place, since one byte always becomes one byte. The length alone ends the loop: a zero
// byte is converted like others, and n of 0 touches nothing.
void OemToAnsiBuffer(char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) text[i] = char(OemToAnsiChar(uint8_t(text[i])));
}
void AnsiToOemBuffer(char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) text[i] = char(AnsiToOemChar(uint8_t(text[i])));
}

}  // namespace zem::platform
