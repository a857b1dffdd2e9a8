// The messages of the local DDE stand-in as a peer's bytes arrive: every
// message the reader takes is encoded again to the same bytes, and the reader
// never takes more than it was given.
#include <cstdlib>
#include <iostream>

#include "fuzz/fuzz_support.h"
#include "platform/dde.h"

using namespace zem::fuzz;
namespace dde = zem::dde;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  dde::MessageReader reader;
  // In two pieces, as a stream may deliver them.
  size_t half = size / 2;
  reader.Append(bytes.data(), half);
  dde::Message message;
  std::string taken;
  int state;
  bool appended = false;
  for (;;) {
    state = reader.Next(message);
    if (state == 1) {
      taken += dde::EncodeMessage(message);
      continue;
    }
    if (state < 0 || appended) break;
    reader.Append(bytes.data() + half, size - half);
    appended = true;
  }
  if (taken.size() > size || bytes.compare(0, taken.size(), taken) != 0) {
    std::cerr << "a message does not encode to the bytes it came from\n";
    std::abort();
  }
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  dde::Message connect{dde::kConnect, 0, 0, 1, "KUNDEN.Liste", "CVN"};
  dde::Message request{dde::kRequest, 0, dde::kFormatText, 2, "Name", ""};
  dde::Message execute{
      dde::kExecute, 0, dde::kFormatText, 3, "", std::string("[ShowRec(3)]\0", 13)};
  dde::Message advise{
      dde::kAdviseData, 1, dde::kFormatText, 0, "Name", std::string("M\xFCller\0", 7)};
  seeds.Add("connect", dde::EncodeMessage(connect));
  seeds.Add("conversation", dde::EncodeMessage(connect) + dde::EncodeMessage(request) +
                                dde::EncodeMessage(execute) + dde::EncodeMessage(advise));
}
