// The property sets through which a form designer edits elements: which
// element answers which kind, entries that read and write the element's own
// fields, the expression checks, and the names of the field kinds.
#include "runtime/forms/propset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formbytes.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/elemfact.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/textelem.h"
#include "zemcore.h"

namespace cvn {
namespace {

using test::Bytes;
using test::ElementSpec;
using test::MemStream;

// The capacity 255 leaves the last byte of the zeroed buffer for the terminator.
std::string Text(TPropertySet& set, int32_t i) {
  char buffer[256] = {};
  set.GetText(i, buffer, 255);
  return buffer;
}

// Gives an empty string both for an entry of another type and for an index without an entry, since
// the cast of a null pointer is null. The table below relies on this for its entries that are not
// actions.
std::string Name(TPropertySet& set, int32_t i) {
  auto* action = dynamic_cast<TActionProperty*>(set.At(i));
  return action ? action->GetName() : "";
}

// Builds the command the way a stored form does: the text goes into the tail of an element record,
// which the factory then reads. Writer and reader must be given the same number, 43. The result is
// null if the factory yields another type.
std::unique_ptr<THTMLCommand> Command(const std::string& text) {
  Bytes record;
  Bytes tail;
  test::PutString(tail, text);
  test::PutElement(record, 43, ElementSpec{.tag = etHtmlCommand, .tail = tail});
  MemStream s(record);
  return std::unique_ptr<THTMLCommand>(
      dynamic_cast<THTMLCommand*>(GetMaskElementFactory()->ReadElement(s, 43)));
}

TEST(PropertySetTest, EachElementAnswersItsKinds) {
  TLabelElement label(nullptr, 0, 0, 100, 30, "Kunde:");
  TTimerElement timer(nullptr, 0, 0, 50, TkrAction(TkrAction::Text, "Tick"));
  // The names must be set before the sets are asked for, since an event entry's name is the
  // element's name plus a suffix: Uhr gives UhrTimer.
  timer.SetName("Uhr");
  TMacroField button(nullptr, TRect{0, 0, 100, 30}, bkMacro, "Los", "Starte");
  button.SetName("Button");
  TLogoField logo(nullptr, TRect{0, 0, 100, 100});
  logo.SetName("Logo");
  TCardElement card(nullptr, TRect{0, 0, 100, 30});
  TMaskField field(nullptr, 1, TRect{0, 0, 100, 30}, "Name");
  field.SetName("Feld");
  std::unique_ptr<THTMLCommand> command = Command("'<hr>'");
  ASSERT_TRUE(command);

  // One row for each pair of element and kind that has a set; the timer has two rows. The label
  // has none and is checked after the loop.
  struct Case {
    TMaskElement* element;
    int32_t kind;
    std::vector<int32_t> types;      // none: the element answers null
    std::vector<std::string> names;  // of the action entries
  };
  const Case cases[] = {
      {&timer, pkSettings, {ptInteger}, {""}},
      {&timer, pkEvent, {ptAction}, {"UhrTimer"}},
      {&button, pkEvent, {ptAction}, {"ButtonClick"}},
      {&logo, pkEvent, {ptAction}, {"LogoClick"}},
      {&card, pkSettings, {ptString, ptString}, {"", ""}},
      {&field,
       pkFieldEvents,
       {ptAction, ptAction, ptAction},
       {"FeldDblClick", "FeldEnter", "FeldLeave"}},
      {command.get(), pkCommand, {ptString}, {""}},
  };
  for (const Case& c : cases) {
    for (int32_t kind = -1; kind <= 6; kind++) {
      // The caller owns the set it is given, hence the unique_ptr.
      std::unique_ptr<TPropertySet> set(c.element->GetPropertySet(kind));
      bool answers = false;
      // The whole table is searched and not just the current row, or the timer's events would
      // count as an error while its settings row is being checked.
      for (const Case& other : cases) answers |= other.element == c.element && other.kind == kind;
      if (!answers) EXPECT_EQ(set, nullptr) << c.element->Name << " " << kind;
      if (kind != c.kind) continue;
      ASSERT_NE(set, nullptr) << c.element->Name << " " << kind;
      ASSERT_EQ(set->GetCount(), int32_t(c.types.size()));
      for (int32_t i = 0; i < set->GetCount(); i++) {
        EXPECT_EQ(set->GetType(i), c.types[size_t(i)]);
        EXPECT_EQ(set->GetEditorType(i), c.types[size_t(i)]);
        EXPECT_EQ(Name(*set, i), c.names[size_t(i)]);
      }
    }
  }
  for (int32_t kind = -1; kind <= 6; kind++)
    EXPECT_EQ(std::unique_ptr<TPropertySet>(label.GetPropertySet(kind)), nullptr) << kind;
  EXPECT_EQ(std::string("ButtonClick").size(), 11u);

  // With its events off a button or a logo has no event.
  button.EventsOff = 1;
  logo.EventsOff = 1;
  EXPECT_EQ(std::unique_ptr<TPropertySet>(button.GetPropertySet(pkEvent)), nullptr);
  EXPECT_EQ(std::unique_ptr<TPropertySet>(logo.GetPropertySet(pkEvent)), nullptr);
}

TEST(PropertySetTest, EntriesReadAndWriteTheElement) {
  TTimerElement timer(nullptr, 0, 0, 50, TkrAction(TkrAction::Text, "Tick"));
  std::unique_ptr<TPropertySet> settings(timer.GetPropertySet(pkSettings));
  EXPECT_EQ(Text(*settings, 0), "50");
  // The bounds are the editor's: the entry stores what it is given.
  for (auto [text, value] :
       {std::pair{"604800", 604800}, {"700000", 700000}, {" -3", -3}, {"12abc", 12}, {"x", 0}}) {
    // The text is read as a leading number: blanks and a sign are accepted, reading stops at the
    // first other character (12abc gives 12), and text without a number gives 0.
    settings->SetText(0, text);
    EXPECT_EQ(timer.Interval, value) << text;
  }
  auto* interval = dynamic_cast<TIntProperty*>(settings->At(0));
  ASSERT_NE(interval, nullptr);
  EXPECT_EQ(std::pair(interval->Minimum, interval->Maximum), std::pair(0, 604800));
  // An index past the last entry gives null, which callers have to check before using the entry.
  EXPECT_EQ(settings->At(1), nullptr);

  TCardElement card(nullptr, TRect{0, 0, 100, 30});
  card.Title = "\"Kunde\"";
  TkrAction action = card.CardAction;
  {
    // The set lives only inside this block, so the checks after it read the card when the entries
    // are already gone.
    std::unique_ptr<TPropertySet> set(card.GetPropertySet(pkSettings));
    EXPECT_EQ(Text(*set, 0), "\"Kunde\"");
    // The identifier is still empty, and an entry reports that as null.
    EXPECT_TRUE(set->At(1)->IsNull());
    EXPECT_EQ(set->GetMaxLength(0), 40);
    set->SetText(1, "\"k1\"");
    char message[80] = "";
    EXPECT_TRUE(set->Validate(0, "beliebig", message, 79));
  }
  // Deleting the set leaves the element's texts.
  EXPECT_STREQ(card.Title.c_str(), "\"Kunde\"");
  // Written through the second entry: the text reached the card itself and outlives the set.
  EXPECT_STREQ(card.Identifier.c_str(), "\"k1\"");

  TMacroField button(nullptr, TRect{0, 0, 100, 30}, bkMacro, "Los", "Starte");
  button.SetName("Button");
  {
    std::unique_ptr<TPropertySet> set(button.GetPropertySet(pkEvent));
    EXPECT_EQ(Text(*set, 0), "Starte");
    EXPECT_FALSE(set->At(0)->IsNull());
    set->SetText(0, "anders");  // an action entry changes nothing by text
  }
  EXPECT_STREQ(button.Action.ActionText.c_str(), "Starte");
  EXPECT_STREQ(button.Name, "Button");

  std::unique_ptr<THTMLCommand> command = Command("'<hr>'");
  {
    std::unique_ptr<TPropertySet> set(command->GetPropertySet(pkCommand));
    EXPECT_EQ(set->GetMaxLength(0), 255);
    set->SetText(0, "'<br>'");
  }
  // Command is a plain C string, so the new text must belong to the element and not to the entry
  // that wrote it.
  EXPECT_STREQ(command->Command, "'<br>'");
}

TEST(PropertySetTest, ExpressionChecksDescribeTheError) {
  TMacroField button(nullptr, TRect{0, 0, 100, 30}, bkMacro, "Los", "");
  button.SetName("Button");
  // The set is fetched while the action is still empty. The text assigned later is seen by the
  // same entry, which shows that it works on the element's own action and not on a copy.
  std::unique_ptr<TPropertySet> set(button.GetPropertySet(pkEvent));
  auto* action = dynamic_cast<TActionProperty*>(set->At(0));
  ASSERT_NE(action, nullptr);
  char message[256] = {};
  // An empty action is valid.
  EXPECT_TRUE(action->Check(message, 255));
  button.Action.ActionText = "1 + (2";
  EXPECT_FALSE(action->Check(message, 255));
  // Three parts joined by line breaks: the sentence with the position, the expression, and the
  // parser's own words.
  EXPECT_STREQ(message, "The expression has an error at position 5:\r\n1 + (2\r\n) erwartet");
  // Bounded by the capacity (12 characters).
  EXPECT_FALSE(action->Check(message, 12));
  EXPECT_STREQ(message, "The expressi");

  std::unique_ptr<THTMLCommand> command = Command("'<hr>'");
  std::unique_ptr<TPropertySet> text(command->GetPropertySet(pkCommand));
  EXPECT_TRUE(text->Validate(0, "'<hr>'", message, 255));
  EXPECT_FALSE(text->Validate(0, "1 + (2", message, 255));
  // A string entry reports differently from an action entry: the parser's words come first, then
  // the expression, with no position.
  EXPECT_STREQ(message, ") erwartet: \r\n1 + (2");
}

TEST(PropertySetTest, NamesOfTheFieldKinds) {
  // The name and the text of a kind come from two functions and need not agree: kind 3 is Ja/Nein
  // in one and JaNein in the other, and kinds 4 and 5 share the text Auswahl.
  struct Case {
    int16_t tag;
    const char* name;
    const char* text;
  };
  const Case cases[] = {{0, "Zeichen", ""},
                        {1, "Alphanumerisch", "Alphanumerisch"},
                        {2, "Bild/Klang", "Bild/Klang"},
                        {3, "Ja/Nein", "JaNein"},
                        {4, "Auswahlliste", "Auswahl"},
                        {5, "Auswahlfeld", "Auswahl"},
                        {6, "Kopplung", "Kopplung"},
                        {7, "Unbekannt", ""},
                        {8, "Auto-Nummer", "Auto-Nummer"},
                        {9, "Memo", "Memo"},
                        {10, "Relation", "Relation"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(GetFieldKindName(c.tag), c.name);
    // Starts as x so that the empty text of kinds 0 and 7 is seen to be written. For these the
    // call still returns true; empty is a valid answer.
    char buffer[40] = "x";
    EXPECT_TRUE(GetFieldKindText(c.tag, buffer, 39));
    EXPECT_STREQ(buffer, c.text);
    EXPECT_LE(std::string(c.name).size(), 19u);
  }
  char buffer[40] = "x";
  // The values just outside the range 0 to 10 on either side: no name, and false for the text.
  for (int16_t tag : {-1, 11}) {
    EXPECT_EQ(GetFieldKindName(tag), nullptr);
    EXPECT_FALSE(GetFieldKindText(tag, buffer, 39));
  }
  // Unlike the field kinds, the frame styles have a name for -1.
  EXPECT_STREQ(GetFrameStyleName(-1), "Unsichtbar");
  EXPECT_EQ(GetFrameStyleName(12), nullptr);
}

}  // namespace
}  // namespace cvn
