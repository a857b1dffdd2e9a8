/*
 * Exercises the conversion of engine tables into dBASE files and back. The tests build small
 * tables in a temporary directory, convert them with ExportTableToDBase or ReadDBaseIntoTable, and
 * then compare either the raw bytes of the result or the fields of the reopened table. Import
 * tests start from fixture files, from patched copies of them, or from headers put together byte
 * by byte. The fixture class resets the engine context around each test, because open relations,
 * the last error and the pool counters live there. An import refuses to overwrite a table, so
 * tests that import repeatedly remove the old table file first.
 */
#include "engine/storage/dbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/datum.h"
#include "engine/base/linelist.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/memo_files.h"
#include "helpers/memo_test_tables.h"
#include "platform/osfiles.h"
#include "records_tables.h"

namespace zem {
namespace {

using testing::MakeTable;
using testing::TempDir;

// Every stored field type, an unstored field and a name with German letters.
enum : int {
  // Field numbers start at 1 and must keep the order of the list in AllTypesLayout. kBestellung,
  // the unstored one, is last, so leaving it out of an export does not shift the numbers of the
  // others.
  kKz = 1,
  kName,
  kMenge,
  kStufe,
  kPreis,
  kAktiv,
  kDatum,
  kNotiz,
  kStatus,
  kNr,
  kVertreter,
  kFoto,
  kZeit,
  kStrasse,
  kBestellung,
};

// In each entry the last two numbers are the size byte and the display byte. For a float the
// display byte holds the width in its high half and the decimals in its low half: 0xA2 is 10
// places with 2 decimals. The name with \xDF is split into two literals because the hex escape
// would otherwise swallow the following "e".
std::unique_ptr<TZemTable> AllTypesLayout() {
  auto t = MakeTable(2, {{"Kz", kFieldChar, 0, 1},
                         {"Name", kFieldString, 20, 20},
                         {"Menge", kFieldInteger, 1, 5},
                         {"Stufe", kFieldByte, 0, 3},
                         {"Preis", kFieldFloat, 7, 0xA2},
                         {"Aktiv", kFieldYesNo, 0, 4},
                         {"Datum", kFieldDate, 3, 10},
                         {"Notiz", kFieldMemo, 3, 10},
                         {"Status", kFieldEnum, 0, 3},
                         {"Nr", kFieldAutoNumber, 3, 8},
                         {"Vertreter", kFieldLink, 3, 0x11},
                         {"Foto", kFieldPicture, 3, 1},
                         {"Zeit", kFieldTime, 1, 5},
                         {"Stra\xDF"
                          "e-Nr",
                          kFieldString, 10, 10},
                         {"Bestellung", kFieldNmLink, 0, 0}});
  // Values count these texts from 1, and 0 means none. The longest text, "in Arbeit" with 9
  // characters, sets the width of the exported column.
  t->enumerations.push_back({kStatus, 3, {"offen", "in Arbeit", "erledigt"}});
  t->hasAutoNumber = t->hasMemos = t->hasBlobs = 1;
  t->longMemoLinks = 1;
  // The first record appended gets the number 1, which the expected NR values 1, 2 and 3 rely on.
  t->autoNumberCounter = 1;
  SetKeyPart(t->idKeyDescription.data(), 1, {kName, 21, kFieldString});
  return t;
}

// Input for one record. The auto number is missing because AssignAutoNumber supplies it. datum is
// a packed date with 0 for none, foto is a block number with 0 for no picture, and zeit counts
// minutes since midnight: 510 is 08:30.
struct TRow {
  const char* kz;
  const char* name;
  double menge, stufe, preis, aktiv;
  int32_t datum;
  std::string notiz;
  double status, vertreter;
  uint32_t foto;
  double zeit;
  const char* strasse;
};

// The day takes the low 5 bits, the month the 4 bits above and the year the rest, so the parts
// cannot overlap. 12 April 1999 gives 1999 * 512 + 4 * 32 + 12 = 1023628.
int32_t Packed(int y, int m, int d) {
  return y * 512 + m * 32 + d;
}

// Puts a value part of 4 bytes (a date, a blob block) into field n.
void PutRaw32(int h, int n, uint32_t v) {
  // This changes the record buffer alone; the caller still has to append the record.
  TZemTable& t = *Relation(h);
  uint8_t area[8] = {};
  StoreU32(area, v);
  PutFieldRaw(n, t.recordBuffer.data(), area, t.version, t.Fields(), false);
}

// The conversion to uint8_t matters where char is signed: a byte such as 0x83 would otherwise
// compare as a negative number.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::string s = TempDir::Read(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}

// The memo as one text: hard ends CR LF, wrapped ends a blank.
std::string MemoText(int h, int n) {
  TLineNode* lines = nullptr;
  // The helper returns a value, so it has to use EXPECT; the ASSERT macros need a function
  // returning void.
  EXPECT_TRUE(ReadMemo(h, MemoFieldBlock(*Relation(h), n), lines));
  std::string out;
  for (TLineNode* l = lines; l; l = l->next) {
    out += LineNodeText(l);
    if (l->endKind == kLineEndHard) out += "\r\n";
    if (l->endKind == kLineEndWrapped) out += " ";
  }
  // The texts were copied into the string, so the list can go.
  FreeLineList(lines);
  return out;
}

// Unlike MemoText, this keeps each line apart with its end kind, so a test can tell where a long
// line was wrapped.
std::vector<std::pair<std::string, uint8_t>> MemoLines(int h, int n) {
  TLineNode* lines = nullptr;
  EXPECT_TRUE(ReadMemo(h, MemoFieldBlock(*Relation(h), n), lines));
  std::vector<std::pair<std::string, uint8_t>> out;
  for (TLineNode* l = lines; l; l = l->next) out.emplace_back(LineNodeText(l), l->endKind);
  FreeLineList(lines);
  return out;
}

// Formats whatever record is in the buffer, so call Read first. A memo field answers "Memo" or an
// empty string, not its text.
std::string FieldText(int h, int n) {
  TZemTable& t = *Relation(h);
  return FormatFieldValue(t, n, t.recordBuffer.data(), t.Fields()).str();
}

// Records the progress calls of a conversion and can ask it to stop. The state is static because
// Proc is passed as a plain function that gets nothing but the two counts; it therefore outlives a
// test and SetUp has to reset it.
struct TProgressLog {
  static inline std::vector<std::pair<int32_t, int32_t>> calls;
  static inline int cancelAt = 0;  // answer 1 at this call (1-based), 0 never
  static int16_t Proc(int32_t done, int32_t total) {
    calls.emplace_back(done, total);
    // The call is logged before the comparison, so with cancelAt 3 the third call answers 1 and
    // the log then holds three entries. The size is at least 1 here, so cancelAt 0 matches no
    // call.
    return int(calls.size()) == cancelAt ? 1 : 0;
  }
  static void Reset(int cancel = 0) {
    calls.clear();
    cancelAt = cancel;
  }
};

// Gives each test a fresh engine context and its own directory. Relations are closed before the
// context is reset.
class DBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    TProgressLog::Reset();
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }

