/*
 * Checks metafile pictures from stored bytes to placement: reading and writing the placeable form,
 * walking the records, and fitting a picture into a rectangle. Streams are built in memory from a
 * standard metafile with a placeable header of 22 bytes in front, then cut or patched to reach the
 * edge cases. Reading turns the header's box and units per inch into extents in hundredths of a
 * millimetre, and writing turns them back. Stream positions matter as much as contents, since a
 * metafile may be followed by other data.
 */
#include "runtime/imaging/krmeta.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/bytes.h"
#include "picbytes.h"

namespace cvn {
namespace {

using test::Bytes;
using test::Put16;
using test::Put32;

using test::Placeable;
using test::StandardMetafile;

// Extents are units * 2540 / units per inch, rounded, with the sign kept: 100 units at 576 per
// inch give 440.97, hence 441, and -576 gives -2540.
TEST(MetaFileTest, ReadsAndWritesPlaceableFiles) {
  struct Case {
    int16_t right, bottom;
    uint16_t unitsPerInch;
    int32_t cx, cy;
  } cases[] = {
      {576, 288, 576, 2540, 1270},
      {1440, 720, 1440, 2540, 1270},
      {-576, 100, 576, -2540, 441},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unitsPerInch);
    test::MemStream in(Placeable(c.right, c.bottom, c.unitsPerInch, StandardMetafile()));
    TMetaFile meta(in);
    EXPECT_EQ(meta.Status, 1);
    EXPECT_EQ(meta.MapMode, kMapModeAnisotropic);
    EXPECT_EQ(meta.ExtentX, c.cx);
    EXPECT_EQ(meta.ExtentY, c.cy);
    EXPECT_EQ(meta.Bits, StandardMetafile());
    EXPECT_TRUE(meta.IsPlayable());
  }

  test::MemStream in(Placeable(1440, 720, 1440, StandardMetafile()));
  TMetaFile meta(in);
  test::MemStream out;
  meta.Write(out);
  EXPECT_EQ(out.GetSize(), meta.GetStoredSize());
  // Writing uses 576 units per inch whatever the source had: 1440 units at 1440 per inch become
  // 2540, which is written as 576.
  Bytes expected = Placeable(576, 288, 576, StandardMetafile());
  uint16_t checksum = 0;
  Bytes written = out.Contents();
  // The checksum is the XOR of the header's first ten 16-bit words and is stored at byte 20, so
  // XORing it with the stored word gives 0.
  for (int i = 0; i < 20; i += 2) checksum ^= zem::LoadU16(written.data() + i);
  expected[20] = uint8_t(checksum);
  expected[21] = uint8_t(checksum >> 8);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(checksum ^ zem::LoadU16(written.data() + 20), 0);

  TMetaFile copy(meta);
  EXPECT_EQ(copy.Bits, meta.Bits);
  EXPECT_EQ(copy.ExtentY, 1270);

  EXPECT_EQ(TMetaFile().Status, 0);
}

TEST(MetaFileTest, InvalidHeadersGiveNoPicture) {
  Bytes bits = StandardMetafile();
  Bytes good = Placeable(576, 576, 576, StandardMetafile());
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"no units per inch", Placeable(100, 100, 0, StandardMetafile())},
      {"ends inside the placeable header", Bytes(good.begin(), good.begin() + 10)},
      {"ends inside the standard header", Bytes(good.begin(), good.begin() + 30)},
      {"no records", Placeable(576, 576, 576, Bytes(bits.begin(), bits.begin() + 18))},
      {"empty stream", Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemStream in(c.bytes);
    TMetaFile meta(in);
    EXPECT_EQ(meta.Status, 0);
    EXPECT_EQ(meta.ExtentX, 0);
  }
  // An empty picture still writes data that says where it ends.
  test::MemStream out;
  TMetaFile().Write(out);
  EXPECT_EQ(out.GetSize(), TMetaFile().GetStoredSize());
  out.Write("tail", 4);
  out.Seek(0);
  TMetaFile empty(out);
  EXPECT_EQ(empty.Status, 0);
  // Even an empty picture takes up a placeable header of 22 bytes and a standard header of 18, so
  // reading stops right before "tail".
  EXPECT_EQ(out.GetPos(), 22 + 18);
}

