/*
 * Draws, stores and evaluates the elements placed on a form: labels, frames, wrapped text,
 * formulas, references, lines, page breaks and HTML commands. Stream constructors read the base
 * part first and then their own fields, and Store writes in that same order, so the two must
 * change together. Text-like elements supply a string through GetText, and PaintText draws it;
 * formulas compile their source into Code in Prepare and evaluate that code in GetText. Painting
 * shifts the element's Rect by dx and dy and reports through corner how far the element reached.
 * In layout mode, formulas and commands show their source instead of their value.
 */
#include "runtime/forms/textelem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "include/zemcore.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/forms/mask.h"
#include "runtime/krlib/krassert.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

constexpr int kIdFrameName = 10950;
constexpr int kIdLabelName = 10951;
constexpr int kIdFormulaName = 10955;
constexpr int kIdPageBreakName = 10957;
constexpr int kIdLineName = 10958;
constexpr int kIdReferenceName = 10959;
constexpr int kIdTextName = 10960;
constexpr int kIdHtmlCommandName = 10961;
constexpr int kIdNoFormula = 52606;

// PaintText and GrowthOnPage fetch their text with this same size, so the growth is measured on
// the same text that is later painted.
constexpr int32_t kPaintBufferSize = 1024;
// Does not count the terminator, so value buffers are declared with kValueLength + 1 characters.
constexpr int16_t kValueLength = 255;
constexpr int32_t kMaxReferenceExpression = 255;

void CopyTypeName(int id, char* buffer, int16_t length) {
  // The temporary TkrString lives until the end of the statement, so its characters stay valid
  // while they are copied.
  CopyStringBounded(buffer, TkrString(id).c_str(), length);
}

// Returns a shifted copy, so the element's own rectangle keeps its unshifted coordinates.
TRect Moved(const TRect& r, int32_t dx, int32_t dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The height of the element's lines in its format; false without a form.
bool LineHeight(const TMaskElement& element, int32_t& height) {
  TMask* mask = element.GetMask();
  if (mask == nullptr) return false;
  height = mask->GetFormatLineHeight(element.FormatIndex, true);
  return true;
}

// Letters of the program's character set and digits.
bool IsNameChar(char c) {
  // Where char is signed, codes above 0x7F would be negative and fail the comparison with 0xC0
  // below.
  auto u = static_cast<unsigned char>(c);
  if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
  // In Latin-1 the codes from 0xC0 up are letters, except the multiplication sign 0xD7 and the
  // division sign 0xF7.
  return u >= 0xC0 && u != 0xD7 && u != 0xF7;
}

// The value of an expression with two decimals on no particular cursor;
// false when it does not compile or evaluate.
bool SolveExpression(const char* text, char* value) {
  uint8_t code[256] = {};
  // A null text is compiled as an empty expression.
  if (ZemTokenize(0, code, text ? text : "") != 0) return false;
  // The caller's value buffer must hold kValueLength + 1 characters. The last argument asks for
  // two decimals.
  return ZemSolve(0, value, code, kValueLength, 2) == 0;
}

}  // namespace

// ---- Text element ----

TTextElement::TTextElement(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  Attrs.Read(stream);
}

void TTextElement::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  Attrs.Write(stream);
}

// Sets only the bottom edge, from the line count and the line height. Three lines of height 40
// with a frame give 3 * 40 + 10 = 130. Without a form there is no line height and the rectangle
// stays as it was.
void TTextElement::AdjustRect(TRect& rect) {
  int32_t height;
  if (!LineHeight(*this, height)) return;
  rect.bottom = rect.top + GetLineCount() * height + (FrameStyle > 0 ? 10 : 0);
}

// Forwards to PaintText, which TExpressionElement also calls directly when it needs this drawing
// without passing through a Paint override.
void TTextElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                         bool plain, bool layout) {
  PaintText(context, dx, dy, corner, fill, plain, layout);
}

