/*
 * Holds an owning zero-terminated string and a set of free functions that copy, trim, compare,
 * search and split C strings. In the string class the assigning paths run through Assign, which
 * enlarges the buffer through Reserve, while Adopt and Clear replace or drop it whole; length
 * stays below capacity so that the terminator has room. The free functions keep no state: each
 * scans its text from the start and writes into a caller's buffer of n + 1 bytes or returns a
 * new[] block the caller must release. The list and line functions share one pattern, stepping
 * from divider to divider until the wanted index is reached.
 */
#include "runtime/krlib/krstring.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/uppercas.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krstrtab.h"

namespace cvn {

void AssertionFailed(const char* condition, const char* sourceStem, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, sourceStem, line);
  // Flushed first because abort ends the process without running normal exit handling.
  std::fflush(stderr);
  std::abort();
}

// ---- TkrString ----

TkrString::TkrString(const char* text) {
  Assign(text, -1);
}

TkrString::TkrString(int id, const StringTable* module) {
  const StringTable* hInstance = module ? module : DefaultStringModule();
  KR_ASSERT(hInstance != 0, "krstring", 41);
  // 256 zeroed bytes leave room for 255 characters and the terminator.
  Reserve(256);
  length_ = LoadTableString(hInstance, uint32_t(id), buffer_, 255);
}

TkrString::TkrString(const TkrString& other) {
  Assign(other.c_str(), other.Length());
}

TkrString& TkrString::operator=(const TkrString& other) {
  if (this != &other) {
    // The copy is made before anything of this object changes, so a failing allocation leaves the
    // old text intact. After the swaps the old buffer belongs to copy, whose destructor frees it.
    TkrString copy(other);
    std::swap(buffer_, copy.buffer_);
    std::swap(length_, copy.length_);
    std::swap(capacity_, copy.capacity_);
  }
  return *this;
}

