// The blob file: its chains checked and every record's picture read.
#include "fuzz/table_common.h"

using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OpenAndRead({{".BLB", std::string_view(reinterpret_cast<const char*>(data), size)}});
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("blobs", SeedTable().at(".BLB"));
}
