/*
 * A form is held as a mask, a collection of pages, and each page is a collection of elements with
 * rectangles, placed freely or packed side by side in a row. The mask passes work such as path
 * changes, arranging and refreshing down to its pages and elements, and spreads a resize to the
 * pages coupled with the one changed. Formula texts are tokenized through the data source first,
 * and evaluation then reads just the prepared code, so a new source or text needs another prepare
 * step. Elements refer to formats by index, so inserting or deleting a format renumbers them
 * across the pages.
 */
#include "runtime/forms/mask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

// The comparisons are strict, so rectangles that merely touch do not intersect: a right edge of 10
// against a left edge of 10 gives 10 < 10, false. An empty rectangle intersects nothing.
bool Intersects(const TRect& a, const TRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// An empty rectangle gets no special treatment: {0, 0, 0, 0} still stretches the result to the
// origin.
TRect Union(const TRect& a, const TRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// Does not return, so callers need no path after it. A text longer than the buffer is cut by
// snprintf.
[[noreturn]] void ThrowCollectionError(const char* format, int32_t code, int32_t info) {
  char text[80];
  std::snprintf(text, sizeof text, format, int(code), int(info));
  throw xmsg(text);
}

// Widths of report sections: page header and footer, report header and
// footer, detail and group pages; underlays and overlays have none.
enum WidthClass { kNoClass, kClassA, kClassB, kClassC };

WidthClass WidthClassOf(int16_t type) {
  switch (type) {
    case ptPageHeader:
    case ptPageFooter:
      return kClassA;
    case ptReportFooter:
    case ptReportHeader:
      return kClassB;
    case ptStandard:
    case ptGroup:
      return kClassC;
    default:
      return kNoClass;
  }
}

bool IsLayerPage(int16_t type) {
  return type == ptUnderlay || type == ptOverlay;
}

}  // namespace

// ---- TMaskPage ----

TMaskPage::TMaskPage(TMask* mask) : TkrCollection(10, 10), Mask(mask) {}

// Clears the size and colour that the delegated constructor left, so that a page about to be read
// starts from zero.
TMaskPage::TMaskPage(TMask* mask, bool forReading) : TMaskPage(mask) {
  if (forReading) {
    Width = 0;
    Height = 0;
    Color = 0;
  }
}

TMaskPage::~TMaskPage() {
  DeleteStringArray(Name);
  DeleteStringArray(Condition);
}

void TMaskPage::Error(int32_t code, int32_t info) {
  ThrowCollectionError("Mask page error: Code=%d, Info=%d.", code, info);
}

void TMaskPage::ForEachElement(ElementFunc function, void* argument) {
  for (int32_t i = 0; i < Count; ++i) function(ElementAt(i), argument);
}

// Packs a row from left to right, keeping widths, tops and bottoms. With Spacing 5, widths 20 and
// 30 land at 5..25 and 30..60. In other layouts nothing moves and the reported rectangle is empty.
void TMaskPage::Arrange(TRect* rect) {
  if (Layout != plRow) {
    if (rect) *rect = {};
    return;
  }
  int32_t x = Spacing;
  for (int32_t i = 0; i < Count; ++i) {
    TMaskElement* element = ElementAt(i);
    const TRect& r = element->Rect;
    int32_t width = r.right - r.left;
    element->SetRect(x, r.top, x + width, r.bottom);
    // The right edge is read back from the element, so the next one follows what SetRect actually
    // stored.
    x = element->Rect.right + Spacing;
  }
  // A change in a row can shift its neighbours too, so the whole page is reported.
  if (rect) *rect = {0, 0, Width, Height};
}

void TMaskPage::MakePathsAbsolute(const char* directory) {
  for (int32_t i = 0; i < Count; ++i) ElementAt(i)->MakePathsAbsolute(directory);
}

void TMaskPage::MakePathsRelative(const char* directory) {
  for (int32_t i = 0; i < Count; ++i) ElementAt(i)->MakePathsRelative(directory);
}

// With no source or no text the first byte becomes zero, so tokens from an earlier condition do
// not linger.
void TMaskPage::PrepareCondition(TDataSource* source) {
  if (source && !IsNullOrEmptyString(Condition))
    source->Tokenize(PreparedCondition, Condition);
  else
    PreparedCondition[0] = 0;
}

// Draws the frame and one line in the middle of the gap between neighbours: edges 25 and 30 give
// x0 + 27. Note that right and bottom are absolute positions, while the element edges are relative
// to x0.
void TMaskPage::DrawColumnLines(TSgmlContext& context, int32_t x0, int32_t y0, int32_t right,
                                int32_t bottom) {
  auto vertical = [&](int32_t x) {
    context.MoveTo(x, y0);
    context.LineTo(x, bottom);
  };
  vertical(x0);
  for (int32_t i = 1; i < Count; ++i)
    vertical(x0 + (ElementAt(i - 1)->Rect.right + ElementAt(i)->Rect.left) / 2);
  vertical(right);
  context.MoveTo(x0, y0);
  context.LineTo(right, y0);
  context.MoveTo(x0, bottom);
  context.LineTo(right, bottom);
}

// The clip is compared with the element rectangles without dx and dy, so it has to be in page
// coordinates. When fill is false, no element is painted and corner stays as the caller passed it.
void TMaskPage::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                      const TRect& clip, bool fill, bool plain, bool layout) {
  if (Layout == plRow) DrawColumnLines(context, 0, 0, Width, Height);
  if (!fill) return;
  for (int32_t i = 0; i < Count; ++i) {
    TMaskElement* element = ElementAt(i);
    if (Intersects(element->Rect, clip))
      element->Paint(context, dx, dy, corner, fill, plain, layout);
  }
  // Replaces whatever the elements stored in corner with the far corner of the page.
  corner = {dx + Width, dy + Height};
}

