// Buttons, logos, timers and cards: their stored records across versions,
// their copies and what they send to a drawing context.
#include "runtime/forms/activeelem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formbytes.h"
#include "runtime/forms/elemfact.h"
#include "runtime/forms/zemmask.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/reports/textctx.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::ElementSpec;
using test::MemStream;
using test::Put16;
using test::Put32;
using test::PutString;

// Notes the calls of the active elements.
class ActionContext : public TTextualContext {
 public:
  ActionContext() : TTextualContext("test", nullptr, false) {}

  void SubmitButton(const TRect&, int32_t, const char* caption, bool,
                    const char* command) override {
    Note(std::string("submit ") + caption + " " + command);
  }
  void ResetButton(const TRect&, int32_t, const char* caption) override {
    Note(std::string("reset ") + caption);
  }
  // The numbers and the colour are dropped, so a test pins what was written but not where or how
  // it was aligned.
  void DrawAlignedText(int32_t, int32_t, int32_t, int32_t, int32_t, int16_t, Colorref,
                       const char* text) override {
    Note(std::string("text ") + text);
  }
  void BeginCard(const char* title, const char* id, int16_t kind, const char* target) override {
    Note(std::string("card ") + title + "|" + id + "|" + std::to_string(kind) + "|" + target);
  }
  void OptionsMenu(const char* label, int16_t kind, const char* target) override {
    Note(std::string("option ") + label + "|" + std::to_string(kind) + "|" + target);
  }
  void DrawPicture(int32_t, int32_t, int32_t, int32_t, int16_t mode, TkrGraphic* graphic,
                   const char*) override {
    // Notes whether a graphic came along, so a picture call made with a null pointer reads
    // "picture 0 none" and cannot pass for a drawn one.
    Note("picture " + std::to_string(mode) + (graphic ? " graphic" : " none"));
  }
  void DrawPictureFile(int32_t, int32_t, int32_t, int32_t, int16_t mode, const char* file,
                       const char* alternative) override {
    Note("file " + std::to_string(mode) + " " + file + " " + alternative);
  }
  void SetLink(const char* url, const char*) override { Note(std::string("link ") + url); }
  void SetCommandLink(const char* command, const char*) override {
    Note(std::string("command ") + command);
  }
  void EndLink() override { Note("end link"); }

  // The calls in the order they arrived. Tests compare the whole list, so an extra, missing or
  // reordered call fails them.
  std::vector<std::string> Calls;

 private:
  void Note(std::string call) { Calls.push_back(std::move(call)); }
};

using Calls = std::vector<std::string>;

// A stored action is a 32-bit kind followed by its text. The tests read kind 1 back as
// TkrAction::Text and kind 2 as TkrAction::Expression.
Bytes Action(int32_t kind, const std::string& text) {
  Bytes b;
  Put32(b, uint32_t(kind));
  PutString(b, text);
  return b;
}

Bytes Bmp() {
  test::BmpSpec spec;
  spec.bitCount = 24;
  // A row of two 24-bit pixels takes 6 bytes and is padded to 8, so 16 bytes make two rows. The
  // tests rely on the width of 2.
  spec.pixels = Bytes(16, 0x40);
  return test::MakeBmp(spec);
}

// The element of a record of the version, null when the factory refuses it;
// the stream must be read to the record's end.
template <class T>
std::unique_ptr<T> Read(int16_t tag, int32_t version, const Bytes& tail) {
  ElementSpec spec;
  spec.tag = tag;
  spec.name = "E";
  spec.tail = tail;
  Bytes record;
  test::PutElement(record, version, spec);
  MemStream s(record);
  // The factory hands over a raw pointer, which is null for a record it refuses; the caller then
  // gets null as well.
  std::unique_ptr<TMaskElement> element(GetMaskElementFactory()->ReadElement(s, int16_t(version)));
  if (element) {
    // A reader that takes a field too many or too few for this version stops off the record's end.
    // A refused record is not checked, since its reader may stop anywhere.
    EXPECT_EQ(s.GetPos(), int32_t(record.size())) << "version " << version;
  }
  return std::unique_ptr<T>(dynamic_cast<T*>(element.release()));
}

