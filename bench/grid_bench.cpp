// The browse grid over a table of 100,000 records and 12 columns, painted
// into an image after every move (offscreen): filling the rows after a jump
// to a record outside them, moving down one record at a time at the last
// visible row and up at the first (1,000 steps per run, each scrolls the
// rows by one), and paging down. Plain times: there is no peer. Beside the
// times each case counts the engine calls the program makes (every export
// goes through a counting jump, see CMakeLists.txt) and the record reads
// among them (the moves: first, last, step, go to number, go to mark), per
// row scrolled or filled; a table of the calls per row follows the runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/messagebox.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/browsedl.h"
#include "runtime/forms/multimask.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krctrls.h"
#include "zemcore.h"

#ifdef ZEM_GRID_COUNTS
// One counter per export, and the jump the linker puts in place of each
// export (--wrap): it counts the call and goes on to the library.
extern "C" {
#define ZEM_COUNTED(name) uint64_t zemCalls_##name = 0;
#include "grid_exports.inc"
#undef ZEM_COUNTED
}
#define ZEM_COUNTED(name)                                                       \
  asm(".pushsection .text\n.globl __wrap_" #name "\n.type __wrap_" #name        \
      ",@function\n"                                                            \
      "__wrap_" #name ":\n  incq zemCalls_" #name "(%rip)\n  jmp __real_" #name \
      "@PLT\n.popsection\n");
#include "grid_exports.inc"
#undef ZEM_COUNTED
#endif

namespace {

using namespace cvn;

constexpr int kRecords = 100000;
constexpr int kColumns = 12;
constexpr int kSteps = 1000;
constexpr int kPages = 50;

// The engine calls counted so far, by export.
struct CountedExport {
  const char* name;
  const uint64_t* calls;
};
const std::vector<CountedExport>& CountedExports() {
  static const std::vector<CountedExport> exports = {
#ifdef ZEM_GRID_COUNTS
#define ZEM_COUNTED(name) {#name, &zemCalls_##name},
#include "grid_exports.inc"
#undef ZEM_COUNTED
#endif
  };
  return exports;
}
std::vector<uint64_t> CallSnapshot() {
  std::vector<uint64_t> calls;
  for (const CountedExport& e : CountedExports()) calls.push_back(*e.calls);
  return calls;
}
// The exports that read a record: every move reads the one it reaches.
bool ReadsARecord(const char* name) {
  for (const char* move :
       {"ZemTableFirst", "ZemTableLast", "ZemTableMoveBy", "ZemTableSetRecNo", "ZemTableGotoMark"})
    if (std::strcmp(name, move) == 0) return true;
  return false;
}

// The calls per row of each case, by export, for the table after the runs.
std::map<std::string, std::map<std::string, double>> gPerRow;

// Counts the calls from here to Stop and sets the case's counters: engine
// calls and record reads per row.
class CallCounter {
 public:
  CallCounter() : start_(CallSnapshot()) {}
  void Pause() { paused_ = CallSnapshot(); }
  void Resume() {
    std::vector<uint64_t> now = CallSnapshot();
    for (size_t i = 0; i < now.size(); i++) skipped_[i] += now[i] - paused_[i];
  }
  void Stop(benchmark::State& state, const char* name, double rows) {
    if (CountedExports().empty()) return;
    std::vector<uint64_t> end = CallSnapshot();
    double calls = 0, reads = 0;
    std::map<std::string, double>& table = gPerRow[name];
    table.clear();
    for (size_t i = 0; i < end.size(); i++) {
      double n = double(end[i] - start_[i] - skipped_[i]) / rows;
      if (n == 0) continue;
      calls += n;
      if (ReadsARecord(CountedExports()[i].name)) reads += n;
      table[CountedExports()[i].name] = n;
    }
    state.counters["calls/row"] = calls;
    state.counters["reads/row"] = reads;
  }

 private:
  std::vector<uint64_t> start_;
  std::vector<uint64_t> paused_;
  std::vector<uint64_t> skipped_ = std::vector<uint64_t>(CountedExports().size());
};

struct Column {
  int16_t type;
  int16_t size;
};
// Text, whole numbers, dates and numbers with decimals.
const Column kColumnTypes[kColumns] = {{1, 20}, {2, 0},  {1, 30}, {6, 0},  {3, 0}, {1, 10},
                                       {2, 0},  {1, 40}, {4, 0},  {1, 15}, {3, 0}, {1, 25}};

int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = kColumnTypes[n - 1];
  std::snprintf(spec->name, sizeof spec->name, "Spalte%d", int(n));
  spec->type = c.type;
  spec->size = c.size;
  return 0;
}

struct Fixture {
  std::string dir;
  int8_t relation = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TMultiMask> form;
  std::unique_ptr<TBrowseDlg> grid;
  QImage image;

