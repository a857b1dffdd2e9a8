/*
 * Gives every form element its common behaviour: copying, background and frame, lookups through
 * its page, and the splitting of long values across pages. Format, colour and data source are
 * found by going from the element to its page and on to the form, with fallbacks where a link is
 * null. Output wraps the virtual Paint and publishes the print position in output_ for that time
 * only. LinesOnPage depends on it: it cuts the value to the lines that fit and leaves the rest to
 * the continuation, while outside Output it changes nothing.
 */
#include "runtime/forms/maskelem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/forms/mask.h"
#include "runtime/krlib/kraction.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

namespace {

// As the designer lists them, each at most 20 characters (CP1252).
const char* const kFrameStyleNames[] = {
    "Unsichtbar",         "Keiner",  "Eingelassen", "Hervorgehoben",         "Tief eingelassen",
    "Weit hervorgehoben", "D\xFCnn", "Dick",        "D\xFCnn unterstrichen", "Dick unterstrichen",
    "3-dimensional",      "Rille",   "Grat"};

void ClearText(char* buffer, int16_t length) {
  // Writes the terminator even for length 0, so a buffer needs length + 1 bytes.
  if (buffer && length >= 0) buffer[0] = 0;
}

}  // namespace

const char* GetFrameStyleName(int16_t style) {
  if (style < fsInvisible || style > fsLast) return nullptr;
  // Styles begin at -1, so -1 takes entry 0 and 11 the last entry, 12.
  return kFrameStyleNames[style + 1];
}

TMaskElement::TMaskElement(TMaskPage* page, int16_t style, int32_t left, int32_t top, int32_t right,
                           int32_t bottom)
    : Page(page), Rect{left, top, right, bottom}, Style(style) {}

// Name and text are duplicated because each element deletes its own. The page is shared, not
// owned, and output_ starts null, so a copy made during an output is not itself being output.
TMaskElement::TMaskElement(const TMaskElement& other)
    : TkrObject(),
      Page(other.Page),
      FormatIndex(other.FormatIndex),
      Rect(other.Rect),
      Name(NewStringCopy(other.Name)),
      Text(NewStringCopy(other.Text)),
      EventsOff(0),
      FrameStyle(other.FrameStyle),
      Flags(other.Flags),
      Color(other.Color),
      Style(other.Style),
      TypeTag(other.TypeTag) {}

TMaskElement::~TMaskElement() {
  DeleteStringArray(Name);
  DeleteStringArray(Text);
}

TMaskElement* TMaskElement::Clone() const {
  // Copies the base members only; a class with members of its own has to override this.
  return new TMaskElement(*this);
}

void TMaskElement::GetTypeName(char* buffer, int16_t length) const {
  ClearText(buffer, length);
}

TPropertySet* TMaskElement::GetPropertySet(int32_t) {
  return nullptr;
}

void TMaskElement::GetCaption(char* buffer, int16_t length) const {
  ClearText(buffer, length);
}

void TMaskElement::SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Rect = {left, top, right, bottom};
}

void TMaskElement::GetInnerRect(TRect& rect) const {
  rect = Rect;
  // Styles 0 and -1 take no inset; a framed 100..200 becomes 105..195.
  if (FrameStyle > 0) {
    rect.left += 5;
    rect.top += 5;
    rect.right -= 5;
    rect.bottom -= 5;
  }
}

void TMaskElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                         bool plain, bool layout) {
  TRect r{Rect.left + dx, Rect.top + dy, Rect.right + dx, Rect.bottom + dy};
  if (fill && !IsTransparentColor(Color)) {
    context.SelectBrush(zem::ui::Brush{zem::ui::BS_SOLID, Color});
    // Without a pen the rectangle is filled but gets no outline; the frame is drawn afterwards, on
    // top of the fill.
    context.SelectStockObject(zem::ui::NULL_PEN);
    context.Rectangle(r.left, r.top, r.right, r.bottom);
    context.RestorePen();
    context.RestoreBrush();
  }
  PaintFrame(context, r, plain, layout);
  corner = {r.right, r.bottom};
}

void TMaskElement::Output(TSgmlContext& context, TPrintParams& params) {
  TPoint corner;
  // Lets the Paint of a class reach the print position through LinesOnPage. Right and Bottom must
  // still hold the output limits while it runs, so the corner is collected in a local and stored
  // only afterwards.
  output_ = &params;
  Paint(context, params.X, params.Y, corner, true, params.Plain, false);
  output_ = nullptr;
  if (TakeReadFailure()) params.ReadError = kDsLockError;
  params.Right = corner.x;
  params.Bottom = corner.y;
}

int8_t TMaskElement::GetTableHandle() {
  TDataSource* source = GetDataSource();
  return source ? source->GetTableHandle() : 0;
}

int32_t TMaskElement::GetValueText(char* buffer, int16_t length) {
  ClearText(buffer, length);
  return 0;
}

TMask* TMaskElement::GetMask() const {
  return Page ? Page->Mask : nullptr;
}

Colorref TMaskElement::GetBackColor() const {
  if (!IsTransparentColor(Color)) return Color;
  return Page ? Page->Color : NoPageColor;
}

Colorref TMaskElement::GetTextColor() const {
  TMask* mask = GetMask();
  if (!mask || FormatIndex < 0 || FormatIndex >= mask->GetFormatCount()) return 0;
  return mask->GetFormat(FormatIndex)->Font.Color;
}

