// Memo and picture values of the engine data source over a real table: the
// pending values of an edit, their writing by Post in the blob column's
// format, and the readers of that format.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "datasource/data_tables.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"

namespace cvn::testing {
namespace {

// A memo value as a control hands it over.
class Memo : public TDataSource::IMemoView {
 public:
  explicit Memo(std::string text) : text_(std::move(text)) {}
  void WriteMemo(TkrStream& stream) override {
    TFormattedText(text_.c_str(), 80).SaveToStream(stream, false);
  }

 private:
  std::string text_;
};

std::string Text(TFormattedText* text) {
  std::unique_ptr<TFormattedText> owned(text);
  std::string all;
  for (int32_t i = 0; i < owned->GetLineCount(); i++) all += owned->GetLine(i)->Text;
  return all;
}

std::string ReadAll(TkrStream& stream) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    int32_t rest = stream.GetSize() - stream.GetPos();
    if (rest <= 0 || stream.Status != 0) break;
    int32_t n = std::min<int32_t>(rest, int32_t(sizeof buffer));
    stream.Read(buffer, n);
    bytes.append(buffer, size_t(n));
  }
  return bytes;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class MemoBlobTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    h_ = MakeTable(dir_, "KARTEI.DAT", {{1, "Name", 20}, {7, "Notiz"}, {11, "Bild"}});
    source_ = std::make_unique<TZemDataSource>(uint8_t(h_));
    ASSERT_TRUE(source_->IsOpen());
    char msg[256];
    ASSERT_EQ(source_->Append(), 0);
    ASSERT_EQ(source_->SetStr("Name", "Albers", msg, 255), 0);
    ASSERT_EQ(source_->Post(), 0);
  }
  void TearDown() override {
    source_.reset();
    EngineTest::TearDown();
  }
  // The bytes of the record's picture column as the engine holds them.
  std::string Column(const char* name = "Bild") {
    int8_t cursor = source_->GetTableHandle();
    int32_t n = ZemTableInitGetBlob(cursor, name);
    std::string bytes(size_t(std::max(n, 0)), '\0');
    if (n > 0) ZemTableGetBlobBlock(bytes.data(), int16_t(n));
    ZemTableDoneGetBlob();
    return bytes;
  }
  // Sets the blob in an edit and posts it.
  void PostBlob(TBlob& blob) {
    ASSERT_EQ(source_->Edit(), 0);
    source_->SetBlobObject("Bild", &blob);
    ASSERT_EQ(source_->Post(), 0);
  }

  int8_t h_ = 0;
  std::unique_ptr<TZemDataSource> source_;
};

TEST_F(MemoBlobTest, MemosWaitForThePostOfAnEdit) {
  RecordingView view;
  source_->AttachView(&view);
  Memo first("Erste Zeile\r\nzweite Zeile");
  // Posting while browsing forgets the value without writing it.
  source_->SetMemoObject("Notiz", &first);
  EXPECT_TRUE(source_->IsMemoObject("Notiz", &first));
  EXPECT_EQ(view.Take(), Log{"FieldChanged(2)"});
  EXPECT_EQ(source_->Post(), 0);
  EXPECT_FALSE(source_->IsMemoObject("Notiz", &first));
  EXPECT_EQ(Text(source_->GetMemoText("Notiz")), "");

  ASSERT_EQ(source_->Edit(), 0);
  char text[32];
  EXPECT_STREQ(source_->GetStr("Notiz", text, 31), "");
  source_->SetMemoObject("Notiz", &first);
  EXPECT_STREQ(source_->GetStr("Notiz", text, 31), "Memo");
  // The pending value is what the memo reads while it waits.
  EXPECT_EQ(Text(source_->GetMemoText("Notiz")), "Erste Zeile\r\nzweite Zeile");
  ASSERT_EQ(source_->Post(), 0);
  EXPECT_EQ(Text(source_->GetMemoText("Notiz")), "Erste Zeile\r\nzweite Zeile");
  source_->DetachView(&view);

  // Nothing is kept for a column that is not a memo.
  Memo other("x");
  source_->SetMemoObject("Name", &other);
  source_->SetMemoObject("Fehlt", &other);
  EXPECT_FALSE(source_->IsMemoObject("Name", &other));
}

TEST_F(MemoBlobTest, PendingValuesSurviveAContinuousReadOfAnEdit) {
  Memo memo("bleibt");
  TBlob blob(1, false, dir_.File("A.BMP").c_str(), nullptr);
  ASSERT_EQ(source_->Edit(), 0);
  source_->SetMemoObject("Notiz", &memo);
  source_->SetBlobObject("Bild", &blob);
  source_->StartContinousRead();
  EXPECT_EQ(source_->GetState(), kStateBrowse);
  EXPECT_EQ(source_->Post(), 0);
  source_->EndContinousRead();
  EXPECT_TRUE(source_->IsMemoObject("Notiz", &memo));
  EXPECT_TRUE(source_->IsBlobObject("Bild", &blob));
  ASSERT_EQ(source_->Post(), 0);
  EXPECT_EQ(Text(source_->GetMemoText("Notiz")), "bleibt");
  EXPECT_EQ(Column().size(), 2u + 2u + 5u);

  // Cancel forgets them.
  ASSERT_EQ(source_->Edit(), 0);
  source_->SetMemoObject("Notiz", &memo);
  source_->Cancel();
  EXPECT_FALSE(source_->IsMemoObject("Notiz", &memo));
}

