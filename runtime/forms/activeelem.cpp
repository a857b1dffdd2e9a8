/*
 * Reads, stores and draws the button, logo, timer and card elements of a form. Each stream
 * constructor lets the base read its part and then reads its own tail in exactly the order in
 * which Store writes it, so the two must be changed together. Paint with the layout flag draws a
 * design view of the element. For real output the button and logo override Output, the timer gives
 * nothing, and the card emits its content from Paint. Expressions of cards go through Solve, those
 * of a logo's link through the mask.
 */
#include "runtime/forms/activeelem.h"

#include <algorithm>
#include <cstring>

#include "runtime/datasource/sgmlctx.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/textrec.h"
#include "zemcore.h"

namespace cvn {

namespace {

constexpr int kIdLogoName = 10952;
constexpr int kIdButtonName = 10954;
constexpr int kIdTimerName = 10962;
constexpr int kIdCardName = 10963;

// The longest expression value in characters. Buffers that receive one need kValueLength + 1 bytes
// for the terminator.
constexpr int16_t kValueLength = 255;

// Picture kinds of the logo record.
enum : int16_t { pkNone = 0, pkLinked = 1, pkEmbedded = 2 };

void CopyTypeName(int id, char* buffer, int16_t length) {
  CopyStringBounded(buffer, TkrString(id).c_str(), length);
}

// Turns an element's rectangle into one at the drawing offset: left 10, right 50 and dx 100 give
// 110 to 150.
TRect Moved(const TRect& r, int32_t dx, int32_t dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void ReadText(TkrStream& stream, TkrString& text) {
  text.Adopt(stream.ReadString());
}

void WriteText(TkrStream& stream, const TkrString& text) {
  // An empty text is passed as null, the form that is stored as no string.
  stream.WriteString(text.Length() ? text.c_str() : nullptr);
}

// An expression's value on the cursor with the decimals; false when it does
// not compile or evaluate.
bool Solve(int8_t table, const char* text, char* value, int32_t decimals) {
  uint8_t code[256] = {};
  // Cleared first, so a text that does not compile leaves an empty value and not old bytes.
  value[0] = 0;
  if (ZemTokenize(table, code, text) != 0) return false;
  return ZemSolve(table, value, code, kValueLength, decimals) == 0;
}

// Link kind and target of a card or option action: 0 without a text, 1 an
// evaluated expression, 2 the text as it stands.
int16_t CardLink(const TkrAction& action, char* target) {
  // Cleared before any return, since the caller passes target on even for kind 0. The buffer must
  // hold kValueLength + 1 bytes.
  target[0] = 0;
  if (action.ActionText.Length() == 0) return 0;
  if (action.Kind == TkrAction::Expression) {
    // A failing expression still gives kind 1; the error text becomes its target, so the failure
    // shows in the output.
    if (!Solve(0, action.ActionText.c_str(), target, 2)) std::strcpy(target, "Expression Error");
    return 1;
  }
  CopyStringBounded(target, action.ActionText.c_str(), kValueLength);
  return 2;
}

int32_t LineHeight(const TMaskElement& element, bool& known) {
  TMask* mask = element.GetMask();
  // Without a mask there is no format to measure. The 0 returned then is not a height, and callers
  // must check known first.
  known = mask != nullptr;
  return known ? mask->GetFormatLineHeight(element.FormatIndex, true) : 0;
}

}  // namespace

// ---- Button ----

TMacroField::TMacroField(TMaskPage* page, const TRect& rect, int16_t kind, const char* caption,
                         const char* action)
    : TMaskElement(page, 0, rect.left, rect.top, rect.right, rect.bottom),
      Action(TkrAction::Text, action),
      ButtonKind(kind),
      Caption(caption) {
  TypeTag = etButton;
}

// The action is rebuilt from its text as a text action. Glyph stays null because each button
// deletes its own: a copied pointer would be deleted twice.
TMacroField::TMacroField(const TMacroField& other)
    : TMaskElement(other),
      Action(TkrAction::Text, other.Action.ActionText.c_str()),
      ButtonKind(other.ButtonKind),
      Caption(other.Caption),
      SecondText(other.SecondText) {}

TMacroField::TMacroField(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  TypeTag = etButton;
  int32_t value = 0;
  stream.ReadInt16(value);
  ButtonKind = int16_t(value);
  ReadText(stream, Caption);
  ReadText(stream, Action.ActionText);
  // The two version checks are separate and the order matters: version 18 has neither field, 19
  // only the glyph flag, 20 the second text and then the flag.
  if (version >= kButtonSecondTextVersion) ReadText(stream, SecondText);
  if (version >= kButtonGlyphVersion) {
    value = 0;
    stream.ReadInt16(value);
    // A bitmap follows only after a nonzero flag. After a failed read nothing more is taken from
    // the stream.
    if (value != 0 && stream.Status == 0) {
      Glyph = new TkrDib;
      Glyph->ReadBmp(stream);
    }
  }
}

TMacroField::~TMacroField() {
  delete Glyph;
}

void TMacroField::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdButtonName, buffer, length);
}

