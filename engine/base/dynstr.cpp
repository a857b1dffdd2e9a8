/*
 * Works on short strings with a length byte and 1-based positions: searching, cutting, padding,
 * scanning names, formatting numbers and splitting paths, next to small integer lists and 64-bit
 * sets. Edits that must rebuild a text do so in a separate std::string and assign it back, so
 * source and target may overlap. Routines that return a reference write into buffers held in the
 * base context, so the next call using the same buffer overwrites the text. Scanners take pos by
 * reference and leave it where reading stopped, which lets calls be chained over one line.
 */
#include "engine/base/dynstr.h"

#include <charconv>
#include <cmath>
#include <string>

#include "engine/base/base_context.h"
#include "engine/base/common.h"
#include "engine/base/uppercas.h"

namespace zem {

namespace {

DynStrState& State() {
  return BaseCtx().dynstr;
}

bool IsBlankOrTab(uint8_t c) {
  return c == ' ' || c == '\t';
}
bool IsSeparator(uint8_t c) {
  return c == '\\' || c == '/' || c == ':';
}

// Answers `text` in the general result buffer. Callers may pass the buffer's
// own text, so the value is taken before the buffer changes.
const ShortStr& Result(std::string_view text) {
  std::string copy(text);
  State().result.assign(copy);
  return State().result;
}

}  // namespace

// Heap short strings ------------------------------------------------------

void NewShortStr(const ShortStr& text, PShortStr& p) {
  // The old value of p is overwritten without being freed, so a block it still owns must go
  // through DisposeShortStr first.
  p = new uint8_t[size_t(text.len()) + 1];
  std::memcpy(p, text.pascal(), size_t(text.len()) + 1);
}

PShortStr NewShortStrRange(std::string_view text, int from, int to) {
  int len = text.size() > size_t(INT32_MAX) ? INT32_MAX : int(text.size());
  // The upper bound is settled first because the lower one is limited against it. For "abcdef",
  // 3..10 becomes 3..6 and gives "cdef"; 5..2 becomes 3..2, so n is 0 and the block holds just its
  // length byte.
  if (to > len) to = len;
  if (to < 0) to = 0;  // an empty range either way; keeps to - from + 1 in range
  if (from > to + 1) from = to + 1;
  if (from < 1) from = 1;
  int n = to - from + 1;
  if (n < 0) n = 0;
  if (n > ShortStr::kMax) n = ShortStr::kMax;
  PShortStr p = new uint8_t[size_t(n) + 1];
  p[0] = uint8_t(n);
  if (n) std::memcpy(p + 1, text.data() + from - 1, size_t(n));
  return p;
}

void DisposeShortStr(PShortStr& p) {
  // delete[] accepts null and the pointer is cleared afterwards, so disposing the same variable
  // twice does no harm.
  delete[] p;
  p = nullptr;
}

std::string_view HeapStrView(const uint8_t* p) {
  if (!p) return {};
  // The view points into the heap block and must not be used after the block is disposed.
  return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
}

// Integer lists -------------------------------------------------------------

bool IntListAddUnique(IntList& list, int32_t value) {
  // link is the address of the pointer to the current node, first the list head and then each next
  // field. At the end it addresses the null pointer to fill, so an empty list needs no special
  // case and values keep their insertion order.
  IntList* link = &list;
  for (; *link; link = &(*link)->next)
    if ((*link)->value == value) return false;
  *link = new IntListNode{value, nullptr};
  return true;
}

void IntListFree(IntList& list) {
  while (list) {
    // The successor is read before the node is deleted; at the end the caller's list is null and
    // can be used again.
    IntList next = list->next;
    delete list;
    list = next;
  }
}

// 64-bit sets -----------------------------------------------------------------

bool TestBit64(int n, Set64 set) {
  // The range test comes before the shift because shifting a 64-bit value by a negative count or
  // by 64 or more is undefined.
  return n >= 0 && n < 64 && ((set >> n) & 1u) != 0;
}

void SetBit64(Set64& set, int n) {
  // The 1 is widened to Set64 before shifting; a plain int could not reach the upper bits.
  if (n >= 0 && n < 64) set |= Set64(1) << n;
}

void ClearBit64(Set64& set, int n) {
  if (n >= 0 && n < 64) set &= ~(Set64(1) << n);
}

void SetDecimalChar(char c) {
  BaseCtx().common.decimalChar = c;
}
char GetDecimalChar() {
  return BaseCtx().common.decimalChar;
}
bool MemoryAvailable(int64_t) {
  return true;
}

// Text routines ---------------------------------------------------------------

int StrCharPos(char c, const ShortStr& s) {
  size_t p = s.view().find(c);
  return p == std::string_view::npos ? 0 : int(p) + 1;
}

int StrCharPosOrEnd(char c, const ShortStr& s) {
  int p = StrCharPos(c, s);
  return p ? p : s.len() + 1;
}

int StrDotPos(const ShortStr& s) {
  return StrCharPos('.', s);
}

int StrPosFrom(const ShortStr& pattern, const ShortStr& s, int start) {
  // find would report an empty pattern as present at the start position, so it is ruled out here.
  if (pattern.empty()) return 0;
  if (start < 1) start = 1;
  if (start > s.len()) return 0;
  size_t p = s.view().find(pattern.view(), size_t(start - 1));
  return p == std::string_view::npos ? 0 : int(p) + 1;
}

void StrAppendChar(ShortStr& s, char c) {
  s += c;
}

void StrAppend(ShortStr& s, std::string_view tail) {
  StrAppendCopy(s, tail);
}

void StrAppendCopy(ShortStr& s, std::string_view tail) {
  // Appending may change the characters tail points at when it views s itself, hence the copy.
  // StrAppend goes through here too.
  std::string copy(tail);
  s += std::string_view(copy);
}

void StrPrependChar(ShortStr& s, char c) {
  std::string t(1, c);
  t += s.view();
  s.assign(t);
}

const ShortStr& StrLeft(const ShortStr& s, int n) {
  // A negative n cast to size_t would become huge and return the whole text. An n beyond the
  // length is limited by substr.
  if (n < 0) n = 0;
  return Result(s.view().substr(0, size_t(n)));
}

const ShortStr& StrMid(const ShortStr& s, int start, int count) {
  if (start < 1) start = 1;
  // substr throws when the start lies beyond the end, so such positions must be answered here.
  if (count < 0 || start > s.len()) return Result({});
  return Result(s.view().substr(size_t(start - 1), size_t(count)));
}

void StrReplaceChar(ShortStr& s, char from, char to) {
  for (int i = 1; i <= s.len(); ++i)
    if (s.at(i) == uint8_t(from)) s.at(i) = uint8_t(to);
}

void StrReplaceAll(ShortStr& s, const ShortStr& pattern, const ShortStr& replacement) {
  // An empty pattern would match at i again and again without moving on, and the loop below would
  // not end.
  if (pattern.empty()) return;
  std::string_view text = s.view(), pat = pattern.view();
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t p = text.find(pat, i);
    if (p == std::string_view::npos) break;
    out.append(text.substr(i, p - i)).append(replacement.view());
    // Searching resumes behind the match in the old text: "aaa" with "aa" replaced by "b" gives
    // "ba". The views stay valid because s is changed after the loop.
    i = p + pat.size();
  }
  out.append(text.substr(i < text.size() ? i : text.size()));
  s.assign(out);
}

