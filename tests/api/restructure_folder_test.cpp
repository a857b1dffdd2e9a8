// A restructure that renames an n:m field moves the link table of its own
// folder only: a link table of the same name open from another folder stays
// where it is, in its slot, with its links.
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
#include "zemcore.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using testing::Spec;

class RestructureFolderTest : public testing::ExportTest {
 protected:
  // A folder with ORT.DAT and KUNDEN.DAT, whose n:m field "Ziele" links
  // through ZIELE.REL; the link table holds one link to each target given.
  std::string Folder(const std::string& name, const std::vector<int32_t>& targets) {
    const std::string folder = P(name);
    fs::create_directories(folder);
    std::vector<Spec> ort = {{1, "Name", 20}};
    EXPECT_EQ(testing::CreateFromSpecs(folder + "/ORT.DAT", ort, 2, "", 0), 0);
    std::vector<Spec> kunden = {{1, "Name", 20}, {12, "Ziele", 0, 0, "ORT"}};
    EXPECT_EQ(testing::CreateFromSpecs(folder + "/KUNDEN.DAT", kunden, 2, "", 0), 0);
    EXPECT_EQ(ZemRltnOpen((folder + "/ZIELE.REL").c_str(), "", 0, -1), 1);
    for (int32_t target : targets) AddLink(1, target);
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

TEST_F(RestructureFolderTest, MovesOnlyTheLinkTableOfItsOwnFolder) {
  const std::string mine = Folder("mine", {3, 1});
  const std::string other = Folder("other", {7, 8, 9});
  ApplyNetParams(4711, ShortStr("ich"), ShortStr(dir_.path()), ShortStr(), ShortStr());

  // The other folder's link table is open first, in the first slot.
  ASSERT_EQ(ZemRltnOpen((other + "/ZIELE.REL").c_str(), "", 0, -1), 1);
  ASSERT_EQ(ZemRltnOpen((mine + "/KUNDEN.DAT").c_str(), "", 0, -1), 2);
  std::vector<Spec> renamed = {{1, "Name", 20, 0, "", "", 1}, {12, "Orte", 0, 0, "ORT", "", 2}};
  testing::CurrentSpecs() = &renamed;
  ASSERT_EQ(ZemRltnRestructure(2, "", 0, 2, 2, testing::FillSpec, 0, nullptr), 0);

  // This folder's link table moved with its field.
  EXPECT_FALSE(fs::exists(mine + "/ZIELE.REL"));
  EXPECT_TRUE(fs::exists(mine + "/ORTE.REL"));
  // The other folder's stays open in its slot, as it was.
  EXPECT_TRUE(fs::exists(other + "/ZIELE.REL"));
  EXPECT_FALSE(fs::exists(other + "/ORTE.REL"));
  ASSERT_NE(Relation(1), nullptr);
  EXPECT_EQ(std::string(Relation(1)->fileName.view()), "ZIELE.REL");
  EXPECT_EQ(fs::equivalent(std::string(Relation(1)->directory.view()), other), true);
  EXPECT_EQ(Links(1), (std::vector<int32_t>{7, 8, 9}));
  AddLink(1, 10);
  EXPECT_EQ(Links(1), (std::vector<int32_t>{7, 8, 9, 10}));

  ASSERT_EQ(ZemRltnCloseAll(), 0);
  ASSERT_EQ(ZemRltnOpen((mine + "/ORTE.REL").c_str(), "", 0, -1), 1);
  EXPECT_EQ(Links(1), (std::vector<int32_t>{3, 1}));
  ASSERT_EQ(ZemRltnOpen((other + "/ZIELE.REL").c_str(), "", 0, -1), 2);
  EXPECT_EQ(Links(2), (std::vector<int32_t>{7, 8, 9, 10}));
}

}  // namespace
}  // namespace zem
