// The host's procedure records: print-job and page brackets, page geometry and
// drawing, fonts, pictures and sounds of blob fields, host objects, and the
// engine's defaults that stand in until a host installs its own. (The error
// text procedure lives with the error reporters, the CGI procedures with the
// CGI unit; the setters reach them there.) Also the records of the last
// compiler error and the last expression error, the process's command-line
// parameters, and the two globals of the export layer that the language units
// read: the project directory and the side-effects switch.
//
// The record types are those of zemcore.h, shared with the host.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/linelist.h"
#include "engine/base/shortstr.h"
#include "zemcore.h"

namespace zem {

struct LanguageContext;

inline constexpr int16_t kDefaultPageSize = 10000;
// The stand-in text measure: units per character across and down.
inline constexpr int16_t kDefaultCharWidth = 100;
inline constexpr int16_t kDefaultCharHeight = 200;
inline constexpr int kMaxSourceName = 127;
inline constexpr int16_t kCompilerErrorBreak = 300;

// The last compiler error: the first error of the last compile, check or
// module parse.
struct TCompilerError {
  int16_t code = 0;     // 0 none
  ShortStr sourceName;  // at most 127 characters
  int16_t line = 0;     // from 1
  int16_t column = 0;
};

// Delivers command-line parameter n (0 = the program's path) into out.
using ProgramParamProc = void (*)(int n, ShortStr& out);

struct HostProcState {
  // The last expression error (zemcore.h's record): zeroed at start and when
  // the interpreter is reset; its text and name are short strings.
  ZemExpressionError expressionError{};
  // Put, as it stands, in front of the directory part of a relative program
  // name; set by ZemSetProjectDir (at most 255 characters).
  ShortStr projectDirectory;
  // Writes of the evaluator are allowed only while this is set (by the
  // exports that run expressions and by the job and program runners).
  uint8_t sideEffectsAllowed = 0;
  // DirtyChk: while on, a dirty check answers 0 when the host is not active.
  uint8_t foregroundOnly = 0;
  ZemPrintCtlProcs printCtl{};
  ZemPrintProcs print{};
  ZemFontProcs font{};
  ZemOutputProcs output{};
  ZemGetObjectTableProc getObjectTable = nullptr;
  ProgramParamProc programParam = nullptr;
  TCompilerError compilerError;
  ShortStr sourceName;  // the current source name, at most 127 characters
};

// Start-up: every member gets the engine's own procedure.
void InitHostProcUnit(HostProcState& s);

// The setters: a null procedure installs the engine's own for that member.
void SetPrintCtlProcs(const ZemPrintCtlProcs& procs);
void SetPrintProcs(const ZemPrintProcs& procs);
void SetFontProcs(const ZemFontProcs& procs);
void SetOutputProcs(const ZemOutputProcs& procs);
void SetInfoProcs(ZemGetObjectTableProc getObjectTable, ZemGetUserErrMsgProc getUserErrMsg);
void SetCgiProcs(const ZemCgiProcs& procs);

// Ends a page through the host's EndPage. Before a regular call (state 0 or 1)
// the alive counters of the shared relations held locked are extended and
// the engine's own alive signalling rests until the host returns. A negative
// answer sets the break flag, any other clears it. Answers the host's result.
int16_t CallHostEndPage(int16_t state);

// The cursor behind a host object; 0 when there is none.
int8_t HostObjectCursor(int16_t objectId);

// Command-line parameter n of the process (0 = the program's path); empty
// when there is none. At most 255 characters.
ShortStr ProgramParameter(int n);

// The expression-error record.
ZemExpressionError& ExpressionErrorRecord();
void ClearExpressionError();
// Its text as a short string, and the text put in (tabs become blanks).
ShortStr ExpressionErrorText();
void SetExpressionErrorText(std::string_view text);
// The export's copy: the text into buffer (at most size characters and a
// zero); answers the position less 1.
int16_t GetLastErrorPos(char* buffer, int32_t size);

// The current source name: what a compile, check or module parse names in
// its errors. Set by whoever starts one; cut at 127 characters.
const ShortStr& CurrentSourceName();
void SetCurrentSourceName(const ShortStr& name);

// The compiler-error record.
const TCompilerError& CompilerError();
// Every compile, check and module parse starts with this.
void ClearCompilerError();
// The statement compiler's record: only when no error is recorded yet, so the
// first error of a compile wins. The line is the position of errorLine in the
// list from firstLine (the last line when errorLine is null or not found).
void RecordCompilerError(int16_t code, const ShortStr& sourceName, const TLineNode* firstLine,
                         const TLineNode* errorLine, int16_t column);
// The module parser's record: overwrites whatever is recorded.
void SetCompilerError(int16_t code, const ShortStr& sourceName, int16_t line, int16_t column);
// A break request: code 300, the other fields stay.
void SetCompilerErrorBreak();
// The export's copy: 0 and nothing written when no error is recorded; else the
// name into buffer (at most maximum characters and a zero), line and column
// (either may be null) and the code.
int16_t GetCompilerError(int16_t* line, int16_t* column, char* buffer, int16_t maximum);

}  // namespace zem
