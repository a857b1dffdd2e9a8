// Form files and form bodies: every version rule of the body, the base
// record and the bound form's extras on files made by hand, the results of
// damaged files, and writing back byte for byte.
#include "runtime/forms/maskfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "formbytes.h"
#include "runtime/forms/elemfact.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::ElementSpec;
using test::FormSpec;
using test::MemStream;
using test::PageSpec;
using test::Put16;
using test::Put32;
using test::PutString;

// Makes a null pointer visible as "(null)", so a missing text and an empty one compare as
// different.
std::string Str(const char* text) {
  return text ? text : "(null)";
}

// One element of every class of the text and decoration elements.
std::vector<ElementSpec> AllTextElements(int32_t version) {
  // The formula record has one more 16-bit value from version 28 on. For older records the reader
  // has to supply the kind itself, and the version test expects 6 there.
  Bytes formula = {2, 3};
  if (version >= 28) Put16(formula, 1);
  Put16(formula, 1), PutString(formula, "Betrag * 2");
  // A reference is a formula record followed by its target. From version 34 the target is a number
  // and one text; before that it is two texts, of which the second is read and dropped. Both must
  // end as kind 2 with "Adresse".
  Bytes reference = formula;
  if (version >= 34)
    Put32(reference, 2), PutString(reference, "Adresse");
  else
    PutString(reference, "Adresse"), PutString(reference, "verworfen");
  Bytes line;
  Put16(line, 1), Put16(line, 1), Put16(line, 0);
  Bytes text = {0, 3};
  // The length comes first and counts the line break as two: "ab", \r\n and "cd $x" make 2 + 2 + 5
  // = 9. No terminator follows.
  Put32(text, 9);
  for (char c : std::string("ab\r\ncd $x")) text.push_back(uint8_t(c));
  Bytes html;
  PutString(html, "'<hr>'");
  // The order matters to the version test, which picks elements by index: the label at 0, the
  // formula at 2, the reference at 3 and the formatted text at 7.
  return {
      {.tag = etLabel,
       .name = "Titel",
       .second = "zwei",
       .flags = 3,
       .tail = test::LabelTail("Kunde", 1)},
      {.tag = etFrame, .frame = 5, .tail = test::LabelTail("Rahmen")},
      {.tag = etFormula, .tail = formula},
      {.tag = etReference, .tail = reference},
      {.tag = etLine, .tail = line},
      {.tag = etPageBreak},
      {.tag = etHtmlCommand, .tail = html},
      {.tag = etFormattedText, .eventsOff = 1, .tail = text},
  };
}

// Gives each version the same values, including those its layout has no place for. The version
// test can then tell a value that was read from the default that stands in for it.
FormSpec TwoPageForm(int32_t version) {
  FormSpec f;
  f.version = version;
  f.formatCount = 2;
  PageSpec first{.type = 1,
                 .name = "Gruppe",
                 .layout = 1,
                 .spacing = 30,
                 .condition = "Betrag > 0",
                 .flag = 7,
                 .group = "Name"};
  first.elements = AllTextElements(version);
  PageSpec second{.type = 3, .name = "Kopf", .width = 2100, .height = 400, .color = 0xFFFFFF};
  second.elements = {{.tag = etLabel, .tail = test::LabelTail("")}};
  // Below version 10 both pages have type 0, and the test accordingly expects no group page there.
  if (version < 10) first.type = second.type = 0;
  f.pages = {first, second};
  f.extras.pageTabs = true;
  f.extras.tabBarFormat = 1;
  f.extras.alternatePage = 1;
  const char* texts[] = {"Betrag > 0", "Betrag fehlt", "Aktiv", "Zu", "Los", "Vorher", "Nachher"};
  // The order of the seven texts is fixed: condition, its message, activate, close, start of
  // editing, before saving and after saving.
  for (int i = 0; i < 7; i++) f.extras.texts[i] = texts[i];
  return f;
}

// The stream is kept after the return so that the caller can still ask for its position. The next
// call replaces it, and a pointer from streamOut is invalid from then on.
int16_t ReadBytes(TMask& mask, const Bytes& bytes, MemStream** streamOut = nullptr) {
  static thread_local std::unique_ptr<MemStream> keep;
  keep = std::make_unique<MemStream>(bytes);
  if (streamOut) *streamOut = keep.get();
  return ReadMaskFile(mask, *keep);
}

// Writing takes no version, so whatever version a mask was read from, the bytes come out in the
// current layout.
Bytes Written(TMask& mask) {
  MemStream out;
  EXPECT_EQ(mask.Write(out), 0);
  return out.Contents();
}

