// Stored pictures: up to four records read one after the other, as a report
// or a form holds them among its other fields, then written followed by one
// more field. What was written reads back record by record up to exactly
// that field, and writes again to the same bytes.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/picture_files.h"
#include "runtime/imaging/krpicstore.h"
#include "runtime/picbytes.h"

using namespace cvn;
using namespace zem::fuzz;

namespace {

constexpr int kMaxRecords = 4;
constexpr int32_t kFieldValue = 4711;

[[noreturn]] void Fail(const char* what) {
  std::cerr << what << "\n";
  std::abort();
}

// Records until the stream ends or fails.
std::vector<PictureRecord> ReadRecords(TkrStream& in, size_t count) {
  std::vector<PictureRecord> records;
  while (records.size() < count && in.Status == 0 && StreamRemaining(in) > 0)
    ReadPictureRecord(in, records.emplace_back());
  return records;
}

std::string WriteRecords(const std::vector<PictureRecord>& records) {
  TMemStream out(1024, 4096);
  for (const PictureRecord& r : records)
    WritePictureRecord(out, r.Embedded, r.Name.c_str(), r.Graphic.Dib.get(), r.Graphic.Meta.get(),
                       r.Graphic.Sound.get());
  out.WriteInt16(kFieldValue);
  return out.Status == 0 ? Contents(out) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TMemStream> in = InputStream(data, size);
  if (!in) return 0;
  // A first record holding a damaged BMP whose file header gives a size
  // within the input takes exactly that size: what follows it reads as
  // written.
  if (size >= 5 + 14 && data[0] == 1 && data[1] == pictBitmap && !data[2] && !data[3] && !data[4] &&
      data[5] == 'B' && data[6] == 'M') {
    uint32_t fileSize = uint32_t(data[7]) | uint32_t(data[8]) << 8 | uint32_t(data[9]) << 16 |
                        uint32_t(data[10]) << 24;
    PictureRecord first;
    ReadPictureRecord(*in, first);
    if (first.Graphic.Dib && first.Graphic.Dib->Status < 0 && fileSize >= 14 &&
        size_t(fileSize) <= size - 5 && (in->Status != 0 || in->GetPos() != int32_t(5 + fileSize)))
      Fail("a damaged stored bitmap took more or less than its stored size");
    in->Seek(0);
  }
  std::vector<PictureRecord> records = ReadRecords(*in, kMaxRecords);
  // A small file may describe a picture of up to kMaxPictureBytes: the round
  // trip is kept to pictures of a few megabytes, so that each input stays fast.
  for (const PictureRecord& r : records)
    if (r.Graphic.Dib && r.Graphic.Dib->GetBlockSize() > (size_t(1) << 22)) return 0;
  std::string written = WriteRecords(records);
  if (written.empty()) return 0;

  TMemStream back(1024, 4096);
  back.Write(written.data(), int32_t(written.size()));
  back.Seek(0);
  std::vector<PictureRecord> again;
  for (size_t i = 0; i < records.size(); ++i) ReadPictureRecord(back, again.emplace_back());
  int32_t field = 0;
  back.ReadInt16(field);
  if (back.Status != 0 || field != kFieldValue || StreamRemaining(back) != 0)
    Fail("a stored picture took more or less than it wrote");
  for (size_t i = 0; i < records.size(); ++i) {
    const GraphicData &a = records[i].Graphic, &b = again[i].Graphic;
    if (a.Dib && a.Dib->GetBlock() &&
        (!b.Dib || b.Dib->GetBlockSize() != a.Dib->GetBlockSize() ||
         std::memcmp(b.Dib->GetBlock(), a.Dib->GetBlock(), a.Dib->GetBlockSize()) != 0))
      Fail("a stored bitmap reads back as another");
    if (a.Sound && a.Sound->Status == 1 && (!b.Sound || b.Sound->Data != a.Sound->Data))
      Fail("a stored sound reads back as another");
  }
  if (WriteRecords(again) != written) Fail("stored pictures written again differ");
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  using test::Bytes;
  auto record = [](uint32_t type, const std::string& data) {
    std::string r(1, '\1');
    for (int i = 0; i < 4; ++i) r += char((type >> (8 * i)) & 0xff);
    return r + data;
  };
  auto bytes = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  // Every picture file the picture targets start from, embedded with its type.
  const uint32_t types[] = {0, pictBitmap, pictPCX, pictGIF, pictJPEG, pictWMF};
  std::string all;
  for (int format = 1; format <= 5; ++format) {
    int i = 0;
    for (const std::string& file : SeedPictures(format)) {
      std::string r = record(types[format], file);
      seeds.Add("type" + std::to_string(types[format]) + "-" + std::to_string(++i), r);
      if (i == 1 && (format == 1 || format == 5)) all += r;
    }
  }
  // Sounds: 8-bit mono, 16-bit stereo, one above 64 KiB.
  std::string sounds;
  const Bytes wavs[] = {test::MakeWav(1, 8, Bytes(300, 0x80)), test::MakeWav(2, 16, Bytes(64, 0)),
                        test::MakeWav(1, 8, Bytes(70000, 0x80))};
  for (size_t i = 0; i < std::size(wavs); ++i) {
    std::string r = record(pictSound, bytes(wavs[i]));
    seeds.Add("sound" + std::to_string(i + 1), r);
    if (i < 2) sounds += r;
  }
  // No graphic, a linked file, and several records as a report holds them.
  std::string none = record(0, ""), linked = std::string("\0\17\0BILDER\\LOGO.BMP", 18);
  seeds.Add("none", none);
  seeds.Add("linked", linked);
  seeds.Add("several", all + sounds + none + linked);
}
