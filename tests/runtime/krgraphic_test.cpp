// Graphics and pictures: the picture-type tables, graphics read from streams
// and files, deep copies, linked pictures loaded on first use, the stored
// picture form, a metafile picture rendered into an image, sound graphics,
// pictures through the clipboard, and object menus.
#include "runtime/imaging/win/krgraphic.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "picbytes.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"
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

// An image of the size in the colour with what draw puts on its DC.
QImage Drawn(int width, int height, Qt::GlobalColor background,
             const std::function<void(zem::ui::DC&)>& draw) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(background);
  zem::ui::DC dc(&image);
  draw(dc);
  return image;
}

TEST(GraphicTest, RendersMetafilesFitted) {
  MemStream in(Wmf());
  std::unique_ptr<TkrGraphic> g(LoadGraphicFromStream(in, pictWMF));
  QImage image = Drawn(200, 100, Qt::white, [&](zem::ui::DC& dc) {
    g->Render(dc, dc, PicRect{0, 0, 200, 100}, 1);
  });
  // Square picture, fitted: the left half at full height.
  EXPECT_EQ(image.pixel(50, 50), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(99, 99), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(100, 50), qRgb(255, 255, 255));
}

// A WAV sound of n silent 8-bit mono samples.
Bytes Wav(size_t samples) {
  return test::MakeWav(1, 8, Bytes(samples, 0x80));
}

TEST(GraphicTest, SoundGraphics) {
  Bytes wav = Wav(70000);
  MemStream in(wav);
  std::unique_ptr<TkrGraphic> sound(LoadGraphicFromStream(in, pictSound));
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->Type, pictSound);
  EXPECT_EQ(sound->GetStatus(), 1);
  EXPECT_EQ(sound->GetStoredSize(), int32_t(wav.size()));
  EXPECT_EQ(sound->GetWidth(), -1);
  EXPECT_EQ(sound->CopyToClipboard(), -1);
  EXPECT_EQ(sound->PasteFromClipboard(), -1);

  // The icon at its natural size in the corner, whatever the mode.
  QImage image = Drawn(100, 100, Qt::red, [&](zem::ui::DC& dc) {
    sound->Draw(dc, dc, PicRect{10, 10, 30, 30}, 2);
  });
  EXPECT_NE(image.pixel(10, 10), qRgb(255, 0, 0));
  EXPECT_NE(image.pixel(29, 29), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(30, 30), qRgb(255, 0, 0));

  // A clone holds its own sound and icon: both are freed once each.
  std::unique_ptr<TkrGraphic> clone(ClonePicture(*sound));
  EXPECT_EQ(clone->Type, pictSound);
  auto* copy = dynamic_cast<TkrSoundGraphic*>(clone.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->Sound, static_cast<TkrSoundGraphic*>(sound.get())->Sound);
  sound.reset();
  MemStream out;
  EXPECT_EQ(clone->Write(out), 0);
  EXPECT_EQ(out.Contents(), wav);
  clone.reset();

  // A sound that is not one is stored as no graphic, so that it cannot take
  // the fields after it.
  MemStream foreign(Bytes(16, 'x'));
  TkrPicture picture;
  picture.SetGraphic(LoadGraphicFromStream(foreign, pictSound));
  EXPECT_EQ(picture.GetGraphic()->GetStatus(), -3);
  MemStream stored;
  picture.Write(stored);
  EXPECT_EQ(stored.Contents(), (Bytes{1, 0, 0, 0, 0}));
}

TEST(GraphicTest, PicturesInsideLargerStreamsKeepTheFieldsAfterThem) {
  MemStream stream;
  TkrPicture wmf, wav;
  MemStream wmfIn(Wmf()), wavIn(Wav(300));
  wmf.SetGraphic(LoadGraphicFromStream(wmfIn, pictWMF));
  wav.SetGraphic(LoadGraphicFromStream(wavIn, pictSound));
  wmf.Write(stream);
  wav.Write(stream);
  stream.WriteInt16(4711);
  stream.WriteString("Feld nach den Bildern");
  stream.WriteInt16(-2);
  stream.Seek(0);

  TkrPicture wmfBack, wavBack;
  wmfBack.Read(stream);
  wavBack.Read(stream);
  ASSERT_TRUE(wmfBack.GetGraphic() && wavBack.GetGraphic());
  EXPECT_EQ(wmfBack.GetGraphic()->Type, pictWMF);
  EXPECT_EQ(wmfBack.GetGraphic()->GetStatus(), 1);
  EXPECT_EQ(wavBack.GetGraphic()->Type, pictSound);
  EXPECT_EQ(wavBack.GetGraphic()->GetStoredSize(), int32_t(Wav(300).size()));
  int32_t first = 0, last = 0;
  stream.ReadInt16(first);
  std::unique_ptr<char[]> text(stream.ReadString());
  stream.ReadInt16(last);
  EXPECT_EQ(stream.Status, 0);
  EXPECT_EQ(first, 4711);
  EXPECT_STREQ(text.get(), "Feld nach den Bildern");
  EXPECT_EQ(last, -2);
}

