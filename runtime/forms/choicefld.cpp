// Choice, yes/no, link and relation fields: input fields over enumeration,
// yes/no, link and n:m link columns.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/textrec.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kIdYesNoName = 10974;
constexpr int kIdChoiceName = 10975;
constexpr int kIdLinkName = 10976;
constexpr int kIdRelationName = 10977;
constexpr int kIdNoYes = 52700;  // "Nein|Ja"

constexpr int16_t kStyleRadioGroup = 4;
constexpr int16_t kStyleYesNoList = 5;
// Stored values are read into buffers of kValueLength + 1 bytes, so 40 characters and the closing
// zero fit.
constexpr int16_t kValueLength = 40;
constexpr const char* kNoYesLines = "Nein\r\nJa";

void CopyTypeName(int id, char* buffer, int16_t length) {
  CopyStringBounded(buffer, TkrString(id).c_str(), length);
}

TRect Moved(const TRect& r, int32_t dx, int32_t dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Null or empty text gives no items at all, while a separator always closes an item, even an empty
// one: "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
std::vector<std::string> Split(const char* text, char separator) {
  std::vector<std::string> items;
  if (IsNullOrEmptyString(text)) return items;
  std::string item;
  for (const char* p = text; *p; p++) {
    if (*p == separator) {
      items.push_back(item);
      item.clear();
    } else {
      item += *p;
    }
  }
  items.push_back(item);
  return items;
}

// The reverse of Split for items that do not contain the separator.
std::string Join(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); i++) {
    if (i) text += separator;
    text += items[i];
  }
  return text;
}

// The length is bounded by the array, because a type text that fills it completely has no closing
// zero.
std::string TypeText(const ZemFieldSpec& spec) {
  return std::string(spec.typeText, strnlen(spec.typeText, sizeof spec.typeText));
}

// The column's field description on the cursor; false when it has none.
bool ColumnSpec(int8_t table, const char* column, ZemFieldSpec& spec) {
  // Field numbers count from 1 here, so anything below means the column was not found. The caller
  // may use spec only after true.
  if (table <= 0 || IsNullOrEmptyString(column)) return false;
  int16_t n = ZemTableGetFieldNo(table, column);
  return n > 0 && ZemTableGetFieldSpec(table, n, &spec) == 0;
}

}  // namespace

// ---- Choice field ----

TSelectionField::TSelectionField(TMaskPage* page, int16_t style, const TRect& rect,
                                 const ZemFieldSpec& spec)
    : TInputField(page, style, rect, spec) {
  TypeTag = etChoiceList;
  std::string values = TypeText(spec);
  // Values holds what the column stores, the choice list what the user sees. Both start from the
  // same type text, so entry i of one belongs to entry i of the other; the value lookups below
  // rely on that pairing.
  Values = Split(values.c_str(), ',');
  SetChoiceList(values.c_str(), ',', false);
  LinesOrDecimals = 1;
}

TSelectionField::TSelectionField(const TSelectionField& other) : TInputField(other) {}

TSelectionField::TSelectionField(TkrStream& stream, int16_t version)
    : TInputField(stream, version) {
  // Set before the early return, so that a record without values also ends up with this tag.
  TypeTag = etChoiceList;
  // Older records end with the base part. Values then stays empty until AttachDataSource fills it
  // from the column.
  if (BadRecord || version < kChoiceValuesVersion) return;
  int32_t count = 0;
  ReadInt32Field(stream, count);
  if (count < 0) {
    BadRecord = true;
    return;
  }
  // The status test ends the loop at the first failed read, so a damaged count cannot keep it
  // running over an exhausted stream.
  for (int32_t i = 0; i < count && stream.Status == 0; i++) {
    char* value = stream.ReadString();
    // A null string still takes up an entry; leaving it out would shift all later values against
    // their texts.
    Values.emplace_back(value ? value : "");
    DeleteStringArray(value);
  }
}

void TSelectionField::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdChoiceName, buffer, length);
}

