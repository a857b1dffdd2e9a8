/*
 * Makes two small pictures from computed pixels and puts them to use in forms and records. The GIF
 * is assembled byte by byte, the JPEG goes through libjpeg row by row. WriteSamplePictures has to
 * run before the pictures are used, since logos and stored pictures refer to the files by path.
 */
#include "samplepics.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/datasource/datasrc.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/mask.h"
#include "runtime/imaging/krdib.h"

namespace zem::sample {

namespace {

// An empty directory yields the bare name, and a trailing slash is not doubled.
std::string Join(const std::string& directory, const char* name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Low byte first, as GIF stores its numbers: 64 becomes 40 00 in hex.
void Put16(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Codes of 4 bits, least significant bit first, in sub-blocks of at most 255
// bytes. A clear code before every four pixels keeps the table from growing,
// so every code stays 4 bits wide (minimum code size 3: clear 8, end 9).
std::vector<uint8_t> GifImageData(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> packed;
  uint32_t bits = 0;
  int count = 0;
  // New codes go above the bits still waiting, and full bytes leave from the bottom: clear code 8
  // followed by pixel 1 gives 0x18. A value above 15 would spill into the next code.
  auto code = [&](uint32_t c) {
    bits |= c << count;
    count += 4;
    while (count >= 8) {
      packed.push_back(uint8_t(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  for (size_t i = 0; i < pixels.size(); i++) {
    // A decoder adds no table entry for the first pixel after a clear and one for each of the next
    // three, 10 to 12, which stays below the 16 where codes widen to 5 bits.
    if (i % 4 == 0) code(8);
    code(pixels[i]);
  }
  code(9);
  // An odd number of codes leaves half a byte: 3072 pixels, 768 clears and the end code make 3841
  // codes, hence 1921 bytes.
  if (count > 0) packed.push_back(uint8_t(bits));
  std::vector<uint8_t> data = {3};
  for (size_t i = 0; i < packed.size(); i += 255) {
    size_t n = std::min<size_t>(255, packed.size() - i);
    data.push_back(uint8_t(n));
    data.insert(data.end(), packed.begin() + long(i), packed.begin() + long(i + n));
  }
  data.push_back(0);
  return data;
}

// Coloured bands behind a diagonal.
std::vector<uint8_t> GifFile() {
  constexpr int w = 64, h = 48;
  static const uint8_t palette[8][3] = {{255, 255, 255}, {0, 0, 128},   {0, 128, 0},   {128, 0, 0},
                                        {255, 200, 0},   {0, 160, 200}, {200, 0, 160}, {0, 0, 0}};
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, w);
  Put16(b, h);
  // The low three bits of 0xA2 hold 2, meaning 2^(2+1) = 8 entries, so the palette's length and
  // this byte must change together.
  b.insert(b.end(), {0xA2, 0, 0});  // global table of 8 colours
  for (const auto& c : palette) b.insert(b.end(), c, c + 3);
  b.push_back(0x2C);
  Put16(b, 0), Put16(b, 0), Put16(b, w), Put16(b, h);
  b.push_back(0);
  std::vector<uint8_t> pixels(size_t(w * h));
  // The diagonal y * 4 / 3 runs from 0 to 62 and takes colour 7 where x is less than 3 away.
  // Elsewhere x / 11 gives bands 1 to 6, so no index exceeds the 3 bits the codes allow for.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      pixels[size_t(y * w + x)] = uint8_t(std::abs(x - y * 4 / 3) < 3 ? 7 : 1 + x / 11);
  std::vector<uint8_t> image = GifImageData(pixels);
  b.insert(b.end(), image.begin(), image.end());
  b.push_back(0x3B);
  return b;
}

bool WriteGif(const std::string& path) {
  std::vector<uint8_t> bytes = GifFile();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Flushing first brings buffered write errors to light; a file that could not be opened also
  // ends here as false.
  return bool(out.flush());
}

// A colour gradient through the JPEG library's encoder.
bool WriteJpeg(const std::string& path) {
  constexpr int w = 96, h = 64;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set before, and the quality after,
  // as this call would reset it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(size_t(w * 3));
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    const int y = int(info.next_scanline);
    for (int x = 0; x < w; x++) {
      row[size_t(x * 3)] = JSAMPLE(x * 255 / (w - 1));
      row[size_t(x * 3 + 1)] = JSAMPLE(y * 255 / (h - 1));
      row[size_t(x * 3 + 2)] = JSAMPLE(255 - x * 255 / (w - 1));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The library leaves the file open, and closing it can still reveal a failed write.
  return std::fclose(file) == 0;
}

}  // namespace

bool WriteSamplePictures(const std::string& directory, std::string& what) {
  if (!WriteGif(Join(directory, kSampleGif))) {
    what = kSampleGif;
    return false;
  }
  if (!WriteJpeg(Join(directory, kSampleJpeg))) {
    what = kSampleJpeg;
    return false;
  }
  return true;
}

void AddSampleLogos(cvn::TMaskPage& page, const std::string& directory, int left, int top,
                    int width, int height) {
  int x = left;
  for (auto [file, name] : {std::pair{kSampleGif, "LogoGif"}, {kSampleJpeg, "LogoJpeg"}}) {
    auto* logo = new cvn::TLogoField(&page, cvn::TRect{x, top, x + width, top + height});
    logo->SetName(name);
    logo->DrawMode = 1;
    logo->SetPictureFile(Join(directory, file).c_str());
    page.InsertElementAt(-1, logo);
    x += width + 50;
  }
}

int StoreSamplePicture(cvn::TDataSource& source, const char* column, const std::string& path,
                       bool embedded) {
  int answer = source.Edit();
  if (answer != 0) return answer;
  // The blob is a local that stays alive until Post has returned.
  cvn::TBlob blob(cvn::GetPictureTypeOfFile(path.c_str()), embedded, path.c_str(), nullptr);
  source.SetBlobObject(column, &blob);
  return source.Post();
}

}  // namespace zem::sample