void StrStripLeadingChar(ShortStr& s, char c) {
  std::string_view v = s.view();
  size_t k = 0;
  while (k < v.size() && v[k] == c) ++k;
  s.assign(std::string(v.substr(k)));
}

void StrTrimRight(ShortStr& s) {
  int n = s.len();
  while (n > 0 && s.at(n) == ' ') --n;
  s.setLen(n);
}

void StrTrim(ShortStr& s) {
  StrTrimRight(s);
  StrStripLeadingChar(s, ' ');
}

int StrVisibleLength(const ShortStr& s) {
  int n = 0;
  for (int i = 1; i <= s.len(); ++i)
    if (s.at(i) > 31) ++n;
  return n;
}

namespace {

// Cuts from the end until at most width characters are printable; answers the
// number of fill characters still needed.
int CutToVisible(ShortStr& s, int width) {
  // The result lies in 0..kMax, so the callers can use it as a count of fill characters. Codes up
  // to 31 take no width: a text of "ab", code 1 and "cd" cut to width 3 loses just the "d" and
  // needs no fill.
  if (width < 0) width = 0;
  if (width > ShortStr::kMax) width = ShortStr::kMax;  // no more fits in any case
  int visible = StrVisibleLength(s);
  while (visible > width) {
    if (s.at(s.len()) > 31) --visible;
    s.setLen(s.len() - 1);
  }
  return width - visible;
}

}  // namespace