  std::string File(const std::string& name) const { return dir_.File(name); }
  std::set<std::string> Files() const {
    std::set<std::string> s;
    for (auto& e : std::filesystem::directory_iterator(dir_.path()))
      s.insert(e.path().filename().string());
    return s;
  }
  // Looks the name up in the directory listing, so upper and lower case must match exactly, even
  // on a file system that ignores case.
  bool Exists(const std::string& name) const { return Files().count(name) != 0; }
  // The engine keeps the error code negated: a conversion that answers 117 leaves -117 here. The
  // two numbers can also differ, as for a refused dBASE version, which answers 1 and leaves -129.
  int16_t LastError() const { return Ctx().common.lastErrorCode; }

  // Writes ALLES.DAT with the rows and leaves it open; answers the handle.
  int MakeAllTypes(const std::vector<TRow>& rows) {
    auto layout = AllTypesLayout();
    EXPECT_EQ(
        CreateTableFile(*layout, ShortStr(File("ALLES.DAT")), ShortStr(), kLinkTablesNone, 0, 0),
        0);
    int16_t error = 0;
    int h = testing::OpenTestTable(File("ALLES.DAT"), error);
    EXPECT_NE(h, 0) << error;
    for (const TRow& r : rows) {
      // Without this, a field that is not set below, such as the memo link of a row without a
      // memo, would keep the value of the previous row.
      ClearRecordBuffer(h);
      testing::PutText(h, kKz, r.kz);
      testing::PutText(h, kName, r.name);
      testing::PutNumber(h, kMenge, r.menge);
      testing::PutNumber(h, kStufe, r.stufe);
      testing::PutNumber(h, kPreis, r.preis);
      testing::PutNumber(h, kAktiv, r.aktiv);
      PutRaw32(h, kDatum, uint32_t(r.datum));
      testing::PutNumber(h, kStatus, r.status);
      testing::PutNumber(h, kVertreter, r.vertreter);
      PutRaw32(h, kFoto, r.foto);
      testing::PutNumber(h, kZeit, r.zeit);
      testing::PutText(h, kStrasse, r.strasse);
      // The memo is written before the record is appended, since the stored record must already
      // carry the link to it. An empty text writes no memo at all.
      if (!r.notiz.empty()) {
        TLineNode* lines = MemoLinesOf(r.notiz);
        int32_t b = 0;
        EXPECT_EQ(WriteMemo(h, kNotiz, b, lines), 0);
      }
      AssignAutoNumber(h);
      EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    }
    return h;
  }

  // A table with a name and a memo field (4-byte links), one record per memo.
  int MakeMemoTable(const std::string& name, const std::vector<TLineNode*>& memos,
                    int16_t version = 2) {
    // The size byte is one less than the bytes stored: 3 for the 4-byte link from version 2 on, 1
    // for the 2-byte link of version 1. It has to agree with longMemoLinks below.
    auto t = MakeTable(version, {{"Name", kFieldString, 10, 10},
                                 {"Text", kFieldMemo, uint8_t(version < 2 ? 1 : 3), 10}});
    t->hasMemos = 1;
    t->longMemoLinks = version >= 2;
    EXPECT_EQ(CreateTableFile(*t, ShortStr(File(name)), ShortStr(), kLinkTablesNone, 0, 0), 0);
    int16_t error = 0;
    int h = testing::OpenTestTable(File(name), error);
    EXPECT_NE(h, 0) << error;
    for (TLineNode* lines : memos) {
      ClearRecordBuffer(h);
      testing::PutText(h, 1, "M\xFCller");
      int32_t b = 0;
      // A null entry makes a record without a memo, which is a different case from a memo with
      // text.
      if (lines) {
        EXPECT_EQ(WriteMemo(h, 2, b, lines), 0);
      }
      EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    }
    return h;
  }

  // Works on a copy, so a test may patch or delete the file without touching the shared fixture.
  // Answers the path of the copy.
  std::string Fixture(const std::string& name) const {
    return dir_.Write(name, TempDir::Read(std::string(ZEM_FIXTURES_DIR) + "/dbase/" + name));
  }
  // An empty memoExt leaves the memo file out, which is how the case of a missing memo file is set
  // up.
  void CopyFixtures(const std::string& base, const std::string& memoExt) {
    Fixture(base + ".DBF");
    if (!memoExt.empty()) Fixture(base + memoExt);
  }
  int OpenImported(const std::string& name) {
    int16_t error = 0;
    int h = testing::OpenTestTable(File(name), error);
    EXPECT_NE(h, 0) << error;
    return h;
  }
  // Loads record n into the buffer that FieldText and MemoText use. A failing ASSERT in here
  // leaves this helper but not the calling test, which would go on with the old buffer.
  void Read(int h, int32_t n) {
    Relation(h)->currentRecord = n;
    ASSERT_EQ(ReadRelationRecord(h, n), 0);
  }

  TempDir dir_;
};

// Longer than one memo block of 512 bytes, leaving 88 in the second, and without any blank at
// which a line could be wrapped.
const std::string kLong600(600, 'x');

// The first row holds ordinary values. The second is mostly empty or zero, with a long memo. The
// third sits at limits: 255 in the byte field, a leap day, the last minute of the day, and no
// memo.
std::vector<TRow> ThreeRows() {
  return {
      {"A", "M\xFCller", -12, 7, 1234.5, 1, Packed(1999, 4, 12), "Zeile 1\r\nZeile 2", 2, 17, 5,
       510, "Hauptstr"},
      {"", "Nein-Sager", 0, 0, -0.25, 0, 0, kLong600, 0, 0, 0, 0, "x"},
      {"z", "Leer", 300, 255, 0, 1, Packed(2024, 2, 29), "", 3, 0, 0, 1439, ""},
  };
}

// ---- writing ----