// Fetches the text, lets a one-line box grow for the duration of the call, paints the base element
// and then the text inside it. One line is drawn directly, while several lines are wrapped to the
// inner width first.
void TTextElement::PaintText(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                             bool fill, bool plain, bool layout) {
  char buffer[kPaintBufferSize];
  // Keeps the buffer a valid empty string even if GetText writes nothing.
  buffer[0] = 0;
  GetText(buffer, sizeof buffer);
  std::string shown = buffer;
  const char* text = buffer;
  // On a page a value of several lines makes a box of one line grow, as far
  // as the page reaches.
  const TRect kept = Rect;
  // Rect is enlarged in place so that the base Paint and GetInnerRect see the grown box. Both
  // exits below must put kept back, or the element would grow again with each paint.
  if (GetLineCount() <= 1 && FrameStyle >= 0) {
    Rect.bottom += LinesOnPage(context, shown);
    // Taken after the call to LinesOnPage, so that any change made to the string is drawn and no
    // older pointer into it is used.
    text = shown.c_str();
  }
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  // Outside layout mode a negative FrameStyle leaves out the text, and corner stays as the base
  // Paint set it. In layout mode the text is still drawn.
  if (FrameStyle < 0 && !layout) {
    Rect = kept;
    return;
  }
  TRect inner;
  GetInnerRect(inner);
  inner = Moved(inner, dx, dy);
  if (GetLineCount() <= 1) {
    DrawLineInFormat(context, text, inner.left, inner.top, inner.right, inner.bottom,
                     Attrs.Alignment);
  } else {
    TFormattedText wrapped(text, 80);
    wrapped.WordWrap = 1;
    // The element's format must be in force while Wrap breaks the lines, because the breaks depend
    // on the width of the characters in that format.
    context.SetFormat(FormatIndex);
    wrapped.Wrap(context, inner.right - inner.left, 0, true);
    context.ClearFormat();
    int32_t position = 0;
    DrawTextInFormat(context, wrapped, inner, Attrs.Alignment, position);
  }
  corner = {inner.right, inner.bottom};
  Rect = kept;
}

// Tells how much PaintText would enlarge the box, without touching Rect. The early exit mirrors
// the condition there: several lines or a negative FrameStyle mean no growth. Keep the two
// conditions in step.
int32_t TTextElement::GrowthOnPage(TSgmlContext& context) {
  if (GetLineCount() > 1 || FrameStyle < 0) return 0;
  char buffer[kPaintBufferSize];
  buffer[0] = 0;
  GetText(buffer, sizeof buffer);
  return GrowthForLines(context, buffer);
}

// The plain text element has no text of its own: it gives an empty string and -1, and derived
// elements supply theirs.
int32_t TTextElement::GetText(char* buffer, int32_t capacity) {
  if (capacity > 0) buffer[0] = 0;
  return -1;
}

// length leaves out the terminator while capacity includes it, so a length of 255 becomes a
// capacity of 256.
int32_t TTextElement::GetValueText(char* buffer, int16_t length) {
  return GetText(buffer, int32_t(length) + 1);
}

// ---- Label and frame ----

TLabelElement::TLabelElement(TMaskPage* page, int32_t left, int32_t top, int32_t right,
                             int32_t bottom, const char* text)
    : TTextElement(page, -1, left, top, right, bottom), LabelText(NewStringCopy(text)) {
  TypeTag = etLabel;
}

TLabelElement::TLabelElement(TkrStream& stream, int16_t version) : TTextElement(stream, version) {
  TypeTag = etLabel;
  LabelText = stream.ReadString();
}

// The string is copied because each label deletes its own LabelText; a shared pointer would be
// deleted twice.
TLabelElement::TLabelElement(const TLabelElement& other)
    : TTextElement(other), LabelText(NewStringCopy(other.LabelText)) {}

TLabelElement::~TLabelElement() {
  DeleteStringArray(LabelText);
}

void TLabelElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdLabelName, buffer, length);
}

void TLabelElement::Store(TkrStream& stream) {
  TTextElement::Store(stream);
  stream.WriteString(LabelText);
}

// One place of capacity is kept for the terminator. A null LabelText gives an empty string and
// still returns 0.
int32_t TLabelElement::GetText(char* buffer, int32_t capacity) {
  if (capacity > 0) CopyStringOrEmpty(buffer, LabelText, capacity - 1);
  return 0;
}

int32_t TLabelElement::GetTextLength() {
  return LabelText ? int32_t(std::strlen(LabelText)) : 0;
}