// Prints elements from index on and leaves index at the first one not finished, so that the caller
// can go on from there with another call. An index equal to Count means that the last element is
// done. The loop stops when an element does not fit above the bottom limit or when it sets
// Continuation; in both cases index is not advanced.
void TMaskPage::Output(TSgmlContext& context, int32_t& index, TPrintParams& params) {
  bool row = Layout == plRow;
  // Going on: the element starts at the top.
  if ((index > 0 || params.Continuation) && index < Count) params.Y -= ElementAt(index)->Rect.top;
  int32_t x0 = params.X;
  int32_t y0 = params.Y;
  int32_t right = params.Right;
  int32_t bottom = params.Bottom;
  if (row) context.BeginRow();
  for (; index >= 0 && index < Count; ++index) {
    TMaskElement* element = ElementAt(index);
    int32_t elementBottom = element->Rect.bottom;
    // Tested before BeginCell, so stopping here leaves no cell open, and EndRow still closes the
    // row.
    if (bottom < params.Y + elementBottom) break;
    // The element may change both limits in params, so they are restored before each output.
    params.Right = right;
    params.Bottom = bottom;
    if (row) {
      int32_t width = element->Rect.right - element->Rect.left;
      // Cell width as a whole percentage of the page: 30 of 200 gives 15. A page without width
      // gives 0 instead of dividing by zero.
      context.BeginCell(Width > 0 ? width * 100 / Width : 0);
    }
    element->Output(context, params);
    if (row) context.EndCell();
    // An element that grew pushes the following ones down by the excess. With Y 100 and an element
    // bottom of 50, output ending at 170 makes Y 120, so an element whose top is 60 starts at 180
    // instead of 160.
    if (params.Bottom >= params.Y + elementBottom) params.Y = params.Bottom - elementBottom;
    if (params.Continuation) break;
  }
  if (row) context.EndRow();
  params.Right = params.X + Width;
  // On a continuation, Bottom stays where the unfinished element left it.
  if (!params.Continuation) params.Bottom = params.Y + Height;
  // The grid comes last because its lower edge is known only once the cells have been output.
  if (row) {
    context.SelectStockObject(zem::ui::BLACK_PEN);
    DrawColumnLines(context, x0, y0, params.Right, params.Bottom);
  }
}

// A position out of range appends. In a row the position does not last: PlaceElement takes the
// element out again and sorts it in by its left edge.
void TMaskPage::InsertElementAt(int32_t position, TMaskElement* element) {
  if (position < 0 || position > Count) position = Count;
  InsertAt(position, element);
  element->Page = this;
  PlaceElement(element, element->Rect, nullptr);
}

// Takes the element off the page without deleting it. In a row the follower moves into the gap and
// the rest close up: with 5..25 removed, a follower at 30..60 goes to 5..35. If the last element
// was removed, there is nothing to move.
void TMaskPage::RemoveElementAt(int32_t index) {
  if (index < 0 || index >= Count) return;
  TRect removed = ElementAt(index)->Rect;
  RemoveAt(index);
  if (Layout != plRow || index >= Count) return;
  TMaskElement* next = ElementAt(index);
  const TRect& r = next->Rect;
  PlaceElement(next,
               {removed.left, removed.top, removed.left + (r.right - r.left),
                removed.top + (r.bottom - r.top)},
               nullptr);
}

