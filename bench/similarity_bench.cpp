// The common-character count of the text similarity on two texts of 255
// characters, against the classic longest-common-subsequence table of the same
// texts (a quadratic peer) in the same run. The table at the end gives the
// count's time as a multiple of the peer's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/storage/zemutils.h"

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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %12s %12s %8s\n", "benchmark", "peer us", "us", "ratio");
    for (const char* alphabet : {"4", "26"}) {
      auto peer = times_.find(std::string("Common/lcs/") + alphabet);
      auto it = times_.find(std::string("Common/count/") + alphabet);
      if (peer == times_.end() || it == times_.end()) continue;
      std::printf("%-28s %12.1f %12.1f %8.2f\n", it->first.c_str(), peer->second, it->second,
                  it->second / peer->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
