// Expressions, selections and macro execution for a host: checking and
// analysing an expression written against a cursor's relation, token code
// made once and evaluated on a cursor many times, macro text run with the
// host's commands, selections compiled and tested for a cursor's record, and
// the checks of static-link, index and format descriptions.
//
// The cursor argument of the tokenizing exports and of ZemSolve and
// ZemExecMacro is a cursor handle; 0 gives none (the primary relation as it
// is; for ZemSolve and ZemExecMacro the current cursor). Any other handle
// that names no cursor answers -101.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/api/api_context.h"
#include "engine/api/frame.h"
#include "engine/api/relations.h"
#include "engine/base/common.h"
#include "engine/base/dynstr.h"
#include "engine/base/stacklib.h"
#include "engine/language/builtins.h"
#include "engine/language/hostprocs.h"
#include "engine/language/selection.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokens.h"
#include "engine/language/vellexec.h"
#include "engine/language/zem02.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "zemcore.h"

namespace zem {

namespace {

constexpr int16_t kBadCursor = -101;
constexpr int kMaxDecimals = 11;
constexpr int kShortFieldCode = 3;  // {relation, int16 field}
constexpr int16_t kErrIllegalCharacter = 45;
constexpr uint8_t kModToken = 153, kDivToken = 154;

ShortStr TextIn(const char* text) {
  if (!text) return ShortStr();
  return ShortStr(std::string_view(text, strnlen(text, 255)));
}

// Host token code: a length byte and that many bytes.
ShortStr CodeIn(const uint8_t* code) {
  if (!code) return ShortStr();
  return ShortStr::FromPascal(code);
}

void CodeOut(const ShortStr& code, uint8_t* buffer) {
  if (buffer) std::memcpy(buffer, code.pascal(), size_t(code.len()) + 1);
}

// The cursor argument: 0 none, else a cursor (null for a bad handle).
bool CursorArgument(int8_t h, TTableCursor*& c) {
  c = nullptr;
  if (h == 0) return true;
  c = CursorOf(h);
  return c != nullptr;
}

// The side-effects switch on for the duration of a run.
class SideEffectsOn {
 public:
  SideEffectsOn() : saved_(Ctx().hostProcs.sideEffectsAllowed) {
    Ctx().hostProcs.sideEffectsAllowed = 1;
  }
  ~SideEffectsOn() { Ctx().hostProcs.sideEffectsAllowed = saved_; }
  SideEffectsOn(const SideEffectsOn&) = delete;
  SideEffectsOn& operator=(const SideEffectsOn&) = delete;

 private:
  uint8_t saved_;
};

// While tokenizing: the cursor's relation is primary, the previous primary
// relation comes back afterwards. Built() false: the tree gave way (error
// 110), the previous primary stays and nothing is to be tokenized.
class PrimaryForTokenizing {
 public:
  explicit PrimaryForTokenizing(const TTableCursor* c) : saved_(Ctx().tables.primary) {
    if (c && c->relation != saved_) {
      changed_ = SetPrimaryAndBuildLinks(c->relation);
      built_ = changed_;
    }
  }
  ~PrimaryForTokenizing() {
    // A previous tree that gives way leaves the cursor's, complete.
    if (changed_ && saved_ != 0 && saved_ <= OpenRelationCount())
      (void)SetPrimaryAndBuildLinks(saved_);
  }
  bool Built() const { return built_; }
  PrimaryForTokenizing(const PrimaryForTokenizing&) = delete;
  PrimaryForTokenizing& operator=(const PrimaryForTokenizing&) = delete;

