// Wrapping a 64 KB memo at three widths, measured by the text context (cells)
// and by a graphical context on an image (real fonts, offscreen), and one
// 64 KB line without a blank. Plain times: there is no peer to compare with.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/dc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/reports/textctx.h"
#include "runtime/reports/win/grafctx.h"

namespace {

using namespace cvn;

// Words of 1 to 12 letters, paragraphs of about 600 characters.
std::string Memo() {
  std::string text;
  unsigned x = 1;
  while (text.size() < 65536) {
    x = x * 1103515245u + 12345u;
    int length = 1 + int((x >> 16) % 12);
    for (int i = 0; i < length; i++) text += char('a' + (x >> (i % 16)) % 26);
    text += (x >> 8) % 100 == 0 ? "\r\n" : " ";
  }
  return text;
}

std::string Blankless() {
  std::string text(65536, 'x');
  for (size_t i = 0; i < text.size(); i += 5) text[i] = char('a' + i % 26);
  return text;
}

void Wrap(benchmark::State& state, TSgmlContext& context, const std::string& source) {
  for (auto _ : state) {
    TFormattedText text(source.c_str(), 80);
    text.WordWrap = 1;
    text.Wrap(context, int32_t(state.range(0)), 0, true);
    benchmark::DoNotOptimize(text.GetLineCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void TextContext(benchmark::State& state, const std::string& source) {
  TTextualContext context("bench", nullptr, false);
  Wrap(state, context, source);
}

void GraphicalContext(benchmark::State& state, const std::string& source) {
  QImage image(2480, 3508, QImage::Format_RGB32);  // A4 at 300 dpi
  image.setDotsPerMeterX(11811);
  image.setDotsPerMeterY(11811);
  zem::ui::DC dc(&image);
  TGraphicalContext context("bench", dc);
  context.SetMapMode(zem::ui::MM_ANISOTROPIC);
  context.SetWindowExt(10, 10);
  context.SetViewportExt(12, 12);
  context.AddFormat(new TkrFormat(0, "Standard", TkrFont()));
  context.BeginPage();
  context.SetFormat(0);
  Wrap(state, context, source);
  context.EndPage();
}

const std::string& MemoText() {
  static const std::string text = Memo();
  return text;
}
const std::string& BlanklessText() {
  static const std::string text = Blankless();
  return text;
}

// Widths in tenths of a millimetre: a narrow column, half a page, a page.
BENCHMARK_CAPTURE(TextContext, memo, MemoText())
    ->Arg(400)
    ->Arg(900)
    ->Arg(1800)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GraphicalContext, memo, MemoText())
    ->Arg(400)
    ->Arg(900)
    ->Arg(1800)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TextContext, blankless, BlanklessText())->Arg(900)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GraphicalContext, blankless, BlanklessText())
    ->Arg(900)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
