// Fonts and text formats: their descriptions and their stream records.
#include "runtime/krlib/krfont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/krlib/krstream.h"

namespace cvn {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the Size bytes written, not the whole block, which may be larger.
Bytes Contents(TMemStream& s) {
  return Bytes(s.Block->Data, s.Block->Data + s.Size);
}

// The buffer is filled with 'x' first, so a terminator put in the wrong place shows up as surplus
// characters. The limit n counts characters without the terminator, so it must stay below 256.
std::string Described(const TkrFont& font, int16_t n = 80) {
  char text[256];
  std::memset(text, 'x', sizeof text);
  font.Describe(text, n);
  return text;
}

TEST(TkrFontTest, DefaultFont) {
  TkrFont font;
  EXPECT_STREQ(font.LogFont.lfFaceName, "Arial");
  EXPECT_EQ(font.LogFont.lfHeight, -35);
  EXPECT_EQ(font.LogFont.lfWeight, 400);
  EXPECT_EQ(font.LogFont.lfClipPrecision, 17);
  EXPECT_EQ(font.LogFont.lfItalic, 0);
  EXPECT_EQ(font.Color, 0u);

  TkrFont named("Ein sehr langer Schriftname, der nicht passt", -50, MakeRgb(255, 0, 0));
  // The face field has 32 bytes, so a longer name is cut to 31 characters and the terminator.
  EXPECT_EQ(std::strlen(named.LogFont.lfFaceName), 31u);
  // A font built from name, height and colour gets weight 0, unlike the default font's 400.
  // Whoever needs a bold one sets the weight afterwards.
  EXPECT_EQ(named.LogFont.lfWeight, 0);
  EXPECT_EQ(named.LogFont.lfHeight, -50);
  TkrFont copy(named);
  // Compares the raw structure, so bytes behind the name's terminator must be copied too.
  EXPECT_EQ(std::memcmp(&copy.LogFont, &named.LogFont, sizeof copy.LogFont), 0);
  EXPECT_EQ(copy.Color, named.Color);
}

// About 3.5 height units make one point: 35 gives 10, 42 gives 12 and 50 gives 14. The sign is
// turned round, so a positive height reads as negative points. Bold starts at weight 550, with 549
// still plain, and a colour without a name of its own, such as (1, 2, 3), is called
// "Durchsichtig".
TEST(TkrFontTest, Describe) {
  struct Case {
    int height, weight;
    bool italic, underline, strikeOut;
    Colorref color;
    const char* expected;
  };
  const Case cases[] = {
      {-35, 400, false, false, false, 0, "Arial 10 pt, Schwarz"},
      {-35, 700, true, false, false, 0, "Arial 10 pt, fett, kursiv, Schwarz"},
      {-35, 549, false, true, true, 0, "Arial 10 pt, unterstrichen, durchgestrichen, Schwarz"},
      {-35, 550, false, false, false, MakeRgb(1, 2, 3), "Arial 10 pt, fett, Durchsichtig"},
      {-50, 400, false, false, false, MakeRgb(255, 0, 0), "Arial 14 pt, Rot"},
      {-42, 400, false, false, false, 0, "Arial 12 pt, Schwarz"},
      {35, 400, false, false, false, 0, "Arial -10 pt, Schwarz"},
  };
  for (const Case& c : cases) {
    TkrFont font;
    font.LogFont.lfHeight = c.height;
    font.LogFont.lfWeight = c.weight;
    font.LogFont.lfItalic = c.italic;
    font.LogFont.lfUnderline = c.underline;
    font.LogFont.lfStrikeOut = c.strikeOut;
    font.Color = c.color;
    EXPECT_EQ(Described(font), c.expected) << c.height << " " << c.weight;
  }
  EXPECT_EQ(Described(TkrFont(), 8), "Arial 10");

  // A face field without its terminator (from a file) is read as 31 characters.
  TkrFont full;
  std::memset(full.LogFont.lfFaceName, 'A', 32);
  EXPECT_EQ(Described(full), std::string(31, 'A') + " 10 pt, Schwarz");
}

TEST(TkrFormatTest, NamesAndDescription) {
  TkrFormat standard;
  EXPECT_EQ(standard.Number, 0);
  char text[128];
  standard.GetName(text, 40);
  EXPECT_STREQ(text, "Standard");
  standard.Describe(text, 100);
  EXPECT_STREQ(text, "Standard (Arial 10 pt, Schwarz)");
  // The limit covers the whole text, not just the name: "Standard (" takes 10 characters, which
  // leaves 4 for the font and no room for the closing bracket.
  standard.Describe(text, 14);
  EXPECT_STREQ(text, "Standard (Aria");

  TkrFont bold("Courier New", -42, MakeRgb(0, 0, 255));
  bold.LogFont.lfWeight = 700;
  // The literal is split after \xDC because the following "be" would otherwise be read as more hex
  // digits.
  TkrFormat format(3,
                   "\xDC"
                   "berschrift mit einem Namen, der l\xE4nger als vierzig ist",
                   bold);
  format.GetName(text, 100);
  // The name field holds 40 characters and a terminator, so a larger limit gets no more.
  EXPECT_EQ(std::strlen(text), 40u);
  format.Describe(text, 120);
  // The 40th character is the space after the last word that fits; with the space before the
  // bracket that makes two.
  EXPECT_EQ(std::string(text),
            "\xDC"
            "berschrift mit einem Namen, der l\xE4nger  (Courier New 12 pt, fett, Blau)");
  format.SetName(nullptr);
  format.GetName(text, 40);
  EXPECT_STREQ(text, "");
  TkrFormat copy(format);
  EXPECT_EQ(copy.Number, 3);
  EXPECT_EQ(copy.Font.LogFont.lfWeight, 700);
}

// Each field gets a value of its own, so that exchanged fields are noticed. The record is five
// little-endian 16-bit numbers, eight single bytes, the 32-byte face field at 18 and the colour at
// 50, 54 bytes in all. As examples, -35 is stored as DD FF and 900 as 84 03.
TEST(TkrFontTest, FontRecordBytes) {
  TkrFont font("Arial", -35, MakeRgb(0x11, 0x22, 0x33));
  font.LogFont.lfWidth = 12;
  font.LogFont.lfEscapement = 900;
  font.LogFont.lfOrientation = -900;
  font.LogFont.lfWeight = 700;
  font.LogFont.lfItalic = 1;
  font.LogFont.lfUnderline = 2;
  font.LogFont.lfStrikeOut = 3;
  font.LogFont.lfCharSet = 4;
  font.LogFont.lfOutPrecision = 5;
  font.LogFont.lfClipPrecision = 6;
  font.LogFont.lfQuality = 7;
  font.LogFont.lfPitchAndFamily = 0x22;
  font.LogFont.lfFaceName[30] = 'z';  // behind the terminator: stored as it is

  TMemStream stream(16, 16);
  font.Write(stream);
  ASSERT_EQ(stream.Status, 0);
  Bytes bytes = Contents(stream);
  ASSERT_EQ(bytes.size(), size_t(kFontRecordSize));
  Bytes head(bytes.begin(), bytes.begin() + 23);
  EXPECT_EQ(head, (Bytes{0xDD, 0xFF, 12, 0, 0x84, 0x03, 0x7C, 0xFC, 0xBC, 0x02, 1,  2,
                         3,    4,    5,  6, 7,    0x22, 'A',  'r',  'i',  'a',  'l'}));
  EXPECT_EQ(bytes[23], 0);
  EXPECT_EQ(bytes[18 + 30], 'z');
  EXPECT_EQ(Bytes(bytes.begin() + 50, bytes.end()), (Bytes{0x11, 0x22, 0x33, 0x00}));

  // Starts with other values than the record, so a field that Read skips would differ afterwards.
  TkrFont back("Times", 99, 0);
  back.LogFont.lfQuality = 9;
  stream.Seek(0);
  back.Read(stream);
  EXPECT_EQ(stream.Status, 0);
  EXPECT_EQ(std::memcmp(&back.LogFont, &font.LogFont, sizeof back.LogFont), 0);
  EXPECT_EQ(back.LogFont.lfHeight, -35);
  // The stored 16 bits must be extended with their sign: FC7C read as unsigned would give 64636.
  EXPECT_EQ(back.LogFont.lfOrientation, -900);
  EXPECT_EQ(back.Color, font.Color);

  // A short record: the stream reports it, the font is left cleared behind
  // what could be read.
  TMemStream shortStream(16, 16);
  // Twenty bytes are the 18 bytes of numbers and flags and the first two letters of the face name.
  // The third letter must then be 0, not the 'i' left from the default "Arial".
  shortStream.Write(bytes.data(), 20);
  shortStream.Seek(0);
  TkrFont partial;
  partial.Read(shortStream);
  EXPECT_NE(shortStream.Status, 0);
  EXPECT_EQ(partial.LogFont.lfHeight, -35);
  EXPECT_EQ(partial.LogFont.lfFaceName[2], 0);
}

// The record is the number in 2 bytes, the name field in 41 and the font record in 54, together
// 97. Bytes behind the name's terminator are kept, so reading and writing a record doesn't change
// it.
TEST(TkrFormatTest, FormatRecordKeepsTheWholeNameField) {
  TkrFormat format(7, "Kopf", TkrFont());
  std::memcpy(format.Name + 5, "Rest", 4);  // bytes behind the terminator
  format.Name[40] = 'E';
  TMemStream stream(16, 16);
  format.Write(stream);
  Bytes bytes = Contents(stream);
  ASSERT_EQ(bytes.size(), size_t(kFormatRecordSize));
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 11),
            (Bytes{'K', 'o', 'p', 'f', 0, 'R', 'e', 's', 't'}));
  // The last byte of the name field: 2 for the number plus index 40.
  EXPECT_EQ(bytes[42], 'E');
  EXPECT_EQ(bytes[43], 0xDD);  // the font record follows

  stream.Seek(0);
  TkrFormat back;
  back.Read(stream);
  EXPECT_EQ(stream.Status, 0);
  EXPECT_EQ(back.Number, 7);
  EXPECT_EQ(std::memcmp(back.Name, format.Name, 41), 0);
  char name[64];
  back.GetName(name, 60);
  EXPECT_STREQ(name, "Kopf");

  // A name field without any terminator is read back as 40 characters.
  std::memset(back.Name, 'N', 41);
  back.GetName(name, 60);
  EXPECT_EQ(std::string(name), std::string(40, 'N'));
}

}  // namespace
}  // namespace cvn

