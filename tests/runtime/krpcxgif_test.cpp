/*
 * Builds small PCX and GIF files in memory, loads them through the TkrDib constructor and compares
 * the resulting bitmap bytes. The constructor does not return an error; the outcome is in Status,
 * where 1 means loaded and a negative number names the reason for refusal. A refused file must
 * leave no memory block behind, whereas damaged GIF image data still gives a picture of full size.
 * Row and Color hide the bitmap's memory layout, so that expected values can be written from the
 * top row down.
 */
#include <gtest/gtest.h>

#include "picbytes.h"
#include "runtime/imaging/krdib.h"

namespace cvn {
namespace {

using test::Bytes;
using test::GifSpec;
using test::MakeGif;
using test::MakePcx;
using test::PcxSpec;

Bytes Row(const TkrDib& dib, int row) {  // row 0 = the picture's top row
  DibInfoHeader h = dib.GetInfo();
  int64_t stride = DibStride(h.biWidth, h.biBitCount);
  // Rows are stored from the bottom up, so the top row is the last one in memory. The stride
  // includes the padding to a multiple of four bytes, which the returned bytes therefore contain
  // too.
  const uint8_t* p = dib.GetBits() + (h.biHeight - 1 - row) * stride;
  return Bytes(p, p + stride);
}

Bytes Color(const TkrDib& dib, int index) {
  // An entry takes four bytes in the order blue, green, red, zero.
  const uint8_t* p = dib.GetColors() + 4 * index;
  return Bytes(p, p + 4);
}

TEST(PcxReaderTest, ConvertsEachLayout) {
  // 16 colours: four planes of one bit; plane 3 is the pixel's highest bit.
  Bytes palette;
  // Entry i has red 10 * i, green i and blue 0, so entry 9 is expected below as 0, 9, 90 in bitmap
  // order.
  for (int i = 0; i < 16; i++) palette.insert(palette.end(), {uint8_t(10 * i), uint8_t(i), 0});
  PcxSpec sixteen{.bitsPerPlane = 1,
                  .planes = 4,
                  .xmax = 3,
                  .ymax = 0,
                  .lineBytes = 1,
                  .palette16 = palette,
                  // plane 0..3 bytes, uncompressed: pixels 1+8, 2, 4+8, 0 -> 9, 2, 12, 0
                  .data = {0x80, 0x40, 0x20, 0xA0}};
  sixteen.encoding = 0;
  test::MemStream in16(MakePcx(sixteen));
  TkrDib dib16(in16, pictPCX);
  ASSERT_EQ(dib16.Status, 1);
  EXPECT_EQ(dib16.GetInfo().biBitCount, 4);
  // Two pixels share a byte with the left one in the high half: 9 and 2 give 0x92, 12 and 0 give
  // 0xC0. Two zero bytes fill the row up to four.
  EXPECT_EQ(Row(dib16, 0), (Bytes{0x92, 0xC0, 0, 0}));
  EXPECT_EQ(Color(dib16, 9), (Bytes{0, 9, 90, 0}));
  sixteen.version = 3;  // no palette in the file: the display's system colours
  test::MemStream in16v3(MakePcx(sixteen));
  TkrDib system(in16v3, pictPCX);
  ASSERT_EQ(system.Status, 1);
  EXPECT_EQ(Color(system, 1), (Bytes{0, 0, 128, 0}));
  EXPECT_EQ(Color(system, 7), (Bytes{192, 192, 192, 0}));

  // 256 colours with the palette trailer; run-length code with a run of 0.
  Bytes trailer = {12};
  // The marker byte 12 comes before 256 entries of red, green and blue, 769 bytes in all.
  for (int i = 0; i < 256; i++) trailer.insert(trailer.end(), {uint8_t(i), 1, 2});
  PcxSpec indexed{.xmax = 2,
                  .ymax = 1,
                  .lineBytes = 4,
                  // row 0: 5 5 5 0; row 1: 0xC5 (escaped) 0 0 0 where 0xC0 writes nothing
                  .data = {0xC3, 5, 0, 0xC0, 0xC1, 0xC5, 0xC3, 0},
                  .trailer = trailer};
  // 0xC3 5 is a run of three, since the low six bits hold the count, and the plain 0 completes the
  // four-byte scan line. The lone 0xC0 has no value byte after it. 0xC1 0xC5 writes a single 0xC5,
  // which needs a run of one because bytes from 0xC0 up count as run codes, and 0xC3 0 fills the
  // rest.
  test::MemStream in256(MakePcx(indexed));
  TkrDib dib256(in256, pictPCX);
  ASSERT_EQ(dib256.Status, 1);
  EXPECT_EQ(dib256.NumColors(), 256);
  EXPECT_EQ(Row(dib256, 0), (Bytes{5, 5, 5, 0}));
  EXPECT_EQ(Row(dib256, 1), (Bytes{0xC5, 0, 0, 0}));
  EXPECT_EQ(Color(dib256, 200), (Bytes{2, 1, 200, 0}));

  // 24 bits: planes red, green, blue become blue, green, red.
  PcxSpec rgb{.encoding = 0,
              .planes = 3,
              .xmax = 1,
              .ymax = 0,
              .lineBytes = 2,
              .data = {10, 11, 20, 21, 30, 31}};
  test::MemStream in24(MakePcx(rgb));
  TkrDib dib24(in24, pictPCX);
  ASSERT_EQ(dib24.Status, 1);
  EXPECT_EQ(dib24.NumColors(), 0);
  // The first pixel takes the first byte of each plane, 10, 20, 30, and stores them reversed. Two
  // pixels make six bytes, padded to eight.
  EXPECT_EQ(Row(dib24, 0), (Bytes{30, 20, 10, 31, 21, 11, 0, 0}));

  // One bit, no palette in the file: black and white.
  PcxSpec mono{
      .version = 3, .bitsPerPlane = 1, .xmax = 9, .ymax = 0, .lineBytes = 2, .data = {0xC2, 0xF0}};
  test::MemStream in1(MakePcx(mono));
  TkrDib dib1(in1, pictPCX);
  ASSERT_EQ(dib1.Status, 1);
  // Ten pixels need two bytes, which the run 0xC2 0xF0 supplies; the other two are padding.
  EXPECT_EQ(Row(dib1, 0), (Bytes{0xF0, 0xF0, 0, 0}));
  EXPECT_EQ(Color(dib1, 1), (Bytes{255, 255, 255, 0}));
}

TEST(PcxReaderTest, RefusesBadFilesWithTheirStatus) {
  Bytes trailer(769, 0);
  trailer[0] = 12;
  // Truncated pixel data gives -9, while a picture that is too large gives -5. In the last case
  // one byte per scan line makes 12003 bytes of data enough, yet 65001 pixels of three bytes in
  // 4001 rows would need about 780 million bytes. The size limit must therefore look at the
  // picture's dimensions and not only at the data.
  struct Case {
    const char* what;
    Bytes file;
    int16_t status;
  } cases[] = {
      {"short header", Bytes(100, 10), -2},
      {"manufacturer",
       [] {
         Bytes b = MakePcx({});
         b[0] = 11;
         return b;
       }(),
       -11},
      {"two bits per pixel", MakePcx({.bitsPerPlane = 2}), -3},
      {"one plane of four bits", MakePcx({.bitsPerPlane = 4}), -3},
      {"xmax below xmin", MakePcx({.xmin = 5, .xmax = 1, .trailer = trailer}), -2},
      {"256 colours without trailer room", MakePcx({.data = {1, 2}}), -4},
      {"trailer marker not 12", MakePcx({.data = {1, 2, 3, 4}, .trailer = Bytes(769, 0)}), -12},
      {"runs end early", MakePcx({.data = {0xC2, 1}, .trailer = trailer}), -9},
      {"run value missing", MakePcx({.data = {1, 2, 3, 0xC5}, .trailer = trailer}), -9},
      {"uncompressed data short", MakePcx({.encoding = 0, .data = {1, 2, 3}, .trailer = trailer}),
       -9},
      {"more runs than a few bytes can hold",
       MakePcx(
           {.xmax = 1000, .ymax = 1000, .lineBytes = 1001, .data = {0xFF, 1}, .trailer = trailer}),
       -9},
      {"larger than a picture may hold",
       MakePcx({.xmax = 65000,
                .ymax = 65000,
                .lineBytes = 65001,
                .data = {0xFF, 1},
                .trailer = trailer}),
       -5},
      {"huge rows from short scan lines",
       MakePcx({.encoding = 0,
                .planes = 3,
                .xmax = 65000,
                .ymax = 4000,
                .lineBytes = 1,
                .data = Bytes(3 * 4001, 1)}),
       -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemStream stream(c.file);
    TkrDib dib(stream, pictPCX);
    EXPECT_EQ(dib.Status, c.status);
    // No block may remain, not even one partly filled before the fault was found.
    EXPECT_EQ(dib.GetBlock(), nullptr);
  }
  test::MemStream failed(MakePcx({}));
  // A stream that is already in error gives -1, whatever bytes it holds.
  failed.Error(-2, 0);
  EXPECT_EQ(TkrDib(failed, pictPCX).Status, -1);
}

TEST(GifReaderTest, DecodesImagesWithPaddingInterlaceAndExtensions) {
  // Width 3: rows padded to 4; colours from the global table.
  GifSpec plain{.width = 3, .height = 2, .pixels = {0, 1, 2, 3, 3, 3}};
  test::MemStream in(MakeGif(plain));
  TkrDib dib(in, pictGIF);
  ASSERT_EQ(dib.Status, 1);
  EXPECT_EQ(dib.GetInfo().biBitCount, 8);
  EXPECT_EQ(dib.NumColors(), 256);
  EXPECT_EQ(dib.GetInfo().biXPelsPerMeter, 10000);
  EXPECT_EQ(Row(dib, 0), (Bytes{0, 1, 2, 0}));
  EXPECT_EQ(Row(dib, 1), (Bytes{3, 3, 3, 0}));
  EXPECT_EQ(Color(dib, 2), (Bytes{198, 102, 2, 0}));
  // The bitmap has 256 entries even if the file's table is shorter; entries the file does not
  // supply are black.
  EXPECT_EQ(Color(dib, 200), (Bytes{0, 0, 0, 0}));

  // Interlaced pictures of 1 to 20 rows come out in display order.
  for (uint16_t height = 1; height <= 20; height++) {
    SCOPED_TRACE(height);
    Bytes order;
    // The passes start at rows 0, 4, 2 and 1 and step by 8, 8, 4 and 2. Ten rows are stored as 0 8
    // 4 2 6 1 3 5 7 9. With few rows some passes are empty: a picture of one row has only the
    // first.
    for (int start : {0, 4, 2, 1})
      for (int row = start; row < height; row += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2)
        order.push_back(uint8_t(row));
    Bytes pixels;
    // Each row carries its own number, so a misplaced row shows up at once.
    for (uint8_t row : order) pixels.insert(pixels.end(), {row, uint8_t(row + 100)});
    test::MemStream stream(MakeGif({.width = 2,
                                    .height = height,
                                    .globalEntries = 256,
                                    .interlaced = true,
                                    .minCodeSize = 8,
                                    .pixels = pixels}));
    TkrDib interlaced(stream, pictGIF);
    ASSERT_EQ(interlaced.Status, 1);
    for (int row = 0; row < height; row++)
      EXPECT_EQ(Row(interlaced, row), (Bytes{uint8_t(row), uint8_t(row + 100), 0, 0}));
  }

  // Long runs (strings followed by their own first byte), codes growing to
  // 12 bits and a full table, comments of 128 to 255 bytes, a second image
  // that is ignored, a 2-entry local table.
  Bytes big;
  // Every seventh pixel changes and the six between are 3, which mixes short runs with enough
  // variety to fill the code table.
  for (int i = 0; i < 300 * 40; i++) big.push_back(uint8_t(i % 7 == 0 ? i / 7 % 256 : 3));
  // Both block lengths, 200 and 128, are above 127 and would turn negative if read as signed
  // bytes. The closing 0 ends the chain of blocks.
  Bytes comment = {0x21, 0xFE, 200};
  comment.insert(comment.end(), 200, 'x');
  comment.insert(comment.end(), {128});
  comment.insert(comment.end(), 128, 'y');
  comment.push_back(0);
  Bytes file = MakeGif({.width = 300,
                        .height = 40,
                        .globalEntries = 256,
                        .extensions = comment,
                        .minCodeSize = 8,
                        .pixels = big});
  test::Append(file, MakeGif({.width = 1, .height = 1, .pixels = {1}}));
  test::MemStream bigStream(file);
  TkrDib large(bigStream, pictGIF);
  ASSERT_EQ(large.Status, 1);
  for (int row = 0; row < 40; row++) {
    Bytes got = Row(large, row);
    ASSERT_EQ(Bytes(got.begin(), got.begin() + 300),
              Bytes(big.begin() + row * 300, big.begin() + row * 300 + 300));
  }

  // Without a global table the colours have to come from the table stored with the image.
  test::MemStream localStream(
      MakeGif({.width = 2, .height = 1, .globalEntries = 0, .localEntries = 2, .pixels = {1, 0}}));
  TkrDib local(localStream, pictGIF);
  ASSERT_EQ(local.Status, 1);
  EXPECT_EQ(Color(local, 1), (Bytes{199, 101, 1, 0}));
}

TEST(GifReaderTest, RefusesOrBoundsBadFiles) {
  // A global table of two entries is refused with -13, although a local one of that size is
  // accepted in the test above. A minimum code size of 12 is refused because codes start one bit
  // wider, and 13 bits exceed the format's limit of 12.
  struct Case {
    const char* what;
    Bytes file;
    int16_t status;
  } cases[] = {
      {"not GIF", {'P', 'N', 'G', '8', '9', 'a'}, -11},
      {"version", MakeGif({.version = "88a", .pixels = {0}}), -3},
      {"global table of 2 entries", MakeGif({.globalEntries = 2, .pixels = {0}}), -13},
      {"ends in the descriptor", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C},
       -2},
      {"code size 12", MakeGif({.minCodeSize = 12, .imageData = {1, 0, 0}}), -2},
      {"width 0", MakeGif({.width = 0, .pixels = {}}), -2},
      {"larger than a picture may hold",
       MakeGif({.width = 65535, .height = 65535, .imageData = {1, 0, 0}}), -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemStream stream(c.file);
    TkrDib dib(stream, pictGIF);
    EXPECT_EQ(dib.Status, c.status);
    EXPECT_EQ(dib.GetBlock(), nullptr);
  }

  // Corrupt or short image data: decoding stops, the picture keeps its size
  // and the missing pixels colour 0.
  struct Partial {
    const char* what;
    Bytes imageData;
    Bytes firstRow;
  } partial[] = {
      {"no clear code first", {2, 0x01, 0x00, 0}, {1, 0, 0, 0}},
      {"code beyond the table", {2, 0x04 | (7 << 3), 0x00, 0}, {0, 0, 0, 0}},
      {"data ends without end code", {1, 0x0C}, {1, 0, 0, 0}},
      {"stream ends at once", {}, {0, 0, 0, 0}},
      {"more pixels than the picture", test::GifLzwData(Bytes(50, 2), 2), {2, 2, 2, 0}},
  };
  for (const Partial& c : partial) {
    SCOPED_TRACE(c.what);
    Bytes file = MakeGif({.pixels = {0}, .imageData = {9}});
    // The file now ends just after the code size, so the bytes of the case are the next thing the
    // decoder reads.
    file.resize(file.size() - 2);  // drop the stand-in data and the trailer
    test::Append(file, c.imageData);
    test::MemStream stream(file);
    TkrDib dib(stream, pictGIF);
    ASSERT_EQ(dib.Status, 1);
    // Two rows of four bytes: the size follows from the descriptor and not from how many pixels
    // were decoded. Surplus pixels, such as the 50 in the last case, are dropped.
    EXPECT_EQ(dib.GetInfo().biSizeImage, 8u);
    EXPECT_EQ(Row(dib, 0), c.firstRow);
  }

  // An extension without data, and the code size introduced like one.
  Bytes empty = {0x21, 0xFF, 0};
  // The zero right after the label already ends the extension, so the reader must go straight on
  // to the image. Reading a block first would swallow the image's own bytes.
  Bytes file = MakeGif({.extensions = empty, .pixels = {1, 2, 3, 1, 2, 3}});
  test::MemStream stream(file);
  TkrDib dib(stream, pictGIF);
  ASSERT_EQ(dib.Status, 1);
  EXPECT_EQ(Row(dib, 1), (Bytes{1, 2, 3, 0}));
}

}  // namespace
}  // namespace cvn
