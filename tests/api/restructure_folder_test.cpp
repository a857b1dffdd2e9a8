// Tables of one name open from two folders are two tables: handles, link
// tables and the links written through them stay with their own folder, and
// a restructure that renames an n:m field moves the link table of its own
// folder only.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/zemtable.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using testing::Spec;

class RestructureFolderTest : public testing::ExportTest {
 protected:
  // A folder with ORT.DAT and KUNDEN.DAT, whose n:m field "Ziele" links
  // through ZIELE.REL; the link table holds one link to each target given.
  // numbered: both tables begin with an auto number "Nr", and KUNDEN holds
  // customer 1, "Anna".
  std::string Folder(const std::string& name, const std::vector<int32_t>& targets,
                     bool numbered = false) {
    const std::string folder = P(name);
    fs::create_directories(folder);
    std::vector<Spec> ort = {{1, "Name", 20}};
    std::vector<Spec> kunden = {{1, "Name", 20}, {12, "Ziele", 0, 0, "ORT"}};
    if (numbered) {
      ort.insert(ort.begin(), {9, "Nr", 1, 8, "Name"});
      kunden.insert(kunden.begin(), {9, "Nr", 1, 8, "Name"});
    }
    EXPECT_EQ(testing::CreateFromSpecs(folder + "/ORT.DAT", ort, 2, "", 0), 0);
    EXPECT_EQ(testing::CreateFromSpecs(folder + "/KUNDEN.DAT", kunden, 2, "", 0), 0);
    EXPECT_EQ(ZemRltnOpen((folder + "/ZIELE.REL").c_str(), "", 0, -1), 1);
    for (int32_t target : targets) AddLink(1, target);
    if (numbered) {
      EXPECT_EQ(ZemRltnOpen((folder + "/KUNDEN.DAT").c_str(), "", 0, -1), 2);
      ClearRecordBuffer(2);
      testing::PutText(2, 2, "Anna");
      AssignAutoNumber(2);
      EXPECT_EQ(AppendRelationRecord(2, true, 0), 0);
    }
    EXPECT_EQ(ZemRltnCloseAll(), 0);
    return folder;
  }

  static void AddLink(int h, int32_t target) {
    TZemTable& l = *Relation(h);
    ClearRecordBuffer(h);
    int32_t pair[2] = {1, target};
    std::memcpy(l.recordBuffer.data(), pair, sizeof pair);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  }

  static std::vector<int32_t> Links(int h) {
    std::vector<int32_t> out;
    for (int32_t r = 1; r <= Relation(h)->recordCount; ++r) {
      Relation(h)->currentRecord = r;
      EXPECT_EQ(ReadCurrentRecord(h), 0);
      int32_t pair[2];
      std::memcpy(pair, Relation(h)->recordBuffer.data(), sizeof pair);
      out.push_back(pair[1]);
    }
    return out;
  }
};

// The other folder's link table open first, alone or with its own table
// (which links through it, not through this folder's), and with folder names
// that differ only in letter case.
TEST_F(RestructureFolderTest, MovesOnlyTheLinkTableOfItsOwnFolder) {
  struct TCase {
    const char* mine;
    const char* other;
    const char* otherOpen;
  } cases[] = {
      {"mine", "other", "ZIELE.REL"},
      {"daten", "DATEN", "ZIELE.REL"},
      {"mine", "other", "KUNDEN.DAT"},
  };
  int round = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.mine) + ", " + k.other + "/" + k.otherOpen + " open");
    const std::string base = "m" + std::to_string(++round) + "/";
    const std::string mine = Folder(base + k.mine, {3, 1});
    const std::string other = Folder(base + k.other, {7, 8, 9});
    ApplyNetParams(4711, ShortStr("ich"), ShortStr(dir_.path()), ShortStr(), ShortStr());

    ASSERT_EQ(ZemRltnOpen((other + "/" + k.otherOpen).c_str(), "", 0, -1), 1);
    const int otherLink = ZemGetNumRelations();
    const int h = ZemRltnOpen((mine + "/KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_EQ(h, otherLink + 1);
    std::vector<Spec> renamed = {{1, "Name", 20, 0, "", "", 1}, {12, "Orte", 0, 0, "ORT", "", 2}};
    testing::CurrentSpecs() = &renamed;
    ASSERT_EQ(ZemRltnRestructure(int8_t(h), "", 0, 2, 2, testing::FillSpec, 0, nullptr), 0);

    // This folder's link table moved with its field.
    EXPECT_FALSE(fs::exists(mine + "/ZIELE.REL"));
    EXPECT_TRUE(fs::exists(mine + "/ORTE.REL"));
    // The other folder's stays open in its slot, as it was.
    EXPECT_TRUE(fs::exists(other + "/ZIELE.REL"));
    EXPECT_FALSE(fs::exists(other + "/ORTE.REL"));
    ASSERT_NE(Relation(otherLink), nullptr);
    EXPECT_EQ(std::string(Relation(otherLink)->fileName.view()), "ZIELE.REL");
    EXPECT_TRUE(fs::equivalent(std::string(Relation(otherLink)->directory.view()), other));
    EXPECT_EQ(Links(otherLink), (std::vector<int32_t>{7, 8, 9}));
    AddLink(otherLink, 10);
    EXPECT_EQ(Links(otherLink), (std::vector<int32_t>{7, 8, 9, 10}));

    ASSERT_EQ(ZemRltnCloseAll(), 0);
    ASSERT_EQ(ZemRltnOpen((mine + "/ORTE.REL").c_str(), "", 0, -1), 1);
    EXPECT_EQ(Links(1), (std::vector<int32_t>{3, 1}));
    ASSERT_EQ(ZemRltnOpen((other + "/ZIELE.REL").c_str(), "", 0, -1), 2);
    EXPECT_EQ(Links(2), (std::vector<int32_t>{7, 8, 9, 10}));
    ASSERT_EQ(ZemRltnCloseAll(), 0);
  }
}

