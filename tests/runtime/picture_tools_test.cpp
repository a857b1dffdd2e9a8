// The picture readers against independent decoders: files made by netpbm and
// cjpeg decode through our readers to the pixels that netpbm's and libjpeg's
// own decoders give.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "netpbm_files.h"
#include "runtime/imaging/krdib.h"

namespace cvn {
namespace {

struct Rgb {
  int width = 0, height = 0;
  std::string pixels;  // rows top-down, 3 bytes per pixel
};

// A PPM (P6, maxval 255) as the tools write it.
Rgb FromPpm(const std::string& ppm) {
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  Rgb r;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(maxval, 255);
  r.pixels = ppm.substr(size_t(in.tellg()));
  return r;
}

// The picture's pixels, whatever its depth.
Rgb FromDib(const TkrDib& dib) {
  DibInfoHeader h = dib.GetInfo();
  EXPECT_EQ(h.biCompression, 0u);
  Rgb r;
  r.width = h.biWidth;
  r.height = h.biHeight;
  int64_t stride = DibStride(h.biWidth, h.biBitCount);
  const uint8_t* colors = dib.GetColors();
  for (int y = 0; y < r.height; ++y) {
    const uint8_t* row = dib.GetBits() + (r.height - 1 - y) * stride;
    for (int x = 0; x < r.width; ++x) {
      const uint8_t* bgr;
      if (h.biBitCount >= 24) {
        bgr = row + x * (h.biBitCount / 8);
      } else {
        int bits = h.biBitCount, perByte = 8 / bits;
        int index = (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1 << bits) - 1);
        EXPECT_LT(index, dib.NumColors());
        bgr = colors + 4 * index;
      }
      r.pixels += {char(bgr[2]), char(bgr[1]), char(bgr[0])};
    }
  }
  return r;
}

TEST(PictureToolsTest, ReadersGiveTheDecodersPixels) {
  struct Format {
    int format;
    const char* decoder;
  } formats[] = {{1, "bmptopnm"}, {2, "pcxtoppm"}, {3, "giftopnm"}, {4, "djpeg"}};
  for (const Format& f : formats) {
    for (const test::ToolPicture& p : test::ToolPictures(f.format)) {
      SCOPED_TRACE(p.command);
      Rgb expected = FromPpm(test::RunTool(std::string(f.decoder) + " | ppmtoppm", p.file));
      TMemStream in(1024, 1024);
      in.Write(p.file.data(), int32_t(p.file.size()));
      in.Seek(0);
      TkrDib dib;
      switch (f.format) {
        case 1:
          dib.ReadBmp(in);
          break;
        case 2:
          dib.ReadPcx(in);
          break;
        case 3:
          dib.ReadGif(in);
          break;
        case 4:
          dib.ReadJpeg(in);
          break;
      }
      ASSERT_EQ(dib.Status, 1);
      Rgb got = FromDib(dib);
      EXPECT_EQ(got.width, expected.width);
      EXPECT_EQ(got.height, expected.height);
      EXPECT_TRUE(got.pixels == expected.pixels);
      // Lossless formats give back the picture they were made from.
      if (f.format != 4) EXPECT_TRUE(got.pixels == FromPpm(p.ppm).pixels);
    }
  }
}

}  // namespace
}  // namespace cvn