// Moves an element to rect and, if asked, reports the area to redraw. In a free layout that is the
// old and new rectangles together. In a row the left edge decides the order, and the whole row is
// laid out again.
void TMaskPage::PlaceElement(TMaskElement* element, const TRect& rect, TRect* unionRect) {
  if (Layout != plRow) {
    // Copied before SetRect overwrites it, since the union needs the old place.
    TRect old = element->Rect;
    element->SetRect(rect.left, rect.top, rect.right, rect.bottom);
    if (unionRect) *unionRect = Union(old, element->Rect);
    return;
  }
  // The element may be new or already in the row; taking it out first keeps it from being listed
  // twice or compared with itself.
  int32_t at = IndexOf(element);
  if (at >= 0) RemoveAt(at);
  int32_t position = Count;
  for (int32_t i = 0; i < Count; ++i) {
    // With equal left edges the placed element goes in front.
    if (ElementAt(i)->Rect.left >= rect.left) {
      position = i;
      break;
    }
  }
  InsertAt(position, element);
  element->SetRect(rect.left, rect.top, rect.right, rect.bottom);
  // The element before it is resized to end one Spacing short of the new left edge; otherwise
  // Arrange would pull the placed element back. With Spacing 5, a neighbour at 5..25 and a new
  // left of 60, the neighbour becomes 5..55.
  if (position > 0) {
    TMaskElement* before = ElementAt(position - 1);
    const TRect& b = before->Rect;
    before->SetRect(b.left, b.top, rect.left - Spacing, b.bottom);
  }
  // The row shares one top, that of rect, while each element keeps its own height.
  for (int32_t i = 0; i < Count; ++i) {
    TMaskElement* e = ElementAt(i);
    const TRect& r = e->Rect;
    e->SetRect(r.left, rect.top, r.right, rect.top + (r.bottom - r.top));
  }
  Arrange(unionRect);
}

// Ignores case, skips elements without a name and returns the first match.
TMaskElement* TMaskPage::FindElement(const char* name) {
  if (!name) return nullptr;
  for (int32_t i = 0; i < Count; ++i) {
    TMaskElement* element = ElementAt(i);
    if (element->Name && StringsEqualNoCase(element->Name, name)) return element;
  }
  return nullptr;
}

void TMaskPage::SetLayout(int16_t layout) {
  if (layout == Layout) return;
  Layout = layout;
  // Placing the first element is enough to form the row, since PlaceElement aligns the tops and
  // arranges the rest. The others keep their list order and are not sorted by left edge.
  if (Layout == plRow && Count > 0) {
    TMaskElement* first = ElementAt(0);
    PlaceElement(first, first->Rect, nullptr);
  }
}

// Leaves the same margin on the right as on the left: a last edge of 60 with Spacing 5 gives 65.
// An empty row is one Spacing wide.
void TMaskPage::FitRowWidth() {
  if (Layout != plRow) return;
  Width = Spacing + (Count > 0 ? ElementAt(Count - 1)->Rect.right : 0);
}

// Works on the tokens, not on the text in Condition. Without a mask or source it evaluates against
// table handle 0.
int16_t TMaskPage::EvalCondition() {
  int8_t table = Mask && Mask->DataSource ? Mask->DataSource->GetTableHandle() : 0;
  return ZemEvalSelection(table, PreparedCondition);
}

void TMaskPage::SetName(const char* text) {
  ReplaceNewString(&Name, text);
}

// Replaces the text only; PreparedCondition keeps the former formula until PrepareCondition runs.
void TMaskPage::SetCondition(const char* text) {
  ReplaceNewString(&Condition, text);
}

// ---- TGroupPage ----

TGroupPage::TGroupPage(TMask* mask) : TMaskPage(mask) {
  PageType = ptGroup;
}

TGroupPage::TGroupPage(TMask* mask, bool forReading) : TMaskPage(mask, forReading) {
  PageType = ptGroup;
}

TGroupPage::~TGroupPage() {
  DeleteStringArray(GroupExpression);
}

void TGroupPage::PrepareCondition(TDataSource* source) {
  TMaskPage::PrepareCondition(source);
  if (source && !IsNullOrEmptyString(GroupExpression))
    source->Tokenize(PreparedGroupExpression, GroupExpression);
  else
    PreparedGroupExpression[0] = 0;
}

