#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/linelist.h"
#include "engine/base/lowfiles.h"
#include "engine/base/ramtext.h"
#include "engine/context.h"
#include "engine/storage/create_table.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "helpers/memo_test_tables.h"
#include "platform/osfiles.h"
#include "table_builders.h"

extern char** environ;

namespace zem {
namespace {

using testing::MakeTable;
using testing::TempDir;

constexpr int kMemoField = 2;

class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    testing::CloseTestTables();
    ResetEngineContext();
  }
  // An exclusive table keeps the chains that its records on the disk may
  // still name until its close unless every write reaches the disk: these
  // tests look at the free chain as it is reused, so each write is synced.
  static void SyncEachWrite() { Ctx().net.undoSync = TUndoSync::kAlways; }

  // Creates KUNDEN.DAT (Name, Text memo with 4- or 2-byte links) and opens it.
  int MakeMemoTable(int32_t key = 0, uint8_t memoSizeByte = 3) {
    auto t = MakeTable(2, {{"Name", kFieldString, 19, 20}, {"Text", kFieldMemo, memoSizeByte, 1}});
    t->hasMemos = 1;
    t->longMemoLinks = memoSizeByte == 3;
    EXPECT_EQ(CreateTableFile(*t, ShortStr(File()), ShortStr(), kLinkTablesMake, 0, key), 0);
    return testing::OpenTestTable(File(), key);
  }
  std::string File() const { return dir_.File("KUNDEN.DAT"); }
  std::string MemoBytes() const { return TempDir::Read(dir_.File("KUNDEN.MMO")); }

  static std::string Text(const TLineNode* lines) {
    std::string s;
    for (; lines; lines = lines->next) {
      s += LineNodeText(lines);
      s += lines->endKind == kLineEndHard ? "|" : lines->endKind == kLineEndWrapped ? "~" : "";
    }
    return s;
  }
  static std::string ReadText(int h, int32_t b) {
    TLineNode* lines = nullptr;
    ReadMemo(h, b, lines);
    std::string s = Text(lines);
    FreeLineList(lines);
    return s;
  }
  // Writes text (split into lines of at most 253) as a new memo of field 2.
  static int32_t Write(int h, const std::string& text, int32_t old = 0) {
    TLineNode* lines = SplitTextToLineList(text);
    // Make the split lines run on without separators.
    for (TLineNode* l = lines; l; l = l->next) l->endKind = kLineEndNone;
    int32_t b = old;
    WriteMemo(h, kMemoField, b, lines);
    return b;
  }
  static void PatchBlock(int h, int32_t b, int at, std::vector<uint8_t> bytes) {
    TZemTable& t = *Relation(h);
    uint8_t buf[kMemoBlockSize];
    ASSERT_EQ(MemoBlockIO(*t.memoFile, b, buf, false, t.fileKey), 0);
    for (size_t i = 0; i < bytes.size(); ++i) buf[at + int(i)] = bytes[i];
    ASSERT_EQ(MemoBlockIO(*t.memoFile, b, buf, true, t.fileKey), 0);
  }
  static void Header(int h, int32_t& next, int32_t& last) { ReadMemoHeader(h, next, last); }
  // Appends a record whose memo field holds b.
  static int32_t AppendWith(int h, int32_t b) {
    ClearRecordBuffer(h);
    PutMemoFieldBlock(*Relation(h), kMemoField, b);
    return testing::AppendTestRecord(h);
  }

  TempDir dir_;
};

TEST_F(MemoTest, NewFileIsOneHeaderBlock) {
  ASSERT_NE(MakeMemoTable(), 0);
  std::string bytes = MemoBytes();
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.find_first_not_of('\0', 8), std::string::npos);
}

