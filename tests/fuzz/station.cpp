// The files a shared open reads besides the table: the station file (.NET)
// and the move file (.MOV) come from the input, and in the target "undo"
// (ZEM_FUZZ_UNDO) a left-over undo file (.TRA) too. The table opens shared,
// takes its write lock (which rolls a left-over transaction back), is
// verified and read. Lock waits are scaled down.
#include <filesystem>
#include <iterator>

#include "engine/storage/journal.h"
#include "engine/storage/netlock.h"
#include "fuzz/table_common.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

#ifdef ZEM_FUZZ_UNDO
const char* const kNetFiles[] = {".NET", ".MOV", ".TRA"};
#else
const char* const kNetFiles[] = {".NET", ".MOV"};
#endif
constexpr size_t kParts = std::size(kNetFiles);

void JoinStations(const std::string& dir, int32_t id) {
  ApplyNetParams(id, ShortStr("Fuzz"), ShortStr(dir), ShortStr(), ShortStr());
  SetNetTimeScale(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& seed = SeedTable();
  ClearScratch();
  ResetEngineContext();
  std::string dir = ScratchDir();
  for (const auto& [ext, bytes] : seed) WriteFile(dir + "KUNDEN" + ext, bytes);
  auto parts = SplitParts(data, size, kParts);
  for (size_t i = 0; i < kParts; ++i)
    if (!parts[i].empty()) WriteFile(dir + "KUNDEN" + kNetFiles[i], parts[i]);
  JoinStations(dir, 1);
  int16_t error = 0;
  int h = testing::OpenTestTable(dir + "KUNDEN.DAT", error);
  if (h) {
    // A write lock on its own, and one taken as an upgrade of a read lock.
    if (NetLockWrite(h)) {
      VerifyTable(h);
      NetUnlockWrite(h);
    }
    if (NetLockRead(h)) {
      if (NetLockWrite(h)) NetUnlockWrite(h);
      NetUnlockRead(h);
    }
    TZemTable& t = *Relation(h);
    for (int32_t n = 1; n <= std::min<int32_t>(t.recordCount, 20); ++n) ReadRelationRecord(h, n);
  }
  CloseRelationsFrom(1);
  ResetEngineContext();
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  // A shared table whose station deleted a middle record (a move entry) and
  // has a transaction open (an undo file) when its files are taken.
  const auto& seed = SeedTable();
  std::string dir = ScratchDir() + "station/";
  std::filesystem::create_directories(dir);
  for (const auto& [ext, bytes] : seed) WriteFile(dir + "KUNDEN" + ext, bytes);
  ResetEngineContext();
  JoinStations(dir, 2);
  int16_t error = 0;
  int h = testing::OpenTestTable(dir + "KUNDEN.DAT", error);
  if (!h) std::abort();
  TZemTable& t = *Relation(h);
  t.currentRecord = 2;
  ReadRelationRecord(h, 2);
  if (DeleteRelationRecord(h, true, true, 0) != 0) std::abort();
  std::vector<std::string> taken;
  for (const char* ext : kNetFiles)
    taken.push_back(std::filesystem::exists(dir + "KUNDEN" + ext) ? ReadFile(dir + "KUNDEN" + ext)
                                                                  : std::string());
  seeds.Add("after-delete", JoinParts(taken));
  if (BeginTransaction(h) != 0) std::abort();
  t.currentRecord = 1;
  ReadRelationRecord(h, 1);
  std::vector<uint8_t> old = t.recordBuffer;
  testing::PutText(h, 2, "Umbenannt");
  bool keysChanged = false;
  if (UpdateRelationRecord(h, old.data(), keysChanged, 0, false, true, false) != 0) std::abort();
  taken.clear();
  for (const char* ext : kNetFiles) taken.push_back(ReadFile(dir + "KUNDEN" + ext));
  seeds.Add("in-transaction", JoinParts(taken));
  RollbackTransaction(h);
  CloseRelationsFrom(1);
  ResetEngineContext();
}