// Returns -1 without a mask, the same code that Evaluate gives without a data source. Numbers are
// requested with 3 decimals.
int16_t TGroupPage::EvalGroupValue(char* buffer, int16_t length) {
  if (!Mask) return -1;
  return Mask->Evaluate(PreparedGroupExpression, buffer, length, 3);
}

void TGroupPage::SetGroupExpression(const char* text) {
  ReplaceNewString(&GroupExpression, text);
}

// ---- TMask ----

TMask::TMask(int32_t pageCount, TDataSource* source) : TMask(source) {
  for (int32_t i = 0; i < pageCount; ++i) Insert(new TMaskPage(this));
  Formats.Insert(new TkrFormat());
}

TMask::TMask(TDataSource* source) : TkrCollection(10, 10), DataSource(source) {
  std::fill(std::begin(CustomColors), std::end(CustomColors), Colorref(0xFFFFFF));
}

// The formats (a member) go before the pages (the collection base).
TMask::~TMask() = default;

void TMask::Error(int32_t code, int32_t info) {
  ThrowCollectionError("CollectionError TMask, Code=%d, Info=%d.", code, info);
}

// The new page takes over the size of page 0; the first page of a form keeps its constructor's
// size.
void TMask::AddPage() {
  auto* page = new TMaskPage(this);
  if (Count > 0) {
    page->Width = PageAt(0)->Width;
    page->Height = PageAt(0)->Height;
  }
  Insert(page);
}

// The page is not inserted here: the caller gets it and has to insert or delete it. The range
// check relies on ptStandard and ptOverlay being the lowest and highest page types.
TMaskPage* TMask::CreatePage(int16_t type, bool forReading) {
  if (type < ptStandard || type > ptOverlay) return nullptr;
  TMaskPage* page =
      type == ptGroup ? new TGroupPage(this, forReading) : new TMaskPage(this, forReading);
  page->PageType = type;
  return page;
}

void TMask::GetPageSize(int32_t index, int32_t& width, int32_t& height) {
  TMaskPage* page = PageAt(index);
  width = page->Width;
  height = page->Height;
}

bool TMask::HeightCoupled(int32_t i, int32_t n) {
  if (i == n || CouplingMode >= 4) return true;
  return IsLayerPage(PageAt(i)->PageType) && IsLayerPage(PageAt(n)->PageType);
}

// Pages of one class share their width in every mode. Mode 1 also joins A with B, mode 2 joins B
// with C, mode 3 joins all three, and from 4 on every page is coupled. In mode 1 a page header
// thus follows a report header, but not a detail page.
bool TMask::WidthCoupled(int32_t i, int32_t n) {
  if (i == n || CouplingMode >= 4) return true;
  WidthClass a = WidthClassOf(PageAt(i)->PageType);
  WidthClass b = WidthClassOf(PageAt(n)->PageType);
  if (a == kNoClass || b == kNoClass) return false;
  if (a == b) return true;
  // Relies on the enumerators being declared in the order A, B, C, so that each pair needs testing
  // in one order only.
  if (a > b) std::swap(a, b);
  if (a == kClassA && b == kClassB) return CouplingMode == 1 || CouplingMode == 3;
  if (a == kClassB && b == kClassC) return CouplingMode == 2 || CouplingMode == 3;
  return CouplingMode == 3;  // A with C
}

void TMask::ResizePage(int32_t index, int32_t width, int32_t height) {
  PageAt(index);  // an index outside the form is the collection error
  // The page itself is reached by the loop as well, as it counts as coupled with itself. Resizing
  // a page header in mode 0 sets both its sizes, but only the width of a page footer.
  for (int32_t i = 0; i < Count; ++i) {
    TMaskPage* page = PageAt(i);
    if (WidthCoupled(i, index)) page->Width = width;
    if (HeightCoupled(i, index)) page->Height = height;
  }
}

void TMask::SetPageSize(int16_t width, int16_t height, int32_t index) {
  PageAt(index)->SetPageSize(width, height);
}

void TMask::MakePathsAbsolute(const char* directory) {
  for (int32_t i = 0; i < Count; ++i) PageAt(i)->MakePathsAbsolute(directory);
}

void TMask::MakePathsRelative(const char* directory) {
  for (int32_t i = 0; i < Count; ++i) PageAt(i)->MakePathsRelative(directory);
}

void TMask::ArrangePages() {
  for (int32_t i = 0; i < Count; ++i) PageAt(i)->Arrange(nullptr);
}

