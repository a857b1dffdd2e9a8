// Moving through a table in the form view: 1,000 moves to the next record on
// a form of 60 fields and 10 formulas over 100,000 records, each move
// painted into an image. It prints the time per move; there is no peer to
// compare with.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "include/zemcore.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstrtab.h"

namespace {

using namespace cvn;

// ZEM_BENCH_RECORDS asks for fewer (or more) records for a quick look.
const int32_t kRecords = [] {
  // Runs before main. Unset, zero, negative or non-numeric values fall back to 100000, as atoi
  // gives 0 for text such as "abc"; "500" gives 500 records.
  const char* n = std::getenv("ZEM_BENCH_RECORDS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();
constexpr int kColumns = 20;
constexpr int kFields = 60;
constexpr int kFormulas = 10;
constexpr int kMoves = 1000;

std::string ColumnName(int n) {
  return "Spalte" + std::to_string(n);
}

// Columns 4, 8, 12, 16 and 20 become type 2 with size 0, the rest type 1 with size 20. MakeTable,
// MakeForm and the formulas rely on the same split by four.
int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  std::strncpy(spec->name, ColumnName(n).c_str(), 40);
  spec->type = n % 4 == 0 ? 2 : 1;  // every fourth a whole number
  spec->size = spec->type == 1 ? 20 : 0;
  return 0;
}

// Returns the opened relation, or 0 if the file can't be created; the caller treats anything below
// 1 as failure. Only the cursor used for filling is deleted, as the data source goes on using the
// relation.
int8_t MakeTable(const std::string& dir) {
  std::string path = dir + "/FORM.DAT";
  if (ZemRltnCreate(path.c_str(), "", 0, 2, kColumns, FillColumn, 0, 0) != 0) return 0;
  int8_t relation = ZemRltnOpen(path.c_str(), "", 0, -1);
  int8_t cursor = ZemTableCreate(relation);
  char text[32];
  for (int32_t i = 1; i <= kRecords; i++) {
    ZemTableAppend(cursor);
    // Sets only columns 1, 4, 7, 10, 13, 16 and 19. In record 1, Spalte1 gets "Wert 2" and Spalte4
    // gets "5".
    for (int c = 1; c <= kColumns; c += 3) {
      std::snprintf(text, sizeof text, c % 4 == 0 ? "%d" : "Wert %d", int(i + c));
      ZemTableSetStr(cursor, ColumnName(c).c_str(), text);
    }
    ZemTableAppendConfirm(cursor);
  }
  ZemTableDelete(cursor);
  return relation;
}

// Three columns of 20 fields, then the formulas below them.
TZemMask* MakeForm(TDataSource* source) {
  auto* form = new TZemMask(1, source);
  form->PageAt(0)->SetPageSize(2000, 2000);
  for (int i = 0; i < kFields; ++i) {
    // Sixty fields over 20 columns show each column three times: fields 0, 20 and 40 are all bound
    // to Spalte1.
    int column = i % kColumns + 1;
    // Field 25 lands in the second column, sixth row: x = 650, y = 400. The lowest row ends at
    // 1440, above the formulas, which start at 1500.
    int32_t x = 50 + (i / 20) * 600, y = 50 + (i % 20) * 70;
    auto* field = new TInputField(nullptr, 0, column % 4 == 0 ? ikInt16 : ikText,
                                  TRect{x, y, x + 550, y + 60}, ColumnName(column).c_str());
    form->InsertElement(0, -1, field);
  }
  for (int i = 0; i < kFormulas; ++i) {
    int32_t x = 50 + (i % 5) * 380, y = 1500 + (i / 5) * 70;
    // Operands are columns 4 to 20 in steps of four, the numeric ones: i = 0 gives "Spalte4 * 2",
    // i = 7 gives "Spalte12 * 9".
    std::string formula = ColumnName(4 * (i % 5 + 1)) + " * " + std::to_string(i + 2);
    form->InsertElement(0, -1,
                        new TExpressionElement(nullptr, x, y, x + 350, y + 60, formula.c_str()));
  }
  form->PreparePages();
  return form;
}

void BM_FormViewNextRecord(benchmark::State& state) {
  // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
  char pattern[] = "/tmp/zem_formview_benchXXXXXX";
  std::string dir = mkdtemp(pattern);
  int8_t relation = MakeTable(dir);
  if (relation <= 0) {
    state.SkipWithError("the table could not be made");
    return;
  }
  auto source = std::make_unique<TZemDataSource>(uint8_t(relation));
  auto view = std::make_unique<TMaskDlg>(nullptr, kMaskTemplate, "FORM.Formular", source.get(),
                                         MakeForm(source.get()), true);
  view->resize(1024, 768);
  view->show();
  view->Activate();
  view->RefreshLayout();
  QImage image(view->size(), QImage::Format_RGB32);
  double seconds = 0;
  for (auto _ : state) {
    // Going back to the first record stays outside the clock. The moves then need at least 1,001
    // records for each to reach a new one, which matters when ZEM_BENCH_RECORDS is small.
    view->GotoRecord(kMoveFirst);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMoves; ++i) {
      view->GotoRecord(kMoveNext);
      view->render(&image);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Average over all moves: 2.5 seconds in one iteration of 1,000 moves gives 2.5 ms.
  state.counters["ms/move"] = seconds * 1000.0 / (double(kMoves) * double(state.iterations()));
  // Torn down from the user to the used: the view, the source it was given, the relation, then the
  // files.
  view.reset();
  source.reset();
  ZemRltnCloseAll();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FormViewNextRecord)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform when constructed. A value already set is
  // kept, so the view can also be watched on a real display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