TEST_F(DBaseTest, HeaderDescriptorsAndRecordsFollowTheLayout) {
  // A date format other than dd.mm.yyyy does not change the dBASE dates.
  SetDateTimeFormats(1, 0);
  int h = MakeAllTypes(ThreeRows());
  // The extension of the target name is replaced by DBF while the base name keeps its case, so the
  // result is alles.DBF.
  ASSERT_EQ(
      ExportTableToDBase(ShortStr(File("ALLES.DAT")), ShortStr(File("alles.xyz")), nullptr, 0), 0);
  // The table was open before the export and must still be open after it. Handles count from 1, so
  // with one relation open the count equals its handle.
  EXPECT_EQ(OpenRelationCount(), h);
  std::vector<uint8_t> b = Bytes(File("alles.DBF"));

  struct TDesc {
    const char* name;
    char type;
    int width, decimals;
  };
  // The expected descriptors. Names become upper case, the sharp s turns into SS and the hyphen
  // disappears. Widths come from the display size for numbers, from the longest text for the
  // enumeration, and are fixed for dates (8), yes/no (1) and memo references (10). The unstored
  // link field gets no descriptor.
  const TDesc desc[] = {{"KZ", 'C', 1, 0},    {"NAME", 'C', 20, 0},      {"MENGE", 'N', 5, 0},
                        {"STUFE", 'N', 3, 0}, {"PREIS", 'N', 10, 2},     {"AKTIV", 'L', 1, 0},
                        {"DATUM", 'D', 8, 0}, {"NOTIZ", 'M', 10, 0},     {"STATUS", 'C', 9, 0},
                        {"NR", 'N', 10, 0},   {"VERTRETER", 'N', 10, 0}, {"FOTO", 'C', 9, 0},
                        {"ZEIT", 'C', 5, 0},  {"STRASSENR", 'C', 10, 0}};
  const int fields = int(std::size(desc));
  // Starts at 1 for the deletion mark in front of every record.
  int recordLength = 1;
  for (const TDesc& d : desc) recordLength += d.width;
  // 32 bytes of file header, 32 for each descriptor and 1 end byte: 14 fields give 481. With
  // records of 112 bytes the whole file has 481 + 336 + 1 = 818 bytes.
  const int headerLength = 32 * fields + 33;
  ASSERT_EQ(b.size(), size_t(headerLength + 3 * recordLength + 1));
  // dBASE III sets the high bit of the version byte when a memo file belongs to the table; without
  // one the byte is 3.
  EXPECT_EQ(b[0], 0x83);
  // Year since 1900, month and day are expected as constants, so the date seen by the export must
  // not be that of the test run.
  EXPECT_EQ(b[1], 90);
  EXPECT_EQ(b[2], 6);
  EXPECT_EQ(b[3], 26);
  EXPECT_EQ(LoadI32(&b[4]), 3);
  EXPECT_EQ(LoadU16(&b[8]), headerLength);
  EXPECT_EQ(LoadU16(&b[10]), recordLength);
  // Zero but the language driver: a version-2 table's texts are ANSI.
  std::vector<uint8_t> reserved(20, 0);
  // Header byte 29 lies at index 17 here, because the compared range begins at byte 12.
  reserved[29 - 12] = 0x03;
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 32), reserved);
  int offset = 0;
  for (int i = 0; i < fields; ++i) {
    const uint8_t* p = &b[size_t(32 + 32 * i)];
    SCOPED_TRACE(desc[i].name);
    // All 11 name bytes are compared, so anything left behind the end of a short name would show.
    std::string name(11, '\0');
    std::memcpy(name.data(), desc[i].name, std::strlen(desc[i].name));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 11), name);
    EXPECT_EQ(p[11], desc[i].type);
    // The offset does not count the deletion mark: KZ is at 0, NAME at 1 and MENGE at 21.
    EXPECT_EQ(LoadI32(p + 12), offset);
    EXPECT_EQ(p[16], desc[i].width);
    EXPECT_EQ(p[17], desc[i].decimals);
    EXPECT_EQ(std::vector<uint8_t>(p + 18, p + 32), std::vector<uint8_t>(14, 0));
    offset += desc[i].width;
  }
  EXPECT_EQ(b[size_t(headerLength - 1)], 0x0D);
  EXPECT_EQ(b.back(), 0x1A);

  // Texts are left-aligned and numbers right-aligned, and a missing date is eight blanks. The memo
  // references are 1, 2 and 4, because the 600 characters of the second memo fill blocks 2 and 3;
  // the empty third memo still gets a block of its own. The blank in the enumeration text is
  // written as an underscore.
  const std::string records[] = {
      std::string(" A") + "M\xFCller              " + "  -12" + "  7" + "   1234.50" + "T" +
          "19990412" + "         1" + "in_Arbeit" + "         1" + "        17" + "Bild     " +
          "08:30" + "Hauptstr  ",
      std::string("  ") + "Nein-Sager          " + "    0" + "  0" + "     -0.25" + "F" +
          "        " + "         2" + "         " + "         2" + "         0" + "         " +
          "00:00" + "x         ",
      std::string(" z") + "Leer                " + "  300" + "255" + "      0.00" + "T" +
          "20240229" + "         4" + "erledigt " + "         3" + "         0" + "         " +
          "23:59" + "          ",
  };
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(Text(b, size_t(headerLength + r * recordLength), size_t(recordLength)), records[r])
        << r;
}

TEST_F(DBaseTest, NumbersTooWideAndNamesThatFallTogether) {
  // The three long names are equal in their first 10 characters, which is all a dBASE name can
  // hold. The first keeps them; the others give up the last character for a digit.
  auto layout = MakeTable(2, {{"Bestellnummer", kFieldString, 4, 4},
                              {"Bestellnummer alt", kFieldString, 4, 4},
                              {"Bestellnummerx", kFieldString, 4, 4},
                              {"Menge", kFieldInteger, 1, 2},
                              {"Preis", kFieldFloat, 7, 0x62}});
  ASSERT_EQ(CreateTableFile(*layout, ShortStr(File("ZU.DAT")), ShortStr(), kLinkTablesNone, 0, 0),
            0);
  int16_t error = 0;
  int h = testing::OpenTestTable(File("ZU.DAT"), error);
  ASSERT_NE(h, 0) << error;
  // With 300 the price is 3150.00, which needs 7 places of 6. With 12 it is 126.00, which fills
  // the 6 exactly.
  for (double v : {300.0, 12.0}) {
    ClearRecordBuffer(h);
    testing::PutNumber(h, 4, v);
    testing::PutNumber(h, 5, v * 10.5);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  }
  ASSERT_EQ(ExportTableToDBase(ShortStr(File("ZU.DAT")), ShortStr(File("ZU.DBF")), nullptr, 0), 0);
  std::vector<uint8_t> b = Bytes(File("ZU.DBF"));
  auto name = [&](int i) {
    return std::string(reinterpret_cast<const char*>(&b[size_t(32 + 32 * i)]));
  };
  EXPECT_EQ(name(0), "BESTELLNUM");
  EXPECT_EQ(name(1), "BESTELLNU1");
  EXPECT_EQ(name(2), "BESTELLNU2");
  // Here the header has 193 bytes and a record 21. The number columns start at 13, behind the
  // deletion mark and three texts of 4.
  const int header = 32 * 5 + 33, length = 1 + 4 + 4 + 4 + 2 + 6;
  // 300 in two places and 3150.00 in six are stars; 12 and 126.00 fit.
  EXPECT_EQ(Text(b, size_t(header + 13), 8), "********");
  EXPECT_EQ(Text(b, size_t(header + length + 13), 8), "12126.00");
}