TEST_F(MemoTest, ThreeHundredCharactersTakeTwoLinkedBlocks) {
  int h = MakeMemoTable();
  ASSERT_NE(h, 0);
  std::string text(300, 'x');
  for (int i = 0; i < 300; ++i) text[size_t(i)] = char('A' + i % 26);
  EXPECT_EQ(Write(h, text), 1);
  EXPECT_EQ(MemoFieldBlock(*Relation(h), kMemoField), 1);

  std::string expected(768, '\0');
  expected.replace(0, 8, std::string("\x03\0\0\0\x02\0\0\0", 8));
  expected.replace(256, 4, std::string("\x02\0\0\0", 4));
  expected.replace(260, 252, text.substr(0, 252));
  expected.replace(512, 4, std::string("\x03\0\0\0", 4));
  expected.replace(516, 48, text.substr(252));
  expected.replace(564, 204, std::string(204, '\x1A'));
  EXPECT_EQ(MemoBytes(), expected);
  EXPECT_EQ(ReadText(h, 1).size(), 300u);
}

TEST_F(MemoTest, FreedBlocksAreReusedBeforeTheFileGrows) {
  SyncEachWrite();
  int h = MakeMemoTable();
  ASSERT_EQ(Write(h, std::string(300, 'a')), 1);
  FreeMemoChain(h, 1);
  int32_t next, last;
  Header(h, next, last);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(Write(h, std::string(100, 'b')), 1);
  Header(h, next, last);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(MemoBytes().size(), 768u);
  EXPECT_EQ(CheckMemoFile(h), 1);  // block 2 is free but no record holds the memo
}

// The old chain stays the stored record's until the record is stored with
// the new one: a crash or a failed record write in between loses nothing.
TEST_F(MemoTest, RewritingWritesTheNewChainAndFreesTheOldOnceTheRecordIsStored) {
  SyncEachWrite();
  int h = MakeMemoTable();
  int32_t b = Write(h, std::string(300, 'a'));
  ASSERT_EQ(AppendWith(h, b), 1);
  b = Write(h, std::string(100, 'b'), b);
  EXPECT_EQ(b, 3);
  int32_t next, last;
  Header(h, next, last);
  EXPECT_EQ(next, 4);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(ReadText(h, 1), std::string(300, 'a')) << "still the stored record's";
  ASSERT_EQ(testing::WriteTestRecord(h, 1), 0);
  Header(h, next, last);
  EXPECT_EQ(next, 1);  // the old chain heads the free chain
  EXPECT_EQ(last, 3);
  EXPECT_EQ(ReadText(h, b), std::string(100, 'b'));
  EXPECT_EQ(CheckMemoFile(h), 0);
}

TEST_F(MemoTest, LineEndsInBlockWiseWritingAndReading) {
  int h = MakeMemoTable();
  ASSERT_EQ(MemoWriteBegin(h), 0);
  EXPECT_EQ(MemoWriteChunk(6, "ab\r\ncd"), 6);
  int32_t b = MemoWriteEnd(h, 0);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(MemoBytes().substr(260, 6),
            "ab\x0D"
            "cd\x1A");

  ASSERT_EQ(MemoReadBegin(h, b), 6);
  char buf[16] = {};
  EXPECT_EQ(MemoReadChunk(4, buf), 4);
  EXPECT_EQ(MemoReadChunk(10, buf + 4), 2);
  EXPECT_EQ(std::string(buf), "ab\r\ncd");
  MemoReadEnd();

  // A long text wraps at the last blank before column 70 (soft line end, read
  // back as a blank); a word of 100 letters is cut after 70; chunk boundaries
  // leave no separator; end marks never enter the text.
  std::string words;
  for (int i = 0; i < 15; ++i) words += "wort" + std::to_string(i) + " ";
  std::string longWord(100, 'z');
  ASSERT_EQ(MemoWriteBegin(h), 0);
  MemoWriteChunk(int32_t(words.size()), words.data());
  MemoWriteChunk(3, "q\x1A\0");
  MemoWriteChunk(int32_t(longWord.size()), longWord.data());
  b = MemoWriteEnd(h, b);
  TLineNode* lines = nullptr;
  ASSERT_TRUE(ReadMemo(h, b, lines));
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->endKind, kLineEndWrapped);
  EXPECT_LE(LineNodeText(lines).size(), 71u);
  FreeLineList(lines);
  int32_t size = MemoReadBegin(h, b);
  std::string back(size_t(size), '\0');
  EXPECT_EQ(MemoReadChunk(size, back.data()), size);
  MemoReadEnd();
  words.pop_back();  // the trailing blank is where the line wrapped
  EXPECT_EQ(back.substr(0, words.size()), words);
  EXPECT_EQ(back.substr(back.size() - 101), "q" + longWord);
}

