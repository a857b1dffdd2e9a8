// Text import of malformed and very large files, of files whose reading
// fails, and the one-field-per-line format read back as the export wrote it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/read_faults.h"
#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/storage/records.h"
#include "engine/storage/zem00.h"
#include "platform/osfiles.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

enum : int { kNr = 1, kName, kMenge };

// The last progress call.
struct TLast {
  static inline int32_t done = -1, total = -1;
  static int16_t Proc(int32_t d, int32_t t) {
    done = d;
    total = t;
    return 0;
  }
};

class TextImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    for (int16_t& m : map_) m = 0;
    map_[kName - 1] = 1;
    map_[kMenge - 1] = 2;
  }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }

  // ARTIKEL: auto number, name, quantity; a primary cursor on it.
  int MakeTable(const std::string& name, const std::vector<std::pair<std::string, int>>& rows) {
    auto t = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                    {"Name", kFieldString, 20, 20},
                                    {"Menge", kFieldInteger, 1, 5}});
    t->hasAutoNumber = 1;
    t->autoNumberField = 1;
    t->autoNumberCounter = 1;
    SetKeyPart(t->idKeyDescription.data(), 1, {kName, 21, kFieldString});
    EXPECT_EQ(testing::CreateTestTable(*t, dir_.File(name)), 0);
    int h = ZemRltnOpen(dir_.File(name).c_str(), "", 0, -1);
    if (h <= 0) {
      ADD_FAILURE() << "open " << h << " " << testing::LastErrorText();
      return 0;
    }
    for (const auto& [n, menge] : rows) {
      ClearRecordBuffer(h);
      testing::PutText(h, kName, n);
      testing::PutNumber(h, kMenge, menge);
      AssignAutoNumber(h);
      EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    }
    int c = ZemTableCreate(int8_t(h));
    EXPECT_GT(c, 0);
    EXPECT_EQ(ZemSetPrimaryTable(int8_t(c)), 0);
    return c;
  }
  static std::vector<std::string> Column(int c, int field) {
    int h = ZemTableGetRltnHdl(int8_t(c));
    std::vector<std::string> out;
    TZemTable& t = *Relation(h);
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      t.currentRecord = n;
      EXPECT_EQ(ReadRelationRecord(h, n), 0);
      out.push_back(FormatFieldValue(t, field, t.recordBuffer.data(), t.Fields()).str());
    }
    return out;
  }
  int16_t Import(int c, const std::string& file, char format, bool header = false,
                 bool transaction = false, ZemProgressProc progress = nullptr) {
    return ZemTableImport(int8_t(c), "", dir_.File(file).c_str(), "", 0, format, map_, header, 1,
                          progress, transaction);
  }
  static int32_t Imported() {
    int32_t imported = -1;
    ZemGetImportCounts(&imported, nullptr, nullptr);
    return imported;
  }

  TempDir dir_;
  int16_t map_[1000];
};

