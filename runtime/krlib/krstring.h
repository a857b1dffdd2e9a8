// The class library's text handling: the owning string `TkrString` (loadable
// from the string table by id), the bounded C-string routines, separated lists
// and CR LF texts. Texts are zero-terminated CP1252; a buffer described as n
// characters holds n + 1 bytes, and bounded copies always write the terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvn {

struct StringTable;

// Owning C string. Without a buffer its text is "" (never null).
class TkrString {
 public:
  TkrString() = default;
  TkrString(const char* text);
  // Loads entry id of the string table of `module` (the program's own table
  // when none is given); the text is cut at 255 characters.
  explicit TkrString(int id, const StringTable* module = nullptr);
  TkrString(const TkrString& other);
  TkrString& operator=(const TkrString& other);
  ~TkrString() { Clear(); }

  void Clear();
  void Reserve(int n);
  // Copies the first n characters of text (n < 0 or beyond its end: the whole
  // text); a null text changes nothing.
  void Assign(const char* text, int n = -1);
  // Takes ownership of a new[] text.
  void Adopt(char* text);

  const char* c_str() const { return buffer_ ? buffer_ : ""; }
  int Length() const { return length_; }
  int Capacity() const { return capacity_; }

 private:
  char* buffer_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

// Bounded copies and appends (destination of n characters, n + 1 bytes).
char* CopyStringBounded(char* destination, const char* source, int n);
char* CopyStringOrEmpty(char* destination, const char* source, int n);
char* AppendStringBounded(char* destination, const char* source, int n);
char* AppendStringOrEmpty(char* destination, const char* source, int n);

// new[] texts: null for a null or empty text; released by DeleteStringArray.
char* NewStringCopy(const char* text);
void ReplaceNewString(char** variable, const char* text);
void DeleteStringArray(char* text);

char* FindStringEnd(char* text);
bool IsNullOrEmptyString(const char* text);
void TrimLeadingBlanks(char* text);
char* TrimTrailingBlanks(char* text);
char* FindLastCharInString(char* text, char c);

// Upper case of a-z and the CP1252 umlauts ä ö ü; every other byte (ß too)
// stays.
char ToUpperGerman(char c);
void UpperCaseGermanInPlace(char* text);
bool StringsEqualNoCase(const char* a, const char* b);

bool IsPathNameChar(char c);
// 1 when every character may stand in a path name, else minus the 0-based
// index of the first one that may not.
int32_t CheckPathName(const char* text);

// The first occurrence of pattern in text outside single and double quotes.
const char* FindOutsideQuotes(const char* text, const char* pattern);
inline void* OffsetPointer(void* p, ptrdiff_t n) {
  return static_cast<char*>(p) + n;
}

// Separated lists: items divided by one separator character.
int32_t CountSeparatedItems(const char* text, char separator);
bool GetSeparatedItem(const char* text, char separator, int index, char* destination, int n);
int32_t IndexOfSeparatedItem(const char* text, char separator, const char* item);
using SeparatedItemAction = void (*)(char* item, void* argument);
void ForEachSeparatedItem(char* text, char separator, SeparatedItemAction action, void* argument);
char* NewSeparatedListAsLines(const char* text, char separator);
char* LinesToSeparatedList(char* destination, const char* text, int n, char separator);

// CR LF texts as edit controls deliver them.
int32_t CountTextLines(const char* text);
bool GetTextLine(const char* text, int index, char* destination, int n);
// Index of the first line equal to `line`: CR LF lines byte for byte, the last
// line under the program's collation with the letter case kept; -1 when none.
int32_t IndexOfTextLine(const char* text, const char* line);

}  // namespace cvn
