// The expression evaluator and the dispatcher of calls out of expressions.
// The evaluator is zem02.cpp, the dispatcher call_dispatch.cpp; what the two
// share beyond this interface is zem02_internal.h.
//
// The evaluator runs token code directly, in its infix order: three nested
// levels resolve precedence while running (expression: terms joined by '+'
// and '-' with the rounding suffix ';' 'C' n; term: factors joined by '*',
// '/', Mod and Div; factor: one operand with its member chain, substring and
// assignment suffixes). Every evaluated operand has a value kind (1 text,
// 3 number, 7 memo, 11 blob, 32 or >= 1000 object, 33 bit element) and its
// value lives in a 256-byte buffer: a double, or a short string in stored
// form. Each factor level keeps its own buffer on the machine stack.
//
// Modes: 3 runs (reads the current records; writes while side effects are
// allowed, hostprocs.h); any other mode checks: nothing is written, operands known only at
// run time leave the undetermined mark -1 while their kinds are still
// computed, so that type errors are found.
//
// Nesting (parentheses, expression variables that read each other, calls)
// that would take more than 1.5 MB of the machine stack stops with error 60.
//
// Errors: 0 none, -1 undetermined (never in mode 3), or a positive engine
// error number; the first positive error ends the evaluation, assignments
// made before it stay done.
//
// Calls out (host commands 230, external procedures 231, registered
// functions 232, properties 233 and methods 235 of host objects) carry their
// arguments over the parameter stack (vellexec.h); program procedures (226)
// run through the statement interpreter's procedure variable.
//
// The evaluator state (code, position, error, mode, value kind, value buffer,
// current object) is saved and restored by every EvaluateExpressionCode, on
// every exit path, so evaluations nest from built-ins, field formulas and
// host callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/linelist.h"
#include "engine/base/shortstr.h"
#include "engine/language/cursorsvc.h"