// Whichever folder is opened first, and with folder names that differ only
// in letter case: a name with a folder answers that folder's table, each
// table opens and resolves its own folder's link table and target, and a
// link written through a table's n:m field lands in its own folder's link
// table. A bare name answers the table opened first.
TEST_F(RestructureFolderTest, TablesOfOneNameInTwoFoldersStayApart) {
  struct TCase {
    const char* first;
    const char* second;
  } cases[] = {{"mine", "other"}, {"other", "mine"}, {"daten", "DATEN"}, {"DATEN", "daten"}};
  int round = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.first) + " before " + k.second);
    const std::string base = "r" + std::to_string(++round);
    const std::vector<std::string> folders = {Folder(base + "/" + k.first, {3, 1}, true),
                                              Folder(base + "/" + k.second, {7, 8, 9}, true)};
    for (const std::string& f : folders) {
      ASSERT_GT(ZemRltnOpen((f + "/ORT.DAT").c_str(), "", 0, -1), 0) << testing::LastErrorText();
      ASSERT_GT(ZemRltnOpen((f + "/KUNDEN.DAT").c_str(), "", 0, -1), 0) << testing::LastErrorText();
    }
    // Both link tables are open: each table opened its own.
    ASSERT_EQ(ZemGetNumRelations(), 6);
    std::vector<int> kunden;
    for (size_t i = 0; i < folders.size(); ++i) {
      const std::string& f = folders[i];
      SCOPED_TRACE(f);
      const int h = ZemGetRltnHdl((f + "/KUNDEN.DAT").c_str());
      const int link = ZemGetRltnHdl((f + "/ZIELE.REL").c_str());
      const int ort = ZemGetRltnHdl((f + "/ort").c_str());
      for (int r : {h, link, ort}) {
        ASSERT_GT(r, 0);
        EXPECT_TRUE(fs::equivalent(std::string(Relation(r)->directory.view()), f));
      }
      kunden.push_back(h);
      const int ziele = FindFieldByName(h, ShortStr("Ziele"));
      EXPECT_EQ(ResolvedLinkTable(h, ziele), link);
      EXPECT_EQ(ResolvedLinkTarget(h, ziele), ort);
      // A link written for customer 1 through the n:m field.
      const int c = ZemTableCreate(int8_t(h));
      ASSERT_GE(ZemTableFirst(int8_t(c)), 0);
      const int links = ZemTableCreateRelTable(int8_t(c), "Ziele");
      ASSERT_GT(links, 0);
      EXPECT_EQ(ZemTableGetRltnHdl(int8_t(links)), link);
      EXPECT_EQ(ZemTableChangeRelEntry(int8_t(links), 1, 0, int32_t(20 + i)), 0);
    }
    EXPECT_NE(kunden[0], kunden[1]);
    EXPECT_EQ(ZemGetRltnHdl("KUNDEN.DAT"), kunden[0]);
    {
      // A folder relative to the current one.
      const fs::path cwd = fs::current_path();
      fs::current_path(P(base));
      EXPECT_EQ(ZemGetRltnHdl((std::string(k.second) + "/KUNDEN.DAT").c_str()), kunden[1]);
      fs::current_path(cwd);
    }
    ASSERT_EQ(ZemRltnCloseAll(), 0);
    ASSERT_EQ(ZemRltnOpen((folders[0] + "/ZIELE.REL").c_str(), "", 0, -1), 1);
    ASSERT_EQ(ZemRltnOpen((folders[1] + "/ZIELE.REL").c_str(), "", 0, -1), 2);
    EXPECT_EQ(Links(1), (std::vector<int32_t>{3, 1, 20}));
    EXPECT_EQ(Links(2), (std::vector<int32_t>{7, 8, 9, 21}));
    ASSERT_EQ(ZemRltnCloseAll(), 0);
  }
}

}  // namespace
}  // namespace zem
