/*
 * Turns field values between text and numbers, and holds the behaviour that field elements share.
 * A field starts from a column name, an engine column description, another field or a stream, and
 * its name then serves as the key for fetching values, binding to the table and finding relations.
 * Whether it may be edited is settled in steps: first the access mode, then the condition mode,
 * then the stored condition. The stream constructor and Store must agree on the order of the
 * record, since nothing in it marks where a value begins.
 */
#include "runtime/forms/fieldelem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/datasource/datasrc.h"
#include "runtime/forms/mask.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int16_t kFrameSunken = 1;

// The length leaves out the ending zero, so a length of 0 still has room for the empty text and
// only a negative one is refused.
void ClearText(char* buffer, int16_t length) {
  if (buffer && length >= 0) buffer[0] = 0;
}

// A text action of a stored string.
void ReadTextAction(TkrStream& stream, TkrAction& action) {
  action = TkrAction(TkrAction::Text, nullptr);
  action.ActionText.Adopt(stream.ReadString());
}

}  // namespace

void CommasToPoints(char* text) {
  for (; text && *text; text++)
    if (*text == ',') *text = '.';
}

// Dates and times become whole numbers first, so low and high bound them in that same form. The
// value may already be overwritten when the answer is negative, so callers must look at the answer
// first.
int32_t ParseIntegerValue(int16_t inputKind, const char* text, int32_t low, int32_t high,
                          int32_t& value) {
  if (inputKind == ikDate || inputKind == ikTime) {
    int16_t error = 0;
    value = inputKind == ikDate ? DateStrToLongInt(text, &error) : TimeStrToLongInt(text, &error);
    if (error != 0) return -1;
  } else {
    int32_t errorPos = 0;
    ParseLongChecked(text, &value, &errorPos);
    if (errorPos != 0) {
      // A whole number beyond the int32 range is out of range, not no number.
      size_t n = text ? std::strlen(text) : 0;
      // An error position just past the last character means overflow: 12 for the 11 digits of
      // "99999999999" gives -2. An error inside the text, or an empty text, gives -1.
      return n > 0 && errorPos == int32_t(n) + 1 ? -2 : -1;
    }
    // The long parser truncates "1.5" to 1: a whole-number field takes no
    // fraction, so such a text is no number for it ("1.0" is still 1).
    double exact = 0;
    ParseDoubleChecked(text, &exact, &errorPos);
    if (errorPos != 0 || exact != double(value)) return -1;
  }
  return value < low || value > high ? -2 : 0;
}

int32_t ParseRealValue(const char* text, double low, double high, double& value) {
  int32_t errorPos = 0;
  ParseDoubleChecked(text, &value, &errorPos);
  if (errorPos != 0) {
    size_t n = text ? std::strlen(text) : 0;
    return n > 0 && errorPos == int32_t(n) + 1 ? -2 : -1;
  }
  // The negated comparison also turns away a NaN, which would pass a plain value < low test.
  return !(value >= low) || value > high ? -2 : 0;
}

void FormatIntegerValue(int16_t inputKind, int32_t value, char* buffer, int16_t length) {
  char text[64];
  if (inputKind == ikDate)
    LongIntToDateStr(value, text, 63);
  else if (inputKind == ikTime)
    LongIntToTimeStr(value, text, 63);
  else
    std::snprintf(text, sizeof text, "%ld", long(value));
  CopyStringBounded(buffer, text, length);
}

void FormatRealValue(double value, int32_t decimals, char* buffer, int16_t length) {
  if (!buffer || length < 0) return;
  RealToStr(value, decimals, buffer, length);
}

// ---- TMaskField ----

TMaskField::TMaskField(TMaskPage* page, int16_t style, const TRect& rect, const char* column)
    : TMaskElement(page, style, rect.left, rect.top, rect.right, rect.bottom),
      ColumnName(NewStringCopy(column)) {
  FrameStyle = kFrameSunken;
}

TMaskField::TMaskField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec)
    : TMaskField(page, style, rect, nullptr) {
  // The name in the column description may fill its array without an ending zero, so it is copied
  // into a buffer one byte longer and ended there.
  char name[sizeof spec.name + 1];
  std::memcpy(name, spec.name, sizeof spec.name);
  name[sizeof spec.name] = 0;
  ColumnName = NewStringCopy(name);
  if (spec.flags & 4) ConditionMode = 1;
}

// Both strings are copied afresh because each field deletes its own in the destructor; shared
// pointers would be deleted twice.
TMaskField::TMaskField(const TMaskField& other)
    : TMaskElement(other),
      ColumnName(NewStringCopy(other.ColumnName)),
      PlainOutput(other.PlainOutput),
      ConditionMode(other.ConditionMode),
      Condition(NewStringCopy(other.Condition)),
      DblClick(other.DblClick),
      Enter(other.Enter),
      Third(other.Third),
      Leave(other.Leave) {}

