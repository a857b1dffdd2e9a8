// Memo and blob transfer through the exports: blocks of any host size, the
// field spellings, the RAM text, and when old and new chains are freed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/base/ramtext.h"
#include "engine/context.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/zemtable.h"
#include "helpers/station_process.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::TempDir;

struct Spec {
  int16_t type;
  const char* name;
  int size = 0;
  const char* typeText = "";
};

std::vector<Spec>* gSpecs = nullptr;

int16_t FillSpec(int16_t n, ZemFieldSpec* s, int32_t) {
  const Spec& f = (*gSpecs)[size_t(n - 1)];
  std::strncpy(s->name, f.name, 40);
  std::strncpy(s->typeText, f.typeText, 255);
  s->type = f.type;
  s->size = int16_t(f.size);
  return 0;
}

class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    for (int c = 1; c <= 50; ++c) ZemTableDelete(int8_t(c));
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  int Create(const std::string& name, std::vector<Spec> specs) {
    gSpecs = &specs;
    EXPECT_EQ(
        ZemRltnCreate(dir_.File(name).c_str(), "", 0, 2, int16_t(specs.size()), FillSpec, 0, 0), 0);
    int h = ZemRltnOpen(dir_.File(name).c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    return h;
  }
  // ORT (memo "Notiz") and KUNDEN (memo "Notiz", picture "Bild", a number,
  // the RAM text field and a link to ORT); a cursor on KUNDEN.
  void OpenTables() {
    ort_ = Create("ORT.DAT", {{9, "Nr", 1, "Name"}, {1, "Name", 20}, {7, "Notiz"}});
    kunden_ = Create("KUNDEN.DAT", {{9, "Nr", 1, "Name"},
                                    {1, "Name", 20},
                                    {7, "Notiz"},
                                    {11, "Bild"},
                                    {3, "Zahl"},
                                    {7, "RAMTEXT"},
                                    {10, "Wohnort", 0, "ORT"}});
    c_ = ZemTableCreate(int8_t(kunden_));
    ASSERT_GT(c_, 0);
  }
  int16_t WriteMemo(const char* field, const std::string& text, int block = 256) {
    int16_t r = ZemTableInitPutMemo(int8_t(c_), field);
    if (r != 0) return r;
    for (size_t at = 0; at < text.size(); at += size_t(block)) {
      size_t n = std::min(size_t(block), text.size() - at);
      EXPECT_EQ(ZemTablePutMemoBlock(text.data() + at, int16_t(n)), 0);
    }
    return ZemTableDonePutMemo(int8_t(c_), field);
  }
  // The memo's text as the blocks deliver it; size gets the size announced.
  std::string ReadMemo(const char* field, int block, int32_t* size = nullptr,
                       std::vector<int>* blocks = nullptr) {
    int32_t announced = ZemTableInitGetMemo(int8_t(c_), field);
    if (size) *size = announced;
    std::string text;
    std::vector<char> buffer(static_cast<size_t>(block));
    for (;;) {
      int16_t n = ZemTableGetMemoBlock(buffer.data(), int16_t(block));
      if (blocks) blocks->push_back(n);
      if (n <= 0) break;
      text.append(buffer.data(), size_t(n));
    }
    ZemTableDoneGetMemo();
    return text;
  }
  int16_t WriteBlob(const char* field, const std::string& data, int block) {
    int16_t r = ZemTableInitPutBlob(int8_t(c_), field, int32_t(data.size()));
    if (r != 0) return r;
    for (size_t at = 0; at < data.size(); at += size_t(block)) {
      size_t n = std::min(size_t(block), data.size() - at);
      EXPECT_EQ(ZemTablePutBlobBlock(data.data() + at, int16_t(n)), 0);
    }
    return ZemTableDonePutBlob(int8_t(c_), field);
  }
  std::string ReadBlob(const char* field, int block) {
    int32_t length = ZemTableInitGetBlob(int8_t(c_), field);
    std::string data;
    std::vector<char> buffer(static_cast<size_t>(block));
    while (int32_t(data.size()) < length) {
      int16_t n = ZemTableGetBlobBlock(buffer.data(), int16_t(block));
      if (n <= 0) break;
      data.append(buffer.data(), size_t(n));
    }
    ZemTableDoneGetBlob();
    return data;
  }
  // Appends a customer with a memo and a blob; answers its record number.
  int32_t AppendWith(const std::string& memo, const std::string& blob) {
    EXPECT_EQ(ZemTableAppend(int8_t(c_)), 0);
    EXPECT_EQ(ZemTableSetStr(int8_t(c_), "Name", "Meier"), 0);
    if (!memo.empty()) EXPECT_EQ(WriteMemo("Notiz", memo), 0);
    if (!blob.empty()) EXPECT_EQ(WriteBlob("Bild", blob, 4096), 0);
    EXPECT_EQ(ZemTableAppendConfirm(int8_t(c_)), 0);
    return ZemTableGetRecNo(int8_t(c_));
  }
  std::string FileBytes(const std::string& name) {
    std::ifstream in(dir_.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TempDir dir_;
  int ort_ = 0;
  int kunden_ = 0;
  int c_ = 0;
};

// Lines of words separated by CR LF; one line is longer than the memo layer
// keeps (it wraps at a blank, and the wrap reads back as that blank).
std::string SampleText(size_t size) {
  std::string text;
  std::mt19937 random(7);
  while (text.size() < size) {
    text += "Wort" + std::to_string(random() % 1000);
    text += (random() % 9 == 0) ? "\r\n" : " ";
  }
  text.resize(size);
  while (text.back() == ' ' || text.back() == '\r' || text.back() == '\n') text.back() = 'x';
  return text;
}

TEST_F(MemoTest, MemosInBlocksOfAnyHostSize) {
  OpenTables();
  const std::string text =
      SampleText(5000) + "\r\n" + std::string(100, 'y') + " " + std::string(30, 'z');
  ASSERT_EQ(AppendWith(text, ""), 1);
  for (int block : {1, 7, 256, 1000, 32767}) {
    int32_t size = 0;
    ASSERT_EQ(ReadMemo("Notiz", block, &size), text) << block;
    EXPECT_EQ(size, int32_t(text.size()));
  }
  // Written in blocks of every size, the text reads back the same.
  ASSERT_EQ(ZemTableEdit(int8_t(c_)), 0);
  for (int block : {1, 3, 70, 32767}) {
    ASSERT_EQ(WriteMemo("Notiz", text, block), 0);
    EXPECT_EQ(ReadMemo("Notiz", 512), text) << block;
  }
  ASSERT_EQ(ZemTableEditConfirm(int8_t(c_)), 0);

  // 1000 bytes in blocks of 256: 256, 256, 256, 232, then 0.
  ASSERT_EQ(ZemTableEdit(int8_t(c_)), 0);
  ASSERT_EQ(WriteMemo("Notiz", SampleText(1000)), 0);
  std::vector<int> blocks;
  ReadMemo("Notiz", 256, nullptr, &blocks);
  EXPECT_EQ(blocks, (std::vector<int>{256, 256, 256, 232, 0}));
  ASSERT_EQ(ZemTableEditConfirm(int8_t(c_)), 0);
  EXPECT_EQ(CheckMemoFile(kunden_), 0);
}

TEST_F(MemoTest, FieldsNamedForATransfer) {
  OpenTables();
  // Block number 0: size 0 and no blocks.
  ASSERT_EQ(ZemTableAppend(int8_t(c_)), 0);
  std::vector<int> blocks;
  int32_t size = -1;
  EXPECT_EQ(ReadMemo("Notiz", 10, &size, &blocks), "");
  EXPECT_EQ(size, 0);
  EXPECT_EQ(blocks, std::vector<int>{0});
  EXPECT_EQ(ZemTableInitGetMemo(int8_t(c_), "Zahl"), -23);
  EXPECT_EQ(ZemTableInitGetMemo(int8_t(c_), "Bild"), -23);
  EXPECT_EQ(ZemTableInitGetBlob(int8_t(c_), "Notiz"), -23);
  EXPECT_EQ(ZemTableInitPutMemo(int8_t(c_), "Nichts"), -7);
  EXPECT_EQ(ZemTableInitPutBlob(int8_t(c_), "Zahl", 10), -23);
  EXPECT_EQ(ZemTableInitGetMemo(int8_t(44), "Notiz"), -101);
  EXPECT_EQ(ZemTableDonePutMemo(int8_t(c_), "Notiz"), -25);  // nothing begun
  EXPECT_EQ(ZemTableDonePutBlob(int8_t(c_), "Bild"), -25);

  // The RAM text: written and read through a field named "RAMTEXT"; the
  // record keeps no block number for it.
  ASSERT_EQ(WriteMemo("RAMTEXT", "eins\r\nzwei"), 0);
  EXPECT_EQ(ReadMemo("RAMTEXT", 3), "eins\r\nzwei");
  char text[20];
  ASSERT_EQ(ZemTableGetStr(int8_t(c_), "RAMTEXT", text, 19), 0);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(ZemTableAppendCancel(int8_t(c_)), 0);

  // A linked memo field: "ORT_Notiz-" is "ORT.Notiz", read from ORT's record.
  int o = ZemTableCreate(int8_t(ort_));
  std::swap(o, c_);
  ASSERT_EQ(ZemTableAppend(int8_t(c_)), 0);
  ASSERT_EQ(ZemTableSetStr(int8_t(c_), "Name", "Bonn"), 0);
  ASSERT_EQ(WriteMemo("Notiz", "am Rhein"), 0);
  ASSERT_EQ(ZemTableAppendConfirm(int8_t(c_)), 0);
  std::swap(o, c_);
  for (const char* name : {"ORT.Notiz", "ORT_Notiz-"}) {
    EXPECT_EQ(ReadMemo(name, 5, &size), "am Rhein") << name;
    EXPECT_EQ(size, 8);
  }
  EXPECT_EQ(ZemTableInitGetMemo(int8_t(c_), "ORT_Notiz"), -7);  // no "-": not rewritten
}

TEST_F(MemoTest, BlobsWrittenAndReadBackByteForByte) {
  OpenTables();
  std::string data(300000, '\0');
  std::mt19937 random(3);
  for (char& b : data) b = char(random());
  ASSERT_EQ(AppendWith("", "x"), 1);
  ASSERT_EQ(ZemTableEdit(int8_t(c_)), 0);
  const std::string before = FileBytes("KUNDEN.DAT");
  ASSERT_EQ(WriteBlob("Bild", data, 32767), 0);
  // A new block number in the cursor's record; the table file not yet touched.
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c_)), 1);
  EXPECT_EQ(FileBytes("KUNDEN.DAT"), before);
  ASSERT_EQ(ZemTableEditConfirm(int8_t(c_)), 0);
  EXPECT_NE(FileBytes("KUNDEN.DAT"), before);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c_), 1), 1);
  for (int block : {1000, 32767}) EXPECT_TRUE(ReadBlob("Bild", block) == data) << block;
  EXPECT_EQ(ReadBlob("Bild", 1).size(), 300000u);  // one byte a block, the whole way
  EXPECT_EQ(CheckBlobFile(kunden_), 0);
  // Fewer bytes than announced: the field keeps its blob.
  ASSERT_EQ(ZemTableEdit(int8_t(c_)), 0);
  ASSERT_EQ(ZemTableInitPutBlob(int8_t(c_), "Bild", 100), 0);
  ASSERT_EQ(ZemTablePutBlobBlock("abc", 3), 0);
  EXPECT_EQ(ZemTableDonePutBlob(int8_t(c_), "Bild"), -25);
  EXPECT_TRUE(ReadBlob("Bild", 4096) == data);
  ASSERT_EQ(ZemTableEditCancel(int8_t(c_)), 0);
  EXPECT_EQ(CheckBlobFile(kunden_), 0);
}

