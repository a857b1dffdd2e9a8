// Zemutils: the table-side services that the macro language's built-in
// functions and statements stand on: opening and closing relations in the next
// free slot, number texts and exact decimal rounding, addition of long decimal
// digit strings, similarity and phonetic comparison of texts, INI-style
// parameter files read by "section.key", a directory listing in fixed-width
// lines, placeholders of the RAM text replaced by field values, and the type
// suffixes of variable declarations.
//
// Text results are left in the general result buffer (dynstr.h) unless a
// routine has an out argument; they stay valid until the next call using it.
//
// The routines that need units standing above this one (opening and closing
// relations, record access, memos, the link tree, B-tree page buffers, the HTML
// form of characters) reach them through the procedure variables of
// TZemutilsProcs, which those units install at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/linelist.h"
#include "engine/base/shortstr.h"
#include "engine/storage/fields.h"
#include "platform/dirlist.h"

namespace zem {

// Procedure variables of this unit, named as the routines they reach.
struct TZemutilsProcs {
  // Opens the table into slot h (the number of open relations + 1; the caller
  // counts it as open on success). Answers 0 or the engine error number.
  int16_t (*OpenRelation)(int h, int16_t rights, const ShortStr& fileName, const ShortStr& password,
                          int32_t fileKey) = nullptr;
  // Closes slot h and empties it; the caller lowers the count.
  void (*CloseRelation)(int h) = nullptr;
  // Resolves the link fields of relations first..last.
  void (*ResolveRelationLinks)(int first) = nullptr;
  // Makes h primary and rebuilds the link tree of all open relations; false
  // when the build gave way (error 110; the primary and tree as they were).
  bool (*SetPrimaryAndBuildLinks)(int h) = nullptr;
  // Reads field n of relation h; answers 0 or -1; kind is the value kind.
  int (*GetFieldNumeric)(int mode, int h, int n, TFieldValue& value, int& kind) = nullptr;
  // Stores value into field n of relation h's record buffer.
  int16_t (*SetFieldFromText)(int h, int n, const TFieldValue& value, int mode) = nullptr;
  // The HTML form of one character.
  ShortStr (*CharToHtmlEntity)(uint8_t c) = nullptr;
  // Tells the units that keep relation numbers (cursors, linked reads, static
  // links and relation masks) that relation h was closed and the relations
  // after it moved one slot down; h = 0: every relation was closed.
  void (*RelationSlotClosed)(int h) = nullptr;
  // Writes the appends that cursors on relations first..last queued while
  // the write lock was busy, before those relations close: 0, 110 when one
  // stays queued (the lock gave way), or the error of the first that failed
  // (installed by the export layer).
  int16_t (*WriteQueuedAppends)(int first, int last) = nullptr;
};

struct TGermanExactCaseLess {
  bool operator()(const ShortStr& a, const ShortStr& b) const;
};

// One search of a directory, as the Windows file search runs it: the names
// that match the mask ('*' and '?', letters without regard to case; "*.*" and
// "name.*" also take names without an extension) among the entries whose
// hidden, system, volume and directory bits the attribute set allows (plain
// files always pass).
struct TDirSearch {
  std::vector<platform::DirListEntry> entries;  // of the whole directory
  size_t next = 0;
  uint32_t attributes = 0;
  ShortStr pattern;
  ShortStr directory;        // the expanded mask up to its last separator
  int listStatus = 0;        // 0, or the listing's status
  bool nameMatched = false;  // some entry's name matched the mask so far
};

// The attribute set of letters 'A', 'D', 'H', 'R', 'S', 'V' (any case); other
// letters are ignored.
uint32_t DirSearchAttributes(const ShortStr& letters);
// Starts a search for the expanded mask: lists its directory and answers the
// listing's status (0, or the Windows status: 3 path not found, ...).
int StartDirSearch(TDirSearch& search, const ShortStr& mask, uint32_t attributes);
// The next entry that the search takes, its name converted to CP1252; null
// when none is left.
const platform::DirListEntry* NextDirSearchEntry(TDirSearch& search, ShortStr& name);

struct ZemutilsState {
  // Parameter tree: "section.key" -> value of the file ParameterFileName.
  std::map<ShortStr, ShortStr, TGermanExactCaseLess> parameters;
  ShortStr parameterFileName;  // at most 64 characters
  // Directory search between FindFirstDirEntry and FindNextDirEntry.
  TDirSearch search;
  TZemutilsProcs procs;
};

// Relations for the macro language -------------------------------------------

// Opens the table into the slot after the last open one. Answers the slot, or 0
// with error 94 (62 relations open) or the error of the open.
int OpenRelationInNextSlot(const ShortStr& fileName, const ShortStr& password, int32_t fileKey,
                           int16_t& error, int16_t rights);
// Closes relation h and moves the relations after it one slot down; error 88
// for 0 or a handle above the count; a negative handle closes every relation.
// The appends that cursors queued on the relations closed are written first;
// one that failed is dropped and leaves its error, the relations closing all
// the same; when the write lock could not be had, error 110 and nothing closes
// (the appends stay queued for the next close).
void CloseRelationSlot(int8_t h, int16_t& error);
// The letters of the rights relation h lacks: "N" append, "E" edit, "L" delete,
// "I" index and structure.
const ShortStr& MissingRightsLetters(int h);
// Adds 1 to field n of relation h when it is numeric.
void IncrementNumericField(int h, int n);
// Whether a field of the type takes a value of the kind (1 text, 3 number).
bool FieldAcceptsValueKind(uint8_t fieldType, int valueKind);
// With the flag: frees the page buffers of all B-trees and closes every handle
// of the file pool. Answers 1.
int FlushIndexesAndFiles(bool flag);

// Numbers as text ----------------------------------------------------------

// About ten significant digits, trailing decimal zeros removed; "." as the
// decimal point; independent of the process locale.
void FormatRealTrimmed(ShortStr& out, double value);
// Rounds to n decimals half away from zero, decided on the decimal text.
void RoundRealText(double& value, int n);
// Adds two non-negative decimal texts of up to 40 characters whose points
// stand alike; b is padded in place.
void AddDecimalStrings(const ShortStr& a, ShortStr& b, ShortStr& sum);

// Text comparison ----------------------------------------------------------

int CommonCharacterCount(const ShortStr& a, const ShortStr& b);
double StringSimilarity(const ShortStr& a, const ShortStr& b);
const ShortStr& PhoneticCode(const ShortStr& text);
bool SoundsAlike(const ShortStr& a, const ShortStr& b);
bool LinesMatchWildcard(const TLineNode* lines, const ShortStr& pattern);

// Parameter files ------------------------------------------------------------

const ShortStr& LookupParameterFile(const ShortStr& fileName, const ShortStr& key);
void ParseParameterFile(const ShortStr& fileName);

// Directory listing ----------------------------------------------------------

inline constexpr uint32_t kAttrVolume = 0x08;

const ShortStr& FindFirstDirEntry(const ShortStr& mask, const ShortStr& letters, int16_t& status);
const ShortStr& FindNextDirEntry(int16_t& status);

// RAM-text placeholders --------------------------------------------------------

int ReplaceInRamText(const ShortStr& placeholder, std::string_view text, bool html);
// The same with the text of field n of relation h's record (a memo field line
// by line); -110 when the memo's region cannot be had (nothing is replaced).
int ReplaceInRamTextByField(int h, int n, const ShortStr& placeholder, bool html);
// Lines joined (CR LF after a hard end, a blank after a wrapped line), each
// character in its HTML form with escape. Answers the length + 1, or -1 when
// the text would exceed 65534 characters.
int JoinLinesForRamText(const TLineNode* lines, std::string& out, bool escape);

// Declarations and names -------------------------------------------------------

// Variable type codes of a ":" type suffix.
inline constexpr int kVarTypeNone = 0;
inline constexpr int kVarTypeString = 1;
inline constexpr int kVarTypeReal = 3;
inline constexpr int kVarTypeInteger = 16;
inline constexpr int kVarTypeObject = 32;
inline constexpr int kVarTypeBits = 33;
inline constexpr int kVarTypeMarks = 34;
inline constexpr int kVarTypeUnknown = 255;

int ParseVarTypeSuffix(const ShortStr& text, int& pos);
void ScanPathToken(const ShortStr& text, int& pos, ShortStr& token);

}  // namespace zem
