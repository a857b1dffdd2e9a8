// Vellpars: the module parser of the macro language Vell and the module model
// it builds (declarations, constants, comments, dot commands and procedures
// whose bodies stay verbatim text), and the writer that turns a module back
// into source text. The host edits modules through this structure; compiling
// the statements is the statement compiler's work.
//
// Module sources are 8-bit ANSI with CR LF line ends. Every syntax error
// raises EParser; nothing of a failed parse survives.
//
// Token texts and body lines are kept whole: a line or a string longer than
// 255 characters comes back as it was read. Names must fit their fields (a
// longer one is refused with error 75, which turns into 52 inside a
// procedure). A keyword text keeps as many of the blanks before the keyword
// as fit its 40 characters. A zero byte in the source is an illegal
// character (45), not the end of the text.
//
// The writer cuts nothing it writes (a long constant or bracket group comes
// back whole), puts a blank before a LIBRARY clause that began its own line,
// and closes a dot command with a semicolon when another element follows on
// its line, so that the written text always parses to the same module.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/shortstr.h"
#include "engine/base/stream.h"
#include "engine/language/zemclass.h"

namespace zem {

// Module token codes. Codes 1, 2, 7, 28 and 37 double as element kinds.
enum : uint8_t {
  kTokNone = 0,
  kTokUses = 1,
  kTokProcedure = 2,  // PROCEDURE, PROZEDUR
  kTokEndProc = 3,    // ENDPROC, ENDPROZ
  kTokOpenParen = 4,
  kTokColon = 5,
  kTokSemicolon = 6,
  kTokComment = 7,  // ".." to the end of the line
  kTokIdentifier = 8,
  kTokVarDef = 9,  // reserved; no rule accepts it
  kTokComma = 10,
  kTokCloseParen = 11,
  kTokLineEnd = 12,  // CR LF
  kTokEndOfText = 13,
  kTokEqual = 14,
  kTokLessEqual = 15,
  kTokLess = 16,
  kTokGreater = 17,
  kTokGreaterEqual = 18,
  kTokMinus = 19,
  kTokPlus = 20,
  kTokNumber = 21,
  kTokAssign = 24,
  kTokHash = 25,
  kTokNotEqual = 26,
  kTokVar = 27,
  kTokPoint = 28,
  kTokString = 29,
  kTokStar = 30,
  kTokSlash = 31,
  kTokDllProc = 32,
  kTokOpenBracket = 33,
  kTokCloseBracket = 34,
  kTokLibrary = 35,
  kTokConst = 37,
  kTokUnderscore = 38,
  kTokBang = 39,
  kTokQuestion = 40,
  kTokInclude = 41,
  kTokBackslash = 42,
};

// Element kinds.
inline constexpr uint8_t kVellUses = kTokUses;
inline constexpr uint8_t kVellProcedure = kTokProcedure;
inline constexpr uint8_t kVellComment = kTokComment;
inline constexpr uint8_t kVellDotCommand = kTokPoint;
inline constexpr uint8_t kVellConst = kTokConst;

// Built-in type ids.
inline constexpr int32_t kVellTypeReal = 1;
inline constexpr int32_t kVellTypeNumber = 2;
inline constexpr int32_t kVellTypeString = 3;
inline constexpr int32_t kVellTypeInteger = 4;
inline constexpr int32_t kVellTypeObject = 5;

inline constexpr int kVellMaxDims = 10;
inline constexpr int kVellKeywordTextMax = 40;
inline constexpr int kVellNameMax = 40;  // parameter and constant names
inline constexpr int kVellDotNameMax = 20;

// A parse error. what() is the argument of the engine message of `code`
// (empty for 102); line and column are the parser's counters (0-based) when
// it was raised, sourceLine the text of that line read so far.
class EParser : public std::runtime_error {
 public:
  EParser(std::string_view message, int32_t code, int32_t line, int32_t column,
          std::string sourceLine);
  int32_t code;
  int32_t line;
  int32_t column;
  std::string sourceLine;
};

// Raised by the writer when its stream takes fewer bytes than it was given.
class EStreamWriteError : public std::runtime_error {
 public:
  EStreamWriteError() : std::runtime_error("Stream write error") {}
};

class TVellClass {
 public:
  TVellClass(std::string_view name, int32_t typeId) : name(name), typeId(typeId) {}
  virtual ~TVellClass() = default;
  ShortStr name;
  int32_t typeId;
  int32_t reserved = 0;  // always 0
};

// The five built-in types.
class TVellContext {
 public:
  TVellContext();
  virtual ~TVellContext() = default;
  // Compared without regard to case; 0 when unknown.
  int32_t LookupTypeId(const ShortStr& name) const;
  // Empty when unknown.
  ShortStr TypeNameOfId(int32_t id) const;