void TMacroField::GetCaption(char* buffer, int16_t length) const {
  CopyStringBounded(buffer, Caption.c_str(), length);
}

void TMacroField::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  stream.WriteInt16(ButtonKind);
  WriteText(stream, Caption);
  WriteText(stream, Action.ActionText);
  // Written without a version check, so this record reads back correctly only under a body version
  // of at least 20.
  WriteText(stream, SecondText);
  // A glyph that could not be read is not written back.
  bool glyph = Glyph && Glyph->Status > 0;
  stream.WriteInt16(glyph ? 1 : 0);
  if (glyph) Glyph->WriteBmp(stream);
}

void TMacroField::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                        bool plain, bool layout) {
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  // Outside the layout view only the base part is drawn; the button itself comes from Output.
  if (!layout) return;
  TRect r;
  GetInnerRect(r);
  r = Moved(r, dx, dy);
  // White runs up the left edge and along the top, grey along the bottom and up the right edge,
  // which makes the button look raised. Each SelectPen has its RestorePen before the next one.
  context.SelectPen(zem::ui::Pen{zem::ui::PS_SOLID, 1, 0xFFFFFF});
  context.MoveTo(r.left, r.bottom);
  context.LineTo(r.left, r.top - 1);
  context.LineTo(r.right + 1, r.top - 1);
  context.RestorePen();
  context.SelectPen(zem::ui::Pen{zem::ui::PS_SOLID, 1, 0x808080});
  context.MoveTo(r.left, r.bottom - 2);
  context.LineTo(r.right - 2, r.bottom - 2);
  context.LineTo(r.right - 2, r.top);
  context.RestorePen();
  context.DrawAlignedText(r.left + 4, r.top + 4, r.right - 4, r.bottom - 4, FormatIndex, 1, Color,
                          Caption.c_str());
}

void TMacroField::Output(TSgmlContext& context, TPrintParams& params) {
  TRect r;
  GetInnerRect(r);
  r = Moved(r, params.X, params.Y);
  // Only submit and reset have an output form; the other kinds print the error text in their
  // place. A submit button without action text gets the default command.
  if (ButtonKind == bkSubmit) {
    const char* command =
        Action.ActionText.Length() ? Action.ActionText.c_str() : "OnSubmitBtnClick";
    context.SubmitButton(r, FormatIndex, Caption.c_str(), false, command);
  } else if (ButtonKind == bkReset) {
    context.ResetButton(r, FormatIndex, Caption.c_str());
  } else {
    context.DrawAlignedText(r.left, r.top, r.right, r.bottom, FormatIndex, 0, Color,
                            "ERR: Unknown button type");
  }
  // The extent is reported for each kind, in moved coordinates: an inner right edge of 80 with X
  // at 100 gives 180.
  params.Right = r.right;
  params.Bottom = r.bottom;
}

// ---- Logo ----

TLogoField::TLogoField(TMaskPage* page, const TRect& rect)
    : TMaskElement(page, 0, rect.left, rect.top, rect.right, rect.bottom) {
  TypeTag = etLogo;
}