TEST(MaskFileTest, VersionConstants) {
  EXPECT_EQ(GetMaskFileVersion(), 43);
  // The oldest version does not limit reading: the next test reads versions 1 to 9 without an
  // error.
  EXPECT_EQ(GetOldestMaskFileVersion(), 10);
}

// Every version threshold of the body, the base record and the extras: the
// version just below it and the version itself read as the rules say, and
// what was read writes back at 43 and stays the same through a second round.
TEST(MaskFileTest, EveryVersionReadsByItsRules) {
  // Version 0 reads its element records as the current version (the factory
  // takes version 0 for the newest), so the table starts at 1.
  for (int32_t v = 1; v <= 43; v++) {
    SCOPED_TRACE(v);
    FormSpec spec = TwoPageForm(v);
    TZemMask mask(nullptr);
    MemStream* stream = nullptr;
    ASSERT_EQ(ReadBytes(mask, test::MakeFormFile(spec), &stream), 0);
    // The whole file must be used up. A field read too often or left out for some version would
    // shift the position even if the values happened to fit.
    EXPECT_EQ(stream->GetPos(), stream->GetSize());

    EXPECT_EQ(mask.Generation, v >= 19 ? 2 : 1);
    ASSERT_EQ(mask.GetFormatCount(), 2);
    TkrFormat* format = mask.GetFormat(1);
    EXPECT_EQ(format->Number, v >= 18 ? 11 : 1);
    // Below version 18 a built-in name in Latin-1 is expected. The literal is split after \xDC
    // because the letters b and e that follow are hex digits and would be taken into the escape.
    EXPECT_STREQ(format->Name, v >= 18 ? "Fmt1"
                                       : "\xDC"
                                         "berschrift 1");
    EXPECT_EQ(format->Font.LogFont.lfHeight, -36);
    EXPECT_EQ(mask.CustomColors[3], v >= 36 ? 0x123459u : 0xFFFFFFu);
    EXPECT_EQ(mask.Grid[1], v >= 22 ? 20 : 10);
    EXPECT_EQ(mask.Grid[5], v >= 22 ? 0 : 1);

    ASSERT_EQ(mask.Count, 2);
    TMaskPage* page = mask.PageAt(0);
    EXPECT_EQ(page->PageType, v >= 10 ? 1 : 0);
    EXPECT_EQ(page->Mask, &mask);
    EXPECT_EQ(Str(page->Name), v >= 20 ? "Gruppe" : "(null)");
    EXPECT_EQ(page->Layout, v >= 21 ? 1 : 0);
    EXPECT_EQ(page->Spacing, v >= 21 ? 30 : 50);
    EXPECT_EQ(Str(page->Condition), v >= 25 ? "Betrag > 0" : "(null)");
    EXPECT_EQ(page->PageFlags, v >= 35 ? 7 : 0);
    // A page of type 1 must become a group page with its expression; the pages of older files have
    // type 0 and none.
    if (v >= 10) {
      auto* group = dynamic_cast<TGroupPage*>(page);
      ASSERT_NE(group, nullptr);
      EXPECT_EQ(Str(group->GroupExpression), "Name");
    }
    EXPECT_EQ(mask.PageAt(1)->Width, 2100);

    ASSERT_EQ(page->Count, 8);
    TMaskElement* label = page->ElementAt(0);
    EXPECT_EQ(label->Page, page);
    EXPECT_EQ(Str(label->Name), v >= 20 ? "Titel" : "(null)");
    EXPECT_EQ(Str(label->Text), v >= 23 ? "zwei" : "(null)");
    EXPECT_EQ(label->Flags, v >= 20 ? 3 : 0);
    // An element from before version 21 carries no colour and must come out transparent, not
    // black.
    EXPECT_EQ(label->Color, v >= 21 ? 0x00FF0000u : TransparentColor);
    EXPECT_EQ(label->Rect.right, 110);
    EXPECT_EQ(page->ElementAt(7)->EventsOff, v >= 35 ? 1 : 0);
    EXPECT_EQ(Str(static_cast<TLabelElement*>(label)->LabelText), "Kunde");
    auto* formula = dynamic_cast<TExpressionElement*>(page->ElementAt(2));
    ASSERT_NE(formula, nullptr);
    EXPECT_EQ(formula->Formula.Kind, v >= 28 ? 1 : 6);
    auto* reference = dynamic_cast<TReferenceElement*>(page->ElementAt(3));
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->Link.Kind, 2);
    EXPECT_STREQ(reference->Link.ActionText.c_str(), "Adresse");

    EXPECT_EQ(mask.PageTabs, v >= 21 ? 1 : 0);
    EXPECT_EQ(mask.TabBarFormat, v >= 43 ? 1 : -1);
    EXPECT_EQ(mask.AlternatePage, v >= 20 ? 1 : -1);
    EXPECT_EQ(Str(mask.ValidityMessage), v >= 16 ? "Betrag fehlt" : "(null)");
    EXPECT_EQ(Str(mask.ActivateMacro), v >= 24 ? "Aktiv" : "(null)");
    EXPECT_EQ(Str(mask.CloseMacro), v >= 24 ? "Zu" : "(null)");
    EXPECT_EQ(Str(mask.EditStartMacro), v >= 20 ? "Los" : "(null)");
    EXPECT_EQ(Str(mask.BeforeSaveMacro), v >= 16 ? "Vorher" : "(null)");
    EXPECT_EQ(Str(mask.AfterSaveMacro), v >= 26 ? "Nachher" : "(null)");

    // The first writing brings the form to the current layout, and reading that and writing it
    // again must change nothing. This holds for old versions too, whose defaults are by then
    // ordinary values.
    Bytes once = Written(mask);
    TZemMask again(nullptr);
    ASSERT_EQ(ReadBytes(again, once), 0);
    EXPECT_EQ(Written(again), once);
    // Only here is the input already in the layout that is written, so it can be compared byte for
    // byte.
    if (v == 43) {
      EXPECT_EQ(once, test::MakeFormFile(spec));
    }
  }
}

