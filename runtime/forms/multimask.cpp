/*
 * Fills the two-page sub-form, either from a table's default layout or from the columns of a
 * legacy browse format; a third constructor leaves both pages empty. The table way starts from the
 * single page that the base class lays out, drops the relation fields, evens out the row and only
 * then puts a header page in front of it. The browse way starts with two pages and adds a label
 * and a row element in each pass of one loop. Both ways must add exactly one label per row
 * element, since the two are paired by index alone.
 */
#include "runtime/forms/multimask.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/datasource/browsfmt.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr Colorref kWhite = 0xFFFFFF;

int32_t HeightOf(const TRect& r) {
  return r.bottom - r.top;
}

// Whether the text names the column itself: the table finds a column by the
// name an expression begins with, so "Betrag * 2" would count as "Betrag".
bool NamesColumn(const char* text, const ZemFieldSpec& spec) {
  // strnlen, because a name that fills the whole array has no terminator.
  std::string name(spec.name, strnlen(spec.name, sizeof spec.name));
  std::string given(text);
  size_t b = given.find_first_not_of(' ');
  size_t e = given.find_last_not_of(' ');
  // Surrounding blanks are ignored, and a text of blanks only becomes empty. " betrag " therefore
  // matches "Betrag", while "Betrag * 2" fails on its length, 10 against 6.
  given = b == std::string::npos ? std::string() : given.substr(b, e - b + 1);
  if (given.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); i++)
    if (ToUpperGerman(given[i]) != ToUpperGerman(name[i])) return false;
  return true;
}

void Place(TMaskElement* element, const TRect& r) {
  element->SetRect(r.left, r.top, r.right, r.bottom);
}

