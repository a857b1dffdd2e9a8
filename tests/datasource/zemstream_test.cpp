// Column streams over a real table: limits of reads, block sizes, forward
// seeks, sizes of write streams, bad open modes, and failing transfers.
#include "runtime/datasource/zemstream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "data_tables.h"
#include "platform/osfiles.h"

namespace cvn {
namespace {

using testing::EngineTest;
using testing::MakeTable;

// Records the sizes of the blocks asked for; a block can be made to fail.
template <class Base>
class Counted : public Base {
 public:
  using Base::Base;
  int16_t ReadBlock(void* buffer, uint16_t size) override {
    sizes.push_back(size);
    return Base::ReadBlock(buffer, size);
  }
  int16_t WriteBlock(const void* buffer, uint16_t size) override {
    sizes.push_back(size);
    if (int(sizes.size()) == failAt) return -1;
    return Base::WriteBlock(buffer, size);
  }
  std::vector<int> sizes;
  int failAt = 0;
};

class ZemStreamTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    int8_t h = MakeTable(dir_, "KUNDE.DAT", {{1, "Name", 20}, {7, "Notiz"}, {11, "Bild"}});
    c_ = int8_t(ZemTableCreate(h));
    ASSERT_GT(c_, 0);
  }
  void TearDown() override {
    ZemTableDelete(c_);
    EngineTest::TearDown();
  }
  // Appends a record whose memo and blob are written through streams.
  void Append(const std::string& memo, const std::string& blob) {
    ASSERT_EQ(ZemTableAppend(c_), 0);
    {
      TZemMemoStream m(c_, "Notiz", TZemStream::kModeWrite);
      m.Write(memo.data(), int32_t(memo.size()));
      ASSERT_EQ(m.Status, 0);
    }
    {
      TZemBlobStream b(c_, "Bild", TZemStream::kModeWrite, int32_t(blob.size()));
      b.Write(blob.data(), int32_t(blob.size()));
      ASSERT_EQ(b.Status, 0);
    }
    ASSERT_EQ(ZemTableAppendConfirm(c_), 0);
  }
  std::string ReadBlob() {
    TZemBlobStream b(c_, "Bild", TZemStream::kModeRead, 0);
    std::string data(size_t(b.GetSize()), '\0');
    b.Read(data.data(), b.GetSize());
    EXPECT_EQ(b.Status, 0);
    return data;
  }
  static std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('A' + i % 23);
    return s;
  }
  int8_t c_ = 0;
};

TEST_F(ZemStreamTest, ReadsStopAtTheValueAndGoInBlocksOf16K) {
  const std::string memo = Pattern(60), blob = Pattern(40000);
  Append(memo, blob);
  {
    TZemMemoStream m(c_, "Notiz", TZemStream::kModeRead);
    EXPECT_EQ(m.GetSize(), 60);
    char buffer[100] = {};
    m.Read(buffer, 100);
    EXPECT_EQ(m.Status, 0);
    EXPECT_EQ(m.GetPos(), 60);
    EXPECT_EQ(std::string(buffer, 60), memo);
    // Reading on at the end gives nothing and is no error.
    m.Read(buffer, 10);
    EXPECT_EQ(m.Status, 0);
    EXPECT_EQ(m.GetPos(), 60);
  }
  Counted<TZemBlobStream> b(c_, "Bild", TZemStream::kModeRead, 0);
  std::string data(40000, '\0');
  b.Read(data.data(), 40000);
  EXPECT_EQ(b.sizes, (std::vector<int>{16384, 16384, 7232}));
  EXPECT_EQ(data, blob);
  EXPECT_EQ(b.GetPos(), 40000);
}

TEST_F(ZemStreamTest, WriteStreamsAndTheirSizes) {
  ASSERT_EQ(ZemTableAppend(c_), 0);
  {
    // Mode 0xC00 (create) writes.
    TZemMemoStream m(c_, "Notiz", TZemStream::kOpenCreate);
    EXPECT_EQ(m.Mode, TZemStream::kModeWrite);
    m.Write("Hallo", 5);
    m.Write(" Welt", 5);
    EXPECT_EQ(m.GetSize(), 10);
    EXPECT_EQ(m.GetPos(), 10);
    char c;
    m.Read(&c, 1);
    EXPECT_EQ(m.Status, -3);
    EXPECT_EQ(m.ErrorInfo, 1);
  }
  {
    // Seeking forward writes zero bytes; a blob write stream reports size 0.
    TZemBlobStream b(c_, "Bild", TZemStream::kModeWrite, 13);
    b.Seek(10);
    EXPECT_EQ(b.GetPos(), 10);
    b.Write("abc", 3);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.Status, 0);
  }
  ASSERT_EQ(ZemTableAppendConfirm(c_), 0);
  EXPECT_EQ(ReadBlob(), std::string(10, '\0') + "abc");
  TZemMemoStream m(c_, "Notiz", TZemStream::kModeRead);
  char text[11] = {};
  m.Read(text, 10);
  EXPECT_STREQ(text, "Hallo Welt");
  m.Write("x", 1);
  EXPECT_EQ(m.Status, -4);
  EXPECT_EQ(m.ErrorInfo, 1);
}