TEST_F(MemoTest, ReadingCutsLongLinesAndStopsAtEndMarks) {
  int h = MakeMemoTable();
  int32_t b = Write(h, std::string(100, 'a'));
  TLineNode* lines = nullptr;
  ASSERT_TRUE(ReadMemo(h, b, lines));
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(LineNodeText(lines).size(), 81u);
  EXPECT_EQ(lines->endKind, kLineEndNone);
  ASSERT_NE(lines->next, nullptr);
  EXPECT_EQ(LineNodeText(lines->next).size(), 19u);
  FreeLineList(lines);

  PatchBlock(h, b, 4 + 10, {0x00});
  EXPECT_EQ(ReadText(h, b), std::string(10, 'a'));
  Relation(h)->recordBuffer.assign(size_t(Relation(h)->recordLength), 0);
  PutMemoFieldBlock(*Relation(h), kMemoField, b);
  ShortStr one;
  MemoAsOneLine(h, kMemoField, one);
  EXPECT_EQ(one, std::string(10, 'a'));
}

TEST_F(MemoTest, OneLineFormJoinsLinesAndCutsAt255) {
  int h = MakeMemoTable();
  TLineNode* lines = nullptr;
  AppendLineNode(lines, "eins", kLineEndHard);
  AppendLineNode(lines, "zwei", kLineEndWrapped);
  AppendLineNode(lines, "drei", kLineEndNone);
  int32_t b = 0;
  ClearRecordBuffer(h);
  ASSERT_EQ(WriteMemo(h, kMemoField, b, lines), 0);
  EXPECT_EQ(lines, nullptr);
  ShortStr one;
  MemoAsOneLine(h, kMemoField, one);
  EXPECT_EQ(one, "eins zwei drei");
  int32_t size = 0;
  EXPECT_EQ(MemoTextSize(h, kMemoField, size), 0);
  EXPECT_EQ(size, 4 + 2 + 4 + 1 + 4);

  b = Write(h, std::string(400, 'x'), b);
  MemoAsOneLine(h, kMemoField, one);
  EXPECT_EQ(one, std::string(252, 'x') + "...");
}

TEST_F(MemoTest, EmptyTextFreesTheOldChain) {
  SyncEachWrite();
  int h = MakeMemoTable();
  int32_t b = Write(h, std::string(300, 'a'));
  ASSERT_EQ(AppendWith(h, b), 1);
  ASSERT_EQ(MemoWriteBegin(h), 0);
  EXPECT_EQ(MemoWriteEnd(h, b), 0);
  PutMemoFieldBlock(*Relation(h), kMemoField, 0);
  ASSERT_EQ(testing::WriteTestRecord(h, 1), 0);
  int32_t next, last;
  Header(h, next, last);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(CheckMemoFile(h), 0);  // nothing lost
}

TEST_F(MemoTest, RamTextStandsInForTheMemoNumber) {
  int h = MakeMemoTable();
  TLineNode* lines = SplitTextToLineList("erste\r\nzweite");
  int32_t b = kRamTextMemo;
  ASSERT_EQ(WriteMemo(h, 0, b, lines), 0);
  EXPECT_EQ(b, kRamTextMemo);
  EXPECT_EQ(ReadText(h, kRamTextMemo), "erste|zweite ");  // the RAM text keeps the blank
  EXPECT_EQ(MemoBytes().size(), 256u);
}