namespace zem {

inline constexpr uint8_t kRunMode = 3;
inline constexpr int kValueBufferSize = 256;
// The machine stack that nested evaluations may take (error 60 beyond it),
// counted from where the outermost evaluation began (EvalState::stackBase).
inline constexpr uintptr_t kEvalStackLimit = 1536 * 1024;

// Value kinds of the evaluator (variables and fields share their numbers).
inline constexpr int32_t kValueNone = 0;
inline constexpr int32_t kValueText = 1;
inline constexpr int32_t kValueNumber = 3;
inline constexpr int32_t kValueMemo = 7;
inline constexpr int32_t kValueBlob = 11;
inline constexpr int32_t kValueObject = 32;
inline constexpr int32_t kValueBit = 33;
inline constexpr int32_t kValueHostObject = 1000;  // the host's global object; classes above

// Call groups of the dispatcher.
inline constexpr uint8_t kCallProcedure = 226;
inline constexpr uint8_t kCallHostCommand = 230;
inline constexpr uint8_t kCallExternal = 231;
inline constexpr uint8_t kCallRegistered = 232;
inline constexpr uint8_t kCallProperty = 233;
inline constexpr uint8_t kCallMethod = 235;

// Host commands whose absent text parameter stands for variable 1.
inline constexpr int16_t kCommandWithInputAt3 = 84;
inline constexpr int16_t kCommandWithInputAt4 = 83;

// The value buffer: a double at its start, or a short string in stored form.
double ValueNumber(const uint8_t* value);
void SetValueNumber(uint8_t* value, double number);
ShortStr ValueText(const uint8_t* value);
void SetValueText(uint8_t* value, const ShortStr& text);

// Names of value kinds in messages: "STRING", "REAL", "OBJECT", otherwise
// "<Unknown type>".
const char* ValueKindName(int32_t kind);
// The argument of error 44 for a built-in argument or a variable assignment:
// the given kind's name, "->", the expected kind's name.
ShortStr KindMismatchText(int32_t given, int32_t expected);

// Arithmetic kernels. Each answers false for a result that is not a finite
// number (or a divisor of 0); the value is then 0.
bool MultiplyNumbers(double a, double b, double& result);
bool DivideNumbers(double a, double b, double& result);
// Mod and Div on the operands rounded to the nearest int32 (ties to even,
// saturated): remainder with the dividend's sign, quotient toward zero.
bool ModNumbers(double a, double b, double& result);
bool DivNumbers(double a, double b, double& result);
int32_t RoundToInt32(double value);
// The rounding suffix: n decimals, at most 10.
double RoundToDecimals(double value, int decimals);
// Two errors of one expression: a positive one wins over -1, -1 over 0.
int16_t CombineEvalErrors(int16_t a, int16_t b);

// ---- Evaluation ----

// Runs one expression of code from position (1-based; afterwards the first
// token not consumed) in the mode. status receives the highest linked-read
// position of the relations read (0: the value depends on no relation);
// value is the caller's 256-byte buffer. Answers 0, -1 or an engine error,
// which is also recorded as an expression error at the failing token.
int16_t EvaluateExpressionCode(const ShortStr& code, uint16_t& position, uint8_t mode,
                               int16_t& status, int32_t& kind, uint8_t* value);
// Runs code from position 1 in mode 3 into the engine's shared result buffer
// (SharedResultValue). A token left over after the expression is error 56
// with ";" as the name.
int16_t EvaluateTokenCode(const ShortStr& code, int32_t& kind);
const uint8_t* SharedResultValue();
// Runs the expressions of code separated by ';' one after another and keeps
// the last value; any other token after an expression is error 56 with ";".
int16_t EvaluateSeparatedExpressions(const ShortStr& code, uint8_t mode, int32_t& kind,
                                     uint8_t* value);

// Stores a value (kind, 256-byte buffer) into field n of relation h's record
// buffer as an assignment does: a text into a number field is read as its
// display text, a text into a link field finds the linked record. 0, or the
// error that left the field as it was (110: a lock the value needs gave way).
int16_t StoreFieldValue(int h, int n, int32_t kind, const uint8_t* value);

// ---- Built-ins and the seams of the layers above ----

// A handler of one group of built-in functions (200 to 209, 216 to 219, 220,
// 225, 247). It is called with the position behind the group byte (for the
// groups 200 to 209 behind the code byte too) and reads its arguments with
// the argument-reading routines below; its result goes into the current value.
using TBuiltinGroupHandler = void (*)(uint8_t group, uint8_t code);

struct EvalProcedures {
  // Built-in groups, by group byte. A group without a handler stops the
  // evaluation with error 52 naming it.
  TBuiltinGroupHandler groups[256] = {};
  // Runs a program procedure's compiled code from its entry with result as
  // the 256-byte place of its result; answers the run status (0 or an engine
  // error). Null: a call stops with error 52.
  int16_t (*runCode)(int32_t entry, uint8_t* result) = nullptr;
  // The job layout's print of a Print token's nested code; answers an error.
  int16_t (*printCode)(const ShortStr& code) = nullptr;
  // The job's dot codes and fonts for SetPara, GetPara and InitFont: applies
  // a dot line at run time (0 or the error), reads a dot code's value, and
  // defines a font (0 stored, 1 the table is full, 2 no "=").
  int16_t (*applyDotLine)(const ShortStr& line) = nullptr;
  int32_t (*dotCodeValue)(const ShortStr& code) = nullptr;
  int (*defineFont)(const ShortStr& text) = nullptr;
  // ExecMacro: whether a module named so exists, and running it.
  bool (*acceptMacro)(const ShortStr& name) = nullptr;
  int16_t (*runMacro)(const ShortStr& name) = nullptr;
  // SetRecord: copies the record buffer of relation source into relation
  // target's by field names; answers 0 or an engine error.
  int16_t (*copyRecordByNames)(int source, int target) = nullptr;
  // Compiles a program source by name into its compiled file (0 or -error),
  // and runs lines as a program (0 or the engine error); installed by the
  // program loader.
  int16_t (*compileProgram)(const ShortStr& name) = nullptr;
  int16_t (*runLines)(const TLineNode* lines) = nullptr;
  // The export layer's services on cursors and host objects (cursorsvc.h).
  CursorServices cursors;
};

// One run of EvaluateExpressionCode: what it gives back to its caller.
struct TEvalRun {
  int16_t status = 0;
  bool writeAllowed = false;
  bool nullRead = false;
  uint16_t errorPosition = 0;  // the token where the first positive error arose
};

// The evaluator registers: saved and restored as a whole.
struct TEvalRegisters {
  const uint8_t* code = nullptr;  // stored form: the length byte first
  uint16_t position = 1;
  uint16_t tokenStart = 1;
  int16_t error = 0;
  uint8_t mode = 0;
  int32_t kind = 0;
  uint8_t* value = nullptr;
  double object = 0;  // the handle of the object on the left of a '.'
  TEvalRun* run = nullptr;
};

struct EvalState {
  TEvalRegisters regs;
  // Where the outermost evaluation began on the machine stack, and how many
  // evaluations are nested in it.
  uintptr_t stackBase = 0;
  int32_t depth = 0;
  uint8_t sharedResult[kValueBufferSize] = {};
  EvalProcedures procs;
  uint64_t randomState = 0;  // the generator behind Random
  ShortStr note;             // the engine-wide text of Note
  // Above 0 while an expression read from a table, index or browse file runs
  // (StoredExpressionScope).
  int32_t storedDepth = 0;
  // The code position of the last positive error of EvaluateExpressionCode
  // and EvaluateSeparatedExpressions.
  uint16_t errorCodePosition = 0;
};

// While one lives, the expressions evaluated are stored ones: a field
// formula, an index expression, the file name of a full-text field or a
// browser column, which come with a table, index or browse file rather than
// from the project the user runs. In them the built-ins that run programs,
// macros or the host's commands, call external libraries, or write, rename or
// delete files answer error 93, whatever the side-effect setting; nested runs
// (ExecMacro texts) inherit it. The host's own expressions (ZemSolve,
// ZemExecMacro, ZemEvalSelection) run as project code.
class StoredExpressionScope {
 public:
  StoredExpressionScope();
  ~StoredExpressionScope();
  StoredExpressionScope(const StoredExpressionScope&) = delete;
  StoredExpressionScope& operator=(const StoredExpressionScope&) = delete;
};
bool InStoredExpression();
// Whether the built-in of group and code (code 0 for the groups of one
// function) is one that stored expressions may not call.
bool RefusedInStoredExpression(uint8_t group, uint8_t code);

// Start-up: installs the evaluator into the variables unit.
struct LanguageContext;
void InitEvalUnit(LanguageContext& c);

// ---- Argument reading for built-ins (on the evaluation in progress) ----

int16_t EvalError();
uint8_t EvalMode();
bool EvalWriteAllowed();
// Records error (positive: the first one wins; -1 only over 0). With an
// argument, that is the message's "%s".
void SetEvalError(int16_t error);
void SetEvalErrorArg(int16_t error, const ShortStr& argument);
// Sets the undetermined mark outside mode 3.
void MarkUndetermined();
void JoinEvalStatus(int16_t status);
// The next token, 0 at the end of the code.
uint8_t PeekToken();
// Consumes the token when it is next.
bool AcceptToken(uint8_t token);
// Consumes the token or records error 56 with its character.
bool ExpectToken(uint8_t token);
uint8_t ReadCodeByte();
int16_t ReadCodeInt16();
ShortStr ReadCodeText();
// Evaluates one argument (expression level) into value; a kind other than
// expected (0: any) is error 44 with "GIVEN->EXPECTED". Answers the kind.
int32_t ReadArgument(int32_t expected, uint8_t* value);
// '(' argument, ',' argument, ')'.
int32_t ReadFirstArgument(int32_t expected, uint8_t* value);
int32_t ReadNextArgument(int32_t expected, uint8_t* value);
bool CloseArguments();
// The current value.
void SetResultNumber(double number);
void SetResultText(const ShortStr& text);
void SetResultChar(char c);
int32_t ResultKind();
uint8_t* ResultValue();
// A value of any kind (its 256-byte buffer) as the current value.
void SetResultValue(int32_t kind, const uint8_t* value);

// ---- Calls out ----

// The dispatcher (call_dispatch.cpp): the position is on the int16 behind the
// group byte (for 233 and 235 behind the member token). Leaves the result as
// the current value and kind and the outcome in the evaluator's error.
void ExecuteSystemFuntion(uint8_t group);

}  // namespace zem