  std::vector<std::unique_ptr<TVellClass>> types;
  std::vector<std::unique_ptr<TVellClass>> classes;  // always empty
};

class TVellCommand {
 public:
  explicit TVellCommand(uint8_t kind) : kind(kind) {}
  virtual ~TVellCommand() = default;
  TVellCommand(const TVellCommand&) = delete;
  TVellCommand& operator=(const TVellCommand&) = delete;

  uint8_t kind;
  int32_t lineEnds = 0;  // line ends that followed the element in the source
};

class TVellComment : public TVellCommand {
 public:
  TVellComment() : TVellCommand(kVellComment) {}
  // The lines joined without separators.
  std::string CommentText() const;
  std::vector<std::string> lines;  // without the two leading characters
};

#pragma pack(push, 1)
struct TVellDotItem {
  uint8_t name[kVellDotNameMax + 1];  // short string (20)
  int32_t value;                      // -1: no value
};
struct TVellParam {
  uint8_t name[kVellNameMax + 1];  // short string (40)
  uint8_t isVar;                   // 1: passed by reference
  int32_t typeId;
  int32_t dimCount;            // 0: no array
  int32_t dims[kVellMaxDims];  // a bound, or -1 for an open "[]"
};
#pragma pack(pop)
static_assert(sizeof(TVellDotItem) == 25);
static_assert(sizeof(TVellParam) == 90);

// True for the eleven module keywords, in any letter case: such a word is
// never read as a name.
bool IsModuleKeyword(std::string_view name);

// The name of a record, and setting it (cut to the field).
ShortStr DotItemName(const TVellDotItem& item);
ShortStr ParamName(const TVellParam& param);

class TVellDotCommand : public TVellCommand {
 public:
  TVellDotCommand() : TVellCommand(kVellDotCommand), items(10, sizeof(TVellDotItem)) {}
  // The name is cut to 20 characters.
  void AddDotItem(const ShortStr& name, int32_t value);
  int32_t ItemCount() const { return items.Count(); }
  TVellDotItem Item(int32_t i) const;
  TDynArray items;
};

class TVellUsesCommand : public TVellCommand {
 public:
  TVellUsesCommand() : TVellCommand(kVellUses) {}
  int32_t NameCount() const { return int32_t(names.size()); }
  ShortStr Name(int32_t i) const { return ShortStr(names.at(size_t(i))); }

  uint8_t include = 0;  // 1 for INCLUDE, 0 for USES
  std::vector<std::string> names;
  ShortStr keywordText;  // at most 40 characters
};

class TVellConstCommand : public TVellCommand {
 public:
  TVellConstCommand() : TVellCommand(kVellConst) {}
  ShortStr name;         // at most 40 characters
  ShortStr value;        // source text; a string keeps its quotes
  ShortStr keywordText;  // at most 40 characters
};

class TVellProcedureBody {
 public:
  void AppendBodyText(std::string_view s) { text_ += s; }
  void SetBodyText(std::string_view s) { text_ = s; }
  const std::string& Text() const { return text_; }

  ShortStr closingText;  // ENDPROC or ENDPROZ as written; empty for a DLLPROC

