/*
 * Reads and writes the little-endian numbers and length-prefixed strings inside token code, and
 * measures tokens so that a walker can step from one to the next. Numbers are read through
 * CodeByte at 1-based positions, so cut code yields zero bytes instead of a read past the end. The
 * Put functions append to a std::string, which has no 255-byte limit of its own.
 */
#include "engine/language/tokens.h"

#include <cstring>

namespace zem {

uint64_t Get64(const ShortStr& code, int pos) {
  uint64_t v = 0;
  // Starting at the highest byte, pos + 7, makes the result independent of the machine's byte
  // order and alignment.
  for (int i = 7; i >= 0; --i) v = (v << 8) | CodeByte(code, pos + i);
  return v;
}

double GetReal(const ShortStr& code, int pos) {
  uint64_t bits = Get64(code, pos);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

ShortStr GetStr(const ShortStr& code, int pos) {
  // A length byte at or past the end of the code (malformed or cut code)
  // reads as an empty text.
  if (pos < 0 || size_t(pos) > code.view().size()) return ShortStr();
  int n = CodeByte(code, pos);
  int avail = code.len() - pos;
  if (n > avail) n = avail < 0 ? 0 : avail;
  // Index pos is 0-based here and so names the byte after the length byte, which stands at 1-based
  // pos.
  return ShortStr(code.view().substr(size_t(pos), size_t(n)));
}

void Put64(std::string& code, uint64_t v) {
  for (int i = 0; i < 8; ++i) code.push_back(char((v >> (8 * i)) & 0xFF));
}

void PutReal(std::string& code, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  Put64(code, bits);
}

void PutStr(std::string& code, std::string_view s) {
  size_t n = s.size() > 255 ? 255 : s.size();
  code.push_back(char(n));
  code.append(s.substr(0, n));
}

int TokenSize(const ShortStr& code, int pos, uint8_t previous) {
  uint8_t b = CodeByte(code, pos);
  auto str = [&](int at) { return CodeByte(code, at); };
  switch (b) {
    case tok::kReal:
      return 9;
    case tok::kText:
      return 2 + str(pos + 1);
    case tok::kWord:
    case tok::kFont:
      return 3;
    case tok::kByte:
    case tok::kRelation:
      return 2;
    case tok::kBracket:
      return previous == tok::kIn ? 2 + str(pos + 1) : 1;
    case tok::kObjectVar:
    case tok::kProperty:
    case tok::kMethod:
    case tok::kGlobalObject:
    case tok::kProcedure:
    case tok::kExternal:
    case tok::kRegistered:
    case tok::kVariable:
      return 3;
    case tok::kField:
    case tok::kArrayVar:
      return 4;
    case tok::kPrint:
    case tok::kFields:
      return 2 + str(pos + 1);
    case tok::kChoice: {
      int l = str(pos + 1);
      // With L = 2 and q = 4, 6 the argument code has 5 bytes and the token 2 + 2 + 5 + 1 = 10. L
      // = 0 counts as an empty argument code, giving 3.
      int last = l > 0 ? CodeByte(code, pos + 1 + l) : 1;
      // 213, L, q[1..L], the argument code (q[L] - 1 bytes), 0
      return 2 + l + (last > 0 ? last - 1 : 0) + 1;
    }
    case tok::kNLoop:
      return 3 + str(pos + 2) + 1;
    case tok::kSel:
    case tok::kLinkFn:
    case tok::kSub:
    case tok::kLinkCount:
    case tok::kLinkSum:
      // One code byte, eight mask bytes and the length byte make 10; a 71 behind the nested code
      // is not counted.
      return 10 + str(pos + 9);
    case tok::kStar:
    case tok::kSkip:
    case tok::kNLoopMark:
      return 2;
    case tok::kHostCommand:
      return 5 + str(pos + 4);
    case tok::kPath:
      return 2 + 3 * (str(pos + 1) + 1);
    default:
      if (b >= 200 && b <= 209) return 2;
      return 1;
  }
}

}  // namespace zem
