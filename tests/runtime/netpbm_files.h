// Picture files made by independent tools (netpbm and libjpeg's cjpeg), for
// the picture reader tests and the fuzz seeds: a small test picture as PPM,
// converted by running the tool over it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace cvn::test {

// A width x height PPM (P6): a colour gradient, or with fewColours a picture
// of 7 colours in bands.
inline std::string TestPpm(int width, int height, bool fewColours) {
  std::string s = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (fewColours) {
        int band = (x / 3 + y / 4) % 7;
        s += char(band & 1 ? 255 : 30);
        s += char(band & 2 ? 200 : 10);
        s += char(band & 4 ? 120 : 0);
      } else {
        s += char(x * 255 / std::max(width - 1, 1));
        s += char(y * 255 / std::max(height - 1, 1));
        s += char((x * 7 + y * 13) & 255);
      }
    }
  return s;
}

// The output of a shell command run with input on its standard input.
inline std::string RunTool(const std::string& command, const std::string& input) {
  namespace fs = std::filesystem;
  std::string base = (fs::temp_directory_path() / ("zemtool." + std::to_string(getpid()))).string();
  {
    std::ofstream out(base + ".in", std::ios::binary);
    out << input;
  }
  int rc =
      std::system(("(" + command + ") < " + base + ".in > " + base + ".out 2>/dev/null").c_str());
  std::ifstream in(base + ".out", std::ios::binary);
  std::string output((std::istreambuf_iterator<char>(in)), {});
  fs::remove(base + ".in");
  fs::remove(base + ".out");
  if (rc != 0) throw std::runtime_error("tool failed: " + command);
  return output;
}

// Files of one format made from the test pictures: 1 BMP, 2 PCX, 3 GIF,
// 4 JPEG. Each entry: the command that made it and the file.
struct ToolPicture {
  std::string command;
  std::string file;
  std::string ppm;  // the picture it was made from
};
inline std::vector<ToolPicture> ToolPictures(int format) {
  const std::string rich = TestPpm(37, 23, false), few = TestPpm(29, 17, true);
  std::vector<std::pair<std::string, const std::string*>> commands;
  switch (format) {
    case 1:
      commands = {{"ppmtobmp", &rich},
                  {"ppmtobmp -bpp 8", &few},
                  {"ppmtobmp -bpp 4", &few},
                  {"ppmtobmp -windows -bpp 24", &few}};
      break;
    case 2:
      commands = {
          {"ppmtopcx -planes 4", &few}, {"ppmtopcx -8bit", &few}, {"ppmtopcx -24bit", &rich}};
      break;
    case 3:
      commands = {{"ppmtogif", &few}, {"ppmtogif -interlace", &few}};
      break;
    case 4:
      commands = {
          {"cjpeg -quality 80", &rich}, {"cjpeg -progressive", &few}, {"cjpeg -grayscale", &rich}};
      break;
  }
  std::vector<ToolPicture> out;
  for (const auto& [command, ppm] : commands)
    out.push_back({command, RunTool(command, *ppm), *ppm});
  return out;
}

}  // namespace cvn::test
