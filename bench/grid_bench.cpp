// The browse grid over a table of 100,000 records and 12 columns, painted
// into an image after every move (offscreen): filling the rows after a jump
// to a record outside them, and moving down one record at a time (1,000
// steps per run). Plain times per fill and per step: there is no peer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/messagebox.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/browsedl.h"
#include "runtime/forms/multimask.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krctrls.h"
#include "zemcore.h"

namespace {

using namespace cvn;

constexpr int kRecords = 100000;
constexpr int kColumns = 12;
constexpr int kSteps = 1000;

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
  for (auto _ : state) {
    // Each target lies far from the rows of the one before.
    target = int32_t((target + 37717) % kRecords) + 1;
    f.grid->GotoRecord(target);
    f.Paint();
    benchmark::DoNotOptimize(f.grid->GetLineCount());
  }
  state.counters["rows"] = f.grid->GetLineCount();
}

void StepDown(benchmark::State& state) {
  Fixture& f = *gFixture;
  for (auto _ : state) {
    state.PauseTiming();
    f.grid->GotoRecord(1000);
    f.Paint();
    state.ResumeTiming();
    for (int i = 0; i < kSteps; i++) {
      f.grid->GotoRecord(kMoveNext);
      f.Paint();
    }
    benchmark::DoNotOptimize(f.grid->GetCurrentRow());
  }
  // The time of one step (seconds).
  state.counters["per_step"] = benchmark::Counter(
      double(kSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(FillAfterJump)->Unit(benchmark::kMicrosecond);
BENCHMARK(StepDown)->Unit(benchmark::kMillisecond)->Iterations(5);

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
  gFixture = nullptr;
  return 0;
}