void TSelectionField::Store(TkrStream& stream) {
  TInputField::Store(stream);
  // The count must come before the strings, as the stream constructor reads it first to know how
  // many follow.
  WriteInt32Field(stream, int32_t(Values.size()));
  for (const std::string& value : Values) stream.WriteString(value.c_str());
}

void TSelectionField::SetStyle(int16_t style) {
  TInputField::SetStyle(style);
  if (style != kStyleRadioGroup) LinesOrDecimals = 1;
}

// Only a radio group computes its own height; the other styles leave it to the base class. The
// rectangle grows when the entries need more room but is never made smaller, and without a form it
// stays as it is.
void TSelectionField::AdjustRect(TRect& rect) {
  if (Style != kStyleRadioGroup) {
    TInputField::AdjustRect(rect);
    return;
  }
  TMask* mask = GetMask();
  if (!mask) return;
  int32_t columns = GetColumnCount();
  int32_t entries = GetChoiceCount();
  // Rounds up, so that a partly filled last row counts: 7 entries in 3 columns give 2 + 1 = 3
  // rows. With a line height of 40 and a frame, the bottom lies at least 3 * 40 + 10 = 130 below
  // the top.
  int32_t rows = entries / columns + (entries % columns ? 1 : 0);
  int32_t bottom =
      rect.top + rows * mask->GetFormatLineHeight(FormatIndex, true) + (FrameStyle > 0 ? 10 : 0);
  rect.bottom = std::max(rect.bottom, bottom);
}

void TSelectionField::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                            bool fill, bool plain, bool layout) {
  // A radio group goes past TInputField straight to TMaskElement, so nothing that
  // TInputField::Paint adds is drawn for it.
  if (Style == kStyleRadioGroup)
    TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  else
    TInputField::Paint(context, dx, dy, corner, fill, plain, layout);
}

void TSelectionField::Output(TSgmlContext& context, TPrintParams& params) {
  if (PlainOutput) {
    TInputField::Output(context, params);
    return;
  }
  std::vector<std::string> texts;
  char item[256];
  for (int32_t i = 0; i < GetChoiceCount(); i++) {
    // The limit of 255 leaves the last byte of item for the closing zero.
    GetChoiceItem(i, item, 255);
    texts.emplace_back(item);
  }
  std::string joined = Join(texts, ',');
  TRect rect = Moved(Rect, params.X, params.Y);
  std::string name = GetOutputName();
  // Both controls get the display texts and the position of the stored value, which is -1 when the
  // value is not in Values.
  if (Style == kStyleRadioGroup)
    context.RadioGroup(rect, name.c_str(), FormatIndex, joined.c_str(), GetSelectionIndex());
  else
    context.ListBox(rect, name.c_str(), FormatIndex, joined.c_str(), true, GetSelectionIndex(),
                    false, true);
  // Hands the right and bottom edges of the moved rectangle back to the caller.
  params.Right = rect.right;
  params.Bottom = rect.bottom;
}

// Brings Values and texts into line with the column's enumeration while keeping the texts already
// set. With Values a,x, texts Apple,Extra and the enumeration a,b, the pair x/Extra is dropped and
// b is added with itself as text, which leaves a,b and Apple,b.
void TSelectionField::AttachDataSource() {
  TInputField::AttachDataSource();
  ZemFieldSpec spec{};
  // Without a table or a matching column there is nothing to compare with, so the list stays as it
  // was.
  if (!ColumnSpec(GetTableHandle(), ColumnName, spec)) return;
  std::vector<std::string> enumeration = Split(TypeText(spec).c_str(), ',');
  std::vector<std::string> texts;
  char item[256];
  for (int32_t i = 0; i < GetChoiceCount(); i++) {
    GetChoiceItem(i, item, 255);
    texts.emplace_back(item);
  }
  // Values and texts pair up from their ends.
  if (texts.size() > Values.size())
    texts.erase(texts.begin(), texts.begin() + ptrdiff_t(texts.size() - Values.size()));
  else if (Values.size() > texts.size())
    Values.erase(Values.begin(), Values.begin() + ptrdiff_t(Values.size() - texts.size()));
  // Runs from the back, because erasing an entry moves only those behind it, which have been
  // checked already. Each erase hits both lists at the same index to keep the pairs together.
  for (size_t i = Values.size(); i-- > 0;) {
    if (std::find(enumeration.begin(), enumeration.end(), Values[i]) == enumeration.end()) {
      Values.erase(Values.begin() + ptrdiff_t(i));
      texts.erase(texts.begin() + ptrdiff_t(i));
    }
  }
  // New values go to the end, so the result keeps the field's own order and not that of the
  // enumeration.
  for (const std::string& value : enumeration) {
    if (std::find(Values.begin(), Values.end(), value) != Values.end()) continue;
    Values.push_back(value);
    texts.push_back(value);
  }
  SetChoiceList(Join(texts, ',').c_str(), ',', false);
}

