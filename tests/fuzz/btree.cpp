// The B-tree files: the record-number index and the ID index come from the
// input; the table opens with them, verifies and walks both.
#include "fuzz/table_common.h"

using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = SplitParts(data, size, 2);
  OpenAndRead({{".INR", parts[0]}, {".ID", parts[1]}});
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  const auto& seed = SeedTable();
  seeds.Add("indexes", JoinParts({seed.at(".INR"), seed.at(".ID")}));
}
