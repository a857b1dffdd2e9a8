/*
 * Implements the input field of a form page: what it shows, which typed text it takes and how it
 * is stored. Formula, initial value and validation live both in the field and in the data source;
 * once IsBound holds, their getters ask the source, their setters update both, and Store first
 * copies the source's state into the field. AttachDataSource goes the other way and hands the
 * field's own rules to the source. Typed text runs from SetValueText through ValidateText to the
 * source, shown text from GetValueText through Paint to PaintValue.
 */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/textrec.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/krlib/krpicval.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kIdInputFieldName = 10970;
constexpr int kIdAutoNoFieldName = 10980;
constexpr int32_t kRuleLength = 255;
constexpr double kRealLimit = 1.7e+38;
// As LinesOrDecimals of a float field: no fixed number of decimals, the value is shown the way
// TMaskField::GetValueText gives it.
constexpr uint8_t kEngineFormat = 255;

void ClearText(char* buffer, int16_t length) {
  if (buffer && length >= 0) buffer[0] = 0;
}

TRect Moved(const TRect& r, int32_t dx, int32_t dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The default limits of the whole-number input kinds; false for the others.
bool IntegerLimits(int16_t kind, int32_t& low, int32_t& high) {
  // Low and high are set in every case, so callers may use them even after false. The 16-bit range
  // starts at -32767, which leaves -32768 out.
  switch (kind) {
    case ikByte:
      low = 0, high = 255;
      return true;
    case ikInt16:
      low = -32767, high = 32767;
      return true;
    case ikDate:
      low = 1, high = INT32_MAX;
      return true;
    case ikTime:
      low = 0, high = 86400;
      return true;
    default:
      low = INT32_MIN, high = INT32_MAX;
      return false;
  }
}

bool IsWholeKind(int16_t kind) {
  return kind == ikByte || kind == ikInt16 || kind == ikDate || kind == ikTime;
}

// A typed number in the engine's form: the user's decimal separator and ','
// become '.'.
void ToEngineNumber(char* text) {
  // Works in place and replaces only, it removes nothing: "3,14" becomes "3.14", but "1.234,5"
  // becomes "1.234.5".
  for (char* p = text; *p; p++)
    if (*p == DecimalSeparator || *p == ',') *p = '.';
}

// The CR LF lines of a choice list.
std::vector<std::string> Lines(const char* text) {
  // Splits at CR LF pairs only; a lone line feed stays inside its item. A text ending in CR LF
  // gives a last empty line, and an empty text gives no line at all.
  std::vector<std::string> lines;
  if (IsNullOrEmptyString(text)) return lines;
  std::string all(text);
  size_t start = 0;
  for (;;) {
    size_t end = all.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(all.substr(start));
      break;
    }
    lines.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines, const char* separator) {
  std::string text;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) text += separator;
    text += lines[i];
  }
  return text;
}

void ReadDouble(TkrStream& stream, double& value) {
  uint8_t b[8];
  stream.Read(b, 8);
  if (stream.Status != 0) return;
  uint64_t bits = 0;
  for (int i = 7; i >= 0; i--) bits = bits << 8 | b[i];
  std::memcpy(&value, &bits, 8);
}

void WriteDouble(TkrStream& stream, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t b[8];
  for (int i = 0; i < 8; i++) b[i] = uint8_t(bits >> (8 * i));
  stream.Write(b, 8);
}

}  // namespace

TInputField::TInputField(TMaskPage* page, int16_t style, int16_t inputKind, const TRect& rect,
                         const char* column)
    : TMaskField(page, style, rect, column), InputKind(inputKind) {
  TypeTag = etInputField;
  // The same byte holds the decimals of a float field and the line count of the others.
  LinesOrDecimals = inputKind == ikFloat ? 2 : 1;
}