TLogoField::TLogoField(const TLogoField& other)
    : TMaskElement(other),
      ClickAction(other.ClickAction),
      DrawMode(other.DrawMode),
      Picture(other.Picture) {}

TLogoField::TLogoField(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  TypeTag = etLogo;
  int32_t value = 0;
  stream.ReadInt16(value);
  DrawMode = int16_t(value);
  value = 0;
  stream.ReadInt16(value);
  // Without a readable picture kind the rest cannot be interpreted, so the element keeps its
  // defaults.
  if (stream.Status != 0) return;
  switch (value) {
    case pkNone:
      break;
    case pkLinked:
      // Only the name is read here; the record holds no picture data for a linked file.
      Picture.Embedded = false;
      Picture.Name.Adopt(stream.ReadString());
      break;
    case pkEmbedded: {
      GraphicData data;
      data.Type = pictBitmap;
      data.Dib = std::make_unique<TkrDib>();
      // The bitmap is read even when no graphic maker is registered, because the action record
      // comes after it in the stream. The picture then simply gets no graphic.
      data.Dib->ReadBmp(stream);
      const TGraphicMakers* makers = GetGraphicMakers();
      if (makers && makers->FromData) Picture.Graphic = makers->FromData(data);
      break;
    }
    default:
      BadRecord = true;
      return;
  }
  // Version 31 ends after the picture; from 32 on the action follows.
  if (version >= kLogoActionVersion) {
    TkrAction action(stream);
    ClickAction = action;
  }
}

void TLogoField::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdLogoName, buffer, length);
}

void TLogoField::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  stream.WriteInt16(DrawMode);
  const TkrDib* dib = nullptr;
  const TMetaFile* meta = nullptr;
  const TSound* sound = nullptr;
  // Fetches the parts of the graphic; of the three only the bitmap is used below.
  if (Picture.Embedded && Picture.Graphic) Picture.Graphic->GetRecordParts(dib, meta, sound);
  // An embedded graphic without a usable bitmap, such as a meta file, ends at pkNone even when
  // Name is set, because the linked branch requires Embedded to be false.
  if (Picture.Embedded && dib && dib->Status > 0) {
    stream.WriteInt16(pkEmbedded);
    dib->WriteBmp(stream);
  } else if (!Picture.Embedded && Picture.Name.Length() > 0) {
    stream.WriteInt16(pkLinked);
    stream.WriteString(Picture.Name.c_str());
  } else {
    // Only usable bitmaps are kept embedded in a logo's record.
    stream.WriteInt16(pkNone);
  }
  // Written even when empty, since the reader expects an action record after each picture kind it
  // accepts.
  ClickAction.Write(stream);
}

void TLogoField::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                       bool plain, bool layout) {
  TMaskElement::Paint(context, dx, dy, corner, fill, plain, layout);
  // A negative FrameStyle keeps the picture out of everything but the layout view.
  if (Picture.IsEmpty() || (FrameStyle < 0 && !layout)) return;
  TRect r;
  GetInnerRect(r);
  r = Moved(r, dx, dy);
  context.DrawPicture(r.left, r.top, r.right, r.bottom, DrawMode, Picture.GetGraphic(), nullptr);
}

void TLogoField::Output(TSgmlContext& context, TPrintParams& params) {
  bool link = ClickAction.ActionText.Length() > 0;
  if (link) {
    if (ClickAction.Kind == TkrAction::Expression) {
      // The value starts as zeros, so an expression that does not compile, or an element without a
      // mask, gives an empty link target. The link is opened all the same and matches the EndLink
      // below.
      uint8_t code[256] = {};
      char value[kValueLength + 1] = {};
      TMask* mask = GetMask();
      if (ZemTokenize(GetTableHandle(), code, ClickAction.ActionText.c_str()) == 0 && mask)
        mask->Evaluate(code, value, kValueLength, 2);
      context.SetLink(value, "");
    } else {
      context.SetCommandLink(ClickAction.ActionText.c_str(), nullptr);
    }
  }
  if (Picture.Embedded) {
    TMaskElement::Output(context, params);
  } else {
    TPoint corner;
    // The qualified call runs the base Paint and not this class's override, which would draw the
    // picture from its graphic. Here the context gets the file name instead, and corner supplies
    // the extent for params.
    TMaskElement::Paint(context, params.X, params.Y, corner, true, false, false);
    TRect r;
    GetInnerRect(r);
    r = Moved(r, params.X, params.Y);
    context.DrawPictureFile(r.left, r.top, r.right, r.bottom, DrawMode, Picture.Name.c_str(),
                            Text ? Text : "");
    params.Right = corner.x;
    params.Bottom = corner.y;
  }
  // Closed only after the picture, so that the picture lies inside the link. The test must be the
  // same as the one that opened it.
  if (link) context.EndLink();
}

