// The console reporter of the benchmark programs: the usual console output,
// then a table that gives each figure beside its peer's (a plain system call,
// a textbook algorithm, another library) and the ratio of the two, so that a
// ratio above 1 means slower than the peer.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zem::bench {

struct TRatioPair {
  std::string name;  // the benchmark measured
  std::string peer;  // the benchmark it is compared with
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // realTime: compare wall-clock times (work that waits on the disk) instead
  // of CPU times.
  explicit RatioReporter(std::vector<TRatioPair> pairs, bool realTime = false)
      : pairs_(std::move(pairs)), realTime_(realTime) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times_[ShortName(r)] = {realTime_ ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime(),
                                benchmark::GetTimeUnitString(r.time_unit)};
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    size_t width = 28;
    for (const TRatioPair& p : pairs_) width = std::max(width, p.name.size());
    std::printf("\n%-*s %14s %14s %8s\n", int(width), "benchmark", "peer", "time", "ratio");
    for (const TRatioPair& p : pairs_) {
      auto it = times_.find(p.name);
      auto peer = times_.find(p.peer);
      if (it == times_.end() || peer == times_.end()) continue;
      std::string peerText = Format(peer->second), text = Format(it->second);
      std::printf("%-*s %14s %14s %8.2f\n", int(width), p.name.c_str(), peerText.c_str(),
                  text.c_str(), peer->second.time > 0 ? it->second.time / peer->second.time : 0.0);
    }
  }

 private:
  struct TTime {
    double time = 0;
    const char* unit = "";
  };
  // The function name and arguments ("Read/pool/512"), without the settings
  // the name shows besides ("/iterations:1/real_time").
  static std::string ShortName(const Run& r) {
    benchmark::BenchmarkName n;
    n.function_name = r.run_name.function_name;
    n.args = r.run_name.args;
    return n.str();
  }
  static std::string Format(const TTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%.1f %s", t.time, t.unit);
    return text;
  }

  std::vector<TRatioPair> pairs_;
  bool realTime_;
  std::map<std::string, TTime> times_;
};

// Takes --records=N out of the arguments (before the benchmark library sees
// them); ZEM_BENCH_RECORDS, else fallback, is the default. At least 100.
inline int ReadRecordCount(int& argc, char** argv, int fallback) {
  int records = fallback;
  if (const char* env = getenv("ZEM_BENCH_RECORDS")) records = atoi(env);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0)
      records = atoi(argv[i] + 10);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  return std::max(records, 100);
}

}  // namespace zem::bench