TInputField::TInputField(TMaskPage* page, int16_t style, const TRect& rect,
                         const ZemFieldSpec& spec)
    : TMaskField(page, style, rect, spec) {
  TypeTag = etInputField;
  switch (spec.type) {
    case 2:
      InputKind = ikInt16;
      break;
    case 3:
      InputKind = ikFloat;
      break;
    case 4:
      InputKind = ikByte;
      break;
    case 6:
      InputKind = ikDate;
      break;
    case 13:
      InputKind = ikTime;
      break;
    default:
      InputKind = ikText;
      break;
  }
  // spec.extra may fill its array without a closing zero, hence the copy that is one byte longer.
  char extra[sizeof spec.extra + 1];
  std::memcpy(extra, spec.extra, sizeof spec.extra);
  extra[sizeof spec.extra] = 0;
  if (spec.flags & 1) {
    FormulaMode = 1;
    Formula = NewStringCopy(extra);
  }
  // InputKind has to be settled by now: SetValidation turns range kind 1 into kind 2 for a float
  // field and parses the limits by it.
  if (spec.flags & 2) SetValidation(1, extra, "");
  LinesOrDecimals = InputKind == ikFloat ? uint8_t(spec.size & 0xFF) : 1;
}

TInputField::TInputField(const TInputField& other)
    : TMaskField(other),
      InputKind(other.InputKind),
      ListKind(other.ListKind),
      Alignment(other.Alignment),
      LinesOrDecimals(other.LinesOrDecimals),
      Password(other.Password) {
  // Lists go over as they are held: an item containing ';' stays one item.
  for (int i = 0; i < 3; i++) List[i] = NewStringCopy(other.List[i]);
  // The getters are not const, hence the cast. They ask the data source when the other field is
  // bound, so the copy takes the rules in force there and not the strings held in the other field.
  auto& source = const_cast<TInputField&>(other);
  char text[kRuleLength + 1];
  if (source.GetFormula(text, kRuleLength)) {
    FormulaMode = 1;
    Formula = NewStringCopy(text);
  }
  if (source.GetInitValue(text, kRuleLength)) InitValue = NewStringCopy(text);
  char message[kRuleLength + 1];
  int32_t kind = source.GetValidation(text, kRuleLength, message, kRuleLength);
  // Not handed to the data source: the copy belongs to no form yet.
  TMaskPage* page = Page;
  Page = nullptr;
  SetValidation(kind, text, message);
  Page = page;
}

// Must take the parts in exactly the order Store writes them. TMaskField's part comes first, and
// version decides about the parts added later.
TInputField::TInputField(TkrStream& stream, int16_t version) : TMaskField(stream, version) {
  TypeTag = etInputField;
  int32_t value = 0;
  stream.ReadInt16(value);
  InputKind = int16_t(value);
  stream.Read(&Alignment, 1);
  stream.Read(&LinesOrDecimals, 1);
  value = 0;
  stream.ReadInt16(value);
  FormulaMode = int16_t(value);
  if (FormulaMode == 1) Formula = stream.ReadString();
  InitValue = stream.ReadString();
  value = 0;
  stream.ReadInt16(value);
  if (stream.Status != 0) return;
  switch (value) {
    case 0:
      break;
    case 1:
      ReadInt32Field(stream, IntLow);
      ReadInt32Field(stream, IntHigh);
      break;
    case 2:
      ReadDouble(stream, RealLow);
      ReadDouble(stream, RealHigh);
      break;
    case 3:
      Rule = stream.ReadString();
      // Kind 3 has a message only from kConditionMessageVersion on; a kind 4 rule has one in every
      // version.
      if (version >= kConditionMessageVersion) Message = stream.ReadString();
      break;
    case 4:
      Rule = stream.ReadString();
      Message = stream.ReadString();
      break;
    default:
      // Nothing tells how long the rest of the record is.
      BadRecord = true;
      return;
  }
  ValidationKind = int16_t(value);
  value = 0;
  stream.ReadInt16(value);
  ListKind = int16_t(value);
  if (ListKind == lkChoiceFree || ListKind == lkChoiceValues) {
    List[0] = stream.ReadString();
  } else if (ListKind == lkLookupFree || ListKind == lkLookupValues) {
    for (char*& text : List) text = stream.ReadString();
  }
  if (version >= kPasswordVersion) stream.Read(&Password, 1);
}

TInputField::~TInputField() {
  DropList();
  DropValidation();
  DeleteStringArray(Formula);
  DeleteStringArray(InitValue);
}

void TInputField::GetTypeName(char* buffer, int16_t length) const {
  CopyStringBounded(buffer, TkrString(kIdInputFieldName).c_str(), length);
}

bool TInputField::IsBound() const {
  return GetDataSource() != nullptr && !IsNullOrEmptyString(ColumnName);
}

void TInputField::DropList() {
  for (char*& text : List) {
    DeleteStringArray(text);
    text = nullptr;
  }
  ListKind = lkNone;
}