// Written and read again by the current version.
template <class T>
std::unique_ptr<T> RoundTrip(T& element) {
  MemStream out;
  PutMaskElement(GetMaskElementFactory(), &element, out);
  // Writing leaves the position behind the record, so the stream must go back to its start before
  // it is read.
  out.Seek(0);
  // The writer is given no version while the reader is told 43. The two must agree, or fields that
  // depend on the version shift and the end check below fails.
  std::unique_ptr<TMaskElement> back(GetMaskElementFactory()->ReadElement(out, 43));
  EXPECT_EQ(out.GetPos(), out.GetSize());
  return std::unique_ptr<T>(dynamic_cast<T*>(back.release()));
}

TEST(ActiveElementTest, ButtonRecordsByVersion) {
  struct Case {
    int32_t version;
    // The cases sit on the borders of the format: 18 has neither field, 19 adds the glyph and 20
    // the second text as well.
    bool second, glyph;
  } cases[] = {{18, false, false}, {19, false, true}, {20, true, true}};
  for (const Case& c : cases) {
    Bytes tail;
    Put16(tail, bkSubmit);
    PutString(tail, "Senden");
    PutString(tail, "Run()");
    // The second text joined the record later than the glyph but stands before it, so the order
    // here is not the order of the versions.
    if (c.second) PutString(tail, "Zweiter");
    if (c.glyph) {
      // A 16-bit 1 announces the glyph that follows. Version 18 has no such flag at all, not even
      // a 0.
      Put16(tail, 1);
      test::Append(tail, Bmp());
    }
    auto button = Read<TMacroField>(etButton, c.version, tail);
    ASSERT_TRUE(button) << c.version;
    EXPECT_EQ(button->ButtonKind, bkSubmit);
    EXPECT_STREQ(button->Caption.c_str(), "Senden");
    EXPECT_STREQ(button->Action.ActionText.c_str(), "Run()");
    // A button's record holds the bare action text without a kind, unlike those of logos and
    // timers, so the reader has to supply Text itself.
    EXPECT_EQ(button->Action.Kind, TkrAction::Text);
    EXPECT_STREQ(button->SecondText.c_str(), c.second ? "Zweiter" : "");
    EXPECT_EQ(button->Glyph != nullptr, c.glyph);
  }
}

TEST(ActiveElementTest, ButtonKeepsSecondTextAndGlyphButItsCopyHasNoGlyph) {
  Bytes tail;
  Put16(tail, bkMacro);
  PutString(tail, "Los");
  PutString(tail, "Macro()");
  PutString(tail, "Zweiter");
  Put16(tail, 1);
  test::Append(tail, Bmp());
  auto button = Read<TMacroField>(etButton, 43, tail);
  ASSERT_TRUE(button && button->Glyph);
  auto back = RoundTrip(*button);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->SecondText.c_str(), "Zweiter");
  ASSERT_TRUE(back->Glyph);
  EXPECT_EQ(back->Glyph->Width(), 2);

  std::unique_ptr<TMacroField> copy(static_cast<TMacroField*>(button->Clone()));
  EXPECT_EQ(copy->Glyph, nullptr);
  EXPECT_STREQ(copy->Caption.c_str(), "Los");
  EXPECT_EQ(copy->Action.Kind, TkrAction::Text);
  char name[64];
  // One less than the buffer's size is passed, which leaves room for the terminating zero.
  button->GetTypeName(name, 63);
  EXPECT_STREQ(name, "Schalter");
  EXPECT_EQ(button->GetOutputKind(), 3);
}