int32_t TSelectionField::GetSelectionIndex() {
  char value[kValueLength + 1] = {};
  // The base version is named on purpose: it gives the stored value, while this class's own
  // GetValueText gives the display text, which need not occur in Values.
  TInputField::GetValueText(value, kValueLength);
  auto it = std::find(Values.begin(), Values.end(), std::string(value));
  return it == Values.end() ? -1 : int32_t(it - Values.begin());
}

// Translates the stored value into its display text: with Values r,g and texts Red,Green, a stored
// g is found at index 1 and gives Green. A value outside the list leaves the buffer empty, and the
// base's result is returned either way.
int32_t TSelectionField::GetValueText(char* buffer, int16_t length) {
  char value[kValueLength + 1] = {};
  int32_t result = TInputField::GetValueText(value, kValueLength);
  if (!buffer || length < 0) return result;
  buffer[0] = 0;
  auto it = std::find(Values.begin(), Values.end(), std::string(value));
  if (it != Values.end()) GetChoiceItem(int32_t(it - Values.begin()), buffer, length);
  return result;
}

// The way back from display text to stored value: Green at index 1 stores g. Text that is no
// choice, or a choice without a partner in Values, is passed on unchanged.
int32_t TSelectionField::SetValueText(const char* text) {
  int32_t i = FindChoice(text);
  if (i >= 0 && size_t(i) < Values.size())
    return TInputField::SetValueText(Values[size_t(i)].c_str());
  return TInputField::SetValueText(text);
}

// ---- Yes/no field ----

TYesNoField::TYesNoField(TMaskPage* page, int16_t style, const TRect& rect, const char* column)
    : TInputField(page, style, ikText, rect, column) {
  Setup(style);
}

TYesNoField::TYesNoField(TMaskPage* page, int16_t style, const TRect& rect,
                         const ZemFieldSpec& spec)
    : TInputField(page, style, rect, spec) {
  Setup(style);
}

// Shared by both constructors for new fields. The list style gets entry 0 for no and entry 1 for
// yes, an order that GetValueText and SetValueText depend on; any other style shows the column
// name as its caption.
void TYesNoField::Setup(int16_t style) {
  TypeTag = etYesNoField;
  if (style == kStyleYesNoList)
    SetChoiceList(kNoYesLines, 'A', false);
  else
    Caption = ColumnName ? ColumnName : "";
}

TYesNoField::TYesNoField(TkrStream& stream, int16_t version) : TInputField(stream, version) {
  TypeTag = etYesNoField;
  if (BadRecord) return;
  char* caption = stream.ReadString();
  Caption = caption ? caption : "";
  DeleteStringArray(caption);
}

void TYesNoField::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdYesNoName, buffer, length);
}

void TYesNoField::GetCaption(char* buffer, int16_t length) const {
  CopyStringBounded(buffer, Caption.c_str(), length);
}

void TYesNoField::Store(TkrStream& stream) {
  TInputField::Store(stream);
  // An empty caption is written as null, which the stream constructor turns back into an empty
  // one.
  stream.WriteString(Caption.empty() ? nullptr : Caption.c_str());
}