 private:
  std::string text_;  // the body lines verbatim, each with its CR LF
};

class TVellProcedure : public TVellCommand {
 public:
  explicit TVellProcedure(bool external)
      : TVellCommand(kVellProcedure), params(20, sizeof(TVellParam)), external(external) {}
  // dims holds dimCount entries (at most 10 are kept).
  void AddParam(const ShortStr& name, bool isVar, int32_t typeId, int32_t dimCount,
                const int32_t* dims);
  int32_t ParamCount() const { return params.Count(); }
  TVellParam Param(int32_t i) const;

  ShortStr name;
  ShortStr keywordText;  // PROCEDURE, PROZEDUR or DLLPROC as written
  TDynArray params;
  int32_t resultType = 0;  // 0: none
  TVellProcedureBody body;
  uint8_t external;  // 1 for a DLLPROC
};

class TVellModule {
 public:
  TVellModule() = default;
  TVellModule(const TVellModule&) = delete;
  TVellModule& operator=(const TVellModule&) = delete;

  // Takes ownership; answers the new index.
  int32_t AddElement(std::unique_ptr<TVellCommand> element);
  int32_t ElementCount() const { return int32_t(elements_.size()); }
  TVellCommand* Element(int32_t i) const { return elements_.at(size_t(i)).get(); }

  // The first procedure of that name, compared without regard to case.
  int32_t FindProcedure(const ShortStr& name) const;
  TVellProcedure* GetProcedure(const ShortStr& name) const;
  // Frees that element only; a comment before it stays.
  void DeleteProcedure(const ShortStr& name);
  // The comment element directly before the procedure, lines run together.
  std::string GetProcComment(const ShortStr& name) const;
  // Replaces or inserts that comment (lines cut at CR; the character after a
  // CR is skipped); an empty text removes it.
  void SetProcComment(const ShortStr& name, std::string_view text);

 private:
  std::vector<std::unique_ptr<TVellCommand>> elements_;
};

class TVellParser {
 public:
  TVellParser();
  TVellParser(const TVellParser&) = delete;
  TVellParser& operator=(const TVellParser&) = delete;

  // Parses the whole input stream. EParser on a syntax error.
  std::unique_ptr<TVellModule> ParseModule();

  // The writer: every element in order, each followed by its line ends.
  void WriteModule(TStream& stream, const TVellModule& module) const;
  void WriteProcedure(TStream& stream, const TVellProcedure& procedure) const;
  void WriteBody(TStream& stream, const TVellProcedureBody& body) const;

  const TVellContext& Context() const { return context_; }

  TStream* input = nullptr;  // set by the caller; not owned

  // Scanner state, visible for the error report and the tests.
  uint8_t token = kTokComment;
  std::string tokenText;   // the token with the blanks and tabs before it
  std::string tokenValue;  // identifier, number digits, quoted string, comment
  double numberValue = 0;
  uint8_t current = ' ';
  int32_t line = 0;
  int32_t column = 0;
  std::string lineText;  // a tab stored as two blanks

 private:
  void ReadChar();
  // False for a comment token.
  bool NextToken();
  // NextToken where a token must follow: a comment there raises 102.
  void NextTokenMust();
  // 56 with the keyword's name when code is a module keyword, else 102.
  [[noreturn]] void ExpectFailed(uint8_t code);
  void Expect(uint8_t code);
  [[noreturn]] void Fail(int32_t code, std::string_view message);
  void CountLineEnds(TVellCommand& element);
  void CollectLine();

  std::unique_ptr<TVellCommand> ParseUses();
  std::unique_ptr<TVellCommand> ParseComment();
  std::unique_ptr<TVellCommand> ParseDotCommand();
  std::unique_ptr<TVellCommand> ParseConst();
  std::unique_ptr<TVellProcedure> ParseProcedure();
  void ParseProcedureHeader(TVellProcedure& procedure);
  void ParseProcedureBody(TVellProcedureBody& body);
  void ParseLibraryClause(TVellProcedureBody& body);

  TVellContext context_;
  bool exhausted_ = false;
  std::string lineBuffer_;
};

}  // namespace zem