// Whatever a picture holds, its record ends where the next field begins: a
// metafile or a sound read from a file that ends before its header says, a
// bitmap graphic without a picture (stored as none).
TEST(GraphicTest, StoredPicturesEndWhereTheirRecordsSay) {
  Bytes wmf = Wmf(), wav = Wav(300);
  wmf[22 + 6] = uint8_t(wmf[22 + 6] + 50);
  wav[4] = uint8_t(wav[4] + 50);
  MemStream wmfFile(wmf), wavFile(wav);
  std::vector<std::unique_ptr<TkrGraphic>> graphics;
  graphics.emplace_back(LoadGraphicFromStream(wmfFile, pictWMF));
  graphics.emplace_back(LoadGraphicFromStream(wavFile, pictSound));
  graphics.emplace_back(new TkrDibGraphic(new TkrDib, pictBitmap));
  const int16_t status[] = {1, 1, 0};
  for (size_t i = 0; i < graphics.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(graphics[i]->GetStatus(), status[i]);
    TkrPicture picture;
    picture.SetGraphic(ClonePicture(*graphics[i]));
    MemStream stream;
    picture.Write(stream);
    stream.WriteInt16(4711);
    stream.Seek(0);
    TkrPicture back;
    back.Read(stream);
    int32_t field = 0;
    stream.ReadInt16(field);
    EXPECT_EQ(field, 4711);
    EXPECT_EQ(stream.Status, 0);
    EXPECT_EQ(back.GetGraphic() != nullptr, status[i] == 1);
  }
}

TEST(GraphicTest, PicturesThroughTheClipboard) {
  // A bitmap comes back with the same bytes, and other programs see an image.
  Bytes bmp = test::MakeBmp({.width = 3,
                             .height = 2,
                             .bitCount = 4,
                             .clrUsed = 2,
                             .colors = {0, 0, 0, 0, 255, 255, 255, 0},
                             .pixels = {0x01, 0x10, 0, 0, 0x11, 0x00, 0, 0}});
  MemStream bmpIn(bmp);
  TkrDibGraphic dib(bmpIn, pictBitmap);
  ASSERT_EQ(dib.GetStatus(), 1);
  EXPECT_EQ(dib.CopyToClipboard(), 1);
  EXPECT_EQ(zem::ui::ClipboardFormats().front(), zem::ui::kClipboardDib);
  EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(3, 2));
  std::unique_ptr<TkrGraphic> pastedBitmap(LoadGraphicFromClipboard());
  auto* pastedDib = dynamic_cast<TkrDibGraphic*>(pastedBitmap.get());
  ASSERT_TRUE(pastedDib);
  EXPECT_EQ(pastedDib->Type, pictBitmap);
  ASSERT_TRUE(pastedDib->Dib);
  EXPECT_EQ(Bytes(pastedDib->Dib->GetBlock(),
                  pastedDib->Dib->GetBlock() + pastedDib->Dib->GetBlockSize()),
            Bytes(dib.Dib->GetBlock(), dib.Dib->GetBlock() + dib.Dib->GetBlockSize()));

  // A metafile comes back as type 4 with the same bytes and extent.
  Bytes wmfBytes = Wmf();
  MemStream wmfIn(wmfBytes);
  TkrWMFGraphic wmf(wmfIn, pictWMF);
  EXPECT_EQ(wmf.CopyToClipboard(), 0);
  EXPECT_FALSE(QApplication::clipboard()->image().isNull());
  std::unique_ptr<TkrGraphic> pastedMeta(LoadGraphicFromClipboard());
  auto* pastedWmf = dynamic_cast<TkrWMFGraphic*>(pastedMeta.get());
  ASSERT_TRUE(pastedWmf);
  EXPECT_EQ(pastedWmf->Type, pictWMF);
  EXPECT_EQ(pastedWmf->Meta->Bits, wmf.Meta->Bits);
  EXPECT_EQ(pastedWmf->Meta->ExtentX, wmf.Meta->ExtentX);
  EXPECT_EQ(pastedWmf->Meta->ExtentY, 2540);
  MemStream original, written;
  wmf.Write(original);
  pastedWmf->Write(written);
  EXPECT_EQ(written.Contents(), original.Contents());

  // Pasting into a graphic of the other kind: a metafile graphic without a
  // metafile on the clipboard keeps its picture; a bitmap graphic without a
  // bitmap becomes empty.
  zem::ui::SetClipboardText("kein Bild");
  EXPECT_EQ(LoadGraphicFromClipboard(), nullptr);
  EXPECT_EQ(pastedWmf->PasteFromClipboard(), -1);
  EXPECT_EQ(pastedWmf->GetStatus(), 1);
  EXPECT_EQ(pastedDib->PasteFromClipboard(), 0);
  EXPECT_EQ(pastedDib->Type, pictNone);
  EXPECT_EQ(pastedDib->Dib, nullptr);

  // Pictures of other programs come as images of their own formats.
  QImage foreign(5, 4, QImage::Format_RGB32);
  foreign.fill(Qt::blue);
  QApplication::clipboard()->setImage(foreign);
  std::unique_ptr<TkrGraphic> pasted(LoadGraphicFromClipboard());
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->Type, pictBitmap);
  EXPECT_EQ(pasted->GetWidth(), 5);

  // The first picture format on offer wins.
  std::string placeable(wmfBytes.begin(), wmfBytes.end());
  std::string dibFile(bmp.begin(), bmp.end());
  zem::ui::SetClipboardData(
      {{zem::ui::kClipboardMetafile, placeable}, {zem::ui::kClipboardDib, dibFile}});
  pasted.reset(LoadGraphicFromClipboard());
  EXPECT_EQ(pasted->Type, pictWMF);
  zem::ui::SetClipboardData(
      {{zem::ui::kClipboardDib, dibFile}, {zem::ui::kClipboardMetafile, placeable}});
  pasted.reset(LoadGraphicFromClipboard());
  EXPECT_EQ(pasted->Type, pictBitmap);
}