void TInputField::DropValidation() {
  DeleteStringArray(Rule);
  DeleteStringArray(Message);
  Rule = Message = nullptr;
  ValidationKind = 0;
  IntLow = IntHigh = 0;
  RealLow = RealHigh = 0;
}

void TInputField::RefreshFromDataSource() {
  if (!IsBound()) return;
  char text[kRuleLength + 1];
  if (GetDataSource()->GetFormula(ColumnName, text, kRuleLength) && text[0]) {
    FormulaMode = 1;
    ReplaceNewString(&Formula, text);
  } else {
    FormulaMode = 0;
    ReplaceNewString(&Formula, nullptr);
  }
  // Cleared because text still holds the formula, which would become the initial value if the
  // source wrote nothing.
  text[0] = 0;
  GetDataSource()->GetInitValue(ColumnName, text, kRuleLength);
  ReplaceNewString(&InitValue, text);
  char message[kRuleLength + 1];
  int32_t kind = GetValidation(text, kRuleLength, message, kRuleLength);
  // Fills the limits or strings Store is about to write; being bound, it also hands the same rule
  // back to the source.
  SetValidation(kind, text, message);
}

// The message of kind 3 and Password are written without asking a version, so the body must be
// marked with one that is at least kConditionMessageVersion and kPasswordVersion, or the reading
// constructor loses its place.
void TInputField::Store(TkrStream& stream) {
  RefreshFromDataSource();
  TMaskField::Store(stream);
  stream.WriteInt16(InputKind);
  stream.Write(&Alignment, 1);
  stream.Write(&LinesOrDecimals, 1);
  stream.WriteInt16(FormulaMode);
  if (FormulaMode == 1) stream.WriteString(Formula);
  stream.WriteString(InitValue);
  stream.WriteInt16(ValidationKind);
  switch (ValidationKind) {
    case 1:
      WriteInt32Field(stream, IntLow);
      WriteInt32Field(stream, IntHigh);
      break;
    case 2:
      WriteDouble(stream, RealLow);
      WriteDouble(stream, RealHigh);
      break;
    case 3:
    case 4:
      stream.WriteString(Rule);
      stream.WriteString(Message);
      break;
    default:
      break;
  }
  stream.WriteInt16(ListKind);
  if (ListKind == lkChoiceFree || ListKind == lkChoiceValues) {
    stream.WriteString(List[0]);
  } else if (ListKind == lkLookupFree || ListKind == lkLookupValues) {
    for (char* text : List) stream.WriteString(text);
  }
  stream.Write(&Password, 1);
}

// Only the bottom moves. With top 100, 3 lines of height 40 and a frame the bottom becomes 100 +
// 120 + 10 = 230.
void TInputField::AdjustRect(TRect& rect) {
  TMask* mask = GetMask();
  if (!mask) return;
  rect.bottom = rect.top + GetLineCount() * mask->GetFormatLineHeight(FormatIndex, true) +
                (FrameStyle > 0 ? 10 : 0);
}

namespace {

// A number, date or time: digits and their signs.
bool IsNumberText(const char* text) {
  // Needs at least one digit: "12.05.99" and "-7 %" pass, "-" and "1e5" do not.
  bool digits = false;
  for (const char* p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9')
      digits = true;
    else if (!std::strchr("+-.,:/ %", *p))
      return false;
  }
  return digits;
}

}  // namespace

// Gives 0 when the text fits or is not a one-line number, the extra width when there is room for
// it, -1 when there is not. Example: a text of 120 in an inner width of 100 needs 24 more. With
// Rect.right at 200 and a neighbour starting at 240 the limit is 238 and the room 38, so 24 comes
// back; a neighbour at 215 leaves 13, so the result is -1.
int32_t TInputField::NumberOverflow(TSgmlContext& context, const char* text) {
  if (GetLineCount() > 1 || Password || !IsNumberText(text)) return 0;
  context.SetFormat(FormatIndex);
  const int32_t width = context.GetTextExtent(text, int32_t(std::strlen(text))).cx;
  context.ClearFormat();
  TRect inner;
  GetInnerRect(inner);
  // A little more than the text, for the caret's and the edges' sake.
  const int32_t needed = width + 4 - (inner.right - inner.left);
  if (needed <= 0) return 0;
  // The room right of the field: up to the page's width and before every
  // other element that stands right of it in its rows.
  int32_t limit = Page && Page->Width > Rect.right ? Page->Width : Rect.right;
  for (int32_t i = 0; Page && i < Page->Count; ++i) {
    TMaskElement* other = Page->ElementAt(i);
    // Only elements that share rows with the field and start at or beyond its right edge count; 2
    // units stay free before them.
    const TRect& r = other->Rect;
    if (other == this || r.bottom <= Rect.top || r.top >= Rect.bottom || r.left < Rect.right)
      continue;
    limit = std::min(limit, r.left - 2);
  }
  const int32_t room = std::max(limit - Rect.right, 0);
  return needed <= room ? needed : -1;
}

