// Browse formats: arbitrary bytes read as a format with the font (the
// project configuration's record) and without it (old sub-form records).
// What was read writes a record that reads back to the same columns: written
// again it gives the same bytes.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/datasource/browsfmt.h"
#include "runtime/formbytes.h"

using namespace cvn;
using namespace zem::fuzz;

namespace {

// Aborting turns a broken rule into a crash, which the fuzzer reports together with the input.
[[noreturn]] void Fail(const char* what) {
  std::cerr << what << "\n";
  std::abort();
}

std::unique_ptr<TBrowserFormat> Read(TkrStream& in, bool withFont) {
  return withFont ? std::make_unique<TBrowserFormat>(in, 10)
                  : std::make_unique<TBrowserFormat>(in, 15, true);
}

// Must mirror Read: a format read without its font is written by WriteColumns, otherwise the
// second read would start at the wrong bytes.
void Write(TBrowserFormat& format, TkrStream& out, bool withFont) {
  if (withFont)
    format.Write(out);
  else
    format.WriteColumns(out);
}

// The input itself may be damaged, so its stream status is not checked; only bytes the format
// wrote must read back without error.
void Check(const uint8_t* data, size_t size, bool withFont) {
  TMemStream in(1024, 1024);
  in.Write(data, int32_t(size));
  in.Seek(0);
  std::unique_ptr<TBrowserFormat> read = Read(in, withFont);
  TBrowserFormat& format = *read;
  char name[256], title[256];
  int16_t width = 0, decimals = 0;
  // Goes one index past both ends: with 3 columns, -1 and 3 must be refused while 0 to 2 must
  // answer.
  for (int32_t i = -1; i <= format.Count; i++)
    if (format.GetColumnInfo(i, name, 255, width, decimals, title, 255) !=
        (i >= 0 && i < format.Count))
      Fail("column info outside the columns");

  // The first output, not the input, is the reference, since arbitrary bytes need not be in the
  // form the writer produces.
  TMemStream out(1024, 1024);
  Write(format, out, withFont);
  std::string once = Contents(out);
  TMemStream back(1024, 1024);
  back.Write(once.data(), int32_t(once.size()));
  back.Seek(0);
  std::unique_ptr<TBrowserFormat> again = Read(back, withFont);
  // The position check also catches bytes left over after a read that reported no error.
  if (back.Status != 0 || back.GetPos() != back.GetSize())
    Fail("a written format reads back short");
  if (again->Count != format.Count) Fail("a written format reads back other columns");
  TMemStream out2(1024, 1024);
  Write(*again, out2, withFont);
  if (Contents(out2) != once) Fail("a written format reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // The same bytes go through both layouts, so each seed also serves as malformed input for the
  // layout it was not built for.
  Check(data, size, true);
  Check(data, size, false);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  test::Bytes font;
  test::Put16(font, uint16_t(-13));
  for (int i = 0; i < 3; i++) test::Put16(font, 0);
  test::Put16(font, 700);
  for (int i = 0; i < 8; i++) font.push_back(uint8_t(i == 0));
  std::string face = "Arial";
  face.resize(32, '\0');
  font.insert(font.end(), face.begin(), face.end());
  test::Bytes columns;
  test::Put16(columns, 3);
  // Three entries to match the count written before them; the last pairs the string "T" with an
  // empty one.
  for (const char* name : {"Name", "Preis * 2", ""}) {
    test::PutString(columns, std::string("T") + name);
    test::PutString(columns, name);
    test::Put16(columns, 12), test::Put16(columns, uint16_t(-1));
  }
  // The font record comes first and the column list follows directly, the order the reader with
  // font expects.
  test::Bytes both = font;
  test::Append(both, columns);
  seeds.Add("font", std::string(both.begin(), both.end()));
  seeds.Add("columns", std::string(columns.begin(), columns.end()));
}
