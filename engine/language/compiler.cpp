/*
 * Translates source lines into a byte code buffer. CompileLines installs a frame and hands the
 * lines one by one to CompileLine, which separates output text from statements; CompileStatement
 * then emits an op and its operands through the Emit functions. Code positions count from 1 and
 * codeLength is the next free position. Forward jumps are written as placeholders and filled in by
 * PatchJump once the target is known, with the open blocks of the frame remembering where. The
 * first error stays in the shared status and ends the line loop.
 */
#include "engine/language/compiler.h"

#include <algorithm>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/datum.h"
#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/language/hostprocs.h"
#include "engine/language/jobstate.h"
#include "engine/language/language_context.h"
#include "engine/language/selection.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokentext.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"

namespace zem {

namespace {

CompilerState& St() {
  return LanguageCtx().compiler;
}
// Needs a frame installed by CompileLines, which exists only until that call returns.
TCompileFrame& Fr() {
  return *St().frame;
}

// "PRIMÄRDATEI" and the other umlaut forms are CP1252 bytes.
const TKeyword kKeywords[] = {
    {"ANDERNFALLS", 9},
    {"APPEND", 1},
    {"BIS", 3},
    {"CONST", 4},
    {"DATA", 5},
    {"DATEN", 5},
    {"DEF", 6},
    {"DLLPROC", 7},
    {"DO", 33},
    {"ELSE", 32},
    {"ELSIF", 9},
    {"END", 11},
    {"ENDE", 11},
    {"ENDPROC", 12},
    {"ENDPROZ", 12},
    {"ENDSUB", 13},
    {"EPILOG", 14},
    {"EPILOGUE", 14},
    {"EXIT", 16},
    {"FALLS", 17},
    {"FILTER", 18},
    {"FONT", 41},
    {"FOOTER", 19},
    {"FUSS", 19},
    {"FU\xDF", 19},
    {"GROUP", 20},
    {"GROUPFOOTER", 44},
    {"GROUPHEADER", 43},
    {"GRUPPE", 20},
    {"GRUPPENFUSS", 44},
    {"GRUPPENFU\xDF", 44},
    {"GRUPPENKOPF", 43},
    {"HEADER", 21},
    {"IF", 17},
    {"INCLUDE", 10},
    {"KOPF", 21},
    {"LET", 36},
    {"LETTER", 22},
    {"MODULE", 23},
    {"PRIM\xC4RDATEI", 24},
    {"PRIM\xC4RTABELLE", 24},
    {"PRIMTABLEIS", 24},
    {"PROCEDURE", 26},
    {"PROLOG", 25},
    {"PROLOGUE", 25},
    {"PROZEDUR", 26},
    {"RELATION", 27},
    {"REPEAT", 38},
    {"REPLACE", 15},
    {"REPORT", 28},
    {"RETURN", 29},
    {"SELECTION", 30},
    {"SELEKTION", 30},
    {"SERIENBRIEF", 22},
    {"SETACCESS", 40},
    {"SETFONT", 42},
    {"SOLANGE", 31},
    {"SOLVE", 33},
    {"SONST", 32},
    {"SORTBY", 45},
    {"SUB", 34},
    {"UNTIL", 3},
    {"USES", 35},
    {"VAR", 36},
    {"VARDEF", 37},
    {"WHILE", 31},
    {"WIEDERHOLE", 38},
    {"ZUGRIFF", 40},
};
// FindKeyword searches by halving, so a new entry must stand where CompareStrGerman orders it, and
// this count must change with it. A name of more than 13 characters would not be found.
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 68);

// Grows in steps of kCodeGrowth and fills with zeros. Growth can move the buffer, so a pointer
// obtained from CodeAt must not be kept across an emit.
void GrowTo(int32_t last) {
  auto& code = St().code;
  while (int32_t(code.size()) < last) code.resize(code.size() + kCodeGrowth, 0);
}

// The status as an error that stops the compilation.
void Fail(int16_t code) {
  // The first error stays: a later one, often just its consequence, does not replace it. Statuses
  // of 0 or below can be replaced.
  if (St().status <= 0) St().status = code;
}
void FailArg(int16_t code, std::string_view argument) {
  // Tested before the argument is set, so that the text belonging to an earlier error is not
  // overwritten.
  if (St().status > 0) return;
  SetErrorArgument(argument);
  St().status = code;
}
// An error at a position within the argument.
void FailAt(int16_t code, int position) {
  if (St().status > 0) return;
  St().status = code;
  // Counts within the argument; CompileLines adds scanPosition and columnOffset to get the column
  // in the source line.
  St().errorPosition = int16_t(position);
}

int ExpressionErrorPosition(int fallback) {
  int p = ExpressionErrorRecord().position;
  return p > 0 ? p : fallback;
}

// Blocks -------------------------------------------------------------------

TBlock* PushBlock(uint8_t kind) {
  TCompileFrame& f = Fr();
  if (f.depth >= kMaxOpenBlocks) {
    Fail(99);
    return nullptr;
  }
  // A slot may have been used by an earlier block, hence the reset. The start is taken before the
  // block's condition is compiled, which lets WHILE jump back to evaluate it again.
  TBlock& b = f.blocks[size_t(f.depth++)];
  b = TBlock{};
  b.kind = kind;
  b.start = St().codeLength;
  return &b;
}
TBlock* Innermost() {
  TCompileFrame& f = Fr();
  return f.depth > 0 ? &f.blocks[size_t(f.depth - 1)] : nullptr;
}
void PopBlock() {
  if (Fr().depth > 0) --Fr().depth;
}

// op 0 with the exit chain as its operand; the chain then starts here.
void EmitExitJump(TBlock& b) {
  EmitOp(op::kJump);
  int32_t at = St().codeLength;
  EmitInt32(b.exitChain);
  b.exitChain = at;
}
// Each operand on the chain holds the position of the one before it, and 0 ends the chain. With
// operands at 40 and 90 and the code ending at 120, the one at 90 becomes 30, then the one at 40
// becomes 80.
void PatchExitChain(TBlock& b) {
  int32_t at = b.exitChain;
  int guard = 0;
  while (at > 0 && at < St().codeLength && ++guard < 100000) {
    // The link must be read first because PatchJump overwrites the same four bytes with the
    // distance.
    int32_t next = LoadI32(CodeAt(at));
    PatchJump(at, St().codeLength);
    at = next;
  }
  b.exitChain = 0;
}

// Conditions and expressions --------------------------------------------------

bool CompileCondition() {
  ShortStr code;
  TRelationMask mask = 0;
  if (TokenizeCondition(St().argument, code, mask) != 0) return false;
  MergeRelationMask(mask);
  EmitOp(op::kCondition);
  EmitText(code);
  St().status = 0;
  return true;
}

// One check of code in check mode from position; kind receives its kind.
int16_t CheckExpression(const ShortStr& code, uint16_t& position, int32_t& kind) {
  uint8_t value[kValueBufferSize] = {};
  int16_t status = 0;
  int16_t err = EvaluateExpressionCode(code, position, 0, status, kind, value);
  // Negative codes are no errors here and come back as 0.
  return err < 0 ? 0 : err;
}

// Cuts tokenized code at its semicolons and emits one kExpression op per piece. If the check of
// the first piece stops at a ';' in position 6, bytes 1 to 5 are emitted and the next piece starts
// at 7.
void CompileExpressionStatements(const ShortStr& code) {
  uint16_t pos = 1;
  while (pos <= code.len() && NoErrorYet()) {
    uint16_t old = pos;
    int32_t kind = 0;
    int16_t err = CheckExpression(code, pos, kind);
    if (err > 0) {
      FailAt(err, ExpressionErrorPosition(1));
      return;
    }
    // A check that did not advance takes the rest of the code as its piece, so the loop is sure to
    // end.
    if (pos <= old) pos = uint16_t(code.len() + 1);
    EmitOp(op::kExpression);
    EmitText(ShortStr(code.view().substr(old - 1, size_t(pos - old))));
    if (pos > code.len()) return;
    if (code.at(pos) == ';') {
      ++pos;
      continue;
    }
    // Something other than a semicolon follows a complete expression: error 56 with the expected
    // character as its argument.
    SetErrorArgument(";");
    ReportExpressionError(56, code, 1, true, pos);
    FailAt(56, ExpressionErrorPosition(1));
    return;
  }
}

void CompileExpressionLine(const ShortStr& line) {
  ShortStr code;
  TRelationMask mask = 0;
  // The whole line is tokenized here, not the argument, so error positions count from its first
  // column.
  St().scanPosition = 1;
  if (TokenizeArgument(line, code, mask) != 0) return;
  MergeRelationMask(mask);
  CompileExpressionStatements(code);
}

// SOLVE/DO; kind receives the expression's kind.
bool CompileSolve(int32_t& kind) {
  ShortStr code;
  TRelationMask mask = 0;
  if (TokenizeArgument(St().argument, code, mask) != 0) return false;
  MergeRelationMask(mask);
  uint16_t pos = 1;
  int16_t err = CheckExpression(code, pos, kind);
  if (err > 0) {
    FailAt(err, ExpressionErrorPosition(1));
    return false;
  }
  EmitOp(op::kExpression);
  EmitText(code);
  return true;
}

// A bare RETURN emits just kEnd. With an argument the expression is emitted first, and its kind
// must equal the procedure's result kind, otherwise error 44.
void CompileReturn() {
  if (St().currentProcedure == 0) {
    FailArg(50, "");
    return;
  }
  if (!St().argument.empty()) {
    int32_t kind = 0;
    if (!CompileSolve(kind)) return;
    if (kind != ProcedureResultKind(St().currentProcedure)) {
      SetErrorArgument(KindMismatchText(kind, ProcedureResultKind(St().currentProcedure)).view());
      Fail(44);
      return;
    }
  }
  EmitOp(op::kEnd);
}

// LET/VAR/"!" (definition false) and DEF (true): "name = expression".
void CompileAssignment(bool definition) {
  // The expression is tokenized and checked before the variable is created, so a line rejected for
  // its expression leaves no new variable behind.
  const ShortStr& arg = St().argument;
  int pos = 1;
  SkipBlanks(arg, pos);
  int namePos = pos;
  ShortStr name;
  while (pos <= arg.len() && (pos == namePos ? IsNameLetter(arg.at(pos)) : IsNameChar(arg.at(pos))))
    name += char(arg.at(pos++));
  SkipBlanks(arg, pos);
  if (name.empty()) {
    FailAt(25, namePos);
    return;
  }
  if (pos > arg.len() || arg.at(pos) != '=') {
    FailAt(54, pos);
    return;
  }
  ++pos;
  int number = FindVariable(name);
  // An unknown name needs a free slot; testing this early lets the error point at the name.
  if (number == 0 && VariableCount() >= kMaxVariables) {
    FailAt(53, namePos);
    return;
  }
  int exprPos = pos;
  ShortStr text(arg.view().substr(size_t(pos - 1)));
  ShortStr code;
  TRelationMask mask = 0;
  int stop = 0;
  ClearExpressionError();
  int16_t err = TokenizeText(text, code, stop, mask);
  if (err > 0) {
    // Maps a position in the expression back to the argument. In "x = 1+?" the expression starts
    // at 4, so position 3 within it becomes 4 - 1 + 3 = 6.
    FailAt(err, exprPos - 1 + ExpressionErrorPosition(stop));
    return;
  }
  uint16_t at = 1;
  int32_t kind = 0;
  err = CheckExpression(code, at, kind);
  // In lenient mode an assignment is compiled although its expression fails the check; a
  // definition is still refused.
  if (err > 0 && (!LanguageCtx().vars.lenientMode || definition)) {
    FailAt(err, exprPos);
    return;
  }
  uint8_t varKind = definition ? kVarKindExpression : uint8_t(kind);
  if (number == 0) {
    number = CreateVariable(name, true, false, int32_t(uint32_t(mask)),
                            int32_t(uint32_t(mask >> 32)), varKind, false, false);
    if (number == 0) {
      FailAt(53, namePos);
      return;
    }
  }
  int addressed = number;
  int16_t base = LocalVariableBase();
  // A variable above the procedure's base is addressed by its distance from that base, marked with
  // kRelativeVariableBit. With base 20, variable 23 is written as 3 plus the bit.
  if (base != 0 && number > base && number <= kMaxVariables)
    addressed = (number - base) | kRelativeVariableBit;
  // A definition stores the tokenized code as the variable's value right now, as well as emitting
  // it. Its relation mask is not merged into the job; it goes to CreateVariable when the variable
  // is new.
  if (definition) {
    EmitOp(op::kDefine);
    TVarValue v;
    v.kind = kVarKindExpression;
    v.text = code;
    SetVariable(number, v);
  } else {
    EmitOp(op::kExpression);
    // A variable that has no kind yet takes that of this assignment. The range test keeps the
    // value within the one-byte field, and read-only variables are left as they are.
    if (TVariable* var = VariableRecord(number);
        var && var->kind == kVarKindNone && kind > 0 && kind < 256 && !IsReadOnlyVariable(number))
      var->kind = uint8_t(kind);
    MergeRelationMask(mask);
  }
  EmitText(code);
  EmitOp(op::kAssign);
  EmitInt16(int16_t(addressed));
}

// Emits a jump over the body, so that running into the declaration skips it, and opens a new range
// of local variables. Procedures cannot nest (error 101) or start inside an open block.
void CompileProcedure() {
  if (!St().programMode && LanguageCtx().jobSource.currentSection == 0) {
    Fail(86);
    return;
  }
  if (St().currentProcedure != 0) {
    Fail(101);
    return;
  }
  if (!BlocksClosed()) return;
  // Counted before DeclareProcedure, so that variables added by the declaration lie above the new
  // base and are released with the locals.
  int16_t count = int16_t(VariableCount());
  EmitOp(op::kJump);
  int32_t skip = St().codeLength;
  EmitInt32(0);
  int number = 0;
  ClearExpressionError();
  // The code position passed here is just behind the skip's operand, where the body begins.
  int16_t err = DeclareProcedure(St().argument, St().codeLength, &number);
  if (err) {
    FailAt(err, ExpressionErrorPosition(1));
    return;
  }
  St().currentProcedure = int16_t(number);
  St().savedLocalBase = LocalVariableBase();
  SetLocalVariableBase(count);
  Fr().procedureOpen = true;
  // The skip's operand position is kept in the frame's last block slot free
  // of blocks: procedures never nest, so one place suffices.
  St().procedureSkip = skip;
}

void CloseProcedure() {
  St().currentProcedure = 0;
  Fr().procedureOpen = false;
  // Must come before the base is restored: with the outer base, variables that existed before the
  // procedure would be released too.
  ReleaseVariablesAbove(LocalVariableBase());
  SetLocalVariableBase(St().savedLocalBase);
}

void CompileEndProc() {
  if (St().currentProcedure == 0) {
    FailArg(50, "");
    return;
  }
  EmitOp(op::kEnd);
  EmitText(ShortStr());
  CloseProcedure();
  // Patched after the closing kEnd has been written, so the skip lands behind the body. An operand
  // at 50 with the code ending at 130 gets 80.
  PatchJump(St().procedureSkip, St().codeLength);
}

// CONST ----------------------------------------------------------------------

enum : int {
  kConstEnd = 0,
  kConstColon = 5,
  kConstSemicolon = 6,
  kConstName = 8,
  kConstEquals = 14,
  kConstNumber = 21,
  kConstTime = 22,
  kConstDate = 23,
  kConstText = 29
};

}  // namespace