// The old string is released before the copy is made, so text must not point into the current
// LabelText. If the copy comes back null, the result is -1000 and the label reads as empty.
int32_t TLabelElement::SetText(const char* text) {
  DeleteStringArray(LabelText);
  LabelText = NewStringCopy(text);
  return LabelText ? 0 : -1000;
}

TFrameElement::TFrameElement(TMaskPage* page, int32_t left, int32_t top, int32_t right,
                             int32_t bottom, const char* caption)
    : TLabelElement(page, left, top, right, bottom, caption) {
  // The label constructor has already set etLabel, so the frame's own tag has to be assigned after
  // it.
  TypeTag = etFrame;
}

TFrameElement::TFrameElement(TkrStream& stream, int16_t version) : TLabelElement(stream, version) {
  TypeTag = etFrame;
}

void TFrameElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdFrameName, buffer, length);
}

// Fills the background of the whole rectangle, draws the caption in a band at the top and puts the
// frame around what remains below the band.
void TFrameElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool,
                          bool plain, bool layout) {
  TRect r = Moved(Rect, dx, dy);
  corner = {r.right, r.bottom};
  context.SelectBrush(zem::ui::Brush{zem::ui::BS_SOLID, GetBackColor()});
  // Without a pen the rectangle is filled but gets no outline; PaintFrame draws the border later.
  context.SelectStockObject(zem::ui::NULL_PEN);
  context.Rectangle(r.left, r.top, r.right, r.bottom);
  context.RestorePen();
  context.RestoreBrush();
  int32_t band = 0;
  if (LabelText != nullptr && Attrs.LineCount > 0) {
    TMask* mask = GetMask();
    TkrFormat* format = mask ? mask->GetFormat(FormatIndex) : nullptr;
    int32_t characterHeight = format ? format->Font.LogFont.lfHeight : 0;
    // As in a Windows LOGFONT, a negative lfHeight is the character height, so negating it gives a
    // positive size, and 13 / 10 adds line spacing. An lfHeight of -40 with two lines gives 2 *
    // (40 * 13 / 10) = 104. Without a format the band is 0.
    band = Attrs.LineCount * (-characterHeight * 13 / 10);
    DrawLineInFormat(context, LabelText, r.left, r.top, r.right, r.top + band, Attrs.Alignment);
  }
  TRect framed = r;
  // Without a caption band is 0 and the frame takes the full rectangle.
  framed.top += band;
  PaintFrame(context, framed, plain, layout);
}

// ---- Multi-line text ----

TFormattedTextElement::TFormattedTextElement(TMaskPage* page, int32_t left, int32_t top,
                                             int32_t right, int32_t bottom)
    : TTextElement(page, -1, left, top, right, bottom), Content(new TFormattedText(10, 10)) {
  TypeTag = etFormattedText;
  Content->WordWrap = 1;
}

TFormattedTextElement::TFormattedTextElement(TkrStream& stream, int16_t version)
    : TTextElement(stream, version), Content(new TFormattedText(10, 10)) {
  TypeTag = etFormattedText;
  Content->WordWrap = 1;
  Content->Read(stream);
}

// Copies the content itself, since each element deletes its own Content.
TFormattedTextElement::TFormattedTextElement(const TFormattedTextElement& other)
    : TTextElement(other), Content(new TFormattedText(*other.Content)) {}

TFormattedTextElement::~TFormattedTextElement() {
  delete Content;
}

void TFormattedTextElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdTextName, buffer, length);
}

void TFormattedTextElement::Store(TkrStream& stream) {
  TTextElement::Store(stream);
  Content->Write(stream);
}

// Copies from the start to the end of the last line. Positions are column first, then line: three
// lines whose last has 5 characters end at {5, 2}. With no lines the end is {0, 0} and the range
// is empty.
int32_t TFormattedTextElement::GetText(char* buffer, int32_t capacity) {
  if (capacity <= 0) return 0;
  int32_t last = Content->GetLineCount() - 1;
  TTextPos end{last >= 0 ? Content->GetLine(last)->Length() : 0, std::max(last, int32_t(0))};
  Content->CopyRange({0, 0}, end, buffer, capacity);
  return 0;
}

int32_t TFormattedTextElement::GetTextLength() {
  return Content->GetLength();
}

// The old content is cleared first, so a null text leaves the element empty.
void TFormattedTextElement::SetText(const char* text) {
  Content->Clear();
  if (text) Content->AppendString(text);
}