void TLogoField::SetPictureFile(const char* path) {
  // The old graphic is dropped and the new name set before GetGraphic, which would otherwise work
  // with the previous picture. A null path becomes an empty name.
  Picture.SetGraphic(nullptr);
  Picture.Embedded = false;
  Picture.Name.Assign(path ? path : "");
  Picture.GetGraphic();
}

// ---- Timer ----

TTimerElement::TTimerElement(TMaskPage* page, int32_t left, int32_t top, int32_t interval,
                             const TkrAction& action)
    : TMaskElement(page, 0, left, top, left + 60, top + 60),
      Interval(interval),
      TimerAction(action) {
  TypeTag = etTimer;
}

TTimerElement::TTimerElement(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  TypeTag = etTimer;
  ReadInt32Field(stream, Interval);
  TkrAction action(stream);
  TimerAction = action;
}

// An interval of 25 gives 2500 ms, a negative one 0. The upper limit gives 604800 * 100 =
// 60480000, well within 32 bits, while an unlimited value above 21474836 would not fit.
int32_t TTimerElement::PeriodMs() const {
  // A stored interval outside the property's range would overflow the period.
  return std::clamp(Interval, int32_t(0), kMaxTimerInterval) * 100;
}

void TTimerElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdTimerName, buffer, length);
}

void TTimerElement::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  // The interval is written as it stands; the limit applies only in PeriodMs.
  WriteInt32Field(stream, Interval);
  TimerAction.Write(stream);
}

// Whatever size is asked for, the timer keeps 60 by 60 units and only its upper left corner
// counts.
void TTimerElement::AdjustRect(TRect& rect) {
  rect.right = rect.left + 60;
  rect.bottom = rect.top + 60;
}

void TTimerElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool, bool,
                          bool layout) {
  // Outside the layout view corner is left untouched, so the timer does not affect the extent.
  if (!layout) return;
  TRect r;
  GetInnerRect(r);
  r = Moved(r, dx, dy);
  context.Rectangle(r.left, r.top, r.right, r.bottom);
  // The design symbol: a clock face with its hands at ten past two.
  int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // Half the shorter side less a margin of 6, but at least 2 so that a tiny rectangle still gets a
  // symbol. With 60 by 60 this is 30 - 6 = 24; the face is then a square of 48, with one hand 18
  // up and the other 12 to the right.
  int32_t radius = std::max<int32_t>(std::min(r.right - r.left, r.bottom - r.top) / 2 - 6, 2);
  context.MoveTo(cx - radius, cy - radius);
  context.LineTo(cx + radius, cy - radius);
  context.LineTo(cx + radius, cy + radius);
  context.LineTo(cx - radius, cy + radius);
  context.LineTo(cx - radius, cy - radius);
  context.MoveTo(cx, cy);
  context.LineTo(cx, cy - radius * 3 / 4);
  context.MoveTo(cx, cy);
  context.LineTo(cx + radius / 2, cy);
  corner.x = dx + Rect.right;
  // Unlike corner.x, corner.y is changed relative to what the caller passed in, so it must hold a
  // value beforehand. With a page height of 500 and a bottom edge of 200 it goes back by 300.
  if (Page) corner.y -= Page->Height - Rect.bottom;
}

// ---- Card ----

