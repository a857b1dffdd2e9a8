// Graphics and pictures: the picture-type tables, graphics read from streams
// and files, deep copies, linked pictures loaded on first use, the stored
// picture form, and a metafile picture rendered into an image.
#include "runtime/imaging/win/krgraphic.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <memory>
#include <string>

#include "engine/base/bytes.h"
#include "picbytes.h"
#include "platform/ui/dc.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::MemStream;

Bytes Bmp() {
  return test::MakeBmp({.width = 1, .height = 1, .bitCount = 24, .pixels = {1, 2, 3, 0}});
}

// A placeable metafile of 1 x 1 inch whose window 100 x 100 is filled black.
Bytes Wmf() {
  test::Wmf w(1);
  w.Rec(0x020C, {100, 100}).Brush(0, 0).Select(0).Rectangle(0, 0, 100, 100);
  Bytes b;
  for (int v : {0xCDD7, 0x9AC6, 0, 0, 0, 576, 576, 576, 0, 0, 0}) test::Put16(b, uint16_t(v));
  test::Append(b, w.Bits());
  return b;
}

TEST(PictureTypeTest, TablesAndFilters) {
  struct Case {
    const char* path;
    int type;
  } files[] = {{"picture.dib", 1}, {"PICTURE.BMP", 1},  {"a.pcx", 2}, {"C:\\KLANG.WAV", 3},
               {"x.Wmf", 4},       {"b.gif", 5},        {"c.jpg", 6}, {"x.jpeg", 0},
               {"noextension", 0}, {"dir.bmp/file", 0}, {nullptr, 0}};
  for (const Case& c : files) EXPECT_EQ(GetPictureTypeOfFile(c.path), c.type) << c.path;

  EXPECT_STREQ(GetPictureTypeExtension(0), ".*");
  EXPECT_STREQ(GetPictureTypeExtension(1), ".BMP");
  EXPECT_STREQ(GetPictureTypeExtension(6), ".JPG");
  EXPECT_STREQ(GetPictureTypeName(4), "Meta-Datei");
  EXPECT_STREQ(GetPictureTypeName(7), "Unbekanntes Format");
  EXPECT_STREQ(GetPictureTypeName(-1), "Unbekanntes Format");

  char buffer[400];
  BuildPictureFilter(buffer, sizeof buffer, 0);
  EXPECT_STREQ(buffer, "");
  BuildPictureFilter(buffer, sizeof buffer, 1 << 1 | 1 << 6);
  EXPECT_STREQ(buffer, "Bitmap (*.BMP)|*.BMP|JPEG-Bild (*.JPG)|*.JPG");
  BuildPictureFilter(buffer, sizeof buffer, -1);
  EXPECT_EQ(std::string(buffer).rfind("Bitmap (*.BMP)|*.BMP|Paintbrush-Bild", 0), 0u);
  EXPECT_TRUE(std::string(buffer).ends_with("JPEG-Bild (*.JPG)|*.JPG"));
  BuildPictureFilter(buffer, 12, -1);  // cut at the buffer, the last character dropped
  EXPECT_STREQ(buffer, "Bitmap (*.");
}