// Shows the text as it is stored, with its "$" expressions not evaluated; Output is where they are
// replaced.
void TFormattedTextElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                                  bool fill, bool plain, bool layout) {
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  TRect inner;
  GetInnerRect(inner);
  inner = Moved(inner, dx, dy);
  // Wrapping works on a copy, so the line breaks made for this width do not end up in Content.
  TFormattedText wrapped(*Content);
  wrapped.WordWrap = 1;
  context.SetFormat(FormatIndex);
  wrapped.Wrap(context, inner.right - inner.left, 0, true);
  context.ClearFormat();
  int32_t position = 0;
  DrawTextInFormat(context, wrapped, inner, 0, position);
  corner = {inner.right, inner.bottom};
}

// Replaces the "$" expressions in a copy of the text with their values, wraps the result and draws
// as much as fits on the page. Three forms are handled: "$$" for a plain dollar sign, "$(...)" for
// a bracketed expression and "$name" for a single name. Text that does not fit is left to a later
// call through params.Continuation.
void TFormattedTextElement::Output(TSgmlContext& context, TPrintParams& params) {
  auto text = std::make_unique<TFormattedText>(*Content);
  text->WordWrap = 1;
  TTextPos pos;
  char expression[kMaxReferenceExpression + 1];
  char value[kValueLength + 1];
  while (text->Find("$", pos, false, false)) {
    TTextPos dollar = pos;
    // When nothing follows the dollar sign, pos is still moved one column on, so that it no longer
    // points at the sign itself.
    if (!text->NextPos(pos)) pos = {dollar.Col + 1, dollar.Line};
    char c = text->GetCharAt(pos);
    // The second sign is deleted and the first stays. In "a$$b" column 2 is removed, which leaves
    // "a$b" with pos on the "b", so the search goes on behind the kept sign.
    if (c == '$') {
      TTextPos next = pos;
      next.Col++;
      text->DeleteRange(pos, next);
      continue;
    }
    TTextPos end = pos;
    if (c == '(') {
      int depth = 0;
      for (;;) {
        char e = text->GetCharAt(end);
        if (e == '(') depth++;
        if (e == ')') depth--;
        // Moves past the character before depth is tested, so the closing bracket belongs to the
        // range. For "$(a+(b))" depth runs 1, 2, 1, 0 and the expression is "(a+(b))". The end of
        // the text also stops the loop.
        if (!text->NextPos(end)) break;
        if (depth == 0) break;
      }
    } else {
      // The condition does all the work: end advances over name characters and stops at the first
      // other one, so "$Total, net" yields "Total".
      while (IsNameChar(text->GetCharAt(end)) && text->NextPos(end)) {
      }
    }
    text->CopyRange(pos, end, expression, sizeof expression);
    // A failed expression does not stop the output; the message, well within the buffer, takes the
    // place of the value.
    if (!SolveExpression(expression, value)) std::strcpy(value, "ERROR IN EXPRESSION");
    text->DeleteRange(dollar, end);
    text->SplitLine(dollar, value);
    // Go on behind the value, so that a "$" inside it is taken as it is.
    pos = {int32_t(std::strlen(value)), dollar.Line + 1};
  }

  TRect inner;
  GetInnerRect(inner);
  // Measured before inner is moved, while both rectangles still use the same coordinates. It is
  // added back below to turn the bottom of the text into the bottom of the element.
  int32_t bottomInset = Rect.bottom - inner.bottom;
  inner = Moved(inner, params.X, params.Y);
  context.SetFormat(FormatIndex);
  text->Wrap(context, inner.right - inner.left, 0, true);
  context.ClearFormat();
  // Counts in the replaced and wrapped text, which each call builds anew, so the stored position
  // fits only if the expressions give the same values again.
  int32_t offset = params.Continuation ? params.Continuation->Position : 0;
  // release gives up ownership of the text here, so it must not be used after this call. The code
  // below reads inner.bottom and offset for the outcome.
  context.DrawWrappedText(inner, params.Bottom, FormatIndex, 0, Color, text.release(), offset);
  // An offset of -1 means the whole text has been drawn. Then the continuation is dropped and
  // params.Bottom tells where the element ended; otherwise the offset is kept for the next call.
  if (offset == -1) {
    params.ClearContinuation();
    params.Bottom = inner.bottom + bottomInset;
  } else {
    // An existing continuation is reused, so a text running over several pages allocates it once.
    if (params.Continuation == nullptr) params.Continuation = new TMemoPos;
    params.Continuation->Position = offset;
  }
}

