// The picture column as the data source reads it: the input is stored as the
// column's bytes of a record in a real table, then read back as a blob
// value and as a column stream (header, linked path or embedded picture of
// the kind the header names).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/picture_files.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/imaging/krpicture.h"
#include "runtime/krlib/krstream.h"
#include "zemcore.h"

using namespace cvn;
using namespace zem::fuzz;

namespace {

constexpr size_t kMaxColumn = 1 << 20;

// Name, picture column.
int16_t FillColumns(int16_t n, ZemFieldSpec* spec, int32_t) {
  std::strcpy(spec->name, n == 1 ? "Name" : "Bild");
  spec->type = n == 1 ? 1 : 11;
  spec->size = n == 1 ? 20 : 0;
  return 0;
}

// One table for the whole run, with one record.
TZemDataSource& Source() {
  static TZemDataSource* source = [] {
    std::string file = ScratchDir() + "BILDER.DAT";
    if (ZemRltnCreate(file.c_str(), "", 0, 2, 2, FillColumns, 0, 0) != 0) std::abort();
    int8_t relation = ZemRltnOpen(file.c_str(), "", 0, -1);
    if (relation <= 0) std::abort();
    auto* s = new TZemDataSource(uint8_t(relation));
    if (!s->IsOpen() || s->Append() != 0 || s->Post() != 0) std::abort();
    return s;
  }();
  return *source;
}

bool StoreColumn(TZemDataSource& source, const uint8_t* data, size_t size) {
  int8_t cursor = source.GetTableHandle();
  if (ZemTableEdit(cursor) != 0) return false;
  bool stored = ZemTableInitPutBlob(cursor, "$2", int32_t(size)) == 0;
  for (size_t done = 0; stored && done < size;) {
    size_t n = std::min<size_t>(size - done, 30000);
    ZemTablePutBlobBlock(reinterpret_cast<const char*>(data + done), int16_t(n));
    done += n;
  }
  if (stored) stored = ZemTableDonePutBlob(cursor, "$2") == 0;
  stored = ZemTableEditConfirm(cursor) == 0 && stored;
  return stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxColumn) return 0;
  TZemDataSource& source = Source();
  if (!StoreColumn(source, data, size)) return 0;
  std::unique_ptr<TBlob> blob(source.GetBlob("Bild"));
  if (blob && blob->Picture) delete MakeGraphicCopy(*blob->Picture);
  // A linked file is not opened: the path may name anything on this machine.
  if (size >= 2 && data[0] % 2 == 1) return 0;
  int32_t format = 0;
  std::unique_ptr<TkrStream> stream(source.OpenBlobStream("Bild", format));
  if (!stream) return 0;
  char buffer[4096];
  for (int32_t rest; stream->Status == 0 && (rest = stream->GetSize() - stream->GetPos()) > 0;)
    stream->Read(buffer, std::min<int32_t>(rest, int32_t(sizeof buffer)));
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("linked", std::string("\x01\x00\x0A\x00PICS\\A.BMP", 14));
  seeds.Add("sound", std::string("\x06\x00RIFF\x04\x00\x00\x00WAVE", 14));
  seeds.Add("empty", "");
  // The readers' own pictures embedded under the header of their kind: BMP,
  // PCX, GIF, JPEG and placeable metafile.
  const int kinds[] = {1, 2, 5, 6, 4};
  for (int format = 1; format <= 5; format++) {
    int i = 0;
    for (const std::string& file : SeedPictures(format)) {
      std::string column(2, '\0');
      column[0] = char(kinds[format - 1] * 2);
      seeds.Add("picture" + std::to_string(format) + "_" + std::to_string(++i), column + file);
    }
  }
}
