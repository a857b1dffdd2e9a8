// The sample tables' CSV files: code page 1252, fields separated by ';', lines
// starting with '#' are comments; the first other line names the fields.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace zem::sample {

inline std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    size_t semicolon = line.find(';', start);
    cells.push_back(line.substr(start, semicolon - start));
    if (semicolon == std::string::npos) break;
    start = semicolon + 1;
  }
  return cells;
}

// The lines of a CSV file without comments and empty lines; the first is the
// header naming the fields.
inline std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(SplitLine(line));
  }
  return rows;
}

}  // namespace zem::sample