void TYesNoField::Output(TSgmlContext& context, TPrintParams& params) {
  if (PlainOutput) {
    TInputField::Output(context, params);
    return;
  }
  char value[kValueLength + 1] = {};
  // Reads the stored value through the base, since the override may replace it with a list text
  // that need not begin with N.
  TInputField::GetValueText(value, kValueLength);
  TRect rect = Moved(Rect, params.X, params.Y);
  std::string name = GetOutputName();
  context.CheckBox(rect, name.c_str(), FormatIndex, Caption.c_str(), Alignment != 0,
                   value[0] != 'N');
  params.Right = rect.right;
  params.Bottom = rect.bottom;
}

// With a choice list, the stored value is replaced by entry 0 when it begins with N and by entry 1
// otherwise. Without one, the base's text stays.
int32_t TYesNoField::GetValueText(char* buffer, int16_t length) {
  int32_t result = TInputField::GetValueText(buffer, length);
  if (ListKind != lkChoiceFree && ListKind != lkChoiceValues) return result;
  if (!buffer || length < 0) return result;
  // Must be taken before GetChoiceItem, which writes over the same buffer.
  bool no = buffer[0] == 'N';
  GetChoiceItem(no ? 0 : 1, buffer, length);
  return result;
}

// A field without a list of its own answers with the resource text, its bars replaced by the
// caller's separator: with a comma, Nein|Ja becomes Nein,Ja. Free text is then ruled out.
bool TYesNoField::GetChoiceList(char* buffer, char separator, int16_t length,
                                bool& freeText) const {
  if (ListKind == lkChoiceFree || ListKind == lkChoiceValues)
    return TInputField::GetChoiceList(buffer, separator, length, freeText);
  CopyStringBounded(buffer, TkrString(kIdNoYes).c_str(), length);
  if (buffer && length > 5)
    for (char* p = buffer; *p; p++)
      if (*p == '|') *p = separator;
  freeText = false;
  return true;
}

// With a choice list, only an exact match with entry 1 stores Ja; any other text, null included,
// stores Nein. For the entries Off and On, "On" gives Ja and "on" gives Nein.
int32_t TYesNoField::SetValueText(const char* text) {
  if (ListKind != lkChoiceFree && ListKind != lkChoiceValues)
    return TInputField::SetValueText(text);
  char yes[kValueLength + 1] = {};
  GetChoiceItem(1, yes, kValueLength);
  return TInputField::SetValueText(std::strcmp(text ? text : "", yes) == 0 ? "Ja" : "Nein");
}

// ---- Link and relation fields ----

TAdlField::TAdlField(TMaskPage* page, int16_t style, const TRect& rect, const char* column)
    : TInputField(page, style, ikText, rect, column) {}

TAdlField::TAdlField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec)
    : TInputField(page, style, rect, spec) {}

TAdlField::TAdlField(TkrStream& stream, int16_t version) : TInputField(stream, version) {
  if (BadRecord) return;
  char* form = stream.ReadString();
  PanelForm = form ? form : "";
  DeleteStringArray(form);
  int32_t kept = 0;
  // ReadInt16 delivers into a 32-bit variable, hence the detour before narrowing to Kept.
  stream.ReadInt16(kept);
  Kept = int16_t(kept);
}

// Panel form first, then Kept, in the order in which the stream constructor reads them.
void TAdlField::Store(TkrStream& stream) {
  TInputField::Store(stream);
  stream.WriteString(PanelForm.empty() ? nullptr : PanelForm.c_str());
  stream.WriteInt16(Kept);
}

TLinkField::TLinkField(TMaskPage* page, int16_t style, const TRect& rect, const char* column)
    : TAdlField(page, style, rect, column) {
  TypeTag = etLinkField;
}

TLinkField::TLinkField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec)
    : TAdlField(page, style, rect, spec) {
  TypeTag = etLinkField;
}

