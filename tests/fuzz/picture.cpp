// The picture readers: one target per format (ZEM_PICTURE_FORMAT 1 BMP, 2 PCX,
// 3 GIF, 4 JPEG, 5 placeable metafile). A picture that reads is written as a
// BMP, and that BMP reads back to the same picture.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "fuzz/fuzz_support.h"
#include "fuzz/picture_files.h"
#include "runtime/imaging/krdib.h"
#include "runtime/imaging/krmeta.h"

using namespace cvn;
using namespace zem::fuzz;

namespace {

void ReadRaster(TMemStream& in) {
  TkrDib dib;
  switch (ZEM_PICTURE_FORMAT) {
    case 1:
      dib.ReadBmp(in);
      break;
    case 2:
      dib.ReadPcx(in);
      break;
    case 3:
      dib.ReadGif(in);
      break;
    default:
      dib.ReadJpeg(in, in.Size % 2 == 1);
      break;
  }
  // A small file may describe a picture of up to kMaxPictureBytes: the round
  // trip is kept to pictures of a few megabytes, so that each input stays fast.
  if (dib.Status != 1 || !dib.GetBlock() || dib.GetBlockSize() > (size_t(1) << 22)) return;
  TMemStream out(1024, 4096);
  dib.WriteBmp(out);
  if (out.Status != 0) return;
  out.Seek(0);
  TkrDib again;
  again.ReadBmp(out);
  if (again.Status != 1 || again.GetBlockSize() != dib.GetBlockSize() ||
      std::memcmp(again.GetBlock(), dib.GetBlock(), dib.GetBlockSize()) != 0) {
    std::cerr << "a picture written as BMP reads back as another picture\n";
    std::abort();
  }
}

void ReadMetafile(TMemStream& in) {
  TMetaFile meta(in);
  if (meta.Status != 1) return;
  std::vector<MetafileRecord> records;
  ParseMetafileRecords(meta.Bits.data(), meta.Bits.size(), &records);
  // The extents pass through the header's box in 1/576 inch: the bits come
  // back as they were, and a written file is written again unchanged.
  TMemStream out(1024, 4096);
  meta.Write(out);
  if (out.Status != 0) return;
  out.Seek(0);
  TMetaFile again(out);
  TMemStream rewritten(1024, 4096);
  again.Write(rewritten);
  if (again.Bits != meta.Bits || Contents(rewritten) != Contents(out)) {
    std::cerr << "a metafile written reads back as another\n";
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TMemStream> in = InputStream(data, size);
  if (!in) return 0;
  if (ZEM_PICTURE_FORMAT == 5)
    ReadMetafile(*in);
  else
    ReadRaster(*in);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  int i = 0;
  for (const std::string& file : SeedPictures(ZEM_PICTURE_FORMAT))
    seeds.Add("picture" + std::to_string(++i), file);
}