void TkrString::Clear() {
  delete[] buffer_;
  buffer_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

// Sets the capacity to exactly n bytes, terminator included, so it can shrink as well as grow; n
// below 1 releases the buffer. A text of length 5 after Reserve(4) keeps 3 characters, with the
// terminator at index 3.
void TkrString::Reserve(int n) {
  char* fresh = n >= 1 ? new char[size_t(n)]() : nullptr;
  if (fresh && buffer_) std::memcpy(fresh, buffer_, size_t(std::min(capacity_, n)));
  delete[] buffer_;
  buffer_ = fresh;
  capacity_ = fresh ? n : 0;
  // Keep length < capacity: a smaller buffer cuts the text.
  if (!buffer_) {
    length_ = 0;
  } else if (length_ >= capacity_) {
    length_ = capacity_ - 1;
    buffer_[length_] = 0;
  }
}

// Reallocates only when n characters and the terminator do not fit, so a shorter text reuses the
// larger buffer. An empty text still gets a one-byte buffer if there was none.
void TkrString::Assign(const char* text, int n) {
  if (!text) return;
  std::string keep;  // the text may lie in our own buffer, which Reserve replaces
  if (buffer_ && text >= buffer_ && text < buffer_ + capacity_) {
    keep = text;
    text = keep.c_str();
  }
  int len = int(std::strlen(text));
  if (n < 0 || n >= len) n = len;
  if (n >= capacity_) Reserve(n + 1);
  std::memcpy(buffer_, text, size_t(n));
  buffer_[n] = 0;
  length_ = n;
}

// The text must come from new[], since Clear later uses delete[], and must not be this string's
// own buffer, which is released first. Capacity is taken from the text length, whatever the size
// of the block.
void TkrString::Adopt(char* text) {
  Clear();
  if (!text) return;
  buffer_ = text;
  length_ = int32_t(std::strlen(text));
  capacity_ = length_ + 1;
}

// ---- C strings ----

// The copies move the text, so source and destination may overlap.
char* CopyStringBounded(char* destination, const char* source, int n) {
  if (n < 0) n = 0;
  size_t k = strnlen(source, size_t(n));
  std::memmove(destination, source, k);
  // Clears the whole rest of the buffer, not just one byte: with n = 4 and "ab", bytes 2 to 4
  // become zero. The destination must therefore really hold n + 1 bytes.
  std::memset(destination + k, 0, size_t(n) - k + 1);
  return destination;
}

char* CopyStringOrEmpty(char* destination, const char* source, int n) {
  return CopyStringBounded(destination, source ? source : "", n);
}

char* AppendStringBounded(char* destination, const char* source, int n) {
  int len = int(std::strlen(destination));
  // A destination already full is left untouched; n limits the total length, not the appended
  // part.
  if (len >= n) return destination;
  size_t k = strnlen(source, size_t(n - len));
  std::memmove(destination + len, source, k);
  destination[len + int(k)] = 0;
  destination[n] = 0;
  return destination;
}

char* AppendStringOrEmpty(char* destination, const char* source, int n) {
  return source ? AppendStringBounded(destination, source, n) : destination;
}

char* NewStringCopy(const char* text) {
  if (IsNullOrEmptyString(text)) return nullptr;
  size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

void ReplaceNewString(char** variable, const char* text) {
  char* copy = NewStringCopy(text);  // before releasing: text may be the old string
  DeleteStringArray(*variable);
  *variable = copy;
}

void DeleteStringArray(char* text) {
  delete[] text;
}

char* FindStringEnd(char* text) {
  return text + std::strlen(text);
}

bool IsNullOrEmptyString(const char* text) {
  return !text || !*text;
}

void TrimLeadingBlanks(char* text) {
  size_t skip = 0;
  while (text[skip] == ' ') skip++;
  // The + 1 moves the terminator along with the text.
  if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

char* TrimTrailingBlanks(char* text) {
  char* end = FindStringEnd(text);
  while (end > text && end[-1] == ' ') --end;
  *end = 0;
  // The new end is returned, so a caller can append there or get the length by subtracting text.
  return end;
}

char* FindLastCharInString(char* text, char c) {
  // The search starts on the terminator itself, so looking for character 0 finds the end of the
  // text.
  char* p = FindStringEnd(text);
  for (;;) {
    if (*p == c) return p;
    if (p == text) return nullptr;
    --p;
  }
}

char ToUpperGerman(char c) {
  // Through unsigned char, because a signed char would make the umlaut codes negative and the
  // comparisons with 0xE4, 0xF6 and 0xFC fail.
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return char(u - 32);
  if (u == 0xE4 || u == 0xF6 || u == 0xFC) return char(u - 32);  // ä ö ü
  return c;
}

void UpperCaseGermanInPlace(char* text) {
  for (; *text; ++text) *text = ToUpperGerman(*text);
}

bool StringsEqualNoCase(const char* a, const char* b) {
  // Null and empty count as equal, in either position.
  if (!a && !b) return true;
  if (!a) return !*b;
  if (!b) return !*a;
  size_t n = std::strlen(a);
  if (n != std::strlen(b)) return false;
  for (size_t i = 0; i < n; i++)
    if (ToUpperGerman(a[i]) != ToUpperGerman(b[i])) return false;
  return true;
}

bool IsPathNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The test of c comes first because strchr also finds the terminator when asked for 0.
  return c && std::strchr("-./:\\_", c) != nullptr;
}

// A bad first character gives 0, "a b" gives -1, and null or empty text gives 1, so only a
// positive result means accepted.
int32_t CheckPathName(const char* text) {
  if (!text) return 1;
  for (int32_t i = 0; text[i]; i++)
    if (!IsPathNameChar(text[i])) return -i;
  return 1;
}

namespace {

struct QuoteState {
  bool inDouble = false;
  bool inSingle = false;
  // Quote characters toggle their flag and are never compared.
  bool Step(char c) {
    if (c == '"') {
      inDouble = !inDouble;
      return false;
    }
    if (c == '\'') {
      inSingle = !inSingle;
      return false;
    }
    return !inDouble && !inSingle;
  }
};

}  // namespace

// Every start position outside quotes is tried, so a mismatch never hides a
// match that begins inside the mismatching attempt ("ab" in "aab").
const char* FindOutsideQuotes(const char* text, const char* pattern) {
  if (!text || IsNullOrEmptyString(pattern)) return nullptr;
  size_t m = std::strlen(pattern);
  QuoteState state;
  for (const char* start = text; *start; ++start) {
    // The state from before this character is kept because the probe steps over the same character
    // again.
    QuoteState before = state;
    if (!state.Step(*start)) continue;
    if (*start != pattern[0]) continue;
    // Try the match from here; quoted stretches inside it are skipped.
    QuoteState probe = before;
    size_t k = 0;
    for (const char* p = start;; ++p) {
      bool compared = probe.Step(*p);
      if (compared) {
        if (*p != pattern[k]) break;
        if (++k == m) return start;
      }
      // Needed when the text ends inside an open quote, where the terminator is not compared. As
      // quoted stretches are skipped, pattern "ab" matches a'x'b and the result points at the a.
      if (!*p) break;
    }
  }
  return nullptr;
}

// ---- Separated lists ----

namespace {

// The next separator, or null; a zero separator divides nothing.
const char* FindSeparator(const char* p, char separator) {
  return separator ? std::strchr(p, separator) : nullptr;
}

}  // namespace

int32_t CountSeparatedItems(const char* text, char separator) {
  if (IsNullOrEmptyString(text)) return 0;
  int32_t n = 1;
  for (; *text; ++text)
    if (*text == separator) n++;
  return n;
}

// With "a;b;c" and index 1 one separator is skipped and "b" is copied. An empty item still answers
// true; false means an empty list or an index past the last item. The destination is emptied
// first, so it must not overlap the text.
bool GetSeparatedItem(const char* text, char separator, int index, char* destination, int n) {
  destination[0] = 0;
  if (IsNullOrEmptyString(text)) return false;
  const char* p = text;
  for (int skipped = 0; skipped < index; skipped++) {
    p = FindSeparator(p, separator);
    if (!p) return false;
    ++p;
  }
  int len = 0;
  while (p[len] && p[len] != separator) len++;
  if (n < 0) n = 0;
  int k = std::min(len, n);
  std::memcpy(destination, p, size_t(k));
  destination[k] = 0;
  return true;
}

int32_t IndexOfSeparatedItem(const char* text, char separator, const char* item) {
  if (IsNullOrEmptyString(text) || !item) return -1;
  const char* p = text;
  for (int32_t index = 0;; index++) {
    const char* end = FindSeparator(p, separator);
    size_t len = end ? size_t(end - p) : std::strlen(p);
    if (std::strncmp(item, p, len) == 0) return index;
    if (!end) return -1;
    p = end + 1;
  }
}

// Each item is terminated in place while the action runs and the separator is put back afterwards,
// so the text must be writable and must outlive the action. Empty items in the middle are passed
// on, but nothing follows a trailing separator: "a;b;" gives two calls.
void ForEachSeparatedItem(char* text, char separator, SeparatedItemAction action, void* argument) {
  if (!text) return;
  char* p = text;
  while (*p) {
    char* end = std::strchr(p, separator);
    // For separator 0 strchr returns the terminator, and stepping past it would leave the text.
    if (!end || separator == 0) {
      action(p, argument);
      return;
    }
    *end = 0;
    action(p, argument);
    *end = separator;
    p = end + 1;
  }
}

// An empty text yields an allocated empty string, unlike NewStringCopy, which yields null.
char* NewSeparatedListAsLines(const char* text, char separator) {
  if (!text) return nullptr;
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == separator)
      out += "\r\n";
    else
      out += *p;
  }
  char* copy = new char[out.size() + 1];
  std::memcpy(copy, out.c_str(), out.size() + 1);
  return copy;
}