void TInputField::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                        bool plain, bool layout) {
  // A one-line number wider than the field (a long record number) is never
  // shown cut: the field is drawn wider into the room right of it, or,
  // where there is none, shows "#" across.
  // On a page a value of several lines makes a field of one line grow.
  // As far as the page reaches: the lines below go on on the next page.
  int32_t overflow = 0, growth = 0;
  std::string shown;
  bool cut = false;
  if (fill && !layout && !(FrameStyle < 0)) {
    char value[256] = "";
    GetValueText(value, 255);
    PrepareShownText(value, 255, plain, layout);
    overflow = NumberOverflow(context, value);
    if (GetLineCount() <= 1 && !Password) {
      shown = value;
      growth = LinesOnPage(context, shown);
      // From here on shown goes to PaintValue even when it is empty: the pointer is then not null,
      // and the value is not fetched a second time.
      cut = true;
    }
  }
  // Rect is enlarged only for the call, because PaintValue takes its area from the field itself.
  // It has to be put back: NumberOverflow, also that of other fields, measures the room against
  // it. An overflow of -1 widens nothing and asks for the hashes instead.
  const TRect kept = Rect;
  Rect.right += std::max(overflow, 0);
  Rect.bottom += growth;
  PaintValue(context, dx, dy, corner, fill, plain, layout, overflow < 0,
             cut ? shown.c_str() : nullptr);
  Rect = kept;
}

int32_t TInputField::GrowthOnPage(TSgmlContext& context) {
  if (!PlainOutput || FrameStyle < 0 || GetLineCount() > 1 || Password) return 0;
  char value[256] = "";
  GetValueText(value, 255);
  return GrowthForLines(context, value);
}

void TInputField::PaintValue(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                             bool fill, bool plain, bool layout, bool hashes, const char* shown) {
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  if (!fill) return;
  if (FrameStyle < 0 && !layout) return;
  TRect inner;
  GetInnerRect(inner);
  inner = Moved(inner, dx, dy);
  char text[256];
  text[0] = 0;
  if (shown) {
    CopyStringBounded(text, shown, 255);
  } else {
    GetValueText(text, 255);
    PrepareShownText(text, 255, plain, layout);
  }
  if (Password)
    for (char* p = text; *p; p++) *p = '*';
  if (text[0] == 0) return;
  if (hashes) {
    context.SetFormat(FormatIndex);
    const int32_t hash = std::max<int32_t>(context.GetTextExtent("#", 1).cx, 1);
    context.ClearFormat();
    // An inner width of 100 and a "#" of width 12 give 8 of them. The upper bound 255 leaves the
    // last byte of text for the closing zero, the lower one shows at least one "#" in a very
    // narrow field.
    const size_t count = size_t(std::clamp<int32_t>((inner.right - inner.left) / hash, 1, 255));
    std::memset(text, '#', count);
    text[count] = 0;
  }
  if (GetLineCount() <= 1) {
    DrawLineInFormat(context, text, inner.left, inner.top, inner.right, inner.bottom, Alignment);
  } else {
    TFormattedText wrapped(text, 80);
    wrapped.WordWrap = 1;
    // The format has to be set while Wrap measures, or the lines would break by the widths of
    // another format.
    context.SetFormat(FormatIndex);
    wrapped.Wrap(context, inner.right - inner.left, 0, true);
    context.ClearFormat();
    int32_t position = 0;
    DrawTextInFormat(context, wrapped, inner, Alignment, position);
  }
}