TDataSource* TMaskElement::GetDataSource() const {
  TMask* mask = GetMask();
  return mask ? mask->DataSource : nullptr;
}

void TMaskElement::PaintFrame(TSgmlContext& context, const TRect& rect, bool plain, bool layout) {
  // In layout mode even an element without a frame goes on, so that its outline can be drawn.
  if (FrameStyle <= 0 && !layout) return;
  context.SetBkMode(zem::ui::TRANSPARENT);
  DrawElementBorder(context, rect, FrameStyle, GetTextColor(), plain);
  context.SetBkMode(zem::ui::OPAQUE);
}

void TMaskElement::DrawTextInFormat(TSgmlContext& context, const TFormattedText& text,
                                    const TRect& rect, int16_t alignment, int32_t& position) {
  context.DrawWrappedText(rect, rect.bottom, FormatIndex, alignment, Color,
                          new TFormattedText(text), position);
}

void TMaskElement::DrawLineInFormat(TSgmlContext& context, const char* text, int32_t left,
                                    int32_t top, int32_t right, int32_t bottom, int16_t alignment) {
  context.DrawAlignedText(left, top, right, bottom, FormatIndex, alignment, Color, text);
}

int32_t TMaskElement::GrowthForLines(TSgmlContext& context, const char* text) {
  if (IsNullOrEmptyString(text)) return 0;
  const int32_t lines = int32_t(SplitValueLines(text).size());
  // A single line is taken to fit its box, whatever the line height.
  if (lines <= 1) return 0;
  context.SetFormat(FormatIndex);
  const int32_t lineHeight = context.GetLineHeight();
  context.ClearFormat();
  TRect inner;
  GetInnerRect(inner);
  // Three lines of 40 in an inner height of 50 grow the box by 70; lines that already fit give 0.
  return std::max(0, lines * lineHeight - (inner.bottom - inner.top));
}

int32_t TMaskElement::LinesOnPage(TSgmlContext& context, std::string& text) {
  if (!output_) return 0;
  TPrintParams& params = *output_;
  const std::vector<std::string> lines = SplitValueLines(text);
  const int32_t count = int32_t(lines.size());
  const int32_t first =
      params.Continuation ? std::clamp(params.Continuation->Position, 0, count - 1) : 0;
  if (count <= 1 && first == 0) return 0;
  context.SetFormat(FormatIndex);
  const int32_t lineHeight = context.GetLineHeight();
  context.ClearFormat();
  TRect inner;
  GetInnerRect(inner);
  // The lines that fit between the box's top and the output's bottom.
  const int32_t room = params.Bottom - (Rect.bottom - inner.bottom) - (params.Y + inner.top);
  int32_t shown = count - first;
  // The lower limit of 1 makes each page advance even when room is too small or negative; the
  // upper limit is at least 1 because first lies below count. A line height of 0 skips the
  // division and shows all remaining lines.
  if (lineHeight > 0) shown = std::clamp(room / lineHeight, 1, shown);
  if (first + shown < count) {
    // A continuation from the previous page is reused; a new one belongs to the print parameters
    // until ClearContinuation.
    if (!params.Continuation) params.Continuation = new TFieldDataPos;
    params.Continuation->Position = first + shown;
  } else {
    params.ClearContinuation();
  }
  // A value shown whole keeps its line ends.
  if (first > 0 || shown < count) {
    text.clear();
    for (int32_t i = first; i < first + shown; i++) {
      if (i > first) text += "\r\n";
      text += lines[size_t(i)];
    }
  }
  // Only the lines shown here count: 14 lines of 40 in an inner height of 40 grow the box by 520.
  return shown > 1 ? std::max(0, shown * lineHeight - (inner.bottom - inner.top)) : 0;
}

bool TMaskElement::CheckAction(const TkrAction* action, char* message, int16_t length) {
  if (!action || action->ActionText.Length() == 0) return true;
  int16_t result = ZemCheckExpression(GetTableHandle(), action->ActionText.c_str());
  if (result == 0) return true;
  char engineText[256];
  ZemGetLastError(engineText, 255);
  std::string text = "The expression has an error";
  // Only a positive result is a position in the expression; a negative one is reported by the
  // engine's text alone.
  if (result > 0) text += " at position " + std::to_string(result);
  text += ":\r\n";
  text += action->ActionText.c_str();
  text += "\r\n";
  text += engineText;
  if (message && length >= 0) CopyStringBounded(message, text.c_str(), length);
  return false;
}

void TMaskElement::SetFrameStyle(int16_t style) {
  FrameStyle = style;
  // Runs on the member itself, so a class that overrides AdjustRect changes the element's
  // rectangle directly.
  AdjustRect(Rect);
}

void TMaskElement::SetAppearance(int16_t frameStyle, Colorref color, int16_t formatIndex) {
  // Goes through the setters instead of the members so that AdjustRect and overridden setters take
  // effect.
  SetFrameStyle(frameStyle);
  SetColor(color);
  SetFormatIndex(formatIndex);
}

void TMaskElement::SetName(const char* text) {
  ReplaceNewString(&Name, text);
}

void TMaskElement::SetText(const char* text) {
  ReplaceNewString(&Text, text);
}

}  // namespace cvn
