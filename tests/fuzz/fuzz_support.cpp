/*
 * Gives the fuzz targets their file handling, their multi-part input format and their entry point.
 * A seeds flag on the command line leads to the target's own MakeSeeds, whose Seeds object writes
 * each seed through WriteFile. With ZEM_LIBFUZZER defined, only a hook that removes that flag is
 * built; otherwise main collects the input files and feeds each to LLVMFuzzerTestOneInput. The
 * scratch folder is one function-local static shared by the whole process. File errors are thrown
 * as runtime_error, except in scratch cleanup, which ignores them.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace zem::fuzz {

namespace fs = std::filesystem;

// The folder is made here, not in the constructor, so it appears with the first seed. A second
// seed of the same name replaces the first.
void Seeds::Add(std::string_view name, std::string_view bytes) {
  fs::create_directories(dir_);
  WriteFile(dir_ + "/" + std::string(name), bytes);
}

void Seeds::AddFile(std::string_view name, const std::string& path) {
  Add(name, ReadFile(path));
}

namespace {
struct Scratch {
  std::string dir;
  Scratch() {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
    // writable buffer, and base holds the real name afterwards.
    std::string base = fs::temp_directory_path().string() + "/zemfuzz.XXXXXX";
    if (!mkdtemp(base.data())) throw std::runtime_error("no scratch folder");
    dir = base + "/";
  }
  ~Scratch() {
    // The error_code form keeps remove_all from reporting a failure by exception, which would end
    // the process if it left a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
}  // namespace

const std::string& ScratchDir() {
  static Scratch scratch;
  return scratch.dir;
}

// Empties the folder but keeps it, so the path from ScratchDir() stays usable.
void ClearScratch() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ScratchDir(), ec))
    fs::remove_all(entry.path(), ec);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The views point into data and are valid only as long as it is. The loop keeps at <= size, so
// size - at cannot wrap.
std::vector<std::string_view> SplitParts(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string_view> parts(count);
  size_t at = 0;
  for (size_t i = 0; i < count && size - at >= 4; ++i) {
    uint32_t n = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                 uint32_t(data[at + 3]) << 24;
    at += 4;
    // A length beyond the input is cut to what is left: 05 00 00 00 'a' 'b' gives the part "ab",
    // and the parts after it stay empty.
    n = uint32_t(std::min<size_t>(n, size - at));
    parts[i] = std::string_view(reinterpret_cast<const char*>(data) + at, n);
    at += n;
  }
  return parts;
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    uint32_t n = uint32_t(p.size());
    // Lowest byte first, as SplitParts reads it: a part of 300 bytes is preceded by 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xff);
    out += p;
  }
  return out;
}

namespace {
constexpr std::string_view kSeedsFlag = "-make_seeds=";

// Writes the seeds when asked; answers true when argv[i] was that flag.
bool TakeSeedsFlag(const char* arg) {
  if (std::strncmp(arg, kSeedsFlag.data(), kSeedsFlag.size()) != 0) return false;
  // What follows the '=' is the folder: "-make_seeds=out" writes into "out".
  Seeds seeds(arg + kSeedsFlag.size());
  MakeSeeds(seeds);
  return true;
}
}  // namespace

}  // namespace zem::fuzz

#ifdef ZEM_LIBFUZZER
// libFuzzer calls this before it reads its own flags: the seeds flag is taken
// out of the argument list.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Arguments are moved down in place; kept never passes i, so no unread entry is overwritten.
  // {prog, -make_seeds=d, -runs=1} becomes {prog, -runs=1} with a count of 2.
  int kept = 0;
  for (int i = 0; i < *argc; ++i)
    if (i == 0 || !zem::fuzz::TakeSeedsFlag((*argv)[i])) (*argv)[kept++] = (*argv)[i];
  *argc = kept;
  return 0;
}
#else
// The replay program: every file given, and every file in every folder given
// (in name order), goes through the target once.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // All paths are collected before the first replay, so a missing one ends the run with 2 before
  // any input is tried. Seeds are written as their flag is met, so a later argument can name the
  // folder they went to.
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (zem::fuzz::TakeSeedsFlag(argv[i])) continue;
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(p))
        if (entry.is_regular_file()) files.push_back(entry.path());
      // Directory iteration has no fixed order; sorting makes replays repeatable.
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::exists(p)) {
      inputs.push_back(p);
    } else {
      std::cerr << "no such input: " << p << "\n";
      return 2;
    }
  }
  for (const fs::path& p : inputs) {
    std::string bytes = zem::fuzz::ReadFile(p.string());
    // endl flushes, so if the target aborts, the last line printed names the input that caused it.
    std::cout << "input " << p.filename().string() << " (" << bytes.size() << " bytes)"
              << std::endl;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << "replayed " << inputs.size() << " inputs" << std::endl;
  // Replaying nothing counts as failure, so an empty folder cannot pass for a good run.
  return inputs.empty() ? 1 : 0;
}
#endif