// The results tell the causes apart: -3 wrong magic, -4 a version that is too new, -5 an unknown
// page type, and -2 data that cannot be read through.
TEST(MaskFileTest, DamagedFiles) {
  Bytes good = test::MakeFormFile(TwoPageForm(43));
  struct Case {
    const char* name;
    Bytes bytes;
    int16_t result;
    // Pages the mask holds after the failure. A fault on the second page leaves 1, and one in the
    // menu filters, which follow the pages, leaves 2.
    int32_t pages;
  };
  Bytes magic = good;
  // Six magic bytes come first, so index 3 is one of them and index 6 is the low byte of the
  // version.
  magic[3] = 'X';
  Bytes newer = good;
  newer[6] = 44;
  FormSpec badType = TwoPageForm(43);
  badType.pages[1].type = 8;
  FormSpec tag7 = TwoPageForm(43);
  tag7.pages[1].elements[0].tag = 7;
  FormSpec deepMenu = TwoPageForm(43);
  // Sixteen rounds each open one more level, and the 0 written after them stands in the
  // seventeenth.
  for (int i = 1; i < 17; i++)
    Put16(deepMenu.extras.filters, 1), Put16(deepMenu.extras.filters, uint16_t(-1)),
        PutString(deepMenu.extras.filters, "u");
  Put16(deepMenu.extras.filters, 0);
  const Case cases[] = {
      {"fourth magic byte", magic, -3, 0},
      {"version 44", newer, -4, 0},
      {"page type 8", test::MakeFormFile(badType), -5, 1},
      {"tag 7 on the second page", test::MakeFormFile(tag7), -2, 1},
      {"cut inside the element records", Bytes(good.begin(), good.begin() + 360), -2, 0},
      {"cut in the header", Bytes(good.begin(), good.begin() + 7), -2, 0},
      {"menu filters 17 deep", test::MakeFormFile(deepMenu), -2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZemMask mask(nullptr);
    MemStream* stream = nullptr;
    EXPECT_EQ(ReadBytes(mask, c.bytes, &stream), c.result);
    EXPECT_EQ(mask.Count, c.pages);
    // The version is not read behind a wrong magic.
    if (c.result == -3) {
      EXPECT_EQ(stream->GetPos(), 6);
    }
  }

  // Load: a file that does not open, a good one, a cut one.
  test::TempDir dir;
  TZemMask mask(nullptr);
  EXPECT_EQ(mask.Load(dir.File("FEHLT.FRM").c_str()), -1);
  std::string path = dir.File("KUNDEN.FRM");
  // The same mask is loaded over and over, so Load must also work on a mask that already holds
  // pages. Without its last three bytes the file gives the same -2 as other cut ones.
  for (auto [bytes, result] : {std::pair{good, 0}, {Bytes(good.begin(), good.end() - 3), -2}}) {
    test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(mask.Load(path.c_str()), result);
  }
}

// An empty text and a null one are not told apart in the file: both labels come back with null for
// name and text.
TEST(MaskFileTest, TextsAndSizesOnWriting) {
  TZemMask mask(1, nullptr);
  TMaskPage* page = mask.PageAt(0);
  auto* empty = new TLabelElement(page, 0, 0, 100, 30, "");
  auto* null = new TLabelElement(page, 0, 40, 100, 70, nullptr);
  empty->Name = new char[1]{0};
  page->Insert(empty);
  page->Insert(null);
  Bytes bytes = Written(mask);
  TZemMask back(nullptr);
  ASSERT_EQ(ReadBytes(back, bytes), 0);
  for (int i = 0; i < 2; i++) {
    auto* label = static_cast<TLabelElement*>(back.PageAt(0)->ElementAt(i));
    EXPECT_EQ(label->Name, nullptr);
    EXPECT_EQ(label->LabelText, nullptr);
  }

  // Rectangles and page sizes the int16 fields cannot hold are refused.
  MemStream out;
  // An int16 ends at 32767, so 40000 does not fit, and neither does -40000 below -32768. The edge
  // is set back to 100 before the page width is tried, so that the second refusal has a single
  // cause.
  null->Rect.right = 40000;
  EXPECT_EQ(mask.Write(out), -3);
  null->Rect.right = 100;
  page->Width = -40000;
  MemStream out2;
  EXPECT_EQ(mask.Write(out2), -3);

  // An element of tag 0 cannot be written.
  page->Width = 1000;
  // The plain base class has tag 0. This is reported by an exception, not by a result code as the
  // sizes are.
  page->Insert(new TMaskElement(page, 0, 0, 0, 10, 10));
  MemStream out3;
  EXPECT_THROW(mask.Write(out3), xmsg);
}

// The record is in the layout of version 43 but is read as version 0. EventsOff exists only from
// version 35, so its 1, and a position at the end of the record, show that the newest rules were
// used.
TEST(MaskFileTest, FactoryReadsVersionZeroAsCurrent) {
  Bytes record;
  test::PutElement(record, 43,
                   {.tag = etLabel, .name = "L", .eventsOff = 1, .tail = test::LabelTail("x")});
  MemStream s(record);
  std::unique_ptr<TMaskElement> element(GetMaskElementFactory()->ReadElement(s, 0));
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(s.GetPos(), int32_t(record.size()));
  EXPECT_EQ(element->EventsOff, 1);
  // These streams hold nothing but the tag. An unknown tag gives null, and a body reader then
  // turns that into -2.
  for (int16_t tag : {-15, -14, -7, -1, 0, 7, 11}) {
    Bytes other;
    Put16(other, uint16_t(tag));
    MemStream t(other);
    EXPECT_EQ(GetMaskElementFactory()->ReadElement(t, 43), nullptr) << tag;
  }
}

// A factory whose tag 99 holds a whole body after the base record, as the
// sub-form records do.
class NestingFactory : public TCvnMaskElementFactory {
 public:
  // Looks at the tag and goes back for those it does not handle, because the base class reads the
  // tag itself. For tag 99 the stream stays behind the tag, where the base record starts. The
  // inner mask reads through the installed factory, so deeper bodies come back here; a failure at
  // any depth passes outwards as null.
  TMaskElement* ReadElement(TkrStream& stream, int16_t version) override {
    int32_t position = stream.GetPos();
    int32_t tag = 0;
    stream.ReadInt16(tag);
    if (tag != 99) {
      stream.Seek(position);
      return TCvnMaskElementFactory::ReadElement(stream, version);
    }
    auto* element = new TFormatElement(stream, version);
    TZemMask inner(nullptr);
    if (inner.Read(stream, version) != 0) {
      delete element;
      return nullptr;
    }
    return element;
  }
};

// Level 1 is a body whose page has no elements; each further level wraps the one below into the
// record of a tag 99 element. NestedBody(3) thus holds three bodies, one in the other.
Bytes NestedBody(int levels) {
  FormSpec f;
  f.formatCount = 0;
  PageSpec page;
  if (levels > 1) page.elements = {{.tag = 99, .tail = NestedBody(levels - 1)}};
  f.pages = {page};
  return test::MakeBody(f);
}

TEST(MaskFileTest, BodiesNestAtMost16Deep) {
  NestingFactory factory;
  // The installation is global and the factory is a local object, so the former one has to be put
  // back before the test ends. The last check also shows that this factory stayed installed until
  // then.
  TkrMaskElementFactory* before = InstallMaskElementFactory(&factory);
  for (auto [levels, result] : {std::pair{16, 0}, {17, -2}}) {
    // The six magic bytes, then version 43 as 16 bits with the low byte first.
    Bytes file = {'W', 'Z', 'E', 'M', 'M', 'S', 43, 0};
    test::Append(file, NestedBody(levels));
    TZemMask mask(nullptr);
    EXPECT_EQ(ReadBytes(mask, file), result) << levels;
  }
  EXPECT_EQ(InstallMaskElementFactory(before), &factory);
}

}  // namespace
}  // namespace cvn
