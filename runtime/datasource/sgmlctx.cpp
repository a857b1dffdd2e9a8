/*
 * Holds the state a page context shares with its writers: the owned format table, the list
 * nesting, and the current link and anchor strings. The virtual defaults let a context override
 * only what it can output. The border code drives that same interface, choosing two pens by frame
 * style, insetting the rectangle through the context's unit conversion, then drawing an outer and,
 * for some styles, an inner frame.
 */
#include "runtime/datasource/sgmlctx.h"

#include <utility>

#include "runtime/krlib/krstring.h"

namespace cvn {

using zem::ui::Pen;

TSgmlContext::TSgmlContext(const char* name) : Name(NewStringCopy(name)) {}

TSgmlContext::~TSgmlContext() {
  delete[] Name;
  delete[] LinkUrl;
  delete[] LinkSecond;
  delete[] AnchorName;
}

void TSgmlContext::AddFormat(TkrFormat* format) {
  Formats.Insert(format);
}

// The base SelectFormat does nothing, so releasing the format and resetting SelectedFormat fall to
// the override.
void TSgmlContext::EndPage() {
  if (SelectedFormat >= 0) SelectFormat(-1);
}

// Only opens lists: from level 1 to 3 BeginList runs twice, while a level at or below the current
// one changes nothing.
void TSgmlContext::BeginListItem(int32_t level) {
  while (ListLevel < level) {
    int32_t before = ListLevel;
    BeginList();
    if (ListLevel <= before) break;  // a writer that does not count its lists
  }
}

void TSgmlContext::SetLink(const char* url, const char* second) {
  ReplaceNewString(&LinkUrl, url);
  ReplaceNewString(&LinkSecond, second);
  LinkPending = true;
}

void TSgmlContext::EndLink() {
  ReplaceNewString(&LinkUrl, nullptr);
  ReplaceNewString(&LinkSecond, nullptr);
}

void TSgmlContext::SetAnchor(const char* name) {
  ReplaceNewString(&AnchorName, name);
  AnchorPending = true;
}

void TSgmlContext::EndAnchor() {
  ReplaceNewString(&AnchorName, nullptr);
}

// The index -1, which means no format, also yields null, so callers must check the result.
TkrFormat* TSgmlContext::GetFormat(int32_t index) {
  if (index < 0 || index >= Formats.Collection.Count) return nullptr;
  return static_cast<TkrFormat*>(Formats.Collection.Items[index]);
}

namespace {

constexpr Colorref kGrey = 0x808080;
constexpr Colorref kWhite = 0xFFFFFF;
constexpr Colorref kBlack = 0;
// The face colour of 3-D frames.
constexpr Colorref kFace = 0xC0C0C0;

// Top and left edges with the first pen, bottom and right with the second.
void Draw3DRect(TSgmlContext& context, const TRect& r, const Pen& first, const Pen& second) {
  context.SelectPen(first);
  context.MoveTo(r.left, r.bottom);
  context.LineTo(r.left, r.top);
  context.LineTo(r.right, r.top);
  context.SelectPen(second);
  // Continues from the top right corner where the first pen stopped, so the order of these calls
  // matters.
  context.LineTo(r.right, r.bottom);
  context.LineTo(r.left, r.bottom);
  context.SelectStockObject(zem::ui::BLACK_PEN);
}

void DrawBottomLine(TSgmlContext& context, const TRect& r, const Pen& pen) {
  context.SelectPen(pen);
  context.MoveTo(r.left, r.bottom);
  context.LineTo(r.right, r.bottom);
  context.SelectStockObject(zem::ui::BLACK_PEN);
}

// Moves the rectangle's edges by whole device pixels (logical units where
// the context has no device).
TRect InsetByPixels(TSgmlContext& context, const TRect& r, int32_t left, int32_t top, int32_t right,
                    int32_t bottom) {
  TPoint corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  // Without a device this returns false and the corners stay logical, so the offsets count as
  // logical units and must not be converted back.
  bool mapped = context.LPtoDP(corners, 2);
  corners[0].x += left;
  corners[0].y += top;
  corners[1].x -= right;
  corners[1].y -= bottom;
  if (mapped) context.DPtoLP(corners, 2);
  return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

}  // namespace

void DrawElementBorder(TSgmlContext& context, const TRect& rect, int16_t style, Colorref color,
                       bool plain) {
  Pen first, second;
  auto solid = [](Colorref c) { return Pen{zem::ui::PS_SOLID, 1, c}; };
  if (plain && style > 0) {
    first = second = solid(kBlack);
  } else if (style >= 5 && style <= 8) {
    first = second = solid(color);
  } else if (style == 9 || style == 10) {
    first = solid(kGrey), second = solid(kWhite);
  } else if (style == 11) {
    first = solid(kWhite), second = solid(kGrey);
  } else if (style >= 1 && style <= 4) {
    // Odd styles put grey at the top left and look sunken; even ones put white there and look
    // raised.
    bool sunken = style % 2 == 1;
    first = solid(sunken ? kGrey : kWhite);
    second = solid(sunken ? kWhite : kGrey);
  } else {
    first = second = Pen{zem::ui::PS_DOT, 1, color};
  }

  // Pulls right and bottom in by one pixel so that the lines drawn on those edges stay inside the
  // element.
  TRect r = InsetByPixels(context, rect, 0, 0, 1, 1);
  bool bottomOnly = style == 7 || style == 8;
  if (bottomOnly)
    DrawBottomLine(context, r, first);
  else
    Draw3DRect(context, r, first, second);

  bool inner = style == 3 || style == 4 || style == 6 || style == 8 || style >= 9;
  // Styles above 11 pass the test for 9 and up, but end here with a single outline.
  if (!inner || style > 11) return;
  if (style == 9) {
    first = solid(kBlack);
    second = solid(kFace);
  } else if (style == 10 || style == 11) {
    // Reversing the outer pens makes the frame look like a groove or ridge: style 10 has grey then
    // white outside, white then grey inside.
    std::swap(first, second);
  }
  if (style == 8) {
    // Only the bottom edge matters here: the second line lies one pixel above the first at full
    // width.
    r = InsetByPixels(context, r, 0, 1, 0, 1);
    DrawBottomLine(context, r, first);
  } else {
    r = InsetByPixels(context, r, 1, 1, 1, 1);
    Draw3DRect(context, r, first, second);
  }
}

}  // namespace cvn
