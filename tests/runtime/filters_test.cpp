// The per-form menu, tool-bar and accelerator filters: their records in
// every version, old command ids, old glyphs and damaged input.
#include "runtime/forms/filters.h"

#include <gtest/gtest.h>

#include <string>

#include "picbytes.h"

namespace cvn {
namespace {

using test::Append;
using test::Bytes;
using test::MemStream;
using test::Put16;

void PutString(Bytes& b, const std::string& text) {
  Put16(b, uint32_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}

std::string Text(const char* text) {
  return text ? text : "(null)";
}

TEST(FiltersTest, CountMinusOneIsOffAndOtherCountsAreOn) {
  struct Case {
    int16_t count;
    uint8_t off;
  };
  for (Case c : {Case{-1, 1}, Case{0, 0}, Case{-7, 0}}) {
    SCOPED_TRACE(c.count);
    Bytes b;
    for (int i = 0; i < 3; i++) Put16(b, uint16_t(c.count));
    Put16(b, 0x4711);
    MemStream s(b);
    TMenuFilter menu;
    TToolbarFilter tools;
    TAccelFilter keys;
    EXPECT_EQ(menu.Read(s, 43), 0);
    tools.Read(s, 43);
    keys.Read(s, 43);
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(s.GetPos(), 6);
    EXPECT_EQ(menu.Off, c.off);
    EXPECT_EQ(tools.Off, c.off);
    EXPECT_EQ(keys.Off, c.off);
    EXPECT_EQ(menu.Count + tools.Count + keys.Count, 0);
  }
  // A new filter is off and writes -1.
  MemStream out;
  TMenuFilter().Write(out);
  TToolbarFilter().Write(out);
  TAccelFilter().Write(out);
  EXPECT_EQ(out.Contents(), Bytes(6, 0xFF));
}

TEST(FiltersTest, WritesWhatItReads) {
  Bytes bmp =
      test::MakeBmp({.width = 2, .height = 1, .bitCount = 24, .pixels = {1, 2, 3, 4, 5, 6, 0, 0}});
  Bytes b;
  // Menu: a command with its own caption, a separator, an added item and a
  // submenu of one command.
  Put16(b, 4);
  Put16(b, 10526), PutString(b, "&Weiter");
  Put16(b, 0), PutString(b, "");
  Put16(b, uint16_t(-2)), PutString(b, "Drucken"), PutString(b, "DruckeListe");
  Put16(b, uint16_t(-1)), PutString(b, "Mehr");
  Put16(b, 1), Put16(b, 24325), PutString(b, "");
  // Tool bar: a separator, a standard button, an added button with a glyph.
  Put16(b, 3);
  Put16(b, 0), Put16(b, 0), PutString(b, "");
  Put16(b, 24325), Put16(b, 0), PutString(b, "");
  Put16(b, uint16_t(-2)), Put16(b, 99), Append(b, bmp), PutString(b, "Mach");
  // Accelerators.
  Put16(b, 2);
  Put16(b, 24325), Put16(b, 0x74), b.push_back(kAccelVirtKey | kAccelControl), PutString(b, "");
  Put16(b, uint16_t(-2)), Put16(b, 'Q'), b.push_back(0), PutString(b, "Ende");

  MemStream s(b);
  TMenuFilter menu;
  TToolbarFilter tools;
  TAccelFilter keys;
  ASSERT_EQ(menu.Read(s, 43), 0);
  tools.Read(s, 43);
  keys.Read(s, 43);
  ASSERT_EQ(s.Status, 0);
  EXPECT_EQ(s.GetPos(), int32_t(b.size()));

  ASSERT_EQ(menu.Count, 4);
  EXPECT_EQ(menu.At(0)->Id, 10526);
  EXPECT_EQ(Text(menu.At(0)->Text), "&Weiter");
  EXPECT_EQ(menu.At(1)->Text, nullptr);
  auto* added = dynamic_cast<TAdditionalFilterItem*>(menu.At(2));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(Text(added->Command), "DruckeListe");
  auto* sub = dynamic_cast<TSubFilterItem*>(menu.At(3));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Filter.Off, 0);
  ASSERT_EQ(sub->Filter.Count, 1);
  EXPECT_EQ(sub->Filter.At(0)->Id, 24325);  // no translation at 43

  ASSERT_EQ(tools.Count, 3);
  EXPECT_FALSE(tools.At(1)->HasGlyph());
  ASSERT_TRUE(tools.At(2)->HasGlyph());
  EXPECT_EQ(tools.At(2)->Glyph->Width(), 2);
  EXPECT_EQ(Text(tools.At(2)->Text), "Mach");

  ASSERT_EQ(keys.Count, 2);
  EXPECT_EQ(keys.At(0)->Key, 0x74);
  EXPECT_EQ(keys.At(0)->Flags, kAccelVirtKey | kAccelControl);
  EXPECT_EQ(Text(keys.At(1)->Text), "Ende");

  // Written, read and written again: the same bytes; everything but the
  // glyph's file header as it was stored.
  auto written = [](TMenuFilter& m, TToolbarFilter& t, TAccelFilter& k) {
    MemStream out;
    m.Write(out);
    t.Write(out);
    k.Write(out);
    return out.Contents();
  };
  Bytes once = written(menu, tools, keys);
  EXPECT_EQ(once.size(), b.size());
  MemStream back(once);
  TMenuFilter menu2;
  TToolbarFilter tools2;
  TAccelFilter keys2;
  menu2.Read(back, 43);
  tools2.Read(back, 43);
  keys2.Read(back, 43);
  ASSERT_EQ(back.Status, 0);
  EXPECT_EQ(written(menu2, tools2, keys2), once);
  size_t after = 6 + 2 + 7 + 11;  // the text "Mach", the accelerators
  size_t glyphAt = b.size() - bmp.size() - after;
  EXPECT_EQ(Bytes(once.begin(), once.begin() + glyphAt), Bytes(b.begin(), b.begin() + glyphAt));
  EXPECT_EQ(Bytes(once.end() - after, once.end()), Bytes(b.end() - after, b.end()));
}

TEST(FiltersTest, OldBodiesTranslateCommandIdsOnce) {
  EXPECT_EQ(TranslateOldCommandId(24325), 24321);  // not on to 24323
  EXPECT_EQ(TranslateOldCommandId(24320), 24322);
  EXPECT_EQ(TranslateOldCommandId(24340), 12002);
  EXPECT_EQ(TranslateOldCommandId(1099), 12011);
  EXPECT_EQ(TranslateOldCommandId(10526), 10526);
  for (int32_t version : {18, 19}) {
    SCOPED_TRACE(version);
    int16_t expected = version == 18 ? 24321 : 24325;
    Bytes b;
    Put16(b, 1), Put16(b, 24325), PutString(b, "");
    Put16(b, 1), Put16(b, 24325), Put16(b, 0), PutString(b, "");
    Put16(b, 1), Put16(b, 24325), Put16(b, 'A'), b.push_back(0), PutString(b, "");
    MemStream s(b);
    TMenuFilter menu;
    TToolbarFilter tools;
    TAccelFilter keys;
    menu.Read(s, version);
    tools.Read(s, version);
    keys.Read(s, version);
    ASSERT_EQ(s.Status, 0);
    EXPECT_EQ(menu.At(0)->Id, expected);
    EXPECT_EQ(tools.At(0)->Id, expected);
    EXPECT_EQ(keys.At(0)->Id, expected);
  }
}

TEST(FiltersTest, OldToolBarGlyphs) {
  auto oldHeader = [](Bytes& b, int16_t width, int16_t height, int16_t bytesPerRow, uint8_t bits) {
    Put16(b, 0), Put16(b, uint16_t(width)), Put16(b, uint16_t(height)),
        Put16(b, uint16_t(bytesPerRow));
    b.push_back(1), b.push_back(bits);
    test::Put32(b, 0);
  };
  Bytes b;
  Put16(b, 2);
  // Width 0: no glyph and no rows.
  Put16(b, 1091), oldHeader(b, 0, 16, 2, 1), PutString(b, "eins");
  // A monochrome glyph of 9 x 2 pixels, two bytes per row, top row first.
  Put16(b, -2), oldHeader(b, 9, 2, 2, 1), b.insert(b.end(), {0xFF, 0x80, 0x00, 0x00}),
      PutString(b, "zwei");
  MemStream s(b);
  TToolbarFilter tools;
  tools.Read(s, 16);
  ASSERT_EQ(s.Status, 0);
  ASSERT_EQ(tools.Count, 2);
  EXPECT_EQ(tools.At(0)->Id, 12013);
  EXPECT_EQ(tools.At(0)->Glyph, nullptr);
  EXPECT_EQ(Text(tools.At(0)->Text), "eins");
  ASSERT_TRUE(tools.At(1)->HasGlyph());
  const TkrDib& glyph = *tools.At(1)->Glyph;
  EXPECT_EQ(glyph.Width(), 9);
  EXPECT_EQ(glyph.Height(), 2);
  // The picture's rows run from the bottom: the old top row is the last.
  EXPECT_EQ(glyph.GetBits()[4], 0xFF);
  EXPECT_EQ(glyph.GetBits()[5], 0x80);
  EXPECT_EQ(glyph.GetBits()[0], 0x00);
  EXPECT_EQ(Text(tools.At(1)->Text), "zwei");

  // Written again, the glyph is a BMP file.
  MemStream out;
  tools.Write(out);
  MemStream back(out.Contents());
  TToolbarFilter again;
  again.Read(back, 43);
  ASSERT_EQ(back.Status, 0);
  ASSERT_TRUE(again.At(1)->HasGlyph());
  EXPECT_EQ(again.At(1)->Glyph->Width(), 9);

  // Rows that the stream cannot hold are refused before they are reserved.
  Bytes huge;
  Put16(huge, 1), Put16(huge, 5), oldHeader(huge, 8, 32767, 32767, 1), PutString(huge, "x");
  MemStream hs(huge);
  TToolbarFilter bad;
  bad.Read(hs, 16);
  EXPECT_NE(hs.Status, 0);
  ASSERT_EQ(bad.Count, 1);
  EXPECT_EQ(bad.At(0)->Glyph, nullptr);
}

TEST(FiltersTest, DamagedRecordsEndTheFilter) {
  // A menu nested 16 levels deep reads; one more level is refused.
  auto nested = [](int levels) {
    Bytes b;
    for (int i = 1; i < levels; i++) Put16(b, 1), Put16(b, uint16_t(-1)), PutString(b, "u");
    Put16(b, 0);
    return b;
  };
  {
    MemStream s(nested(16));
    TMenuFilter menu;
    EXPECT_EQ(menu.Read(s, 43), 0);
    EXPECT_EQ(s.Status, 0);
  }
  {
    MemStream s(nested(17));
    TMenuFilter menu;
    EXPECT_EQ(menu.Read(s, 43), -2);
    EXPECT_NE(s.Status, 0);
  }
  // A glyph marker followed by no picture stops the record.
  {
    Bytes b;
    Put16(b, 2), Put16(b, 5), Put16(b, 99), PutString(b, "kein Bild"), Put16(b, 6), Put16(b, 0),
        PutString(b, "");
    MemStream s(b);
    TToolbarFilter tools;
    tools.Read(s, 43);
    EXPECT_NE(s.Status, 0);
    EXPECT_EQ(tools.Count, 1);
    EXPECT_FALSE(tools.At(0)->HasGlyph());
  }
  // Accelerators: the entries up to the one the stream ends in.
  {
    Bytes b;
    Put16(b, 3);
    Put16(b, 1), Put16(b, 'A'), b.push_back(0), PutString(b, "");
    Put16(b, 2), Put16(b, 'B');
    MemStream s(b);
    TAccelFilter keys;
    keys.Read(s, 43);
    EXPECT_NE(s.Status, 0);
    EXPECT_EQ(keys.Count, 2);
    EXPECT_EQ(keys.Off, 0);
  }
}

TEST(FiltersTest, AcceleratorTableOwnership) {
  auto* borrowed = new std::vector<TAccelEntry>{{kAccelVirtKey | kAccelLast, 0x70, 1}};
  {
    TAccTable table(borrowed, false);
    TAccelEntry entries[] = {{kAccelVirtKey, 0x71, 2}, {kAccelLast, 'Q', 3}};
    table.Replace(entries, 2);
    EXPECT_TRUE(table.Owns());
    ASSERT_NE(table.GetHandle(), borrowed);
    EXPECT_EQ(table.GetHandle()->size(), 2u);
    EXPECT_EQ((*table.GetHandle())[1], entries[1]);
  }
  EXPECT_EQ(borrowed->size(), 1u);  // a borrowed table stays with its owner
  delete borrowed;
}

}  // namespace
}  // namespace cvn