// Reads one token from pos, moves pos behind it and puts its text into out. kConstEnd stands for
// the end of the line, for a character that starts no token and for digits with more than two
// dots.
int ScanConstToken(const ShortStr& line, int& pos, ShortStr& out) {
  out.clear();
  SkipBlanks(line, pos);
  if (pos > line.len()) return kConstEnd;
  uint8_t c = line.at(pos);
  if (c == ':' || c == ';' || c == '=') {
    ++pos;
    out += char(c);
    return c == ':' ? kConstColon : c == ';' ? kConstSemicolon : kConstEquals;
  }
  if (IsNameLetter(c)) {
    while (pos <= line.len() && IsNameChar(line.at(pos))) out += char(line.at(pos++));
    return kConstName;
  }
  if (c == '\'' || c == '"') {
    uint8_t closing = c;
    ++pos;
    // The other kind of quote may open an inner text, in which the outer quote is an ordinary
    // character. Thus "a'b"c'd" gives a'b"c'd: the inner quotes are kept and the outer pair is
    // dropped. A text without its closing quote runs to the end of the line.
    bool inner = false;
    while (pos <= line.len()) {
      uint8_t ch = line.at(pos++);
      if (ch == closing) {
        if (!inner) return kConstText;
        inner = false;
        closing = closing == '"' ? '\'' : '"';
        out += char(ch);
        continue;
      }
      if ((ch == '\'' || ch == '"') && !inner) {
        inner = true;
        closing = ch;
      }
      out += char(ch);
    }
    return kConstText;
  }
  if (IsDigit(c)) {
    int dots = 0;
    bool colon = false;
    while (pos <= line.len() &&
           (IsDigit(line.at(pos)) || line.at(pos) == '.' || line.at(pos) == ':')) {
      uint8_t ch = line.at(pos++);
      if (ch == '.') ++dots;
      if (ch == ':') colon = true;
      out += char(ch);
    }
    // A colon decides first, then the dots: 12:30 is a time, 1.2.2024 a date, 3.14 a number.
    if (colon) return kConstTime;
    if (dots == 2) return kConstDate;
    return dots > 2 ? kConstEnd : kConstNumber;
  }
  return kConstEnd;
}

