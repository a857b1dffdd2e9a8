// The memo file: its chains checked and every record's memo read.
#include "fuzz/table_common.h"

using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OpenAndRead({{".MMO", std::string_view(reinterpret_cast<const char*>(data), size)}});
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("memos", SeedTable().at(".MMO"));
}