// Returns 0 on success and -1 without a data source, leaving text untouched in the latter case. On
// other failures text receives "ERR: " and the message, and the result is not zero.
int16_t TMask::Evaluate(const uint8_t* code, char* text, int16_t length, int16_t decimals) {
  if (!DataSource) return -1;
  int16_t result = ZemSolve(DataSource->GetTableHandle(), text, code, length, decimals);
  if (result == 0) return 0;
  char message[256] = {};
  int16_t error = ZemGetLastError(message, 255);
  // The engine reports a code's error only at its first failure (until the
  // code is compiled again): later failures of the same formula show the
  // text it had then.
  static std::map<std::string, std::string> failures;
  // The first byte of the code holds its length, so a code starting with 3 contributes 4 bytes.
  // The result is appended so that different failures of one formula keep separate messages.
  std::string key(reinterpret_cast<const char*>(code), code ? size_t(code[0]) + 1 : 0);
  key += std::to_string(result);
  if (message[0]) {
    // Bounds the memory used. After clearing, a formula whose message was forgotten shows none
    // until the engine supplies it again.
    if (failures.size() > 1000) failures.clear();
    failures[key] = message;
  } else if (auto known = failures.find(key); known != failures.end()) {
    CopyStringBounded(message, known->second.c_str(), 255);
  }
  if (text && length >= 0) {
    CopyStringBounded(text, "ERR: ", length);
    AppendStringBounded(text, message, length);
  }
  // A failure whose error the engine no longer holds still reports failure.
  return error != 0 ? error : result;
}

void TMask::RefreshElements() {
  ForEachElement([](TMaskElement* element, void*) { element->RefreshData(); }, nullptr);
}

void TMask::PreparePages() {
  for (int32_t i = 0; i < Count; ++i) PageAt(i)->PrepareCondition(DataSource);
}

// A null source is merely stored; the prepared codes and the elements' data stay as they were.
void TMask::SetDataSource(TDataSource* source) {
  DataSource = source;
  if (!source) return;
  PreparePages();
  RefreshElements();
}

// A page index out of range means the last page. A form without pages yields index -1, which
// PageAt treats as a collection error.
void TMask::InsertElement(int32_t pageIndex, int32_t position, TMaskElement* element) {
  if (pageIndex < 0 || pageIndex >= Count) pageIndex = Count - 1;
  TMaskPage* page = PageAt(pageIndex);
  char name[256];
  CopyStringOrEmpty(name, element->Name, 255);
  // Has to come before the insertion, or the search for duplicates would find the element itself.
  MakeUniqueName(element, name, 255);
  element->SetName(name);
  page->InsertElementAt(position, element);
  if (element->FormatIndex < 0 || element->FormatIndex >= GetFormatCount())
    element->SetFormatIndex(0);
  if (DataSource) {
    element->AttachDataSource();
    element->RefreshData();
  }
}

void TMask::DetachElement(int32_t pageIndex, int32_t elementIndex) {
  if (pageIndex >= 0 && pageIndex < Count) PageAt(pageIndex)->RemoveElementAt(elementIndex);
}

TMaskElement* TMask::FindElement(const char* name) {
  for (int32_t i = 0; i < Count; ++i)
    if (TMaskElement* element = PageAt(i)->FindElement(name)) return element;
  return nullptr;
}

// The buffer is both input and output: a name that is set and unused stays, otherwise the type
// name gets the lowest free number. If the type name with 1 is taken, 2 is tried next. Names
// differing only in case count as equal.
void TMask::MakeUniqueName(TMaskElement* element, char* name, int16_t length) {
  if (name[0] && !FindElement(name)) return;
  char typeName[256];
  element->GetTypeName(typeName, 255);
  for (int32_t counter = 1;; ++counter) {
    std::string candidate = typeName + std::to_string(counter);
    if (!FindElement(candidate.c_str())) {
      CopyStringBounded(name, candidate.c_str(), length);
      return;
    }
  }
}

// Keeps the formats sorted by Number, with a new one behind those of equal number. Inserting 20
// into 0, 10, 30 gives position 2, and elements using index 2 move to 3 so that they still mean
// 30. Index 0 is never shifted, even if the new format goes to the front.
int32_t TMask::InsertFormat(TkrFormat* format) {
  int32_t position = GetFormatCount();
  for (int32_t i = 0; i < GetFormatCount(); ++i) {
    if (GetFormat(i)->Number > format->Number) {
      position = i;
      break;
    }
  }
  Formats.Collection.InsertAt(position, format);
  ForEachElement(
      [](TMaskElement* element, void* argument) {
        int32_t at = *static_cast<int32_t*>(argument);
        int16_t index = element->GetFormatIndex();
        if (index >= at && index >= 1) element->SetFormatIndex(index + 1);
      },
      &position);
  return position;
}