// The value of a number, time or date token; false when it is none.
bool ConstTokenValue(int token, const ShortStr& text, double& value) {
  switch (token) {
    case kConstNumber: {
      std::string s = text.str();
      // Refuses "5.", which strtod alone would accept.
      if (s.empty() || s.back() == '.') return false;
      char* end = nullptr;
      value = std::strtod(s.c_str(), &end);
      return end && *end == 0;
    }
    case kConstTime: {
      uint16_t minutes = 0;
      if (TimeTextToMinutes(text, minutes) != 0) return false;
      value = minutes;
      return true;
    }
    case kConstDate: {
      TPackedDate packed = 0;
      // A date that cannot be converted counts as packed date 0 and the token is still accepted,
      // whereas a bad time is refused.
      if (DateTextToPacked(text, packed) != 0) packed = 0;
      value = double(PackedToDayNumber(packed));
      return true;
    }
    default:
      return false;
  }
}

namespace {

// Reads "name = value;" and defines the constant during compilation, without emitting code. The
// start of each token is noted before it is scanned, so that an error points at the token and not
// behind it. Not allowed inside a procedure.
void CompileConst() {
  if (St().currentProcedure != 0) {
    Fail(25);
    return;
  }
  const ShortStr& arg = St().argument;
  int pos = 1;
  ShortStr name, text;
  int start = SkipBlanks(arg, pos);
  if (ScanConstToken(arg, pos, name) != kConstName) {
    FailAt(25, start);
    return;
  }
  start = SkipBlanks(arg, pos);
  if (ScanConstToken(arg, pos, text) != kConstEquals) {
    SetErrorArgument("=");
    FailAt(56, start);
    return;
  }
  start = SkipBlanks(arg, pos);
  int token = ScanConstToken(arg, pos, text);
  TVarValue value;
  if (token == kConstText) {
    value.kind = kVarKindString;
    value.text = text;
  } else if (token == kConstNumber || token == kConstTime || token == kConstDate) {
    value.kind = kVarKindReal;
    if (!ConstTokenValue(token, text, value.number)) {
      FailAt(25, start);
      return;
    }
  } else {
    FailAt(25, start);
    return;
  }
  start = SkipBlanks(arg, pos);
  ShortStr semicolon;
  if (ScanConstToken(arg, pos, semicolon) != kConstSemicolon) {
    SetErrorArgument(";");
    FailAt(56, start);
    return;
  }
  int16_t err = DefineConstant(name, value);
  if (err) FailAt(err, 1);
}

// Underscore forms: the argument is an expression whose text is the argument.
void CompileUnderscoreForm(uint8_t keyword) {
  uint8_t follow = 0;
  // DEF and SOLVE may stand anywhere; the other forms must pass AllowedHere, which otherwise sets
  // error 93.
  bool restricted = true;
  switch (keyword) {
    case kw::kDef:
      follow = op::kDefineComputed;
      restricted = false;
      break;
    case kw::kFilter:
      follow = op::kFilter;
      break;
    case kw::kRelation:
      follow = op::kRelationSet;
      break;
    case kw::kSelection:
      follow = op::kSelection;
      break;
    case kw::kSetAccess:
      follow = op::kSetAccess;
      break;
    case kw::kSolve:
      follow = op::kSolveComputed;
      restricted = false;
      break;
    default:
      Fail(82);
      return;
  }
  ShortStr code;
  TRelationMask mask = 0;
  if (TokenizeArgument(St().argument, code, mask) != 0) return;
  MergeRelationMask(mask);
  // The code evaluates the expression first; the op that follows then works on its text.
  EmitOp(op::kComputedArgument);
  EmitText(code);
  if (!restricted || AllowedHere()) EmitOp(follow);
}

// Emits the argument as plain source text, not tokenized, followed by the op that uses it.
void CompileArgumentOp(uint8_t follow) {
  EmitOp(op::kArgument);
  EmitText(St().argument);
  EmitOp(follow);
}

void CompilePrimary() {
  if (!AllowedHere()) return;
  // The relation must already be open while compiling, since its number, in one byte, is what goes
  // into the code.
  int h = FindOpenRelationByFile(St().argument);
  if (h <= 0) {
    Fail(88);
    return;
  }
  EmitOp(op::kPrimary);
  EmitByte(uint8_t(h));
  // The lines after it are read in its tree: one that gives way ends the
  // compile with error 110.
  if (!SetPrimaryAndBuildLinks(h)) Fail(kNetLockingError);
}

void CompileRelation() {
  if (!AllowedHere()) return;
  ClearExpressionError();
  // The set must be accepted here before its source text is emitted for the run.
  int16_t err = ApplyRelationSet(St().argument, true);
  if (err) {
    FailAt(err, ExpressionErrorPosition(1));
    return;
  }
  CompileArgumentOp(op::kRelationSet);
}

void CompileSelection() {
  EmitOp(op::kArgument);
  EmitText(St().argument);
  if (!AllowedHere()) return;
  ShortStr code;
  TRelationMask mask = 0;
  // The tokenized form is dropped: tokenizing serves to check the condition and to find its
  // relations. The code carries the source text emitted above.
  if (TokenizeCondition(St().argument, code, mask) != 0) return;
  TSubLevel& level0 = Fr().subs[0];
  uint64_t m = 0;
  // Adds the relations to the mask in the record of level 0. The copies through memcpy avoid
  // relying on the alignment of a byte buffer.
  std::memcpy(&m, level0.record.data() + kSubRecordConditionMask, 8);
  m |= mask;
  std::memcpy(level0.record.data() + kSubRecordConditionMask, &m, 8);
  EmitOp(op::kSelection);
}

void CompileSetAccess() {
  EmitOp(op::kArgument);
  EmitText(St().argument);
  if (!AllowedHere()) return;
  EmitOp(op::kSetAccess);
  // The comparison is exact: a different spelling or trailing blanks do not set the flag.
  if (St().argument.view() == "Markierung") Fr().accessByMarks = true;
}

// APPEND and REPLACE: the argument is an assignment list, checked once.
int16_t CheckAssignmentList(const ShortStr& code, bool append) {
  auto check = St().checkAssignmentList;
  // Without an installed check the list counts as correct.
  return check ? check(code, append) : 0;
}

void CompileAppendReplace(bool append) {
  ShortStr code;
  TRelationMask mask = 0;
  if (TokenizeArgument(St().argument, code, mask) != 0) return;
  ClearExpressionError();
  int16_t err = CheckAssignmentList(code, append);
  if (err > 0) {
    FailAt(err, ExpressionErrorPosition(1));
    return;
  }
  EmitOp(op::kArgument);
  // Here the tokenized code is the argument, unlike selections and filters, which emit their
  // source text.
  EmitText(code);
  MergeRelationMask(mask);
  EmitOp(append ? op::kAppend : op::kReplace);
}

void CompileVarDef() {
  int pos = 1;
  ClearExpressionError();
  // Declares during compilation and emits nothing. The procedure number, 0 outside a procedure,
  // tells the declaration where it stands.
  int16_t err = DeclareVariables(St().argument, pos, St().currentProcedure, false);
  if (err) FailAt(err, ExpressionErrorPosition(pos));
}

void CompileStatement(uint8_t keyword, const ShortStr& line) {
  CompilerState& s = St();
  // An underscore after the keyword means that the argument is computed at run time. SUB is exempt
  // and goes on to the job statements below.
  if (s.underscore && keyword != kw::kSub && keyword != kw::kNone) {
    CompileUnderscoreForm(keyword);
    return;
  }
  switch (keyword) {
    case kw::kAppend:
      CompileAppendReplace(true);
      return;
    case kw::kReplace:
      CompileAppendReplace(false);
      return;
    case kw::kIf:
    case kw::kWhile: {
      // The keyword code doubles as the block kind, so kBlockIf and kBlockWhile must keep the
      // values of kw::kIf and kw::kWhile.
      TBlock* b = PushBlock(keyword);
      if (!b) return;
      if (!CompileCondition()) return;
      EmitOp(op::kJumpIfFalse);
      b = Innermost();
      // Remembers the operand of the false jump, to be patched by ELSIF, ELSE or END.
      b->pending = s.codeLength;
      b->exitChain = 0;
      EmitInt32(0);
      return;
    }
    case kw::kElsIf: {
      TBlock* b = Innermost();
      if (!b || b->kind != kBlockIf) {
        Fail(82);
        return;
      }
      // The exit jump closes the preceding branch and has to be emitted before the patch. That way
      // a false condition lands behind it, at the start of the next test.
      EmitExitJump(*b);
      PatchJump(b->pending, s.codeLength);
      if (!CompileCondition()) return;
      EmitOp(op::kJumpIfFalse);
      b->pending = s.codeLength;
      EmitInt32(0);
      return;
    }
    case kw::kElse: {
      TBlock* b = Innermost();
      if (!b || b->kind != kBlockIf) {
        Fail(82);
        return;
      }
      EmitExitJump(*b);
      // With the changed kind a second ELSE, or an ELSIF after it, is refused with error 82.
      b->kind = kBlockElse;
      PatchJump(b->pending, s.codeLength);
      return;
    }
    case kw::kEnd: {
      TBlock* b = Innermost();
      if (!b) {
        Fail(82);
        return;
      }
      switch (b->kind) {
        case kBlockIf:
          // Without an ELSE the last false jump is still open; it and the exits of the earlier
          // branches meet here.
          PatchJump(b->pending, s.codeLength);
          PatchExitChain(*b);
          break;
        case kBlockElse:
          PatchExitChain(*b);
          break;
        case kBlockWhile:
          EmitOp(op::kJump);
          // Distances count from the operand itself. A loop starting at 30 with its operand at 71
          // gets -41, and the false jump is then patched to 75, behind the four operand bytes.
          EmitInt32(b->start - s.codeLength);
          PatchJump(b->pending, s.codeLength);
          break;
        default:
          Fail(82);
          return;
      }
      PopBlock();
      return;
    }
    case kw::kRepeat:
      PushBlock(kBlockRepeat);
      return;
    case kw::kUntil: {
      TBlock* b = Innermost();
      if (!b || b->kind != kBlockRepeat) {
        Fail(82);
        return;
      }
      if (!CompileCondition()) return;
      // A false condition jumps back to the start of the block, so the body runs at least once and
      // repeats until the condition holds.
      EmitOp(op::kJumpIfFalse);
      EmitInt32(b->start - s.codeLength);
      PopBlock();
      return;
    }
    case kw::kLet:
      CompileAssignment(false);
      return;
    case kw::kDef:
      CompileAssignment(true);
      return;
    case kw::kSolve: {
      int32_t kind = 0;
      CompileSolve(kind);
      return;
    }
    case kw::kReturn:
      CompileReturn();
      return;
    case kw::kProcedure:
      CompileProcedure();
      return;
    case kw::kEndProc:
      CompileEndProc();
      return;
    case kw::kExit:
      EmitOp(op::kExit);
      return;
    case kw::kConst:
      CompileConst();
      return;
    case kw::kVarDef:
      CompileVarDef();
      return;
    case kw::kPrimary:
      CompilePrimary();
      return;
    case kw::kRelation:
      CompileRelation();
      return;
    case kw::kFilter:
      EmitOp(op::kArgument);
      EmitText(s.argument);
      if (AllowedHere()) EmitOp(op::kFilter);
      return;
    case kw::kSelection:
      CompileSelection();
      return;
    case kw::kSetAccess:
      CompileSetAccess();
      return;
    case kw::kUses:
      if (AllowedHere()) s.statements.compileUses(s.argument);
      return;
    case kw::kInclude:
      s.statements.compileInclude(s.argument);
      return;
    case kw::kDllProc:
      s.statements.compileDllProc(s.argument);
      return;
    case kw::kNone: {
      int pos = 1;
      SkipBlanks(line, pos);
      if (pos <= line.len() && line.at(pos) == '.') {
        // Two dots begin a comment, which produces no code. In program mode blanks may precede it.
        if (pos < line.len() && line.at(pos + 1) == '.') return;
        St().scanPosition = 1;
        // The dot line is applied while compiling, and its text is emitted for the run just when
        // that answers 0.
        if (s.statements.applyDotLine(Fr().first, Fr().line, line, true) != 0) return;
        EmitOp(op::kArgument);
        EmitText(line);
        EmitOp(op::kDotLine);
        return;
      }
      CompileExpressionLine(line);
      return;
    }
    default:
      // Keywords without a case above belong to the job layer, which is reached through the
      // statement hooks.
      s.statements.compileJobStatement(keyword);
      return;
  }
}

// The statement's keyword and argument; answers the keyword code.
uint8_t ClassifyLine(const ShortStr& line) {
  CompilerState& s = St();
  s.underscore = false;
  // "!" in the first column is short for LET; the argument begins right behind it.
  if (line.len() >= 1 && line.at(1) == '!') {
    s.argument.assign(line.view().substr(1));
    s.scanPosition = 2;
    return kw::kLet;
  }
  // In program mode a keyword may start in column 1; otherwise the dot occupies that column.
  int pos = s.programMode ? 1 : 2;
  ShortStr word;
  ScanNameOrQuoted(line, pos, word);
  uint8_t code = FindKeyword(word);
  if (code == 0) {
    s.argument = word;
    return kw::kNone;
  }
  SkipBlanks(line, pos);
  // The argument's first column is kept for error reports. For ".IF x>1" the argument is "x>1" and
  // scanPosition is 5.
  s.scanPosition = int16_t(pos);
  s.argument.assign(pos <= line.len() ? line.view().substr(size_t(pos - 1)) : std::string_view());
  if (s.argument.len() >= 1 && s.argument.at(1) == '_') {
    s.argument = ShortStr(s.argument.view().substr(1));
    s.underscore = true;
    ++s.scanPosition;
  }
  return code;
}

// Decides what a line is: a comment, a statement, text with inline parts marked by '$', or plain
// output. A leading "?" condition is compiled first and the rest of the line is then treated like
// a line of its own.
void CompileLine(const TLineNode* node) {
  CompilerState& s = St();
  JobSourceState& job = LanguageCtx().jobSource;
  TCompileFrame& f = Fr();
  s.scanPosition = 1;
  s.columnOffset = 0;
  s.errorPosition = 1;
  ShortStr line(LineNodeText(node));
  bool original = true;
  if (job.tagConversion) {
    ShortStr before = line;
    s.statements.convertTags(line);
    // Tells compileOutputLine whether the text is still that of the source line; a changed tag or
    // a removed condition makes it false.
    original = before.view() == line.view();
  }
  bool lineFeed = node->endKind == kLineEndHard;
  bool comment = line.len() >= 2 && line.at(1) == '.' && line.at(2) == '.';
  if (line.len() >= f.minLineLength && !comment) {
    int pos = 1;
    if (s.programMode) SkipBlanks(line, pos);
    if (pos <= line.len() && line.at(pos) == '?') {
      if (!BeginQuestionLine(line, pos)) return;
      original = false;
    }
    bool statement = s.programMode || (line.len() >= 1 && (line.at(1) == '.' || line.at(1) == '!'));
    if (statement) {
      uint8_t code = ClassifyLine(line);
      s.keyword = code;
      CompileStatement(code, line);
    } else if (line.view().find('$') != std::string_view::npos) {
      s.statements.compileInlineLine(line, lineFeed);
    } else {
      s.statements.compileOutputLine(line, lineFeed, original);
    }
  } else if (!s.programMode && (line.empty() || line.at(1) != '.')) {
    s.statements.compileOutputLine(line, lineFeed, original);
  }
  if (!NoErrorYet()) return;
  // Closes the condition before the trailing blank below is compiled, so that blank is not subject
  // to it.
  EndQuestionLine();
  if (!NoErrorYet()) return;
  // Looks at the line as BeginQuestionLine left it, without its condition.
  bool dot = line.len() >= 1 && line.at(1) == '.';
  if ((!job.autoLineFeed || node->endKind != kLineEndHard) && !dot)
    s.statements.compileBlankOutput();
}

}  // namespace

