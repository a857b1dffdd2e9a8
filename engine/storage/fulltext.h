// Full-text indexes: the records of a relation T found by the words of some of
// their fields. Three relations make an index: T itself, a word relation W
// holding every word once with a number, and a link table R (".REL") with one
// occurrence per (record of T, word of W). This unit splits texts into words
// (with the HTML handling: markup skipped, entities decoded), builds the index
// over all of T or adds the words of one record, offers the HTML text
// operations of the macro language, and evaluates full-text queries.
//
// Word relation W:
//   field 1          the word (S); longer words are cut when written
//   field 2          optional count (I): the records of T that hold the word
//   auto-number      the word number
//   index 1          {field 1 over its stored size, auto-number part}: such a
//                    W is standard and may be kept index-only (record count -1)
// Link table R:
//   field 1          T's record auto number      index 1 over it
//   field 2          the word number             index 2: {word number, T's
//                    record number (type 25), occurrence value (int16)}
//
// Query language: word patterns (word characters, "*" and "?") joined by the
// AND, OR and NOT characters ("," "+" "-" until a query brings three others),
// with brackets; AND binds tighter than OR, an empty term selects nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bitarray.h"
#include "engine/base/shortstr.h"
#include "engine/base/uppercas.h"

namespace zem {

// Build options (bits).
inline constexpr uint16_t kFullTextContinue = 1;       // keep W's words and numbers
inline constexpr uint16_t kFullTextNoNewWords = 2;     // only words already in W
inline constexpr uint16_t kFullTextIndexOnly = 4;      // R (and a standard W) in their indexes
inline constexpr uint16_t kFullTextHtml = 8;           // skip markup, decode entities
inline constexpr uint16_t kFullTextNoRecordScan = 16;  // only rewrite W

// Results of a query.
inline constexpr int16_t kFullTextNoAutoNumber = -201;
inline constexpr int16_t kFullTextBadLinkTable = -202;
inline constexpr int16_t kFullTextOpenBracket = -203;
inline constexpr int16_t kFullTextTrailingText = -204;

inline constexpr int kMaxFullTextLinkTables = 10;
inline constexpr int kMaxStopWords = 1001;

struct TGermanLess {
  bool operator()(const ShortStr& a, const ShortStr& b) const { return CompareStrGerman(a, b) < 0; }
};

// One occurrence of a word: the record of T, its auto number, its value.
struct TFullTextOccurrence {
  int32_t recordNo = 0;
  int32_t recordId = 0;
  int16_t value = 0;
};

struct TFullTextWord {
  int32_t number = 0;
  int32_t count = 0;
  // Newest last; at most one per record.
  std::vector<TFullTextOccurrence> occurrences;
};

// Ordered by the engine's comparison; a word keeps the spelling it was first
// inserted with. A balanced tree: sorted input builds it in n log n.
using TFullTextWordTree = std::map<ShortStr, TFullTextWord, TGermanLess>;
using TFullTextWordSet = std::set<ShortStr, TGermanLess>;

// Progress of a build: (done, total); the answer is not read.
using TFullTextProgress = int16_t (*)(int32_t done, int32_t total);

// Routines of the units above, installed at start.
struct FullTextLayerProcs {
  // The project directory, a root of the files that "#" fields name.
  ShortStr (*projectDirectory)() = nullptr;
  // Empties a table as the macro language's ClearDat does: 0 or a status.
  int16_t (*clearRelation)(int h) = nullptr;
};

struct FullTextState {
  // Splitter: 0 in a word, 1 between words, 2 in a tag, 3 in an entity.
  int splitState = 1;
  ShortStr word;
  ShortStr entity;
  ShortStr extraWordChars;
  uint16_t options = 0;
  int32_t maxOccurrences = 0;
  int16_t occurrenceValue = 0;
  // Where ended words go: the word tree, or the current record's exclusions.
  TFullTextWordTree* tree = nullptr;
  TFullTextWordSet* collecting = nullptr;
  TFullTextWordSet* exclusions = nullptr;
  int64_t memoryCounter = 0;
  int32_t nextWordNumber = 1;
  bool rewriteWords = false;
  bool countField = false;
  std::vector<ShortStr> stopWords;  // sorted
  // Query operators: AND, OR, NOT.
  std::array<char, 3> operators{',', '+', '-'};
  // Directories besides T's and the project's whose files "#" fields may name.
  std::vector<std::string> extraFileRoots;
  FullTextLayerProcs procs;
};

// Word characters: the letters (A-Z, a-z and the code-page letters) and the
// extra word characters.
bool IsWordLetter(uint8_t c);
bool IsWordChar(uint8_t c);

// The character of one entity name (the text between "&" and ";").
uint8_t DecodeHtmlEntities(const ShortStr& name);
// Markup dropped and entities decoded; an entity that does not decode stays.
ShortStr StripHtml(const ShortStr& text);
// StripHtml on every line of memo field n of relation h's current record; the
// memo and the record are written back only when a line changed. Answers 0 or
// the write status.
int16_t StripHtmlInMemo(int h, int n);
// Every character not among kept in its HTML form.
ShortStr EscapeHtmlText(const ShortStr& text, const ShortStr& kept);

bool IsStandardWordRelation(int w);

void LoadStopWords(const ShortStr& fileName);
bool IsStopWord(const ShortStr& word);
void FreeStopWords();

// Feeds one piece of text to the splitter; ended words go to the tree with
// the occurrence (recordNo, recordId, current value). end: the piece ends the
// field's text.
void SplitWords(TFullTextWordTree& tree, std::string_view text, int32_t recordNo, bool end,
                int32_t recordId);
// The same into a plain word set (the exclusions of a record).
void SplitWordsInto(TFullTextWordSet& set, std::string_view text, bool end);
// Puts a word into the tree as the build does (exclusions, maximum
// occurrences, one occurrence per record, numbers for new words).
void InsertWord(TFullTextWordTree& tree, const ShortStr& word, const TFullTextOccurrence& o);

// Resolves the file named by a "#" field of relation h: only inside h's
// directory, the project directory and the extra roots. Empty when refused.
std::string ResolveIndexedFile(int h, const ShortStr& name);

// The build over every record of t (see the unit's .cpp for the steps).
// fieldList and exclusionList are token code of field references separated
// by ","; valueField is the ordinal of a visible field of t (0: none).
// Answers the number of occurrences written, or a negative engine error
// (-110 when a memo's region cannot be had: the occurrence relation is then
// left empty; -110 too, with nothing done, when the write lock of the word or
// occurrence relation or the read lock of t cannot be had).
int32_t BuildFullTextIndex(int t, const ShortStr& fieldList, int r, TFullTextProgress progress,
                           const ShortStr& exclusionList, int32_t flushLimit, uint16_t options,
                           const ShortStr& stopWordFile, int32_t maxOccurrences, int valueField,
                           const ShortStr& extraChars, int w);
// Adds the words of t's current record (stored with its record number).
// Answers 0 or a negative engine error (-110, with nothing written, when a
// memo's region or one of the locks BuildFullTextIndex takes cannot be had;
// the first failed write's, when a word or an
// occurrence could not be stored, the others stored all the same).
int16_t UpdateFullTextForRecord(int t, const ShortStr& fieldList, int r, uint16_t options,
                                const ShortStr& stopWordFile, int32_t maxOccurrences,
                                int valueField, const ShortStr& extraChars, int w);

// Queries --------------------------------------------------------------------
// links: up to ten link tables (0: none). operators: exactly three characters
// replace the AND, OR and NOT characters for this and later queries.

// Marks t's records whose bit the query sets (t's marks are replaced even
// after an error). Answers 0 or a negative result.
int16_t MarkByFullText(int t, int w, const ShortStr& query, int32_t valueFilter,
                       const std::array<int, kMaxFullTextLinkTables>& links,
                       const ShortStr& operators, const ShortStr& extraChars);
// Into the caller's array (its size taken from it): the number of bits set,
// or a negative result.
int32_t CountByFullText(int t, int w, const ShortStr& query, TBitArray& bits, int32_t valueFilter,
                        const std::array<int, kMaxFullTextLinkTables>& links,
                        const ShortStr& operators, const ShortStr& extraChars);
// The bits of t's records that hold word number wordNo through link table
// link. False when link's word index carries no record number of t.
bool MarkWordRecords(int link, int32_t wordNo, int32_t valueFilter, TBitArray& bits);

}  // namespace zem