TLinkField::TLinkField(TkrStream& stream, int16_t version) : TAdlField(stream, version) {
  TypeTag = etLinkField;
}

void TLinkField::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdLinkName, buffer, length);
}

// Without an open table the field shows its column name and reports 0. Otherwise it shows the text
// of the linked record, and the result of ZemTableGetLinkInfo goes back to the caller.
int32_t TLinkField::GetValueText(char* buffer, int16_t length) {
  int8_t table = GetTableHandle();
  if (table <= 0) {
    CopyStringOrEmpty(buffer, ColumnName, length);
    return 0;
  }
  if (!buffer || length < 0) return -1;
  buffer[0] = 0;
  return ZemTableGetLinkInfo(table, ColumnName ? ColumnName : "", buffer, length);
}

void TLinkField::GetButtonRect(TRect& rect) const {
  GetInnerRect(rect);
  // The button sits at the right edge and is three quarters as wide as it is high: an inner
  // rectangle 200 wide and 40 high gives 3 * 40 / 4 = 30, so it begins at 170.
  rect.left = rect.right - 3 * (rect.bottom - rect.top) / 4;
}

// Goes to TMaskField because this class's GetValueText gives the link's text instead of its
// number. Ten digits fit, and a value that does not begin with a number gives 0.
int32_t TLinkField::GetLinkRecordNo() {
  char value[11] = {};
  TMaskField::GetValueText(value, 10);
  return int32_t(std::strtol(value, nullptr, 10));
}

TRelationField::TRelationField(TMaskPage* page, int16_t style, const TRect& rect,
                               const char* column)
    : TAdlField(page, style, rect, column) {
  TypeTag = etRelationField;
  LinesOrDecimals = 3;
}

TRelationField::TRelationField(TMaskPage* page, int16_t style, const TRect& rect,
                               const ZemFieldSpec& spec)
    : TAdlField(page, style, rect, spec) {
  TypeTag = etRelationField;
  LinesOrDecimals = 3;
}

// Source is not taken over: the destructor deletes it, so two fields sharing one would delete it
// twice. The copy gets its own from RefreshData.
TRelationField::TRelationField(const TRelationField& other)
    : TAdlField(other), LinkColumn(other.LinkColumn) {}

TRelationField::TRelationField(TkrStream& stream, int16_t version) : TAdlField(stream, version) {
  TypeTag = etRelationField;
}

TRelationField::~TRelationField() {
  delete Source;
}

void TRelationField::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdRelationName, buffer, length);
}

// A relation field has at least two lines; 0 and 1 both become 2.
void TRelationField::SetLineCount(uint8_t count) {
  LinesOrDecimals = std::max<uint8_t>(count, 2);
}

void TRelationField::SetLinkColumn(const char* column) {
  LinkColumn = column ? "2" : "";
}

void TRelationField::AttachDataSource() {
  ZemFieldSpec spec{};
  if (!ColumnSpec(GetTableHandle(), ColumnName, spec)) {
    SetLinkColumn(nullptr);
    return;
  }
  std::string typeText = TypeText(spec);
  SetLinkColumn(typeText.c_str());
}

// Makes a new cursor over the related records. The old source and the old lock mark go first, so
// that after an early return the field has neither.
void TRelationField::RefreshData() {
  delete Source;
  Source = nullptr;
  sourceGaveWay_ = false;
  int8_t table = GetTableHandle();
  if (table <= 0 || IsNullOrEmptyString(ColumnName)) return;
  int8_t related = ZemTableCreateRelTable(table, ColumnName);
  if (related > 0)
    Source = new TZemDataSource(related, false);
  else
    sourceGaveWay_ = related == kDsLockError;
}

// Tells only whether related records exist, not which; their texts come from GetFirstRelatedText
// and GetNextRelatedText.
int32_t TRelationField::GetValueText(char* buffer, int16_t length) {
  if (GetTableHandle() > 0 && Source)
    CopyStringOrEmpty(buffer, Source->RecordCount() > 0 ? "RELATION" : "", length);
  else
    CopyStringOrEmpty(buffer, ColumnName, length);
  return 0;
}

