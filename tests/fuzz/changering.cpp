// One record of the ring in which the stations of one machine tell the index
// pages their writes changed: the counter value it is read for comes first,
// then the record's bytes (padded with zeros to a whole record).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/storage/netlock.h"
#include "fuzz/fuzz_support.h"

using namespace zem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t value = LoadU32(data);
  std::array<uint8_t, kChangeRecordBytes> record{};
  std::memcpy(record.data(), data + 4, std::min(size - 4, record.size()));
  std::vector<TIndexFileChange> files;
  if (ParseChangeRecord(record.data(), value, files)) {
    // A whole record names its pages within its own bytes.
    size_t pages = 0;
    for (const TIndexFileChange& f : files) pages += f.pages.size();
    if (pages * 2 > record.size()) __builtin_trap();
  }
  return 0;
}

namespace zem::fuzz {

// Records as a writer tells them: pages of two files, and a whole file.
void MakeSeeds(Seeds& seeds) {
  auto add = [&](const char* name, uint32_t value, const std::vector<TIndexFileChange>& files) {
    std::string input(4 + kChangeRecordBytes, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(input.data());
    StoreU32(bytes, value);
    if (EncodeChangeRecord(value, files, bytes + 4)) seeds.Add(name, input);
  };
  add("pages", 7, {{0x801, 1234, false, {1, 2, 40}}, {0x801, 1235, false, {3}}});
  add("whole", 0x10000, {{0x801, 99, true, {}}});
  add("empty", 1, {});
}

}  // namespace zem::fuzz
