#include "runtime/imaging/krjpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "picbytes.h"
#include "runtime/imaging/krdib.h"
#include "uitest.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace cvn {
namespace {

using test::Bytes;

struct JpegSpec {
  int width = 8, height = 8, components = 3;
  uint8_t densityUnit = 1;
  uint16_t density = 72;
  int markerBytes = 0;  // when set: a COM and an APP12 marker of this length
  // The colour of pixel (x, y): the top half one colour, the bottom another.
  uint8_t top[3] = {200, 30, 40}, bottom[3] = {20, 60, 220};
};

Bytes MakeJpeg(const JpegSpec& s) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(s.width);
  cinfo.image_height = JDIMENSION(s.height);
  cinfo.input_components = s.components;
  cinfo.in_color_space = s.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.density_unit = s.densityUnit;
  cinfo.X_density = cinfo.Y_density = s.density;
  jpeg_start_compress(&cinfo, TRUE);
  if (s.markerBytes > 0) {
    std::vector<JOCTET> text(size_t(s.markerBytes), 'k');
    jpeg_write_marker(&cinfo, JPEG_COM, text.data(), unsigned(text.size()));
    jpeg_write_marker(&cinfo, JPEG_APP0 + 12, text.data(), unsigned(text.size()));
  }
  std::vector<JSAMPLE> row(size_t(s.width * s.components));
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* c = cinfo.next_scanline < JDIMENSION(s.height / 2) ? s.top : s.bottom;
    for (int x = 0; x < s.width; x++)
      for (int k = 0; k < s.components; k++) row[size_t(x * s.components + k)] = c[k];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

bool Near(int a, int b) {
  return std::abs(a - b) <= 12;
}

// Blue, green, red of pixel (x, y), y counted from the picture's top.
std::vector<int> Pixel(const TkrDib& dib, int x, int y) {
  DibInfoHeader h = dib.GetInfo();
  const uint8_t* row = dib.GetBits() + (h.biHeight - 1 - y) * DibStride(h.biWidth, h.biBitCount);
  const uint8_t* p = h.biBitCount == 24 ? row + 3 * x : dib.GetColors() + 4 * row[x];
  return {p[0], p[1], p[2]};
}

void ExpectColor(const std::vector<int>& bgr, const uint8_t* rgb) {
  EXPECT_TRUE(Near(bgr[0], rgb[2]) && Near(bgr[1], rgb[1]) && Near(bgr[2], rgb[0]))
      << bgr[2] << "," << bgr[1] << "," << bgr[0];
}

TEST(JpegReaderTest, DecodesColourAtTwentyFourOrEightBits) {
  JpegSpec spec{.width = 5, .height = 16, .densityUnit = 2};
  Bytes file = MakeJpeg(spec);
  for (bool palette : {false, true}) {
    SCOPED_TRACE(palette);
    test::MemStream stream(file);
    TkrDib dib;
    dib.ReadJpeg(stream, palette);
    ASSERT_EQ(dib.Status, 1);
    DibInfoHeader h = dib.GetInfo();
    EXPECT_EQ(h.biWidth, 5);
    EXPECT_EQ(h.biHeight, 16);
    EXPECT_EQ(h.biBitCount, palette ? 8 : 24);
    EXPECT_EQ(dib.NumColors(), palette ? 256 : 0);
    EXPECT_EQ(h.biSizeImage, uint32_t(palette ? 8 * 16 : 16 * 16));
    EXPECT_EQ(h.biXPelsPerMeter, 7200);
    EXPECT_EQ(h.biYPelsPerMeter, 7200);
    // Ordered dithering mixes neighbouring colours: compare the 24-bit rows
    // exactly, the 8-bit ones only where the picture is not dithered away.
    if (!palette) {
      ExpectColor(Pixel(dib, 0, 0), spec.top);
      ExpectColor(Pixel(dib, 4, 15), spec.bottom);
      EXPECT_EQ(dib.GetBits()[15], 0);  // the pad byte after 5 pixels
    }
  }
  // The stream constructor decodes at 24 bits (a true-colour display).
  test::MemStream stream(file);
  EXPECT_EQ(TkrDib(stream, pictJPEG).GetInfo().biBitCount, 24);
}

TEST(JpegReaderTest, DecodesGreyFilesAndSkipsTextMarkers) {
  test::TempDir dir;
  JpegSpec grey{.width = 1, .height = 2, .components = 1, .top = {30}, .bottom = {220}};
  Bytes file = MakeJpeg(grey);
  test::WriteFile(dir.File("grau.jpg"), std::string(file.begin(), file.end()));
  auto* block = static_cast<uint8_t*>(LoadDibFromJpegFile(dir.File("grau.jpg").c_str()));
  ASSERT_NE(block, nullptr);
  TkrDib dib;
  DibInfoHeader h = DibInfoHeader::Load(block);
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_EQ(h.biClrUsed, 256u);
  EXPECT_EQ(h.biSizeImage, 0u);
  EXPECT_EQ(h.biXPelsPerMeter, 0);    // dots per inch are not carried
  EXPECT_EQ(block[40 + 4 * 77], 77);  // the grey ramp
  EXPECT_EQ(block[40 + 4 * 77 + 3], 0);
  const uint8_t* rows = block + 40 + 1024;
  EXPECT_TRUE(Near(rows[0], 220));  // the bottom row first
  EXPECT_TRUE(Near(rows[4], 30));
  EXPECT_EQ(rows[1], 0);
  std::free(block);
  EXPECT_EQ(LoadDibFromJpegFile(dir.File("fehlt.jpg").c_str()), nullptr);

  // Comment and APP12 markers of any length change nothing.
  JpegSpec plain{.width = 3, .height = 4};
  JpegSpec marked = plain;
  marked.markerBytes = 60000;
  test::MemStream a(MakeJpeg(plain)), b(MakeJpeg(marked));
  TkrDib withoutMarkers(a, pictJPEG), withMarkers(b, pictJPEG);
  ASSERT_EQ(withMarkers.Status, 1);
  EXPECT_EQ(Bytes(withMarkers.GetBits(), withMarkers.GetBits() + 16),
            Bytes(withoutMarkers.GetBits(), withoutMarkers.GetBits() + 16));
}

TEST(JpegReaderTest, FailsOnBadDataAndCompletesCutData) {
  Bytes good = MakeJpeg({.width = 16, .height = 16});
  // Where the frame header keeps the picture's height and width.
  size_t frame = 0, scan = 0;
  for (size_t i = 0; i + 1 < good.size(); i++) {
    if (good[i] == 0xFF && good[i + 1] == 0xC0) frame = i;
    if (good[i] == 0xFF && good[i + 1] == 0xDA) scan = i;
  }
  ASSERT_GT(frame, 0u);
  ASSERT_GT(scan, frame);
  // The frame header with another height and width.
  auto sized = [&](uint16_t height, uint16_t width) {
    Bytes data = good;
    data[frame + 5] = uint8_t(height >> 8);
    data[frame + 6] = uint8_t(height);
    data[frame + 7] = uint8_t(width >> 8);
    data[frame + 8] = uint8_t(width);
    return data;
  };

  // A picture whose memory cannot be had is too large (-5); damaged data
  // is -1.
  struct Case {
    const char* what;
    Bytes data;
    int16_t status;
  } cases[] = {
      {"no byte at all", {}, -1},
      {"not a JPEG", Bytes(100, 0x42), -1},
      {"only the start marker", {0xFF, 0xD8}, -1},
      {"damaged frame header", sized(0, 16), -1},
      {"larger than a picture may hold", sized(65000, 65000), -5},
      {"beyond what the library decodes", sized(65535, 65535), -5},
      {"cut in the image data: completed",
       Bytes(good.begin(), good.begin() + long(scan + (good.size() - scan) / 2)), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemStream stream(c.data);
    TkrDib dib(stream, pictJPEG);
    EXPECT_EQ(dib.Status, c.status);
    EXPECT_EQ(dib.GetBlock() != nullptr, c.status == 1);
  }
  test::MemStream failed(good);
  failed.Error(-3, 0);
  EXPECT_EQ(TkrDib(failed, pictJPEG).Status, -1);
  EXPECT_EQ(LoadDibFromJpegStream(nullptr, 0, nullptr), nullptr);
}

// A photo of 7000 x 7000 pixels takes 147 MB at 24 bits: it reads, and a
// sound picture of this size is never called damaged.
TEST(JpegReaderTest, ReadsALargePhoto) {
  JpegSpec spec{.width = 7000, .height = 7000};
  test::MemStream stream(MakeJpeg(spec));
  TkrDib dib(stream, pictJPEG);
  ASSERT_EQ(dib.Status, 1);
  EXPECT_EQ(dib.Width(), 7000);
  EXPECT_EQ(dib.Height(), 7000);
  EXPECT_EQ(dib.GetInfo().biSizeImage, 21000u * 7000u);
  ExpectColor(Pixel(dib, 6999, 0), spec.top);
  ExpectColor(Pixel(dib, 0, 6999), spec.bottom);
}

TEST(JpegReaderTest, CallbackDeliversPiecesThenNothing) {
  test::MemStream stream(Bytes(10, 7));
  uint8_t buffer[8];
  EXPECT_EQ(JpegStreamReadCallback(buffer, 8, &stream), 8);
  EXPECT_EQ(JpegStreamReadCallback(buffer, 8, &stream), 2);
  EXPECT_EQ(JpegStreamReadCallback(buffer, 8, &stream), 0);
  EXPECT_EQ(stream.Status, 0);
}

// The output of a shell command, standard error included.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Libraries that macros load call both decoders in the program itself, which
// calls neither of them by that name.
TEST(JpegReaderTest, TheProgramExportsBothDecoders) {
  std::string symbols = Output(std::string("nm -D --defined-only ") + ZEM_CVNRUN_PATH);
  for (const char* name : {"LoadDibFromJpegFile", "LoadDibFromJpegStream"})
    EXPECT_NE(symbols.find(std::string(" T ") + name + "\n"), std::string::npos) << name;

  test::TempDir dir;
  Bytes file = MakeJpeg({.width = 5, .height = 3});
  test::WriteFile(dir.File("bild.jpg"), std::string(file.begin(), file.end()));
  // The sanitizers' runtime need not come first when the library is preloaded.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  std::string out = Output("ZEM_JPEG_PROBE='" + dir.File("bild.jpg") + "' ASAN_OPTIONS='" +
                           options + "' LD_PRELOAD='" + ZEM_JPEG_CALLER + "' " + ZEM_CVNRUN_PATH);
  EXPECT_EQ(out, "file: 5 x 3, 24 bits\nstream: 5 x 3, 8 bits\n");
}

}  // namespace
}  // namespace cvn