TMaskField::TMaskField(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  ColumnName = stream.ReadString();
  if (version >= kFieldPlainOutputVersion) stream.Read(&PlainOutput, 1);
  int32_t mode = 0;
  stream.ReadInt16(mode);
  ConditionMode = int16_t(mode);
  Condition = stream.ReadString();
  // A version 30 record, for example, holds three event strings and then the Leave string, and has
  // no plain-output flag, which stays 0. A version 18 record holds the Leave string alone.
  if (version >= kFieldActionsVersion) {
    DblClick = TkrAction(stream);
    Enter = TkrAction(stream);
    Third = TkrAction(stream);
    Leave = TkrAction(stream);
  } else {
    if (version >= kFieldEventsVersion) {
      ReadTextAction(stream, DblClick);
      ReadTextAction(stream, Enter);
      ReadTextAction(stream, Third);
    }
    ReadTextAction(stream, Leave);
  }
}

TMaskField::~TMaskField() {
  DeleteStringArray(ColumnName);
  DeleteStringArray(Condition);
}

// Third goes between Enter and Leave, as the stream constructor reads them; swapping two actions
// would load without an error but under the wrong events.
void TMaskField::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  stream.WriteString(ColumnName);
  stream.Write(&PlainOutput, 1);
  stream.WriteInt16(ConditionMode);
  stream.WriteString(Condition);
  DblClick.Write(stream);
  Enter.Write(stream);
  Third.Write(stream);
  Leave.Write(stream);
}

uint64_t TMaskField::GetRelationMask() {
  int16_t kind = 0;
  int64_t relations = 0;
  // An expression that cannot be analysed answers 0, the same as one that uses no relations.
  if (ZemAnalizeExpression(0, ColumnName ? ColumnName : "", &kind, &relations) != 0) return 0;
  return uint64_t(relations);
}

// With condition mode 1, editing an existing record is refused at once, while appending still goes
// on to the condition.
bool TMaskField::IsEditable(int32_t accessMode) {
  if (accessMode == kStateBrowse) return false;
  if (ConditionMode >= 2) return false;
  if (accessMode == kStateEdit && ConditionMode == 1) return false;
  if (IsNullOrEmptyString(Condition)) return true;
  uint8_t code[256] = {};
  int8_t table = GetTableHandle();
  // A condition that cannot be tokenized does not lock the field; only one that is evaluated with
  // a result other than 0 does.
  if (ZemTokenizeSelection(table, code, Condition) != 0) return true;
  return ZemEvalSelection(table, code) == 0;
}

int32_t TMaskField::ColumnText(char* buffer, int16_t length, bool previous) {
  TMask* mask = GetMask();
  if (!mask) {
    ClearText(buffer, length);
    return -1;
  }
  if (!mask->DataSource) {
    CopyStringOrEmpty(buffer, ColumnName, length);
    return -1;
  }
  if (!buffer || length < 0) return -1;
  // The buffer is emptied before the data source is asked, so a field without a column name yields
  // an empty text and 0, not an error.
  buffer[0] = 0;
  if (!ColumnName) return 0;
  if (previous)
    mask->DataSource->GetPrevStr(ColumnName, buffer, length);
  else
    mask->DataSource->GetStr(ColumnName, buffer, length);
  return 0;
}

std::string TMaskField::GetOutputName() {
  TDataSource* source = GetDataSource();
  int32_t number = source ? source->GetAutoNo() : 0;
  // Without a data source, or with a negative number, the record part is 0, as in "Name:0".
  return std::string(ColumnName ? ColumnName : "") + ":" + std::to_string(std::max(number, 0));
}

int32_t TMaskField::GetValueText(char* buffer, int16_t length) {
  return ColumnText(buffer, length, false);
}

int32_t TMaskField::GetPrevValueText(char* buffer, int16_t length) {
  return ColumnText(buffer, length, true);
}

void TMaskField::SetColumnName(const char* name) {
  ReplaceNewString(&ColumnName, name);
}

// Finds the column by name in the source's table, then leaves the type check to the virtual
// CheckColumnSpec, which accepts every type here and which field classes override to answer -2.
int32_t TMaskField::BindToTable(TDataSource* source) {
  if (IsNullOrEmptyString(ColumnName) || !source) return -6;
  int8_t table = source->GetTableHandle();
  int16_t n = ZemTableGetFieldNo(table, ColumnName);
  if (n <= 0) return -6;
  ZemFieldSpec spec{};
  if (ZemTableGetFieldSpec(table, n, &spec) != 0) return -6;
  return CheckColumnSpec(spec);
}

void TMaskField::GetColumnName(char* buffer, int16_t length) const {
  CopyStringOrEmpty(buffer, ColumnName, length);
}

const char* TMaskField::GetEventText(int32_t which) const {
  switch (which) {
    case 0:
      return DblClick.ActionText.c_str();
    case 1:
      return Enter.ActionText.c_str();
    // Index 2 is Leave, not Third, so these indexes do not follow the order in which the actions
    // are stored.
    case 2:
      return Leave.ActionText.c_str();
    default:
      return nullptr;
  }
}

// Changes the text in place, so it must be a writable, terminated string. The placeholder comes
// first, so under the plain flag a '^' in the column name turns blank too.
void TMaskField::PrepareShownText(char* text, int16_t length, bool plain, bool layout) {
  if (layout && text[0] == 0) {
    char placeholder[300];
    std::snprintf(placeholder, sizeof placeholder, "<%s>", ColumnName ? ColumnName : "");
    CopyStringBounded(text, placeholder, length);
  }
  if (plain)
    for (char* p = text; *p; p++)
      if (*p == '^') *p = ' ';
}

}  // namespace cvn
