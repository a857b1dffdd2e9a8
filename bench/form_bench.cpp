// Reading and writing a form file of 500 text elements on 5 pages, beside
// the peer of moving the same bytes through a memory stream without
// interpreting them (what the stream itself costs).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ratio_reporter.h"
#include "runtime/forms/maskfile.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstrtab.h"

namespace {

using namespace cvn;

// With five pages of 100, p * kElementsPerPage + i runs from 0 to 499, so each element gets a name
// of its own, Element0 to Element499.
constexpr int kPages = 5;
constexpr int kElementsPerPage = 100;

// The form file, written by the program's own writer.
const std::string& FormFile() {
  // The lambda runs on the first call only, and later calls return the same string, so all three
  // cases work on identical bytes. main makes that first call for its heading, which keeps
  // building the form out of the timed loops.
  static const std::string file = [] {
    TZemMask mask(kPages, nullptr);
    for (int p = 0; p < kPages; p++)
      for (int i = 0; i < kElementsPerPage; i++) {
        // Elements are 40 high at a spacing of 50: i = 99 spans 4950 to 4990. Labels (even i) take
        // the left column, expressions (odd i) the right.
        int32_t top = i * 50;
        TMaskElement* element;
        if (i % 2 == 0)
          element = new TLabelElement(nullptr, 10, top, 400, top + 40, "Beschriftung eines Feldes");
        else
          element = new TExpressionElement(nullptr, 420, top, 900, top + 40, "Betrag * 1,16");
        element->SetName(("Element" + std::to_string(p * kElementsPerPage + i)).c_str());
        mask.PageAt(p)->Insert(element);
        element->Page = mask.PageAt(p);
      }
    TMemStream out(1 << 16, 1 << 16);
    mask.Write(out);
    // Copies by length, since the form may hold zero bytes, and does so before the stream goes out
    // of scope.
    return std::string(reinterpret_cast<const char*>(out.Block->Data), size_t(out.Size));
  }();
  return file;
}

// The stream is filled once and only rewound per iteration. A fresh mask is needed each time, so
// its construction and destruction are part of the measured time.
void ReadForm(benchmark::State& state) {
  const std::string& file = FormFile();
  TMemStream in(int32_t(file.size()), 4096);
  in.Write(file.data(), int32_t(file.size()));
  for (auto _ : state) {
    in.Seek(0);
    TZemMask mask(nullptr);
    if (ReadMaskFile(mask, in) != 0) state.SkipWithError("the form does not read");
    benchmark::DoNotOptimize(mask.Count);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// The form is read once before the loop, so only writing is timed. Rewinding makes each pass
// overwrite the last one instead of growing the stream.
void WriteForm(benchmark::State& state) {
  const std::string& file = FormFile();
  TMemStream in(int32_t(file.size()), 4096);
  in.Write(file.data(), int32_t(file.size()));
  in.Seek(0);
  TZemMask mask(nullptr);
  ReadMaskFile(mask, in);
  TMemStream out(int32_t(file.size()) + 4096, 1 << 16);
  for (auto _ : state) {
    out.Seek(0);
    mask.Write(out);
    benchmark::DoNotOptimize(out.Position);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void CopyBytes(benchmark::State& state) {
  const std::string& file = FormFile();
  TMemStream in(int32_t(file.size()), 4096);
  in.Write(file.data(), int32_t(file.size()));
  TMemStream out(int32_t(file.size()) + 4096, 1 << 16);
  std::string buffer(file.size(), '\0');
  for (auto _ : state) {
    in.Seek(0);
    out.Seek(0);
    in.Read(buffer.data(), int32_t(buffer.size()));
    out.Write(buffer.data(), int32_t(buffer.size()));
    benchmark::DoNotOptimize(out.Position);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

BENCHMARK(ReadForm);
BENCHMARK(WriteForm);
BENCHMARK(CopyBytes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  std::printf("a form file of %d elements on %d pages, %zu bytes\n", kPages * kElementsPerPage,
              kPages, FormFile().size());
  // Each pair is a case and its peer, spelled as registered with BENCHMARK above.
  zem::bench::RatioReporter reporter({{"ReadForm", "CopyBytes"}, {"WriteForm", "CopyBytes"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
