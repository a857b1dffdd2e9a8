// A table as a whole: the table file, both index files, the memo and the blob
// file all come from the input (parts in the order of their extensions).
#include "fuzz/table_common.h"

using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& seed = SeedTable();
  auto parts = SplitParts(data, size, seed.size());
  std::map<std::string, std::string_view> replaced;
  size_t i = 0;
  for (const auto& entry : seed) replaced[entry.first] = parts[i++];
  OpenAndRead(replaced);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  std::vector<std::string> files;
  for (const auto& entry : SeedTable()) files.push_back(entry.second);
  seeds.Add("kunden", JoinParts(files));
}