// ---- Formula ----

TExpressionElement::TExpressionElement(TMaskPage* page, int32_t left, int32_t top, int32_t right,
                                       int32_t bottom, const char* formula)
    : TTextElement(page, -1, left, top, right, bottom) {
  TypeTag = etFormula;
  // Kind is a single value here, so this is not two lines but two decimals; see GetText.
  Attrs.LineCount = 2;
  Formula.Kind = TFormulaTail::kSingleValue;
  Formula.Mode = 1;
  Formula.Formula = NewStringCopy(formula);
  Prepare();
}

TExpressionElement::TExpressionElement(TkrStream& stream, int16_t version)
    : TTextElement(stream, version) {
  TypeTag = etFormula;
  Formula.Read(stream, version);
}

// The compiled code is not copied but made again by Prepare from the copied formula.
TExpressionElement::TExpressionElement(const TExpressionElement& other)
    : TTextElement(other), Formula(other.Formula) {
  Prepare();
}

void TExpressionElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdFormulaName, buffer, length);
}

void TExpressionElement::Store(TkrStream& stream) {
  TTextElement::Store(stream);
  Formula.Write(stream);
}

// Compiles the formula against the element's table. It has to run again after the formula changes,
// as SetExpression does. Without a formula the first byte stays 0 and Code is empty.
void TExpressionElement::Prepare() {
  Code[0] = 0;
  if (Formula.Formula) ZemTokenize(GetTableHandle(), Code, Formula.Formula);
}

// Attrs.LineCount has two meanings, chosen by Kind. A stored 2 means two lines without decimals
// for a multi-line formula, but one line with two decimals for a single value.
int16_t TExpressionElement::GetLineCount() const {
  return Formula.Kind == TFormulaTail::kMultiLine ? Attrs.LineCount : 1;
}

// With a data source this evaluates the compiled code and returns the result code of Evaluate.
// Without one it shows the formula's source, or a fixed text when there is no formula, and returns
// 0.
int32_t TExpressionElement::GetText(char* buffer, int32_t capacity) {
  if (capacity <= 0) return 0;
  if (GetDataSource() != nullptr) {
    int16_t decimals = Formula.Kind == TFormulaTail::kMultiLine ? 0 : Attrs.LineCount;
    // Evaluate takes a 16-bit length, so larger capacities are cut to INT16_MAX before the cast. A
    // capacity of 1024 gives 1023.
    int32_t length = std::min<int32_t>(capacity - 1, INT16_MAX);
    return GetMask()->Evaluate(Code, buffer, int16_t(length), decimals);
  }
  if (Formula.Formula)
    CopyStringBounded(buffer, Formula.Formula, capacity - 1);
  else
    CopyStringBounded(buffer, TkrString(kIdNoFormula).c_str(), capacity - 1);
  return 0;
}

// Sets Kind along with the count. With a count of 1 the element becomes a single value, and
// GetText then reads that 1 as one decimal.
void TExpressionElement::SetLineCount(uint8_t count) {
  Attrs.LineCount = count;
  Formula.Kind = count > 1 ? TFormulaTail::kMultiLine : TFormulaTail::kSingleValue;
}

void TExpressionElement::SetExpression(int16_t ASort, const char* text) {
  KR_ASSERT(ASort < 2, "textelem", __LINE__);
  DeleteStringArray(Formula.Formula);
  // Only sort 1 stores a new text below, so the pointer is cleared to keep the other sorts from
  // holding the deleted string.
  Formula.Formula = nullptr;
  Formula.Mode = ASort;
  if (ASort == 1) Formula.Formula = NewStringCopy(text);
  Prepare();
}

// Tests a text before it is set and leaves the element unchanged. Other modes and empty texts have
// nothing to compile and pass with 0.
int32_t TExpressionElement::CheckExpression(int16_t mode, const char* text) {
  if (mode != 1 || text == nullptr || *text == 0) return 0;
  return ZemCheckExpression(GetTableHandle(), text);
}

