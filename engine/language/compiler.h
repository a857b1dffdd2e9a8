// The statement compiler: translates the lines of a program or database job
// line by line into statement code (stmtcode.h), with the statement keyword
// table, the block stack and its jump patching, procedures, constants,
// assignments and expression lines, and the recording of the first compile
// error with its line and column. The lines particular to jobs (output
// lines, "?" lines, dot codes, fonts, sections and sub levels) are compiled
// by the job-source unit (jobsource.h) on the same code buffer.
//
// One compilation runs at a time; its state lives in the engine context.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/base/linelist.h"
#include "engine/base/shortstr.h"
#include "engine/language/stmtcode.h"
#include "engine/storage/zemtable.h"

namespace zem {

struct LanguageContext;

inline constexpr int kMaxOpenBlocks = 40;
inline constexpr int kMaxSubLevels = 10;
inline constexpr int32_t kCodeGrowth = 4096;
inline constexpr int32_t kCodeReserve = 256;
inline constexpr int32_t kMaxCodeCapacity = 256000;

// Statement keyword codes (German and English names share them).
namespace kw {
inline constexpr uint8_t kAppend = 1;
inline constexpr uint8_t kUntil = 3;
inline constexpr uint8_t kConst = 4;
inline constexpr uint8_t kData = 5;
inline constexpr uint8_t kDef = 6;
inline constexpr uint8_t kDllProc = 7;
inline constexpr uint8_t kElsIf = 9;
inline constexpr uint8_t kInclude = 10;
inline constexpr uint8_t kEnd = 11;
inline constexpr uint8_t kEndProc = 12;
inline constexpr uint8_t kEndSub = 13;
inline constexpr uint8_t kEpilog = 14;
inline constexpr uint8_t kReplace = 15;
inline constexpr uint8_t kExit = 16;
inline constexpr uint8_t kIf = 17;
inline constexpr uint8_t kFilter = 18;
inline constexpr uint8_t kFooter = 19;
inline constexpr uint8_t kGroup = 20;
inline constexpr uint8_t kHeader = 21;
inline constexpr uint8_t kLetter = 22;
inline constexpr uint8_t kModule = 23;
inline constexpr uint8_t kPrimary = 24;
inline constexpr uint8_t kProlog = 25;
inline constexpr uint8_t kProcedure = 26;
inline constexpr uint8_t kRelation = 27;
inline constexpr uint8_t kReport = 28;
inline constexpr uint8_t kReturn = 29;
inline constexpr uint8_t kSelection = 30;
inline constexpr uint8_t kWhile = 31;
inline constexpr uint8_t kElse = 32;
inline constexpr uint8_t kSolve = 33;
inline constexpr uint8_t kSub = 34;
inline constexpr uint8_t kUses = 35;
inline constexpr uint8_t kLet = 36;
inline constexpr uint8_t kVarDef = 37;
inline constexpr uint8_t kRepeat = 38;
inline constexpr uint8_t kSetAccess = 40;
inline constexpr uint8_t kFont = 41;
inline constexpr uint8_t kSetFont = 42;
inline constexpr uint8_t kGroupHeader = 43;
inline constexpr uint8_t kGroupFooter = 44;
inline constexpr uint8_t kSortBy = 45;
inline constexpr uint8_t kNone = 46;  // the first word is no keyword
}  // namespace kw

struct TKeyword {
  const char* name;  // CP1252
  uint8_t code;
};
// The 68 keywords in the order of CompareStrGerman.
const TKeyword* KeywordTable();
int KeywordCount();
// The code of a keyword (case ignored), 0 when the word is none.
uint8_t FindKeyword(const ShortStr& word);

// Block kinds.
inline constexpr uint8_t kBlockIf = 17;
inline constexpr uint8_t kBlockWhile = 31;
inline constexpr uint8_t kBlockElse = 32;
inline constexpr uint8_t kBlockRepeat = 38;

struct TBlock {
  int32_t pending = 0;    // position of the op-1 operand taken when false
  int32_t exitChain = 0;  // last op-0 operand that jumps to the block's end
  int32_t start = 0;      // where the block's statement began
  uint8_t kind = 0;
};

// A sub level being compiled: its record and, beside it, the SUB's line.
struct TSubLevel {
  std::array<uint8_t, kSubRecordSize> record{};
  const TLineNode* line = nullptr;
  int16_t scanPosition = 1;  // where its argument starts in the line
  int16_t columnOffset = 0;
};

// The state of one CompileLines call.
struct TCompileFrame {
  const TLineNode* first = nullptr;
  const TLineNode* line = nullptr;  // the line being compiled
  int32_t lineNumber = 0;           // its 1-based number in the list
  bool nested = false;
  bool toFile = false;
  std::array<TBlock, kMaxOpenBlocks> blocks{};
  int depth = 0;
  std::array<TSubLevel, kMaxSubLevels + 1> subs{};
  int subLevel = 0;
  TRelationMask jobMask = 0;
  TRelationMask statementMask = 0;
  bool procedureOpen = false;
  bool dataOpen = false;
  bool questionPending = false;
  bool accessByMarks = false;
  int32_t codeStart = 1;
  int minLineLength = 1;
};

// The statements that units above the compiler compile on its code buffer,
// installed by them at start-up: the job source's lines, statements and
// sections (jobsource.h), and USES, INCLUDE and DLLPROC (uses.h).
struct TStatementProcs {
  int16_t (*applyDotLine)(const TLineNode* first, const TLineNode* line, const ShortStr& text,
                          bool compile) = nullptr;
  void (*convertTags)(ShortStr& line) = nullptr;
  void (*compileOutputLine)(const ShortStr& line, bool lineFeed, bool intact) = nullptr;
  void (*compileInlineLine)(ShortStr line, bool lineFeed) = nullptr;
  void (*compileBlankOutput)() = nullptr;
  void (*compileJobStatement)(uint8_t keyword) = nullptr;
  void (*resetJobState)() = nullptr;
  void (*completeJob)() = nullptr;
  void (*compileUses)(ShortStr argument) = nullptr;
  void (*compileInclude)(ShortStr argument) = nullptr;
  void (*compileDllProc)(const ShortStr& argument) = nullptr;
};

struct CompilerState {
  int16_t status = 0;  // 0 none, > 0 an engine error, -1 counts as none
  ShortStr argument;   // the current statement's argument
  int16_t scanPosition = 1;
  int16_t columnOffset = 0;
  int16_t errorPosition = 1;  // the failing position within the argument
  std::vector<uint8_t> code;  // positions 1.. at code[0..]; zero-filled
  int32_t codeLength = 1;     // the next free position
  int32_t capacity = 0;       // the capacity the size limit is checked against
  uint8_t programMode = 0;
  int16_t currentProcedure = 0;
  int16_t savedLocalBase = 0;
  int32_t procedureSkip = 0;  // the operand of the jump over the open procedure
  bool underscore = false;
  bool errorRecorded = false;
  ShortStr pendingSort;
  uint8_t keyword = 0;
  TCompileFrame* frame = nullptr;
  // The run-status word of the interpreter: a compile error is copied there.
  int16_t runStatus = 0;
  // Code buffers saved around a compilation while a program is loaded.
  struct TSavedCode {
    std::vector<uint8_t> code;
    int32_t codeLength = 1;
    int32_t capacity = 0;
    uint8_t programMode = 0;
  };
  std::vector<TSavedCode> savedCode;
  // The check-only run of an APPEND or REPLACE assignment list (token code):
  // 0 or the list's error, recorded as an expression error. Installed by the
  // assignment-list unit; while none is, lists are taken as tokenized.
  int16_t (*checkAssignmentList)(const ShortStr& code, bool append) = nullptr;
  TStatementProcs statements;
};

void InitCompilerUnit(LanguageContext& c);

// Clears the code buffer and the job state for a new compilation.
void InitCompiler();
// Frees the code buffer.
void ReleaseCode();
// Around a compilation while a program is loaded: the code buffer and the
// job state are put aside and taken back (in the reverse order).
void SaveCodeBuffer();
void RestoreCodeBuffer();
// The code made so far (positions 1 .. CodeLength() - 1).
const uint8_t* CodeBytes();
int32_t CodeLength();
// Sets the code length (a nested caller drops the final op 2).
void SetCodeLength(int32_t length);

// Compiles the list from first. nested: an included file inside another
// compilation; toFile: the code will be written to a file (no op 10).
// Answers 0 or the compile error, also the engine's last error.
int16_t CompileLines(const TLineNode* first, bool nested, bool toFile);
// Program mode (1) or job mode (0) for the next CompileLines.
void SetProgramMode(bool program);
bool ProgramMode();

// Emitters. EmitOp checks the size limit (error 99 stops the compilation
// after the current line); the others rely on the room it keeps.
void EmitOp(uint8_t op);
void EmitByte(uint8_t b);
void EmitInt16(int16_t v);
void EmitInt32(int32_t v);
void EmitText(const ShortStr& s);
void EmitBytes(const uint8_t* p, int n);
// Writes target - position into the int32 operand at position.
void PatchJump(int32_t position, int32_t target);
int32_t ReadJump(int32_t position);
uint8_t* CodeAt(int32_t position);

// The compile status and its helpers for the job-source unit.
int16_t CompileStatus();
void SetCompileStatus(int16_t status);
// Sets the status and the "%s" argument of its message.
void SetCompileStatusArg(int16_t status, const ShortStr& argument);
bool NoErrorYet();
// Fills the compiler-error record (first error wins) and the first error of
// the expression-error record from a position value within the line.
void RecordCompileError(const TLineNode* first, const TLineNode* errorLine, int16_t code,
                        int positionValue);
// True when no block is open; else 97 or 96 by the innermost block's kind.
bool BlocksClosed();
// True in program mode and in PROLOG and EPILOG; else 93.
bool AllowedHere();
// Or-s an expression's relations into the innermost sub level or the job.
void MergeRelationMask(TRelationMask mask);
// Tokenizes text as an expression (code receives the token code). On error
// the status and the error position are set. Answers the error.
int16_t TokenizeArgument(const ShortStr& text, ShortStr& code, TRelationMask& mask);
// A "?" line whose "?" is at pos: compiles the condition; line becomes the
// rest after the "/". False when the line is abandoned (the status is set).
bool BeginQuestionLine(ShortStr& line, int pos);
// After the line: the condition's false jump lands here.
void EndQuestionLine();
// Tokenizes text and checks it as a condition.
int16_t TokenizeCondition(const ShortStr& text, ShortStr& code, TRelationMask& mask);

}  // namespace zem