void StrPadRightVisible(ShortStr& s, int width, char fill) {
  int n = CutToVisible(s, width);
  s += std::string_view(std::string(size_t(n), fill));
}

void StrPadLeftVisible(ShortStr& s, int width, char fill) {
  int n = CutToVisible(s, width);
  std::string t(size_t(n), fill);
  t += s.view();
  s.assign(t);
}

// Scanning ----------------------------------------------------------------------

int SkipBlanks(const ShortStr& s, int& pos) {
  if (pos < 1) pos = 1;
  while (pos <= s.len() && IsBlankOrTab(s.at(pos))) ++pos;
  return pos;
}

// Keeps a stack of the closers still expected. In "(a[1])x" from position 1, ")" and "]" are
// pushed and popped again, and pos ends at 7, on the "x". With nothing open, a single ordinary
// character already counts as the term. On a wrong closer pos stays on it.
int SkipBracketedTerm(const ShortStr& s, int& pos) {
  // The base entry holds a blank; a 255-character text pushes at most 255
  // closers, so the stack cannot overflow.
  uint8_t stack[ShortStr::kMax + 2];
  int top = 0;
  stack[0] = ' ';
  if (pos < 1) pos = 1;
  while (pos <= s.len()) {
    uint8_t c = s.at(pos);
    if (c == '\'' || c == '"') {
      // The quote is pushed as its own closer so that a missing one is reported as the expected
      // character. Brackets and "^" inside quotes have no special meaning.
      stack[++top] = c;
      ++pos;
      while (pos <= s.len() && s.at(pos) != c) ++pos;
      if (pos > s.len()) break;
      --top;
    } else if (c == '(' || c == '[' || c == '{') {
      stack[++top] = c == '(' ? ')' : (c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      // With nothing open the top entry is the blank at the base, which no closer equals, so a
      // stray closer ends in the error below.
      if (c != stack[top]) break;
      --top;
    } else if (c == '^') {
      ++pos;  // the next character is taken literally
    }
    ++pos;
    if (top == 0) return 0;
  }
  // End of text with an open term, or a wrong closer.
  char expected = char(stack[top]);
  SetErrorArgument(std::string_view(&expected, 1));
  return 56;
}

namespace {

// out is cleared before s is read, so the two must be different strings. Trimming shortens out but
// does not move pos back: with dots allowed, "abc. x" gives "abc" and leaves pos behind the dot.
void ScanNameChars(const ShortStr& s, int& pos, ShortStr& out, bool dots) {
  out.clear();
  uint8_t extra = uint8_t(BaseCtx().common.extraNameChar);
  while (pos <= s.len()) {
    uint8_t c = s.at(pos);
    if (!(IsFileNameChar(c) || c == extra || (dots && c == '.'))) break;
    out += char(c);
    ++pos;
  }
  int n = out.len();
  while (n > 0 && !IsFileNameChar(out.at(n))) --n;
  out.setLen(n);
}

}  // namespace

void ScanName(const ShortStr& s, int& pos, ShortStr& out) {
  SkipBlanks(s, pos);
  ScanNameChars(s, pos, out, false);
}

void ScanNameOrQuoted(const ShortStr& s, int& pos, ShortStr& out) {
  SkipBlanks(s, pos);
  if (pos <= s.len() && (s.at(pos) == '\'' || s.at(pos) == '"')) {
    uint8_t q = s.at(pos);
    out.clear();
    // Without a closing quote the rest of the text is taken and pos ends at length + 1.
    ++pos;
    while (pos <= s.len() && s.at(pos) != q) out += char(s.at(pos++));
    return;
  }
  ScanNameChars(s, pos, out, true);
}

const ShortStr& NameInParentheses(const ShortStr& s) {
  int p = StrCharPos('(', s);
  ShortStr name;
  if (p) {
    int pos = p + 1;
    // The closing parenthesis is not checked; the name simply ends at the first character that
    // cannot belong to it.
    ScanNameOrQuoted(s, pos, name);
  }
  return Result(name.view());
}

void ScanSmallNumber(const ShortStr& s, int& pos, uint16_t& value) {
  value = 0;
  if (pos < 1) pos = 1;
  while (pos <= s.len() && IsDigit(s.at(pos))) {
    // The limit keeps the result within 16 bits, at most 6499 * 10 + 9 = 64999. Later digits are
    // skipped, not reported: "70000" gives 7000. Without any digit the value is 0 and pos stays
    // put, which tells this case from a real "0".
    if (value < 6500) value = uint16_t(value * 10 + (s.at(pos) - '0'));
    ++pos;
  }
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

bool IsNameLetter(uint8_t c) {
  c = UpperCharGerman(c);
  return (c >= 'A' && c <= 'Z') || c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xDF;
}

bool IsNameChar(uint8_t c) {
  return IsNameLetter(c) || IsDigit(c) || c == '-' || c == '_';
}

bool IsFileNameChar(uint8_t c) {
  // Only a to z are folded here, so the umlauts are listed below in both cases. The dot and the
  // path separators are not accepted; callers that want them test for them separately.
  if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
  switch (c) {
    case '-':
    case '@':
    case '_':
    case 0xC4:
    case 0xD6:
    case 0xDC:
    case 0xE4:
    case 0xF6:
    case 0xFC:
    case 0xDF:
      return true;
    default:
      return IsDigit(c) || (c >= 'A' && c <= 'Z');
  }
}

bool IsValidIdentifier(const ShortStr& s) {
  if (s.len() < 1 || s.len() > 40 || !IsNameLetter(s.at(1))) return false;
  for (int i = 2; i <= s.len(); ++i)
    if (!IsNameChar(s.at(i))) return false;
  return true;
}

void LeadingNameOf(const ShortStr& s, ShortStr& out) {
  int n = 0;
  while (n < s.len() && (IsFileNameChar(s.at(n + 1)) || s.at(n + 1) == '.')) ++n;
  // The cut to 40 comes before the underscores are dropped; the other way round, the cut could
  // leave one at the end.
  if (n > 40) n = 40;
  while (n > 0 && s.at(n) == '_') --n;
  out.assign(s.view().substr(0, size_t(n)));
}

const ShortStr& LeadingNameStr(const ShortStr& s) {
  ShortStr name;
  LeadingNameOf(s, name);
  return Result(name.view());
}

const ShortStr& LeadingPathPart(const ShortStr& s) {
  int n = 0;
  while (n < s.len()) {
    uint8_t c = s.at(n + 1);
    // A blank ends the run, so "C:\data\adr.dat /x" yields "C:\data\adr.dat".
    if (!(IsFileNameChar(c) || IsSeparator(c) || c == '.' || c == '~')) break;
    ++n;
  }
  return Result(s.view().substr(0, size_t(n)));
}

const ShortStr& SpellDigitsGerman(int32_t value) {
  static const char* const kDigits[10] = {"null",    "eins",  "zwei",   "drei", "vier",
                                          "f\xFCnf", "sechs", "sieben", "acht", "neun"};
  // The value is widened before negation because the absolute value of the smallest int32_t does
  // not fit in 32 bits.
  std::string digits = std::to_string(value < 0 ? -int64_t(value) : int64_t(value));
  std::string out;
  for (char d : digits) {
    if (!out.empty()) out += '*';
    out += kDigits[d - '0'];
  }
  return Result(out);
}

uint16_t MinWord(uint16_t a, uint16_t b) {
  return a < b ? a : b;
}
uint16_t MaxWord(uint16_t a, uint16_t b) {
  return a > b ? a : b;
}

// Number texts ------------------------------------------------------------------

namespace {

// The number buffers keep 10 characters: a wider field only adds blanks that
// are cut again, so the width is limited before the padding is built.
constexpr int kNumberWidthLimit = 32;

std::string PadLeft(std::string text, int width) {
  if (width > kNumberWidthLimit) width = kNumberWidthLimit;
  if (width > int(text.size())) text.insert(0, size_t(width) - text.size(), ' ');
  return text;
}

}  // namespace

const ShortStr& IntToStrWidth(uint16_t value, int width) {
  std::string t = PadLeft(std::to_string(value), width);
  State().number1.assign(std::string_view(t).substr(0, 10));
  return State().number1;
}

const ShortStr& IntToStrPadRight(int16_t value, int width) {
  std::string t = std::to_string(value);
  if (width > kNumberWidthLimit) width = kNumberWidthLimit;
  if (width > int(t.size())) t.append(size_t(width) - t.size(), ' ');
  State().number2.assign(std::string_view(t).substr(0, 10));
  return State().number2;
}

int32_t RealToLongSaturated(double value) {
  // NaN fails every comparison below and would reach the integer conversion, which is undefined
  // for it.
  if (std::isnan(value)) return 0;
  if (value > 2147483647.0) return 2147483647;
  if (value < -2147483647.0) return -2147483647;
  double f = std::floor(value);
  double frac = value - f;  // exact for doubles in this range
  // floor rounds downwards for negative values too, so a half moves up exactly when the floor is
  // odd: 2.5 stays 2, 3.5 becomes 4, and -2.5 has floor -3 and becomes -2.
  if (frac > 0.5 || (frac == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
  if (f > 2147483647.0) return 2147483647;
  return int32_t(f);
}

std::string FixedText(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxFixedDecimals) decimals = kMaxFixedDecimals;
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // A double's exact expansion has at most 1074 fractional digits.
  char buf[1500];
  // A double has at most 309 integer digits; with the point and 1074 decimals that makes 1384
  // characters, which fit the buffer. The sign is left out here and added at the end.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, 1074);
  std::string exact(buf, r.ptr);
  size_t point = exact.find('.');
  // Beyond the expansion's last digit every decimal is 0.
  exact.resize(point + 1 + size_t(decimals) + 1, '0');
  std::string digits = exact.substr(0, point) + exact.substr(point + 1, size_t(decimals));
  // The expansion is exact, so the first dropped digit alone decides: 5 or more means at least
  // half. 0.125 with 2 decimals has digits "012" and next digit 5, giving 0.13.
  if (exact[point + 1 + size_t(decimals)] >= '5') {
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0)
      digits.insert(0, 1, '1');
    else
      ++digits[k - 1];
  }
  // Taken after the carry, which may have added a digit: 99.96875 with 1 decimal turns "999" into
  // "1000", and three integer digits give "100.0".
  size_t intLen = digits.size() - size_t(decimals);
  std::string out;
  // A value that rounds to zero shows no sign.
  if (std::signbit(value) && digits.find_first_not_of('0') != std::string::npos) out += '-';
  out.append(digits, 0, intLen);
  if (decimals > 0) out.append(".").append(digits, intLen, std::string::npos);
  return out;
}

const ShortStr& FormatNumberText(int width, int decimals, char thousands, double value, char fill,
                                 char decimalChar) {
  if (decimals > 11) decimals = 11;
  if (decimals < 0) decimals = 0;
  ShortStr s(FixedText(value, decimals));
  // p marks the end of the integer part: the point, or length + 1 when there is none, as with 0
  // decimals or "NAN".
  int p = StrCharPosOrEnd('.', s);
  if (decimals > 0 && p <= s.len()) s.at(p) = uint8_t(decimalChar);
  if (thousands != 0) {
    for (;;) {
      if (p <= 4) break;
      // Groups are split from the right, so an insertion does not shift the part still to be
      // handled. In "1234567.89" p goes from 8 to 5 and then 2, giving "1,234,567.89" with a
      // comma. The digit test keeps a separator from following the sign, as in "-123".
      p -= 3;
      if (IsDigit(s.at(p - 1))) {
        std::string t(s.view());
        t.insert(size_t(p - 1), 1, thousands);
        s.assign(t);
      }
    }
  }
  if (width > 80) width = 80;
  // The padding routine also cuts texts that are too long, so it is called only for shorter ones;
  // a number wider than its field is shown whole.
  if (s.len() < width) StrPadLeftVisible(s, width, fill);
  return Result(s.view());
}

// Paths ---------------------------------------------------------------------------

void SplitPath(const ShortStr& path, ShortStr& dir, ShortStr& name, ShortStr& ext) {
  // Working on a copy lets dir, name or ext be the same string as path. A colon also ends the
  // directory, so "C:adr.dat" gives "C:", "adr" and ".dat".
  std::string p(path.view());
  size_t sep = p.find_last_of("\\/:");
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  std::string file = p.substr(start);
  dir.assign(std::string_view(p).substr(0, start));
  size_t dot = file.find('.');
  if (dot == std::string::npos) {
    name.assign(file);
    ext.clear();
  } else {
    name.assign(std::string_view(file).substr(0, dot));
    ext.assign(std::string_view(file).substr(dot, 10));
  }
}

const ShortStr& BareFileNameUpper(const ShortStr& s) {
  // Whatever follows the path, such as text after a blank, is dropped before splitting. As
  // SplitPath cuts at the first dot, "x/adr.v1.dat" gives "ADR".
  ShortStr lead = LeadingPathPart(s);
  ShortStr dir, name, ext;
  SplitPath(lead, dir, name, ext);
  UpperStrGerman(name);
  State().bareName = name;
  return State().bareName;
}

namespace {

void MakeCompanionName(const ShortStr& prefix, const ShortStr& path, const ShortStr& suffix,
                       int nameLimit, ShortStr& out) {
  // The name is copied out of the shared buffer before it is shortened, and out is written last,
  // so it may be one of the arguments. With limit 8, prefix "d/", path "x/customers.dat" and
  // suffix ".inx" give "d/CUSTOMER.INX".
  ShortStr name = BareFileNameUpper(path);
  if (name.len() > nameLimit) name.setLen(nameLimit);
  ShortStr tail = suffix;
  UpperStrGerman(tail);
  ShortStr r = prefix;
  r += name.view();
  r += tail.view();
  out = r;
}

}  // namespace

void MakeSiblingFileName(const ShortStr& prefix, const ShortStr& path, const ShortStr& suffix,
                         ShortStr& out) {
  MakeCompanionName(prefix, path, suffix, ShortStr::kMax, out);
}

void MakeFileName8(const ShortStr& prefix, const ShortStr& path, const ShortStr& suffix,
                   ShortStr& out) {
  MakeCompanionName(prefix, path, suffix, 8, out);
}

bool HasFileExtension(const ShortStr& name, const ShortStr& ext) {
  std::string_view v = name.view();
  size_t sep = v.find_last_of("\\/:");
  std::string_view file = sep == std::string_view::npos ? v : v.substr(sep + 1);
  // The last dot counts here, unlike in SplitPath: for "a.b.c" the extension compared is ".c", not
  // ".b.c". The dot is sought behind the last separator, so one in a directory name is ignored.
  size_t dot = file.rfind('.');
  ShortStr own(dot == std::string_view::npos ? std::string_view() : file.substr(dot, 16));
  return CompareStrGerman(own, ext) == 0;
}

}  // namespace zem