TEST_F(DBaseTest, FieldCountLimitsTheFieldsWritten) {
  MakeAllTypes(ThreeRows());
  CloseRelationsFrom(1);
  // A field count of 2 stops after KZ and NAME, while 0 elsewhere in these tests means every
  // stored field. Both names come without an extension, and the conversion adds .DAT and .DBF
  // itself.
  ASSERT_EQ(ExportTableToDBase(ShortStr(File("ALLES")), ShortStr(File("TEIL")), nullptr, 2), 0);
  // This time the table was closed beforehand, so the export has to close what it opened.
  EXPECT_EQ(OpenRelationCount(), 0);
  std::vector<uint8_t> b = Bytes(File("TEIL.DBF"));
  EXPECT_EQ(b[0], 3);  // no memo field among them
  EXPECT_EQ(LoadU16(&b[8]), 32 * 2 + 33);
  EXPECT_EQ(LoadU16(&b[10]), 1 + 1 + 20);
  EXPECT_FALSE(Exists("TEIL.DBT"));
  EXPECT_EQ(b.size(), size_t(97 + 3 * 22 + 1));
}

TEST_F(DBaseTest, MemoFileBlocks) {
  TLineNode* wrapped = nullptr;
  // One line for each end kind: the wrapped end must come out as a blank, the hard end as CR LF
  // and the last as nothing.
  AppendLineNode(wrapped, "eins", kLineEndWrapped);
  AppendLineNode(wrapped, "zwei", kLineEndHard);
  AppendLineNode(wrapped, "drei", kLineEndNone);
  int h = MakeMemoTable(
      "MEMO.DAT", {nullptr, wrapped, MemoLinesOf(kLong600), MemoLinesOf(std::string(512, 'y'))});
  (void)h;
  ASSERT_EQ(ExportTableToDBase(ShortStr(File("MEMO.DAT")), ShortStr(File("MEMO.DBF")), nullptr, 0),
            0);
  std::vector<uint8_t> d = Bytes(File("MEMO.DBF"));
  EXPECT_EQ(d[0], 0x83);
  std::vector<uint8_t> m = Bytes(File("MEMO.DBT"));
  // Empty memo: block 1; two lines: block 2; 600 characters: blocks 3 and 4;
  // 512 characters: block 5 and the end mark in block 6.
  ASSERT_EQ(m.size(), size_t(7 * 512));
  // Block 0 is the header, and its first four bytes name the next free block: blocks 1 to 6 are
  // used, so 7.
  EXPECT_EQ(LoadI32(&m[0]), 7);
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 4, m.begin() + 512), std::vector<uint8_t>(508, 0));
  auto block = [&](int n) { return Text(m, size_t(n) * 512, 512); };
  // Pads a text to a full block with the end mark 0x1A, as the rest of each last block is expected
  // to be filled.
  auto filled = [](std::string s) { return s + std::string(512 - s.size(), '\x1A'); };
  EXPECT_EQ(block(1), filled(""));
  EXPECT_EQ(block(2), filled("eins zwei\r\ndrei"));
  EXPECT_EQ(block(3), std::string(512, 'x'));
  EXPECT_EQ(block(4), filled(std::string(88, 'x')));
  EXPECT_EQ(block(5), std::string(512, 'y'));
  EXPECT_EQ(block(6), filled(""));
  // The reference starts at offset 11, after the deletion mark and the name of 10 characters.
  const int header = 32 * 2 + 33, length = 1 + 10 + 10;
  const char* refs[] = {"         1", "         2", "         3", "         5"};
  for (int r = 0; r < 4; ++r)
    EXPECT_EQ(Text(d, size_t(header + r * length + 11), 10), refs[r]) << r;
}

TEST_F(DBaseTest, VersionOneTablesWriteOemTexts) {
  int h = MakeMemoTable("ALT.DAT",
                        {MemoLinesOf("Gr\xFC\xDF"
                                     "e")},
                        1);
  (void)h;
  ASSERT_EQ(ExportTableToDBase(ShortStr(File("ALT.DAT")), ShortStr(File("ALT.DBF")), nullptr, 0),
            0);
  std::vector<uint8_t> d = Bytes(File("ALT.DBF"));
  // 97 is the header length for two fields, and the 11 bytes are the deletion mark and the name.
  // In the OEM code page the u umlaut is 0x81 and the sharp s 0xE1; a version-2 table would show
  // the ANSI bytes 0xFC and 0xDF.
  EXPECT_EQ(Text(d, 97, 11), " M\x81ller    ");
  EXPECT_EQ(Text(Bytes(File("ALT.DBT")), 512, 6),
            "Gr\x81\xE1"
            "e\x1A");
}