TEST(GraphicTest, StreamsClonesAndStoredPictures) {
  MemStream gif(test::MakeGif({.pixels = {0, 1, 2, 3, 0, 1}}));
  std::unique_ptr<TkrGraphic> g(LoadGraphicFromStream(gif, pictGIF));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Type, pictGIF);
  EXPECT_EQ(g->GetStatus(), 1);
  EXPECT_EQ(g->GetWidth(), 3);

  // A clone of a GIF graphic is a bitmap and outlives its source.
  std::unique_ptr<TkrGraphic> clone(ClonePicture(*g));
  g.reset();
  EXPECT_EQ(clone->Type, pictBitmap);
  EXPECT_EQ(clone->GetHeight(), 2);

  // An unreadable bitmap carries its status, also in a copy.
  MemStream junk(Bytes{'X', 'Y', 0, 0});
  std::unique_ptr<TkrGraphic> bad(LoadGraphicFromStream(junk, pictBitmap));
  EXPECT_LT(bad->GetStatus(), 0);
  EXPECT_EQ(bad->GetWidth(), 1);
  std::unique_ptr<TkrGraphic> badCopy(ClonePicture(*bad));
  EXPECT_EQ(badCopy->GetStatus(), bad->GetStatus());

  MemStream none(Bmp());
  EXPECT_EQ(LoadGraphicFromStream(none, pictSound), nullptr);
  EXPECT_EQ(LoadGraphicFromStream(none, 9), nullptr);
  TkrWMFGraphic empty;
  empty.Type = 0;
  EXPECT_THROW(ClonePicture(empty), xmsg);

  // Stored pictures: embedded bitmap (written as BMP whatever it was read
  // from), embedded metafile, embedded nothing, linked name.
  TkrPicture fromGif;
  fromGif.SetGraphic(clone.release());
  MemStream out;
  fromGif.Write(out);
  Bytes stored = out.Contents();
  ASSERT_GE(stored.size(), 7u);
  EXPECT_EQ(stored[0], 1);
  EXPECT_EQ(zem::LoadU32(stored.data() + 1), 1u);
  EXPECT_EQ(stored[5], 'B');
  MemStream back(stored);
  TkrPicture read;
  EXPECT_EQ(read.Read(back), 0);
  EXPECT_TRUE(read.Embedded);
  ASSERT_TRUE(read.GetGraphic());
  EXPECT_EQ(read.GetGraphic()->Type, pictBitmap);
  EXPECT_EQ(read.GetGraphic()->GetWidth(), 3);

  Bytes wmfPicture{1, 4, 0, 0, 0};
  test::Append(wmfPicture, Wmf());
  MemStream wmfIn(wmfPicture);
  TkrPicture meta;
  meta.Read(wmfIn);
  ASSERT_TRUE(meta.GetGraphic());
  EXPECT_EQ(meta.GetGraphic()->GetStatus(), 1);
  TkrPicture metaCopy(meta);
  MemStream wmfOut;
  metaCopy.Write(wmfOut);
  EXPECT_EQ(wmfOut.Contents().size(), wmfPicture.size());

  TkrPicture nothing;
  MemStream nothingOut;
  nothing.Write(nothingOut);
  EXPECT_EQ(nothingOut.Contents(), (Bytes{1, 0, 0, 0, 0}));
  MemStream nothingIn(nothingOut.Contents());
  nothing.Read(nothingIn);
  EXPECT_TRUE(nothing.Embedded);
  EXPECT_TRUE(nothing.IsEmpty());

  TkrPicture linked;
  linked.Name.Assign("BILDER\\LOGO.BMP");
  linked.Embedded = false;
  MemStream linkedOut;
  linked.Write(linkedOut);
  Bytes expected{0, 15, 0};
  for (const char* p = "BILDER\\LOGO.BMP"; *p; p++) expected.push_back(uint8_t(*p));
  EXPECT_EQ(linkedOut.Contents(), expected);
  MemStream linkedIn(expected);
  TkrPicture linkedRead;
  linkedRead.Read(linkedIn);
  EXPECT_FALSE(linkedRead.Embedded);
  EXPECT_STREQ(linkedRead.Name.c_str(), "BILDER\\LOGO.BMP");
}

TEST(GraphicTest, LinkedPicturesLoadOnFirstUse) {
  test::TempDir dir;
  Bytes bmp = Bmp();
  test::WriteFile(dir.File("logo.bmp"), std::string(bmp.begin(), bmp.end()));

  TkrPicture picture;
  picture.SetGraphic(nullptr);
  picture.Name.Assign(dir.File("logo.bmp").c_str());
  picture.Embedded = false;
  TkrGraphic* g = picture.GetGraphic();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->GetStatus(), 1);
  EXPECT_EQ(picture.GetGraphic(), g);

  // A missing bitmap stays cached with its negative status; an unknown
  // extension gives nothing and is tried again.
  TkrPicture missing;
  missing.Embedded = false;
  missing.Name.Assign(dir.File("fehlt.bmp").c_str());
  TkrGraphic* failed = missing.GetGraphic();
  ASSERT_TRUE(failed);
  EXPECT_LT(failed->GetStatus(), 0);
  EXPECT_EQ(missing.GetGraphic(), failed);
  TkrPicture unknown;
  unknown.Embedded = false;
  unknown.Name.Assign(dir.File("logo.txt").c_str());
  EXPECT_EQ(unknown.GetGraphic(), nullptr);
  test::WriteFile(dir.File("logo.txt"), std::string(bmp.begin(), bmp.end()));
  EXPECT_EQ(unknown.GetGraphic(), nullptr);
}

TEST(GraphicTest, RendersMetafilesFitted) {
  MemStream in(Wmf());
  std::unique_ptr<TkrGraphic> g(LoadGraphicFromStream(in, pictWMF));
  QImage image(200, 100, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    zem::ui::DC dc(&image);
    g->Render(dc, dc, PicRect{0, 0, 200, 100}, 1);
  }
  // Square picture, fitted: the left half at full height.
  EXPECT_EQ(image.pixel(50, 50), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(99, 99), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(100, 50), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace cvn