TCardElement::TCardElement(TMaskPage* page, const TRect& rect)
    : TMaskElement(page, 0, rect.left, rect.top, rect.right, rect.bottom) {
  TypeTag = etCard;
}

TCardElement::TCardElement(const TCardElement& other)
    : TMaskElement(other),
      Title(other.Title),
      Identifier(other.Identifier),
      CardAction(other.CardAction) {}

TCardElement::TCardElement(TkrStream& stream, int16_t version) : TMaskElement(stream, version) {
  TypeTag = etCard;
  ReadText(stream, Title);
  ReadText(stream, Identifier);
  TkrAction card(stream);
  CardAction = card;
  int32_t count = 0;
  ReadInt32Field(stream, count);
  if (stream.Status != 0) return;
  // A negative count marks the record as bad. Too large a count needs no check of its own, because
  // the loop ends when the stream fails.
  if (count < 0) {
    BadRecord = true;
    return;
  }
  for (int32_t i = 0; i < count && stream.Status == 0; i++) {
    TkrString label;
    ReadText(stream, label);
    TkrAction action(stream);
    // An option is added only when both its label and its action were read. If the data ends
    // inside the second of three options, the card keeps one.
    if (stream.Status != 0) break;
    AddOption(label.c_str(), action);
  }
}

void TCardElement::GetTypeName(char* buffer, int16_t length) const {
  CopyTypeName(kIdCardName, buffer, length);
}

// The two vectors run in parallel: Store and Paint take the count from the labels and use it to
// index the actions. Options should be added here, so that both grow together.
void TCardElement::AddOption(const char* label, const TkrAction& action) {
  OptionLabels.emplace_back(label);
  OptionActions.push_back(action);
}

void TCardElement::Store(TkrStream& stream) {
  TMaskElement::Store(stream);
  WriteText(stream, Title);
  WriteText(stream, Identifier);
  CardAction.Write(stream);
  WriteInt32Field(stream, int32_t(OptionLabels.size()));
  for (size_t i = 0; i < OptionLabels.size(); i++) {
    WriteText(stream, OptionLabels[i]);
    OptionActions[i].Write(stream);
  }
}

void TCardElement::AdjustRect(TRect& rect) {
  bool known;
  int32_t height = LineHeight(*this, known);
  // One text line high, plus 10 with a frame: a line height of 16 gives 26. Without a mask the
  // rectangle stays as it was.
  if (known) rect.bottom = rect.top + height + (FrameStyle > 0 ? 10 : 0);
}

void TCardElement::Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool, bool,
                         bool layout) {
  // Reports the drawing origin as the corner, so the card takes up no room on the page.
  corner = {dx, dy};
  // In the layout view a single marker line stands for the card, with the identifier as entered
  // and not evaluated.
  if (layout) {
    TRect r;
    GetInnerRect(r);
    r = Moved(r, dx, dy);
    std::string text = Identifier.Length()
                           ? "-----Begin Card \"" + std::string(Identifier.c_str()) + "\"-----"
                           : std::string("-----Begin New Card-----");
    context.DrawAlignedText(r.left, r.top, r.right, r.bottom, FormatIndex, 0, Color, text.c_str());
    return;
  }
  char title[kValueLength + 1] = {};
  // An empty title or identifier is not evaluated and stays empty. The identifier's error text has
  // an underscore because a WML id cannot contain a space.
  if (Title.Length() && !Solve(0, Title.c_str(), title, 0)) std::strcpy(title, "Expression Error");
  char id[kValueLength + 1] = {};
  if (Identifier.Length() && !Solve(0, Identifier.c_str(), id, 0))
    std::strcpy(id, "Expression_Error");
  char target[kValueLength + 1];
  int16_t kind = CardLink(CardAction, target);
  // The card is opened before its options. The target buffer is shared by all of them, and
  // CardLink clears it on each call, so no option inherits an earlier target.
  context.BeginCard(title, id, kind, target);
  for (size_t i = 0; i < OptionLabels.size(); i++) {
    kind = CardLink(OptionActions[i], target);
    context.OptionsMenu(OptionLabels[i].c_str(), kind, target);
  }
}

}  // namespace cvn