namespace cvn {
namespace {

// With 17 as second argument the stream holds only a font record, and number and name come from
// the index passed in; the digit in a name need not match it, as 12 gives "Schrift 13". With 18
// the record carries its own number and name, so the index 0 passed below is overridden by the
// stored 5.
TEST(TkrFormatTest, RecordsOfOldAndNewBodies) {
  TkrFont font("Courier New", -40, 0);
  TMemStream fontOnly(128, 128);
  font.Write(fontOnly);
  ASSERT_EQ(fontOnly.Size, kFontRecordSize);
  struct Case {
    int16_t index;
    const char* name;
  } cases[] = {{0, "Standard"},
               {3,
                "\xDC"
                "berschrift 3"},
               {7,
                "Flie\xDF"
                "text"},
               {9, "Liste 2"},
               {12, "Schrift 13"}};
  for (const Case& c : cases) {
    // All cases read the same font record, so the stream must go back to its start each time.
    fontOnly.Seek(0);
    TkrFormat format;
    format.Read(fontOnly, 17, c.index);
    EXPECT_EQ(fontOnly.Status, 0);
    EXPECT_EQ(format.Number, c.index);
    EXPECT_STREQ(format.Name, c.name);
    EXPECT_STREQ(format.Font.LogFont.lfFaceName, "Courier New");
  }
  // A name field without a terminator is cut at 40 characters.
  TMemStream full(128, 128);
  full.WriteInt16(5);
  char name[41];
  std::memset(name, 'n', sizeof name);
  full.Write(name, 41);
  font.Write(full);
  full.Seek(0);
  TkrFormat format;
  format.Read(full, 18, 0);
  EXPECT_EQ(format.Number, 5);
  // This form of Read ends the name itself by giving up the 41st byte, whereas the one without
  // version and index keeps the field as stored.
  EXPECT_EQ(std::strlen(format.Name), 40u);
  // Cutting the name must not shorten what is consumed: all 97 bytes are passed over.
  EXPECT_EQ(full.GetPos(), kFormatRecordSize);
}

}  // namespace
}  // namespace cvn