// Keywords --------------------------------------------------------------------

const TKeyword* KeywordTable() {
  return kKeywords;
}
int KeywordCount() {
  return int(sizeof(kKeywords) / sizeof(kKeywords[0]));
}

// Binary search over the sorted table; 0 means that the word is no keyword.
uint8_t FindKeyword(const ShortStr& word) {
  if (word.empty() || word.len() > 13) return 0;
  int low = 0, high = KeywordCount() - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int16_t c = CompareStrGerman(word, ShortStr(kKeywords[mid].name));
    if (c == 0) return kKeywords[mid].code;
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return 0;
}

// The code buffer ----------------------------------------------------------------

void InitCompilerUnit(LanguageContext& c) {
  // Replaces the whole state, statement hooks included, so hooks must be installed after this
  // call.
  c.compiler = CompilerState{};
}

// Empties the buffer and resets the compile state. It also leaves program mode, so SetProgramMode
// has to be called afterwards.
void InitCompiler() {
  CompilerState& s = St();
  s.code.clear();
  s.code.shrink_to_fit();
  // Position 1 is the first byte, so a length of 1 means that the buffer is empty.
  s.codeLength = 1;
  s.capacity = 0;
  s.programMode = 0;
  s.status = 0;
  s.currentProcedure = 0;
  s.pendingSort.clear();
  ExpressionErrorRecord().code = 0;
  s.statements.resetJobState();
}

