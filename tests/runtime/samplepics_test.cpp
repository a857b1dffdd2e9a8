// The sample's GIF and JPEG: the program's readers and an outside decoder
// take them, the sample's logos show them, and a picture column keeps the
// JPEG embedded and the GIF linked.
#include "samplepics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/datasource/datasrc.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/imaging/krdib.h"
#include "runtime/imaging/krpicture.h"
#include "testtables.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn {
namespace {

class SamplePicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string what;
    // A fatal failure here makes the test body be skipped; what then tells which step failed.
    ASSERT_TRUE(zem::sample::WriteSamplePictures(dir.path(), what)) << what;
  }
  std::string File(const char* name) { return dir.File(name); }

  test::TempDir dir;
};

TEST_F(SamplePicturesTest, TheReadersTakeBothPictures) {
  struct Case {
    const char* file;
    int type;
    int32_t width, height;
    uint16_t bits;
  } cases[] = {{zem::sample::kSampleGif, pictGIF, 64, 48, 8},
               {zem::sample::kSampleJpeg, pictJPEG, 96, 64, 24}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetPictureTypeOfFile(File(c.file).c_str()), c.type) << c.file;
    TkrFileStream in(File(c.file).c_str(), TkrFileStream::kRead);
    TkrDib dib(in, int16_t(c.type));
    // An assertion, since the sizes and the header read below mean nothing unless loading
    // succeeded.
    ASSERT_EQ(dib.Status, 1) << c.file;
    EXPECT_EQ(dib.Width(), c.width) << c.file;
    EXPECT_EQ(dib.Height(), c.height) << c.file;
    EXPECT_EQ(dib.GetInfo().biBitCount, c.bits) << c.file;
    std::unique_ptr<TkrGraphic> graphic(MakeGraphicFromFile(File(c.file).c_str()));
    EXPECT_NE(graphic, nullptr) << c.file;
  }
  // The GIF's diagonal is black on its bands.
  TkrFileStream in(File(zem::sample::kSampleGif).c_str(), TkrFileStream::kRead);
  TkrDib gif(in, pictGIF);
  const uint8_t* rows = gif.GetBits();
  // Bitmap rows are padded to four bytes; 64 pixels of 8 bits fill 64 bytes, so no padding is
  // needed.
  const int stride = 64;
  // The top row is stored last, at byte 47 * 64 = 3008.
  const uint8_t* top = rows + (48 - 1) * stride;  // bottom-up
  // The values are palette indexes: the first pixel lies on the diagonal, the one at column 20 on
  // a band.
  EXPECT_EQ(top[0], 7);
  EXPECT_EQ(top[20], 2);
  if (test::HaveProgram("djpeg"))
    EXPECT_EQ(std::system(("djpeg '" + File(zem::sample::kSampleJpeg) + "' > /dev/null").c_str()),
              0);
  if (test::HaveProgram("giftopnm"))
    EXPECT_EQ(
        std::system(("giftopnm '" + File(zem::sample::kSampleGif) + "' > /dev/null 2>&1").c_str()),
        0);
}

TEST_F(SamplePicturesTest, LogosShowThem) {
  TZemMask mask(1, nullptr);
  TMaskPage* page = mask.PageAt(0);
  zem::sample::AddSampleLogos(*page, dir.path(), 100, 200);
  ASSERT_EQ(page->Count, 2);
  for (int i = 0; i < 2; i++) {
    auto* logo = dynamic_cast<TLogoField*>(page->ElementAt(i));
    ASSERT_NE(logo, nullptr);
    EXPECT_NE(logo->Picture.GetGraphic(), nullptr) << i;
    // The logos stand side by side, 450 apart: left edges at 100 and 550.
    EXPECT_EQ(logo->Rect.left, 100 + 450 * i);
  }
}

TEST_F(SamplePicturesTest, APictureColumnKeepsThem) {
  // Called for each column with numbers from 1: the first is the name with 20 characters, the
  // second the picture column, which needs no size.
  auto fill = [](int16_t n, ZemFieldSpec* spec, int32_t) -> int16_t {
    std::strcpy(spec->name, n == 1 ? "Name" : "Bild");
    spec->type = n == 1 ? 1 : 11;
    spec->size = n == 1 ? 20 : 0;
    return 0;
  };
  ASSERT_EQ(ZemRltnCreate(File("BILDER.DAT").c_str(), "", 0, 2, 2, fill, 0, 0), 0);
  int8_t relation = ZemRltnOpen(File("BILDER.DAT").c_str(), "", 0, -1);
  // A relation number is positive, so zero or less means that opening failed.
  ASSERT_GT(relation, 0);
  {
    // The block ends the data source, the stream and the blob before the relations are closed.
    TZemDataSource source{uint8_t(relation)};
    ASSERT_EQ(source.Append(), 0);
    char msg[256];
    ASSERT_EQ(source.SetStr("Name", "Logo", msg, 255), 0);
    ASSERT_EQ(source.Post(), 0);
    // The last argument chooses the way of storing: true puts the file's bytes into the column,
    // false only links to its path.
    ASSERT_EQ(zem::sample::StoreSamplePicture(source, "Bild", File(zem::sample::kSampleJpeg), true),
              0);
    int32_t format = 0;
    std::unique_ptr<TkrStream> stream(source.OpenBlobStream("Bild", format));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(format, pictJPEG);
    // The stream need not stand at its beginning, so only the bytes from its position to the end
    // are counted and read.
    std::string bytes(size_t(stream->GetSize() - stream->GetPos()), '\0');
    stream->Read(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(bytes, test::ReadFile(File(zem::sample::kSampleJpeg)));

    // Stored over the JPEG in the same record, so format, embedding and path must all change to
    // those of the link.
    ASSERT_EQ(zem::sample::StoreSamplePicture(source, "Bild", File(zem::sample::kSampleGif), false),
              0);
    std::unique_ptr<TBlob> blob(source.GetBlob("Bild"));
    EXPECT_EQ(blob->Format, pictGIF);
    EXPECT_FALSE(blob->Embedded);
    EXPECT_EQ(blob->Path, File(zem::sample::kSampleGif));
  }
  ZemRltnCloseAll();
}

}  // namespace
}  // namespace cvn
