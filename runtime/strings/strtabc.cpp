// Compiles the string table source (CP1252: "id text" lines) into a C++ unit
// that defines the program's table. Usage: strtabc SOURCE OUTPUT.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

bool Unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: strtabc SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  std::map<unsigned long, std::string> table;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    lineNo++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    size_t blank = line.find_first_of(" \t");
    std::string idText = line.substr(0, blank);
    char* end = nullptr;
    unsigned long id = std::strtoul(idText.c_str(), &end, 10);
    std::string text;
    if (idText.empty() || *end || id > 65535 || blank == std::string::npos ||
        !Unescape(line.substr(blank + 1), text)) {
      std::cerr << argv[1] << ":" << lineNo << ": malformed entry\n";
      return 1;
    }
    if (!table.emplace(id, text).second) {
      std::cerr << argv[1] << ":" << lineNo << ": id " << id << " given twice\n";
      return 1;
    }
  }
  std::ostringstream out;
  out << "// Generated from " << argv[1] << " by strtabc; do not edit.\n"
      << "#include \"runtime/krlib/krstrtab.h\"\n\nnamespace cvn {\nnamespace {\n"
      << "const StringTableEntry kEntries[] = {\n";
  for (const auto& [id, text] : table) {
    out << "    {" << id << ", " << text.size() << ", \"";
    for (unsigned char c : text) {
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
        out << c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\%03o", c);
        out << hex;
      }
    }
    out << "\"},\n";
  }
  out << "};\n}  // namespace\n\n"
      << "const StringTable* ProgramStringTable() {\n"
      << "  static const StringTable table{kEntries, sizeof kEntries / sizeof kEntries[0]};\n"
      << "  return &table;\n}\n\n}  // namespace cvn\n";
  std::ofstream o(argv[2], std::ios::binary);
  o << out.str();
  return o ? 0 : 1;
}