TEST_F(MemoBlobTest, LinkedFilesAreStoredRelativeToTheTablesDirectory) {
  ASSERT_EQ(mkdir(dir_.File("PICS").c_str(), 0755), 0);
  std::ofstream(dir_.File("PICS/A.BMP")) << "BM";
  TBlob blob(1, false, dir_.File("PICS/A.BMP").c_str(), nullptr);
  ASSERT_EQ(source_->Edit(), 0);
  source_->SetBlobObject("Bild", &blob);
  char text[32];
  EXPECT_STREQ(source_->GetStr("Bild", text, 31), "Blob");
  std::unique_ptr<TBlob> pending(source_->GetBlob("Bild"));
  EXPECT_NE(pending.get(), &blob);
  EXPECT_EQ(pending->Path, blob.Path);
  ASSERT_EQ(source_->Post(), 0);

  std::string stored = Column();
  EXPECT_EQ(stored, std::string("\x01\x00\x0A\x00PICS\\A.BMP", 14));
  std::unique_ptr<TBlob> back(source_->GetBlob("Bild"));
  EXPECT_EQ(back->Format, 1);
  EXPECT_FALSE(back->Embedded);
  EXPECT_EQ(back->Path, dir_.File("PICS/A.BMP"));
  EXPECT_EQ(back->Picture, nullptr);
  int32_t format = 0;
  std::unique_ptr<TkrStream> stream(source_->OpenBlobStream("Bild", format));
  ASSERT_TRUE(stream);
  EXPECT_EQ(format, 1);
  EXPECT_EQ(ReadAll(*stream), "BM");

  // A stored path in another letter case still finds the file.
  TBlob lower(1, false, dir_.File("PICS/a.bmp").c_str(), nullptr);
  PostBlob(lower);
  back.reset(source_->GetBlob("Bild"));
  EXPECT_EQ(back->Path, dir_.File("PICS/A.BMP"));

  // A value with neither file nor picture empties the column.
  TBlob empty(0, true, nullptr, nullptr);
  PostBlob(empty);
  EXPECT_EQ(Column(), "");
  EXPECT_EQ(source_->OpenBlobStream("Bild", format), nullptr);
  back.reset(source_->GetBlob("Bild"));
  EXPECT_EQ(back->Format, 0);
  EXPECT_TRUE(back->Embedded);
}

TEST_F(MemoBlobTest, EmbeddedFilesComeBackByteForByte) {
  // A JPEG made by an independent encoder.
  std::string ppm = dir_.File("p.ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n16 8\n255\n";
    for (int i = 0; i < 16 * 8; i++) out << char(i * 2) << char(255 - i) << char(i % 7 * 30);
  }
  std::string jpeg = dir_.File("foto.jpg");
  ASSERT_EQ(std::system(("cjpeg -quality 90 '" + ppm + "' > '" + jpeg + "'").c_str()), 0);
  TBlob blob(6, true, jpeg.c_str(), nullptr);
  PostBlob(blob);
  std::string file = FileBytes(jpeg);
  EXPECT_EQ(Column(), std::string("\x0C\x00", 2) + file);

  int32_t format = 0;
  std::unique_ptr<TkrStream> stream(source_->OpenBlobStream("Bild", format));
  ASSERT_TRUE(stream);
  EXPECT_EQ(format, 6);
  std::string back = dir_.File("back.jpg");
  std::ofstream(back, std::ios::binary) << ReadAll(*stream);
  stream.reset();
  EXPECT_EQ(std::system(("cmp -s '" + jpeg + "' '" + back + "'").c_str()), 0);
  EXPECT_EQ(std::system(("djpeg '" + back + "' > /dev/null").c_str()), 0);
}

TEST_F(MemoBlobTest, AFileThatCannotBeReadFailsThePostAndKeepsTheColumn) {
  ASSERT_EQ(mkdir(dir_.File("PICS").c_str(), 0755), 0);
  TBlob linked(1, false, dir_.File("PICS/A.BMP").c_str(), nullptr);
  PostBlob(linked);
  std::string before = Column();
  ASSERT_FALSE(before.empty());

  TBlob missing(6, true, dir_.File("fehlt.jpg").c_str(), nullptr);
  ASSERT_EQ(source_->Edit(), 0);
  source_->SetBlobObject("Bild", &missing);
  EXPECT_THROW(source_->Post(), XDataSource);
  EXPECT_EQ(source_->GetState(), kStateEdit);
  source_->Cancel();
  EXPECT_EQ(Column(), before);
}

