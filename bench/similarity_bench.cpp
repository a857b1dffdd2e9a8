// The common-character count of the text similarity on two texts of 255
// characters, against the classic longest-common-subsequence table of the same
// texts (a quadratic peer) in the same run. The table at the end gives the
// count's time as a multiple of the peer's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/storage/zemutils.h"
#include "ratio_reporter.h"

namespace {

std::string Text(int seed, int length, int alphabet) {
  std::string s;
  unsigned x = unsigned(seed);
  for (int i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    s += char('a' + (x >> 16) % unsigned(alphabet));
  }
  return s;
}

int LongestCommonSubsequence(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1, 0), next(b.size() + 1, 0);
  for (char ca : a) {
    for (size_t j = 1; j <= b.size(); ++j)
      next[j] = ca == b[j - 1] ? row[j - 1] + 1 : std::max(row[j], next[j - 1]);
    std::swap(row, next);
  }
  return row[b.size()];
}

void Peer(benchmark::State& state) {
  std::string a = Text(1, 255, int(state.range(0))), b = Text(2, 255, int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LongestCommonSubsequence(a, b));
}

void CommonCount(benchmark::State& state) {
  zem::ShortStr a(Text(1, 255, int(state.range(0)))), b(Text(2, 255, int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(zem::CommonCharacterCount(a, b));
}

BENCHMARK(Peer)->Name("Common/lcs")->Arg(4)->Arg(26)->Unit(benchmark::kMicrosecond);
BENCHMARK(CommonCount)->Name("Common/count")->Arg(4)->Arg(26)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zem::bench::RatioReporter reporter(
      {{"Common/count/4", "Common/lcs/4"}, {"Common/count/26", "Common/lcs/26"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