// A missing formula and a failed analysis both return 0, so the caller cannot tell them from an
// expression whose mask is empty.
uint64_t TExpressionElement::GetRelationMask() {
  if (Formula.Formula == nullptr) return 0;
  int16_t kind = 0;
  int64_t mask = 0;
  if (ZemAnalizeExpression(0, Formula.Formula, &kind, &mask) != 0) return 0;
  return uint64_t(mask);
}

void TExpressionElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                               bool fill, bool plain, bool layout) {
  PaintFormula(context, dx, dy, corner, fill, plain, layout);
}

// Outside layout mode the value is drawn through PaintText. In layout mode the formula's source is
// drawn on one line and nothing is evaluated. TReferenceElement calls this between opening and
// closing its link.
void TExpressionElement::PaintFormula(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                                      bool fill, bool plain, bool layout) {
  if (!layout) {
    PaintText(context, dx, dy, corner, fill, plain, layout);
    return;
  }
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  TRect inner;
  GetInnerRect(inner);
  inner = Moved(inner, dx, dy);
  DrawLineInFormat(context, Formula.Formula ? Formula.Formula : "", inner.left, inner.top,
                   inner.right, inner.bottom, Attrs.Alignment);
}

// ---- Reference ----

TReferenceElement::TReferenceElement(TkrStream& stream, int16_t version)
    : TExpressionElement(stream, version) {
  TypeTag = etReference;
  ReadReferenceLink(stream, version, Link);
}

void TReferenceElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdReferenceName, buffer, length);
}

void TReferenceElement::Store(TkrStream& stream) {
  TExpressionElement::Store(stream);
  Link.Write(stream);
}

// Opens a link, paints the formula inside it and closes the link again. When the target is empty,
// or its expression fails or gives an empty string, the formula is painted without a link.
void TReferenceElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner,
                              bool fill, bool plain, bool layout) {
  const char* target = Link.ActionText.c_str();
  if (*target == 0) {
    PaintFormula(context, dx, dy, corner, fill, plain, layout);
    return;
  }
  if (Link.Kind == TkrAction::Text) {
    // A form without a data source links to record 0.
    int32_t record = GetDataSource() ? GetMask()->GetAutoNumber() : 0;
    char command[512];
    // The ampersand is written in its HTML form. A target "x=1" on record 7 gives "x=1&amp;rid=7".
    // Results longer than 511 characters are cut.
    std::snprintf(command, sizeof command, "%s&amp;rid=%d", target, int(record));
    context.SetCommandLink(command, nullptr);
    PaintFormula(context, dx, dy, corner, fill, plain, layout);
    context.EndLink();
    return;
  }
  if (Link.Kind == TkrAction::Expression && GetMask() != nullptr) {
    uint8_t code[256] = {};
    char value[kValueLength + 1] = {};
    // The order matters: the code is evaluated only if it compiled, and value is looked at only if
    // the evaluation succeeded.
    if (ZemTokenize(GetTableHandle(), code, target) == 0 &&
        GetMask()->Evaluate(code, value, kValueLength, 0) == 0 && value[0] != 0) {
      context.SetLink(value, nullptr);
      PaintFormula(context, dx, dy, corner, fill, plain, layout);
      context.EndLink();
      return;
    }
  }
  PaintFormula(context, dx, dy, corner, fill, plain, layout);
}

// ---- Line ----

TLineElement::TLineElement(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  TypeTag = etLine;
  Line.Read(stream);
}

void TLineElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdLineName, buffer, length);
}

void TLineElement::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  Line.Write(stream);
}

