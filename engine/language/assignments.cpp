/*
 * Carries out coded assignment lists, in which each item is a target, an operator and an
 * expression, with commas between items. AppendWithAssignments and ReplaceWithAssignments find the
 * list's relation, let ApplyAssignments store the values into its record buffer, and then write
 * the record. A target reached over links is instead written back to its own relation at once.
 * With checkOnly the same path is walked without storing or writing, which is how
 * CheckAssignmentListOnly tests a list for the compiler.
 */
#include "engine/language/assignments.h"

#include <cstring>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/lowfiles.h"
#include "engine/language/formulas.h"
#include "engine/language/language_context.h"
#include "engine/language/tokens.h"
#include "engine/language/tokentext.h"
#include "engine/language/zem02.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemutils.h"

namespace zem {

namespace {

constexpr int16_t kErrTypes = 44;
constexpr int16_t kErrUnknown = 52;
constexpr int16_t kErrNoOperator = 54;
constexpr int16_t kErrExpected = 56;
constexpr int16_t kErrRelationExpected = 58;
constexpr int16_t kErrIllegalAccess = 87;
constexpr int16_t kErrLocking = 110;

constexpr uint8_t kComma = 44;

TRelationMask Bit(int h) {
  return TRelationMask(1) << h;
}

// Records an error of the list at the token where it arose.
void ReportListError(int16_t error, const ShortStr& code, int position) {
  ReportExpressionError(error, code, 1, true, position);
}

// Whether field n is a part of the key of the index relation h is read by.
bool IsKeyFieldOfCurrentIndex(int h, int n) {
  TZemTable& t = *Relation(h);
  TIndexSlot* s = IndexSlot(h, t.currentIndex);
  if (!s) return false;
  // At most ten key parts are looked at, and a part with field 0 ends the key early. Expression
  // and linked parts are passed over, so a field used only inside those does not count.
  for (int i = 1; i <= 10; ++i) {
    TKeyPart p = KeyPartAt(s->description.data(), i);
    if (p.field == 0) break;
    if (!p.IsExpression() && !p.Linked() && p.FieldNo() == n) return true;
  }
  return false;
}

// One item's target: a field of the list's relation, or a field reached over
// links (path true, record the linked record's number).
struct TTarget {
  int relation = 0;
  int field = 0;
  bool path = false;
  int32_t record = 0;
};

// Reads the target at pos; answers 0 or the error.
int16_t ReadTarget(const ShortStr& code, int& pos, int list, bool checkOnly, TTarget& target) {
  uint8_t first = CodeByte(code, pos);
  // A plain field takes 4 bytes: the token, the relation and a two-byte field number. It must
  // belong to the list's own relation.
  if (first == tok::kField) {
    target.relation = CodeByte(code, pos + 1);
    target.field = Get16(code, pos + 2);
    pos += 4;
    if (target.relation != list || !Relation(target.relation) || target.field < 1 ||
        target.field > Relation(target.relation)->fieldCount)
      return kErrUnknown;
    return 0;
  }
  if (first != tok::kPath) return kErrUnknown;
  int links = CodeByte(code, pos + 1);
  // A path has links + 1 steps of 3 bytes after its token and link count. With 1 link it takes 8
  // bytes, the last at pos + 7, which must still lie within the code.
  if (links > tok::kMaxPathSteps || pos + 3 * links + 4 > code.len()) return kErrUnknown;
  auto& shared = LanguageCtx().records.linkPath;
  for (int i = 0; i <= links; ++i) {
    shared[size_t(i)].relation = CodeByte(code, pos + 2 + 3 * i);
    shared[size_t(i)].field = Get16(code, pos + 3 + 3 * i);
  }
  pos += 3 * links + 5;
  int relation = 0, field = 0;
  int16_t status = 0;
  FollowLinkPath(links, relation, field, status);
  if (relation != 0) {
    // The record number is noted before the pop, since StoreIntoTarget needs it later to return to
    // the linked record.
    target.record = Relation(relation)->currentRecord;
    PopRelationState(relation);
  }
  target.relation = relation;
  target.field = field;
  target.path = true;
  // A locking failure keeps its own number; other failures become error 52. A path that ends at
  // record 0 is accepted while only checking, when no record need be there.
  if (status == kNetLockingError) return kNetLockingError;
  if (status != 0 || relation == 0 || (!checkOnly && target.record == 0)) return kErrUnknown;
  return 0;
}

// Stores the value into the target; a linked record is written back at once.
// A store that failed (a link text whose look-up gave way) answers its error
// and writes nothing.
int16_t StoreIntoTarget(const TTarget& target, int32_t kind, const uint8_t* value) {
  // A field of the list's relation only changes the record buffer; writing the record is left to
  // the caller.
  if (!target.path) return StoreFieldValue(target.relation, target.field, kind, value);
  TZemTable& t = *Relation(target.relation);
  if ((t.rights & kRightEdit) == 0) {
    SetErrorArgument(t.fileName.view());
    return kErrIllegalAccess;
  }
  PushRelationState(target.relation);
  t.currentRecord = target.record;
  int16_t status = ReadRelationRecord(target.relation, target.record);
  if (status == 0) {
    // The copy is taken after the read and before the store, because UpdateRelationRecord is given
    // the record's former contents. From the push on, each outcome passes through the pop below.
    std::vector<uint8_t> old = t.recordBuffer;
    status = StoreFieldValue(target.relation, target.field, kind, value);
    bool keysChanged = false;
    if (status == 0)
      status = UpdateRelationRecord(target.relation, old.data(), keysChanged, 0, true, true, true);
  }
  PopRelationState(target.relation);
  return status;
}

// The list's relation; none is error 58.
int ListRelation(const ShortStr& code, int16_t& status) {
  int start = 0;
  int r = RelationOfAssignmentList(code, start);
  status = r == 0 ? kErrRelationExpected : 0;
  if (r == 0) ReportListError(status, code, 1);
  return r;
}

}  // namespace

int RelationOfAssignmentList(const ShortStr& code, int& start) {
  start = 1;
  int relation = 0;
  switch (CodeByte(code, 1)) {
    case tok::kRelation:
      relation = CodeByte(code, 2);
      // The header takes bytes 1 to 3, so the first target stands at 4. In the other two forms the
      // token at byte 1 is itself the first target, and start stays 1.
      start = 4;
      break;
    case tok::kField:
      relation = CodeByte(code, 2);
      break;
    case tok::kPath:
      relation = LanguageCtx().tables.primary;
      break;
    default:
      return 0;
  }
  return Relation(relation) && relation <= OpenRelationCount() ? relation : 0;
}

void ApplyAssignments(const ShortStr& code, uint8_t forbidden, bool checkOnly, int16_t& status) {
  status = 0;
  int pos = 1;
  int list = RelationOfAssignmentList(code, pos);
  int last = code.len();
  // With a relation header the final byte is not part of the items: in a code of 20 bytes they
  // fill bytes 4 to 19.
  if (CodeByte(code, 1) == tok::kRelation) --last;
  int itemStart = pos;
  auto fail = [&](int16_t error, int at) {
    status = error;
    ReportListError(error, code, at);
  };
  while (pos <= last) {
    itemStart = pos;
    TTarget target;
    // Items are handled one after the other, so an error in the third leaves the first two already
    // stored.
    if (int16_t e = ReadTarget(code, pos, list, checkOnly, target); e != 0)
      return fail(e, itemStart);
    uint8_t op = CodeByte(code, pos);
    if (op != tok::kAssign && op != tok::kEqual) return fail(kErrNoOperator, pos);
    ++pos;
    uint16_t position = uint16_t(pos);
    int16_t linked = 0;
    int32_t kind = 0;
    uint8_t value[kValueBufferSize] = {};
    // The evaluator moves position past the expression and answers the value's kind, which the
    // type check below needs even when only checking.
    int16_t e =
        EvaluateExpressionCode(code, position, checkOnly ? 0 : kRunMode, linked, kind, value);
    if (e > 0) {
      status = e;  // recorded by the evaluator
      return;
    }
    const int expressionEnd = position;
    TZemTable& t = *Relation(target.relation);
    if (t.openMode == kOpenReadDenyNone) return fail(kErrRelationExpected, itemStart);
    const TFieldDescriptor& f = t.Field(target.field);
    // The forbidden bits are matched against the field's type byte. ReplaceWithAssignments passes
    // kFlagFormula and so refuses formula fields; AppendWithAssignments passes 0 and refuses none.
    if (!FieldAcceptsValueKind(f.TypeCode(), kind) || (f.typeByte & forbidden) != 0) {
      SetErrorArgument(KindMismatchText(kind, FieldValueKind(f.TypeCode())).view());
      return fail(kErrTypes, itemStart);
    }
    if (!checkOnly) {
      // While a relation is read by an index, a replace may not change a field of that index's key
      // on an existing record, as this would alter the very order being read. Appends (forbidden
      // is 0) and linked targets are exempt.
      if (!target.path && forbidden != 0 && t.accessMode == kAccessIndex && t.currentRecord >= 1 &&
          t.currentRecord <= t.recordCount &&
          IsKeyFieldOfCurrentIndex(target.relation, target.field)) {
        SetErrorArgument(FieldDisplayName(target.relation, target.field, false).view());
        return fail(kErrIllegalAccess, itemStart);
      }
      if (int16_t w = StoreIntoTarget(target, kind, value); w != 0) return fail(w, itemStart);
    }
    pos = expressionEnd;
    if (pos > last) break;
    if (CodeByte(code, pos) != kComma) {
      SetErrorArgument(",");
      return fail(kErrExpected, pos);
    }
    ++pos;
  }
}

void AppendWithAssignments(const ShortStr& code, bool checkOnly, TRelationMask& mask,
                           int16_t& status) {
  int r = ListRelation(code, status);
  if (r == 0) return;
  TZemTable& t = *Relation(r);
  PushRelationState(r);
  // The caller's mask loses this relation's bit, even when only checking and even if the append
  // fails later.
  mask &= ~Bit(r);
  t.currentRecord = 0;
  ClearRecordBuffer(r);
  if (!checkOnly) {
    // The automatic number is assigned to the cleared buffer before the list runs, so the
    // expressions are evaluated with it in place.
    if (int16_t e = AssignAutoNumber(r); e != 0) {
      status = e;
      PopRelationState(r);
      return;
    }
  }
  ApplyAssignments(code, 0, checkOnly, status);
  if (!checkOnly && status == 0) {
    // Formulas come after the assignments, so that they are worked out from the new values, and
    // before the lock, so that it is held only for the append itself.
    status = EvaluateFieldFormulas(r, false);
    if (status == 0) {
      if (!NetLockWrite(r)) {
        status = kErrLocking;
        ReportEngineError(status, t.fileName);
      } else {
        status = AppendRelationRecord(r, true, 0);
        // Unlocked whatever the append answered; its status goes to the caller.
        NetUnlockWrite(r);
      }
    }
  }
  PopRelationState(r);
}

void ReplaceWithAssignments(const ShortStr& code, bool checkOnly, bool refresh,
                            TRelationMask writable, int caller, int16_t& status) {
  int r = ListRelation(code, status);
  if (r == 0) return;
  TZemTable& t = *Relation(r);
  // Outside a check, the relation must be in the writable mask unless side effects are allowed in
  // general.
  if (!checkOnly && (writable & Bit(r)) == 0 && !LanguageCtx().hostProcs.sideEffectsAllowed) {
    status = kErrIllegalAccess;
    SetErrorArgument(t.fileName.view());
    ReportListError(status, code, 1);
    return;
  }
  // Brought to the full record length first, so that the copy of the old contents covers the whole
  // record. It has to be taken before ApplyAssignments changes the buffer.
  t.recordBuffer.resize(size_t(t.recordLength));
  std::vector<uint8_t> old = t.recordBuffer;
  ApplyAssignments(code, kFlagFormula, checkOnly, status);
  if (!checkOnly && status == 0) {
    bool keysChanged = false;
    status = UpdateRelationRecord(r, old.data(), keysChanged, caller, true, refresh, true);
  }
}

int16_t CheckAssignmentListOnly(const ShortStr& code, bool append) {
  int16_t status = 0;
  if (append) {
    // The mask is a throwaway here. In the other branch an empty writable mask does no harm,
    // because checkOnly skips the access test.
    TRelationMask mask = 0;
    AppendWithAssignments(code, true, mask, status);
  } else {
    ReplaceWithAssignments(code, true, false, 0, 0, status);
  }
  return status;
}

void InstallAssignmentLists(LanguageContext& c) {
  c.compiler.checkAssignmentList = CheckAssignmentListOnly;
}

}  // namespace zem