TEST(GraphicTest, DevicePicturesCarryThePalette) {
  Bytes bmp = test::MakeBmp({.width = 2,
                             .height = 1,
                             .bitCount = 1,
                             .clrUsed = 2,
                             .colors = {0, 0, 255, 0, 0, 255, 0, 0},
                             .pixels = {0x40, 0, 0, 0}});
  MemStream in(bmp);
  TkrDib dib(in, pictBitmap);
  QImage scratch(1, 1, QImage::Format_RGB32);
  zem::ui::DC dc(&scratch);
  std::unique_ptr<TkrBitmap> bitmap(dib.CreateBitmap(dc));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Pixmap().size(), QSize(2, 1));
  QImage pixels = bitmap->Pixmap().toImage();
  EXPECT_EQ(pixels.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(pixels.pixel(1, 0), qRgb(0, 255, 0));
  ASSERT_TRUE(bitmap->GetPalette());
  EXPECT_EQ(bitmap->GetPalette()->colors.size(), 2u);
  ASSERT_TRUE(dc.GetPalette());  // selected into the DC
  EXPECT_EQ(dc.GetPalette()->colors, bitmap->GetPalette()->colors);
  EXPECT_EQ(TkrDib().CreateBitmap(dc), nullptr);
  EXPECT_EQ(TkrDib(int16_t(-5)).CreateBitmap(dc), nullptr);
}

class MenuOwner : public zem::ui::Window {
 public:
  bool EvCommand(int id) override {
    commands.push_back(id);
    return true;
  }
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override {
    if (enabler.Id() == 2) enabler.Enable(false);
  }
  std::vector<int> commands;
};

TEST(ObjectMenuTest, BuildsFromResourcesAndSendsTheChosenCommand) {
  zem::ui::ResourceModule module;
  using zem::ui::MenuItem;
  std::string bytes = MakeObjectMenuResource(
      {MenuItem::Command("&Kopieren", 1), MenuItem::Command("&L\xF6schen", 2),
       MenuItem::Separator(), MenuItem::Command("Abs&pielen", 0x1234)});
  EXPECT_EQ(bytes.substr(0, 12), std::string("&Kopieren\0\x01\0", 12));
  module.AddResource(kObjectMenuType, 11101, bytes);
  module.AddResource(kObjectMenuType, "LEER", std::string(1, '\0') + bytes);
  // Cut in the middle of an item's command id: the items before it stay.
  module.AddResource(kObjectMenuType, "KURZ", bytes.substr(0, 14));

  MenuOwner owner;
  owner.resize(200, 200);
  owner.show();
  struct Case {
    zem::ui::ResourceId id;
    std::vector<std::string> texts;
  } cases[] = {
      {11101, {"&Kopieren", "&L\u00F6schen", "", "Abs&pielen"}},
      {"leer", {}},
      {"fehlt", {}},
      {"KURZ", {"&Kopieren"}},
  };
  for (const Case& c : cases) {
    TObjectMenu menu(&owner, c.id, &module);
    std::vector<std::string> texts;
    for (QAction* action : menu.GetHandle()->actions())
      texts.push_back(action->isSeparator() ? "" : action->text().toStdString());
    EXPECT_EQ(texts, c.texts);
  }
  EXPECT_FALSE(TObjectMenu(&owner, "fehlt", &module).ShowAt(5, 5));

  TObjectMenu menu(&owner, 11101, &module);
  QMenu* shown = menu.GetHandle();
  QTimer::singleShot(0, [shown] {
    EXPECT_TRUE(shown->isVisible());
    QList<QAction*> actions = shown->actions();
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isEnabled());
    actions[3]->trigger();
    shown->close();
  });
  EXPECT_TRUE(menu.ShowAt(10, 20));
  EXPECT_EQ(owner.commands, std::vector<int>{0x1234});
}

}  // namespace
}  // namespace cvn