void TInputField::Output(TSgmlContext& context, TPrintParams& params) {
  if (PlainOutput) {
    TMaskElement::Output(context, params);
    return;
  }
  TRect rect = Moved(Rect, params.X, params.Y);
  std::string outputName = GetOutputName();
  const char* name = outputName.c_str();
  // Only a list of fixed values becomes a list box; a free list stays an edit field, and so does
  // an empty one.
  if (ListKind == lkChoiceValues && GetChoiceCount() > 0) {
    // The values go out separated by commas, so the lines A and B become "A,B"; the text is cut at
    // 2047 bytes, if need be inside an item.
    std::string values = Join(Lines(List[0]), ",");
    if (values.size() > 2047) values.resize(2047);
    context.ListBox(rect, name, FormatIndex, values.c_str(), false, 0, false, true);
  } else {
    char text[256];
    text[0] = 0;
    GetValueText(text, 255);
    context.EditField(rect, name, FormatIndex, text, GetMaxLength(), FrameStyle >= 0,
                      Password != 0);
  }
  params.Right = rect.right;
  params.Bottom = rect.bottom;
}

int16_t TInputField::GetDataType() const {
  switch (InputKind) {
    case 1:
      return 1;
    case 2:
      return 4;
    case 3:
      return 2;
    case 4:
    case 5:
    case 6:
      return 3;
    case 7:
      return 6;
    case 8:
      return 13;
    default:
      return 0;
  }
}

bool TInputField::IsEditable(int32_t accessMode) {
  return FormulaMode == 0 && TMaskField::IsEditable(accessMode);
}

// Empty rules are passed over, so they do not wipe out what the source already has for the column.
void TInputField::AttachDataSource() {
  TDataSource* source = GetDataSource();
  if (!source || IsNullOrEmptyString(ColumnName)) return;
  if (!IsNullOrEmptyString(Formula)) source->SetFormula(ColumnName, Formula, ConditionMode == 1);
  if (!IsNullOrEmptyString(InitValue)) source->SetInitValue(ColumnName, InitValue);
  if (ValidationKind != 0) {
    char rule[kRuleLength + 1], message[kRuleLength + 1];
    // OwnValidation and not GetValidation: the field is bound by now, and the latter would just
    // return the source's own rule.
    int32_t kind = OwnValidation(rule, kRuleLength, message, kRuleLength);
    if (kind == 1 || kind == 2) CommasToPoints(rule);
    source->SetFieldValidation(ColumnName, kind, rule, message);
  }
}

int32_t TInputField::GetValueText(char* buffer, int16_t length) {
  TMask* mask = GetMask();
  if (!mask) {
    ClearText(buffer, length);
    return -1;
  }
  if (InputKind != ikFloat || LinesOrDecimals == kEngineFormat)
    return TMaskField::GetValueText(buffer, length);
  int8_t table = GetTableHandle();
  // Without an open table the field shows its column name in place of a value, and -1 says so.
  if (table <= 0 || !buffer || length < 0) {
    CopyStringOrEmpty(buffer, ColumnName, length);
    return -1;
  }
  double value = 0;
  int16_t r = ZemTableGetReal(table, ColumnName ? ColumnName : "", &value);
  // A result of 1 gives an empty text and still counts as success, while a negative one falls back
  // on TMaskField.
  if (r < 0) return TMaskField::GetValueText(buffer, length);
  if (r == 1) {
    buffer[0] = 0;
    return 0;
  }
  FormatRealValue(value, LinesOrDecimals, buffer, length);
  return 0;
}

int32_t TInputField::CheckColumnSpec(const ZemFieldSpec& spec) {
  static const int16_t kPairs[][2] = {{1, 1}, {2, 4}, {3, 2}, {6, 3}, {7, 6}, {8, 13}};
  for (const auto& pair : kPairs)
    if (InputKind == pair[0] && spec.type == pair[1]) return 0;
  return -2;
}

int32_t TInputField::CheckFormula(int16_t mode, const char* text) {
  if (mode != 1) return 0;
  return ZemCheckExpression(GetTableHandle(), text ? text : "");
}

int32_t TInputField::SetFormula(int16_t mode, const char* text) {
  if (mode != 0 && mode != 1) return -1;
  int32_t result = 0;
  // The source's result is returned, but the field takes the new formula whatever that result is.
  // Mode 0 sends the source an empty text.
  if (IsBound())
    result = GetDataSource()->SetFormula(ColumnName, mode == 1 ? text : "", ConditionMode == 1);
  FormulaMode = mode;
  ReplaceNewString(&Formula, mode == 1 ? text : nullptr);
  return result;
}