TEST_F(MemoTest, EncipheredRoundTrip) {
  int h = MakeMemoTable(0x5A17C0DE);
  std::string text = "Geheimer Vermerk \xFC\xF6\xE4 ";
  while (text.size() < 600) text += text;
  text.resize(600);
  int32_t b = Write(h, text);
  EXPECT_EQ(ReadText(h, b), text);
  std::string bytes = MemoBytes();
  EXPECT_EQ(bytes.find("Geheimer"), std::string::npos);
  ASSERT_NE(AppendWith(h, b), 0);
  EXPECT_EQ(CheckMemoFile(h), 0);
  // A fresh open reads the enciphered header.
  testing::CloseTestTables();
  h = testing::OpenTestTable(File(), 0x5A17C0DE);
  ASSERT_NE(h, 0);
  EXPECT_FALSE(Relation(h)->memoFileDamaged);
  EXPECT_EQ(ReadText(h, b), text);
}

TEST_F(MemoTest, LoopMarksTheFileDamagedAndRefusesWrites) {
  int h = MakeMemoTable();
  int32_t b = Write(h, std::string(300, 'a'));
  PatchBlock(h, 2, 0, {1, 0, 0, 0});
  PatchBlock(h, 2, 4, std::vector<uint8_t>(252, 'c'));
  TLineNode* lines = nullptr;
  EXPECT_FALSE(ReadMemo(h, b, lines));
  FreeLineList(lines);
  EXPECT_EQ(MemoStatus(), 1);
  EXPECT_TRUE(Relation(h)->memoFileDamaged);
  std::string before = MemoBytes();
  EXPECT_NE(Write(h, "neu"), 1 + 2);
  EXPECT_NE(MemoStatus(), 0);
  EXPECT_EQ(MemoWriteBegin(h), -1);
  FreeMemoChain(h, b);
  EXPECT_EQ(MemoBytes(), before);
}

TEST_F(MemoTest, WriteFailureKeepsTheOldMemo) {
  int h = MakeMemoTable();
  ClearRecordBuffer(h);
  int32_t b = Write(h, "alt");
  PutMemoFieldBlock(*Relation(h), kMemoField, b);
  // The second block of the new memo cannot be written.
  std::string before = MemoBytes();
  platform::FaultyOsFiles faulty;
  platform::ScopedOsFiles seam(&faulty);
  faulty.FailNth(platform::FaultyOsFiles::kPwrite, 2, ENOSPC);
  TLineNode* lines = SplitTextToLineList(std::string(600, 'n'));
  int32_t field = b;
  EXPECT_NE(WriteMemo(h, kMemoField, field, lines), 0);
  EXPECT_EQ(field, b);
  EXPECT_EQ(MemoFieldBlock(*Relation(h), kMemoField), b);
  EXPECT_EQ(Ctx().common.lastErrorCode, -33);
  EXPECT_EQ(MemoBytes(), before);
  EXPECT_EQ(ReadText(h, b), "alt");
}

TEST_F(MemoTest, FreeChainThatLoopsIsNotWrittenIntoAMemo) {
  SyncEachWrite();
  int h = MakeMemoTable();
  int32_t a = Write(h, std::string(300, 'a'));
  int32_t b = Write(h, "alt");
  FreeMemoChain(h, a);
  PatchBlock(h, 2, 0, {1, 0, 0, 0});  // the free chain 1, 2, 1, ...
  ClearRecordBuffer(h);
  PutMemoFieldBlock(*Relation(h), kMemoField, b);
  TLineNode* lines = SplitTextToLineList(std::string(800, 'n'));
  int32_t field = b;
  EXPECT_NE(WriteMemo(h, kMemoField, field, lines), 0);
  EXPECT_EQ(field, b);
  EXPECT_TRUE(Relation(h)->memoFileDamaged);
  EXPECT_EQ(ReadText(h, b), "alt");
}

