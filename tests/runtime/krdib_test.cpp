/*
 * Builds BMP files byte by byte from a description, reads them through a memory stream into a
 * TkrDib, and compares status, header, colour table and pixel bits with what went in. A read that
 * yields a picture sets the status to 1, an object that read nothing has 0, and failures are
 * negative codes that tell which stage refused the file. The stream keeps its own status and
 * position, which matter because pictures can lie inside larger streams. Writing back, loading by
 * file name, copying and the rectangle arithmetic for display are checked with the same small
 * pictures.
 */
#include "runtime/imaging/krdib.h"

#include <gtest/gtest.h>

#include <cstring>

#include "picbytes.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::BmpSpec;
using test::Bytes;
using test::MakeBmp;

// Entry i is blue, green, red all equal to i plus a zero reserved byte, the four-byte layout of a
// BMP colour table. Gray(16) is thus 64 bytes. Above 256 entries the values would wrap.
Bytes Gray(int n) {
  Bytes b;
  for (int i = 0; i < n; i++) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  return b;
}

// Takes its length from the header of the loaded picture, so a wrong biSizeImage shows up here as
// a wrong number of bytes. The picture must have been read successfully first.
Bytes Bits(const TkrDib& dib) {
  return Bytes(dib.GetBits(), dib.GetBits() + dib.GetInfo().biSizeImage);
}