// Rectangles that the form body can store (int16 coordinates).
int32_t Fit16(int64_t value) {
  // Takes 64 bits so that callers can add and multiply before the limit is applied: 40000 becomes
  // 32767 instead of wrapping to a negative coordinate.
  return int32_t(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

}  // namespace

TMultiMask::TMultiMask() : TZemMask(2, nullptr) {
  PageAt(1)->Color = kWhite;
}

TMultiMask::TMultiMask(TDataSource* source) : TZemMask(source) {
  BuildDefaultLayout(source, true);
  TMaskPage* rows = PageAt(0);
  // Runs backwards because a removal moves the later elements down by one index. RemoveElementAt
  // only takes the element off the page, so it is deleted here.
  for (int32_t i = rows->Count - 1; i >= 0; i--) {
    TMaskElement* element = rows->ElementAt(i);
    if (element->TypeTag != etRelationField) continue;
    rows->RemoveElementAt(i);
    delete element;
  }
  rows->Color = kWhite;
  int32_t rowHeight = 0;
  for (int32_t i = 0; i < rows->Count; i++) {
    TMaskElement* element = rows->ElementAt(i);
    element->SetAppearance(fsNone, element->Color, element->FormatIndex);
    TRect r = element->Rect;
    // Measuring starts from zero height, so the height from the default layout has no influence on
    // what AdjustRect finds. Only the copy r changes; the elements get their new height below,
    // once the tallest is known.
    r.bottom = r.top;
    element->AdjustRect(r);
    rowHeight = std::max(rowHeight, HeightOf(r));
  }
  rows->Width = 1900;
  rows->Height = rowHeight;
  rows->SetLayout(plRow);
  // All fields take the height of the tallest one: 45, 60 and 50 become 60 each. If nothing could
  // be measured, 40 keeps them from ending up with no height.
  int32_t elementHeight = rowHeight < 1 ? 40 : rowHeight;
  for (int32_t i = 0; i < rows->Count; i++) {
    TRect r = rows->ElementAt(i)->Rect;
    r.bottom = r.top + elementHeight;
    Place(rows->ElementAt(i), r);
  }

  auto* headers = new TMaskPage(this);
  headers->Width = rows->Width;
  headers->Height = rows->Height;
  // Moves the row page from index 0 to index 1. The pointer rows stays good, which is why the code
  // goes on with it and not with page numbers.
  InsertAt(0, headers);
  char name[41];
  for (int32_t k = 0; k < rows->Count; k++) {
    TMaskElement* field = rows->ElementAt(k);
    auto* column = dynamic_cast<TMaskField*>(field);
    name[0] = 0;
    // An element that is not a column field still gets a label, with empty text; leaving it out
    // would shift every later label against its field.
    if (field->TypeTag >= 1 && column != nullptr) CopyStringOrEmpty(name, column->ColumnName, 40);
    const TRect& r = field->Rect;
    auto* label = new TLabelElement(headers, r.left, r.top, r.right, r.bottom, name);
    headers->InsertElementAt(-1, label);
    Place(label, r);
  }
  if (headers->Count == 0) {
    headers->Height = 80;
  } else {
    TMaskElement* first = headers->ElementAt(0);
    TRect r = first->Rect;
    // Measures on a copy, so the label itself keeps the row height. A bottom of 60 gives a page
    // height of 80.
    first->AdjustRect(r);
    headers->Height = r.bottom + 20;
  }
  headers->Width = 1900;
  headers->SetLayout(plRow);
}

TMultiMask::TMultiMask(TBrowserFormat& format, TDataSource* source) : TZemMask(2, source) {
  int32_t headerHeight = 80;
  int32_t rowHeight = 50;
  TRect r{0, 0, 300, 50};
  int32_t charWidth = GetFormatAverageCharWidth(0);
  char name[256];
  char title[44];
  for (int32_t i = 0; i < format.Count; i++) {
    int16_t width = 0;
    int16_t decimals = -1;
    format.GetColumnInfo(i, name, 255, width, decimals, title, 43);
    // One character wider than the column asks for: width 10 at 20 units per character gives 220.
    // The 64-bit product cannot overflow before Fit16 limits it.
    r.right = Fit16(int64_t(r.left) + (int64_t(width) + 1) * charWidth);
    auto* label = new TLabelElement(nullptr, r.left, r.top, r.right, r.bottom, title);
    InsertElement(0, -1, label);
    label->AdjustRect(r);
    r.bottom = Fit16(r.bottom);
    r.top = Fit16(int64_t(r.top) + 40);
    // Grows with the tallest label so far, from 80 up to the int16 limit.
    headerHeight = std::min(std::max(headerHeight, HeightOf(r)), int32_t(INT16_MAX));
    r.bottom = Fit16(int64_t(r.top) + headerHeight);
    Place(label, r);

    TMaskElement* element = nullptr;
    int16_t number = source != nullptr ? source->GetFieldNo(name) : int16_t(0);
    ZemFieldSpec spec{};
    // A missing source gives number 0, so the test stops before source is used. NamesColumn is
    // needed since the lookup also finds a column for an expression that merely begins with its
    // name; such an expression has to become a formula.
    if (number > 0 && source->GetFieldSpec(number, &spec) == 0 && NamesColumn(name, spec)) {
      element = CreateFieldElement(spec, true);
      std::string column(spec.name, strnlen(spec.name, sizeof spec.name));
      TakeColumnSettings(source, element, column.c_str());
    }
    if (element == nullptr) {
      // An expression, or a column without a field class: its value as a
      // formula.
      auto* formula = new TExpressionElement(nullptr, r.left, r.top, r.right, r.bottom, name);
      // For a formula LineCount carries the decimals. The preset -1 means that the format gave
      // none, and larger values stop at 255, the most that the byte holds.
      if (decimals >= 0) formula->Attrs.LineCount = uint8_t(std::min<int16_t>(decimals, 255));
      element = formula;
    }
    InsertElement(1, -1, element);
    element->AdjustRect(r);
    r.bottom = Fit16(r.bottom);
    Place(element, r);
    rowHeight = std::min(std::max(rowHeight, HeightOf(r)), int32_t(INT16_MAX));
  }
  // Both heights were limited to 32767 in the loop, so these casts lose nothing.
  PageAt(0)->SetPageSize(10000, int16_t(headerHeight));
  PageAt(1)->SetPageSize(10000, int16_t(rowHeight));
  PageAt(1)->Color = kWhite;
}

TMultiMask::~TMultiMask() = default;

TMaskElement* TMultiMask::CreateFieldElement(const ZemFieldSpec& spec, bool flag) {
  return TZemMask::CreateFieldElement(spec, flag);
}

}  // namespace cvn