// Lines are joined without their LF, and each remaining CR then becomes the separator: "a", CR,
// LF, "b" turns into "a;b". The limit n applies to the joined result, and characters beyond it are
// dropped.
char* LinesToSeparatedList(char* destination, const char* text, int n, char separator) {
  destination[0] = 0;
  if (!text) return destination;
  std::string line;
  const char* p = text;
  for (;;) {
    const char* lf = std::strchr(p, '\n');
    line.assign(p, lf ? size_t(lf - p) : std::strlen(p));
    AppendStringBounded(destination, line.c_str(), n);
    if (!lf) break;
    p = lf + 1;
  }
  for (char* q = destination; *q; ++q)
    if (*q == '\r') *q = separator;
  return destination;
}

// ---- CR LF texts ----

int32_t CountTextLines(const char* text) {
  int32_t n = 1;
  if (text)
    for (; *text; ++text)
      if (*text == '\n') n++;
  return n;
}

bool GetTextLine(const char* text, int index, char* destination, int n) {
  destination[0] = 0;
  if (!text) text = "";
  const char* p = text;
  for (int skipped = 0; skipped < index; skipped++) {
    p = std::strchr(p, '\n');
    if (!p) return false;
    ++p;
  }
  // An empty last line is no line.
  if (!*p) return false;
  int len = 0;
  while (p[len] && p[len] != '\r' && p[len] != '\n') len++;
  if (n < 0) n = 0;
  int k = std::min(len, n);
  std::memcpy(destination, p, size_t(k));
  destination[k] = 0;
  return true;
}

namespace {

// Equal under the program's collation with the letter case kept. Texts longer
// than the collation takes must be equal byte for byte.
bool CollatesEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  constexpr size_t kMax = 255;
  // Only texts that fit a ShortStr are handed to the collation, so nothing is compared in a cut
  // form.
  if (a.size() > kMax || b.size() > kMax) return false;
  return zem::CompareStrGermanExactCase(zem::ShortStr(a), zem::ShortStr(b)) == 0;
}

}  // namespace

int32_t IndexOfTextLine(const char* text, const char* line) {
  if (IsNullOrEmptyString(text) || !line) return -1;
  std::string_view want(line);
  const char* p = text;
  for (int32_t index = 0;; index++) {
    const char* lf = std::strchr(p, '\n');
    size_t len = lf ? size_t(lf - p) : std::strlen(p);
    if (len > 0 && p[len - 1] == '\r') len--;  // also a lone CR ending the last line
    std::string_view got(p, len);
    if (lf ? got == want : CollatesEqual(got, want)) return index;
    if (!lf) return -1;
    p = lf + 1;
  }
}

}  // namespace cvn