// BMP rows are padded to four bytes, which gives the expected sizes: 3 pixels at 8 bits take 4
// bytes, so two rows are 8; 9 pixels at 1 bit take 2 bytes, padded to 4; 2 pixels at 24 bits take
// 6, padded to 8, so two rows are 16 although that file states 4.
TEST(TkrDibTest, ReadsBmpColourTablesAndRows) {
  struct Case {
    const char* what;
    BmpSpec spec;
    int colors;
    uint32_t sizeImage;
  } cases[] = {
      {"8 bits, no count: 256 entries",
       {.width = 3, .height = 2, .bitCount = 8, .colors = Gray(256), .pixels = Bytes(8, 7)},
       256,
       8},
      {"24 bits: no table", {.width = 1, .height = 2, .bitCount = 24, .pixels = Bytes(8, 9)}, 0, 8},
      {"8 bits with 16 colours",
       {.width = 4,
        .height = 1,
        .bitCount = 8,
        .clrUsed = 16,
        .colors = Gray(16),
        .pixels = {1, 2, 3, 4}},
       16,
       4},
      {"1 bit, pixels after a gap",
       {.width = 9,
        .height = 2,
        .bitCount = 1,
        .colors = Gray(2),
        .gap = 10,
        .pixels = {0xFF, 0x80, 0, 0, 0x55, 0, 0, 0}},
       2,
       8},
      {"stated image size ignored when uncompressed",
       {.width = 2, .height = 2, .bitCount = 24, .sizeImage = 4, .pixels = Bytes(16, 5)},
       0,
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemStream stream(MakeBmp(c.spec));
    TkrDib dib(stream, pictBitmap);
    ASSERT_EQ(dib.Status, 1);
    EXPECT_EQ(dib.NumColors(), c.colors);
    // The header in memory holds the resolved count: a file that leaves it out at 8 bits comes
    // back with 256 here, not 0.
    EXPECT_EQ(dib.GetInfo().biClrUsed, uint32_t(c.colors));
    EXPECT_EQ(dib.GetInfo().biSizeImage, c.sizeImage);
    // The pixels begin behind the 40-byte header and four bytes per entry, for example 40 + 1024 =
    // 1064 with 256 colours.
    EXPECT_EQ(dib.GetHeaderSize(), 40 + 4 * c.colors);
    EXPECT_EQ(Bits(dib), Bytes(c.spec.pixels.begin(), c.spec.pixels.begin() + c.sizeImage));
    EXPECT_EQ(Bytes(dib.GetColors(), dib.GetColors() + 4 * c.colors), c.spec.colors);
    // The reader must end exactly behind the file, also when a gap lies between table and pixels,
    // or the next field in a larger stream would be misread.
    EXPECT_EQ(stream.GetPos(), stream.GetSize());
  }
}

TEST(TkrDibTest, WritesWhatItReadAndReadsPicturesInSequence) {
  BmpSpec spec{.width = 4,
               .height = 1,
               .bitCount = 8,
               .clrUsed = 16,
               .colors = Gray(16),
               .pixels = {1, 2, 3, 4}};
  Bytes file = MakeBmp(spec);
  test::MemStream in(file);
  TkrDib dib(in, pictBitmap);
  ASSERT_EQ(dib.Status, 1);
  test::MemStream out;
  dib.WriteBmp(out);
  EXPECT_EQ(out.Status, 0);
  Bytes expected = file;
  // Offset 20 in the info header, behind the 14-byte file header, is biSizeImage. It is
  // little-endian, so setting the low byte is enough for a size of 4.
  expected[14 + 20] = 4;  // the header now carries the image size
  Bytes written = out.Contents();
  EXPECT_EQ(written, expected);  // 16 entries, bfOffBits 14 + 40 + 64
  EXPECT_EQ(test::Bytes(written.begin() + 10, written.begin() + 14), (Bytes{118, 0, 0, 0}));
  // The stored size is tested only as an upper bound for what WriteBmp puts out, not as the exact
  // length.
  EXPECT_LE(out.GetSize(), dib.GetStoredSize());

  // Two files one after the other, then a number: each read passes over its file.
  Bytes second =
      MakeBmp({.width = 1, .height = 1, .bitCount = 24, .gap = 3, .pixels = {1, 2, 3, 0}});
  Bytes both = file;
  test::Append(both, second);
  test::Put16(both, 0x1234);
  test::MemStream stream(both);
  // Declarators are initialised from left to right, so first takes the 24 leading colours and rows
  // of the stream's first file and next starts where it stopped. The 3-byte gap in the second file
  // puts its pixels at 57 instead of 54.
  TkrDib first(stream, pictBitmap), next(stream, pictBitmap);
  EXPECT_EQ(first.Status, 1);
  EXPECT_EQ(next.Status, 1);
  EXPECT_EQ(Bits(next), (Bytes{1, 2, 3, 0}));
  uint16_t tail = 0;
  stream.Read(&tail, 2);
  EXPECT_EQ(tail, 0x1234);
}

// A damaged file inside a larger stream is passed over by the size its file
// header gives: what follows reads as written.
TEST(TkrDibTest, ADamagedFileIsPassedOverByItsStoredSize) {
  struct Case {
    const char* what;
    BmpSpec spec;
  } cases[] = {
      {"unknown bit count", {.width = 1, .height = 1, .bitCount = 7, .pixels = {1, 2, 3, 4}}},
      {"no width", {.width = 0, .height = 1, .bitCount = 24, .pixels = {1, 2, 3, 4}}},
      {"short header", {.width = 1, .height = 1, .bitCount = 24, .infoSize = 12}},
  };
  for (const Case& c : cases) {
    Bytes stored = MakeBmp(c.spec);
    test::Put16(stored, 0x4711);
    test::MemStream stream(stored);
    TkrDib dib(stream, pictBitmap);
    // Only the sign matters here; the exact codes are checked in
    // RefusesBadBmpFilesWithTheirStatus.
    EXPECT_LT(dib.Status, 0) << c.what;
    // A format error belongs to the picture alone. If the stream took it over, the fields after
    // the picture could no longer be read.
    EXPECT_EQ(stream.Status, 0) << c.what;
    uint16_t field = 0;
    stream.Read(&field, 2);
    EXPECT_EQ(field, 0x4711) << c.what;
  }
}

TEST(TkrDibTest, ReadsLaterHeadersTopDownRowsAndBitFields) {
  // A 124-byte header: the colour table follows the whole header.
  Bytes colors = {1, 2, 3, 0, 4, 5, 6, 0};
  test::MemStream v5(MakeBmp({.width = 2,
                              .height = 1,
                              .bitCount = 1,
                              .infoSize = 124,
                              .colors = colors,
                              .pixels = {0x40, 0, 0, 0}}));
  TkrDib fromV5(v5, pictBitmap);
  ASSERT_EQ(fromV5.Status, 1);
  // The longer header is reduced to the 40-byte form in memory, so the table that stood at 14 +
  // 124 = 138 in the file directly follows the short header.
  EXPECT_EQ(fromV5.GetInfo().biSize, 40u);
  EXPECT_EQ(Bytes(fromV5.GetColors(), fromV5.GetColors() + 8), colors);

  // Rows stored top-down come out bottom-up with a positive height.
  test::MemStream topDown(
      MakeBmp({.width = 1, .height = -2, .bitCount = 24, .pixels = {1, 1, 1, 0, 2, 2, 2, 0}}));
  TkrDib flipped(topDown, pictBitmap);
  ASSERT_EQ(flipped.Status, 1);
  EXPECT_EQ(flipped.Height(), 2);
  // Whole four-byte rows change places, padding included; the bytes within a row keep their order.
  EXPECT_EQ(Bits(flipped), (Bytes{2, 2, 2, 0, 1, 1, 1, 0}));

  // The colour masks of a bit-field picture are kept and written back.
  Bytes masks = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  Bytes file = MakeBmp({.width = 2,
                        .height = 1,
                        .bitCount = 16,
                        .compression = 3,
                        .masks = masks,
                        .pixels = {1, 2, 3, 4}});
  test::MemStream in(file);
  TkrDib fields(in, pictBitmap);
  ASSERT_EQ(fields.Status, 1);
  // Three masks of four bytes stand where a colour table would be, so the header size is 40 + 12 =
  // 52 and GetColors points at the masks.
  EXPECT_EQ(fields.GetHeaderSize(), 52);
  EXPECT_EQ(Bytes(fields.GetColors(), fields.GetColors() + 12), masks);
  test::MemStream out;
  fields.WriteBmp(out);
  Bytes expected = file;
  expected[14 + 20] = 4;  // the image size is filled in
  EXPECT_EQ(out.Contents(), expected);
}

TEST(TkrDibTest, RefusesBadBmpFilesWithTheirStatus) {
  // The base file is 14 + 40 + 1024 + 8 = 1086 bytes. The cuts below follow from that: 40 bytes
  // end inside the info header, 600 inside the colour table, and two bytes less at the end inside
  // the pixels.
  Bytes good =
      MakeBmp({.width = 2, .height = 2, .bitCount = 8, .colors = Gray(256), .pixels = Bytes(8, 1)});
  // Works on a fresh copy, so the cases don't affect each other. Offsets count from the start of
  // the file: 10 is bfOffBits, 14 the header size, 18 the width, 28 the bit count, 30 the
  // compression, 46 the colour count. The bytes must fit inside the file, as the copy doesn't grow
  // it.
  auto patched = [&good](size_t offset, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(offset));
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    // The code names the stage that failed. The last case has no pixels at all and still gives -5,
    // not -10: 30000 rows of 90000 bytes are 2,700,000,000, and that limit is applied before the
    // missing data is noticed.
    int16_t status;
  } cases[] = {
      {"short file header", Bytes(good.begin(), good.begin() + 10), -2},
      {"not BM", patched(0, {'B', 'A'}), -11},
      {"short info header", Bytes(good.begin(), good.begin() + 40), -3},
      {"bit count 7", patched(28, {7}), -3},
      {"width 0", patched(18, {0, 0, 0, 0}), -3},
      {"core header", patched(14, {12}), -3},
      {"RLE8 at 24 bits",
       MakeBmp({.bitCount = 24, .compression = 1, .sizeImage = 4, .pixels = Bytes(4)}), -3},
      {"unknown compression", patched(30, {9}), -3},
      {"colour count over 32767", patched(46, {0, 0, 1, 0}), -6},
      {"colour table cut", Bytes(good.begin(), good.begin() + 600), -6},
      {"pixels cut", Bytes(good.begin(), good.end() - 2), -10},
      {"bfOffBits past the end", patched(10, {0xF0, 0xFF, 0xFF, 0x7F}), -10},
      {"RLE without an image size",
       MakeBmp({.compression = 1, .colors = Gray(256), .pixels = {0, 1}}), -10},
      {"a gigapixel in a small file", patched(18, {0, 0, 0x80, 0}), -10},
      {"more than a picture may hold", MakeBmp({.width = 30000, .height = 30000, .bitCount = 24}),
       -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemStream stream(c.file);
    TkrDib dib(stream, pictBitmap);
    EXPECT_EQ(dib.Status, c.status);
    // No failure may leave a partly filled block behind.
    EXPECT_EQ(dib.GetBlock(), nullptr);
  }
  test::MemStream failed(good);
  // A stream already in error gives -1 whatever its own code is; the -3 set here isn't passed on
  // as a header error.
  failed.Error(-3, 0);
  TkrDib dib(failed, pictBitmap);
  EXPECT_EQ(dib.Status, -1);
}

TEST(TkrDibTest, LoadsFilesByExtension) {
  test::TempDir dir;
  Bytes bmp = MakeBmp({.width = 1, .height = 1, .bitCount = 24, .pixels = {1, 2, 3, 0}});
  test::WriteFile(dir.File("BILD.BMP"), std::string(bmp.begin(), bmp.end()));
  test::WriteFile(dir.File("foto.jpg"), "whatever");

  struct Case {
    const char* path;
    // The extension is judged before the file is looked for: the last two names don't exist, yet
    // they give -22 and not -1. Only the last extension counts, so ".BMP.txt" is no bitmap.
    int16_t status;
  } cases[] = {
      {"bild.bmp", 1},    // found without regard to case
      {"foto.jpg", -22},  // JPEG comes only through streams
      {"fehlt.bmp", -1},  // no such file
      {"BILD.BMP.txt", -22}, {"noextension", -22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TkrDib dib;
    dib.LoadFile(dir.File(c.path).c_str());
    EXPECT_EQ(dib.Status, c.status);
  }
  TkrDib none;
  none.LoadFile(nullptr);
  EXPECT_EQ(none.Status, -23);
}

TEST(TkrDibTest, ConstructorsCarryStatusAndCopyTheBlock) {
  EXPECT_EQ(TkrDib().Status, 0);
  test::MemStream stream(Bytes(10, 0));
  // A picture type that TkrDib doesn't read leaves the object empty with status 0 and isn't an
  // error.
  EXPECT_EQ(TkrDib(stream, pictSound).Status, 0);

  // An object that only carries a status still answers size and colour questions with small valid
  // numbers.
  TkrDib carrier(-5);
  EXPECT_EQ(carrier.Status, -5);
  EXPECT_EQ(carrier.Width(), 1);
  EXPECT_EQ(carrier.NumColors(), 2);

  test::MemStream in(MakeBmp({.width = 1, .height = 1, .bitCount = 24, .pixels = {1, 2, 3, 0}}));
  TkrDib dib(in, pictBitmap);
  TkrDib copy(dib);
  EXPECT_EQ(copy.Status, 1);
  EXPECT_NE(copy.GetBlock(), dib.GetBlock());
  EXPECT_EQ(Bits(copy), Bits(dib));
  TkrDib empty;
  // Copying an object without a block yields -1, although the source itself has status 0.
  TkrDib copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty.Status, -1);
}

// The destination goes in as the space available and comes out as the space used. The source
// counts rows from the bottom, as the bits are stored: showing the top 30 of 80 rows means 50 to
// 80. Fitting uses the smaller scale, so 50 x 50 in 200 x 100 doubles to 100 x 100.
TEST(TkrDibTest, PlacesPicturesByDisplayMode) {
  struct Case {
    const char* what;
    int32_t width, height;
    int16_t mode;
    PicRect destination, placed, source;
  } cases[] = {
      {"natural size, smaller rectangle: the top-left part",
       100,
       80,
       0,
       {10, 10, 60, 40},
       {10, 10, 60, 40},
       {0, 50, 50, 80}},
      {"natural size, larger rectangle",
       100,
       80,
       0,
       {0, 0, 500, 500},
       {0, 0, 100, 80},
       {0, 0, 100, 80}},
      {"fit: a square into a wide rectangle sits at the left",
       50,
       50,
       1,
       {0, 0, 200, 100},
       {0, 0, 100, 100},
       {0, 0, 50, 50}},
      {"fit: a wide picture into a square",
       200,
       100,
       1,
       {0, 0, 100, 100},
       {0, 0, 100, 50},
       {0, 0, 200, 100}},
      {"stretch", 7, 9, 2, {1, 2, 30, 40}, {1, 2, 30, 40}, {0, 0, 7, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PicRect destination = c.destination, source;
    EXPECT_TRUE(PlaceDib(c.width, c.height, c.mode, destination, source));
    EXPECT_EQ(destination, c.placed);
    EXPECT_EQ(source, c.source);
  }
  // A rectangle of zero width has nowhere to draw, which the return value reports.
  PicRect empty{5, 5, 5, 20}, source;
  EXPECT_FALSE(PlaceDib(10, 10, 1, empty, source));
}

}  // namespace
}  // namespace cvn