TEST(MetaFileTest, ReadsExactlyTheMetafilesOwnSize) {
  Bytes bits = StandardMetafile();
  Bytes file = Placeable(576, 288, 576, bits);
  Bytes followed = file;
  test::Append(followed, {'n', 'e', 'x', 't'});
  test::MemStream in(followed);
  TMetaFile meta(in);
  EXPECT_EQ(meta.Status, 1);
  EXPECT_EQ(meta.Bits, bits);
  EXPECT_EQ(in.GetPos(), int32_t(file.size()));
  char next[4] = {};
  in.Read(next, 4);
  EXPECT_EQ(std::string(next, 4), "next");

  // A size that reaches past the stream takes the whole words there, and the
  // header held says their size, so that the metafile stored among other
  // fields reads back as long as it is.
  Bytes longer = bits;
  // Byte 6 starts the header's total size in 16-bit words. The real size is 19 words (38 bytes),
  // so this one claims 119.
  longer[6] = uint8_t(longer[6] + 100);
  for (size_t odd : {0, 1}) {
    Bytes file = Placeable(576, 288, 576, longer);
    if (odd) file.push_back(0x55);
    test::MemStream cut(file);
    TMetaFile taken(cut);
    EXPECT_EQ(taken.Status, 1);
    EXPECT_EQ(taken.Bits.size(), bits.size());
    EXPECT_EQ(zem::LoadU32(taken.Bits.data() + 6), bits.size() / 2);
    EXPECT_EQ(cut.Status, 0);
    // An odd last byte is half a word, so it stays unread and the position ends one byte short of
    // the stream's end.
    EXPECT_EQ(cut.GetPos(), int32_t(file.size() - odd));
  }
}

TEST(MetaFileTest, WalksRecordsWithinTheBits) {
  Bytes good = StandardMetafile();
  // Overwrites four bytes, low byte first. Offset 18 is the first record's size in words: 0 would
  // keep a walk from advancing, and 0x7FFFFFFF doubled to bytes does not fit a signed 32-bit
  // integer.
  auto patched = [&good](size_t offset, uint32_t words) {
    Bytes b = good;
    b[offset] = uint8_t(words);
    b[offset + 1] = uint8_t(words >> 8);
    b[offset + 2] = uint8_t(words >> 16);
    b[offset + 3] = uint8_t(words >> 24);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bits;
    bool playable;
    size_t records;
  } cases[] = {
      {"rectangle and end", good, true, 2},
      {"no end record, ends with its last record", Bytes(good.begin(), good.end() - 6), true, 1},
      {"record of size 0", patched(18, 0), false, 0},
      {"record past the end", patched(18, 0x7FFFFFFF), false, 0},
      {"record cut", Bytes(good.begin(), good.end() - 2), false, 1},
      {"not a metafile header", patched(0, 7), false, 0},
      {"header only", Bytes(good.begin(), good.begin() + 18), true, 0},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 17), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MetafileRecord> records;
    // Records found before a bad one stay in the list, so the cut end record gives false but still
    // one record.
    EXPECT_EQ(ParseMetafileRecords(c.bits.data(), c.bits.size(), &records), c.playable);
    EXPECT_EQ(records.size(), c.records);
  }
  std::vector<MetafileRecord> records;
  ParseMetafileRecords(good.data(), good.size(), &records);
  EXPECT_EQ(records[0].function, 0x041B);
  EXPECT_EQ(records[1].offset, 18u + 14u);
}

TEST(MetaFileTest, PlacesAndScales) {
  struct Case {
    int16_t mode;
    PicRect placed;
  } cases[] = {
      {0, {0, 0, 100, 100}},  // natural size is fitting for metafiles
      {1, {0, 0, 100, 100}},
      {2, {0, 0, 200, 100}},
  };
  for (const Case& c : cases) {
    PicRect destination{0, 0, 200, 100};
    PlaceMetafile(2540, 2540, c.mode, destination);
    EXPECT_EQ(destination, c.placed);
  }
  // A 2:1 picture in a 100 x 100 box keeps its width and gets height 50, so bottom moves from 110
  // to 60 while the top left corner stays.
  PicRect tall{10, 10, 110, 110};
  PlaceMetafile(2000, 1000, 1, tall);
  EXPECT_EQ(tall, (PicRect{10, 10, 110, 60}));

  struct MulDivCase {
    int32_t a, b, c, result;
  } mulDiv[] = {
      {576, 2540, 576, 2540}, {2540, 576, 2540, 576}, {1, 3, 2, 2},     {-1, 3, 2, -2},
      {5, 1, 0, -1},          {1 << 30, 8, 1, -1},    {7, -10, 4, -18}, {1270, 576, 2540, 288},
  };
  // Halves round away from zero: 7 * -10 / 4 is -17.5 and gives -18. A zero divisor or a result
  // beyond 32 bits, such as 2^30 * 8, gives -1.
  for (const MulDivCase& c : mulDiv) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result);
}

}  // namespace
}  // namespace cvn