// Reads the record the cursor stands on, so callers must have checked Source and moved it
// successfully.
int32_t TRelationField::RelatedText(char* buffer, int16_t length, int32_t& record) {
  char number[kValueLength + 1] = {};
  Source->GetStr(LinkColumn.c_str(), number, kValueLength);
  char* end = nullptr;
  long value = std::strtol(number, &end, 10);
  // When strtol finds no digits it leaves end at the start of the text, and the record number
  // becomes 0. It is set before the buffer test, so a caller without a buffer still gets it.
  record = end != number ? int32_t(value) : 0;
  if (!buffer || length < 0) return -1;
  buffer[0] = 0;
  return ZemTableGetLinkInfo(Source->GetTableHandle(), LinkColumn.c_str(), buffer, length);
}

int32_t TRelationField::GetFirstRelatedText(char* buffer, int16_t length, int32_t& record) {
  record = 0;
  if (!Source) {
    // Related records whose cursor could not be made for a lock are no
    // column without relations.
    if (sourceGaveWay_) {
      CopyStringOrEmpty(buffer, "", length);
      return kDsLockError;
    }
    CopyStringOrEmpty(buffer, ColumnName, length);
    return 0;
  }
  int16_t r = Source->MoveTo(kMoveFirst);
  // A failed move returns without touching the buffer, so callers must look at the result before
  // using the text.
  if (r < 0) return r;
  return RelatedText(buffer, length, record);
}

// Continues from wherever the cursor stands, so GetFirstRelatedText has to come first. Without a
// source it returns -1, which makes Paint stop after the single line with the column name.
int32_t TRelationField::GetNextRelatedText(char* buffer, int16_t length, int32_t& record) {
  record = 0;
  if (!Source) return -1;
  int16_t r = Source->MoveBy(1);
  if (r < 0) return r;
  return RelatedText(buffer, length, record);
}

// Reading the mark also clears it, so a failure noted by Paint is reported once.
bool TRelationField::TakeReadFailure() {
  const bool failed = readFailed_;
  readFailed_ = false;
  return failed;
}

void TRelationField::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                           bool plain, bool layout) {
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  // Text belongs to the fill pass only, and a field with a negative frame style shows it only in
  // layout.
  if (!fill || (FrameStyle < 0 && !layout)) return;
  unsigned flags = 0x0A00;
  if (Alignment == 1) flags |= 0x01;
  if (Alignment == 2) flags |= 0x02;
  context.SelectFormat(FormatIndex);
  Colorref before = 0;
  // The previous colour is kept for the end of the method; plain painting leaves the colour alone
  // both times.
  if (!plain) before = context.SetTextColor(GetTextColor());
  context.SetBkMode(zem::ui::TRANSPARENT);
  context.SetTextAlign(0);
  TRect inner;
  GetInnerRect(inner);
  inner = Moved(inner, dx, dy);
  TMask* mask = GetMask();
  int32_t height = mask ? mask->GetFormatLineHeight(FormatIndex, true) : 40;
  char text[256];
  int32_t record = 0;
  int32_t answer = GetFirstRelatedText(text, 255, record);
  for (int32_t line = 0; line < GetLineCount() && answer >= 0; line++) {
    TRect r{inner.left, inner.top + line * height, inner.right, inner.top + (line + 1) * height};
    context.DrawText(text, -1, r, flags);
    // The next record is fetched only if a line is left for it, so the cursor does not move beyond
    // the last one drawn.
    if (line + 1 < GetLineCount()) answer = GetNextRelatedText(text, 255, record);
  }
  // A read whose lock gave way is no end of the related records.
  if (answer == kDsLockError) readFailed_ = true;
  if (!plain) context.SetTextColor(before);
  context.SetBkMode(zem::ui::OPAQUE);
  context.ClearFormat();
}

}  // namespace cvn
