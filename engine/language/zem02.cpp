/*
 * Evaluates expressions held as compact token code, by recursive descent straight over the bytes,
 * with no tree built first. EvaluateExpressionCode sets up a register block, then Expression, the
 * term functions and Factor call each other downwards, and Factor hands most operands to Operand.
 * All levels share the registers: the read position, the kind and buffer of the current value, the
 * object in use and the first error. A positive error ends the work step by step, while -1 means
 * that the value cannot be known yet and checking goes on. Built-in functions come in through
 * handler tables and read their arguments with the functions at the end.
 */
#include "engine/language/zem02.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/language/language_context.h"
#include "engine/language/tokens.h"
#include "engine/language/tokentext.h"
#include "engine/language/zem02_internal.h"
#include "engine/language/zemvars.h"
#include "engine/storage/fields.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zem01.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/zemutils.h"

namespace zem {
namespace eval_internal {

// ---- Shared with the dispatcher (zem02_internal.h) ----

EvalState* gEval = nullptr;

// The first positive error wins and later ones are dropped. -1 is a weaker mark: it replaces 0,
// and a real error may still replace it. The error position is taken from tokenStart once, so it
// stays with the first failure even when callers further up fail again.
void Fail(int16_t error) {
  TEvalRegisters& r = R();
  if (error <= 0) {
    if (error == -1 && r.error == 0) r.error = -1;
    return;
  }
  if (r.error > 0) return;
  r.error = error;
  if (r.run && r.run->errorPosition == 0) r.run->errorPosition = r.tokenStart;
}

// The check comes before SetErrorArgument because that text belongs to the first error; without it
// a later failure would replace the argument of the error that is reported.
void FailPlain(int16_t error) {
  if (R().error > 0) return;
  SetErrorArgument(" ");
  Fail(error);
}

void FailArg(int16_t error, const ShortStr& argument) {
  if (R().error > 0) return;
  SetErrorArgument(argument.view());
  Fail(error);
}

void FailExpected(char c) {
  FailArg(56, ShortStr(std::string_view(&c, 1)));
}

// Moves the position one past the last code byte, so whatever peeks afterwards sees the end and
// loops over tokens stop instead of reading the same broken token again.
[[gnu::noinline]] bool CodeEnded() {
  FailPlain(41);
  R().position = uint16_t(CodeLength() + 1);
  return false;
}

// The length byte is checked before it is read, then the whole text with it. Length 3 followed by
// three characters needs four bytes and moves the position by 4. A text that is cut short gives an
// empty result and error 41.
ShortStr Text() {
  if (!Need(1)) return ShortStr();
  int n = R().code[R().position];
  if (!Need(n + 1)) return ShortStr();
  ShortStr s(
      std::string_view(reinterpret_cast<const char*>(R().code + R().position + 1), size_t(n)));
  R().position = uint16_t(R().position + n + 1);
  return s;
}

// Outside run mode values are placeholders, so an operand whose value depends on data sets -1.
// Evaluation carries on, because the levels stop on errors above 0, and the kind of the expression
// can still be worked out.
void Undetermined() {
  if (R().mode != kRunMode) Fail(-1);
}

// The status of a run is the highest one that any operand reported; a lower one never brings it
// down again.
void JoinStatus(int16_t s) {
  if (R().run && s > R().run->status) R().run->status = s;
}

void SetNumber(double d) {
  SetValueNumber(R().value, d);
  R().kind = kValueNumber;
}

void SetText(const ShortStr& t) {
  SetValueText(R().value, t);
  R().kind = kValueText;
}

// Works on the buffer passed in, not on the current value of the registers, so an assignment can
// convert its right side while the registers still belong to the operand on the left.
TVarValue CurrentAsVarValue(int32_t kind, const uint8_t* value) {
  TVarValue v;
  v.kind = kind;
  if (kind == kValueText)
    v.text = ValueText(value);
  else
    v.number = ValueNumber(value);
  return v;
}

namespace {

// Operators that the token layout writes as bytes of their own, and the
// groups of built-in functions that carry a code byte.
constexpr uint8_t kModToken = 153, kDivToken = 154;
constexpr uint8_t kFirstCodeGroup = 200, kLastCodeGroup = 209, kNoCodeGroup = 208;
// "Kommando in diesem Bereich nicht erlaubt": a built-in a stored expression may
// not call.
constexpr int16_t kErrNotHere = 93;

// ---- Reading the code ----

// Byte and Int16 (zem02_internal.h) on registers the caller holds already:
// the evaluator's own levels, which run only on code (Factor fails on none
// before anything reads it).
[[gnu::always_inline]] inline int CodeLengthIn(const TEvalRegisters& r) {
  // The code is a length-prefixed string: byte 0 holds the length and tokens start at position 1.
  // A position equal to the length is therefore still readable, and one above it is the end.
  return r.code[0];
}

// At the end this gives 0, which is also a possible code byte, so callers tell the two apart by
// looking at r.error and not at the result.
[[gnu::always_inline]] inline uint8_t ByteIn(TEvalRegisters& r) {
  if (r.position > CodeLengthIn(r)) [[unlikely]] {
    CodeEnded();
    return 0;
  }
  return r.code[r.position++];
}

// Both bytes must lie within the code: at position 5 of a code 5 bytes long the read fails. The
// low byte comes first, so 44 followed by 1 gives 300.
[[gnu::always_inline]] inline int16_t Int16In(TEvalRegisters& r) {
  if (r.position + 1 > CodeLengthIn(r)) [[unlikely]] {
    CodeEnded();
    return 0;
  }
  const uint8_t* p = r.code + r.position;
  r.position = uint16_t(r.position + 2);
  return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

// Copied with memcpy because the number can start at any byte of the code and need not be aligned
// for a double.
double Double() {
  if (!Need(8)) return 0;
  double d;
  std::memcpy(&d, R().code + R().position, 8);
  R().position = uint16_t(R().position + 8);
  return d;
}

// A text of the code written straight into the current value (Text, then
// SetText, without the copy between them).
void SetTextOfCode(TEvalRegisters& r) {
  // The value becomes an empty text before the length is checked, so code that ends too early
  // leaves a valid empty text behind. The copy takes the length byte along with the characters,
  // because a text value has the same layout as a text in the code.
  uint8_t* value = r.value;
  value[0] = 0;
  r.kind = kValueText;
  int length = CodeLengthIn(r);
  if (r.position > length) {
    CodeEnded();
    return;
  }
  int n = r.code[r.position];
  if (r.position + n > length) {
    CodeEnded();
    return;
  }
  std::memcpy(value, r.code + r.position, size_t(n) + 1);
  r.position = uint16_t(r.position + n + 1);
}

// Peek on registers the caller holds already.
[[gnu::always_inline]] inline uint8_t PeekIn(const TEvalRegisters& r) {
  // The end shows as 0, which matches no operator, so the loops that peek for operators need no
  // separate test for it.
  return r.position > CodeLengthIn(r) ? 0 : r.code[r.position];
}

// AcceptToken on registers the caller holds.
[[gnu::always_inline]] inline bool AcceptIn(TEvalRegisters& r, uint8_t token) {
  if (r.position > CodeLengthIn(r) || r.code[r.position] != token) return false;
  ++r.position;
  return true;
}

// ---- Values ----

bool IsObjectKind(int32_t kind) {
  return kind == kValueObject || kind >= kValueHostObject;
}

// ---- The evaluator levels ----

int32_t Expression();
int32_t TermOperators(TEvalRegisters& r, int32_t kind);

// A term whose first factor gave kind.
[[gnu::always_inline]] inline int32_t TermAfter(TEvalRegisters& r, int32_t kind) {
  if (r.error > 0 || kind != kValueNumber) return kind;
  uint8_t op = PeekIn(r);
  if (op != '*' && op != '/' && op != kModToken && op != kDivToken) {
    r.kind = kind;
    return kind;
  }
  return TermOperators(r, kind);
}
int32_t Factor();

// Runs one level (Expression, Term or Factor) into buf with the current value
// pointer redirected there.
int32_t LevelInto(TEvalRegisters& r, int32_t (*level)(), uint8_t* buf) {
  uint8_t* outer = r.value;
  r.value = buf;
  int32_t kind = level();
  r.value = outer;
  return kind;
}

int32_t ExpressionInto(uint8_t* buf) {
  return LevelInto(R(), Expression, buf);
}

// Works from left to right and keeps the running result in r.value. The kind of the first term
// decides for the whole expression: a number takes further numbers, a text takes further texts,
// and anything else, such as an object, is returned without looking for an operator.
int32_t Expression() {
  TEvalRegisters& r = R();
  int32_t kind = TermAfter(r, Factor());
  if (r.error > 0 || (kind != kValueNumber && kind != kValueText)) return kind;
  uint8_t* value = r.value;
  for (;;) {
    if (r.error > 0) break;
    uint8_t op = PeekIn(r);
    if (op != '+' && op != '-') break;
    r.tokenStart = r.position;
    ++r.position;
    uint8_t right[kValueBufferSize];
    uint8_t* outer = r.value;
    r.value = right;
    int32_t other = TermAfter(r, Factor());
    r.value = outer;
    if (r.error > 0) break;
    // There is no conversion between kinds here: a number plus a text, or a text plus a number, is
    // error 44.
    if (other != kind) {
      FailPlain(44);
      break;
    }
    if (kind == kValueNumber) {
      double a = ValueNumber(value), b = ValueNumber(right);
      SetValueNumber(value, op == '+' ? a + b : a - b);
    } else if (op == '+') {
      // Joined in place, cut at 255 characters.
      int length = value[0];
      // With 250 characters on the left and 10 on the right, 255 - 250 leaves room for 5, so five
      // are added and the rest is dropped without an error. The length byte could not express
      // more.
      int added = std::min<int>(right[0], ShortStr::kMax - length);
      std::memcpy(value + 1 + length, right + 1, size_t(added));
      value[0] = uint8_t(length + added);
    } else {
      FailPlain(44);
      break;
    }
  }
  // A ';' followed by a byte constant after a number is a rounding suffix of three bytes: ';', the
  // token and the count of decimals. Any other ';' stays unread, because callers use it as the
  // separator between expressions. The length test makes sure that the count itself is still part
  // of the code.
  if (r.error <= 0 && kind == kValueNumber && PeekIn(r) == ';' && PeekAt(1) == tok::kByte &&
      R().position + 2 <= CodeLength()) {
    int decimals = PeekAt(2);
    r.position = uint16_t(r.position + 3);
    SetValueNumber(value, RoundToDecimals(ValueNumber(value), decimals));
  }
  r.kind = kind;
  return kind;
}

// The operators of a term after its first factor, a number.
int32_t TermOperators(TEvalRegisters& r, int32_t kind) {
  uint8_t* value = r.value;
  for (;;) {
    uint8_t op = PeekIn(r);
    if (op != '*' && op != '/' && op != kModToken && op != kDivToken) break;
    r.tokenStart = r.position;
    ++r.position;
    uint8_t right[kValueBufferSize];
    int32_t other = LevelInto(r, Factor, right);
    if (r.error > 0) break;
    if (other != kValueNumber) {
      FailPlain(44);
      break;
    }
    double a = ValueNumber(value), b = ValueNumber(right), result = 0;
    bool ok = op == '*'         ? MultiplyNumbers(a, b, result)
              : op == '/'       ? DivideNumbers(a, b, result)
              : op == kModToken ? ModNumbers(a, b, result)
                                : DivNumbers(a, b, result);
    // The arithmetic functions set the result to 0 when they fail, and that is stored before the
    // test. Outside run mode a field reads as 0, so checking 10 / field divides by zero; this must
    // not count as an error there, and checking goes on with 0.
    SetValueNumber(value, result);
    if (!ok && r.mode == kRunMode) {
      FailPlain(43);
      break;
    }
  }
  r.kind = kind;
  return kind;
}

// ---- Fields ----

// Whether a field of this type byte takes a value of this kind: date fields
// numbers (and dates), memo fields numbers and memos, all others anything.
bool FieldTakesKind(uint8_t typeByte, int32_t kind) {
  if (typeByte == kFieldDate) return kind == 6 || kind == kValueNumber;
  if (typeByte == kFieldMemo) return kind == kValueMemo || kind == kValueNumber;
  return true;
}

void ReadFieldOf(TZemTable* t, int h, int n);

// The checked way in, for a relation and field that may not be valid. FieldOperand has made these
// tests itself and goes straight to ReadFieldOf.
void ReadField(int h, int n) {
  TZemTable* t = Relation(h);
  if (!t || n < 1 || n > t->fieldCount) {
    FailPlain(58);
    return;
  }
  ReadFieldOf(t, h, n);
}

// Field n of relation h, open as t, n valid.
void ReadFieldOf(TZemTable* t, int h, int n) {
  TEvalRegisters& r = R();
  uint8_t type = t->Field(n).TypeCode();
  if (r.mode == kRunMode && type != kFieldChar && type != kFieldMemo && type != kFieldPicture &&
      (type != kFieldString || t->version >= 2)) {
    // Texts and numbers straight into the value.
    if (t->recordBuffer.size() != size_t(t->recordLength))
      t->recordBuffer.resize(size_t(t->recordLength));
    // These flags describe the field read last and are shared with other code. This short way does
    // not go through GetFieldNumeric, so it has to set them itself, or they would still describe
    // an earlier field.
    FieldAccessState& fa = LanguageCtx().fieldAccess;
    if (type == kFieldString) {
      fa.lastFieldValueNullable = false;
      fa.lastFieldValueIsNull = false;
      GetFieldText(n, t->recordBuffer.data(), t->Fields(), r.value);
      r.kind = kValueText;
      return;
    }
    bool isNull = false;
    double number = GetFieldNumber(n, t->recordBuffer.data(), t->Fields(), t->version, isNull);
    fa.lastFieldValueNullable = FieldHasNullByte(t->Fields(), n);
    fa.lastFieldValueIsNull = fa.lastFieldValueNullable && isNull;
    // nullRead stays set for the rest of the run. One null field is enough for
    // EvaluateExpressionCode to report the whole expression as null at the end, even if fields
    // read later hold values.
    if (fa.lastFieldValueIsNull && r.run) r.run->nullRead = true;
    SetValueNumber(r.value, number);
    r.kind = kValueNumber;
    return;
  }
  // While checking, no record is read. The field type gives the kind, the value is 0 or an empty
  // text, and -1 tells the caller that the value means nothing.
  if (R().mode != kRunMode) {
    R().kind = FieldValueKind(t->Field(n).TypeCode());
    SetValueNumber(R().value, 0);
    if (R().kind == kValueText) SetValueText(R().value, ShortStr());
    Fail(-1);
    return;
  }
  // The remaining types go through GetFieldNumeric. For memo and blob fields the value is the
  // number of the block that holds the content, not the content itself.
  TFieldValue v;
  int kind = 0;
  GetFieldNumeric(R().mode, h, n, v, kind);
  FieldAccessState& fa = LanguageCtx().fieldAccess;
  if (fa.lastFieldValueNullable && fa.lastFieldValueIsNull && R().run) R().run->nullRead = true;
  R().kind = kind;
  if (kind == kValueText)
    SetValueText(R().value, v.text);
  else if (kind == kValueMemo || kind == kValueBlob)
    SetValueNumber(R().value, v.block);
  else
    SetValueNumber(R().value, v.number);
}

// Stores the value (kind, buffer) into field n of relation h's record buffer.
// 0, or the error that stored nothing (reported to the evaluation too).
int16_t StoreField(int h, int n, int32_t kind, const uint8_t* value) {
  TZemTable& t = *Relation(h);
  t.recordBuffer.resize(size_t(t.recordLength));
  if (kind == kValueMemo) {
    if (t.Field(n).TypeCode() != kFieldMemo) return 0;
    RecordState& rs = LanguageCtx().records;
    // A memo value is not taken from the buffer passed in. Its source is the block noted last in
    // the shared record state, which is read into a line list, written again for the target field
    // and then freed. The list belongs to this function on both ways out.
    TLineNode* lines = nullptr;
    if (rs.lastBlockRelation && Relation(rs.lastBlockRelation) && rs.lastBlock &&
        !ReadMemo(rs.lastBlockRelation, rs.lastBlock, lines) && MemoStatus() == kNetLockingError) {
      // A text that cannot be read is not stored as an empty one.
      FreeLineList(lines);
      Fail(kNetLockingError);
      return kNetLockingError;
    }
    int32_t b = MemoFieldBlock(t, n);
    int16_t status = WriteMemo(h, n, b, lines);
    FreeLineList(lines);
    // The field gets its block number after the text was written. If writing fails, the field
    // keeps pointing to its former block.
    if (status == 0) PutMemoFieldBlock(t, n, b);
    return 0;
  }
  uint8_t type = t.Field(n).TypeCode();
  bool textField = type == kFieldChar || type == kFieldString;
  bool takesText = textField || type == kFieldLink || type == kFieldNmLink;
  LanguageCtx().fieldAccess.lastFieldValueIsNull = false;
  TFieldValue v;
  if (kind == kValueText && !takesText) {
    // A text into a number field: read as the field's display text.
    ShortStr text = ValueText(value);
    ParseFieldValue(t, n, t.recordBuffer.data(), t.Fields(), text);
    return 0;
  }
  if (kind == kValueText) {
    v.text = ValueText(value);
  } else if (textField) {
    // A number assigned to a text field is stored as its trimmed text form, so no caller has to
    // convert it first.
    FormatRealTrimmed(v.text, ValueNumber(value));
  } else {
    v.number = ValueNumber(value);
  }
  // A link text whose locks gave way stored nothing: the assignment fails.
  const int16_t e = SetFieldFromText(h, n, v, kind == kValueText ? 1 : 0);
  if (e != 0) Fail(e);
  return e;
}

// The right side of ":=" for a field of type byte typeByte: evaluated into
// buf; answers its kind, or 0 after an error.
int32_t FieldAssignmentValue(uint8_t typeByte, uint8_t* buf) {
  int32_t kind = ExpressionInto(buf);
  if (R().error > 0) return 0;
  if (!FieldTakesKind(typeByte, kind)) {
    FailPlain(44);
    return 0;
  }
  return kind;
}

void FieldOperand() {
  TEvalRegisters& r = R();
  int h = ByteIn(r);
  int n = Int16In(r);
  if (r.error > 0) return;
  TZemTable* t = Relation(h);
  if (h < 1 || h > OpenRelationCount() || !t) {
    FailPlain(58);
    return;
  }
  if (n < 1 || n > t->fieldCount) {
    FailPlain(58);
    return;
  }
  // The status is joined before a possible ":=" is looked at, so an assignment reports the
  // relation just as a plain read does.
  JoinStatus(int16_t(LinkedReadPosition(h)));
  if (PeekIn(r) == tok::kAssign) {
    Byte();
    // The right side is evaluated completely into its own buffer before the field changes, so a
    // field can be assigned a value calculated from its own old content.
    uint8_t buf[kValueBufferSize];
    int32_t kind = FieldAssignmentValue(t->Field(n).typeByte, buf);
    if (R().error > 0) return;
    // Without write permission the right side is still evaluated and its kind checked, but the
    // field stays as it is. The relation is looked up again because the right side has run other
    // code since the first test.
    if (R().run && R().run->writeAllowed && Relation(h)) StoreField(h, n, kind, buf);
    // An assignment is itself a value, so assignments can be chained: the one on the right
    // delivers what the one on the left stores. The kind is that of the right side, not that of
    // the field.
    std::memcpy(R().value, buf, kValueBufferSize);
    R().kind = kind;
    return;
  }
  ReadFieldOf(t, h, n);
}

// A field reached over links: n links, then n + 1 {relation, field} triples.
void PathOperand() {
  int links = Byte();
  if (R().error > 0) return;
  if (links > 16) {
    FailPlain(45);
    return;
  }
  // Sixteen links need seventeen entries, which is why a higher count is refused before anything
  // is read into the array.
  TLinkPathEntry path[17];
  for (int i = 0; i <= links; ++i) {
    path[i].relation = Byte();
    path[i].field = Int16();
  }
  if (R().error > 0) return;
  // Each entry is checked before any link is followed, because FollowLinkPath moves relations and
  // a bad entry found halfway would come too late.
  for (int i = 0; i <= links; ++i) {
    TZemTable* t = Relation(path[i].relation);
    if (!t || path[i].relation > OpenRelationCount()) {
      FailPlain(58);
      return;
    }
    if (path[i].field < 1 || path[i].field > t->fieldCount) {
      FailPlain(58);
      return;
    }
  }
  JoinStatus(int16_t(LinkedReadPosition(path[0].relation)));
  Undetermined();
  const TLinkPathEntry& last = path[links];
  uint8_t lastType = Relation(last.relation)->Field(last.field).typeByte;
  bool assign = Peek() == tok::kAssign;
  // While checking, no link is followed: the last field alone decides the kind. An assignment
  // still reads its right side, so that the position ends up behind it and a wrong kind is found.
  if (R().mode != kRunMode) {
    if (assign) {
      Byte();
      uint8_t buf[kValueBufferSize];
      int32_t kind = FieldAssignmentValue(lastType, buf);
      if (R().error > 0) return;
      std::memcpy(R().value, buf, kValueBufferSize);
      R().kind = kind;
      return;
    }
    ReadField(last.relation, last.field);
    return;
  }
  auto& shared = LanguageCtx().records.linkPath;
  // FollowLinkPath is given just the number of links; the path itself is handed over through the
  // shared record state and must be in place before the call.
  for (int i = 0; i <= links; ++i) shared[size_t(i)] = path[i];
  int relation = 0, field = 0;
  int16_t status = 0;
  FollowLinkPath(links, relation, field, status);
  // The reached relation's state stays saved until the value is taken.
  struct PopOnExit {
    int h;
    ~PopOnExit() {
      if (h) PopRelationState(h);
    }
  } pop{relation};
  bool reached =
      relation != 0 && status == 0 && Relation(relation) && Relation(relation)->currentRecord != 0;
  if (assign) {
    // The right side is evaluated even when no linked record was reached. The code must be passed
    // over in any case, and the assignment still has a value; just the storing is left out.
    Byte();
    uint8_t buf[kValueBufferSize];
    int32_t kind = FieldAssignmentValue(lastType, buf);
    if (R().error > 0) return;
    if (status == kNetLockingError) {
      Fail(kNetLockingError);
      return;
    }
    if (reached && R().run && R().run->writeAllowed) {
      TZemTable& t = *Relation(relation);
      if ((t.rights & kRightEdit) == 0) {
        FailArg(87, t.fileName);
        return;
      }
      // The record as it was has to be copied before StoreField changes the buffer, since
      // UpdateRelationRecord gets the old content next to the new one.
      std::vector<uint8_t> old(t.recordBuffer);
      old.resize(size_t(t.recordLength));
      // A value that could not be stored (its link text's look-up gave way)
      // leaves the linked record unwritten.
      if (StoreField(relation, field, kind, buf) != 0) return;
      bool keysChanged = false;
      int16_t written =
          UpdateRelationRecord(relation, old.data(), keysChanged, 0, true, true, false);
      if (written != 0) {
        Fail(written);
        return;
      }
    }
    std::memcpy(R().value, buf, kValueBufferSize);
    R().kind = kind;
    return;
  }
  if (status == kNetLockingError) {
    // A linked record that could not be read is no missing one.
    Fail(kNetLockingError);
  } else if (reached) {
    ReadField(relation, field);
  } else {
    // A link that leads to no record is not an error: the result is 0 or an empty text, in the
    // kind of the field at the end of the path.
    R().kind = FieldValueKind(Relation(last.relation)->Field(last.field).TypeCode());
    SetValueNumber(R().value, 0);
    if (R().kind == kValueText) SetValueText(R().value, ShortStr());
  }
}

// ---- Variables ----

void LoadVariableValue(const TVarValue& v) {
  // Small integers are turned into ordinary numbers, because the operators compare kinds exactly
  // and would refuse any other numeric kind. The remaining kinds are kept as they are.
  R().kind = v.kind;
  if (v.kind == kValueText)
    SetValueText(R().value, v.text);
  else if (v.kind == kVarKindSmallInt)
    SetNumber(v.number);
  else
    SetValueNumber(R().value, v.number);
}

void ReadVariable(int number) {
  TVarValue v;
  int16_t err = ReadVariableValue(number, R().mode, v);
  if (err > 0) {
    Fail(err);
    return;
  }
  // A negative result is noted but does not stop the read: the value is loaded all the same, since
  // its kind is needed to check the rest of the expression.
  if (err < 0) Fail(err);
  LoadVariableValue(v);
  if (v.readFlags) {
    JoinStatus(v.readFlags);
    Undetermined();
  }
}

void VariableOperand() {
  // Variable numbers use all 16 bits. Number 40000 arrives as -25536 in a signed integer, and the
  // conversion brings back 40000.
  int number = uint16_t(Int16());
  if (R().error > 0) return;
  if (Peek() != tok::kAssign) {
    ReadVariable(number);
    return;
  }
  Byte();
  if (IsReadOnlyVariable(number)) {
    FailPlain(125);
    return;
  }
  uint8_t buf[kValueBufferSize];
  int32_t kind = ExpressionInto(buf);
  // An object variable accepts objects and also plain numbers, so a text is what typically fails
  // here with error 44.
  if (R().error <= 0 && VariableKind(number) == kVarKindObject && !IsObjectKind(kind) &&
      kind != kValueNumber) {
    FailArg(44, KindMismatchText(kind, kValueObject));
  }
  VarsState& vars = LanguageCtx().vars;
  bool write = R().run && R().run->writeAllowed;
  if (vars.lenientMode) {
    // The value is stored even after an error; the error goes into "Fehler".
    int16_t incoming = R().error > 0 ? R().error : int16_t(0);
    if (write)
      SetVariable(number, CurrentAsVarValue(kind, buf), incoming);
    else
      SetErrorVariable(incoming);
    // The error position is cleared together with the error. Fail fills it in only while it is 0,
    // so a later error in the same run would otherwise be reported at the place of this one.
    if (R().error > 0) {
      R().error = 0;
      if (R().run) R().run->errorPosition = 0;
    }
  } else {
    if (R().error > 0) return;
    if (write) {
      int16_t err = SetVariable(number, CurrentAsVarValue(kind, buf), 0);
      if (err > 0) {
        Fail(err);
        return;
      }
    }
  }
  std::memcpy(R().value, buf, kValueBufferSize);
  R().kind = kind;
}

// Array element: '[' indices separated by ',' ']', then an optional ":=".
void ArrayOperand() {
  int number = uint16_t(Int16());
  int dims = Byte();
  if (R().error > 0) return;
  if (!AcceptToken(tok::kBracket)) {
    FailExpected('[');
    return;
  }
  uint16_t indices[kMaxArrayDimensions] = {};
  for (int i = 0; i < dims; ++i) {
    if (i > 0 && !AcceptToken(',')) {
      FailExpected(',');
      return;
    }
    uint8_t buf[kValueBufferSize];
    int32_t kind = ExpressionInto(buf);
    if (R().error > 0) return;
    if (kind != kValueNumber) {
      FailArg(44, KindMismatchText(kind, kValueNumber));
      return;
    }
    double d = std::nearbyint(ValueNumber(buf));
    // The index is rounded, and values outside 0 to 65535 become 65535. Without this the
    // conversion could wrap: 65537 would turn into 1 and quietly reach another element. Surplus
    // indices are evaluated to pass over their code, but not kept.
    if (i < kMaxArrayDimensions) indices[i] = d < 0 || d > 65535 ? uint16_t(65535) : uint16_t(d);
  }
  if (!AcceptToken(']')) {
    FailExpected(']');
    return;
  }
  TArrayElement e;
  int16_t err = ArrayElement(number, indices, std::min(dims, kMaxArrayDimensions), e);
  VarsState& vars = LanguageCtx().vars;
  // In lenient mode error 81 is recorded in the error variable and the expression goes on. Reading
  // then gives 0 or an empty text, and an assignment evaluates its right side without storing it.
  bool lenient = err == 81 && vars.lenientMode;
  if (err && !lenient) {
    Fail(err);
    return;
  }
  if (lenient) SetErrorVariable(81);
  int32_t elementKind = e.kind == kValueText ? kValueText : kValueNumber;
  if (AcceptToken(tok::kAssign)) {
    uint8_t buf[kValueBufferSize];
    int32_t kind = ExpressionInto(buf);
    if (R().error > 0) return;
    // Put simply, texts go into text elements and numbers into all other elements, bit elements
    // included.
    bool fits = kind == e.kind || (e.kind == kValueBit && kind == kValueNumber) ||
                (e.kind != kValueText && e.kind != kValueBit && kind == kValueNumber);
    if (!lenient && !fits) {
      FailArg(44, KindMismatchText(kind, e.kind));
      return;
    }
    if (!lenient && R().run && R().run->writeAllowed && !vars.probeMode) {
      if (e.kind == kValueText) {
        SetArrayElementText(e, ValueText(buf));
      } else if (e.kind == kValueBit) {
        // Bits are packed eight to a byte with the lowest first. Bit 10 is in byte 1, since 10 / 8
        // = 1, with mask 1 << 2 = 4. Any value other than 0 sets it, and its neighbours stay
        // untouched.
        uint8_t mask = uint8_t(1u << (e.bit % 8));
        if (ValueNumber(buf) != 0)
          e.address[e.bit / 8] |= mask;
        else
          e.address[e.bit / 8] &= uint8_t(~mask);
      } else {
        double d = ValueNumber(buf);
        std::memcpy(e.address, &d, 8);
      }
    }
    std::memcpy(R().value, buf, kValueBufferSize);
    // A bit element yields an ordinary number, so the result can be used in arithmetic straight
    // away.
    R().kind = e.kind == kValueBit ? kValueNumber : kind;
    return;
  }
  R().kind = elementKind;
  if (lenient) {
    SetValueNumber(R().value, 0);
    if (elementKind == kValueText) SetValueText(R().value, ShortStr());
    return;
  }
  if (e.kind == kValueText) {
    SetValueText(R().value, ArrayElementText(e));
  } else if (e.kind == kValueBit) {
    SetValueNumber(R().value, (e.address[e.bit / 8] >> (e.bit % 8)) & 1);
  } else {
    double d;
    std::memcpy(&d, e.address, 8);
    SetValueNumber(R().value, d);
  }
}

// ---- Choice and NLoop ----

// 213 L q[1..L] code 0: the selector, then L - 1 alternatives.
void ChoiceOperand() {
  int count = Byte();
  if (R().error > 0) return;
  if (count < 2 || !Need(count)) {
    if (R().error <= 0) FailPlain(41);
    return;
  }
  // The offsets count from 1 at the selector's first byte. With start 20 and the offsets 4, 9 and
  // 15, the first alternative begins at 20 + 4 - 1 = 23, the second at 28, and evaluation
  // continues at 20 + 15 = 35. The last offset therefore marks the end and not an alternative.
  const uint8_t* q = R().code + R().position;  // q[0..count-1]
  uint16_t start = uint16_t(R().position + count);
  uint16_t end = uint16_t(start + q[count - 1]);  // the next token
  if (end - 1 > CodeLength()) {
    FailPlain(41);
    return;
  }
  R().position = start;
  uint8_t buf[kValueBufferSize];
  int32_t kind = ExpressionInto(buf);
  if (R().error > 0) return;
  if (kind != kValueNumber) {
    FailArg(44, KindMismatchText(kind, kValueNumber));
    return;
  }
  double selector = std::nearbyint(ValueNumber(buf));
  int alternatives = count - 1;
  // A selector outside the range takes the last alternative. With count 3 there are two: 1 takes
  // the first, 2 the second, and 0, 3 or -5 also the second.
  int k = selector < 1 || selector >= count ? alternatives : int(selector);
  R().position = uint16_t(start + q[k - 1] - 1);
  // The chosen alternative alone is evaluated, so side effects in the others do not happen. Its
  // own end does not matter, because the position is then set behind the whole construct.
  Expression();
  if (R().error > 0) return;
  R().position = end;
}

// 214 while tokenizing a Choice: the selector, then ',' alternatives; the
// result holds the positions of the commas and of the last byte.
void ChoicePositionsOperand() {
  uint8_t buf[kValueBufferSize];
  int32_t kind = ExpressionInto(buf);
  if (R().error > 0) return;
  if (kind != kValueNumber) {
    FailArg(44, KindMismatchText(kind, kValueNumber));
    return;
  }
  // Each position is kept as one character, which suffices because a code is at most 255 bytes
  // long. If the token is at 1, the selector at 2 to 3, commas at 4 and 7 and the last alternative
  // at 8 to 9, the result holds 4, 7 and 9.
  ShortStr positions;
  while (Peek() == ',') {
    positions += char(R().position);
    Byte();
    ExpressionInto(buf);
    if (R().error > 0) return;
  }
  positions += char(R().position - 1);
  SetText(positions);
}

// Runs the nested code with the evaluator on it; the outer code and position
// come back afterwards.
struct NestedCode {
  const uint8_t* code;
  uint16_t position;
  uint16_t tokenStart;
  NestedCode(const ShortStr& nested)
      : code(R().code), position(R().position), tokenStart(R().tokenStart) {
    R().code = nested.pascal();
    R().position = 1;
  }
  ~NestedCode() {
    R().code = code;
    R().position = position;
    R().tokenStart = tokenStart;
  }
};

// The arguments of NLoop at the current position: the counter variable, the
// count, then the body's arguments up to the end of the code.
void NLoopArguments() {
  if (Peek() != tok::kVariable) {
    FailPlain(89);
    return;
  }
  Byte();
  int number = uint16_t(Int16());
  if (!ExpectToken(',')) return;
  uint8_t buf[kValueBufferSize];
  int32_t kind = ExpressionInto(buf);
  if (R().error > 0) return;
  if (kind != kValueNumber) {
    FailArg(44, KindMismatchText(kind, kValueNumber));
    return;
  }
  double count = std::nearbyint(ValueNumber(buf));
  uint16_t body = R().position;
  // Without write permission the body runs once and the counter variable is left alone: enough to
  // check the code and to move past it, whatever the count is.
  bool loop = R().run && R().run->writeAllowed;
  double last = loop ? count : 0;
  // Both ends are included: a count of 3 runs the body four times, with the counter at 0, 1, 2 and
  // 3. A negative count runs it not at all. Each pass starts by setting the position back to the
  // body, and the values of the body's arguments are dropped.
  for (double counter = 0; counter <= last; ++counter) {
    if (loop) {
      TVarValue v;
      v.kind = kValueNumber;
      v.number = counter;
      int16_t err = SetVariable(number, v, 0);
      if (err > 0) {
        Fail(err);
        return;
      }
    }
    R().position = body;
    while (R().error <= 0 && AcceptToken(',')) ExpressionInto(buf);
    if (R().error > 0) return;
  }
  SetNumber(count);
}

// 215 250 code 0 as stored; while tokenizing, 215 is followed by the
// arguments themselves.
void NLoopOperand() {
  if (Peek() != tok::kNLoopMark) {
    NLoopArguments();
    return;
  }
  Byte();
  // The closing 0 is read before switching to the nested code, so the position that is saved and
  // later restored already lies behind the whole construct.
  ShortStr nested = Text();
  Byte();  // the closing 0
  if (R().error > 0) return;
  uint8_t result[kValueBufferSize];
  {
    NestedCode inner(nested);
    uint8_t* outer = R().value;
    R().value = result;
    NLoopArguments();
    R().value = outer;
    if (R().error > 0) return;
  }
  std::memcpy(R().value, result, sizeof(double));
  R().kind = kValueNumber;
}

// ---- Members ----

void MemberOperand(uint8_t token) {
  if (!IsObjectKind(R().kind)) {
    FailPlain(126);
    return;
  }
  ExecuteSystemFuntion(token == tok::kProperty ? kCallProperty : kCallMethod);
}

void MissingGroup(uint8_t group, uint8_t code) {
  std::string name = "Funktionsgruppe " + std::to_string(group);
  if (code) name += "/" + std::to_string(code);
  FailArg(52, ShortStr(name));
}

// Passes over a parenthesised argument list at the position.
void SkipArguments() {
  if (Peek() != '(') return;
  int depth = 0;
  uint8_t previous = 0;
  ShortStr code = ShortStr::FromPascal(R().code);
  while (!AtEnd()) {
    uint8_t t = Peek();
    if (t == '(') ++depth;
    if (t == ')') --depth;
    // Moves by whole tokens, because a constant may contain bytes that look like parentheses and
    // would spoil the depth. A step of at least 1 makes sure the loop comes to an end even if no
    // size is known for a token.
    R().position = uint16_t(R().position + std::max(1, TokenSize(code, R().position, previous)));
    previous = t;
    if (depth == 0) return;
  }
}

// The refusal for stored expressions comes before the handler is looked up, so it applies in every
// mode and whether or not the function is available. The handler then reads its own arguments from
// the shared position and leaves its result in the registers.
void BuiltinGroup(uint8_t group, bool withCode) {
  uint8_t code = withCode ? Byte() : 0;
  if (R().error > 0) return;
  if (InStoredExpression() && RefusedInStoredExpression(group, code)) return FailPlain(kErrNotHere);
  TBuiltinGroupHandler handler = St().procs.groups[group];
  if (!handler) {
    // Checking code passes over a function whose unit is not there yet.
    if (R().mode != kRunMode && group >= kFirstCodeGroup && group <= kLastCodeGroup) {
      SkipArguments();
      Fail(-1);
      return;
    }
    MissingGroup(group, code);
    return;
  }
  handler(group, code);
}

// The name is checked in all modes, so an unknown macro is found before anything runs. Further
// arguments are evaluated for their effects and for passing over their code; their values are not
// handed on. The macro starts after the closing parenthesis has been found.
void ExecMacroOperand() {
  if (!ExpectToken('(')) return;
  uint8_t buf[kValueBufferSize];
  int32_t kind = ExpressionInto(buf);
  if (R().error > 0) return;
  if (kind != kValueText) {
    FailArg(44, KindMismatchText(kind, kValueText));
    return;
  }
  ShortStr name = ValueText(buf);
  if (!St().procs.acceptMacro || !St().procs.acceptMacro(name)) {
    Fail(25);
    return;
  }
  while (R().error <= 0 && AcceptToken(',')) ExpressionInto(buf);
  if (R().error > 0 || !ExpectToken(')')) return;
  if (R().mode == kRunMode && St().procs.runMacro) {
    int16_t err = St().procs.runMacro(name);
    if (err > 0) Fail(err);
  }
}

// One operand: dispatches on its first token.
[[gnu::noinline]] void Operand(uint8_t token) {
  TEvalRegisters& r = R();
  switch (token) {
    case '(': {
      Expression();
      if (r.error <= 0 && !AcceptIn(r, ')')) FailExpected(')');
      return;
    }
    case '+':
    case '-': {
      // The sign applies to one factor, so it binds tighter than the operators: -2 * 3 is
      // calculated as (-2) * 3. Signs may follow each other, since the factor can begin with
      // another sign.
      int32_t kind = Factor();
      if (r.error > 0) return;
      if (kind != kValueNumber) {
        FailPlain(42);
        return;
      }
      if (token == '-') SetValueNumber(r.value, -ValueNumber(r.value));
      r.kind = kValueNumber;
      return;
    }
    case tok::kReal:
      SetNumber(Double());
      return;
    case tok::kWord:
      SetValueNumber(r.value, uint16_t(Int16In(r)));
      r.kind = kValueNumber;
      return;
    case tok::kByte:
      SetValueNumber(r.value, ByteIn(r));
      r.kind = kValueNumber;
      return;
    case tok::kText:
      SetTextOfCode(r);
      return;
    case tok::kBracket:
      SetTextOfCode(r);
      Undetermined();
      return;
    case tok::kPrint:
    case tok::kFields: {
      ShortStr nested = Text();
      if (r.error > 0) return;
      SetText(nested);
      // The nested code is the result in every mode; handing it to the print function needs write
      // permission and a registered handler.
      if (token == tok::kPrint && r.run && r.run->writeAllowed && St().procs.printCode) {
        int16_t err = St().procs.printCode(nested);
        if (err > 0) Fail(err);
      }
      return;
    }
    case tok::kRelation: {
      int h = Byte();
      SetNumber(h);
      JoinStatus(int16_t(LinkedReadPosition(h)));
      return;
    }
    case tok::kFont:
      Int16();
      SetText(ShortStr());
      return;
    case tok::kField:
      FieldOperand();
      return;
    case tok::kPath:
      PathOperand();
      return;
    case tok::kVariable:
      VariableOperand();
      return;
    case tok::kObjectVar: {
      ReadVariable(uint16_t(Int16()));
      if (r.error > 0) return;
      // The object is kept apart from the value, so that a following '.' in Factor finds what the
      // member belongs to.
      r.object = std::nearbyint(ValueNumber(r.value));
      if (!IsObjectKind(r.kind)) r.kind = kValueObject;
      return;
    }
    case tok::kGlobalObject: {
      int16_t id = Int16();
      if (r.error > 0) return;
      r.object = id;
      r.kind = kValueHostObject;
      SetValueNumber(r.value, id);
      if (Peek() != '.') FailExpected('.');
      return;
    }
    case tok::kProperty:
    case tok::kMethod:
      if (InStoredExpression() && RefusedInStoredExpression(token, 0))
        return FailPlain(kErrNotHere);
      MemberOperand(token);
      return;
    case tok::kArrayVar:
      ArrayOperand();
      return;
    case tok::kAll:
      SetText(ShortStr(std::string_view("\xD3", 1)));
      JoinStatus(1);
      Undetermined();
      return;
    case tok::kChoice:
      ChoiceOperand();
      return;
    case tok::kChoiceCheck:
      ChoicePositionsOperand();
      return;
    case tok::kNLoop:
      NLoopOperand();
      return;
    case tok::kStar:
      SetNumber(0);
      BuiltinGroup(token, true);
      return;
    case tok::kProcedure: {
      int16_t p = Int16();
      if (r.error > 0) return;
      if (p > 0) CallProgramProcedure(p);
      return;
    }
    case tok::kHostCommand:
    case tok::kExternal:
    case tok::kRegistered:
      if (InStoredExpression() && RefusedInStoredExpression(token, 0))
        return FailPlain(kErrNotHere);
      // A command without an object in front must not act on one left over from before. In a
      // member chain, Factor makes the same call but keeps the object.
      r.object = 0;
      ExecuteSystemFuntion(token);
      return;
    case tok::kExecMacro:
      if (InStoredExpression()) return FailPlain(kErrNotHere);
      ExecMacroOperand();
      return;
    default:
      break;
  }
  if (token >= kFirstCodeGroup && token <= kLastCodeGroup && token != kNoCodeGroup) {
    BuiltinGroup(token, true);
    return;
  }
  if (token >= tok::kSel && token <= tok::kLinkCount) {
    BuiltinGroup(token, false);
    return;
  }
  if (token == tok::kLinkSum) {
    BuiltinGroup(token, false);
    return;
  }
  FailPlain(45);
}

// Evaluates an operand and its suffixes in a private buffer and copies the result out at the end.
// The two early returns come before the value pointer is moved; from there on errors leave the
// loop with break, so that the restoring code at the end runs in every case.
int32_t Factor() {
  TEvalRegisters& r = R();
  if (!r.code || r.position > CodeLengthIn(r)) {
    r.tokenStart = r.position;
    FailPlain(41);
    return r.kind;
  }
  // An operand can end with error 0 although -1 was set before it, for example when a lenient
  // assignment clears its own error. The earlier mark is remembered here and put back at the end,
  // or the expression would seem fully known.
  bool wasUndetermined = r.error == -1;
  uint8_t own[kValueBufferSize];
  // The address of the local buffer shows how far the stack has grown since the outermost
  // evaluation began. Code nested too deeply ends with error 60 instead of overflowing the stack.
  if (St().stackBase - reinterpret_cast<uintptr_t>(own) > kEvalStackLimit) {
    r.tokenStart = r.position;
    FailPlain(60);
    return r.kind;
  }
  uint8_t* outer = r.value;
  double outerObject = r.object;
  r.value = own;
  // Eight zero bytes serve as the number 0 and, because the first byte is the length, as an empty
  // text too. An operand that sets no value therefore leaves something valid in either form.
  SetValueNumber(own, 0);
  r.kind = kValueNone;
  r.object = 0;
  r.tokenStart = r.position;
  uint8_t token = r.code[r.position++];
  // The operands of nearly every expression without Operand's dispatch.
  if (token == tok::kText) {
    SetTextOfCode(r);
  } else if (token == tok::kField) {
    FieldOperand();
  } else if (token == tok::kByte) {
    SetValueNumber(own, ByteIn(r));
    r.kind = kValueNumber;
  } else {
    Operand(token);
  }
  // Suffixes: member chains and substrings.
  while (r.error <= 0) {
    // Suffixes can follow each other in any number, such as a member of a member or a substring of
    // a text property. Each one works on the value the previous one left in place.
    uint8_t next = PeekIn(r);
    if (next == '.') {
      Byte();
      r.tokenStart = r.position;
      uint8_t member = Byte();
      if (InStoredExpression() && RefusedInStoredExpression(member, 0))
        FailPlain(kErrNotHere);
      else if (member == tok::kProperty || member == tok::kMethod)
        MemberOperand(member);
      else if (member == tok::kHostCommand)
        ExecuteSystemFuntion(member);
      else if (member == tok::kStar)
        BuiltinGroup(member, true);
      else
        FailPlain(45);
      continue;
    }
    // A bracket behind anything but a text is not a substring and stays unread for the caller.
    if (next == tok::kBracket && r.kind == kValueText) {
      r.tokenStart = r.position;
      ++r.position;
      uint8_t buf[kValueBufferSize];
      int32_t kind = ExpressionInto(buf);
      if (r.error > 0) break;
      if (kind != kValueNumber) {
        FailArg(44, KindMismatchText(kind, kValueNumber));
        break;
      }
      double start = std::nearbyint(ValueNumber(buf));
      double length = 1;
      if (AcceptIn(r, ',')) {
        kind = ExpressionInto(buf);
        if (r.error > 0) break;
        if (kind != kValueNumber) {
          FailArg(44, KindMismatchText(kind, kValueNumber));
          break;
        }
        length = std::nearbyint(ValueNumber(buf));
      }
      if (!AcceptIn(r, ']')) {
        FailExpected(']');
        break;
      }
      // The part moves to the front of the value in place.
      if (start < 1) start = 1;
      int textLength = own[0];
      size_t partLength = 0;
      if (start <= textLength && length > 0) {
        // For the text Hello, start 2 and length 3 have room for 4 and give ell; start 4 and
        // length 10 have room for 2 and give lo. Without a length one character is taken. A start
        // below 1 counts as 1 without shortening the part, and a start behind the end gives an
        // empty text.
        double room = textLength - start + 1;
        partLength = size_t(std::min(room, length));
        std::memmove(own + 1, own + size_t(start), partLength);
      }
      own[0] = uint8_t(partLength);
      r.kind = kValueText;
      continue;
    }
    break;
  }
  // Only the bytes the value takes.
  if (r.kind == kValueText)
    std::memcpy(outer, own, size_t(own[0]) + 1);
  else
    std::memcpy(outer, own, sizeof(double));
  r.value = outer;
  // An object result stays active for the caller's member chain. With any other result the
  // previous object comes back, so factors evaluated inside arguments do not disturb the chain
  // around them.
  if (!IsObjectKind(r.kind)) r.object = outerObject;
  if (wasUndetermined && r.error == 0) r.error = -1;
  return r.kind;
}

// Saves the registers and restores them on every exit.
struct RegisterGuard {
  TEvalRegisters saved;
  RegisterGuard() : saved(R()) {}
  ~RegisterGuard() { R() = saved; }
};

int16_t EvaluateForVariables(const ShortStr& code, int mode, TVarValue& out) {
  uint8_t value[kValueBufferSize] = {};
  uint16_t position = 1;
  int16_t status = 0;
  int32_t kind = 0;
  int16_t err = EvaluateExpressionCode(code, position, uint8_t(mode), status, kind, value);
  out.kind = kind;
  // The status is squeezed into one byte; a negative one becomes 0, and 300 would become 255
  // instead of wrapping to 44.
  out.readFlags = uint8_t(std::clamp<int>(status, 0, 255));
  if (kind == kValueText)
    out.text = ValueText(value);
  else
    out.number = ValueNumber(value);
  return err;
}

int16_t CheckStoredCode(const ShortStr& code, TVarValue& out) {
  StoredExpressionScope stored;
  uint8_t value[kValueBufferSize] = {};
  uint16_t position = 1;
  int16_t status = 0;
  int32_t kind = 0;
  int16_t err = EvaluateExpressionCode(code, position, 0, status, kind, value);
  // The evaluator stops at the first token it cannot use, which is no error by itself. For stored
  // code the expression must reach the end or a ';', so anything else left over is reported as a
  // missing ';'.
  if (err <= 0 && position <= code.len() && code.at(position) != ';') {
    SetErrorArgument(";");
    err = 56;
    LanguageCtx().eval.errorCodePosition = position;
    ReportExpressionError(err, code, 1, false, position);
  }
  out.kind = kind;
  return err;
}

}  // namespace
}  // namespace eval_internal

using namespace eval_internal;

// Checks the relation and field number that StoreField takes for granted. An unknown relation or
// field stores nothing and gives 0.
int16_t StoreFieldValue(int h, int n, int32_t kind, const uint8_t* value) {
  if (Relation(h) && n >= 1 && n <= Relation(h)->fieldCount) return StoreField(h, n, kind, value);
  return 0;
}

// ---- Values ----

double ValueNumber(const uint8_t* value) {
  double d;
  std::memcpy(&d, value, sizeof d);
  return d;
}

void SetValueNumber(uint8_t* value, double number) {
  std::memcpy(value, &number, sizeof number);
}

ShortStr ValueText(const uint8_t* value) {
  return ShortStr::FromPascal(value);
}

void SetValueText(uint8_t* value, const ShortStr& text) {
  std::memcpy(value, text.pascal(), size_t(text.len()) + 1);
}

const char* ValueKindName(int32_t kind) {
  if (kind == kValueText) return "STRING";
  if (kind == kValueNumber) return "REAL";
  if (IsObjectKind(kind)) return "OBJECT";
  return "<Unknown type>";
}

// Gives for example STRING->REAL, with the given kind first and the expected one after it.
ShortStr KindMismatchText(int32_t given, int32_t expected) {
  std::string s = std::string(ValueKindName(given)) + "->" + ValueKindName(expected);
  if (s.size() > 40) s.resize(40);
  return ShortStr(s);
}

// ---- Arithmetic ----

bool MultiplyNumbers(double a, double b, double& result) {
  result = a * b;
  if (std::isfinite(result)) return true;
  result = 0;
  return false;
}

bool DivideNumbers(double a, double b, double& result) {
  result = b == 0 ? 0 : a / b;
  if (b != 0 && std::isfinite(result)) return true;
  result = 0;
  return false;
}

int32_t RoundToInt32(double value) {
  if (std::isnan(value)) return 0;
  double r = std::nearbyint(value);
  // The limits are tested before the cast, because converting a double outside the integer range
  // is undefined in C++. Values beyond them stick to the nearest limit, so 3e9 gives 2147483647.
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

bool ModNumbers(double a, double b, double& result) {
  // Both operands are rounded first: 7.6 mod 3 is 8 mod 3 = 2. The sign follows the left operand,
  // so -7 mod 3 is -1. A right operand such as 0.4 rounds to 0 and fails like 0 itself.
  int64_t x = RoundToInt32(a), y = RoundToInt32(b);
  if (y == 0) {
    result = 0;
    return false;
  }
  result = double(x % y);
  return true;
}

bool DivNumbers(double a, double b, double& result) {
  // 64 bits are needed for one case: -2147483648 divided by -1 is 2147483648, which does not fit
  // into 32 bits. The quotient is cut towards zero, so -7 div 2 gives -3.
  int64_t x = RoundToInt32(a), y = RoundToInt32(b);
  if (y == 0) {
    result = 0;
    return false;
  }
  result = double(x / y);
  return true;
}

double RoundToDecimals(double value, int decimals) {
  RoundRealText(value, std::clamp(decimals, 0, 10));
  return value;
}

// A real error outranks -1, and of two real errors the first argument wins, so callers pass the
// older result first.
int16_t CombineEvalErrors(int16_t a, int16_t b) {
  if (a > 0) return a;
  if (b > 0) return b;
  if (a == -1 || b == -1) return -1;
  return 0;
}

// ---- Evaluation ----

int16_t EvaluateExpressionCode(const ShortStr& code, uint16_t& position, uint8_t mode,
                               int16_t& status, int32_t& kind, uint8_t* value) {
  // gEval has to point to this state before the registers are saved, and must still do so when
  // they are restored. That is why this object is declared before the guard and therefore
  // destroyed after it. The stack base is taken at the outermost level alone, so nested
  // evaluations share a single limit.
  struct Depth {
    EvalState* outer;
    EvalState& s;
    explicit Depth(EvalState& state, uintptr_t here) : outer(gEval), s(state) {
      gEval = &s;
      if (s.depth++ == 0) s.stackBase = here;
    }
    ~Depth() {
      --s.depth;
      gEval = outer;
    }
  };
  uint8_t here = 0;
  Depth depth(LanguageCtx().eval, reinterpret_cast<uintptr_t>(&here));
  RegisterGuard guard;
  TEvalRun run;
  // Side effects need both the host's permission and run mode; assignments, loops and print code
  // test this one flag.
  run.writeAllowed = LanguageCtx().hostProcs.sideEffectsAllowed && mode == kRunMode;
  TEvalRegisters& r = R();
  r.code = code.pascal();
  // Position 0 is accepted as the start of the code, since byte 0 is the length and can hold no
  // token.
  r.position = position == 0 ? 1 : position;
  r.tokenStart = r.position;
  r.error = 0;
  r.mode = mode;
  r.kind = kValueNone;
  r.value = value;
  r.object = 0;
  r.run = &run;
  uint16_t start = r.position;
  Expression();
  position = r.position;
  status = run.status;
  kind = r.kind;
  int16_t error = r.error;
  // While running, an unknown value is not a condition the caller can act on, so -1 becomes 0. In
  // the other modes it is passed on.
  if (mode == kRunMode && error < 0) error = 0;
  // Reading fields leaves this flag describing the last field; here it gets the answer for the
  // whole expression instead.
  LanguageCtx().fieldAccess.lastFieldValueIsNull = run.nullRead;
  if (error > 0) {
    LanguageCtx().eval.errorCodePosition = run.errorPosition ? run.errorPosition : position;
    ReportExpressionError(error, code, start, false, LanguageCtx().eval.errorCodePosition);
  }
  return error;
}

int16_t EvaluateTokenCode(const ShortStr& code, int32_t& kind) {
  uint8_t value[kValueBufferSize];
  SetValueNumber(value, 0);
  uint16_t position = 1;
  int16_t status = 0;
  int16_t err = EvaluateExpressionCode(code, position, kRunMode, status, kind, value);
  if (err <= 0 && position <= code.len() && code.at(position) != ';') {
    SetErrorArgument(";");
    err = 56;
    LanguageCtx().eval.errorCodePosition = position;
    ReportExpressionError(err, code, 1, false, position);
  }
  // Copies just the bytes the value occupies. The shared buffer holds one result, so what
  // SharedResultValue points to is valid until the next call overwrites it.
  std::memcpy(St().sharedResult, value, kind == kValueText ? size_t(value[0]) + 1 : sizeof(double));
  return err;
}

const uint8_t* SharedResultValue() {
  return St().sharedResult;
}

int16_t EvaluateSeparatedExpressions(const ShortStr& code, uint8_t mode, int32_t& kind,
                                     uint8_t* value) {
  // Kind and value are overwritten by each expression, so the caller gets those of the last one. A
  // real error stops at once, while -1 from any expression is kept in the combined result. A ';'
  // at the very end is allowed and starts no further expression.
  uint16_t position = 1;
  int16_t result = 0;
  for (;;) {
    int16_t status = 0;
    int16_t err = EvaluateExpressionCode(code, position, mode, status, kind, value);
    result = CombineEvalErrors(result, err);
    if (err > 0) return err;
    if (position > code.len()) return result;
    if (code.at(position) != ';') {
      SetErrorArgument(";");
      LanguageCtx().eval.errorCodePosition = position;
      ReportExpressionError(56, code, 1, false, position);
      return 56;
    }
    ++position;
    if (position > code.len()) return result;
  }
}

// ---- Stored expressions ----

StoredExpressionScope::StoredExpressionScope() {
  // A counter rather than a flag, so that a scope inside another does not lift the restriction
  // when it ends.
  ++LanguageCtx().eval.storedDepth;
}

StoredExpressionScope::~StoredExpressionScope() {
  --LanguageCtx().eval.storedDepth;
}

bool InStoredExpression() {
  return LanguageCtx().eval.storedDepth > 0;
}

bool RefusedInStoredExpression(uint8_t group, uint8_t code) {
  struct Refused {
    uint8_t group, code;
  };
  static constexpr Refused kRefused[] = {
      // The host's commands and the methods of its objects (such as running
      // another program), procedures of external libraries, ExecMacro.
      {tok::kHostCommand, 0},
      {tok::kMethod, 0},
      {tok::kExternal, 0},
      {tok::kExecMacro, 0},
      // DelFile, MakeDir, ChDir, RemDir, Compile (writes the compiled file).
      {201, 4},
      {201, 17},
      {201, 18},
      {201, 19},
      {201, 24},
      // NewTable, GenIndex and DatToDbf write table, index and dBASE files.
      {203, 55},
      {203, 29},
      {203, 63},
      // Rewrite, TAppend, Write and Writeln on text files.
      {204, 2},
      {204, 9},
      {204, 3},
      {204, 4},
      // CommOpen, CommWrite and CommOut on serial ports.
      {205, 2},
      {205, 5},
      {205, 7},
      // Rename, CopyFile.
      {206, 5},
      {206, 11},
      // ExecProg runs program lines; Memo2Html and DbfToDat write files.
      {207, 51},
      {207, 59},
      {207, 81},
  };
  // Group and code must both match. Tokens that have no code byte are listed with 0, so callers
  // have to pass 0 for them.
  for (const Refused& r : kRefused)
    if (r.group == group && r.code == code) return true;
  return false;
}

// The variables need the evaluator and the evaluator needs the variables; these two pointers let
// the variable code call back here without a direct dependency.
void InitEvalUnit(LanguageContext& c) {
  c.vars.procs.evaluateCode = EvaluateForVariables;
  c.vars.procs.checkStoredCode = CheckStoredCode;
}

// ---- Argument reading ----

int16_t EvalError() {
  // Handlers have to look at this after reading arguments, because the reading functions return
  // normally after a failure. Above 0 means stop, and -1 means that the values are placeholders.
  return R().error;
}
uint8_t EvalMode() {
  return R().mode;
}
bool EvalWriteAllowed() {
  return R().run && R().run->writeAllowed;
}
void SetEvalError(int16_t error) {
  Fail(error);
}
void SetEvalErrorArg(int16_t error, const ShortStr& argument) {
  FailArg(error, argument);
}
void MarkUndetermined() {
  Undetermined();
}
void JoinEvalStatus(int16_t status) {
  JoinStatus(status);
}
uint8_t PeekToken() {
  return Peek();
}
bool AcceptToken(uint8_t token) {
  if (AtEnd() || Peek() != token) return false;
  ++R().position;
  return true;
}
bool ExpectToken(uint8_t token) {
  if (AcceptToken(token)) return true;
  // Fail takes the error position from tokenStart, so it is moved to the place where the token
  // should have been; otherwise the start of the previous token would be reported.
  R().tokenStart = R().position;
  FailExpected(char(token));
  return false;
}
uint8_t ReadCodeByte() {
  return Byte();
}
int16_t ReadCodeInt16() {
  return Int16();
}
ShortStr ReadCodeText() {
  return Text();
}

int32_t ReadArgument(int32_t expected, uint8_t* value) {
  int32_t kind = ExpressionInto(value);
  if (R().error > 0) return kind;
  // An expected kind of 0 accepts anything, and an expected object also accepts a number. On a
  // mismatch the actual kind is still returned, so callers must check the error and not rely on
  // the kind.
  bool fits = expected == 0 || kind == expected ||
              (expected == kValueObject && (IsObjectKind(kind) || kind == kValueNumber));
  if (!fits) FailArg(44, KindMismatchText(kind, expected));
  return kind;
}

int32_t ReadFirstArgument(int32_t expected, uint8_t* value) {
  // Without the opening parenthesis nothing is read and the buffer stays as it was, so it must not
  // be used when kValueNone comes back.
  if (!ExpectToken('(')) return kValueNone;
  return ReadArgument(expected, value);
}

int32_t ReadNextArgument(int32_t expected, uint8_t* value) {
  if (!ExpectToken(',')) return kValueNone;
  return ReadArgument(expected, value);
}

bool CloseArguments() {
  return ExpectToken(')');
}

void SetResultNumber(double number) {
  SetNumber(number);
}
void SetResultText(const ShortStr& text) {
  SetText(text);
}
void SetResultChar(char c) {
  SetText(ShortStr(std::string_view(&c, 1)));
}
int32_t ResultKind() {
  return R().kind;
}
uint8_t* ResultValue() {
  return R().value;
}
void SetResultValue(int32_t kind, const uint8_t* value) {
  // Copies the full buffer size whatever the kind is, so the source must be a buffer of
  // kValueBufferSize bytes and not just a double.
  std::memcpy(R().value, value, kValueBufferSize);
  R().kind = kind;
}

}  // namespace zem