// Chains replaced during an edit are freed only when the edit is stored; a
// cancel frees the new ones, and no later write takes the old ones' blocks.
TEST_F(MemoTest, OldChainsStayUntilTheConfirm) {
  OpenTables();
  const std::string oldMemo = SampleText(600), oldBlob(5000, 'o');
  ASSERT_EQ(AppendWith(oldMemo, oldBlob), 1);
  ASSERT_EQ(ZemTableEdit(int8_t(c_)), 0);
  ASSERT_EQ(WriteMemo("Notiz", SampleText(900)), 0);
  ASSERT_EQ(WriteBlob("Bild", std::string(7000, 'n'), 1000), 0);
  ASSERT_EQ(ZemTableEditCancel(int8_t(c_)), 0);
  EXPECT_EQ(ReadMemo("Notiz", 100), oldMemo);
  EXPECT_TRUE(ReadBlob("Bild", 100) == oldBlob);
  EXPECT_EQ(CheckMemoFile(kunden_), 0);
  EXPECT_EQ(CheckBlobFile(kunden_), 0);
  // Later writes of other records share no block with record 1.
  ASSERT_EQ(AppendWith(SampleText(2000), std::string(9000, 'x')), 2);
  EXPECT_EQ(CheckMemoFile(kunden_), 0);
  EXPECT_EQ(CheckBlobFile(kunden_), 0);

  // Two transfers into one field before the confirm: the first one's chain
  // and the stored record's old chain are both freed.
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c_), 1), 1);
  ASSERT_EQ(ZemTableEdit(int8_t(c_)), 0);
  ASSERT_EQ(WriteMemo("Notiz", SampleText(700)), 0);
  ASSERT_EQ(WriteMemo("Notiz", "kurz"), 0);
  ASSERT_EQ(WriteBlob("Bild", std::string(3000, 'a'), 512), 0);
  ASSERT_EQ(WriteBlob("Bild", std::string(10, 'b'), 512), 0);
  ASSERT_EQ(ZemTableEditConfirm(int8_t(c_)), 0);
  EXPECT_EQ(ReadMemo("Notiz", 100), "kurz");
  EXPECT_EQ(ReadBlob("Bild", 100), std::string(10, 'b'));
  EXPECT_EQ(CheckMemoFile(kunden_), 0);
  EXPECT_EQ(CheckBlobFile(kunden_), 0);
  // An append whose memo is written twice and then cancelled leaves nothing.
  ASSERT_EQ(ZemTableAppend(int8_t(c_)), 0);
  ASSERT_EQ(WriteMemo("Notiz", SampleText(800)), 0);
  ASSERT_EQ(WriteMemo("Notiz", SampleText(300)), 0);
  ASSERT_EQ(ZemTableAppendCancel(int8_t(c_)), 0);
  EXPECT_EQ(CheckMemoFile(kunden_), 0);
}

