#include "engine/language/interp.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/sort.h"
#include "engine/language/assignments.h"
#include "engine/language/compiler.h"
#include "engine/language/fastrun.h"
#include "engine/language/hostprocs.h"
#include "engine/language/joblayout.h"
#include "engine/language/jobsource.h"
#include "engine/language/language_context.h"
#include "engine/language/selection.h"
#include "engine/language/stmtcode.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokentext.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zem01.h"
#include "platform/osfiles.h"

namespace zem {

namespace {

InterpState& S() {
  return LanguageCtx().interp;
}
JobSourceState& J() {
  return LanguageCtx().jobSource;
}
uint8_t& H(int offset) {
  return J().header[size_t(offset)];
}
int16_t H16(int offset) {
  return LoadI16(J().header.data() + offset);
}
void SetH16(int offset, int16_t v) {
  StoreU16(J().header.data() + offset, uint16_t(v));
}
int16_t P16(int offset) {
  return LoadI16(J().pageBlock.data() + offset);
}
void SetP16(int offset, int32_t v) {
  StoreU16(J().pageBlock.data() + offset, uint16_t(int16_t(v)));
}
TRelationMask Bit(int h) {
  return h >= 0 && h < 64 ? TRelationMask(1) << h : 0;
}
uint64_t LoadU64(const uint8_t* p) {
  return uint64_t(LoadU32(p)) | (uint64_t(LoadU32(p + 4)) << 32);
}

ShortStr SelectionText() {
  return ShortStr::FromPascal(J().pageBlock.data() + pb::kSelectionText);
}
void SetSelectionText(const ShortStr& text) {
  std::memcpy(J().pageBlock.data() + pb::kSelectionText, text.pascal(), size_t(text.len()) + 1);
}

// The host's break poll, asked only every few milliseconds so that the loop
// stays fast; the engine's break flag itself is read on every statement.
void PollBreakSometimes(LanguageContext& c, InterpState& s) {
  s.stepsToPoll = kBreakPollSteps;
  auto now = std::chrono::steady_clock::now();
  if (now - s.lastPoll < std::chrono::microseconds(kBreakPollMicroseconds)) return;
  s.lastPoll = now;
  if (c.jobSource.breakCheck && c.common.breakEnabled && c.common.idle.PollBreak &&
      c.common.idle.PollBreak() != 0)
    c.common.breakFlag = 1;
}

TVarValue ResultAsValue(int32_t kind, const uint8_t* value) {
  TVarValue v;
  v.kind = kind;
  if (kind == kValueText || kind == kVarKindExpression)
    v.text = ValueText(value);
  else
    v.number = ValueNumber(value);
  return v;
}

// The text of line n (1-based) of the source compiled for running at once.
bool SourceLine(int32_t n, ShortStr& text) {
  const TLineNode* node = J().sourceLines;
  for (int32_t i = 1; node && i < n; ++i) node = node->next;
  if (!node || n < 1) return false;
  text = ShortStr(LineNodeText(node));
  return true;
}

int32_t RunSubLevel(int32_t operandPos, const uint8_t* operand);

}  // namespace

void InitInterpUnit(LanguageContext& c) {
  c.interp.outputFile = nullptr;
  c.eval.procs.runCode = [](int32_t entry, uint8_t* result) -> int16_t {
    // A procedure's EXIT ends the procedure, not the run that called it.
    InterpState& s = LanguageCtx().interp;
    int16_t& word = LanguageCtx().compiler.runStatus;
    bool savedExit = s.exitFlag;
    int16_t before = word;
    word = 0;
    RunCode(entry, result, 0);
    int16_t status = word;
    if (status == 0) word = before;
    s.exitFlag = savedExit;
    return status;
  };
  c.loader.resetRunState = [] {
    const InterpState& s = LanguageCtx().interp;
    if (s.nesting == 0 && s.jobDepth == 0) ResetRunFlags();
  };
  JobRunProcs& p = c.jobSource.procs;
  p.pageBreak = [] { NewPage(); };
  p.conditionalPage = [](int lines) { ConditionalPageBreak(lines); };
}

bool StopRequested() {
  return J().stop;
}

void ResetRunFlags() {
  LanguageContext& c = LanguageCtx();
  c.interp.runEnded = false;
  c.interp.exitFlag = false;
  c.jobSource.stop = false;
  c.common.breakFlag = 0;
}

// The interpreter -------------------------------------------------------------

namespace {

// Puts a value back when the scope ends, also when an assertion or a host's
// exception leaves the run for the export's boundary.
template <typename T>
class TRestore {
 public:
  TRestore(T& at, T value) : at_(at), saved_(at) { at = value; }
  ~TRestore() { at_ = saved_; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& at_;
  T saved_;
};

// A jump's target; one that lies outside every code (an operand from a file
// may be any number) becomes 0, which the step check refuses.
int32_t JumpTarget(int32_t operandPos, const uint8_t* operand) {
  int64_t target = int64_t(operandPos) + LoadI32(operand);
  return target < 1 || target > INT32_MAX ? 0 : int32_t(target);
}

// How the loop runs a decoded step.
enum : uint8_t {
  kShapeGeneral,  // through the general dispatch below
  kShapeJump,
  kShapeJumpIfFalse,
  kShapeEnd,
  kShapeExpression,         // TDecodedStep::fast, an expression statement
  kShapeCondition,          // TDecodedStep::fast, a condition
  kShapeConditionJump,      // a condition and the jump-if-false behind it
  kShapeText,               // TDecodedStep::text, a text statement
  kShapeTextCondition,      // TDecodedStep::compare, a comparison of texts
  kShapeTextConditionJump,  // a comparison of texts and the jump-if-false behind it
};

void NewEpoch(InterpState& s) {
  if (++s.epoch != 0) return;
  for (TDecodedStep& d : s.decoded) d.epoch = 0;
  s.epoch = 1;
}

// rest: the bytes from the op byte to the end of the code.
void DecodeStep(TDecodedStep& d, const uint8_t* at, int32_t p, int n, int32_t rest,
                uint32_t epoch) {
  d.bytes.assign(at, at + 1 + n);
  d.epoch = epoch;
  d.next = p + 1 + n;
  d.target = 0;
  d.nextSlot = d.targetSlot = 0;
  switch (at[0]) {
    case op::kJump:
      d.shape = kShapeJump;
      d.target = JumpTarget(p + 1, at + 1);
      break;
    case op::kJumpIfFalse:
      d.shape = kShapeJumpIfFalse;
      d.target = JumpTarget(p + 1, at + 1);
      break;
    case op::kEnd:
      d.shape = kShapeEnd;
      break;
    case op::kExpression:
      d.shape = DecodeFastExpression(at + 1, d.fast) ? kShapeExpression
                : DecodeFastText(at + 1, d.text)     ? kShapeText
                                                     : kShapeGeneral;
      break;
    case op::kCondition:
      d.shape = DecodeFastCondition(at + 1, d.fast)        ? kShapeCondition
                : DecodeFastTextCompare(at + 1, d.compare) ? kShapeTextCondition
                                                           : kShapeGeneral;
      break;
    default:
      d.shape = kShapeGeneral;
  }
  if (d.shape != kShapeExpression && d.shape != kShapeCondition) d.fast = TFastCode();
  if (d.shape != kShapeText) d.text = TFastText();
  if (d.shape != kShapeTextCondition) d.compare = TFastTextCompare();
  // A jump right behind a fast expression, and the jump-if-false behind a
  // fast condition, are taken in the same step. When the fast form declines,
  // the general dispatch runs the expression or condition alone and the jump
  // follows as a step of its own.
  if (d.shape != kShapeExpression && d.shape != kShapeCondition && d.shape != kShapeText &&
      d.shape != kShapeTextCondition)
    return;
  const uint8_t* behind = at + 1 + n;
  int32_t restBehind = rest - (1 + n);
  bool isCondition = d.shape == kShapeCondition || d.shape == kShapeTextCondition;
  uint8_t jump = isCondition ? op::kJumpIfFalse : op::kJump;
  if (restBehind < 1 || behind[0] != jump) return;
  int m = StatementOperandLength(behind, restBehind);
  if (m < 0) return;
  d.bytes.insert(d.bytes.end(), behind, behind + 1 + m);
  int32_t jumpPos = d.next;
  if (jump == op::kJump) {
    d.next = JumpTarget(jumpPos + 1, behind + 1);
  } else {
    d.shape = d.shape == kShapeCondition ? kShapeConditionJump : kShapeTextConditionJump;
    d.next = jumpPos + 1 + m;
    d.target = JumpTarget(jumpPos + 1, behind + 1);
  }
}

// The step at p as decoded, checked against the code unless it was checked
// in this epoch already; null for a position or op that the general dispatch
// refuses.
TDecodedStep* DecodedStep(InterpState& s, const CompilerState& comp, int32_t p) {
  int32_t end = comp.codeLength;
  if (p < 1 || p >= end || size_t(end - 1) > comp.code.size()) return nullptr;
  const uint8_t* at = comp.code.data() + (p - 1);
  uint32_t slot = size_t(p) < s.decodedAt.size() ? s.decodedAt[size_t(p)] : 0;
  if (slot) {
    TDecodedStep& d = s.decoded[slot - 1];
    if (d.epoch == s.epoch) return &d;
    if (d.bytes.size() <= size_t(end - p) && std::memcmp(d.bytes.data(), at, d.bytes.size()) == 0) {
      d.epoch = s.epoch;
      return &d;
    }
  }
  int n = StatementOperandLength(at, end - p);
  if (n < 0) return nullptr;
  if (!slot) {
    if (s.decodedAt.size() <= size_t(p)) s.decodedAt.resize(size_t(p) + 1, 0);
    s.decoded.emplace_back();
    slot = uint32_t(s.decoded.size());
    s.decoded.back().slot = slot;
    s.decodedAt[size_t(p)] = slot;
  }
  TDecodedStep& d = s.decoded[slot - 1];
  DecodeStep(d, at, p, n, end - p, s.epoch);
  return &d;
}

// What a run of fast steps leaves for the loop.
struct TFastSteps {
  int32_t next = 0;         // the position of the step that follows
  uint32_t last = 0;        // the step run last (1 + index)
  bool tookTarget = false;  // whether it went to its target
  bool condition = false;   // the condition flag, in and out
  bool valued = false;      // an expression ran: value is the last result
  double value = 0;
  uint8_t* result = nullptr;  // the run's value buffer: a text statement's value
  bool textValued = false;    // the last result was a text, put into result
};

constexpr uint32_t kFastShapes = 1u << kShapeExpression | 1u << kShapeCondition |
                                 1u << kShapeConditionJump | 1u << kShapeJump |
                                 1u << kShapeJumpIfFalse | 1u << kShapeText |
                                 1u << kShapeTextCondition | 1u << kShapeTextConditionJump;

bool IsFastShape(uint8_t shape) {
  return shape < 32 && ((kFastShapes >> shape) & 1u) != 0;
}

// Runs the fast step d and, when more is true, the fast steps linked behind
// it, as the loop would one at a time: before each further step the break
// flag is read and the poll countdown counted, and the run returns to the
// loop before a step the countdown hands to the host's poll, before a step
// not linked in this epoch or not fast, and before a step whose fast form
// declines (the loop then runs that one the general way). False: d itself
// declined and nothing ran.
[[gnu::noinline]] bool RunFastSteps(LanguageContext& c, InterpState& s, const TDecodedStep* d,
                                    bool more, TFastSteps& out) {
  bool condition = out.condition;
  bool valued = false, evaluated = false, ran = false, declined = false, textValued = false;
  double value = 0;
  const TDecodedStep* last = d;  // the step run last, and whether it went to its target
  bool lastTaken = false;
  for (;;) {
    bool taken = false;
    uint8_t shape = d->shape;
    if (shape == kShapeExpression) {
      double v;
      if (!RunFastExpression(c, d->fast, v)) {
        declined = true;
        break;
      }
      value = v;
      valued = evaluated = true;
      textValued = false;
    } else if (shape == kShapeText) {
      if (!RunFastText(c, d->text, out.result)) {
        declined = true;
        break;
      }
      valued = false;
      textValued = evaluated = true;
    } else if (shape == kShapeConditionJump || shape == kShapeCondition) {
      bool holds = false;
      if (!RunFastCondition(c, d->fast, holds)) {
        declined = true;
        break;
      }
      condition = holds;
      evaluated = true;
      taken = !holds && shape == kShapeConditionJump;
    } else if (shape == kShapeTextConditionJump || shape == kShapeTextCondition) {
      bool holds = false;
      if (!RunFastTextCompare(c, d->compare, holds)) {
        declined = true;
        break;
      }
      condition = holds;
      evaluated = true;
      taken = !holds && shape == kShapeTextConditionJump;
    } else if (shape == kShapeJump) {
      taken = true;
    } else {
      taken = !condition;
    }
    ran = true;
    last = d;
    lastTaken = taken;
    uint32_t link = taken ? d->targetSlot : d->nextSlot;
    if (!more || !link) break;
    const TDecodedStep* n = &s.decoded[link - 1];
    if (n->epoch != s.epoch || !IsFastShape(n->shape) || c.common.breakFlag || s.stepsToPoll <= 1)
      break;
    --s.stepsToPoll;
    d = n;
  }
  if (!ran) return false;
  out.last = last->slot;
  out.tookTarget = lastTaken;
  out.next = lastTaken ? last->target : last->next;
  // A further step that declined is counted again when the loop runs it.
  if (declined) ++s.stepsToPoll;
  out.condition = condition;
  out.valued = valued;
  out.value = value;
  out.textValued = textValued;
  if (evaluated) c.fieldAccess.lastFieldValueIsNull = false;
  return true;
}

}  // namespace

int32_t RunCode(int32_t start, uint8_t* R, TRelationMask M) {
  LanguageContext& c = LanguageCtx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  CompilerState& comp = c.compiler;
  if (s.nesting == 0 && s.jobDepth == 0) ResetRunFlags();
  int32_t kind = kValueNone;
  int16_t status = 0;
  bool condition = false;
  bool broken = false;
  ShortStr argument;
  s.exitFlag = false;
  TRestore<int32_t> nesting(s.nesting, s.nesting + 1);
  TRestore<TRelationMask> runMask(s.runMask, M);
  // The caller may have changed the code since the steps were last checked.
  NewEpoch(s);
  int32_t p = start;
  // The fast step run last (1 + index, 0 none) and which way it went: its
  // link to the step at p saves the look-up by position.
  uint32_t last = 0;
  bool lastTookTarget = false;
  for (;;) {
    // Only a general step (or a host's poll) stops or ends a run: after a
    // fast one the break flag is all there is to read.
    if (c.common.breakFlag || (!last && (s.runEnded || j.stop))) {
      broken = true;
      break;
    }
    if (--s.stepsToPoll == 0) {
      PollBreakSometimes(c, s);
      NewEpoch(s);
      last = 0;
      continue;
    }
    // Jumps, ends, and expressions and conditions on numbers run from their
    // decoded form; none of them can change the code, so the next step's
    // check against the code is needed only after a general one.
    bool general = true;
    bool end_ = false;
    int32_t next = 0;
    TDecodedStep* d = nullptr;
    if (last) {
      const TDecodedStep& before = s.decoded[last - 1];
      uint32_t link = lastTookTarget ? before.targetSlot : before.nextSlot;
      if (link && s.decoded[link - 1].epoch == s.epoch) d = &s.decoded[link - 1];
    }
    if (!d && (d = DecodedStep(s, comp, p)) != nullptr && last)
      (lastTookTarget ? s.decoded[last - 1].targetSlot : s.decoded[last - 1].nextSlot) = d->slot;
    last = 0;
    if (d && IsFastShape(d->shape)) {
      // An error left for a lenient assignment stops the run after one step.
      TFastSteps run;
      run.condition = condition;
      run.result = R;
      general = !RunFastSteps(c, s, d, status == 0, run);
      if (!general) {
        next = run.next;
        last = run.last;
        lastTookTarget = run.tookTarget;
        condition = run.condition;
        if (run.valued) {
          std::memcpy(R, &run.value, sizeof run.value);
          kind = kValueNumber;
        } else if (run.textValued) {
          kind = kValueText;
        }
      }
    } else if (d && d->shape == kShapeEnd) {
      general = false;
      end_ = true;
      next = d->next;
      last = d->slot;
      lastTookTarget = false;
    }
    if (general) {
      // The code is read afresh on every step: a nested compile may have put
      // the buffer aside and back.
      int32_t end = comp.codeLength;
      if (p < 1 || p >= end || size_t(end - 1) > comp.code.size()) {
        status = kErrorIllegalCommand;
        ReportEngineError(status);
        break;
      }
      const uint8_t* at = comp.code.data() + (p - 1);
      int n = StatementOperandLength(at, end - p);
      if (n < 0) {
        status = kErrorIllegalCommand;
        ReportEngineError(status);
        break;
      }
      const uint8_t* operand = at + 1;
      int32_t operandPos = p + 1;
      next = operandPos + n;
      switch (at[0]) {
        case op::kJump:
          next = JumpTarget(operandPos, operand);
          break;
        case op::kJumpIfFalse:
          if (!condition) next = JumpTarget(operandPos, operand);
          break;
        case op::kEnd:
          end_ = true;
          break;
        case op::kAssign:
          status = SetVariable(LoadI16(operand), ResultAsValue(kind, R), status);
          break;
        case op::kCondition: {
          ShortStr code = ShortStr::FromPascal(operand);
          uint8_t state = 0;
          bool flag = false;
          int16_t e = EvaluateSelectionCode(code, kSelRunMode, state, flag);
          condition = flag;
          if (e > 0) status = e;
          break;
        }
        case op::kExpression:
        case op::kComputedArgument: {
          ShortStr code = ShortStr::FromPascal(operand);
          int16_t e = EvaluateSeparatedExpressions(code, kRunMode, kind, R);
          if (e > 0) {
            status = e;
          } else if (at[0] == op::kComputedArgument) {
            if (kind != kValueText) {
              status = kErrorNotText;
              ReportEngineErrorArg(status, KindMismatchText(kind, kValueText));
            } else {
              argument = ValueText(R);
            }
          }
          break;
        }
        case op::kSubLevel:
          next = RunSubLevel(operandPos, operand);
          break;
        case op::kArgument:
          argument = ShortStr::FromPascal(operand);
          break;
        case op::kDefineComputed: {
          TRelationMask mask = 0;
          int16_t e = 0;
          DefineExpressionVariable(argument, mask, e);
          status = e;
          break;
        }
        case op::kSourceLine:
        case op::kOutput:
          ConditionalPageBreak(1);
          if (j.stop || s.exitFlag) {
            end_ = true;
            break;
          }
          status = 0;
          if (j.header[jh::kOutputStarted]) {
            if (at[0] == op::kOutput) {
              status = LayoutLine(argument, false);
            } else {
              ShortStr line;
              if (SourceLine(LoadI32(operand), line)) LayoutPrintRaw(line);
            }
          }
          break;
        case op::kSolveComputed:
          status = RunStatements(argument, R, kind);
          break;
        case op::kSetAccess:
          // Code from a file may run with fewer relations open than it was
          // compiled with: a handle that names no open relation stops the run.
          if (!Relation(c.tables.primary)) {
            status = kErrorTableNameExpected;
            ReportEngineError(status);
          } else {
            SetAccessByName(c.tables.primary, argument);
          }
          break;
        case op::kFilter:
          // A bound whose linked part's look-up gave way: the run stops.
          if (!ApplyFilter(argument)) status = kNetLockingError;
          break;
        case op::kPrimary:
          if (!Relation(operand[0])) {
            status = kErrorTableNameExpected;
            ReportEngineError(status);
          } else if (!SetPrimaryAndBuildLinks(operand[0])) {
            // The tree gave way (error 110, reported by the lock): the run stops.
            status = kNetLockingError;
          }
          break;
        case op::kDotLine:
          status = ApplyDotLine(nullptr, nullptr, argument, false);
          break;
        case op::kRelationSet:
          status = ApplyRelationSet(argument, true);
          break;
        case op::kSelection:
          SetSelectionText(argument);
          break;
        case op::kAppend: {
          TRelationMask mask = M;
          int16_t e = 0;
          AppendWithAssignments(argument, false, mask, e);
          status = e;
          break;
        }
        case op::kReplace: {
          int16_t e = 0;
          ReplaceWithAssignments(argument, false, true, M, 0, e);
          status = e;
          break;
        }
        case op::kExit:
          s.exitFlag = true;
          end_ = true;
          break;
        case op::kLineFeed:
          LineFeed();
          break;
        case op::kDefine:
          SetValueText(R, ShortStr::FromPascal(operand));
          kind = kVarKindExpression;
          break;
        case op::kFontDefinition:
          DefineFont(argument);
          break;
        case op::kSetFont:
          SelectFont(true, LoadI16(operand));
          break;
        default:
          status = kErrorIllegalCommand;
          ReportEngineError(status);
          end_ = true;
          break;
      }
      NewEpoch(s);
    }
    if (end_) break;
    p = next;
    if (general && s.exitFlag) break;
    if (status != 0) {
      // In lenient mode an error right before an assignment does not stop
      // the run: the assignment takes the last result and clears it.
      bool assignNext = p >= 1 && p < comp.codeLength && size_t(p) <= comp.code.size() &&
                        comp.code[size_t(p - 1)] == op::kAssign;
      if (!(assignNext && c.vars.lenientMode)) break;
    }
  }
  if (broken) {
    s.runEnded = true;
  } else {
    if (M != 0) UpdateStatistics(M);
    if (status != 0) {
      comp.runStatus = status;
      if (c.loader.jobError == 0) c.loader.jobError = status;
      j.stop = true;
    }
  }
  return kind;
}

int16_t RunStatements(const ShortStr& text, uint8_t* result, int32_t& kind) {
  if (text.empty()) return 0;
  ShortStr code = text;
  TRelationMask mask = 0;
  int16_t e = TokenizeExpression(code, mask);
  if (e == 0) e = EvaluateSeparatedExpressions(code, kRunMode, kind, result);
  if (e < 0) e = 0;
  return LanguageCtx().vars.lenientMode ? int16_t(0) : e;
}

bool ApplyFilter(const ShortStr& text) {
  int h = LanguageCtx().tables.primary;
  TZemTable* t = Relation(h);
  if (!t) return true;
  FreeKeyRangeBuffers(h);
  if (t->accessMode != kAccessIndex || text.empty()) return true;
  std::string_view all = text.view();
  size_t slash = all.find('/');
  ShortStr low(all.substr(0, slash));
  if (!SetKeyRangeLowFromText(h, low)) return false;
  ShortStr high = low;
  high += char(254);
  if (slash != std::string_view::npos) {
    std::string_view after = all.substr(slash + 1, 40);
    if (!after.empty()) high = ShortStr(after);
  }
  return SetKeyRangeHighFromText(h, high);
}

// Sections and pages ------------------------------------------------------------

bool RunSection(int index) {
  LanguageContext& c = LanguageCtx();
  if (BreakRequested() || index < 1 || index >= kSectionCount) return false;
  int32_t start = c.jobSource.sections[size_t(index)];
  if (start == 0) return true;
  LayoutState& l = c.layout;
  uint8_t bold = l.bold, italic = l.italic;
  if (bold && c.hostProcs.font.SetBoldFace) c.hostProcs.font.SetBoldFace(0);
  if (italic && c.hostProcs.font.SetItalic) c.hostProcs.font.SetItalic(0);
  l.bold = l.italic = 0;
  int font = c.jobSource.currentFont;
  // Columns continue only in the record body that printed them: a header or
  // footer run at a page break leaves them for it.
  auto slots = std::move(c.layout.slots);
  LayoutDropContinuation();
  RunCode(start, c.interp.result, 0);
  c.layout.slots = std::move(slots);
  SelectFont(true, font);
  if (bold && c.hostProcs.font.SetBoldFace) c.hostProcs.font.SetBoldFace(1);
  if (italic && c.hostProcs.font.SetItalic) c.hostProcs.font.SetItalic(1);
  l.bold = bold;
  l.italic = italic;
  return !BreakRequested();
}

void StartOutput() {
  LanguageContext& c = LanguageCtx();
  if (c.hostProcs.printCtl.BeginPage) c.hostProcs.printCtl.BeginPage();
  H(jh::kOutputStarted) = 1;
  if (!H(jh::kGeometryFetched)) {
    int16_t width = 0, length = 0;
    if (c.hostProcs.print.GetPageSize) c.hostProcs.print.GetPageSize(&width, &length);
    SetP16(pb::kPageWidth, width);
    SetP16(pb::kPageLength, length);
    LayoutSetGeometry(width, length, P16(pb::kTopMargin), H16(jh::kFooterHeight),
                      P16(pb::kRightMargin), P16(pb::kLowerMargin), P16(pb::kLeftMargin));
    H(jh::kGeometryFetched) = 1;
  }
}

void StartPage() {
  LanguageContext& c = LanguageCtx();
  if (BreakRequested() || !H(jh::kGroupChecks)) return;
  if (!H(jh::kOutputStarted)) StartOutput();
  int bands = c.jobSource.pageBlock[pb::kBandCount];
  int16_t counter = H16(jh::kBandCounter);
  LayoutState& l = c.layout;
  if (counter > 0 && bands > 0)
    LayoutSetBandOffset(LayoutBandOffset() + (l.pageLength - l.top - l.lower) / bands);
  else
    LayoutSetBandOffset(0);
  if (bands > 0) SetH16(jh::kBandCounter, int16_t(counter + 1));
  if (!H(jh::kDeferredPage)) {
    c.interp.line = P16(pb::kTopMargin);
    LayoutTopOfPage();
  }
  if (H(jh::kHeaderFlag)) {
    H(jh::kLineFeedPending) = 1;
    RunSection(sec::kHeader);
  }
  H(jh::kDeferredPage) = 0;
  H(jh::kHeaderFlag) = 1;
}

void EndPage(bool last, bool footer) {
  LanguageContext& c = LanguageCtx();
  if (BreakRequested()) {
    if (H(jh::kOutputStarted)) {
      CallHostEndPage(-1);
      H(jh::kOutputStarted) = 0;
    }
    return;
  }
  if (footer) {
    LayoutFooterPosition();
    H(jh::kLineFeedPending) = 1;
    RunSection(sec::kFooter);
    LayoutFooterDone();
  }
  int bands = c.jobSource.pageBlock[pb::kBandCount];
  if (last || H16(jh::kBandCounter) == bands) {
    int16_t error = c.loader.jobError ? c.loader.jobError : c.compiler.runStatus;
    int16_t state = error > 0 ? int16_t(-error) : last ? int16_t(1) : int16_t(0);
    int16_t answer = CallHostEndPage(state);
    H(jh::kOutputStarted) = 0;
    if (answer < 0) c.jobSource.stop = true;
  }
}

void NewPage() {
  LanguageContext& c = LanguageCtx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  if (s.outputFile && j.pageBlock[pb::kFormFeed]) {
    std::fputc(12, s.outputFile);
    std::fflush(s.outputFile);
  }
  if (BreakRequested() || !H(jh::kOutputStarted)) return;
  if (s.inNewPage) {
    s.line = 0;
    return;
  }
  s.inNewPage = true;
  EndPage(false, true);
  int bands = j.pageBlock[pb::kBandCount];
  if (H16(jh::kBandCounter) >= bands) SetH16(jh::kBandCounter, 0);
  if (!j.stop) {
    SetSystemVariableNumber(5, SystemVariableNumber(5) + 1);
    SetSystemVariableNumber(4, 1);
    StartPage();
    if (H16(jh::kGroupVariable) == 0 || H(jh::kPageSums)) ResetStatistics(0, true, ~Set64(0));
  } else {
    s.line = 0;
  }
  s.inNewPage = false;
}

void ConditionalPageBreak(int lines) {
  if (H(jh::kOutputStarted) && LayoutOverflow(lines)) NewPage();
}

void PageBreakCallback(int32_t& line) {
  InterpState& s = S();
  s.line = line;
  NewPage();
  line = s.line;
}

void LineFeed() {
  InterpState& s = S();
  if (H(jh::kLineFeedPending)) {
    if (s.outputFile && LanguageCtx().interp.jobNesting > 0) std::fputs("\r\n", s.outputFile);
    ++s.line;
    LayoutLineFeed();
  }
  H(jh::kLineFeedPending) = 1;
  SetSystemVariableNumber(4, s.line + 1);
}

namespace {

bool SameGroupValue(const TVarValue& a, const TVarValue& b) {
  bool textA = a.kind == kValueText, textB = b.kind == kValueText;
  if (textA != textB) return false;
  return textA ? a.text.view() == b.text.view() : a.number == b.number;
}

int GroupOldVariable() {
  ShortStr name("G_alt");
  int n = FindVariable(name);
  if (!n) n = CreateVariable(name, true, false, 0, 0, kVarKindNone, false, false);
  return n;
}

}  // namespace

void CheckGroup(bool final) {
  LanguageContext& c = LanguageCtx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  int group = H16(jh::kGroupVariable);
  if (!H(jh::kGroupChecks) || group == 0) return;
  TVarValue now;
  if (ReadVariableValue(group, kRunMode, now) > 0) {
    SetH16(jh::kGroupVariable, 0);
    return;
  }
  bool change = j.hasPrevious ? !SameGroupValue(s.previousGroup, now) : H(jh::kGroupHeader) != 0;
  j.hasPrevious = true;
  if (final) change = true;
  int old = GroupOldVariable();
  if (old) SetVariable(old, s.previousGroup, 0);
  s.previousGroup = now;
  s.previousGroup.bits = nullptr;
  s.previousGroup.marks = nullptr;
  if (!change) return;
  if (!j.firstGroup && !final) RunSection(sec::kGroupFooter);
  RunSection(sec::kGroup);
  bool pageSums = H(jh::kPageSums) != 0;
  ResetStatistics(pageSums ? 1 : 0, !pageSums, ~Set64(0));
  j.firstGroup = false;
}

void StopJob(int16_t code) {
  LanguageContext& c = LanguageCtx();
  ReportEngineError(code);
  c.hostProcs.compilerError.code = code;
  c.compiler.runStatus = code;
  c.loader.jobError = code;
  c.jobSource.stop = true;
}

// Sub levels ----------------------------------------------------------------------

namespace {

struct TLevel {
  TRelationMask mask = 0;      // the level's relations with the job's
  TRelationMask condMask = 0;  // the condition's relations
  bool top = false;
  ShortStr condition;
  int32_t body = 0;
  int relation = 0;            // the level's relation (sorts are built over it)
  bool collecting = false;     // the records' sort keys are collected
  bool shortOfMemory = false;  // collecting ran out of memory
  std::array<uint8_t, kSubRecordKeySize + 256> key{};  // the sort description
  int keyLength = 0;
};

// A collected record's sort key; the record number stands in its first four
// bytes.
void CollectSortKey(TLevel& level) {
  int h =
      level.relation && Relation(level.relation) ? level.relation : LanguageCtx().tables.primary;
  TZemTable* t = Relation(h);
  if (!t) return;
  uint8_t key[kMaxKeyBytes] = {};
  BuildIndexKey(h, -1, t->recordBuffer.data(), key, t->currentRecord, level.key.data());
  try {
    SortAdd(key, std::clamp(level.keyLength, 4, kMaxKeyBytes));
  } catch (const std::bad_alloc&) {
    level.shortOfMemory = true;
    StopJob(kErrorOutOfMemory);
  }
}

bool ConditionHolds(ShortStr& condition, uint8_t mode) {
  if (condition.empty()) return true;
  uint8_t state = 0;
  bool flag = false;
  int16_t e = EvaluateSelectionCode(condition, mode, state, flag);
  return e <= 0 && flag;
}

void RunSubBody(const TLevel& level) {
  InterpState& s = S();
  int rounds = 0;
  do {
    RunCode(level.body, s.result, level.mask);
  } while (!J().stop && LayoutHasContinuation() && ++rounds < 1000);
  LayoutDropContinuation();
}

// One record (top level) with every combination of its linked records.
int16_t RunCombinations(TLevel& level, int primary) {
  LanguageContext& c = LanguageCtx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  TRelationMask linked = (level.mask | level.condMask) & ~Bit(primary);
  int16_t e = ReadLinkedRecords(primary, level.top, linked);
  if (e != 0) return e;
  TRelationMask missing = c.linkedReads.noMatch & ~c.linkedReads.optional;
  if (missing & (level.mask | level.condMask)) return 0;
  bool single = linked == 0;
  do {
    if (BreakRequested()) break;
    if (!ConditionHolds(level.condition, kSelRunMode)) continue;
    if (level.collecting) {
      CollectSortKey(level);
    } else if (level.top) {
      if (H(jh::kDeferredPage)) StartPage();
      if (s.letterMode) {
        if (!H(jh::kPageFresh)) NewPage();
        H(jh::kPageFresh) = 0;
      }
      CheckGroup(false);
      RunSubBody(level);
    } else {
      int saved = c.tables.primary;
      int first = FirstLinkedRelationInSet(level.mask & ~Bit(saved));
      if (first) c.tables.primary = first;
      RunSubBody(level);
      c.tables.primary = saved;
    }
  } while (!single && !j.stop && !s.exitFlag && ReadNextLinkedCombination(LinkedReadPosition(0)));
  return 0;
}

void IterateRecords(TLevel& level) {
  LanguageContext& c = LanguageCtx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  int h = c.tables.primary;
  TZemTable* t = Relation(h);
  bool savedExit = s.exitFlag;
  s.exitFlag = false;
  uint8_t savedAccess = t ? t->accessMode : 0;
  if (!level.top) {
    // A linked read that could not be had stops the job with its error: the
    // level is not run without its records.
    if (int16_t e = RunCombinations(level, h); e != 0) {
      c.compiler.runStatus = e;
      j.stop = true;
    }
  } else if (t) {
    uint8_t savedIndex = 0, savedMode = 0;
    if (!level.condition.empty()) ChooseIndexForSelection(level.condition, savedIndex, savedMode);
    bool forwards = j.pageBlock[pb::kForwards] != 0;
    bool end = false;
    int16_t error = 0;
    for (int32_t n = FirstRecordNo(h, forwards, end); !end && error == 0;
         n = NextRecordNo(h, forwards, end)) {
      if (s.exitFlag || j.stop || BreakRequested()) break;
      NetKeepAliveSometimes();
      Relation(h)->currentRecord = n;
      error = RunCombinations(level, h);
      if (s.exitFlag || j.stop) break;
    }
    // An index step whose lock gave way ends the job with the lock error,
    // not with the last group as if the table ended there.
    if (end && error == 0 && StepGaveWay()) {
      error = kNetLockingError;
      j.stop = true;
    }
    if (!level.condition.empty()) RestoreAccessAfterIndexChoice(savedIndex, savedMode);
    if (!j.stop && !level.collecting) {
      // The last group's footer: G_alt holds the group it closes, as in the
      // footers at the group changes.
      if (H(jh::kGroupHeader) && j.hasPrevious && H16(jh::kGroupVariable) != 0) {
        int old = GroupOldVariable();
        if (old) SetVariable(old, s.previousGroup, 0);
      }
      RunSection(sec::kGroupFooter);
      if (!H(jh::kGroupHeader)) CheckGroup(true);
    }
    if (error != 0) {
      c.compiler.runStatus = error;
      j.stop = true;
    }
  }
  if (Relation(h)) Relation(h)->accessMode = savedAccess;
  s.exitFlag = savedExit;
}

// Runs the bodies in the order of the collected sort keys.
void IterateSorted(TLevel& level) {
  LanguageContext& c = LanguageCtx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  int savedPrimary = c.tables.primary;
  int h = level.relation && Relation(level.relation) ? level.relation : savedPrimary;
  c.tables.primary = h;
  bool savedExit = s.exitFlag;
  s.exitFlag = false;
  SortRewind();
  uint8_t key[kMaxKeyBytes] = {};
  while (!SortAtEnd() && !j.stop && !s.exitFlag && !BreakRequested()) {
    NetKeepAliveSometimes();
    SortReadNext(key);
    Relation(h)->currentRecord = int32_t(LoadU32(key));
    if (int16_t e = ReadLinkedRecords(h, true, (level.mask | level.condMask) & ~Bit(h)); e != 0) {
      // No end of the sorted records: the job stops with the read's error.
      c.compiler.runStatus = e;
      j.stop = true;
      break;
    }
    if (H(jh::kDeferredPage)) StartPage();
    if (level.top) {
      if (s.letterMode) {
        if (!H(jh::kPageFresh)) NewPage();
        H(jh::kPageFresh) = 0;
      }
      CheckGroup(false);
    }
    RunSubBody(level);
  }
  if (!j.stop) {
    if (H(jh::kGroupHeader) && j.hasPrevious && H16(jh::kGroupVariable) != 0) {
      int old = GroupOldVariable();
      if (old) SetVariable(old, s.previousGroup, 0);
    }
    RunSection(sec::kGroupFooter);
    if (!H(jh::kGroupHeader)) CheckGroup(true);
  }
  c.tables.primary = savedPrimary;
  s.exitFlag = savedExit;
}

int32_t RunSubLevel(int32_t operandPos, const uint8_t* operand) {
  LanguageContext& c = LanguageCtx();
  JobSourceState& j = c.jobSource;
  auto rec = [&](int offset) { return operand + (offset - kSubRecordCodeStart); };
  int32_t end = LoadI32(rec(kSubRecordEnd));
  int conditionLength = *rec(kSubRecordCondition);
  TLevel level;
  level.body = operandPos + kSubRecordFixedBytes + 1 + conditionLength;
  level.mask = LoadU64(rec(kSubRecordMask));
  level.condMask = LoadU64(rec(kSubRecordConditionMask));
  int primary = c.tables.primary;
  level.top = *rec(kSubRecordTop) != 0;
  if (level.top && c.compiler.programMode && level.mask != 0 && !(level.mask & Bit(primary)))
    level.top = false;
  if (level.top) level.mask |= Bit(primary);
  if (*rec(kSubRecordComputed)) {
    ShortStr text;
    if (*rec(kSubRecordMain)) {
      text = SelectionText();
    } else {
      ShortStr code = ShortStr::FromPascal(rec(kSubRecordCondition));
      int32_t kind = 0;
      uint8_t value[kValueBufferSize] = {};
      int16_t e = EvaluateSeparatedExpressions(code, kRunMode, kind, value);
      if (e <= 0 && kind != kValueText) {
        e = kErrorNotText;
        ReportEngineErrorArg(e, KindMismatchText(kind, kValueText));
      }
      if (e > 0) {
        c.compiler.runStatus = e;
        j.stop = true;
        return end;
      }
      text = ValueText(value);
    }
    if (!text.empty()) {
      TRelationMask mask = 0;
      ShortStr code;
      int16_t e = TokenizeCondition(text, code, mask);
      if (e > 0) {
        c.compiler.runStatus = e;
        j.stop = true;
        return end;
      }
      level.condition = code;
      level.condMask |= mask;
    }
  } else {
    level.condition = ShortStr::FromPascal(rec(kSubRecordCondition));
  }
  TRelationMask all = level.mask | level.condMask;
  if (all == 0) return end;
  bool open = true;
  for (int h = 0; h < 64; ++h)
    if ((all & Bit(h)) && !Relation(h)) open = false;
  if (!open) {
    ReportEngineError(kErrorTableNameExpected);
    c.compiler.runStatus = kErrorTableNameExpected;
    j.stop = true;
    return end;
  }
  level.relation = *rec(kSubRecordRelation);
  bool sorted = *rec(kSubRecordSorted) != 0;
  if (sorted) {
    std::memcpy(level.key.data(), rec(kSubRecordKey), kSubRecordKeySize);
    level.keyLength = LoadU16(rec(kSubRecordKeyLength));
  }
  PushAllRelationStates();
  ResetStatistics(0, false, level.mask);
  {
    // The level's relations, those of its condition and their parents are
    // held for reading: a set that gives way stops the job with the lock
    // error, and no record of the level is run without its locks.
    NetReadLocksInSet locks(CloseOverParents(level.mask | level.condMask));
    if (!locks.Held()) {
      c.compiler.runStatus = kNetLockingError;
      j.stop = true;
    } else if (sorted) {
      SortBeginNested();
      SortSetContext(level.key.data());
      level.collecting = true;
      IterateRecords(level);
      level.collecting = false;
      // Short of memory the job has stopped with 99 and no body runs.
      if (!level.shortOfMemory) {
        SortRecords([](const void* a, const void* b, void* context) {
          return CompareKeysAnsi(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b),
                                 context);
        });
        IterateSorted(level);
      }
      SortEndNested();
    } else {
      IterateRecords(level);
    }
  }
  PopAllRelationStates();
  UpdateStatistics(level.mask | 1);
  // A nested level whose lock gave way stops the levels around it too.
  const bool gaveWay = !level.top && c.compiler.runStatus == kNetLockingError;
  if (!j.breakCheck && !gaveWay) j.stop = false;
  return end;
}

}  // namespace

// The job run ----------------------------------------------------------------------

void RunJob() {
  LanguageContext& c = LanguageCtx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  TRestore<int32_t> depth(s.jobDepth, s.jobDepth + 1);
  j.groupValue.fill(255);
  if (j.sections[sec::kGroupFooter]) H(jh::kGroupHeader) = 1;
  H(jh::kGeometryFetched) = 0;
  H(jh::kOutputStarted) = 0;
  SetH16(jh::kBandCounter, 0);
  c.layout.pageBreak = &PageBreakCallback;
  TRestore<uint8_t> sideEffects(c.hostProcs.sideEffectsAllowed, 1);
  s.letterMode = false;
  s.line = 0;
  j.charWidth = j.charHeight = 0;
  j.firstGroup = true;
  j.hasPrevious = false;
  s.previousGroup = TVarValue{};
  DefineDefaultFonts();
  SetSystemVariableNumber(5, 1);
  SetSystemVariableNumber(4, 1);
  H(jh::kPageFresh) = 0;
  if (c.compiler.programMode) {
    StartPage();
    s.lastKind = RunCode(1, s.result, 0);
    FreeFonts();
  } else {
    RunSection(sec::kMain);
    if (!H(jh::kDeferredPage))
      StartPage();
    else if (!H(jh::kOutputStarted))
      StartOutput();
    RunSection(sec::kProlog);
    s.letterMode = !j.header[jh::kReportMode];
    H(jh::kPageFresh) = s.letterMode ? 1 : 0;
    RunSection(sec::kData);
    if (!H(jh::kOutputStarted) && !BreakRequested()) StartOutput();
    s.letterMode = false;
    RunSection(sec::kEpilog);
    EndPage(true, H(jh::kFooterFlag) != 0);
    LayoutFreeTables();
    FreeFonts();
  }
}

void ExecuteJobBody() {
  LanguageContext& c = LanguageCtx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  j.stop = false;
  bool lenient = c.vars.lenientMode;
  ShortStr selection = SelectionText();
  int openCount = OpenRelationCount();
  int primary = c.tables.primary;
  int32_t line = s.line;
  RunJob();
  s.line = line;
  if (OpenRelationCount() > openCount) CloseRelationsFrom(openCount + 1);
  c.vars.lenientMode = lenient;
  SetSelectionText(selection);
  j.stop = false;
  // The job's work is done; a tree that gives way here stays unbuilt and the
  // next read with links builds it again and answers the error.
  if (c.tables.primary != primary && Relation(primary)) (void)SetPrimaryAndBuildLinks(primary);
}

// Output file and programs ------------------------------------------------------------

bool OpenJobOutputFile(const ShortStr& path) {
  CloseJobOutputFile();
  std::string name = path.str();
  for (char& ch : name)
    if (ch == '\\') ch = '/';
  const int fd = platform::Os().Open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  S().outputFile = fdopen(fd, "wb");
  if (!S().outputFile) platform::Os().Close(fd);
  return S().outputFile != nullptr;
}

void CloseJobOutputFile() {
  InterpState& s = S();
  if (s.outputFile) std::fclose(s.outputFile);
  s.outputFile = nullptr;
}

}  // namespace zem