TEST_F(DBaseTest, RoundTripKeepsEveryValue) {
  int h = MakeAllTypes(ThreeRows());
  ASSERT_EQ(
      ExportTableToDBase(ShortStr(File("ALLES.DAT")), ShortStr(File("ALLES.DBF")), nullptr, 0), 0);
  CloseRelationsFrom(1);
  // The table's texts were written as they are (ANSI) and the language
  // driver says so: the OEM flag that the exports pass changes nothing.
  ASSERT_EQ(
      ReadDBaseIntoTable(ShortStr(File("ALLES.DBF")), ShortStr(File("ZURUECK.DAT")), nullptr, true),
      0);
  EXPECT_EQ(OpenRelationCount(), 0);
  h = OpenImported("ZURUECK.DAT");
  TZemTable& t = *Relation(h);
  // The unstored field is lost on the way, which leaves 14 of the 15.
  ASSERT_EQ(t.fieldCount, 14);
  ASSERT_EQ(t.recordCount, 3);

  struct TExpect {
    const char* name;
    uint8_t type, sizeByte, display;
    const char* values[3];
  };
  // The values survive, but the types are derived anew from the dBASE columns. Five digits may
  // exceed 16 bits, so MENGE returns as a float, and STUFE with three digits grows from byte to
  // integer. Enumeration, picture and time come back as plain strings, so FOTO holds just the word
  // "Bild". Field names gain a colon and a blank.
  const TExpect expect[] = {
      {"KZ: ", kFieldChar, 0, 1, {"A", " ", "z"}},
      {"NAME: ", kFieldString, 20, 20, {"M\xFCller", "Nein-Sager", "Leer"}},
      {"MENGE: ", kFieldFloat, 7, 0x50, {"-12", "0", "300"}},
      {"STUFE: ", kFieldInteger, 1, 3, {"7", "0", "255"}},
      {"PREIS: ", kFieldFloat, 7, 0xA2, {"1234.50", "-0.25", "0.00"}},
      {"AKTIV: ", kFieldYesNo, 0, 4, {"Ja", "Nein", "Ja"}},
      {"DATUM: ", kFieldDate, 3, 10, {"12.04.1999", "", "29.02.2024"}},
      {"NOTIZ: ", kFieldMemo, 1, 4, {"Memo", "Memo", ""}},
      {"STATUS: ", kFieldString, 9, 9, {"in_Arbeit", "", "erledigt"}},
      {"NR: ", kFieldFloat, 7, 0xA0, {"1", "2", "3"}},
      {"VERTRETER: ", kFieldFloat, 7, 0xA0, {"17", "0", "0"}},
      {"FOTO: ", kFieldString, 9, 9, {"Bild", "", ""}},
      {"ZEIT: ", kFieldString, 5, 5, {"08:30", "00:00", "23:59"}},
      {"STRASSENR: ", kFieldString, 10, 10, {"Hauptstr", "x", ""}},
  };
  for (int n = 1; n <= 14; ++n) {
    const TExpect& e = expect[n - 1];
    const TFieldDescriptor& f = t.Field(n);
    SCOPED_TRACE(e.name);
    EXPECT_EQ(f.Name().str(), e.name);
    EXPECT_EQ(f.TypeCode(), e.type);
    EXPECT_EQ(f.sizeByte, e.sizeByte);
    EXPECT_EQ(f.displayByte, e.display);
    // The imported form puts one field on each line, all on the first page.
    EXPECT_EQ(f.column, 1);
    EXPECT_EQ(f.linePage, n);
    for (int r = 1; r <= 3; ++r) {
      Read(h, r);
      EXPECT_EQ(FieldText(h, n), e.values[r - 1]) << "record " << r;
    }
  }
  Read(h, 1);
  EXPECT_EQ(MemoText(h, kNotiz), "Zeile 1\r\nZeile 2");
  Read(h, 2);
  // MemoText adds a blank at every wrapped end, so this equality also proves that no wrapped end
  // was put into a text without blanks.
  EXPECT_EQ(MemoText(h, kNotiz), kLong600);
  Read(h, 3);
  EXPECT_EQ(MemoText(h, kNotiz), "");
  EXPECT_EQ(CheckMemoFile(h), 0);
}

// ---- reading ----

TEST_F(DBaseTest, ReadsDBaseThreeWithOemTextsAndMemos) {
  CopyFixtures("ARTIKEL", ".DBT");
  ASSERT_EQ(ReadDBaseIntoTable(ShortStr(File("ARTIKEL.DBF")), ShortStr(File("ARTIKEL.DAT")),
                               nullptr, true),
            0);
  EXPECT_TRUE(Exists("ARTIKEL.MMO"));
  int h = OpenImported("ARTIKEL.DAT");
  TZemTable& t = *Relation(h);
  ASSERT_EQ(t.fieldCount, 9);
  ASSERT_EQ(t.recordCount, 3);  // the deleted record too
  struct TExpect {
    uint8_t type, display;
    const char* values[3];
  };
  // Expected type, display byte and the three values of each field. The texts are compared in
  // ANSI: the OEM flag passed to the import is true, so the umlauts must have been converted.
  const TExpect expect[] = {
      {kFieldChar, 1, {"A", " ", "\xE4"}},
      {kFieldString, 20, {"M\xFCller & S\xF6hne", "Gel\xF6scht", "Kurz"}},
      {kFieldByte, 2, {"7", "0", "99"}},
      {kFieldInteger, 4, {"1234", "-5", "0"}},
      {kFieldFloat, 0xA2, {"1234.50", "-0.25", "0.00"}},
      {kFieldFloat, 0x80, {"70000", "0", "1"}},
      {kFieldYesNo, 4, {"Ja", "Nein", "Nein"}},
      {kFieldDate, 10, {"12.04.1999", "", "29.02.2024"}},
      {kFieldMemo, 4, {"Memo", "", "Memo"}},
  };
  for (int n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(t.Field(n).TypeCode(), expect[n - 1].type);
    EXPECT_EQ(t.Field(n).displayByte, expect[n - 1].display);
    for (int r = 1; r <= 3; ++r) {
      Read(h, r);
      EXPECT_EQ(FieldText(h, n), expect[n - 1].values[r - 1]) << "record " << r;
    }
  }
  EXPECT_EQ(t.Field(9).sizeByte, 1);
  EXPECT_EQ(t.Field(2).Name().str(), "NAME: ");
  Read(h, 1);
  // A line over 78 characters splits at its last blank; the blank becomes the
  // wrapped line end.
  using L = std::pair<std::string, uint8_t>;
  // The wrapped line has 68 characters. The next word, "Leerzeichen", would bring it to 68 + 1 +
  // 11 = 80, past the limit of 78.
  EXPECT_EQ(MemoLines(h, 9),
            (std::vector<L>{{"Erste Zeile", kLineEndHard},
                            {"Gr\xFC\xDF"
                             "e aus K\xF6ln",
                             kLineEndHard},
                            {"Dieser Text ist absichtlich lang genug, damit er beim Lesen an einem",
                             kLineEndWrapped},
                            {"Leerzeichen umbrochen wird", kLineEndNone}}));
  Read(h, 3);
  EXPECT_EQ(MemoText(h, 9), "Dritter Satz");
}

