// A station that writes memos into a shared table for the multi-process memo
// tests:
//   zem_memo_station TABLE FIRST COUNT
// writes a memo for each of the records FIRST .. FIRST + COUNT - 1 (the text
// names the record; its length varies so that chains take one to three
// blocks) and rewrites every fifth one with a shorter text (the old chain is
// freed when the record is stored), each under region lock 2 of the table's station file (the
// station id is FIRST). Exit code 0 on success.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/linelist.h"
#include "engine/storage/netlock.h"
#include "memo_test_tables.h"

using namespace zem;

namespace {

std::string MemoText(int32_t r, bool rewritten) {
  std::string text = (rewritten ? "Neu " : "Satz ") + std::to_string(r) + ":";
  int extra = rewritten ? 10 : int(r % 7) * 90;
  for (int i = 0; i < extra; ++i) text += char('a' + (r + i) % 26);
  return text;
}

bool WriteOne(int h, int field, int32_t r, bool rewritten) {
  if (testing::ReadTestRecord(h, r) != 0) return false;
  TLineNode* lines = SplitTextToLineList(MemoText(r, rewritten));
  int32_t b = MemoFieldBlock(*Relation(h), field);
  if (WriteMemo(h, field, b, lines) != 0) return false;
  return testing::WriteTestRecord(h, r) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string table = argv[1];
  int32_t first = std::atoi(argv[2]), count = std::atoi(argv[3]);
  ApplyNetParams(first, ShortStr("Memo"), ShortStr(table.substr(0, table.find_last_of('/') + 1)),
                 ShortStr(), ShortStr());
  SetNetTimeScale(1);
  int h = testing::OpenTestTable(table);
  if (h == 0) return 3;
  if (NetOpenStationFiles(h) != kNetOk || !Relation(h)->net.shared) return 6;
  // The records are written through the record layer, which follows the
  // count published in the station file.
  ReadRecordCount(*Relation(h));
  PublishCounts(h);
  int field = 2;
  for (int32_t r = first; r < first + count; ++r) {
    if (!WriteOne(h, field, r, false)) return 4;
    if (r % 5 == 0 && !WriteOne(h, field, r, true)) return 5;
  }
  NetLeaveStationFile(h);
  testing::CloseTestTables();
  return 0;
}
