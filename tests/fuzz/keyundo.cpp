// A left-over undo file (.TRA) of a relation whose records live only in the
// keys of its index: the relation opens shared (which puts the index back
// from the record, or sets the record aside), takes its write lock, is
// verified and its keys are walked. Lock waits are scaled down.
#include <filesystem>
#include <map>

#include "engine/context.h"
#include "engine/storage/btrees.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/verify.h"
#include "engine/storage/zem00.h"
#include "fuzz/fuzz_support.h"
#include "helpers/net_tables.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

constexpr const char* kName = "WORTE.DAT";

// The relation's files by extension, made once (small index pages: a tree of
// several levels).
const std::map<std::string, std::string>& Model() {
  static const std::map<std::string, std::string> files = [] {
    ResetEngineContext();
    std::string dir = ScratchDir() + "keymodel/";
    std::filesystem::create_directories(dir);
    Ctx().indexes.pageSizeSetting = 128;
    std::vector<std::string> texts;
    for (int i = 100; i < 120; ++i) texts.push_back("W" + std::to_string(i));
    if (!testing::MakeIndexOnlyTestTable(dir, kName, texts)) std::abort();
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      out[e.path().extension().string()] = ReadFile(e.path().string());
    ResetEngineContext();
    return out;
  }();
  return files;
}

int Open(const std::string& dir) {
  ApplyNetParams(1, ShortStr("Fuzz"), ShortStr(dir), ShortStr(), ShortStr());
  SetNetTimeScale(1);
  int16_t error = 0;
  return OpenRelationSlot(ShortStr(dir + kName), ShortStr(), 0, kAllRights, error);
}

void WriteModel(const std::string& dir) {
  for (const auto& [ext, bytes] : Model()) WriteFile(dir + "WORTE" + ext, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Model();
  ClearScratch();
  ResetEngineContext();
  std::string dir = ScratchDir();
  WriteModel(dir);
  WriteFile(dir + "WORTE.TRA", std::string_view(reinterpret_cast<const char*>(data), size));
  if (int h = Open(dir)) {
    if (NetLockWrite(h)) {
      VerifyTable(h);
      NetUnlockWrite(h);
    }
    int steps = 0;
    for (uint8_t r = IndexSeekFirst(h, 1); r == 0 && steps < 1000; r = IndexStepNext(h, 1)) ++steps;
  }
  CloseRelationsFrom(1);
  ResetEngineContext();
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  // The undo records of an open transaction after an append that splits
  // pages, a rename and a delete that merges them.
  std::string dir = ScratchDir() + "keyseed/";
  std::filesystem::create_directories(dir);
  WriteModel(dir);
  ResetEngineContext();
  int h = Open(dir);
  if (!h || BeginTransaction(h) != 0) std::abort();
  TZemTable& t = *Relation(h);
  auto put = [&](const char* text) {
    TFieldValue v;
    v.text = ShortStr(text);
    PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
  };
  auto find = [&](const char* text) {
    bool exact = false;
    SeekRelationKey(h, 1, ShortStr(text), exact);
    if (!exact || ReadCurrentRecord(h) != 0) std::abort();
  };
  ClearRecordBuffer(h);
  put("W050");
  AssignAutoNumber(h);
  if (AppendRelationRecord(h, true, 0) != 0) std::abort();
  seeds.Add("append", ReadFile(dir + "WORTE.TRA"));
  find("W105");
  std::vector<uint8_t> old = t.recordBuffer;
  put("W999");
  bool changed = false;
  if (UpdateRelationRecord(h, old.data(), changed, 0, false, true, false) != 0) std::abort();
  find("W101");
  if (DeleteRelationRecord(h, true, true, 0) != 0) std::abort();
  seeds.Add("append-rename-delete", ReadFile(dir + "WORTE.TRA"));
  RollbackTransaction(h);
  CloseRelationsFrom(1);
  ResetEngineContext();
}