TEST_F(DBaseTest, ReadsDBaseFourAndFoxProMemos) {
  CopyFixtures("LAGER", ".DBT");
  CopyFixtures("POSTEN", ".FPT");
  ASSERT_EQ(
      ReadDBaseIntoTable(ShortStr(File("LAGER.DBF")), ShortStr(File("LAGER.DAT")), nullptr, true),
      0);
  ASSERT_EQ(
      ReadDBaseIntoTable(ShortStr(File("POSTEN.DBF")), ShortStr(File("POSTEN.DAT")), nullptr, true),
      0);
  int lager = OpenImported("LAGER.DAT");
  Read(lager, 1);
  EXPECT_EQ(FieldText(lager, 1), "Halle 3");
  EXPECT_EQ(MemoText(lager, 2), "Regal 12\r\nFach B");
  int posten = OpenImported("POSTEN.DAT");
  ASSERT_EQ(Relation(posten)->recordCount, 2);
  EXPECT_EQ(Relation(posten)->Field(1).TypeCode(), kFieldInteger);
  Read(posten, 1);
  // Twenty words make 6 + 19 * 7 = 139 characters, so the import has to wrap this memo, and
  // MemoText puts the blanks back at the wrapped ends.
  std::string text;
  for (int i = 0; i < 20; ++i) text += i ? " Posten" : "Posten";
  EXPECT_EQ(MemoText(posten, 2), text);
  Read(posten, 2);
  EXPECT_EQ(FieldText(posten, 1), "2");
  EXPECT_EQ(FieldText(posten, 2), "");
}

TEST_F(DBaseTest, NumberWidthsChooseTheFieldType) {
  // (type letter, width, decimals) -> engine type and display byte.
  struct TCase {
    char type;
    int width, decimals;
    uint8_t engineType, display;
  } cases[] = {
      {'N', 1, 0, kFieldByte, 1},      {'N', 2, 0, kFieldByte, 2},
      {'N', 3, 0, kFieldInteger, 3},   {'F', 4, 0, kFieldInteger, 4},
      {'N', 5, 0, kFieldFloat, 0x50},  {'N', 10, 2, kFieldFloat, 0xA2},
      {'N', 20, 0, kFieldFloat, 0x40}, {'N', 16, 0, kFieldFloat, 0xF0},
      {'C', 1, 0, kFieldChar, 1},      {'C', 2, 0, kFieldString, 2},
      {'C', 200, 0, kFieldString, 64},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + std::to_string(c.width));
    // The smallest usable file: a header with one record counted at byte 4, the header length 32 +
    // 32 + 1 = 65 at byte 8 and the record length at byte 10, then a single descriptor.
    std::string dbf(32, '\0');
    dbf[0] = 3;
    StoreU32(reinterpret_cast<uint8_t*>(&dbf[4]), 1);
    StoreU16(reinterpret_cast<uint8_t*>(&dbf[8]), 65);
    StoreU16(reinterpret_cast<uint8_t*>(&dbf[10]), uint16_t(1 + c.width));
    std::string d(32, '\0');
    d.replace(0, 1, "X");
    d[11] = c.type;
    d[16] = char(c.width);
    d[17] = char(c.decimals);
    // The lone blank is the deletion mark; after it the digit 1 stands right-aligned in the field.
    dbf += d + "\x0D" + " " + std::string(size_t(c.width - 1), ' ') + "1" + "\x1A";
    dir_.Write("ZAHL.DBF", dbf);
    // A table left by the previous case would end the import with error 22.
    std::filesystem::remove(File("ZAHL.DAT"));
    ASSERT_EQ(
        ReadDBaseIntoTable(ShortStr(File("ZAHL.DBF")), ShortStr(File("ZAHL.DAT")), nullptr, true),
        0);
    int h = OpenImported("ZAHL.DAT");
    EXPECT_EQ(Relation(h)->Field(1).TypeCode(), c.engineType);
    EXPECT_EQ(Relation(h)->Field(1).displayByte, c.display);
    Read(h, 1);
    // In the text fields the content is a string, so there is no number to compare.
    if (c.engineType != kFieldString && c.engineType != kFieldChar) {
      TFieldValue v;
      GetFieldTyped(1, Relation(h)->recordBuffer.data(), Relation(h)->Fields(), 2, v);
      EXPECT_EQ(v.number, 1);
    }
    CloseRelationsFrom(1);
  }
}

TEST_F(DBaseTest, WideFieldsTakeExtraLinesAndPages) {
  // 20 fields: C200 takes (200 div 64) mod 4 = 3 extra lines.
  std::string dbf(32, '\0');
  dbf[0] = 3;
  StoreU16(reinterpret_cast<uint8_t*>(&dbf[8]), uint16_t(32 * 20 + 33));
  // Deletion mark, the text of 200 and nineteen fields of width 1: 220 bytes.
  StoreU16(reinterpret_cast<uint8_t*>(&dbf[10]), uint16_t(1 + 200 + 19));
  for (int i = 0; i < 20; ++i) {
    std::string d(32, '\0');
    std::string name = "F" + std::to_string(i + 1);
    d.replace(0, name.size(), name);
    d[11] = 'C';
    d[16] = char(i == 0 ? 200 : 1);
    dbf += d;
  }
  // The record count stays zero, so the end mark follows the header directly and the import must
  // produce an empty table.
  dbf += "\x0D\x1A";
  dir_.Write("BREIT.DBF", dbf);
  ASSERT_EQ(
      ReadDBaseIntoTable(ShortStr(File("BREIT.DBF")), ShortStr(File("BREIT.DAT")), nullptr, true),
      0);
  int h = OpenImported("BREIT.DAT");
  TZemTable& t = *Relation(h);
  EXPECT_EQ(t.Field(1).linePage, 1);
  EXPECT_EQ(t.Field(2).linePage, 5);
  EXPECT_EQ(t.Field(14).linePage, 17);
  EXPECT_EQ(t.Field(15).linePage, 1 | 0x40);  // page 1, line 1
  EXPECT_EQ(t.Field(20).linePage, 6 | 0x40);
  EXPECT_EQ(t.recordCount, 0);
}

// ---- refusals ----