// Drops the code but keeps program mode and status, unlike InitCompiler.
void ReleaseCode() {
  St().code.clear();
  St().code.shrink_to_fit();
  St().capacity = 0;
  St().codeLength = 1;
}

// Moves the buffer onto a stack and starts an empty one. Each save needs its RestoreCodeBuffer, in
// reverse order; the program mode carries over into the new buffer and is put back on restore.
void SaveCodeBuffer() {
  CompilerState& s = St();
  s.savedCode.push_back({std::move(s.code), s.codeLength, s.capacity, s.programMode});
  s.code.clear();
  s.codeLength = 1;
  s.capacity = 0;
}

void RestoreCodeBuffer() {
  CompilerState& s = St();
  if (s.savedCode.empty()) return;
  CompilerState::TSavedCode& saved = s.savedCode.back();
  s.code = std::move(saved.code);
  s.codeLength = saved.codeLength;
  s.capacity = saved.capacity;
  s.programMode = saved.programMode;
  s.savedCode.pop_back();
}

// The pointer holds until the buffer next grows, is released or is saved; it is null for an empty
// buffer.
const uint8_t* CodeBytes() {
  return St().code.empty() ? nullptr : St().code.data();
}
int32_t CodeLength() {
  return St().codeLength;
}
void SetCodeLength(int32_t length) {
  if (length < 1) length = 1;
  GrowTo(length + kCodeReserve);
  // Bytes beyond the new end read as 0 again.
  auto& code = St().code;
  for (int32_t p = length; p < St().codeLength && p <= int32_t(code.size()); ++p)
    code[size_t(p - 1)] = 0;
  St().codeLength = length;
}

