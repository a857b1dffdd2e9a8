// Block reads and writes through the file pool, plain and enciphered, against
// plain pread/pwrite of the same blocks in the same run. The table at the end
// gives each pool figure as a multiple of its pread/pwrite peer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "ratio_reporter.h"

namespace {

// At the larger block size, 256 blocks of 4096 bytes span 1 MiB; with 512-byte blocks the same 256
// numbers reach just the first 128 KiB.
constexpr int kBlocks = 256;

// Owns a temporary directory holding one file, filled to its full 1 MiB up front so that every
// offset from Offset() lies inside it. Destruction removes the directory with the file.
struct BenchFile {
  BenchFile() {
    char pattern[] = "/tmp/zembench.XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/BENCH.DAT";
    std::vector<char> block(4096, 'b');
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    // The negation uses up pwrite's result, since a cast to void alone does not quiet GCC's
    // unused-result warning.
    for (int i = 0; i < kBlocks; ++i)
      (void)!pwrite(fd, block.data(), block.size(), off_t(i) * 4096);
    close(fd);
  }
  ~BenchFile() { std::filesystem::remove_all(dir); }
  std::string dir, path;
};

// Built on the first call, which the benchmarks make before their timed loop, and destroyed at
// program exit. All benchmarks share the file, so reads may meet blocks that an earlier write run
// left; the file's size stays the same.
BenchFile& File() {
  static BenchFile f;
  return f;
}

// Blocks are visited in a fixed scattered order so that no run reads them in
// sequence only.
int32_t Offset(int64_t i, int blockSize) {
  // 97 is odd and so has no common factor with 256: each run of 256 successive i visits every
  // block once. The block numbers start 0, 97, 194, 35 (291 - 256); at 4096 bytes, i = 1 gives
  // offset 397312.
  return int32_t((i * 97) % kBlocks) * blockSize;
}

void PlainRead(benchmark::State& state) {
  int size = int(state.range(0));
  int fd = open(File().path.c_str(), O_RDWR);
  std::vector<char> buf(size_t(size), 0);
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pread(fd, buf.data(), size_t(size), Offset(i++, size)));
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * size);
}

void PlainWrite(benchmark::State& state) {
  int size = int(state.range(0));
  int fd = open(File().path.c_str(), O_RDWR);
  std::vector<char> buf(size_t(size), 'w');
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pwrite(fd, buf.data(), size_t(size), Offset(i++, size)));
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * size);
}

// Direction and key are template arguments, so each combination is a function of its own to
// register, and the choice between read and write is fixed at compile time.
template <bool kWrite, uint32_t kKey>
void PoolBlocks(benchmark::State& state) {
  int size = int(state.range(0));
  zem::ResetEngineContext();
  zem::TPoolFile f;
  // The return leaves before the timed loop, so no block call runs on a file that did not open.
  if (zem::OpenPoolFile(f, zem::ShortStr(File().path), zem::kOpenReadWriteDenyNone) != 0) {
    state.SkipWithError("cannot open the bench file");
    return;
  }
  std::vector<char> buf(size_t(size), 'w');
  int64_t i = 0;
  for (auto _ : state) {
    if (kWrite)
      benchmark::DoNotOptimize(
          zem::WritePoolBlock(f, Offset(i++, size), uint16_t(size), kKey, buf.data()));
    else
      benchmark::DoNotOptimize(
          zem::ReadPoolBlock(f, Offset(i++, size), uint16_t(size), kKey, buf.data()));
  }
  zem::ClosePoolFile(f, false);
  state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(PlainRead)->Name("Read/pread")->Arg(512)->Arg(4096);
BENCHMARK(PoolBlocks<false, 0>)->Name("Read/pool")->Arg(512)->Arg(4096);
BENCHMARK(PoolBlocks<false, 0x5EED1234>)->Name("Read/pool_cipher")->Arg(512)->Arg(4096);
BENCHMARK(PlainWrite)->Name("Write/pwrite")->Arg(512)->Arg(4096);
BENCHMARK(PoolBlocks<true, 0>)->Name("Write/pool")->Arg(512)->Arg(4096);
BENCHMARK(PoolBlocks<true, 0x5EED1234>)->Name("Write/pool_cipher")->Arg(512)->Arg(4096);

// Each pool figure beside its pread/pwrite peer of the same block size.
std::vector<zem::bench::TRatioPair> PoolPairs() {
  // These names must equal the registered name plus "/" and the argument, for example
  // "Read/pool_cipher/512" beside "Read/pread/512". The reporter silently drops a pair if either
  // name has no recorded time, as happens when a filter leaves one out.
  std::vector<zem::bench::TRatioPair> pairs;
  for (std::string op : {"Read", "Write"}) {
    std::string peer = op + (op == "Read" ? "/pread" : "/pwrite");
    for (std::string size : {"512", "4096"})
      for (std::string kind : {"/pool", "/pool_cipher"})
        pairs.push_back({op + kind + "/" + size, peer + "/" + size});
  }
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zem::bench::RatioReporter reporter(PoolPairs());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