void TInputField::SetChoiceList(const char* text, char separator, bool freeText) {
  // text must not be the field's own List[0], which is freed here before the copy is made.
  // ListKind is set afterwards because DropList resets it.
  DropList();
  ListKind = freeText ? lkChoiceFree : lkChoiceValues;
  // 'A' means the text is already in CR LF lines and goes in unchanged. With ';' as separator
  // "red;blue" becomes two such lines.
  if (separator == 'A') {
    List[0] = NewStringCopy(text);
    return;
  }
  std::string lines;
  for (const char* p = text; p && *p; p++) {
    if (*p == separator)
      lines += "\r\n";
    else
      lines += *p;
  }
  List[0] = NewStringCopy(lines.c_str());
}

bool TInputField::GetChoiceList(char* buffer, char separator, int16_t length,
                                bool& freeText) const {
  if (ListKind != lkChoiceFree && ListKind != lkChoiceValues) return false;
  if (separator == 'A') {
    CopyStringOrEmpty(buffer, List[0], length);
  } else {
    // Joining loses the borders of an item that contains the separator itself; 'A' keeps them, as
    // the CR LF lines go out unchanged.
    char joint[2] = {separator, 0};
    CopyStringBounded(buffer, Join(Lines(List[0]), joint).c_str(), length);
  }
  freeText = ListKind == lkChoiceFree;
  return true;
}

void TInputField::GetChoiceItem(int32_t index, char* buffer, int16_t length) const {
  ClearText(buffer, length);
  if (ListKind != lkChoiceFree && ListKind != lkChoiceValues) return;
  std::vector<std::string> lines = Lines(List[0]);
  if (index >= 0 && size_t(index) < lines.size())
    CopyStringBounded(buffer, lines[size_t(index)].c_str(), length);
}

int32_t TInputField::GetChoiceCount() const {
  if (ListKind != lkChoiceFree && ListKind != lkChoiceValues) return 0;
  return int32_t(Lines(List[0]).size());
}

// Compares byte by byte, so case and blanks matter. Of equal items the first is found, and null
// looks for an empty item.
int32_t TInputField::FindChoice(const char* text) const {
  if (ListKind != lkChoiceFree && ListKind != lkChoiceValues) return -1;
  std::vector<std::string> lines = Lines(List[0]);
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i] == (text ? text : "")) return int32_t(i);
  return -1;
}

bool TInputField::GetLookupList(char* relation, char* form, char* column, int16_t relationLength,
                                int16_t formLength, int16_t columnLength, bool& freeText) const {
  if (ListKind != lkLookupFree && ListKind != lkLookupValues) return false;
  CopyStringOrEmpty(relation, List[0], relationLength);
  CopyStringOrEmpty(form, List[1], formLength);
  CopyStringOrEmpty(column, List[2], columnLength);
  freeText = ListKind == lkLookupFree;
  return true;
}

void TInputField::SetLookupList(const char* relation, const char* form, const char* column,
                                bool freeText) {
  // List holds relation, form and column in this order, here, in GetLookupList and in the stream.
  // None of the arguments may be the field's own strings, which DropList frees first.
  DropList();
  ListKind = freeText ? lkLookupFree : lkLookupValues;
  List[0] = NewStringCopy(relation);
  List[1] = NewStringCopy(form);
  List[2] = NewStringCopy(column);
}

// Empty text passes whatever the rule. The limits and the picture come from the field's own copy,
// not from the source, and a rule of kind 3 is not evaluated here.
int32_t TInputField::ValidateText(const char* text) {
  if (IsNullOrEmptyString(text)) return 0;
  char work[kRuleLength + 1];
  CopyStringBounded(work, text, kRuleLength);
  if (InputKind == ikText) {
    if (ValidationKind == 4 && !IsNullOrEmptyString(Rule) &&
        MatchPicture(Rule, text) == TPictureResult::NoMatch)
      return -5;
    return 0;
  }
  if (IsWholeKind(InputKind)) {
    if (InputKind == ikDate) CommasToPoints(work);
    int32_t low, high, value = 0;
    IntegerLimits(InputKind, low, high);
    if (ValidationKind == 1) low = IntLow, high = IntHigh;
    return ParseIntegerValue(InputKind, work, low, high, value);
  }
  if (InputKind == ikFloat) {
    ToEngineNumber(work);
    double low = -kRealLimit, high = kRealLimit, value = 0;
    if (ValidationKind == 1) low = IntLow, high = IntHigh;
    if (ValidationKind == 2) low = RealLow, high = RealHigh;
    return ParseRealValue(work, low, high, value);
  }
  return 0;
}

