// The import wizard's reader of a delimited text against the engine's text
// import: one file read by both, record by record, must give the same
// records (read, given up or the end), the same fields and the same line each
// record began on. The first byte chooses the format (0 ';', 1 ',', 2 one
// field per line) and whether a UTF-8 byte-order mark is stepped over (4);
// with 8 and 128 the byte in the middle of the rest is repeated past the
// longest record the import reads, so that long fields, lines and open
// quotes are given up by both alike (kept to a quarter of the inputs, as
// such an input takes a hundred times as long). The lines the wizard names
// as short of fields (16: the first record holds the names; bits 32 and 64:
// 1 to 4 fields assigned) are those of the records the import read with
// fewer fields.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/bulkdata.h"
#include "engine/context.h"
#include "fuzz/fuzz_support.h"
#include "runtime/datawin/imprtprv.h"

using namespace zem::fuzz;

namespace {

const char* Name(int8_t status) {
  switch (status) {
    case zem::TTextFileParser::kRecordRead:
      return "read";
    case zem::TTextFileParser::kEndOfFile:
      return "end";
    case zem::TTextFileParser::kUnparsable:
      return "given up";
    default:
      return "read error";
  }
}

int8_t AsEngineStatus(cvn::TImportTextReader::Status status) {
  switch (status) {
    case cvn::TImportTextReader::kRead:
      return zem::TTextFileParser::kRecordRead;
    case cvn::TImportTextReader::kUnparsable:
      return zem::TTextFileParser::kUnparsable;
    default:
      return zem::TTextFileParser::kEndOfFile;
  }
}

[[noreturn]] void Differ(int record, const std::string& what) {
  std::cerr << "record " << record << ": " << what << "\n";
  std::abort();
}

std::string Show(const std::vector<std::string>& fields) {
  std::string shown = "[";
  for (const std::string& field : fields) {
    if (shown.size() > 1) shown += "|";
    shown += field.size() > 40 ? field.substr(0, 40) + "..." : field;
  }
  return shown + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int separator = (data[0] & 3) % 3;
  const bool utf8 = (data[0] & 4) != 0;
  const bool header = (data[0] & 16) != 0;
  const size_t columns = size_t((data[0] >> 5) & 3) + 1;
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 0x88) == 0x88 && !file.empty()) {
    const size_t middle = file.size() / 2;
    file.insert(middle, zem::TTextFileParser::kMaxRecordText, file[middle]);
  }
  // The parser keeps nothing of the engine's state but its open file.
  static const bool reset = (zem::ResetEngineContext(), true);
  (void)reset;
  const std::string path = ScratchDir() + "IN.TXT";
  WriteFile(path, file);

  zem::TTextFileParser engine(zem::ShortStr(path), '"',
                              separator == 0   ? ';'
                              : separator == 1 ? ','
                                               : '\r');
  if (!engine.Open()) std::abort();
  if (utf8) engine.SkipByteOrderMark();
  std::istringstream in(file);
  cvn::TImportTextReader wizard(in, separator);
  if (utf8) wizard.SkipByteOrderMark();

  std::vector<std::string> engineFields, wizardFields;
  // The records the import reads short of the assigned fields.
  int64_t shortRecords = 0;
  std::vector<cvn::TShortRecord> firstShort;
  // Every record takes at least one byte: more records than bytes is a
  // reader that does not move on.
  for (int record = 1; record <= int(file.size()) + 2; ++record) {
    const int8_t expected = engine.ReadRecord(engineFields);
    const int8_t got = AsEngineStatus(wizard.Read(wizardFields));
    if (expected == zem::TTextFileParser::kReadError) std::abort();
    if (got != expected)
      Differ(record, std::string("the import: ") + Name(expected) + ", the wizard: " + Name(got));
    if (expected == zem::TTextFileParser::kEndOfFile) {
      std::istringstream again(file);
      std::vector<cvn::TShortRecord> named;
      const int64_t counted =
          cvn::CountShortRecords(again, separator, utf8, header, columns, 3, named);
      bool same = counted == shortRecords && named.size() == firstShort.size();
      for (size_t i = 0; same && i < named.size(); ++i)
        same = named[i].line == firstShort[i].line && named[i].fields == firstShort[i].fields;
      if (!same) {
        std::cerr << "the wizard counts " << counted << " short lines, the import reads "
                  << shortRecords << "\n";
        std::abort();
      }
      return 0;
    }
    if (expected == zem::TTextFileParser::kRecordRead && !(header && record == 1) &&
        engineFields.size() < columns) {
      ++shortRecords;
      if (firstShort.size() < 3) firstShort.push_back({engine.RecordLine(), engineFields.size()});
    }
    if (wizard.RecordLine() != engine.RecordLine())
      Differ(record, "begins on line " + std::to_string(engine.RecordLine()) +
                         " for the import, on line " + std::to_string(wizard.RecordLine()) +
                         " for the wizard");
    if (wizardFields != engineFields)
      Differ(record,
             "the import reads " + Show(engineFields) + ", the wizard " + Show(wizardFields));
  }
  std::cerr << "more records than bytes\n";
  std::abort();
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  seeds.Add("semicolons",
            "\x54\xEF\xBB\xBFName;\"Schraube; klein\";12\r\n"
            "1;\"zwei\r\nZeilen\";\"Zoll \"\"3\"\"\"\r\n2;;\r\n");
  seeds.Add("commas", "\1a,\"offen\nb,c\n\"zu\" viel,d\rlos,e\r\n,\n");
  seeds.Add("lines", "\2\r\n\r\n1\r\nZange\r\n\r\n\r\n\"zwei\r\nZeilen\"\r\n5\n\n\"x\"y\r\n3\r");
  // The names in the first line, three fields assigned.
  seeds.Add("short_lines",
            "\x50"
            "a;b;c\r\n1;\"x\r\ny\"\r2\n\r\n3;4;");
  seeds.Add("short_by_line",
            "\x42"
            "a\r\nb\r\n\r\nc\r\n\r\nd\r\ne\r\nf\r\n");
  seeds.Add("long_field", "\x88\"ab\"\r\nx;y\r\n");
  seeds.Add("long_line",
            "\x8A"
            "a\r\nbc\r\n\r\nd\r\n");
}
