#include "engine/language/formulas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/uppercas.h"
#include "engine/language/language_context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "engine/storage/real48.h"
#include "engine/storage/records.h"
#include "engine/storage/zemutils.h"

namespace zem {

namespace {

constexpr int16_t kErrIllegalLink = 16;
constexpr int16_t kErrSyntax = 25;
constexpr int16_t kErrOverflow = 43;
constexpr int16_t kErrTypes = 44;

TRelationMask Bit(int h) {
  return TRelationMask(1) << h;
}

// Makes h the primary relation with its link tree: 0, 110 when the tree gave
// way (the primary as it was), else 16 (the tree cannot be built).
int16_t MakePrimaryWithLinks(int h) {
  auto set = LanguageCtx().zemutils.procs.SetPrimaryAndBuildLinks;
  if (!(set ? set(h) : SetPrimaryAndBuildLinks(h))) return kNetLockingError;
  return LinkStatus() == 0 ? 0 : kErrIllegalLink;
}

// A previous tree that gives way leaves h's, complete: the next read with
// links builds it again.
void RestorePrimaryWithLinks(int h) {
  if (h == 0) {
    LanguageCtx().tables.primary = 0;
    (void)BuildLinkTree();
    return;
  }
  (void)SetPrimaryAndBuildLinks(h);
}

// One pass over the formulas: 0 or the error that ends the evaluation.
int16_t EvaluationPass(int h, bool existing) {
  TZemTable& t = *Relation(h);
  for (TFormulaEntry& e : t.formulas) {
    if (e.tokenCode.empty() || e.fieldNo < 1 || e.fieldNo > t.fieldCount) continue;
    const TFieldDescriptor& f = t.Field(e.fieldNo);
    if (existing && (f.typeByte & kFlagFormulaNewOnly)) continue;
    int32_t kind = 0;
    int16_t error = EvaluateTokenCode(e.tokenCode, kind);
    uint8_t value[kValueBufferSize];
    std::memcpy(value, SharedResultValue(), kValueBufferSize);
    if (error == kErrOverflow) {
      error = 0;
      kind = kValueNumber;
      SetValueNumber(value, 0);
    }
    if (error > 0) return error;
    uint8_t type = f.TypeCode();
    if (!FieldAcceptsValueKind(type, kind)) {
      SetErrorArgument(KindMismatchText(kind, FieldValueKind(type)).view());
      SetExpressionError(kErrTypes, 255, e.text, true);
      return kErrTypes;
    }
    // A link text whose look-up gave way: the record is not stored.
    if (int16_t stored = StoreFieldValue(h, e.fieldNo, kind, value); stored != 0) return stored;
  }
  return 0;
}

// The formulas tokenized afresh with h as the primary relation; mask gets
// the relations they read. Texts that do not tokenize leave their code empty.
void TokenizeFormulas(int h, TZemTable& t, TRelationMask& mask) {
  // Names without a relation are the relation's own, whatever relation the
  // caller's expressions stand in.
  TokenizerState& tz = LanguageCtx().tokenizer;
  const int savedRelation = tz.currentRelation;
  tz.currentRelation = h;
  for (TFormulaEntry& e : t.formulas) {
    ShortStr code = e.text;
    if (TokenizeExpression(code, mask) != 0) {
      e.tokenCode = ShortStr();
      ReportEngineError(kErrSyntax, ShortStr());
      continue;
    }
    e.tokenCode = code;
  }
  tz.currentRelation = savedRelation;
}

int16_t EvaluateChain(int h, bool existing) {
  TZemTable& t = *Relation(h);
  t.recordBuffer.resize(size_t(t.recordLength));
  std::vector<uint8_t> before = t.recordBuffer;
  TRelationMask mask = 0;
  TokenizeFormulas(h, t, mask);
  TRelationMask locked = mask ^ Bit(h);
  // Without the read locks of the relations the formulas read, their values
  // would be made of whatever those relations hold meanwhile: nothing is
  // evaluated, and the caller stores nothing (the lock reported the error).
  if (!NetLockReadInSet(locked)) return kNetLockingError;
  int16_t result = 0;
  for (int pass = 1; pass <= t.fieldCount; ++pass) {
    result = EvaluationPass(h, existing);
    if (result != 0 || !FormulaFieldsChanged(h, before.data())) break;
    before = t.recordBuffer;
  }
  NetUnlockReadInSet(locked);
  return result;
}

// Writes the value of an index key expression into its key part.
int16_t KeyExpressionPart(int h, const ShortStr& text, const uint8_t* record, int32_t recordNo,
                          uint8_t* part, const TKeyPart& p) {
  std::memset(part, 0, p.length);
  TZemTable* tp = Relation(h);
  if (!tp) return 6;
  TZemTable& t = *tp;
  // The expression reads the record the key is built for, which need not be
  // the record buffer (an old image, a record read for an index build).
  std::vector<uint8_t> savedBuffer;
  const bool foreign = record != t.recordBuffer.data();
  if (foreign) {
    savedBuffer = t.recordBuffer;
    t.recordBuffer.assign(record, record + t.recordLength);
  }
  const int32_t savedRecord = t.currentRecord;
  t.currentRecord = recordNo;
  uint8_t value[kValueBufferSize] = {};
  int32_t kind = 0;
  int16_t status = EvaluateOnRelation(h, text, value, kind, true);
  t.currentRecord = savedRecord;
  if (foreign) t.recordBuffer = std::move(savedBuffer);
  if (status > 0) return status;
  if (p.type == kFieldFloat) {
    if (kind == kValueNumber) std::memcpy(part, value, std::min<size_t>(p.length, 8));
  } else if (kind == kValueText && p.length > 0) {
    int n = std::min<int>(value[0], p.length - 1);
    part[0] = uint8_t(n);
    std::memcpy(part + 1, value + 1, size_t(n));
  }
  return 0;
}

int16_t EvaluateFormulasProc(int h, bool existing) {
  return EvaluateFieldFormulas(h, existing);
}

}  // namespace

void InstallFieldFormulas(LanguageContext& c) {
  c.records.procs.evaluateFieldFormulas = EvaluateFormulasProc;
  c.indexes.procs.evaluateIndexExpression = KeyExpressionPart;
}

int16_t EvaluateFieldFormulas(int h, bool existing) {
  TZemTable* tp = Relation(h);
  if (!tp || tp->formulas.empty()) return 0;
  const int previous = LanguageCtx().tables.primary;
  const bool switched = previous != h;
  if (switched) {
    PushRelationState(previous);
    // Without h's tree no formula runs: the caller stores nothing.
    if (int16_t e = MakePrimaryWithLinks(h); e != 0) {
      if (e != kNetLockingError) RestorePrimaryWithLinks(previous);
      PopRelationState(previous);
      return e;
    }
  }
  OpenVariableSection();
  int16_t result = 0;
  {
    // Formulas come with the table file.
    StoredExpressionScope stored;
    result = EvaluateChain(h, existing);
  }
  CloseVariableSection();
  if (switched) {
    RestorePrimaryWithLinks(previous);
    PopRelationState(previous);
  }
  return result;
}

bool FormulaFieldsChanged(int h, const uint8_t* before) {
  TZemTable& t = *Relation(h);
  for (const TFormulaEntry& e : t.formulas) {
    if (e.fieldNo < 1 || e.fieldNo > t.fieldCount) continue;
    ShortStr now = FormatFieldValue(t, e.fieldNo, t.recordBuffer.data(), t.Fields());
    ShortStr was = FormatFieldValue(t, e.fieldNo, before, t.Fields());
    if (now.view() != was.view()) return true;
  }
  return false;
}

int16_t EvaluateOnRelation(int h, const ShortStr& text, uint8_t* value, int32_t& kind,
                           bool evaluate) {
  TableState& ts = LanguageCtx().tables;
  TokenizerState& tz = LanguageCtx().tokenizer;
  const uint8_t previous = ts.primary;
  const int savedRelation = tz.currentRelation;
  ts.primary = uint8_t(h);
  tz.currentRelation = h;
  ShortStr code;
  int stop = 0;
  TRelationMask mask = 0;
  int16_t status = TokenizeText(text, code, stop, mask);
  tz.currentRelation = savedRelation;
  kind = 0;
  if (evaluate && status == 0) {
    // Index expressions and the field texts of memo and picture elements
    // come with table and form files.
    StoredExpressionScope stored;
    TZemTable& t = *Relation(h);
    const uint8_t mode = t.accessMode;
    t.accessMode = kAccessRecordOrder;
    status = EvaluateTokenCode(code, kind);
    std::memcpy(value, SharedResultValue(), kValueBufferSize);
    t.accessMode = mode;
    if (status == kErrOverflow) {
      kind = kValueNumber;
      SetValueNumber(value, 0);
    }
    if (t.version < 2 && kind == kValueNumber) {
      uint8_t real[6];
      DoubleToReal48(ValueNumber(value), real);
      std::memcpy(value, real, sizeof real);
    } else if (t.version < 2 && kind == kValueText) {
      ShortStr s = ValueText(value);
      AnsiToOemStr(s);
      SetValueText(value, s);
    }
  }
  if (status == kErrOverflow) status = 0;
  ts.primary = previous;
  return status;
}

}  // namespace zem