 private:
  int saved_;
  bool changed_ = false;
  bool built_ = true;
};

// Tokenizes text: 0, or the 1-based position of the error.
int16_t Tokenize(const ShortStr& text, ShortStr& code, TRelationMask& mask,
                 TCodeSourceMap* map = nullptr) {
  int stop = 0;
  mask = 0;
  if (TokenizeText(text, code, stop, mask, map) == 0) return 0;
  int16_t position = ExpressionErrorRecord().position;
  return position > 0 ? position : int16_t(std::max(stop, 1));
}

// A check found error at a code position: the expression-error record names
// the host's text and the position in it (plus offset) of the token where the
// error arose, not the code's rendering.
void RecordCheckError(int16_t error, const ShortStr& text, const TCodeSourceMap& map,
                      int codePosition, int offset = 0) {
  SetExpressionError(error, map.SourcePosition(codePosition) + offset, text, true);
}

// Checks code as a run would take it: expressions separated by ";", each
// evaluated in check mode (undetermined values count as valid). 0 or the
// error, recorded at its position in text.
int16_t CheckAsRun(const ShortStr& code, const ShortStr& text, const TCodeSourceMap& map,
                   int offset = 0) {
  int32_t kind = 0;
  uint8_t value[kValueBufferSize] = {};
  int16_t error = EvaluateSeparatedExpressions(code, 0, kind, value);
  if (error <= 0) return 0;
  RecordCheckError(error, text, map, Ctx().eval.errorCodePosition, offset);
  return error;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The expression inside the brackets of an index description "(...)" as the
// description's parser takes it, and the number of characters of text before
// it; an empty part for a description of fields.
int IndexExpressionPart(const ShortStr& text, std::string_view& part) {
  std::string_view s = text.view().substr(0, std::min<size_t>(50, size_t(text.len())));
  size_t open = s.find_first_not_of(' ');
  part = {};
  if (open == std::string_view::npos || s[open] != '(') return 0;
  size_t close = s.rfind(')');
  if (close == std::string_view::npos || close <= open) return 0;
  size_t from = s.find_first_not_of(' ', open + 1);
  if (from == std::string_view::npos || from >= close) return 0;
  part = TrimBlanks(s.substr(from, close - from));
  return int(from);
}

// Tokenizes an index expression part as the index layer does: the relation
// current, expression variables adding their relations.
int16_t TokenizeIndexPart(int relation, const ShortStr& text, ShortStr& code, TCodeSourceMap& map) {
  TokenizerState& s = Ctx().tokenizer;
  int savedRelation = s.currentRelation;
  bool savedIndex = s.indexDescription;
  s.currentRelation = relation;
  s.indexDescription = true;
  int stop = 0;
  TRelationMask mask = 0;
  int16_t error = TokenizeText(text, code, stop, mask, &map);
  s.currentRelation = savedRelation;
  s.indexDescription = savedIndex;
  return error;
}

// The cursor's state lent to its relation for an evaluation: the relation's
// state is saved, the cursor's record, position and access order loaded, and
// the relation's mark list becomes the cursor's access marks until the end.
class SolveCursor {
 public:
  explicit SolveCursor(TTableCursor& c) : cursor_(&c), relation_(c.relation) {
    TZemTable& t = *Relation(relation_);
    serial_ = t.serial;
    exceptions_ = std::uncaught_exceptions();
    PushRelationState(relation_);
    afterPush_ = StateStackTop();
    savedMarks_ = t.marks;
    t.marks = c.accessMarks;
    MarkListInit(c.accessMarks);
    PutCursorStateWithoutRange(c);
  }
  ~SolveCursor() {
    TZemTable* t = Relation(relation_);
    bool same = t && t->serial == serial_;
    TTableCursor* c = nullptr;
    for (int h = 1; h <= kMaxCursors; ++h)
      if (CursorOf(h) == cursor_) c = cursor_;
    if (same) {
      // The marks go back to the cursor (or with a deleted cursor, away).
      if (c)
        c->accessMarks = t->marks;
      else
        MarkListClear(t->marks);
      t->marks = savedMarks_;
    } else {
      MarkListClear(savedMarks_);
    }
    try {
      if (std::uncaught_exceptions() > exceptions_ && !StateStackUnwindTo(afterPush_)) return;
      if (same)
        PopRelationState(relation_);
      else
        DiscardRelationState();
    } catch (...) {
    }
  }
  SolveCursor(const SolveCursor&) = delete;
  SolveCursor& operator=(const SolveCursor&) = delete;

 private:
  TTableCursor* cursor_;
  int relation_;
  uint32_t serial_ = 0;
  int exceptions_ = 0;
  TStateEntry* afterPush_ = nullptr;
  TMarkList savedMarks_{};
};

// The short form {relation, int16 field} of one field reference.
bool ShortFieldCode(const ShortStr& code, int& relation, int& field) {
  if (code.len() != kShortFieldCode) return false;
  relation = code.at(1);
  field = Get16(code, 2);
  TZemTable* t = relation <= OpenRelationCount() ? Relation(relation) : nullptr;
  return t && field >= 1 && field <= t->fieldCount;
}

ShortStr NumberText(double value, int32_t decimals, char decimalChar) {
  int d = int(std::clamp<int32_t>(decimals, 0, kMaxDecimals));
  return FormatNumberText(0, d, 0, value, ' ', decimalChar);
}

// The value of a run as the host's text.
ShortStr ResultText(int32_t kind, const uint8_t* value, int32_t decimals, char decimalChar) {
  if (kind == kValueText) return ValueText(value);
  if (kind == kValueNone) return ShortStr();
  return NumberText(ValueNumber(value), decimals, decimalChar);
}

// Whether the code from p to end does nothing but read fields of relation r
// and compute with them and constants: numbers and texts joined by
// arithmetic, signs, parentheses, substrings, rounding, ";" between
// expressions and the calls of built-ins that read only their arguments
// (IsPureBuiltin), Choice among them. Such code reads nothing of the relation
// but its record buffer, and writes nothing. Nested code (Choice's arguments)
// must end after an operand.
bool ReadsOnlyRecordIn(const uint8_t* p, const uint8_t* end, int r, bool nested) {
  bool operand = true;  // an operand comes next
  while (p < end) {
    uint8_t token = *p++;
    if (operand) {
      switch (token) {
        case '(':
        case '+':
        case '-':
          continue;
        case tok::kByte:
          p += 1;
          break;
        case tok::kWord:
          p += 2;
          break;
        case tok::kReal:
          p += 8;
          break;
        case tok::kText:
          if (p >= end) return false;
          p += 1 + *p;
          break;
        case tok::kField:
          if (end - p < 3 || p[0] != r) return false;
          p += 3;
          break;
        case tok::kChoice: {
          // 213, L, q[1..L], the argument code (q[L] - 1 bytes), 0.
          if (!IsPureBuiltin(0, token) || p >= end) return false;
          int count = *p++;
          if (count < 2 || end - p < count) return false;
          int length = p[count - 1] - 1;
          p += count;
          if (length < 1 || end - p <= length || p[length] != 0) return false;
          if (!ReadsOnlyRecordIn(p, p + length, r, true)) return false;
          p += length + 1;
          break;
        }
        default:
          // A built-in function: its code, then '(' and its first argument.
          if (token < 200 || token > 209 || end - p < 2 || !IsPureBuiltin(token, p[0]) ||
              p[1] != '(')
            return false;
          p += 2;
          continue;
      }
      if (p > end) return false;
      operand = false;
      continue;
    }
    switch (token) {
      case ')':
      case ']':
        continue;
      case '+':
      case '-':
      case '*':
      case '/':
      case kModToken:
      case kDivToken:
      case '[':
      case ',':
      case ';':
        operand = true;
        continue;
      default:
        return false;
    }
  }
  return !nested || !operand;
}

// The verdict depends on the code and the relation alone; the last one is
// kept, as hosts solve the same code on record after record.
bool ReadsOnlyRecordOf(const ShortStr& code, int r) {
  thread_local struct {
    uint8_t code[256];
    int relation = 0;  // none yet
    bool verdict = false;
  } last;
  const uint8_t* bytes = code.pascal();
  size_t n = size_t(code.len()) + 1;
  if (last.relation == r && std::memcmp(last.code, bytes, n) == 0) return last.verdict;
  last.verdict = ReadsOnlyRecordIn(bytes + 1, bytes + n, r, false);
  std::memcpy(last.code, bytes, n);
  last.relation = r;
  return last.verdict;
}

// The cursor's record buffer lent to its relation (by exchange) for code that
// reads nothing else.
class LentRecord {
 public:
  LentRecord(TTableCursor& c, TZemTable& t) : c_(c), t_(t) {
    c_.recordBuffer.swap(t_.recordBuffer);
  }
  ~LentRecord() { c_.recordBuffer.swap(t_.recordBuffer); }
  LentRecord(const LentRecord&) = delete;
  LentRecord& operator=(const LentRecord&) = delete;

 private:
  TTableCursor& c_;
  TZemTable& t_;
};

// Runs code on the cursor: its relation primary (the current cursor cleared
// while another relation was primary), relations opened by the run closed
// afterwards. Code that only reads the record gets the cursor's record and
// nothing else of its state: it reads and changes nothing else.
int16_t RunOnCursor(TTableCursor& c, const ShortStr& code, int32_t& kind, uint8_t* value) {
  TZemTable& t = *Relation(c.relation);
  size_t length = size_t(std::max<int16_t>(t.recordLength, 0));
  if (t.recordBuffer.size() == length && c.recordBuffer.size() == length &&
      ReadsOnlyRecordOf(code, c.relation)) {
    LentRecord lent(c, t);
    return EvaluateSeparatedExpressions(code, kRunMode, kind, value);
  }
  SolveCursor lent(c);
  FrameState& fs = Ctx().frame;
  int savedPrimary = Ctx().tables.primary;
  uint8_t savedCurrent = fs.currentCursor;
  bool changed = savedPrimary != c.relation;
  if (changed) {
    // A tree that gives way runs nothing (error 110).
    if (!SetPrimaryAndBuildLinks(c.relation)) return kNetLockingError;
    fs.currentCursor = 0;
  }
  int openBefore = OpenRelationCount();
  int16_t error = 0;
  {
    SideEffectsOn effects;
    error = EvaluateSeparatedExpressions(code, kRunMode, kind, value);
  }
  FlushDeferredHeaders();
  if (OpenRelationCount() > openBefore) CloseRelationsDownTo(openBefore + 1);
  if (changed && fs.currentCursor == 0 && savedPrimary != 0 &&
      savedPrimary <= OpenRelationCount()) {
    // A previous tree that gives way leaves the cursor's, complete.
    if (SetPrimaryAndBuildLinks(savedPrimary)) fs.currentCursor = savedCurrent;
  }
  return error;
}

// Macro code without any cursor (ZemExecMacro with 0 while no cursor is
// current): host commands and expressions that read no record.
int16_t RunWithoutCursor(const ShortStr& code, int32_t& kind, uint8_t* value) {
  int openBefore = OpenRelationCount();
  int16_t error = 0;
  {
    SideEffectsOn effects;
    error = EvaluateSeparatedExpressions(code, kRunMode, kind, value);
  }
  FlushDeferredHeaders();
  if (OpenRelationCount() > openBefore) CloseRelationsDownTo(openBefore + 1);
  return error;
}

// The cursor of ZemSolve and ZemExecMacro: 0 is the current cursor.
TTableCursor* RunCursor(int8_t h) {
  return CursorOf(h == 0 ? Ctx().frame.currentCursor : h);
}

// Code of the short field form becomes a full field reference.
ShortStr FullCode(const ShortStr& code) {
  int relation = 0, field = 0;
  if (!ShortFieldCode(code, relation, field)) return code;
  ShortStr full;
  full += char(tok::kField);
  full += char(relation);
  full += char(field & 0xFF);
  full += char((field >> 8) & 0xFF);
  return full;
}

// The macro interpreter's state around a run that may raise: the parameter
// stack's top and the evaluator registers come back when it does.
class MacroState {
 public:
  MacroState() : top_(VellStack().Top()), regs_(Ctx().eval.regs) {}
  void Restore() {
    if (VellStack().Top() > top_) VellStack().CutBack(top_);
    Ctx().eval.regs = regs_;
  }

 private:
  uint8_t* top_;
  TEvalRegisters regs_;
};

int16_t SolveOnCursor(int8_t h, const ShortStr& code, ShortStr& text, int32_t decimals) {
  TTableCursor* c = RunCursor(h);
  if (!c) return kBadCursor;
  TZemTable& t = *Relation(c->relation);
  int relation = 0, field = 0;
  bool shortForm = ShortFieldCode(code, relation, field);
  if (shortForm && relation == c->relation) {
    TFieldValue v;
    int kind = GetFieldTyped(field, c->recordBuffer.data(), t.Fields(), t.version, v);
    text = kind == kValueText ? v.text : NumberText(v.number, decimals, Ctx().common.decimalChar);
    return 0;
  }
  int32_t kind = kValueNone;
  // The evaluation writes the bytes of the value it gives (a number's 8 at
  // least).
  uint8_t value[kValueBufferSize];
  std::memset(value, 0, sizeof(double));
  // The host's own expression (a calculated field, a column, a mask's text
  // of its project): it runs as the project's code, with every built-in.
  ShortStr full;
  const ShortStr& run = shortForm ? (full = FullCode(code)) : code;
  int16_t error = RunOnCursor(*c, run, kind, value);
  if (error > 0) return int16_t(-error);
  if (kind == kValueText)
    std::memcpy(text.pascal(), value, size_t(value[0]) + 1);
  else
    text = ResultText(kind, value, decimals, Ctx().common.decimalChar);
  return 0;
}

}  // namespace
}  // namespace zem

using zem::ShortStr;
using zem::TTableCursor;

// ---- Expressions ----

extern "C" ZEM_EXPORT int16_t ZemCheckExpression(ZemTableHandle cursor, const char* text) {
  return zem::RunExport([&]() -> int16_t {
    TTableCursor* c = nullptr;
    if (!zem::CursorArgument(cursor, c)) return zem::kBadCursor;
    zem::PrimaryForTokenizing primary(c);
    if (!primary.Built()) return int16_t(-zem::kNetLockingError);
    ShortStr source = zem::TextIn(text);
    ShortStr code;
    zem::TRelationMask mask = 0;
    zem::TCodeSourceMap map;
    if (int16_t position = zem::Tokenize(source, code, mask, &map)) return position;
    return int16_t(-zem::CheckAsRun(code, source, map));
  });
}

extern "C" ZEM_EXPORT int16_t ZemAnalizeExpression(ZemTableHandle cursor, const char* text,
                                                   int16_t* kind, int64_t* relations) {
  return zem::RunExport([&]() -> int16_t {
    if (kind) *kind = 3;
    if (relations) *relations = 0;
    TTableCursor* c = nullptr;
    if (!zem::CursorArgument(cursor, c)) return zem::kBadCursor;
    zem::PrimaryForTokenizing primary(c);
    if (!primary.Built()) return int16_t(-zem::kNetLockingError);
    ShortStr source(zem::TrimBlanks(zem::TextIn(text).view()));
    ShortStr code;
    zem::TRelationMask mask = 0;
    int16_t position = -1;
    std::string_view v = source.view();
    if (!v.empty() &&
        std::all_of(v.begin(), v.end(), [](char ch) { return zem::IsFileNameChar(uint8_t(ch)); })) {
      ShortStr named = ShortStr("$") + v;
      if (zem::Tokenize(named, code, mask) == 0) position = 0;
    }
    if (position != 0) position = zem::Tokenize(source, code, mask);
    if (position != 0) return position;
    if (relations) *relations = int64_t(mask);
    if (kind) {
      if (code.len() == 4 && code.at(1) == zem::tok::kField)
        *kind = 1;
      else if (code.len() >= 2 && code.at(1) == zem::tok::kPath &&
               code.len() == 2 + 3 * (code.at(2) + 1))
        *kind = 2;
    }
    return 0;
  });
}

extern "C" ZEM_EXPORT int16_t ZemTokenize(ZemTableHandle cursor, uint8_t* code, const char* text) {
  return zem::RunExport([&]() -> int16_t {
    TTableCursor* c = nullptr;
    if (!zem::CursorArgument(cursor, c)) return zem::kBadCursor;
    zem::PrimaryForTokenizing primary(c);
    if (!primary.Built()) {
      zem::CodeOut(ShortStr(), code);
      return int16_t(-zem::kNetLockingError);
    }
    ShortStr tokens;
    zem::TRelationMask mask = 0;
    int16_t position = zem::Tokenize(zem::TextIn(text), tokens, mask);
    zem::CodeOut(position == 0 ? tokens : ShortStr(), code);
    return position;
  });
}

extern "C" ZEM_EXPORT int16_t ZemSolve(ZemTableHandle cursor, char* dest, const uint8_t* code,
                                       int16_t maxLen, int32_t decimals) {
  return zem::RunExport([&]() -> int16_t {
    ShortStr text;
    int16_t result = zem::SolveOnCursor(cursor, zem::CodeIn(code), text, decimals);
    if (result == 0) zem::CopyToCallerBuffer(text.view(), dest, maxLen);
    return result;
  });
}

extern "C" ZEM_EXPORT int16_t ZemExecMacro(ZemTableHandle cursor, char* dest, const uint8_t* code,
                                           int16_t maxLen, int32_t decimals) {
  return zem::RunExport([&]() -> int16_t {
    TTableCursor* c = zem::RunCursor(cursor);
    bool noCursor = cursor == 0 && zem::Ctx().frame.currentCursor == 0;
    if (!c && !noCursor) return zem::kBadCursor;
    zem::MacroState state;
    int32_t kind = zem::kValueNone;
    uint8_t value[zem::kValueBufferSize] = {};
    int16_t error = 0;
    try {
      error = c ? zem::RunOnCursor(*c, zem::CodeIn(code), kind, value)
                : zem::RunWithoutCursor(zem::CodeIn(code), kind, value);
    } catch (...) {
      state.Restore();
      throw;
    }
    if (error > 0) return int16_t(-error);
    zem::CopyToCallerBuffer(zem::ResultText(kind, value, decimals, ',').view(), dest, maxLen);
    return 0;
  });
}

// ---- Selections ----

extern "C" ZEM_EXPORT int16_t ZemTokenizeSelection(ZemTableHandle cursor, uint8_t* code,
                                                   const char* text) {
  return zem::RunExport([&]() -> int16_t {
    TTableCursor* c = nullptr;
    if (!zem::CursorArgument(cursor, c)) return zem::kBadCursor;
    zem::PrimaryForTokenizing primary(c);
    if (!primary.Built()) {
      zem::CodeOut(ShortStr(), code);
      return int16_t(-zem::kNetLockingError);
    }
    ShortStr tokens;
    zem::TRelationMask mask = 0;
    int16_t position = zem::Tokenize(zem::TextIn(text), tokens, mask);
    zem::CodeOut(position == 0 ? tokens : ShortStr(), code);
    if (position != 0) return position;
    // The probe leaves a key range on the primary relation's index: the
    // relation's own range comes back.
    zem::TZemTable* t = zem::Relation(zem::Ctx().tables.primary);
    auto low = t ? t->keyRangeLow : std::nullopt;
    auto high = t ? t->keyRangeHigh : std::nullopt;
    int16_t error = zem::ProbeSelectionCode(tokens, zem::kSelProbeMode);
    if (t && t == zem::Relation(zem::Ctx().tables.primary)) {
      t->keyRangeLow = low;
      t->keyRangeHigh = high;
    }
    return error > 0 ? int16_t(-error) : int16_t(0);
  });
}

extern "C" ZEM_EXPORT int16_t ZemEvalSelection(ZemTableHandle cursor, const uint8_t* code) {
  return zem::RunCursorExport(cursor, [&](TTableCursor& c) -> int16_t {
    if (!code) return 0;
    uint8_t state = 0;
    bool satisfied = false;
    int16_t error = 0;
    zem::PutCursorState(c);
    {
      zem::SideEffectsOn effects;
      error = zem::EvaluateHostSelection(code, zem::kSelRunMode, state, satisfied);
    }
    zem::TakeCursorState(c);
    if (error > 0) return int16_t(-error);
    return satisfied ? int16_t(0) : int16_t(std::max<int>(state, 1));
  });
}

// ---- Description checks ----

extern "C" ZEM_EXPORT int16_t ZemCheckStaticLink(const char* text) {
  return zem::RunExport(
      [&]() -> int16_t { return int16_t(-zem::AddStaticLink(zem::TextIn(text), true)); });
}

extern "C" ZEM_EXPORT int16_t ZemCheckIndexDescription(ZemRelationHandle relation,
                                                       const char* text) {
  return zem::RunExport([&]() -> int16_t {
    if (!zem::IsValidRelation(relation)) return -17;
    uint8_t desc[zem::kKeyDescriptionSize + 8] = {};
    zem::Ctx().tokenizer.lastErrorPosition = 0;
    zem::Ctx().common.lastErrorCode = 0;
    ShortStr source = zem::TextIn(text);
    // An expression part is tokenized from the text inside its brackets:
    // positions in it count from there.
    std::string_view expression;
    int offset = zem::IndexExpressionPart(source, expression);
    // The key is computed as a stored expression: a run's error is recorded
    // at its place in the text.
    auto checkAsKeyRun = [&]() -> int16_t {
      ShortStr code;
      zem::TCodeSourceMap map;
      if (zem::TokenizeIndexPart(relation, ShortStr(expression), code, map) != 0) return 25;
      zem::StoredExpressionScope stored;
      return zem::CheckAsRun(code, source, map, offset);
    };
    if (!zem::ParseIndexDescription(relation, source, desc)) {
      int16_t position = zem::Ctx().tokenizer.lastErrorPosition;
      if (position > 0) {
        position = int16_t(position + offset);
        zem::SetExpressionError(zem::ExpressionErrorRecord().code, position, source, true);
        return position;
      }
      int16_t code = zem::Ctx().common.lastErrorCode;  // stored negated
      if (!expression.empty()) {
        int16_t run = checkAsKeyRun();
        if (run > 0 && run != 25) return int16_t(-run);
      }
      return code < 0 ? code : int16_t(-1);
    }
    if (expression.empty()) return 0;
    return int16_t(-checkAsKeyRun());
  });
}

extern "C" ZEM_EXPORT int16_t ZemCheckFormat(const char* text) {
  return zem::RunExport([&]() -> int16_t {
    ShortStr source = zem::TextIn(text);
    ShortStr code;
    zem::TRelationMask mask = 0;
    int stop = 0;
    zem::TCodeSourceMap map;
    if (int16_t error = zem::TokenizeText(source, code, stop, mask, &map)) return int16_t(-error);
    int pos = 1;
    while (pos <= code.len()) {
      uint8_t token = code.at(pos);
      if (token == '(') {
        uint16_t at = uint16_t(pos);
        int16_t status = 0;
        int32_t kind = 0;
        uint8_t value[zem::kValueBufferSize] = {};
        int16_t error = zem::EvaluateExpressionCode(code, at, 0, status, kind, value);
        if (error > 0) {
          zem::RecordCheckError(error, source, map, zem::Ctx().eval.errorCodePosition);
          return int16_t(-error);
        }
        if (at <= pos) ++at;
        pos = at;
      } else if (token == zem::tok::kText) {
        pos += 2 + zem::CodeByte(code, pos + 1);
      } else if (token == zem::tok::kField) {
        pos += 4;
      } else if (token == zem::tok::kPath) {
        pos += 2 + 3 * (zem::CodeByte(code, pos + 1) + 1);
      } else {
        zem::SetErrorArgument(std::string_view());
        zem::SetExpressionError(zem::kErrIllegalCharacter, map.SourcePosition(pos), source, true);
        return -zem::kErrIllegalCharacter;
      }
      for (int k = 0; k < 2; ++k) {
        int16_t error = 0;
        zem::ReadWidthSuffix(code, pos, error);
        if (error) {
          zem::SetErrorArgument(std::string_view());
          zem::RecordCheckError(error, source, map, pos);
          return int16_t(-error);
        }
      }
    }
    return 0;
  });
}

extern "C" ZEM_EXPORT uint8_t ZemGetErrorCheck(void) {
  return zem::RunExportOr<uint8_t>(0,
                                   []() -> uint8_t { return zem::Ctx().vars.lenientMode ? 1 : 0; });
}