TEST_F(ZemStreamTest, SeeksOfReadStreams) {
  Append("0123456789", "abcdefghij");
  TZemBlobStream b(c_, "Bild", TZemStream::kModeRead, 0);
  b.Seek(4);
  char c = 0;
  b.Read(&c, 1);
  EXPECT_EQ(c, 'e');
  EXPECT_THROW(b.Seek(0), xmsg);
  try {
    b.Seek(2);
  } catch (const xmsg& e) {
    EXPECT_EQ(e.why(), "TZemStream does not support backward seek.");
  }
  EXPECT_EQ(b.Status, 0);
  // Past the end: stops at the end with the read error.
  b.Seek(1000);
  EXPECT_EQ(b.GetPos(), 10);
  EXPECT_EQ(b.Status, -3);
  b.Truncate();
  EXPECT_EQ(b.Status, -3);
}

TEST_F(ZemStreamTest, AnUnknownModeStartsAndEndsNoTransfer) {
  ASSERT_EQ(ZemTableAppend(c_), 0);
  // A write begun outside the stream must survive the stream.
  ASSERT_EQ(ZemTableInitPutMemo(c_, "Notiz"), 0);
  {
    TZemMemoStream m(c_, "Notiz", 0xD02);
    EXPECT_EQ(m.Status, -2);
    EXPECT_EQ(m.ErrorInfo, 0);
    EXPECT_EQ(m.Mode, TZemStream::kModeNone);
    m.Seek(5);
    EXPECT_EQ(m.GetPos(), 0);
  }
  ASSERT_EQ(ZemTablePutMemoBlock("noch offen", 10), 0);
  EXPECT_EQ(ZemTableDonePutMemo(c_, "Notiz"), 0);

  // A column that is not a memo: the begin fails and no end follows.
  TZemMemoStream wrong(c_, "Name", TZemStream::kModeWrite);
  EXPECT_EQ(wrong.Status, -4);
  EXPECT_EQ(wrong.ErrorInfo, -23);
}

TEST_F(ZemStreamTest, AFailedBlockStopsTheWriteAndKeepsTheOldValue) {
  Append("alt", "alter Wert");
  // A block that fails: nothing more goes to the engine, later writes
  // included.
  {
    ASSERT_EQ(ZemTableEdit(c_), 0);
    Counted<TZemBlobStream> b(c_, "Bild", TZemStream::kModeWrite, 40000);
    b.failAt = 2;
    const std::string data = Pattern(40000);
    b.Write(data.data(), 40000);
    EXPECT_EQ(b.sizes, (std::vector<int>{16384, 16384}));
    EXPECT_EQ(b.Status, -4);
    EXPECT_EQ(b.ErrorInfo, 0);
    b.Write(data.data(), 10);
    EXPECT_EQ(b.sizes.size(), 2u);
    EXPECT_EQ(b.GetPos(), 16384);
  }
  // The record still names the old value: nothing changed.
  EXPECT_EQ(ZemTableEditConfirm(c_), -38);
  EXPECT_EQ(ReadBlob(), "alter Wert");

  // The files refuse the blocks: the value is not stored.
  ASSERT_EQ(ZemTableEdit(c_), 0);
  {
    zem::platform::FaultyOsFiles faulty;
    zem::platform::ScopedOsFiles scoped(&faulty);
    TZemBlobStream b(c_, "Bild", TZemStream::kModeWrite, 40000);
    ASSERT_EQ(b.Status, 0);
    faulty.FailNth(zem::platform::FaultyOsFiles::kPwrite, 1, EIO);
    const std::string data = Pattern(40000);
    b.Write(data.data(), 40000);
    b.Seek(40000);
  }
  ASSERT_EQ(ZemTableEditCancel(c_), 0);
  EXPECT_EQ(ReadBlob(), "alter Wert");
}

}  // namespace
}  // namespace cvn