// A full 2-byte file refuses a rewrite rather than take the blocks of the
// chain the stored record still names; once the record is stored without
// that chain, its blocks are the next ones taken.
TEST_F(MemoTest, FullTwoByteFileKeepsTheStoredRecordsChainUntilTheRecordDropsIt) {
  SyncEachWrite();
  int h = MakeMemoTable(0, 1);
  ASSERT_EQ(MemoLinkSizeOf(*Relation(h)), 2);
  int32_t b = Write(h, "alt");
  ASSERT_EQ(b, 1);
  ASSERT_EQ(AppendWith(h, b), 1);
  // Pretend that every block up to 65535 is in use.
  ASSERT_EQ(WriteMemoHeader(h, 65536, 65535), 0);
  EXPECT_EQ(MemoBytes().substr(0, 4), std::string("\0\0\xFF\xFF", 4));
  ASSERT_EQ(truncate(dir_.File("KUNDEN.MMO").c_str(), 65536L * 256), 0);
  int32_t next, last;
  Header(h, next, last);
  EXPECT_EQ(next, 65536);

  int32_t none = 0;
  TLineNode* lines = SplitTextToLineList("neu");
  EXPECT_EQ(WriteMemo(h, 0, none, lines), -1);
  EXPECT_EQ(none, 0);

  // The record is not stored after the refused rewrite: its memo is intact.
  int32_t field = b;
  lines = SplitTextToLineList("neu");
  EXPECT_EQ(WriteMemo(h, kMemoField, field, lines), -1);
  EXPECT_EQ(field, b);
  EXPECT_EQ(MemoFieldBlock(*Relation(h), kMemoField), b);
  EXPECT_EQ(ReadText(h, b), "alt");
  Header(h, next, last);
  EXPECT_EQ(next, 65536);

  // Emptied and stored, the record gives the chain up for the next text.
  field = b;
  lines = nullptr;
  ASSERT_EQ(WriteMemo(h, kMemoField, field, lines), 0);
  EXPECT_EQ(field, 0);
  ASSERT_EQ(testing::WriteTestRecord(h, 1), 0);
  EXPECT_EQ(Write(h, "neu"), 1);
  EXPECT_EQ(ReadText(h, 1), "neu");
  Header(h, next, last);
  EXPECT_EQ(next, 65536);
}

TEST_F(MemoTest, CopyMemoBetweenTables) {
  int h = MakeMemoTable();
  int32_t b = Write(h, std::string(260, 'k'));
  TempDir other;
  auto t = MakeTable(2, {{"Text", kFieldMemo, 3, 1}});
  t->hasMemos = t->longMemoLinks = 1;
  ASSERT_EQ(CreateTableFile(*t, ShortStr(other.File("ZIEL.DAT")), ShortStr(), 1, 0, 77), 0);
  int target = testing::OpenTestTable(other.File("ZIEL.DAT"), 77);
  ASSERT_NE(target, 0);
  int32_t c = CopyMemo(h, target, b);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(ReadText(target, c), std::string(260, 'k'));
}