int32_t TInputField::SetValueText(const char* text) {
  int32_t r = ValidateText(text);
  TMask* mask = GetMask();
  // Without a mask the verdict alone comes back: 0 then means the text is acceptable, not that it
  // was stored.
  if (r != 0 || !mask) return r;
  if (!mask->DataSource || IsNullOrEmptyString(ColumnName)) return -1;
  char work[kRuleLength + 1];
  CopyStringOrEmpty(work, text, kRuleLength);
  // ValidateText worked on its own copy, so the same conversions are repeated on the text that is
  // stored.
  if (InputKind == ikFloat) ToEngineNumber(work);
  if (InputKind == ikDate) CommasToPoints(work);
  char message[256] = {};
  const int32_t stored = mask->DataSource->SetStr(ColumnName, work, message, 255);
  refusal_ = stored < 0 ? message : "";
  return stored;
}

void TInputField::GetButtonRect(TRect& rect) const {
  if (ListKind == lkNone) {
    rect = {};
    return;
  }
  GetInnerRect(rect);
  // Three quarters as wide as high: an inner height of 40 puts the left edge 30 before the right
  // one.
  rect.left = rect.right - 3 * (rect.bottom - rect.top) / 4;
}

bool TInputField::GetFormula(char* buffer, int16_t length) {
  ClearText(buffer, length);
  if (IsBound()) return GetDataSource()->GetFormula(ColumnName, buffer, length) && buffer[0];
  if (FormulaMode == 0 || IsNullOrEmptyString(Formula)) return false;
  CopyStringBounded(buffer, Formula, length);
  return true;
}

bool TInputField::GetInitValue(char* buffer, int16_t length) {
  ClearText(buffer, length);
  if (IsBound()) return GetDataSource()->GetInitValue(ColumnName, buffer, length) && buffer[0];
  if (IsNullOrEmptyString(InitValue)) return false;
  CopyStringBounded(buffer, InitValue, length);
  return true;
}

// Returns the kind and its rule as text in the form SetValidation reads: limits 1 and 99 give "1",
// CR LF, "99". For kind 0 both texts stay empty.
int32_t TInputField::OwnValidation(char* rule, int16_t ruleLength, char* message,
                                   int16_t messageLength) {
  ClearText(rule, ruleLength);
  ClearText(message, messageLength);
  char low[64], high[64];
  switch (ValidationKind) {
    case 1:
      FormatIntegerValue(InputKind, IntLow, low, 63);
      FormatIntegerValue(InputKind, IntHigh, high, 63);
      break;
    case 2:
      FormatRealValue(RealLow, GetDecimals(), low, 63);
      FormatRealValue(RealHigh, GetDecimals(), high, 63);
      break;
    case 3:
    case 4:
      CopyStringOrEmpty(rule, Rule, ruleLength);
      CopyStringOrEmpty(message, Message, messageLength);
      return ValidationKind;
    default:
      return ValidationKind;
  }
  std::string text = std::string(low) + "\r\n" + high;
  CopyStringBounded(rule, text.c_str(), ruleLength);
  return ValidationKind;
}

int32_t TInputField::GetValidation(char* rule, int16_t ruleLength, char* message,
                                   int16_t messageLength) {
  if (!IsBound()) return OwnValidation(rule, ruleLength, message, messageLength);
  int32_t kind =
      GetDataSource()->GetFieldValidation(ColumnName, rule, ruleLength, message, messageLength);
  // The source's limits have points, the texts handed out here have commas: "0.5" comes out as
  // "0,5", and SetValidation turns it back.
  if (InputKind == ikFloat && (kind == 1 || kind == 2) && rule)
    for (char* p = rule; *p; p++)
      if (*p == '.') *p = ',';
  return kind;
}