// A file that leaves lines out answers the error of the first of them (-8 a
// record that does not parse, a field's own error for a text it cannot take),
// keeps every record it read, with or without a transaction, and tells the
// count, the first line and why. No field or line is held beyond the record
// limit.
TEST_F(TextImportTest, LinesLeftOutAnswerAnErrorAndKeepTheRest) {
  const std::string big(2 << 20, 'x');
  struct TCase {
    const char* what;
    char format;
    std::string text;
    int16_t answer;
    std::vector<std::string> names;
    int32_t bad, firstLine;
    std::string reason;
  } cases[] = {
      {"a bad number",
       0,
       "a;1\r\nb;x\r\nc;3\r\n",
       -46,
       {"a", "c"},
       1,
       2,
       "Illegale Zahlenkonstante, Feld: x"},
      {"an unquoted 2 MB field",
       0,
       "a;1\r\nb" + big + ";2\r\nc;3\r\n",
       -8,
       {"a", "c"},
       1,
       2,
       "Zeilenende erwartet"},
      {"a line of 2 MB of separators",
       1,
       "a,1\n" + std::string(2 << 20, ',') + "\nc,3",
       -8,
       {"a", "c"},
       1,
       2,
       "Zeilenende erwartet"},
      {"an unterminated quote", 0, "a;1\r\n\"b;2\r\nc;3\r\n", -8, {"a", "c"}, 1, 2, "\" erwartet"},
      {"a quote closed only after 2 MB",
       0,
       "a;1\r\n\"" + big + "\";2\r\nc;3",
       -8,
       {"a", "c"},
       1,
       2,
       "\" erwartet"},
      {"one field per line, a record that does not parse",
       2,
       "a\r\n1\r\n\r\n\"zu\" viel\r\n2\r\n\r\nc\r\n3\r\n",
       -8,
       {"a", "c"},
       1,
       4,
       "Zeilenende erwartet"},
      {"one field per line, a number before a quote left open",
       2,
       "a\r\nx\r\n\r\n\"b\r\n2\r\n\r\nc\r\n3",
       -46,
       {"c"},
       2,
       1,
       "Illegale Zahlenkonstante, Feld: x"},
      {"a clean file", 0, "a;1\r\nc;3", 0, {"a", "c"}, 0, 0, ""},
  };
  int table = 0;
  for (const TCase& k : cases) {
    for (bool transaction : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (transaction ? ", in a transaction" : ""));
      dir_.Write("IN.TXT", k.text);
      int c = MakeTable("T" + std::to_string(++table) + ".DAT", {});
      ASSERT_EQ(Import(c, "IN.TXT", k.format, false, transaction), k.answer);
      EXPECT_EQ(Column(c, kName), k.names);
      EXPECT_EQ(Imported(), int32_t(k.names.size()));
      int32_t firstLine = -1;
      char reason[81] = {};
      EXPECT_EQ(ZemGetImportBadLines(&firstLine, reason, 80), k.bad);
      EXPECT_EQ(firstLine, k.firstLine);
      EXPECT_EQ(std::string(reason), k.reason);
      if (k.answer == -46) {
        char text[256] = {};
        ZemGetLastErrorPos(text, 255);
        EXPECT_EQ(std::string(text),
                  "Erfolgreich importiert: " + std::to_string(k.names.size()) + ", Feld: x");
      }
    }
  }
}

// A file past 2 GiB is read to its end: a sparse hole makes one line of the
// length of the file that is left out, and the record behind it imports.
TEST_F(TextImportTest, AFileBeyondTwoGigabytesIsReadToItsEnd) {
  const std::string path = dir_.Write("GROSS.TXT", "a;1\r\n");
  const int64_t tail = (int64_t(1) << 31) + 4096;
  {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string last = "\r\nb;2\r\n";
    const bool written = pwrite(fd, last.data(), last.size(), off_t(tail)) == ssize_t(last.size());
    struct stat st {};
    const bool sparse = fstat(fd, &st) == 0 && int64_t(st.st_blocks) * 512 < (int64_t(64) << 20);
    close(fd);
    if (!written || !sparse) GTEST_SKIP() << "the file system keeps no sparse file of 2 GiB here";
  }
  int c = MakeTable("ZIEL.DAT", {});
  ASSERT_EQ(Import(c, "GROSS.TXT", 0, false, false, TLast::Proc), -8);
  EXPECT_EQ(Column(c, kName), (std::vector<std::string>{"a", "b"}));
  int32_t firstLine = -1;
  EXPECT_EQ(ZemGetImportBadLines(&firstLine, nullptr, 0), 1);
  EXPECT_EQ(firstLine, 2);
  EXPECT_GT(TLast::total, 0);
  EXPECT_EQ(TLast::done, TLast::total);
}