// The frame goes around the full Rect, while the line itself runs through the inner rectangle.
// Orientation 0 draws across the width, any other value down the height.
void TLineElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool,
                         bool plain, bool layout) {
  TRect inner;
  GetInnerRect(inner);
  inner = Moved(inner, dx, dy);
  PaintFrame(context, Moved(Rect, dx, dy), plain, layout);
  // Thickness chooses the style: above 1 gives one stroke of width 7, exactly 1 gives two strokes
  // of width 3, and anything lower gives one stroke of width 3.
  int32_t w = Line.Thickness > 1 ? 7 : 3;
  context.SelectPen(zem::ui::Pen{zem::ui::PS_SOLID, w, Color});
  bool horizontal = Line.Orientation == 0;
  int32_t low = horizontal ? inner.top : inner.left;
  int32_t high = horizontal ? inner.bottom : inner.right;
  // Half the pen width keeps a single stroke inside the edge. Between 100 and 200 with width 3,
  // position 1 gives 150, position 2 gives 199 and the others give 101.
  int32_t at = Line.Position == 1   ? (low + high) / 2
               : Line.Position == 2 ? high - w / 2
                                    : low + w / 2;
  auto draw = [&](int32_t across) {
    if (horizontal) {
      context.MoveTo(inner.left, across);
      context.LineTo(inner.right, across);
    } else {
      context.MoveTo(across, inner.top);
      context.LineTo(across, inner.bottom);
    }
  };
  if (Line.Thickness == 1) {
    // Moving each stroke by a full pen width leaves a gap of one width between them: around 150
    // with width 3 they lie at 147 and 153.
    draw(at - w);
    draw(at + w);
  } else {
    draw(at);
  }
  context.RestorePen();
  corner = {inner.right, inner.bottom};
}

// ---- Page break ----

TFormatElement::TFormatElement(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  TypeTag = etPageBreak;
}

void TFormatElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdPageBreakName, buffer, length);
}

// The symbol has a fixed size of 60 by 60, whatever size the rectangle had.
void TFormatElement::AdjustRect(TRect& rect) {
  rect.right = rect.left + 60;
  rect.bottom = rect.top + 60;
}

// Nothing is drawn outside layout mode. Only corner.x is set, so corner.y keeps the caller's
// value.
void TFormatElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool,
                           bool, bool layout) {
  if (layout) {
    TRect inner;
    GetInnerRect(inner);
    inner = Moved(inner, dx, dy);
    context.Rectangle(inner.left, inner.top, inner.right, inner.bottom);
    // The design symbol: a page edge torn across the middle.
    int32_t middle = (inner.top + inner.bottom) / 2;
    // At least 1, because with a box narrower than 6 the step would be 0 and the loop below would
    // never end.
    int32_t step = std::max<int32_t>((inner.right - inner.left) / 6, 1);
    context.MoveTo(inner.left, middle);
    // up changes sign at each step, which makes the zigzag. In a box from 0 to 60 with its middle
    // at 30 the step is 10, and the points are (10, 25), (20, 35), (30, 25) and so on to the right
    // edge.
    for (int32_t x = inner.left + step, up = 1; x <= inner.right; x += step, up = -up)
      context.LineTo(x, middle - up * step / 2);
  }
  corner.x = dx + Rect.right;
}

// ---- HTML command ----

THTMLCommand::THTMLCommand(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  TypeTag = etHtmlCommand;
  Command = stream.ReadString();
}

// Copies the string, since each element deletes its own Command.
THTMLCommand::THTMLCommand(const THTMLCommand& other)
    : TMaskElement(other), Command(NewStringCopy(other.Command)) {}

THTMLCommand::~THTMLCommand() {
  DeleteStringArray(Command);
}

void THTMLCommand::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdHtmlCommandName, buffer, length);
}

void THTMLCommand::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  stream.WriteString(Command);
}

// A command takes one line in height, plus 10 when it has a frame.
void THTMLCommand::AdjustRect(TRect& rect) {
  int32_t height;
  if (!LineHeight(*this, height)) return;
  rect.bottom = rect.top + height + (FrameStyle > 0 ? 10 : 0);
}

// In layout mode the command's source is drawn as text; otherwise its evaluated value goes to
// RawTag with the inner rectangle.
void THTMLCommand::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool, bool,
                         bool layout) {
  char value[kValueLength + 1] = {};
  // If the command does not compile or evaluate, this message is put out in place of the value.
  if (!SolveExpression(Command, value)) std::strcpy(value, "Error in Expression");
  TRect inner;
  GetInnerRect(inner);
  inner = Moved(inner, dx, dy);
  if (layout)
    DrawLineInFormat(context, Command ? Command : "", inner.left, inner.top, inner.right,
                     inner.bottom, 0);
  else
    context.RawTag(inner, value);
  corner = {inner.right, inner.bottom};
}

}  // namespace cvn