// A begin that fails leaves the engine free: the dirty check answers, and
// another station gets the region lock of memo and blob files.
TEST_F(MemoTest, FailedBeginsLeaveNothingHeld) {
  ZemNetParams p;
  ZemGetDefaultNetParams(&p);
  p.stationId = 11;
  std::strcpy(p.sharedPaths, dir_.path().c_str());
  std::strcpy(p.workDirectory, dir_.File("work").c_str());
  ZemSetNetParams(&p);
  OpenTables();
  TZemTable& t = *Relation(kunden_);
  ASSERT_TRUE(t.net.shared);
  StationProcess other;
  ASSERT_EQ(other.Ask("params 22 Bernd " + dir_.path() + " -"), "ok");
  ASSERT_EQ(other.Ask("table " + dir_.path() + " KUNDEN.DAT 0"), "1");
  ASSERT_EQ(other.Ask("netopen 1").substr(0, 1), "0");

  t.memoFileDamaged = 1;
  t.blobFileDamaged = 1;
  EXPECT_EQ(ZemTableInitPutMemo(int8_t(c_), "Notiz"), -25);
  EXPECT_EQ(Ctx().frame.engineBusy, 0);
  CursorOf(c_)->dirty = 1;
  EXPECT_EQ(ZemTableIsDirty(int8_t(c_)), 1);
  EXPECT_EQ(ZemTableInitPutBlob(int8_t(c_), "Bild", 10), -25);
  // An end call on a cursor that is gone drops the write and its lock.
  t.blobFileDamaged = 0;
  ASSERT_EQ(ZemTableInitPutBlob(int8_t(c_), "Bild", 10), 0);
  EXPECT_EQ(ZemTableDonePutBlob(int8_t(c_ + 1), "Bild"), -101);
  ASSERT_TRUE(other.Send("region 1 2 take"));
  ASSERT_TRUE(other.ReplyReady(5000));
  EXPECT_EQ(other.Receive(), "ok");
  EXPECT_EQ(other.Ask("region 1 2 release"), "ok");
}

}  // namespace
}  // namespace zem