TEST(ActiveElementTest, ButtonOutputByKind) {
  struct Case {
    int16_t kind;
    const char* action;
    const char* call;
  } cases[] = {
      {bkSubmit, "", "submit OK OnSubmitBtnClick"},
      {bkSubmit, "Save()", "submit OK Save()"},
      {bkReset, "", "reset OK"},
      {bkNext, "", "text ERR: Unknown button type"},
  };
  for (const Case& c : cases) {
    TMacroField button(nullptr, TRect{10, 20, 110, 60}, c.kind, "OK", c.action);
    ActionContext context;
    TPrintParams params(100, 200, 2000, 2000, false);
    button.Output(context, params);
    EXPECT_EQ(context.Calls, Calls{c.call});
    // Output reports the element's far corner moved by the offset given to params: 110 + 100 = 210
    // across and 60 + 200 = 260 down.
    EXPECT_EQ(params.Right, 110 + 100);
    EXPECT_EQ(params.Bottom, 60 + 200);
  }
}

TEST(ActiveElementTest, LogoRecordsPicturesAndActions) {
  // Version 31: no action record; the action is an empty expression.
  Bytes linked;
  // The draw mode comes first, then the picture kind: 1 is followed by a file name, 2 by the
  // bitmap itself. This logo, with mode 2, must count as background.
  Put16(linked, 2);
  Put16(linked, 1);
  PutString(linked, "BILDER\\LOGO.BMP");
  auto old = Read<TLogoField>(etLogo, 31, linked);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->ClickAction.Kind, TkrAction::Expression);
  EXPECT_EQ(old->ClickAction.ActionText.Length(), 0);
  EXPECT_FALSE(old->Picture.Embedded);
  EXPECT_STREQ(old->Picture.Name.c_str(), "BILDER\\LOGO.BMP");
  EXPECT_TRUE(old->IsBackground());

  Bytes embedded;
  Put16(embedded, 1);
  Put16(embedded, 2);
  test::Append(embedded, Bmp());
  // No length stands between bitmap and action, so the reader must stop exactly at the bitmap's
  // last byte or the action's kind is read from the wrong place.
  test::Append(embedded, Action(1, "Open()"));
  auto logo = Read<TLogoField>(etLogo, 43, embedded);
  ASSERT_TRUE(logo && logo->Picture.Graphic);
  EXPECT_EQ(logo->DrawMode, 1);
  EXPECT_STREQ(logo->ClickAction.ActionText.c_str(), "Open()");
  auto back = RoundTrip(*logo);
  ASSERT_TRUE(back && back->Picture.Graphic);
  EXPECT_EQ(back->Picture.Graphic->GetWidth(), 2);
  EXPECT_EQ(back->ClickAction.Kind, TkrAction::Text);

  // A picture kind the reader does not know: nothing tells the record's end.
  Bytes bad;
  Put16(bad, 0);
  Put16(bad, 3);
  EXPECT_FALSE(Read<TLogoField>(etLogo, 43, bad));
}

TEST(ActiveElementTest, LogoOutputLinksAndRefersToLinkedFiles) {
  TLogoField logo(nullptr, TRect{0, 0, 100, 100});
  logo.SetText("Firmenlogo");
  logo.ClickAction = TkrAction(TkrAction::Text, "Home()");
  logo.SetPictureFile("/nowhere/logo.bmp");
  ActionContext context;
  TPrintParams params(0, 0, 2000, 2000, false);
  logo.Output(context, params);
  // The order matters: the link has to be open before the picture and closed after it, or the
  // picture would not be clickable. The logo's text serves as the picture's alternative text.
  EXPECT_EQ(context.Calls,
            (Calls{"command Home()", "file 0 /nowhere/logo.bmp Firmenlogo", "end link"}));
  EXPECT_EQ(params.Bottom, 100);

  // An embedded picture is drawn, not referred to; no action, no link.
  TLogoField embedded(nullptr, TRect{0, 0, 100, 100});
  embedded.Picture.SetGraphic(new TkrDibGraphic(new TkrDib(int16_t(-1)), 1));
  ActionContext drawn;
  TPrintParams at(0, 0, 2000, 2000, false);
  embedded.Output(drawn, at);
  EXPECT_EQ(drawn.Calls, Calls{"picture 0 graphic"});
}