void TInputField::SetValidation(int32_t kind, const char* rule, const char* message) {
  char work[kRuleLength + 1];
  CopyStringOrEmpty(work, rule, kRuleLength);
  // The range kind follows the input kind whichever of the two the caller passed: 1 for whole
  // numbers, 2 for floats.
  if (kind == 1 || kind == 2) {
    if (IsWholeKind(InputKind)) {
      kind = 1;
    } else if (InputKind == ikFloat) {
      kind = 2;
      CommasToPoints(work);
    }
  }
  if (IsBound()) GetDataSource()->SetFieldValidation(ColumnName, kind, work, message);
  // rule is already copied into work, but message is not: it must not be the field's own Message,
  // which is freed here. A kind outside 0 to 4 leaves the field without validation.
  DropValidation();
  if (kind < 0 || kind > 4) return;
  ValidationKind = int16_t(kind);
  if (kind == 3 || kind == 4) {
    Rule = NewStringCopy(work);
    Message = NewStringCopy(message);
    return;
  }
  if (kind == 0) return;
  // Low, CR LF, high; a rule without a line feed has only a low value.
  char* high = std::strchr(work, '\n');
  // A rule of 1, CR LF, 99 is cut at the line feed; the CR left at the end of the low part goes
  // too, leaving "1" and "99".
  if (high) {
    *high++ = 0;
    size_t n = std::strlen(work);
    if (n > 0 && work[n - 1] == '\r') work[n - 1] = 0;
  }
  if (kind == 1) {
    int32_t low, top;
    IntegerLimits(InputKind, low, top);
    // Both start from the kind's limits, so that a rule with only a low value keeps the top one:
    // "5" in a byte field gives 5 to 255.
    IntLow = low, IntHigh = top;
    ParseIntegerValue(InputKind, work, low, top, IntLow);
    if (high) ParseIntegerValue(InputKind, high, low, top, IntHigh);
  } else {
    RealLow = -kRealLimit, RealHigh = kRealLimit;
    ParseRealValue(work, -kRealLimit, kRealLimit, RealLow);
    if (high) ParseRealValue(high, -kRealLimit, kRealLimit, RealHigh);
  }
}

void TInputField::SetInitValue(const char* text) {
  ReplaceNewString(&InitValue, text);
  if (IsBound()) GetDataSource()->SetInitValue(ColumnName, text);
}

void TInputField::GetRangeLimitTexts(char* low, char* high, int16_t length) {
  ClearText(low, length);
  ClearText(high, length);
  if (ValidationKind == 1) {
    FormatIntegerValue(InputKind, IntLow, low, length);
    FormatIntegerValue(InputKind, IntHigh, high, length);
  } else if (ValidationKind == 2) {
    FormatRealValue(RealLow, LinesOrDecimals, low, length);
    FormatRealValue(RealHigh, LinesOrDecimals, high, length);
  } else if (ValidationKind == 0) {
    // Without a rule of its own the field reports the limits of its kind, such as 0 and 255 for a
    // byte; kinds 3 and 4 leave both texts empty.
    int32_t lowValue, highValue;
    if (IntegerLimits(InputKind, lowValue, highValue)) {
      FormatIntegerValue(InputKind, lowValue, low, length);
      FormatIntegerValue(InputKind, highValue, high, length);
    } else if (InputKind == ikFloat) {
      FormatRealValue(-kRealLimit, LinesOrDecimals, low, length);
      FormatRealValue(kRealLimit, LinesOrDecimals, high, length);
    }
  }
}

int32_t TInputField::GetMaxLength() {
  TMask* mask = GetMask();
  if (!mask || !ColumnName) return 0;
  return std::max(mask->GetColumnDisplayLength(ColumnName), int32_t(0));
}

// ---- TAutoNoField ----

TAutoNoField::TAutoNoField(TMaskPage* page, const TRect& rect, const char* column)
    : TInputField(page, 1, ikText, rect, column) {
  TypeTag = etAutoNoField;
  ConditionMode = 3;
}

TAutoNoField::TAutoNoField(TMaskPage* page, int16_t style, const TRect& rect,
                           const ZemFieldSpec& spec)
    : TInputField(page, style, rect, spec) {
  TypeTag = etAutoNoField;
  ConditionMode = 3;
}

// ConditionMode is left as the base constructors made it; only the other two constructors set 3.
TAutoNoField::TAutoNoField(TkrStream& stream, int16_t version) : TInputField(stream, version) {
  TypeTag = etAutoNoField;
}

void TAutoNoField::GetTypeName(char* buffer, int16_t length) const {
  CopyStringBounded(buffer, TkrString(kIdAutoNoFieldName).c_str(), length);
}

}  // namespace cvn
