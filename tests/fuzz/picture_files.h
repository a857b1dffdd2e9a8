// Seeds of the picture targets: files made by independent tools, the engine's
// BMP writer over what the reader made of them, and placeable metafiles
// written by the engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/imaging/krdib.h"
#include "runtime/imaging/krmeta.h"
#include "runtime/netpbm_files.h"

namespace zem::fuzz {

// A picture target's input as a stream at its start; null for an input
// larger than 1 MiB, which the targets pass over.
inline std::unique_ptr<cvn::TMemStream> InputStream(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return nullptr;
  auto in = std::make_unique<cvn::TMemStream>(1024, 1024);
  in->Write(data, int32_t(size));
  in->Seek(0);
  return in;
}

inline std::vector<std::string> SeedPictures(int format) {
  using namespace cvn;
  std::vector<std::string> out;
  if (format == 5) {
    // A standard metafile: header, a rectangle, an ellipse, the end record.
    std::vector<uint8_t> bits;
    auto put16 = [&](uint32_t v) {
      bits.push_back(uint8_t(v));
      bits.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    put16(1), put16(9), put16(0x300), put32(9 + 7 + 7 + 3), put16(0), put32(7), put16(0);
    put32(7), put16(0x041B), put16(90), put16(80), put16(10), put16(10);
    put32(7), put16(0x0418), put16(60), put16(50), put16(20), put16(20);
    put32(3), put16(0);
    TMetaFile meta;
    meta.Status = 1;
    meta.Bits = bits;
    meta.MapMode = kMapModeAnisotropic;
    meta.ExtentX = 2540, meta.ExtentY = 1270;
    TMemStream s(1024, 1024);
    meta.Write(s);
    out.push_back(Contents(s));
    return out;
  }
  for (const test::ToolPicture& p : test::ToolPictures(format)) {
    out.push_back(p.file);
    if (format != 1) continue;
    TMemStream in(1024, 1024);
    in.Write(p.file.data(), int32_t(p.file.size()));
    in.Seek(0);
    TkrDib dib;
    dib.ReadBmp(in);
    TMemStream written(1024, 1024);
    dib.WriteBmp(written);
    out.push_back(Contents(written));
  }
  return out;
}

}  // namespace zem::fuzz
