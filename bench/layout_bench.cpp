// The HTML writer's page layout: 50, 200 and 500 boxes at scattered places of
// a page collected and written as one table to a stream that keeps nothing.
// It prints boxes per second; there is no peer to compare with.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "runtime/reports/htmlctx.h"
#include "runtime/reports/win/spooler.h"

namespace {

using namespace cvn;

void BM_EndLayout(benchmark::State& state) {
  const int32_t boxes = int32_t(state.range(0));
  for (auto _ : state) {
    TNullStream out;
    THTMLContext context("Seite", &out, "", 0);
    context.BeginLayout({0, 0});
    // A pseudo-random scatter: boxes of text at distinct places, some
    // overlapping, like the elements of a crowded section.
    uint32_t seed = 12345;
    for (int32_t i = 0; i < boxes; i++) {
      seed = seed * 1103515245u + 12345u;
      const int32_t x = int32_t((seed >> 8) % 1800), y = int32_t((seed >> 4) % 2600);
      context.DrawAlignedText(x, y, x + 200 + i % 7 * 10, y + 42 + i % 3 * 10, -1, 0,
                              TransparentColor, "Wert");
    }
    context.EndLayout();
    benchmark::DoNotOptimize(context.CurrentLine);
  }
  state.counters["boxes/s"] =
      benchmark::Counter(double(state.iterations()) * double(boxes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EndLayout)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