// CheckMemoFile on files damaged in each of the ways it tells apart. Records
// 1 and 2 hold a 300-character memo (blocks 1, 2) and a short one (block 3);
// a freed memo (blocks 4, 5) heads the free chain.
TEST_F(MemoTest, CheckTellsTheKindsOfDamageApart) {
  struct Case {
    const char* what;
    int16_t expected;
    void (*damage)(int h);
  };
  static const Case kCases[] = {
      {"sound", 0, [](int) {}},
      {"header beyond the file", -1, [](int h) { WriteMemoHeader(h, 9, 8); }},
      {"free chain loops", -2,
       [](int h) {
         PatchBlock(h, 5, 0, {4, 0, 0, 0});
       }},
      {"chain leaves the file", -3,
       [](int h) {
         PatchBlock(h, 1, 0, {40, 0, 0, 0});
       }},
      {"chain runs into a free block", -4,
       [](int h) {
         PatchBlock(h, 1, 0, {4, 0, 0, 0});
       }},
      {"chains share a block", -5,
       [](int h) {
         testing::ReadTestRecord(h, 2);
         PutMemoFieldBlock(*Relation(h), kMemoField, 2);
         testing::WriteTestRecord(h, 2);
       }},
      {"lost blocks", 1,
       [](int h) {
         testing::ReadTestRecord(h, 2);
         PutMemoFieldBlock(*Relation(h), kMemoField, 0);
         testing::WriteTestRecord(h, 2);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::CloseTestTables();
    ResetEngineContext();
    SyncEachWrite();
    for (const char* ext : {"KUNDEN.DAT", "KUNDEN.MMO"}) ::unlink(dir_.File(ext).c_str());
    int h = MakeMemoTable();
    ASSERT_NE(h, 0);
    ASSERT_NE(AppendWith(h, Write(h, std::string(300, 'a'))), 0);
    ASSERT_NE(AppendWith(h, Write(h, "kurz")), 0);
    FreeMemoChain(h, Write(h, std::string(300, 'f')));
    c.damage(h);
    EXPECT_EQ(CheckMemoFile(h), c.expected);
    if (c.expected == 0 || c.expected == 1) {
      EXPECT_EQ(Relation(h)->currentRecord, 2);
    }
  }
}

// A transaction's records may be rolled back to the chains it replaced: those
// are freed only at the commit, and never after a rollback.
TEST_F(MemoTest, ChainsFreedInATransactionWaitForTheCommit) {
  SyncEachWrite();
  int h = MakeMemoTable();
  ASSERT_NE(h, 0);
  int32_t a = Write(h, std::string(300, 'a'));  // blocks 1, 2
  int32_t b = Write(h, "kurz");                 // block 3
  ASSERT_EQ(b, 3);
  int32_t next = 0, last = 0;

  ASSERT_EQ(BeginTransaction(h), 0);
  int32_t c = Write(h, "neu", a);
  EXPECT_EQ(c, 4);
  FreeMemoChain(h, b);
  Header(h, next, last);
  EXPECT_EQ(next, 5);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(ReadText(h, a), std::string(300, 'a'));
  EXPECT_EQ(ReadText(h, b), "kurz");
  ASSERT_EQ(CommitTransaction(h), kNetOk);
  Header(h, next, last);
  EXPECT_EQ(next, 3);              // a freed first, then b on top
  EXPECT_EQ(CheckMemoFile(h), 1);  // the records written here hold no chains

  ASSERT_EQ(BeginTransaction(h), 0);
  FreeMemoChain(h, c);
  ASSERT_EQ(RollbackTransaction(h), 0);
  ASSERT_EQ(CommitTransaction(h), kNetOk);
  Header(h, next, last);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(ReadText(h, c), "neu");
}

// Two stations write 500 memos each into one shared memo file at the same
// time, each allocation under region lock 2.
TEST_F(MemoTest, TwoProcessesShareOneMemoFile) {
  int h = MakeMemoTable();
  ASSERT_NE(h, 0);
  ClearRecordBuffer(h);
  for (int r = 1; r <= 1000; ++r) ASSERT_EQ(testing::AppendTestRecord(h), r);
  testing::CloseTestTables();

  std::string program = std::string(ZEM_HELPERS_DIR) + "/zem_memo_station";
  std::string table = File();
  std::vector<pid_t> pids;
  for (const char* first : {"1", "501"}) {
    char* argv[] = {program.data(), table.data(), const_cast<char*>(first),
                    const_cast<char*>("500"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  h = testing::OpenTestTable(File());
  ASSERT_NE(h, 0);
  EXPECT_FALSE(Relation(h)->memoFileDamaged);
  EXPECT_EQ(CheckMemoFile(h), 0);
  for (int r : {1, 5, 333, 500, 501, 777, 1000}) {
    ASSERT_EQ(testing::ReadTestRecord(h, r), 0);
    std::string text = ReadText(h, MemoFieldBlock(*Relation(h), kMemoField));
    std::string head = (r % 5 == 0 ? "Neu " : "Satz ") + std::to_string(r) + ":";
    EXPECT_EQ(text.substr(0, head.size()), head) << r;
  }
}

}  // namespace
}  // namespace zem