void TMask::DeleteFormat(int32_t index) {
  if (index >= 0 && index < GetFormatCount()) {
    Formats.Collection.FreeAt(index);
    ForEachElement(
        [](TMaskElement* element, void* argument) {
          int32_t at = *static_cast<int32_t*>(argument);
          int16_t i = element->GetFormatIndex();
          // Elements that used the deleted format fall back to the one before it, and later
          // indexes close up: after deleting 2, both 2 becomes 1 and 3 becomes 2. Index 0 stays,
          // so no index turns negative.
          if (i >= at && i > 0) element->SetFormatIndex(i - 1);
        },
        &index);
  }
  ArrangePages();
}

// Returns null for an index out of range, unlike PageAt, which raises the collection error.
TkrFormat* TMask::GetFormat(int32_t index) {
  if (index < 0 || index >= GetFormatCount()) return nullptr;
  return static_cast<TkrFormat*>(Formats.Collection.Items[index]);
}

void TMask::ForEachPage(PageFunc function, void* argument) {
  for (int32_t i = 0; i < Count; ++i) function(PageAt(i), argument);
}

void TMask::ForEachElement(TMaskPage::ElementFunc function, void* argument) {
  for (int32_t i = 0; i < Count; ++i) PageAt(i)->ForEachElement(function, argument);
}

// ---- Column services ----

namespace {

// Without a data source the column's name stands in for its value, and -1 tells the caller that it
// is not data.
int32_t NameInstead(const char* column, char* buffer, int16_t length) {
  if (buffer && length >= 0) CopyStringOrEmpty(buffer, column, length);
  return -1;
}

}  // namespace

int32_t TMask::GetColumnText(const char* column, char* buffer, int16_t length) {
  if (!DataSource) return NameInstead(column, buffer, length);
  DataSource->GetStr(column, buffer, length);
  return 0;
}

int32_t TMask::GetColumnPrevText(const char* column, char* buffer, int16_t length) {
  if (!DataSource) return NameInstead(column, buffer, length);
  DataSource->GetPrevStr(column, buffer, length);
  return 0;
}

// The message from the source is dropped; the caller gets only the result code.
int32_t TMask::SetColumnText(const char* column, const char* text) {
  if (!DataSource) return -1;
  char message[256] = {};
  return DataSource->SetStr(column, text, message, 255);
}

int32_t TMask::GetColumnRealText(const char* column, char* buffer, int16_t length,
                                 int16_t decimals) {
  if (!DataSource) return NameInstead(column, buffer, length);
  // Cleared first, so that an empty value or an error leaves an empty text rather than old
  // contents.
  if (buffer && length >= 0) buffer[0] = 0;
  int8_t table = DataSource->GetTableHandle();
  if (table <= 0) return -1;
  double value = 0;
  int16_t result = ZemTableGetReal(table, column, &value);
  // 1 is an empty value; an error leaves no number to show either.
  if (result == 0 && buffer && length >= 0) RealToStr(value, decimals, buffer, length);
  return result;
}

int32_t TMask::GetAutoNumber() {
  return DataSource ? DataSource->GetAutoNo() : -1;
}

// Only alphanumeric columns use their declared size; the other listed types have fixed lengths. A
// missing source, an unknown column or a type not listed gives -1, so callers must check before
// using the result as a length.
int32_t TMask::GetColumnDisplayLength(const char* column) {
  if (!DataSource) return -1;
  int8_t table = DataSource->GetTableHandle();
  int16_t field = ZemTableGetFieldNo(table, column);
  if (field <= 0) return -1;
  ZemFieldSpec spec{};
  if (ZemTableGetFieldSpec(table, field, &spec) != 0) return -1;
  switch (spec.type) {
    case 1:  // alphanumeric
      return spec.size;
    case 2:  // integer
      return 6;
    case 3:  // number
      return 40;
    case 4:  // byte
      return 4;
    case 6:  // date
      return 10;
    case 13:  // time
      return 8;
    case 10:  // link
    case 12:  // relation
      return 255;
    default:
      return -1;
  }
}

}  // namespace cvn
