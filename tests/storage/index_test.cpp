/*
 * Exercises table indexes on real files: creating, opening, repairing, walking, updating and
 * deleting them, and comparing their keys. The fixture holds one open relation under the handle h,
 * so MakeTableFile has to run before the other helpers. SetRecord fills the record buffer, Append
 * writes it to the table and inserts its keys, and Walk reads the record numbers back in key
 * order. Reopen drops the index state in memory and loads it from the files again, which lets a
 * test tell what was stored from what was only held. The last test needs no relation and compares
 * keys built by hand. Throughout, a key is a 4-byte record number followed by its parts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "../base/temp_dir.h"
#include "engine/base/stacklib.h"
#include "engine/base/uppercas.h"
#include "engine/context.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/zem00.h"
#include "platform/codepage.h"
#include "table_builders.h"

namespace zem {
namespace {

using testing::FieldSpec;
using testing::MakeTable;

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty vector rather than a failure, so a size check
// belongs before any indexing into the result.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fields of the test table: 1 Nr (auto number), 2 Name (S20), 3 Kunde (link),
// 4 Datum, 5 Artikel (link), 6 Menge (int16), 7 Notiz (memo).
class IndexTest : public ::testing::Test {
 protected:
  // The context is reset first because the work directory is stored in it. The path ends in a
  // slash, and temporary indexes are expected in that directory.
  void SetUp() override {
    ResetEngineContext();
    Ctx().indexes.workDirectory = ShortStr(dir.File("work") + "/");
    mkdir(dir.File("work").c_str(), 0700);
  }
  // Indexes are closed before the table file, and the relation is dropped last, because both
  // closing steps still reach through it. h stays 0 when a test stops before a relation was added,
  // and then there is nothing to close.
  void TearDown() override {
    if (h) CloseTableIndexes(h, false);
    if (h && Relation(h)->tableFile) ClosePoolFile(*Relation(h)->tableFile, false);
    DropOpenRelationsFrom(1);
  }

  // Writes an empty table and opens it with its indexes.
  void MakeTableFile(int16_t version = 2, bool autoNumber = true) {
    // The small layout without an auto number has no link fields either, so it gets no implicit
    // indexes and the first user index takes slot 1. In the large layout user indexes start at
    // slot 4.
    auto t =
        autoNumber
            ? MakeTable(version, {{"Nr", kFieldAutoNumber, 3, 10},
                                  {"Name", kFieldString, 20, 20},
                                  {"Kunde", kFieldLink, 3, 10},
                                  {"Datum", kFieldDate, 3, 10},
                                  {"Artikel", kFieldLink, 3, 10},
                                  {"Menge", kFieldInteger, 1, 6},
                                  {"Notiz", kFieldMemo, 3, 10}})
            : MakeTable(version, {{"Name", kFieldString, 20, 20}, {"Menge", kFieldInteger, 1, 6}});
    // The ID key is field 2 (Name) over 21 bytes: the length byte and 20 characters.
    if (autoNumber) {
      t->hasAutoNumber = 1;
      t->autoNumberField = 1;
      uint8_t* id = t->idKeyDescription.data();
      SetKeyPart(id, 1, {2, 21, kFieldString});
    }
    t->directory = ShortStr(dir.path() + "/");
    t->fileName = "KUNDEN.DAT";
    t->rights = kRightAppend | kRightEdit | kRightDelete | kRightStructure;
    t->openMode = kOpenReadWriteDenyNone;
    // The header is encoded with an empty index directory, and its real size becomes headerLength.
    // The stream below is a temporary that closes at the end of its statement, so the whole header
    // is on disk before Reopen opens the file.
    TIndexDirectory none;
    std::vector<uint8_t> header = EncodeTableHeader(*t, none);
    t->headerLength = int32_t(header.size());
    std::ofstream(dir.File("KUNDEN.DAT"), std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    // Ownership of the table passes to the relation list here; from now on it is reached through
    // Relation(h), not t.
    h = AddOpenRelation(std::move(t));
    ASSERT_GT(h, 0);
    BuildFieldNameHash(h);
    Reopen();
  }
  // Closes and opens the indexes as a table open does.
  void Reopen() {
    // The order matters: old indexes and file are closed, the record count is read from the file,
    // the implicit indexes are defined, and only then is the directory read and everything opened.
    // A failed ASSERT leaves only this helper, not the calling test.
    TZemTable& t = *Relation(h);
    CloseTableIndexes(h, false);
    if (t.tableFile) ClosePoolFile(*t.tableFile, false);
    t.tableFile = std::make_shared<TPoolFile>();
    ASSERT_EQ(OpenPoolFile(*t.tableFile, ShortStr(dir.File("KUNDEN.DAT")), 0x42), 0);
    uint8_t count[4];
    ReadPoolBlock(*t.tableFile, RecordCountOffset(h), 4, 0, count);
    t.recordCount = LoadI32(count);
    t.indexCount = 0;
    DefineImplicitIndexes(h);
    ASSERT_GT(ReadIndexDirectory(h, t.implicitIndexes, false), 0);
    ASSERT_TRUE(OpenTableIndexes(h));
  }
  TZemTable& T() { return *Relation(h); }

  // Builds the record in the buffer only. Fields not set here stay zero from the assign. The auto
  // number is recordCount + 1, the number the record will have if Append follows directly.
  void SetRecord(const std::string& name, int16_t menge, int32_t kunde = 0) {
    TZemTable& t = T();
    t.recordBuffer.assign(size_t(t.recordLength), 0);
    TFieldValue v;
    v.text = ShortStr(name);
    int nameField = FindFieldByName(h, "Name");
    PutFieldTyped(nameField, t.recordBuffer.data(), t.Fields(), t.version, v);
    TFieldValue m;
    m.number = menge;
    PutFieldTyped(FindFieldByName(h, "Menge"), t.recordBuffer.data(), t.Fields(), t.version, m);
    if (t.hasAutoNumber) {
      StoreU32(t.recordBuffer.data() + FieldOffset(t.Fields(), 1), uint32_t(t.recordCount + 1));
      StoreU32(t.recordBuffer.data() + FieldOffset(t.Fields(), 3), uint32_t(kunde));
    }
  }
  // Appends the record buffer as the record layer does.
  bool Append() {
    // The count goes up first because the new record's offset is computed from it. Record and
    // count are both in the table file before the keys are inserted, so a failed insertion still
    // leaves the record in the table. The answer is that of InsertRecordKeys.
    TZemTable& t = T();
    ++t.recordCount;
    WritePoolBlock(*t.tableFile, int32_t(RecordOffset(t, t.recordCount)), uint16_t(t.recordLength),
                   0, t.recordBuffer.data());
    uint8_t count[4];
    StoreU32(count, uint32_t(t.recordCount));
    WritePoolBlock(*t.tableFile, RecordCountOffset(h), 4, 0, count);
    return InsertRecordKeys(h);
  }
  void AppendRows(const std::vector<std::pair<std::string, int16_t>>& rows) {
    for (auto& [name, menge] : rows) {
      SetRecord(name, menge);
      ASSERT_TRUE(Append());
    }
  }
  // Record numbers in index order.
  std::vector<int32_t> Walk(int slot) {
    // The first 4 bytes of the key area hold the record number of the key just reached. An empty
    // index fails the first seek and gives an empty list.
    std::vector<int32_t> out;
    if (IndexSeekFirst(h, slot) != 0) return out;
    do out.push_back(LoadI32(T().keyArea.data()));
    while (IndexStepNext(h, slot) == 0);
    return out;
  }
  std::string Slot(int slot) { return IndexSlot(h, slot)->fileName.str(); }

  testing::TempDir dir;
  int h = 0;
};

TEST_F(IndexTest, ImplicitSlotsUserIndexAndDirectoryBytes) {
  MakeTableFile();
  TZemTable& t = T();
  // Slot 0, the auto-number index, exists but is not counted: the 3 are the ID index and one index
  // for each of the two link fields.
  EXPECT_EQ(t.indexCount, 3);
  EXPECT_EQ(t.implicitIndexes, 3);
  const char* names[] = {"KUNDEN.INR", "KUNDEN.ID", "KUNDEN.IN1", "KUNDEN.IN2"};
  for (int slot = 0; slot <= 3; ++slot) {
    EXPECT_EQ(Slot(slot), names[slot]);
    EXPECT_TRUE(Exists(dir.File(names[slot]))) << names[slot];
    EXPECT_TRUE(IndexSlot(h, slot)->open);
  }
  // Slots 2 and 3 follow the link fields in table order: field 3 (Kunde), then field 5 (Artikel).
  EXPECT_EQ(KeyPartAt(IndexSlot(h, 2)->description.data(), 1).field, 3);
  EXPECT_EQ(KeyPartAt(IndexSlot(h, 3)->description.data(), 1).field, 5);

  AppendRows({{"Meier", 3}, {"Abel", 1}});
  int slot = CreateUserIndex(true, h, "Name:20, -Datum", nullptr, false, "Kunde");
  ASSERT_EQ(slot, 4);
  EXPECT_EQ(Slot(4), "KUNDE.IND");
  EXPECT_TRUE(Exists(dir.File("KUNDE.IND")));
  const uint8_t* d = IndexSlot(h, 4)->description.data();
  TKeyPart p1 = KeyPartAt(d, 1), p2 = KeyPartAt(d, 2);
  EXPECT_EQ(p1.field, 2);
  // 20 characters and the length byte.
  EXPECT_EQ(p1.length, 21);
  EXPECT_EQ(p1.type, kFieldString);
  // The minus sign in the text becomes the high bit of the field number.
  EXPECT_EQ(p2.field, 4 | 0x8000);
  EXPECT_EQ(p2.length, 4);
  EXPECT_EQ(p2.type, kFieldDate);
  // 4 bytes of record number + 21 of Name + 4 of Datum.
  EXPECT_EQ(IndexKeyLength(d), 29);
  EXPECT_EQ(IndexDescriptionText(h, 4, true, false).str(), "Name:20, -Datum:4");
  // Abel is record 2 and Meier record 1, so name order reverses record order.
  EXPECT_EQ(Walk(4), (std::vector<int32_t>{2, 1}));

  // In this version the directory starts at byte 14 with a 2-byte count, followed by entries of 45
  // bytes. Its 677 bytes are 2 + 15 * 45, which matches the limit of 15 indexes. Each entry starts
  // with a length-prefixed name.
  auto file = ReadBytes(dir.File("KUNDEN.DAT"));
  ASSERT_GT(file.size(), size_t(14 + 677));
  EXPECT_EQ(LoadU16(&file[14]), 4);
  const char* listed[] = {"KUNDEN.ID", "KUNDEN.IN1", "KUNDEN.IN2", "KUNDE.IND"};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* n = &file[size_t(16 + 45 * i)];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n + 1), n[0]), listed[i]);
  }
  // The fifth entry, at byte 196, has a zero length byte: unused entries are empty. Slot 0 is not
  // listed at all.
  EXPECT_EQ(file[16 + 45 * 4], 0);

  // The index file: B-tree header, then the 57-byte description.
  auto ind = ReadBytes(dir.File("KUNDE.IND"));
  // The tree header carries the key length at byte 2. The description starts at byte 14: 50 bytes
  // of key parts, a flag that is 1 while no two keys are equal, the record count at 51 and the key
  // length again at 55, which makes 57 bytes.
  EXPECT_EQ(LoadU16(&ind[2]), 29);
  EXPECT_EQ(std::memcmp(&ind[14], d, 50), 0);
  EXPECT_EQ(ind[14 + 50], 1);
  EXPECT_EQ(LoadI32(&ind[14 + 51]), 2);
  EXPECT_EQ(LoadU16(&ind[14 + 55]), 29);

  Reopen();
  EXPECT_EQ(T().indexCount, 4);
  EXPECT_EQ(Walk(4), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(DeleteUserIndex(h, 4), 0);
  EXPECT_FALSE(Exists(dir.File("KUNDE.IND")));
  EXPECT_EQ(T().indexCount, 3);
  // Slot 2 is an implicit link index, so deleting it is refused with an error code instead of 0.
  EXPECT_EQ(DeleteUserIndex(h, 2), 34);
}

TEST_F(IndexTest, VersionOneKeepsFiveNamesInTheHeaderAndTheRestInCin) {
  MakeTableFile(1, false);
  // Seven names are enough to fill the five places in the header and spill two. The first is
  // longer than eight characters and is cut to VERYLONG.
  const char* names[] = {"VERYLONGNAME", "B", "C", "D", "E", "F", "G"};
  for (int i = 0; i < 7; ++i)
    ASSERT_EQ(CreateUserIndex(true, h, "Name", nullptr, false, names[i]), i + 1) << i;
  EXPECT_EQ(Slot(1), "VERYLONG.IND");
  EXPECT_TRUE(Exists(dir.File("VERYLONG.IND")));
  auto file = ReadBytes(dir.File("KUNDEN.DAT"));
  // The count at byte 8 covers all seven indexes, not just the five named here. Names take 13
  // bytes each from byte 10, a length byte and up to 12 characters, so the fifth starts at 10 + 4
  // * 13 = 62.
  EXPECT_EQ(LoadU16(&file[8]), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[11]), file[10]), "VERYLONG.IND");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[10 + 4 * 13 + 1]), file[10 + 4 * 13]),
            "E.IND");
  auto cin = ReadBytes(dir.File("KUNDEN.CIN"));
  // 130 bytes are ten places of 13. F and G, the sixth and seventh index, take places 0 and 1, and
  // the zero at byte 26 shows that the third is empty.
  ASSERT_EQ(cin.size(), 130u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&cin[1]), cin[0]), "F.IND");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&cin[14]), cin[13]), "G.IND");
  EXPECT_EQ(cin[26], 0);
  Reopen();
  EXPECT_EQ(T().indexCount, 7);
  EXPECT_EQ(Slot(7), "G.IND");
  EXPECT_TRUE(IndexSlot(h, 7)->open);
}

TEST_F(IndexTest, MissingAndDamagedFilesAtOpen) {
  MakeTableFile();
  AppendRows({{"Meier", 3}, {"Abel", 1}, {"Zander", 2}});
  ASSERT_EQ(CreateUserIndex(true, h, "Name", nullptr, false, "NAMEN"), 4);
  ASSERT_EQ(CreateUserIndex(true, h, "Menge", nullptr, false, "MENGE"), 5);
  // The indexes are closed before their files are removed and overwritten, so that nothing still
  // open works on them.
  CloseTableIndexes(h, false);
  std::remove(dir.File("KUNDEN.IN1").c_str());
  std::remove(dir.File("NAMEN.IND").c_str());
  {
    std::ofstream bad(dir.File("MENGE.IND"), std::ios::binary | std::ios::trunc);
    bad << std::string(100, '\x7F');
  }
  Reopen();
  // The link index is made again, the user indexes leave the directory.
  EXPECT_TRUE(Exists(dir.File("KUNDEN.IN1")));
  // Three entries show that the remade link index was filled from the table's records, not merely
  // created empty.
  EXPECT_EQ(Walk(2).size(), 3u);
  EXPECT_EQ(T().indexCount, 3);
  // The shortened list was also written back to the table header, not just changed in memory.
  auto file = ReadBytes(dir.File("KUNDEN.DAT"));
  EXPECT_EQ(LoadU16(&file[14]), 3);
}

TEST_F(IndexTest, CreateUserIndexRefusals) {
  MakeTableFile();
  // The file that the name "da" leads to below once it is turned to upper case; an existing file
  // is not overwritten, and creation ends with 22.
  std::ofstream(dir.File("DA.IND")) << "x";
  // The last error code is expected as the negative of the number given here, while
  // CreateUserIndex itself answers 0 for each refusal.
  struct Case {
    const char* text;
    const char* name;
    int16_t error;
  } cases[] = {
      {"Name", "../X", 26},
      {"Name", "A/B", 26},
      {"Name", "C:X", 26},
      {"Name", "da", 22},
      {"", "E1", 41},
      {"Unbekannt", "E2", 14},
      {"Notiz", "E3", 44},
      {"Name,Name,Name,Name,Name,Name,Name,Name,Name", "E4", 60},
      {"Name:200, Name:100", "E5", 11},
      {"(Unbekannt + 1)", "E6", 50},  // the tokenizer's error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TakeLastError(nullptr, 0);
    EXPECT_EQ(CreateUserIndex(true, h, c.text, nullptr, false, c.name), 0);
    EXPECT_EQ(Ctx().common.lastErrorCode, -c.error);
  }
  // Every right but the structure right is missing or useless here: editing alone does not allow
  // an index to be created, and the structure right alone, set below, does.
  T().rights = kRightEdit;
  EXPECT_EQ(CreateUserIndex(true, h, "Name", nullptr, false, "R"), 0);
  EXPECT_EQ(Ctx().common.lastErrorCode, -34);
  T().rights = kRightStructure;
  // An expression part is tokenized in the relation's context.
  ASSERT_EQ(CreateUserIndex(true, h, "(Name)", nullptr, false, "E7"), 4);
  EXPECT_EQ(IndexDescriptionText(h, 4, false, false), "(Name)");
  // The refusals above took no slot, so the expression index got slot 4 and these fill 5 to 15.
  // With 15 indexes the table is full, and the next one is refused.
  for (int i = 5; i <= 15; ++i)
    ASSERT_EQ(CreateUserIndex(true, h, "Menge", nullptr, false, "M" + std::to_string(i)), i);
  EXPECT_EQ(CreateUserIndex(true, h, "Menge", nullptr, false, "M16"), 0);
  EXPECT_EQ(Ctx().common.lastErrorCode, -67);
  EXPECT_EQ(CreateUserIndex(false, h, "Menge", nullptr, false, "M17"), 0);
}

TEST_F(IndexTest, BuildWalksInTheOrderOfAnIndependentSort) {
  // Set before any index is created. Small pages make 4000 keys spread over many of them.
  Ctx().indexes.pageSizeSetting = 512;
  MakeTableFile();
  std::mt19937 rng(7);
  // The stems include umlauts, sharp s, differing letter case and a caret, so the order depends on
  // collation and not on byte values. The sharp s literal is split because a hex escape would
  // otherwise take the following e as another digit.
  const char* stems[] = {"M\xFCller",
                         "Mueller",
                         "MEIER",
                         "meier",
                         "\xC4rger",
                         "Arger",
                         "Zorn",
                         "von^Goethe",
                         "Goethe",
                         "stra\xDF"
                         "e",
                         "Strasse",
                         "abel"};
  std::vector<std::pair<std::string, int16_t>> rows;
  for (int i = 0; i < 4000; ++i)
    rows.push_back({std::string(stems[rng() % 12]) + std::to_string(rng() % 20),
                    int16_t(int(rng() % 200) - 100)});
  // The records go into the table file without any key insertion, so index SORT is built from the
  // finished table in one run. The count is written once, after the loop.
  for (auto& [name, menge] : rows) {
    SetRecord(name, menge);
    TZemTable& t = T();
    ++t.recordCount;
    WritePoolBlock(*t.tableFile, int32_t(RecordOffset(t, t.recordCount)), uint16_t(t.recordLength),
                   0, t.recordBuffer.data());
  }
  uint8_t count[4];
  StoreU32(count, 4000);
  WritePoolBlock(*T().tableFile, RecordCountOffset(h), 4, 0, count);
  ASSERT_EQ(CreateUserIndex(true, h, "Name, -Menge", nullptr, false, "SORT"), 4);

  std::vector<int32_t> expected(4000);
  for (int i = 0; i < 4000; ++i) expected[size_t(i)] = i + 1;
  // Keys hold a name turned at its caret, so "von^Goethe7" has to be sorted as "Goethe7^von". The
  // record number r counts from 1, the rows from 0.
  auto keyName = [&](int32_t r) {
    ShortStr s(rows[size_t(r - 1)].first);
    return CaretTurn(s);
  };
  // Greater amounts come first because of the minus before Menge. The sort is stable and starts in
  // record order, so rows with equal name and amount keep ascending record numbers, as the tree
  // orders equal keys.
  std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
    int c = CompareStrGerman(keyName(a), keyName(b));
    if (c != 0) return c < 0;
    return rows[size_t(a - 1)].second > rows[size_t(b - 1)].second;
  });
  EXPECT_EQ(Walk(4), expected);
  EXPECT_EQ(IndexSlot(h, 4)->description[50], 0);  // equal names and amounts occur
  EXPECT_GE(BtreeVerify(IndexSlot(h, 4)->tree), 4000);
}

TEST_F(IndexTest, DuplicatesUniqueCheckAndCaretKeys) {
  MakeTableFile();
  AppendRows({{"Mueller^Hans", 1}, {"Abel", 2}});
  ASSERT_EQ(CreateUserIndex(true, h, "Name", nullptr, true, "UNIQ"), 4);
  EXPECT_TRUE(IndexSlot(h, 4)->unique);
  // The flag is 1 because the two names differ; it turns 0 below once equal keys exist.
  EXPECT_EQ(IndexSlot(h, 4)->description[50], 1);
  // The key of "Mueller^Hans" holds "Hans^Mueller".
  ASSERT_EQ(IndexSeekLast(h, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&T().keyArea[5]), T().keyArea[4]),
            "Hans^Mueller");
  uint8_t probe[kMaxKeyBytes];
  // The probe key carries record number 0, which belongs to no record: KeyExists matches on the
  // parts alone and ignores letter case. "Abele" shows that a shared beginning is not a match.
  SetRecord("ABEL", 9);
  BuildIndexKey(h, 4, T().recordBuffer.data(), probe, 0, IndexSlot(h, 4)->description.data());
  EXPECT_TRUE(KeyExists(h, 4, probe));
  SetRecord("Abele", 9);
  BuildIndexKey(h, 4, T().recordBuffer.data(), probe, 0, IndexSlot(h, 4)->description.data());
  EXPECT_FALSE(KeyExists(h, 4, probe));

  // Appending a duplicate succeeds even though the index is unique. InsertRecordKeys does not
  // refuse it, so a caller who wants uniqueness has to ask KeyExists first. Equal keys then stand
  // in record order, 2 before 3.
  AppendRows({{"abel", 3}});
  EXPECT_EQ(Walk(4), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(IndexSlot(h, 4)->description[50], 0);
}

TEST_F(IndexTest, ChangingOnlyLetterCaseLeavesTheIndexFileAlone) {
  MakeTableFile();
  AppendRows({{"Meier", 1}, {"Abel", 2}, {"Zorn", 3}});
  ASSERT_EQ(CreateUserIndex(true, h, "Name", nullptr, false, "NAMEN"), 4);
  T().accessMode = kAccessIndex;
  T().currentIndex = 4;
  auto before = ReadBytes(dir.File("NAMEN.IND"));
  SetRecord("Meier", 1);
  // Old and new record get the same auto number, since recordCount does not change between the
  // SetRecord calls. Only the name differs, and only in letter case.
  std::vector<uint8_t> old = T().recordBuffer;
  SetRecord("MEIER", 1);
  EXPECT_FALSE(UpdateRecordKeys(h, old.data(), 1));
  // Closed before the second read, so that the comparison sees the file as closing leaves it.
  CloseIndexSlot(h, 4, true);
  EXPECT_EQ(ReadBytes(dir.File("NAMEN.IND")), before);
  ASSERT_TRUE(OpenIndexSlot(h, 4, true));

  // Beck sorts where Meier stood, between Abel and Zorn, so the order stays 2, 1, 3. An old key
  // left behind would show up as a fourth entry.
  SetRecord("Beck", 1);
  EXPECT_TRUE(UpdateRecordKeys(h, old.data(), 1));
  EXPECT_EQ(Walk(4), (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(IndexTest, SearchKeysAndHighBounds) {
  MakeTableFile();
  ASSERT_EQ(CreateUserIndex(true, h, "Name, Menge", nullptr, false, "NM"), 4);
  ASSERT_EQ(CreateUserIndex(true, h, "Name, -Menge", nullptr, false, "NMD"), 5);
  uint8_t key[kMaxKeyBytes];
  // Menge lies behind the record number and the 21 bytes of Name, at byte 25. The name's length
  // byte is at 4 and its text starts at 5.
  auto menge = [&]() { return LoadI16(key + 4 + 21); };
  auto name = [&]() { return std::string(reinterpret_cast<const char*>(key + 5), key[4]); };
  // A part the text leaves out is filled according to recordNo: 1 asks for a low bound, 2147483647
  // for a high one. Ascending Menge gets 0 or 32767, and in slot 5, where it descends, the two
  // change places. Parentheses keep the comma in "Meier, Hans" from ending the part.
  struct Case {
    int slot;
    const char* text;
    int32_t recordNo;
    std::string name;
    int16_t menge;
  } cases[] = {
      {4, "Meier", 1, "Meier", 0},
      {4, "Meier", 2147483647, "Meier", 32767},
      {5, "Meier", 1, "Meier", 32767},
      {5, "Meier", 2147483647, "Meier", 0},
      {4, "Meier, 12", 2147483647, "Meier", 12},
      {4, "  (Meier, Hans) ,7", 1, "Meier, Hans", 7},
      {4, "von^Goethe", 1, "Goethe^von", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParseSearchKey(h, c.slot, c.text, key, c.recordNo);
    EXPECT_EQ(LoadI32(key), c.recordNo);
    EXPECT_EQ(name(), c.name);
    EXPECT_EQ(menge(), c.menge);
  }
  AppendRows({{"Meier", 5}, {"Meier", 9}, {"Abel", 1}, {"Zorn", 1}});
  // The range functions take no slot, so the index they work on has to be made current first.
  T().accessMode = kAccessIndex;
  T().currentIndex = 4;
  SetKeyRangeLowFromText(h, "Meier");
  SetKeyRangeHighFromText(h, "Meier");
  // The seek starts from whatever is in the key area and leaves the key found there, which is why
  // each bound is copied in. The low bound (Meier, 0) reaches Meier 5, record 1; the high bound
  // (Meier, 32767) lies behind Meier 9 and so reaches the next name.
  std::memcpy(T().keyArea.data(), T().keyRangeLow->data(), kMaxKeyBytes);
  ASSERT_EQ(IndexSeekKey(h, 4), 0);
  EXPECT_EQ(LoadI32(T().keyArea.data()), 1);
  std::memcpy(T().keyArea.data(), T().keyRangeHigh->data(), kMaxKeyBytes);
  ASSERT_EQ(IndexSeekKey(h, 4), 0);
  EXPECT_EQ(LoadI32(T().keyArea.data()), 4);  // the first key behind the range: Zorn
  // Only the part after the name is replaced, so the upper end moves from 32767 down to 6, and the
  // text of the range grows along with it.
  ExtendKeyRangeHigh(h, "6");
  EXPECT_EQ(LoadI16(T().keyRangeHigh->data() + 4 + 21), 6);
  EXPECT_EQ(Ctx().indexes.keyRangeText.str(), "Meier,6");
}

// Global because the progress callback is a plain function pointer that cannot carry state. A test
// clears it before the run it wants to record.
std::vector<std::pair<int32_t, int32_t>> gProgress;
int16_t RecordProgress(int32_t done, int32_t total) {
  gProgress.push_back({done, total});
  return 0;
}

TEST_F(IndexTest, ProgressSequence) {
  MakeTableFile();
  gProgress.clear();
  ASSERT_EQ(CreateUserIndex(true, h, "Name", RecordProgress, false, "LEER"), 4);
  // An empty table still reports its start and its end, both as 0 of 0.
  EXPECT_EQ(gProgress, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 0}}));
  EXPECT_EQ(IndexSlot(h, 4)->tree->h.depth, 0);

  std::vector<std::pair<std::string, int16_t>> rows;
  for (int i = 0; i < 250; ++i) rows.push_back({"N" + std::to_string(i), int16_t(i)});
  AppendRows(rows);
  gProgress.clear();
  ASSERT_TRUE(BuildIndex(h, 4, true, false, 0, RecordProgress));
  // The total is twice the 250 records. After the opening 0 come 100 reports in steps of 5, then a
  // closing one, so 500 of 500 appears twice and 102 calls are expected.
  std::vector<std::pair<int32_t, int32_t>> expected{{0, 500}};
  for (int d = 5; d <= 500; d += 5) expected.push_back({d, 500});
  expected.push_back({500, 500});
  EXPECT_EQ(gProgress, expected);
}

TEST_F(IndexTest, FailedInsertionMarksTheIndexStaleAndUndoesTheOthers) {
  MakeTableFile();
  AppendRows({{"Meier", 1}, {"Abel", 2}});
  ASSERT_EQ(CreateUserIndex(true, h, "Name", nullptr, false, "NAMEN"), 4);
  // Slots 0..3 hold their page buffers; the user index cannot get one.
  uint8_t none[kMaxKeyBytes] = {};
  // No record has number 0, so these deletions remove nothing; they only make each tree take its
  // page buffers before allocations start to fail.
  for (int slot = 0; slot <= 3; ++slot) BtreeDelete(IndexSlot(h, slot)->tree, none);
  BtreeReleasePages(IndexSlot(h, 4)->tree);
  Ctx().btrees.failPageAllocations = 2;
  SetRecord("Zorn", 3);
  EXPECT_FALSE(Append());
  // A record count of -1 in the description marks the index as stale; it is what makes the next
  // open rebuild it.
  EXPECT_EQ(IndexRecordCount(IndexSlot(h, 4)->description), -1);
  EXPECT_EQ(Walk(0), (std::vector<int32_t>{1, 2}));  // the new key left slot 0 again
  Reopen();                                          // the stale index is rebuilt
  // Zorn is in the rebuilt index because Append had already written its record and the new count
  // to the table file.
  EXPECT_EQ(Walk(4), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(IndexRecordCount(IndexSlot(h, 4)->description), 3);
}

// An index file is outside input: a parent-record part must name a stored
// field of the table that holds a record number's 4 bytes.
TEST_F(IndexTest, ParentRecordPartOfAnIndexFileMustNameAFourByteField) {
  MakeTableFile();
  AppendRows({{"Meier", 1}});
  ASSERT_EQ(CreateUserIndex(true, h, "Kunde", nullptr, false, "KUNDE"), 4);
  CloseTableIndexes(h, false);
  // Field 999 does not exist, and field 6 exists but stores only 2 bytes. Either must be caught
  // when the index is opened.
  for (uint16_t field : {uint16_t(999), uint16_t(6)}) {  // beyond the fields; int16 Menge
    std::fstream f(dir.File("KUNDE.IND"), std::ios::binary | std::ios::in | std::ios::out);
    uint8_t part[5];
    StoreU16(part, field);
    StoreU16(part + 2, 4);
    part[4] = kParentRecordType;
    // The first key part lies directly behind the 14-byte tree header: field, length and type in 5
    // bytes. Opening the stream for both reading and writing keeps the rest of the file as it was.
    f.seekp(14);
    f.write(reinterpret_cast<const char*>(part), 5);
    f.close();
    Reopen();
    EXPECT_EQ(T().indexCount, 3) << field;  // the index leaves the directory
    // The table must stay usable with the remaining indexes after the bad one has been dropped.
    SetRecord("Zorn", 2);
    EXPECT_TRUE(Append());
    CreateUserIndex(true, h, "Kunde", nullptr, false, "KUNDE");
    CloseTableIndexes(h, false);
  }
}

TEST_F(IndexTest, KeyFieldValueServesFullPartsOfTheCurrentKey) {
  MakeTableFile();
  AppendRows({{"Mueller^Hans", 7}, {"Abel", 2}});
  ASSERT_EQ(CreateUserIndex(true, h, "Menge", nullptr, false, "MENGE"), 4);
  ASSERT_EQ(CreateUserIndex(true, h, "Name:5", nullptr, false, "KURZ"), 5);
  TZemTable& t = T();
  TFieldValue v;
  int kind = 0;
  // Sets up the state KeyFieldValue relies on: index access, the slot as current index, and a
  // current record that matches the key in the key area. The checks at the end break one of these
  // at a time.
  auto readVia = [&](int slot, bool last) {
    t.accessMode = kAccessIndex;
    t.currentIndex = uint8_t(slot);
    ASSERT_EQ(last ? IndexSeekLast(h, slot) : IndexSeekFirst(h, slot), 0);
    t.currentRecord = LoadI32(t.keyArea.data());
  };
  // The ID index holds the whole name, turned at the caret in the key.
  readVia(1, true);
  // In the ID index the turned key "Hans^Mueller" sorts behind Abel, so the last key belongs to
  // record 1. The value read back has its original order again.
  ASSERT_EQ(t.currentRecord, 1);
  ASSERT_TRUE(KeyFieldValue(h, 2, v, kind));
  EXPECT_EQ(kind, kKindString);
  EXPECT_EQ(v.text, "Mueller^Hans");
  EXPECT_FALSE(KeyFieldValue(h, 6, v, kind));  // not a part of this index
  readVia(4, false);
  ASSERT_TRUE(KeyFieldValue(h, 6, v, kind));
  EXPECT_EQ(kind, kKindNumber);
  EXPECT_EQ(v.number, 2);
  readVia(5, false);
  EXPECT_FALSE(KeyFieldValue(h, 2, v, kind));  // a cut part
  // Neither another order nor a key of another record serves.
  readVia(4, false);
  // The key area still holds the key of record 2, so its value must not be passed off as that of
  // record 1.
  t.currentRecord = 1;
  EXPECT_FALSE(KeyFieldValue(h, 6, v, kind));
  t.currentRecord = 2;
  t.accessMode = kAccessRecordOrder;
  EXPECT_FALSE(KeyFieldValue(h, 6, v, kind));
}

TEST_F(IndexTest, RelationStatesNestOnTheStateStack) {
  MakeTableFile();
  TZemTable& t = T();
  // One fill value goes into the buffers and the small fields alike, so any part that a pop fails
  // to restore still shows the fill of a later state.
  auto set = [&](int32_t record, uint8_t mode, uint8_t index, uint8_t fill) {
    t.currentRecord = record;
    t.accessMode = mode;
    t.currentIndex = index;
    t.linkIndex = fill;
    t.parent = fill;
    t.recordBuffer.assign(size_t(t.recordLength), fill);
    t.keyArea.fill(fill);
  };
  auto check = [&](int32_t record, uint8_t mode, uint8_t index, uint8_t fill) {
    EXPECT_EQ(t.currentRecord, record);
    EXPECT_EQ(t.accessMode, mode);
    EXPECT_EQ(t.currentIndex, index);
    EXPECT_EQ(t.linkIndex, fill);
    EXPECT_EQ(t.parent, fill);
    EXPECT_EQ(t.recordBuffer, std::vector<uint8_t>(size_t(t.recordLength), fill));
    EXPECT_EQ(t.keyArea[259], fill);
  };
  // Remembered to prove that pushes and pops balance, and that a push for an unopened relation
  // leaves no entry.
  TStateEntry* mark = StateStackTop();
  set(5, kAccessIndex, 2, 0x11);
  PushRelationState(h);
  set(9, kAccessMarks, 3, 0x22);
  PushRelationState(h);
  set(1, kAccessRecordOrder, 0, 0x33);
  PopRelationState(h);
  check(9, kAccessMarks, 3, 0x22);
  PopRelationState(h);
  check(5, kAccessIndex, 2, 0x11);
  EXPECT_EQ(StateStackTop(), mark);
  PushRelationState(h + 1);  // not an open relation: nothing
  EXPECT_EQ(StateStackTop(), mark);
}

// A rollback puts the records back; the journal then has every index rebuilt
// through the procedure the index unit installs at start-up, whatever the
// station's rights.
TEST_F(IndexTest, RollbackRebuildsEveryIndex) {
  EXPECT_EQ(Ctx().net.flushIndexFiles, &FlushIndexFiles);
  ASSERT_NE(Ctx().net.rebuildAllIndexes, nullptr);
  MakeTableFile();
  AppendRows({{"Meier", 1}, {"Abel", 2}});
  ASSERT_EQ(CreateUserIndex(true, h, "Menge", nullptr, false, "MENGE"), 4);
  T().rights = 0;
  ASSERT_EQ(BeginTransaction(h), 0);
  AppendRows({{"Aaron", 0}});
  // The ID index already holds Aaron's key inside the transaction, so its absence after the
  // rollback shows that the index was really rebuilt.
  EXPECT_EQ(Walk(1), (std::vector<int32_t>{3, 2, 1}));
  ASSERT_EQ(RollbackTransaction(h), 0);
  EXPECT_EQ(CommitTransaction(h), 0);
  EXPECT_EQ(T().recordCount, 2);
  EXPECT_EQ(Walk(1), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Walk(4), (std::vector<int32_t>{1, 2}));
}

TEST_F(IndexTest, TemporaryIndexesAndAccessByName) {
  MakeTableFile();
  AppendRows({{"Meier", 1}, {"Abel", 2}});
  uint8_t key[kKeyDescriptionSize] = {};
  // Asks by key description instead of by name: Menge, 2 bytes. No index has this key yet, so one
  // is created; the second call, with its last argument false, finds that same index.
  SetKeyPart(key, 1, {6, 2, kFieldInteger});
  int slot = FindOrCreateIndexForKey(h, key, true, true);
  ASSERT_EQ(slot, 4);
  EXPECT_EQ(Slot(4), "KUNDEN.$$1");
  EXPECT_TRUE(Exists(dir.File("work/KUNDEN.$$1")));
  EXPECT_EQ(FindOrCreateIndexForKey(h, key, true, false), 4);
  // The next one takes the next free digit even when a file is in the way.
  std::ofstream(dir.File("work/KUNDEN.$$2")) << "x";
  // The same field in descending order is a different key, so slot 4 cannot serve it.
  SetKeyPart(key, 1, {6 | kDescendingBit, 2, kFieldInteger});
  EXPECT_EQ(FindOrCreateIndexForKey(h, key, true, true), 5);
  EXPECT_EQ(Slot(5), "KUNDEN.$$3");
  SetAccessByName(h, "kunden.$$1");
  EXPECT_EQ(T().currentIndex, 4);
  EXPECT_EQ(T().accessMode, kAccessIndex);
  // A name that is not an index file selects record order here.
  SetAccessByName(h, "Nummer");
  EXPECT_EQ(T().accessMode, kAccessRecordOrder);

  std::vector<std::pair<std::string, int16_t>> rows;
  // With 2 + 1000 records, a missing index on Datum is no longer made on the fly and the answer is
  // -1. An index that already exists is still found, whatever the size of the table.
  for (int i = 0; i < 1000; ++i) rows.push_back({"X", int16_t(i)});
  AppendRows(rows);
  SetKeyPart(key, 1, {4, 4, kFieldDate});
  EXPECT_EQ(FindOrCreateIndexForKey(h, key, true, true), -1);  // 1002 records
  SetKeyPart(key, 1, {2, 21, kFieldString});
  EXPECT_EQ(FindOrCreateIndexForKey(h, key, true, true), 1);  // the ID index serves
}

// Keys of a string part (8 bytes) then an integer part, compared as the
// B-tree does: each row gives two keys and whether the first sorts before the
// second, in ANSI and in OEM texts (version-1 tables).
TEST(KeyCompareTest, StringPartsCompareInPlaceByTheCollation) {
  // The string part takes bytes 4 to 11, a length byte and 7 characters, which puts the number at
  // byte 12.
  uint8_t desc[kIndexDescriptionSize] = {};
  SetKeyPart(desc, 1, {2, 8, kFieldString});
  SetKeyPart(desc, 2, {3, 2, kFieldInteger});
  uint8_t descDown[kIndexDescriptionSize] = {};
  SetKeyPart(descDown, 1, {uint16_t(2 | kDescendingBit), 8, kFieldString});
  // The text alone (its compare skips the loop over parts).
  uint8_t descText[kIndexDescriptionSize] = {};
  SetKeyPart(descText, 1, {2, 8, kFieldString});
  // Texts are cut to 7 characters, but the length byte keeps the full size unless lengthByte
  // overrides it; that allows keys whose length exceeds their part.
  auto key = [](std::string_view text, int16_t number, int32_t recordNo, bool oem,
                int lengthByte = -1) {
    std::array<uint8_t, kMaxKeyBytes> k{};
    StoreU32(k.data(), uint32_t(recordNo));
    k[4] = uint8_t(lengthByte >= 0 ? lengthByte : int(text.size()));
    for (size_t i = 0; i < text.size() && i < 7; ++i)
      k[5 + i] = oem ? platform::AnsiToOemChar(uint8_t(text[i])) : uint8_t(text[i]);
    StoreU16(k.data() + 12, uint16_t(number));
    return k;
  };
  struct Case {
    const char* a;
    int16_t na;
    const char* b;
    int16_t nb;
    bool before;
  } cases[] = {
      {"Abel", 1, "abel", 2, true},        // equal letters: the number decides
      {"abel", 2, "Abel", 1, false},       //
      {"\xC4pfel", 0, "Apfel", 0, false},  // folded alike, the accent sorts last
      {"Apfel", 0, "\xC4pfel", 0, true},   //
      {"Stra\xDF"
       "e",
       0, "Strasse", 9, false},        // "ß" as "ss", after it
      {"Berg", 5, "Bergen", 0, true},  // a shorter text first
      {"Zoo", 0,
       "\xDC"
       "ber",
       0, false},  // Ü as U
      {"\xDC"
       "ber",
       0, "Tal", 0, false},                //
      {"ABCDEFG", 0, "ABCDEFH", 0, true},  // the last stored character counts
  };
  for (bool oem : {false, true})
    for (const Case& c : cases) {
      // The first key always has record number 1 and the second 2, so when all parts are equal the
      // first sorts before the second.
      auto a = key(c.a, c.na, 1, oem), b = key(c.b, c.nb, 2, oem);
      EXPECT_EQ(CompareIndexKeys(a.data(), b.data(), desc, oem), c.before)
          << c.a << " / " << c.b << (oem ? " OEM" : "");
      auto down = CompareIndexKeys(a.data(), b.data(), descDown, oem);
      auto text = CompareIndexKeys(a.data(), b.data(), descText, oem);
      // Only texts that really differ change places under a descending part. For texts that
      // collate alike, such as Abel and abel, the text-only description falls back on the record
      // numbers, so the answer is true even where the number part would decide otherwise.
      if (CompareStrGerman(ShortStr(c.a), ShortStr(c.b)) != 0) {
        EXPECT_EQ(down, !c.before) << c.a << " / " << c.b << " descending";
        EXPECT_EQ(text, c.before) << c.a << " / " << c.b << " text alone";
      } else {
        EXPECT_TRUE(text) << c.a << " / " << c.b << " text alone: the record numbers decide";
      }
    }
  // A length byte beyond the part reads as the part's 7 characters; equal
  // parts leave the record numbers to decide.
  auto longer = key("ABCDEFG", 0, 1, false, 200), exact = key("ABCDEFG", 0, 2, false);
  EXPECT_TRUE(CompareIndexKeys(longer.data(), exact.data(), desc, false));
  EXPECT_FALSE(CompareIndexKeys(exact.data(), longer.data(), desc, false));
  EXPECT_TRUE(IndexKeysEqual(longer.data(), exact.data(), desc, false));
}

}  // namespace
}  // namespace zem
