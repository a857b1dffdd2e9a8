// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput and
// MakeSeeds; fuzz_support.cpp gives it the rest. In the fuzz build a target is
// a libFuzzer program; in the test build the same source is linked with a
// replay main that runs its seeds and its folder of inputs that once failed.
//
// Both forms take "-make_seeds=DIR": the seeds (files written by the engine's
// own writers) are written into DIR before anything else runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zem::fuzz {

class Seeds {
 public:
  explicit Seeds(std::string dir) : dir_(std::move(dir)) {}
  void Add(std::string_view name, std::string_view bytes);
  // The file at path as one seed.
  void AddFile(std::string_view name, const std::string& path);

 private:
  std::string dir_;
};

// Defined by each target.
void MakeSeeds(Seeds& seeds);

// This process's scratch folder (created on first use, removed at exit),
// with a trailing slash.
const std::string& ScratchDir();
// Removes every file in the scratch folder.
void ClearScratch();
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Several files in one input: each part is a 32-bit little-endian length and
// that many bytes; a short length field or part ends the input, and parts that
// are missing come back empty. JoinParts builds such an input.
std::vector<std::string_view> SplitParts(const uint8_t* data, size_t size, size_t count);
std::string JoinParts(const std::vector<std::string>& parts);

// The bytes written to a memory stream of the runtime (cvn::TMemStream): its
// block up to the size written. A template, so that the targets without the
// runtime need nothing of it.
template <typename MemStream>
std::string Contents(const MemStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Block->Data), size_t(s.Size));
}

}  // namespace zem::fuzz