void SetProgramMode(bool program) {
  St().programMode = program ? 1 : 0;
}
bool ProgramMode() {
  return St().programMode != 0;
}

uint8_t* CodeAt(int32_t position) {
  // Makes room for a four-byte operand at the position, so callers can load or store a jump there
  // directly.
  GrowTo(position + 4);
  return St().code.data() + (position - 1);
}

// Keeps a capacity count apart from the vector's real size and raises it stepwise; at
// kMaxCodeCapacity error 99 is set. The byte is written even then, and the compile ends after the
// line.
void EmitOp(uint8_t op) {
  CompilerState& s = St();
  if (s.codeLength + kCodeReserve > s.capacity) {
    if (s.capacity < kMaxCodeCapacity)
      s.capacity += kCodeGrowth;
    else
      Fail(99);
  }
  EmitByte(op);
}

void EmitByte(uint8_t b) {
  CompilerState& s = St();
  GrowTo(s.codeLength + kCodeReserve);
  s.code[size_t(s.codeLength - 1)] = b;
  ++s.codeLength;
}
// Low byte first: 0x1234 becomes 34 12.
void EmitInt16(int16_t v) {
  EmitByte(uint8_t(v));
  EmitByte(uint8_t(uint16_t(v) >> 8));
}
// Low byte first as well; the order must agree with LoadI32 and StoreI32, which read and patch
// these operands.
void EmitInt32(int32_t v) {
  for (int i = 0; i < 4; ++i) EmitByte(uint8_t(uint32_t(v) >> (8 * i)));
}
void EmitText(const ShortStr& s) {
  // Length byte, then the characters: "AB" takes three bytes, and an empty text takes one zero
  // byte.
  EmitBytes(s.pascal(), s.len() + 1);
}
void EmitBytes(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i) EmitByte(p[i]);
}