TEST_F(DBaseTest, CraftedFilesAreRefused) {
  const std::string good = TempDir::Read(std::string(ZEM_FIXTURES_DIR) + "/dbase/ARTIKEL.DBF");
  const int header = 32 * 9 + 33;
  const int length = 1 + 1 + 20 + 2 + 4 + 10 + 8 + 1 + 8 + 10;
  // The memo reference is the last 10 bytes of a record. With a header of 321 and records of 65
  // bytes, that of record 1 starts at 321 + 65 - 10 = 376.
  auto memoRef = [&](int record) { return size_t(header + (record - 1) * length + length - 10); };
  // patch damages a good file in one place. result is the expected answer, error the code whose
  // negative ends up as the last error, and tableMade tells whether the table file exists
  // afterwards.
  struct TCase {
    const char* what;
    std::function<void(std::string&)> patch;
    int16_t result, error;
    bool tableMade;
  };
  auto setU16 = [](std::string& s, size_t at, uint16_t v) {
    StoreU16(reinterpret_cast<uint8_t*>(&s[at]), v);
  };
  auto setU32 = [](std::string& s, size_t at, uint32_t v) {
    StoreU32(reinterpret_cast<uint8_t*>(&s[at]), v);
  };
  // Faults in the header or a descriptor are found before a table is created. Bad memo references
  // and a record count that is too high come to light while records are being read, so there the
  // table already exists. Byte 16 of a descriptor is its width: 32 + 32 + 16 addresses the second
  // field, 32 + 32 * 7 + 16 the date in the eighth. A header length of 33 leaves no room for a
  // descriptor.
  const TCase cases[] = {
      {"version 0x30", [](std::string& s) { s[0] = 0x30; }, 1, 129, false},
      {"file of 8 bytes", [](std::string& s) { s.resize(8); }, 117, 117, false},
      {"no field", [&](std::string& s) { setU16(s, 8, 33); }, 117, 117, false},
      {"header past the end", [&](std::string& s) { setU16(s, 8, 0xFFFF); }, 117, 117, false},
      {"record shorter than its fields", [&](std::string& s) { setU16(s, 10, 30); }, 117, 117,
       false},
      {"field of width 0", [](std::string& s) { s[32 + 32 + 16] = 0; }, 117, 117, false},
      {"date field of width 1", [](std::string& s) { s[32 + 32 * 7 + 16] = 1; }, 117, 117, false},
      {"date field of width 9", [](std::string& s) { s[32 + 32 * 7 + 16] = 9; }, 117, 117, false},
      {"negative record count", [&](std::string& s) { setU32(s, 4, 0xFFFFFFFF); }, 117, 117, false},
      {"memo block past the memo file",
       [&](std::string& s) { s.replace(memoRef(1), 10, "     99999"); }, 117, 117, true},
      {"negative memo block", [&](std::string& s) { s.replace(memoRef(1), 10, "        -1"); }, 117,
       117, true},
      {"memo block not a number", [&](std::string& s) { s.replace(memoRef(1), 10, "       abc"); },
       117, 117, true},
      {"more records than the file holds", [&](std::string& s) { setU32(s, 4, 1000000); }, 2, 2,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the last error of the previous case, so the code checked below belongs to this one.
    ResetEngineContext();
    std::string bytes = good;
    c.patch(bytes);
    dir_.Write("ARTIKEL.DBF", bytes);
    Fixture("ARTIKEL.DBT");
    std::filesystem::remove(File("ARTIKEL.DAT"));
    std::filesystem::remove(File("ARTIKEL.MMO"));
    EXPECT_EQ(ReadDBaseIntoTable(ShortStr(File("ARTIKEL.DBF")), ShortStr(File("ARTIKEL.DAT")),
                                 nullptr, true),
              c.result);
    EXPECT_EQ(LastError(), -c.error);
    EXPECT_EQ(Exists("ARTIKEL.DAT"), c.tableMade);
    EXPECT_EQ(OpenRelationCount(), 0);
    // A refused import must also unregister its files from the pool, not merely close the
    // relations.
    EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);
  }
  // The records read before the failure stay.
  int h = OpenImported("ARTIKEL.DAT");
  // This looks at the table of the last case, where the header claims 1000000 records but three
  // exist. That case has to stay at the end of the list.
  EXPECT_EQ(Relation(h)->recordCount, 3);
}

TEST_F(DBaseTest, UnknownFieldTypeIsRefusedBeforeAnythingIsMade) {
  std::string bytes = TempDir::Read(std::string(ZEM_FIXTURES_DIR) + "/dbase/ARTIKEL.DBF");
  // Byte 11 of the ninth descriptor is the type letter.
  bytes[32 + 32 * 8 + 11] = 'G';  // NOTIZ
  dir_.Write("ARTIKEL.DBF", bytes);
  Fixture("ARTIKEL.DBT");
  EXPECT_EQ(ReadDBaseIntoTable(ShortStr(File("ARTIKEL.DBF")), ShortStr(File("ARTIKEL.DAT")),
                               nullptr, true),
            1);
  EXPECT_EQ(LastError(), -129);
  EXPECT_FALSE(Exists("ARTIKEL.DAT"));
  EXPECT_FALSE(Exists("ARTIKEL.MMO"));
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);
}

TEST_F(DBaseTest, MemoLengthPastTheMemoFileIsRefused) {
  CopyFixtures("LAGER", ".DBT");
  std::string dbt = TempDir::Read(File("LAGER.DBT"));
  // In a dBASE IV memo the length follows the first four bytes of the block, and block 1 starts at
  // 512. The value is still positive as a signed 32-bit number, but adding the offset of the block
  // to it would overflow.
  StoreU32(reinterpret_cast<uint8_t*>(&dbt[512 + 4]), 0x7FFFFFF0);
  dir_.Write("LAGER.DBT", dbt);
  EXPECT_EQ(
      ReadDBaseIntoTable(ShortStr(File("LAGER.DBF")), ShortStr(File("LAGER.DAT")), nullptr, true),
      117);
  EXPECT_EQ(LastError(), -117);
  EXPECT_EQ(OpenRelationCount(), 0);
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);
}

TEST_F(DBaseTest, NarrowNumbersStopAtTheirBounds) {
  // N2 reads into a byte field, N4 into an integer field.
  struct TCase {
    int width;
    const char* text;
    double value;
  } cases[] = {
      {2, "-5", 0}, {2, "99", 99}, {4, "9e99", 32767}, {4, "-9e9", -32768}, {4, "-999", -999}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string dbf(32, '\0');
    dbf[0] = 3;
    StoreU32(reinterpret_cast<uint8_t*>(&dbf[4]), 1);
    StoreU16(reinterpret_cast<uint8_t*>(&dbf[8]), 65);
    StoreU16(reinterpret_cast<uint8_t*>(&dbf[10]), uint16_t(1 + c.width));
    std::string d(32, '\0');
    d[0] = 'X';
    d[11] = 'N';
    d[16] = char(c.width);
    std::string text(c.text);
    // Pads on the left up to the field width. A text must not be longer than its width, as the
    // unsigned subtraction would wrap around.
    dbf += d + "\x0D" + " " + std::string(size_t(c.width) - text.size(), ' ') + text + "\x1A";
    dir_.Write("ZAHL.DBF", dbf);
    std::filesystem::remove(File("ZAHL.DAT"));
    ASSERT_EQ(
        ReadDBaseIntoTable(ShortStr(File("ZAHL.DBF")), ShortStr(File("ZAHL.DAT")), nullptr, true),
        0);
    int h = OpenImported("ZAHL.DAT");
    Read(h, 1);
    TFieldValue v;
    GetFieldTyped(1, Relation(h)->recordBuffer.data(), Relation(h)->Fields(), 2, v);
    EXPECT_EQ(v.number, c.value);
    CloseRelationsFrom(1);
  }
}

