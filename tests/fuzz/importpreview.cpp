// The start of a text file offered to the import wizard: the character-set,
// separator and first-line guesses, the text in each character set, and the
// source fields of the first record, for every separator and both readings
// of the first line. Parsing stays inside the text; every entry is at most 79
// characters; with names in the first line and ';' or ',' each field is a
// piece of the first line; no conversion grows the text. The whole file read
// again for the lines short of fields: every reading ends, and the lines named
// are short, rise and are counted.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/datawin/imprtprv.h"
#include "runtime/krlib/krstrtab.h"

using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  // The wizard reads at most 4095 bytes and ends them with a zero.
  std::string bytes(reinterpret_cast<const char*>(data), size < 4095 ? size : 4095);
  bytes = bytes.c_str();
  const bool cut = size > 4095;
  const int charset = cvn::GuessImportCharset(bytes, cut);
  if (charset != cvn::kImportCharsetAnsi && charset != cvn::kImportCharsetUtf8) std::abort();
  for (int c : {cvn::kImportCharsetOem, cvn::kImportCharsetAnsi, cvn::kImportCharsetUtf8}) {
    std::string converted = cvn::ImportTextAsAnsi(bytes, c);
    if (c != cvn::kImportCharsetUtf8 && converted.size() != bytes.size()) std::abort();
    if (converted.size() > bytes.size() || converted.find('\0') != std::string::npos) {
      std::cerr << "a conversion that grows or holds a zero\n";
      std::abort();
    }
  }
  const std::string text = cvn::ImportTextAsAnsi(bytes, charset);
  int guess = cvn::GuessImportSeparator(text.c_str());
  if (guess < 0 || guess > 2) std::abort();
  for (int separator = 0; separator < 3; ++separator)
    cvn::GuessNamesInFirstLine(text.c_str(), separator, {"Name", "Kunden_Nr"});
  for (int separator = 0; separator < 3; ++separator) {
    for (bool names : {false, true}) {
      cvn::TkrStringList fields(10, 10);
      cvn::ParseImportPreview(text.c_str(), separator, names, fields);
      if (fields.Count < 1) {
        std::cerr << "no field\n";
        std::abort();
      }
      for (int i = 0; i < fields.Count; ++i) {
        const char* field = fields.ItemAt(i);
        if (!field) continue;
        if (std::strlen(field) > 79) {
          std::cerr << "an entry longer than 79 characters\n";
          std::abort();
        }
        if (names && separator < 2 && text.find(field) == std::string::npos) {
          std::cerr << "a name that is not in the text\n";
          std::abort();
        }
      }
    }
  }
  const std::string file(reinterpret_cast<const char*>(data), size);
  for (int separator = 0; separator < 3; ++separator) {
    for (bool header : {false, true}) {
      std::istringstream in(file);
      std::vector<cvn::TShortRecord> first;
      const int64_t count = cvn::CountShortRecords(in, separator, header, !header, 3, 2, first);
      if (count < int64_t(first.size()) || first.size() > 2) std::abort();
      for (size_t i = 0; i < first.size(); ++i) {
        if (first[i].fields >= 3 || first[i].line < 1 ||
            (i > 0 && first[i].line <= first[i - 1].line)) {
          std::cerr << "a line named that is not short, or out of order\n";
          std::abort();
        }
      }
    }
  }
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("names", "a;'b;c';d\r\n1;2;3\r\n");
  seeds.Add("samples", "12;Hamburg\r\n");
  seeds.Add("lines", "x\r\ny\r\n\r\nz\r\n");
  seeds.Add("open_quote", "a,\"b\r\nc");
  seeds.Add("lone_cr", "x\r");
  seeds.Add("utf8_names",
            "\xEF\xBB\xBFName;Stra\xC3\x9F"
            "e\r\nK\xC3\xA4serei B\xC3\xBChler;Hauptstr. 1\r\n");
  seeds.Add("ansi_values", "Name;PLZ\r\nM\xFCller;79098\r\n");
  seeds.Add("short_lines", "a;b;c\r\n1;\"x\r\ny\"\r2\n\r\n3;4;");
}