// A read of the file that fails, or a file cut shorter while it is read, is
// no end of the file, at whichever read it happens: the import answers the
// read error (-2), keeps the records before the one it could not read whole
// (no cut record, no record with a field left empty; in a transaction none,
// as after every other stop) and names the rest of the file, from the line
// of that record, as one line left out.
TEST_F(TextImportTest, AReadThatFailsIsAnErrorAndNoRecordIsCut) {
  // Lines of different lengths, so that the reads end at every point of a
  // line; about 8 reads of 8 KiB.
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 2500; ++i)
    rows.emplace_back("Artikel" + std::string(size_t(i % 7), 'x') + std::to_string(i), i % 977);
  struct TCase {
    const char* what;
    char format;
    bool cut, transaction;
  } cases[] = {
      {"separated by ';', a read fails", 0, false, false},
      {"one field per line, a read fails, in a transaction", 2, false, true},
      {"separated by ';', the file cut under the reader", 0, true, false},
  };
  int table = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    std::string text;
    for (const auto& [name, menge] : rows)
      text += name + (k.format == 2 ? "\r\n" : ";") + std::to_string(menge) +
              (k.format == 2 ? "\r\n\r\n" : "\r\n");
    const int linesPerRecord = k.format == 2 ? 3 : 1;
    int total = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("read " + std::to_string(n));
      const std::string path = dir_.Write("IN.TXT", text);
      int c = MakeTable("T" + std::to_string(++table) + ".DAT", {});
      testing::TReadFaults faults(path, n, k.cut);
      int16_t answer = 0;
      {
        platform::ScopedOsFiles seam(&faults);
        answer = Import(c, "IN.TXT", k.format, false, k.transaction);
      }
      const std::vector<std::string> names = Column(c, kName);
      const std::vector<std::string> mengen = Column(c, kMenge);
      ZemTableDelete(int8_t(c));
      ZemRltnCloseAll();
      if (!faults.fired) {
        // Past the last read: the whole file.
        ASSERT_EQ(answer, 0);
        ASSERT_EQ(names.size(), rows.size());
        total = n - 1;
        break;
      }
      ASSERT_EQ(answer, -2);
      const size_t kept = names.size();
      ASSERT_LT(kept, rows.size());
      EXPECT_EQ(Imported(), int32_t(kept));
      for (size_t i = 0; i < kept; ++i) {
        ASSERT_EQ(names[i], rows[i].first) << i;
        ASSERT_EQ(mengen[i], std::to_string(rows[i].second)) << i;
      }
      int32_t firstLine = -1;
      char reason[81] = {};
      EXPECT_EQ(ZemGetImportBadLines(&firstLine, reason, 80), 1);
      EXPECT_EQ(std::string(reason), "Lesefehler");
      if (k.transaction) {
        EXPECT_EQ(kept, 0u) << "a transaction kept what was read before the read error";
        // The record it stopped at begins on a record's first line.
        EXPECT_EQ((firstLine - 1) % linesPerRecord, 0);
      } else {
        EXPECT_EQ(firstLine, int32_t(kept) * linesPerRecord + 1);
      }
    }
    EXPECT_GE(total, 6);
  }
}

// One field per line: the export ends every record with a blank line and
// writes an empty text as "", so the import reads back what it wrote.
TEST_F(TextImportTest, OneFieldPerLineReadsBackWhatTheExportWrote) {
  const std::vector<std::string> names = {"", "zwei\r\nZeilen", "\"", "leer\r\n\r\ndanach", "x"};
  std::vector<std::pair<std::string, int>> rows;
  for (size_t i = 0; i < names.size(); ++i) rows.emplace_back(names[i], int(i));
  int source = MakeTable("QUELLE.DAT", rows);
  const std::string file = dir_.File("ZEILEN.TXT");
  for (bool header : {false, true}) {
    SCOPED_TRACE(header);
    ASSERT_EQ(ZemSetPrimaryTable(int8_t(source)), 0);
    ASSERT_EQ(ZemTableExport(int8_t(source), "", file.c_str(), 2, 1, header, nullptr), 0);
    int target = MakeTable(header ? "MIT.DAT" : "OHNE.DAT", {});
    ASSERT_EQ(Import(target, "ZEILEN.TXT", 2, header), 0);
    EXPECT_EQ(ZemGetImportBadLines(nullptr, nullptr, 0), 0);
    EXPECT_EQ(Column(target, kName), names);
    EXPECT_EQ(Column(target, kMenge), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  }
  EXPECT_EQ(TempDir::Read(file).substr(0, 24), "Name\r\nMenge\r\n\r\n\"\"\r\n0\r\n\r\n");

  // Written by hand: any line end, blank lines before and between records, a
  // record without its blank line at the end of the file.
  int hand = MakeTable("HAND.DAT", {});
  dir_.Write("HAND.TXT", "\n\nZange\n5\n\n\r\n\r\nFeile\r9\r\rHammer\r\n7");
  ASSERT_EQ(Import(hand, "HAND.TXT", 2), 0);
  EXPECT_EQ(Column(hand, kName), (std::vector<std::string>{"Zange", "Feile", "Hammer"}));
  EXPECT_EQ(Column(hand, kMenge), (std::vector<std::string>{"5", "9", "7"}));
}

}  // namespace
}  // namespace zem