  Fixture() {
    char pattern[] = "/tmp/zem_grid_benchXXXXXX";
    dir = mkdtemp(pattern);
    std::string file = dir + "/GRID.DAT";
    ZemRltnCreate(file.c_str(), "", 0, 2, kColumns, FillColumn, 0, 0);
    relation = ZemRltnOpen(file.c_str(), "", 0, -1);
    int8_t cursor = ZemTableCreate(relation);
    for (int i = 1; i <= kRecords; i++) {
      ZemTableAppend(cursor);
      for (int c = 1; c <= kColumns; c++) {
        std::string name = "Spalte" + std::to_string(c);
        std::string value;
        switch (kColumnTypes[c - 1].type) {
          case 1:
            value = "Text " + std::to_string(i * 7 + c);
            break;
          case 6:
            value = std::to_string(1 + i % 28) + "." + std::to_string(1 + c % 12) + ".2001";
            break;
          case 4:
            value = std::to_string(i % 200);
            break;
          default:
            value = std::to_string(i * c);
            break;
        }
        ZemTableSetStr(cursor, name.c_str(), value.c_str());
      }
      ZemTableAppendConfirm(cursor);
    }
    ZemTableDelete(cursor);
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
    form = std::make_unique<TMultiMask>(source.get());
    form->SetDataSource(source.get());
    grid =
        std::make_unique<TBrowseDlg>(nullptr, kMaskTemplate, "", source.get(), form.get(), false);
    grid->resize(1200, 600);
    grid->Create();
    grid->SetActive(true);
    image = QImage(grid->size(), QImage::Format_RGB32);
  }
  ~Fixture() {
    grid.reset();
    form.reset();
    source.reset();
    ZemRltnClose(relation);
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  void Paint() { grid->render(&image); }
};

Fixture* gFixture = nullptr;

void FillAfterJump(benchmark::State& state) {
  Fixture& f = *gFixture;
  int32_t target = 1;
  CallCounter counter;
  for (auto _ : state) {
    // Each target lies far from the rows of the one before.
    target = int32_t((target + 37717) % kRecords) + 1;
    f.grid->GotoRecord(target);
    f.Paint();
    benchmark::DoNotOptimize(f.grid->GetLineCount());
  }
  state.counters["rows"] = f.grid->GetLineCount();
  counter.Stop(state, "FillAfterJump", double(state.iterations()) * f.grid->GetLineCount());
}

// Steps one record at a time from the record at the edge of the rows: each
// step scrolls the rows by one.
void Step(benchmark::State& state, const char* name, int32_t start, int32_t move) {
  Fixture& f = *gFixture;
  CallCounter counter;
  for (auto _ : state) {
    state.PauseTiming();
    counter.Pause();
    f.grid->GotoRecord(start);
    // At the last visible row (down) or the first (up).
    int32_t edge = move == kMoveNext ? f.grid->GetVisibleRows() - 1 : 0;
    f.grid->MoveRecordBy(edge - f.grid->GetCurrentRow());
    f.Paint();
    counter.Resume();
    state.ResumeTiming();
    for (int i = 0; i < kSteps; i++) {
      f.grid->GotoRecord(move);
      f.Paint();
    }
    benchmark::DoNotOptimize(f.grid->GetCurrentRow());
  }
  // The time of one step (seconds).
  state.counters["per_step"] = benchmark::Counter(
      double(kSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  counter.Stop(state, name, double(state.iterations()) * kSteps);
}

void StepDown(benchmark::State& state) {
  Step(state, "StepDown", 1000, kMoveNext);
}

void StepUp(benchmark::State& state) {
  Step(state, "StepUp", 90000, kMovePrevious);
}

// Page down from the first record: each page scrolls the rows by as many as
// are visible.
void PageDown(benchmark::State& state) {
  Fixture& f = *gFixture;
  CallCounter counter;
  for (auto _ : state) {
    state.PauseTiming();
    counter.Pause();
    f.grid->GotoRecord(kMoveFirst);
    f.Paint();
    counter.Resume();
    state.ResumeTiming();
    for (int i = 0; i < kPages; i++) {
      f.grid->EvCommand(CM_GRIDNEXTPAGE);
      f.Paint();
    }
  }
  counter.Stop(state, "PageDown", double(state.iterations()) * kPages * f.grid->GetVisibleRows());
}

BENCHMARK(FillAfterJump)->Unit(benchmark::kMicrosecond);
BENCHMARK(StepDown)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(StepUp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PageDown)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  SetDisplayResolution(96, 96);
  zem::ui::SetMessageBoxResponder([](const zem::ui::MessageBoxRequest&) { return 1; });
  Fixture fixture;
  gFixture = &fixture;
  std::printf(
      "a grid of %d columns and %d visible rows over %d records, painted into a %dx%d image\n",
      kColumns, fixture.grid->GetVisibleRows(), kRecords, fixture.image.width(),
      fixture.image.height());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The engine calls per row of each case, by export.
  for (const auto& [name, table] : gPerRow) {
    std::printf("%s, engine calls per row:", name.c_str());
    for (const auto& [call, n] : table) std::printf(" %s %.2f", call.c_str(), n);
    std::printf("\n");
  }
  gFixture = nullptr;
  return 0;
}
