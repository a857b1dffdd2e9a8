// A replacement record that a restructure cut short leaves beside its table:
// the input is the record ("~UNDEN.RPL"), the new files it may name lie
// beside the table under the temporary name, and opening the table carries
// out what the record allows before the table is read back.
#include "fuzz/table_common.h"

using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<std::string, std::string_view> extra;
  for (const auto& [ext, bytes] : SeedTable()) extra["~UNDEN" + ext] = bytes;
  extra["~UNDEN.RPL"] = std::string_view(reinterpret_cast<const char*>(data), size);
  OpenAndRead({}, extra);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  // The record as a restructure of KUNDEN writes it, whole and cut short.
  std::string record = "KUNDEN.DAT\n";
  for (const auto& entry : SeedTable())
    record += "~UNDEN" + entry.first + "\tKUNDEN" + entry.first + "\n";
  seeds.Add("kunden", record);
  seeds.Add("cut", record.substr(0, record.size() - 4));
}