// A new record is untouched only while its content is what the append put
// there. Memos and pictures show texts that do not tell what they hold, so
// their content decides: a memo handed back with the text it began with is
// no change, one rewritten or written straight into the record (as a
// program writes it) is; a picture alike.
TEST_F(MemoBlobTest, ANewRecordIsUntouchedByItsContentNotByItsShownTexts) {
  std::ofstream(dir_.File("A.BMP")) << "BM";
  int8_t cursor = source_->GetTableHandle();
  ASSERT_EQ(source_->Append(), 0);
  std::string start = Text(source_->GetMemoText("Notiz"));
  EXPECT_TRUE(source_->IsUntouchedNew());
  Memo same(start);
  source_->SetMemoObject("Notiz", &same);
  EXPECT_TRUE(source_->IsUntouchedNew()) << "the memo holds the text it began with";
  Memo rewritten("Neu geschrieben");
  source_->SetMemoObject("Notiz", &rewritten);
  EXPECT_FALSE(source_->IsUntouchedNew());
  source_->SetMemoObject("Notiz", nullptr);
  ASSERT_EQ(ZemTableInitPutMemo(cursor, "Notiz"), 0);
  ZemTablePutMemoBlock("Geschrieben", 11);
  ASSERT_EQ(ZemTableDonePutMemo(cursor, "Notiz"), 0);
  EXPECT_FALSE(source_->IsUntouchedNew()) << "a memo written into the record";
  source_->Cancel();

  ASSERT_EQ(source_->Append(), 0);
  EXPECT_TRUE(source_->IsUntouchedNew());
  TBlob none(0, true, nullptr, nullptr);
  source_->SetBlobObject("Bild", &none);
  EXPECT_TRUE(source_->IsUntouchedNew()) << "an empty picture handed over";
  TBlob linked(1, false, dir_.File("A.BMP").c_str(), nullptr);
  source_->SetBlobObject("Bild", &linked);
  EXPECT_FALSE(source_->IsUntouchedNew());
  TBlob missing(6, true, dir_.File("fehlt.jpg").c_str(), nullptr);
  source_->SetBlobObject("Bild", &missing);
  EXPECT_FALSE(source_->IsUntouchedNew()) << "a picture whose bytes cannot be read";
  source_->SetBlobObject("Bild", nullptr);
  ASSERT_EQ(ZemTableInitPutBlob(cursor, "Bild", 4), 0);
  ZemTablePutBlobBlock("\x02\x00BM", 4);
  ASSERT_EQ(ZemTableDonePutBlob(cursor, "Bild"), 0);
  EXPECT_FALSE(source_->IsUntouchedNew()) << "a picture written into the record";
  source_->Cancel();
}

// Pending values go to their column through its number ("$2"), so that a
// column named like a function of the expressions is written all the same; the readers take either
// address.
TEST_F(MemoBlobTest, ColumnsAreReachedThroughTheirNumber) {
  source_.reset();
  int8_t h = MakeTable(dir_, "NOTIZEN.DAT", {{1, "Name", 20}, {7, "Max"}, {11, "Abs"}});
  source_ = std::make_unique<TZemDataSource>(uint8_t(h));
  ASSERT_TRUE(source_->IsOpen());
  ASSERT_EQ(source_->Append(), 0);
  char msg[256];
  ASSERT_EQ(source_->SetStr("Name", "Albers", msg, 255), 0);
  Memo memo("lang");
  source_->SetMemoObject("Max", &memo);
  TBlob blob(1, false, dir_.File("A.BMP").c_str(), nullptr);
  source_->SetBlobObject("$3", &blob);
  EXPECT_TRUE(source_->IsBlobObject("Abs", &blob));
  ASSERT_EQ(source_->Post(), 0);

  for (const char* name : {"Max", "$2"})
    EXPECT_EQ(Text(source_->GetMemoText(name)), "lang") << name;
  for (const char* name : {"Abs", "$3"}) {
    std::unique_ptr<TBlob> back(source_->GetBlob(name));
    EXPECT_EQ(back->Path, dir_.File("A.BMP")) << name;
    int32_t format = 0;
    std::unique_ptr<TkrStream> stream(source_->OpenBlobStream(name, format));
    EXPECT_EQ(format, 1) << name;
  }
  EXPECT_EQ(Column("$3"), std::string("\x01\x00\x05\x00"
                                      "A.BMP",
                                      9));
  char text[32];
  EXPECT_STREQ(source_->GetStr("$1", text, 31), "Albers");
  // Numbers outside the columns name none.
  for (const char* name : {"$0", "$4", "$", "$2x"}) EXPECT_EQ(source_->GetFieldNo(name), 0) << name;
}

}  // namespace
}  // namespace cvn::testing