TEST(ActiveElementTest, TimerRecordPeriodAndLayoutOnlyPaint) {
  Bytes tail;
  Put32(tail, 50);
  test::Append(tail, Action(2, "Tick()"));
  auto timer = Read<TTimerElement>(etTimer, 43, tail);
  ASSERT_TRUE(timer);
  // The interval counts tenths of a second: 50 * 100 = 5000 ms.
  EXPECT_EQ(timer->PeriodMs(), 5000);
  EXPECT_EQ(timer->TimerAction.Kind, TkrAction::Expression);
  auto back = RoundTrip(*timer);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Interval, 50);
  EXPECT_STREQ(back->TimerAction.ActionText.c_str(), "Tick()");

  // The upper end of the interval, and a stored value beyond it.
  timer->Interval = 604800;
  EXPECT_EQ(timer->PeriodMs(), 60480000);
  // Multiplied by 100 this would be 10,000,000,000, which does not fit in 32 bits. The period must
  // therefore be held at the limit of 604800 * 100 = 60480000 instead of wrapping round.
  timer->Interval = 100000000;
  EXPECT_EQ(timer->PeriodMs(), 60480000);

  ActionContext context;
  TPoint corner{0, 0};
  timer->Paint(context, 0, 0, corner, true, false, false);
  EXPECT_TRUE(context.Calls.empty());
  // A rectangle of 2 by 2 comes back as 60 by 60, so the size does not follow the one that was
  // drawn.
  TRect rect{5, 5, 7, 7};
  timer->AdjustRect(rect);
  EXPECT_EQ(rect.right - rect.left, 60);
  EXPECT_EQ(rect.bottom - rect.top, 60);
}

TEST(ActiveElementTest, CardsWriteTheirOptionsWithLinkKinds) {
  Bytes tail;
  PutString(tail, "");
  PutString(tail, "");
  test::Append(tail, Action(1, ""));
  // The number of options closes the record; with 0 nothing follows it.
  Put32(tail, 0);
  auto bare = Read<TCardElement>(etCard, 43, tail);
  ASSERT_TRUE(bare);
  ActionContext context;
  TPoint corner;
  bare->Paint(context, 3, 4, corner, true, false, false);
  EXPECT_EQ(context.Calls, Calls{"card ||0|"});
  // Paint hands the position it was given back through corner, so this card takes up no space of
  // its own.
  EXPECT_EQ(corner.x, 3);
  EXPECT_EQ(corner.y, 4);

  TCardElement card(nullptr, TRect{0, 0, 100, 30});
  card.CardAction = TkrAction(TkrAction::Text, "#next");
  card.AddOption("Weiter", TkrAction(TkrAction::Text, "#two"));
  card.AddOption("Leer", TkrAction(TkrAction::Text, ""));
  card.AddOption("Summe", TkrAction(TkrAction::Expression, "1+"));
  auto back = RoundTrip(card);
  ASSERT_TRUE(back);
  ActionContext written;
  back->Paint(written, 0, 0, corner, true, false, false);
  // The number is the link kind, chosen from the action: 0 for an empty text, 2 for a target
  // starting with "#", 1 for the expression. "1+" cannot be evaluated, so its error text becomes
  // the target and the option is still written.
  EXPECT_EQ(written.Calls, (Calls{"card ||2|#next", "option Weiter|2|#two", "option Leer|0|",
                                  "option Summe|1|Expression Error"}));
  // The copy keeps the card's own parts, not its options.
  std::unique_ptr<TCardElement> copy(static_cast<TCardElement*>(card.Clone()));
  EXPECT_TRUE(copy->OptionLabels.empty());
  EXPECT_STREQ(copy->CardAction.ActionText.c_str(), "#next");

  ActionContext layout;
  card.Identifier = "start";
  // The last flag asks for the layout view: the same card now gives one marker line with its
  // identifier, and neither the card nor its three options are written.
  card.Paint(layout, 0, 0, corner, true, false, true);
  EXPECT_EQ(layout.Calls, Calls{"text -----Begin Card \"start\"-----"});
}

}  // namespace
}  // namespace cvn