// Stores the distance from the operand itself, not from the op before it or the byte behind it:
// operand 10 and target 30 give 20. Positions below 1 are ignored.
void PatchJump(int32_t position, int32_t target) {
  if (position < 1) return;
  StoreI32(CodeAt(position), target - position);
}
int32_t ReadJump(int32_t position) {
  return LoadI32(CodeAt(position));
}

// Status and errors --------------------------------------------------------------

int16_t CompileStatus() {
  return St().status;
}
void SetCompileStatus(int16_t status) {
  // Sets the status unconditionally, without the first-error rule that Fail keeps.
  St().status = status;
}
void SetCompileStatusArg(int16_t status, const ShortStr& argument) {
  SetErrorArgument(argument.view());
  St().status = status;
}
// Not a plain query: a status of -1 is turned into 0 and compilation goes on. Other nonzero values
// end the line loop.
bool NoErrorYet() {
  if (St().status == -1) St().status = 0;
  return St().status == 0;
}

void RecordCompileError(const TLineNode* first, const TLineNode* errorLine, int16_t code,
                        int positionValue) {
  CompilerState& s = St();
  s.status = code;
  s.runStatus = code;
  // Keeps CompileLines from recording the same compile a second time at its end.
  if (code != 0) s.errorRecorded = true;
  RecordCompilerError(code, CurrentSourceName(), first, errorLine, int16_t(positionValue - 1));
  ZemExpressionError& e = ExpressionErrorRecord();
  // An error already noted by the expression code keeps its own code and text.
  if (e.code == 0) {
    e.code = code;
    SetExpressionErrorText(errorLine ? LineNodeText(errorLine) : std::string_view());
  }
}

// Looks at the innermost block: an open REPEAT gives error 96, another kind 97.
bool BlocksClosed() {
  TBlock* b = Innermost();
  if (!b) return true;
  Fail(b->kind == kBlockRepeat ? 96 : 97);
  return false;
}

// Restricts a statement to program mode or to the prolog and epilog sections; elsewhere it sets
// error 93.
bool AllowedHere() {
  uint8_t section = LanguageCtx().jobSource.currentSection;
  if (St().programMode || section == sec::kProlog || section == sec::kEpilog) return true;
  Fail(93);
  return false;
}

// Collects the relations that the compiled code uses. Inside a sub level they go into that level's
// record, as two 32-bit halves with the low one first. Otherwise they count for the job, but just
// in section 0 or the data section and not in program mode.
void MergeRelationMask(TRelationMask mask) {
  TCompileFrame& f = Fr();
  if (f.subLevel > 0) {
    uint8_t* r = f.subs[size_t(f.subLevel)].record.data() + kSubRecordMask;
    StoreU32(r, LoadU32(r) | uint32_t(mask));
    StoreU32(r + 4, LoadU32(r + 4) | uint32_t(mask >> 32));
    return;
  }
  uint8_t section = LanguageCtx().jobSource.currentSection;
  if (St().programMode) return;
  if (section == 0 || section == sec::kData) f.jobMask |= mask;
}

int16_t TokenizeArgument(const ShortStr& text, ShortStr& code, TRelationMask& mask) {
  int stop = 0;
  ClearExpressionError();
  int16_t err = TokenizeText(text, code, stop, mask);
  // The position noted by the expression code is preferred; the place where the tokenizer stopped
  // is the substitute.
  if (err > 0) FailAt(err, ExpressionErrorPosition(stop));
  return err > 0 ? err : 0;
}