TEST_F(DBaseTest, FilesThatCannotBeUsed) {
  CopyFixtures("ARTIKEL", "");
  // No memo file for the memo field.
  EXPECT_EQ(ReadDBaseIntoTable(ShortStr(File("ARTIKEL.DBF")), ShortStr(File("ARTIKEL.DAT")),
                               nullptr, true),
            31);
  EXPECT_FALSE(Exists("ARTIKEL.DAT"));
  // An existing table file stops at once, before the dBASE file is looked at.
  dir_.Write("DA.DAT", "x");
  EXPECT_EQ(
      ReadDBaseIntoTable(ShortStr(File("FEHLT.DBF")), ShortStr(File("DA.DAT")), nullptr, true), 22);
  EXPECT_EQ(LastError(), -22);
  // The refusal must leave the existing file exactly as it was.
  EXPECT_EQ(TempDir::Read(File("DA.DAT")), "x");
  EXPECT_EQ(
      ReadDBaseIntoTable(ShortStr(File("FEHLT.DBF")), ShortStr(File("NEU.DAT")), nullptr, true), 1);
  EXPECT_EQ(LastError(), -1);
  // A table that cannot be opened.
  EXPECT_EQ(
      ExportTableToDBase(ShortStr(File("FEHLT.DAT")), ShortStr(File("FEHLT.DBF")), nullptr, 0), 3);
  EXPECT_FALSE(Exists("FEHLT.DBF"));
}

TEST_F(DBaseTest, FailedWritesLeaveNoDBaseFiles) {
  MakeAllTypes(ThreeRows());
  CloseRelationsFrom(1);
  // Fail each write in turn until the conversion gets through.
  for (int n = 1;; ++n) {
    // Ends the loop with a failure if the export never gets through; otherwise it would run
    // forever.
    ASSERT_LT(n, 100);
    SCOPED_TRACE(n);
    platform::FaultyOsFiles faulty;
    int16_t result;
    {
      // The faulty file layer covers the export alone, so the checks afterwards look at the real
      // directory.
      platform::ScopedOsFiles scope(&faulty);
      faulty.FailNth(platform::FaultyOsFiles::kPwrite, n, ENOSPC);
      result =
          ExportTableToDBase(ShortStr(File("ALLES.DAT")), ShortStr(File("ALLES.DBF")), nullptr, 0);
    }
    EXPECT_EQ(OpenRelationCount(), 0);
    // Fewer than n writes means the planned fault was never reached, so this run had to succeed
    // and each earlier write has had its turn.
    if (faulty.Calls(platform::FaultyOsFiles::kPwrite) < n) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(Exists("ALLES.DBF"));
      break;
    }
    // Whichever write fails, the answer is the same and both the table and the memo file are gone,
    // even when one of them was already complete.
    EXPECT_EQ(result, 3);
    EXPECT_FALSE(Exists("ALLES.DBF"));
    EXPECT_FALSE(Exists("ALLES.DBT"));
  }
}

// ---- progress ----

TEST_F(DBaseTest, ProgressEveryTwentiethAndCancel) {
  std::vector<TLineNode*> memos;
  for (int i = 0; i < 45; ++i) memos.push_back(MemoLinesOf("Text " + std::to_string(i)));
  MakeMemoTable("VIELE.DAT", memos);
  CloseRelationsFrom(1);
  const ShortStr table(File("VIELE.DAT")), dbf(File("VIELE.DBF")), back(File("ZURUECK.DAT"));

  // 45 records: every second record, then (total, total).
  ASSERT_EQ(ExportTableToDBase(table, dbf, TProgressLog::Proc, 0), 0);
  std::vector<std::pair<int32_t, int32_t>> expected;
  // 45 div 20 = 2 gives the step, so there are calls at 2, 4 and so on to 44, and the closing call
  // makes 23 in all.
  for (int k = 2; k <= 44; k += 2) expected.emplace_back(k, 45);
  expected.emplace_back(45, 45);
  EXPECT_EQ(TProgressLog::calls, expected);

  TProgressLog::Reset();
  ASSERT_EQ(ReadDBaseIntoTable(dbf, back, TProgressLog::Proc, true), 0);
  // The import reports the same steps as the export, since both count the same 45 records.
  EXPECT_EQ(TProgressLog::calls, expected);

  // Cancelled at the third call: nothing of the conversion stays.
  std::filesystem::remove(File("ZURUECK.DAT"));
  std::filesystem::remove(File("ZURUECK.MMO"));
  // Reset also empties the log. With the 23 earlier entries still in it, the size would never
  // equal 3 and nothing would be cancelled.
  TProgressLog::Reset(3);
  EXPECT_EQ(ReadDBaseIntoTable(dbf, back, TProgressLog::Proc, true), 114);
  EXPECT_EQ(LastError(), -114);
  EXPECT_EQ(TProgressLog::calls.size(), 3u);
  EXPECT_FALSE(Exists("ZURUECK.DAT"));
  EXPECT_FALSE(Exists("ZURUECK.MMO"));

  // The import above still needed these files, so they can go only now; they must be gone before
  // the checks that a cancelled export leaves none.
  std::filesystem::remove(File("VIELE.DBF"));
  std::filesystem::remove(File("VIELE.DBT"));
  TProgressLog::Reset(3);
  EXPECT_EQ(ExportTableToDBase(table, dbf, TProgressLog::Proc, 0), 114);
  EXPECT_EQ(LastError(), -114);
  EXPECT_EQ(TProgressLog::calls.size(), 3u);
  EXPECT_FALSE(Exists("VIELE.DBF"));
  EXPECT_FALSE(Exists("VIELE.DBT"));
  EXPECT_EQ(OpenRelationCount(), 0);
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);
}

}  // namespace
}  // namespace zem