int16_t TokenizeCondition(const ShortStr& text, ShortStr& code, TRelationMask& mask) {
  int16_t err = TokenizeArgument(text, code, mask);
  if (err) return err;
  uint8_t state = 0;
  bool flag = false;
  ClearExpressionError();
  // Tokenizing alone does not show that the code is a valid condition, so it is evaluated once in
  // check mode.
  err = EvaluateSelectionCode(code, kSelCheckMode, state, flag);
  if (err > 0) {
    FailAt(err, ExpressionErrorPosition(1));
    return err;
  }
  return 0;
}

// Compiles "?condition/rest" as an IF around the rest of the line. For "?x>1/Total" the slash is
// at 5, the argument is "x>1" with scanPosition 2, and line becomes "Total". The first slash ends
// the condition, so the condition itself cannot contain one.
bool BeginQuestionLine(ShortStr& line, int pos) {
  CompilerState& s = St();
  SetErrorArgument("/");
  int slash = 0;
  for (int p = pos + 1; p <= line.len(); ++p)
    if (line.at(p) == '/') {
      slash = p;
      break;
    }
  if (slash == 0) {
    FailAt(56, line.len() - pos + 2);
    s.scanPosition = int16_t(pos);
    return false;
  }
  s.argument.assign(line.view().substr(size_t(pos), size_t(slash - pos - 1)));
  s.scanPosition = int16_t(pos + 1);
  if (!PushBlock(kBlockIf)) return false;
  if (!CompileCondition()) return false;
  EmitOp(op::kJumpIfFalse);
  Innermost()->pending = s.codeLength;
  EmitInt32(0);
  // The rest now counts its columns from 1; the offset brings them back to the source line, so the
  // "T" of the example is reported in column 6.
  s.columnOffset = int16_t(slash);
  s.scanPosition = 1;
  Fr().questionPending = true;
  line = ShortStr(line.view().substr(size_t(slash)));
  return true;
}

void EndQuestionLine() {
  TCompileFrame& f = Fr();
  if (!f.questionPending) return;
  f.questionPending = false;
  TBlock* b = Innermost();
  // The rest of the line must leave the block structure as it found it; a WHILE left open there
  // gives error 93.
  if (!b || b->kind != kBlockIf) {
    Fail(93);
    return;
  }
  PatchJump(b->pending, St().codeLength);
  PopBlock();
}

// CompileLines ------------------------------------------------------------------

int16_t CompileLines(const TLineNode* first, bool nested, bool toFile) {
  // Appends the code of the line list to the current buffer and answers 0 or the error code. The
  // frame, argument, abbreviation setting and side-effect flag are saved and put back, so that a
  // nested call can run in the middle of an outer compile.
  LanguageContext& c = LanguageCtx();
  CompilerState& s = c.compiler;
  JobSourceState& job = c.jobSource;
  auto frame = std::make_unique<TCompileFrame>();
  TCompileFrame* outer = s.frame;
  s.frame = frame.get();
  TCompileFrame& f = *frame;
  f.first = first;
  f.nested = nested;
  f.toFile = toFile;

  bool savedAbbreviations = c.tables.abbreviations;
  uint8_t savedRunFlag = c.hostProcs.sideEffectsAllowed;
  // Expressions are evaluated in check mode while compiling and must not act on data.
  c.hostProcs.sideEffectsAllowed = 0;
  ShortStr savedArgument = s.argument;
  s.status = 0;
  s.errorRecorded = false;
  s.currentProcedure = 0;
  ExpressionErrorRecord().code = 0;
  s.pendingSort.clear();
  // Read once here, so program mode must be set before the call.
  f.minLineLength = s.programMode ? 1 : 2;
  f.codeStart = s.codeLength;
  job.autoLineFeed = true;
  if (!nested) {
    job.currentSection = 0;
    job.sections[sec::kMain] = s.codeLength;
    if (!toFile) job.sourceLines = first;
  }

  for (const TLineNode* node = first; node && NoErrorYet(); node = node->next) {
    // After an error this still points at the failing line, which the report below uses.
    f.line = node;
    ++f.lineNumber;
    CompileLine(node);
  }

  EmitOp(op::kEnd);
  if (NoErrorYet() && f.subLevel > 0) {
    // A sub level left open is reported where it was opened, not at the last line, so its stored
    // position is brought back first.
    const TSubLevel& open = f.subs[size_t(f.subLevel)];
    f.line = open.line;
    s.scanPosition = open.scanPosition;
    s.columnOffset = open.columnOffset;
    s.errorPosition = 1;
    Fail(92);
  }
  f.subLevel = 0;
  if (NoErrorYet()) BlocksClosed();
  // Done after an error too, since otherwise the locals and their base would outlast this compile.
  // Error 102 does not replace an earlier one.
  if (f.procedureOpen) {
    CloseProcedure();
    if (NoErrorYet()) Fail(102);
  }
  // Runs before the status is examined, so that an error set while completing the job is reported
  // as well.
  if (!nested) s.statements.completeJob();
  if (s.status > 0) {
    ReportEngineErrorArg(s.status, c.common.errorArgument);
    // The three positions add up to the source column: for ".IF x>1" an error at 2 in the argument
    // gives 2 + 0 + 5 - 1 = 6, the ">".
    if (!s.errorRecorded)
      RecordCompileError(first, f.line, s.status,
                         s.errorPosition + s.columnOffset + s.scanPosition - 1);
  }
  int16_t result = s.status > 0 ? s.status : 0;
  // The relations a nested file's record lines use belong to the job.
  if (nested && outer) outer->jobMask |= f.jobMask;
  s.argument = savedArgument;
  c.tables.abbreviations = savedAbbreviations;
  c.hostProcs.sideEffectsAllowed = savedRunFlag;
  // The local frame is freed on return, so the shared pointer has to go back to the outer one.
  s.frame = outer;
  return result;
}

}  // namespace zem
