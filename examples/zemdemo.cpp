// The demo: builds a small sample database in a working folder from the CSV
// files beside this program's sources (customers and their orders), lists the
// customers in index order and shows searches by key.
//
// Usage: zemdemo EXAMPLES-DIR WORK-DIR
//
// The engine's texts are code page 1252, like the CSV files; they become
// UTF-8 only where they leave for the terminal.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/context.h"
#include "engine/storage/create_table.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "platform/codepage.h"
#include "samplecsv.h"
#include "zemcore.h"

namespace {

using zem::ShortStr;

// ---- terminal output ----

std::string Utf8(std::string_view cp1252) {
  return zem::platform::Cp1252ToUtf8(cp1252);
}

// A CP1252 text as UTF-8, cut or padded with blanks to width characters.
std::string Column(std::string_view cp1252, size_t width) {
  std::string s(cp1252.substr(0, width));
  s.resize(width, ' ');
  return Utf8(s);
}

// Prints the engine's pending error, if any (through the C interface); what
// is CP1252 like the engine's texts.
void ShowEngineError(const std::string& what) {
  char text[81];
  int16_t code = ZemGetLastError(text, 80);
  if (code != 0)
    std::printf("  %s: Fehler %d, \"%s\"\n", Utf8(what).c_str(), code, Utf8(text).c_str());
  else
    std::printf("  %s: kein Fehler gemeldet\n", Utf8(what).c_str());
}

// ---- table layouts ----

struct FieldSpec {
  const char* name;
  uint8_t type;
  uint8_t sizeByte;  // stored size - 1
  uint8_t display;   // width; floats: (width << 4) | decimals
};

std::unique_ptr<zem::TZemTable> Layout(std::initializer_list<FieldSpec> specs) {
  auto t = std::make_unique<zem::TZemTable>();
  t->version = 2;
  uint8_t line = 1;
  for (const FieldSpec& s : specs) {
    zem::TFieldDescriptor f{};
    f.column = 1;
    f.linePage = line++;
    f.SetName(ShortStr(s.name));
    f.sizeByte = s.sizeByte;
    f.displayByte = s.display;
    f.typeByte = s.type;
    t->fields.push_back(f);
  }
  t->fieldCount = int16_t(t->fields.size());
  t->recordLength = int16_t(zem::RecordLengthOf(t->Fields(), t->fieldCount));
  // Field 1 is the auto number of every demo table.
  t->hasAutoNumber = 1;
  t->autoNumberField = 1;
  t->autoNumberCounter = 1;
  return t;
}

// KUNDEN: the ID index is the firm's name, unique.
std::unique_ptr<zem::TZemTable> KundenLayout() {
  auto t = Layout({{"Nr", zem::kFieldAutoNumber, 3, 6},
                   {"Firma", zem::kFieldString, 30, 30},
                   {"Ansprechpartner", zem::kFieldString, 25, 25},
                   {"Stra\xDF"
                    "e",
                    zem::kFieldString, 30, 30},
                   {"PLZ", zem::kFieldString, 5, 5},
                   {"Ort", zem::kFieldString, 25, 25},
                   {"Telefon", zem::kFieldString, 20, 20},
                   {"Umsatz", zem::kFieldFloat, 7, (10 << 4) | 2}});
  zem::SetKeyPart(t->idKeyDescription.data(), 1, {2, 31, zem::kFieldString});
  zem::SetKeyPart(t->idKeyDescription.data(), 10, {0, 0, 255});
  t->uniqueId = 1;
  return t;
}

// AUFTRAG: each order links to its customer; the ID index is customer and
// date, so that a customer's orders follow one another by date.
std::unique_ptr<zem::TZemTable> AuftragLayout() {
  auto t = Layout({{"Nr", zem::kFieldAutoNumber, 3, 6},
                   {"Kunde(KUNDEN)", zem::kFieldLink, 3, 6},
                   {"Datum", zem::kFieldDate, 3, 10},
                   {"Artikel", zem::kFieldString, 30, 30},
                   {"Menge", zem::kFieldInteger, 1, 5},
                   {"Betrag", zem::kFieldFloat, 7, (10 << 4) | 2},
                   {"Notiz", zem::kFieldMemo, 3, 10}});
  t->hasMemos = 1;
  t->longMemoLinks = 1;
  zem::SetKeyPart(t->idKeyDescription.data(), 1, {2, 4, zem::kFieldLink});
  zem::SetKeyPart(t->idKeyDescription.data(), 2, {3, 4, zem::kFieldDate});
  return t;
}

bool CreateTable(zem::TZemTable& layout, const std::string& path) {
  int16_t status =
      zem::CreateTableFile(layout, ShortStr(path), ShortStr(), zem::kLinkTablesNone, 0, 0);
  if (status != 0) ShowEngineError("Anlegen von " + path);
  return status == 0;
}

int Open(const std::string& path) {
  int16_t error = 0;
  int h = zem::OpenRelationSlot(ShortStr(path), ShortStr(), 0, zem::kAllRights, error);
  if (h == 0)
    ShowEngineError(std::string("\xD6"
                                "ffnen von ") +
                    path);
  return h;
}

// ---- CSV import ----

// Writes text as the memo of field n; '|' starts a new line.
bool PutMemo(int h, int n, const std::string& text) {
  zem::TZemTable& t = *zem::Relation(h);
  if (text.empty()) {
    zem::PutMemoFieldBlock(t, n, 0);
    return true;
  }
  std::string lines = text;
  for (char& c : lines)
    if (c == '|') c = '\r';
  if (zem::MemoWriteBegin(h) != 0) return false;
  zem::MemoWriteChunk(int32_t(lines.size()), lines.data());
  zem::PutMemoFieldBlock(t, n, zem::MemoWriteEnd(h, 0));
  return zem::MemoStatus() == 0;
}

// Puts one cell into field n of the record buffer: link fields take the key
// text of the linked table, memos their text, every other field its text.
bool PutCell(int h, int n, std::string cell) {
  zem::TZemTable& t = *zem::Relation(h);
  switch (t.Field(n).TypeCode()) {
    case zem::kFieldLink: {
      zem::TFieldValue v;
      v.text = ShortStr(cell);
      zem::SetFieldFromText(h, n, v, 1);
      return true;
    }
    case zem::kFieldMemo:
      return PutMemo(h, n, cell);
    case zem::kFieldFloat:
      // German amounts: "1.470,00"; the engine reads the comma, not the dots.
      if (cell.find(',') != std::string::npos) std::erase(cell, '.');
      break;
    default:
      break;
  }
  ShortStr text(cell);
  return zem::ParseFieldValue(t, n, t.recordBuffer.data(), t.Fields(), text) == 0;
}

// Appends one record per CSV line; answers the count appended.
int ImportCsv(int h, const std::string& path) {
  auto rows = zem::sample::ReadCsv(path);
  if (rows.empty()) {
    std::printf("  %s: keine Daten\n", path.c_str());
    return 0;
  }
  std::vector<int> fields;
  for (const std::string& name : rows[0]) {
    int n = zem::FindFieldByName(h, ShortStr(name));
    if (n == 0) std::printf("  %s: kein Feld \"%s\"\n", path.c_str(), Utf8(name).c_str());
    fields.push_back(n);
  }
  int appended = 0;
  for (size_t r = 1; r < rows.size(); ++r) {
    zem::ClearRecordBuffer(h);
    for (size_t c = 0; c < rows[r].size() && c < fields.size(); ++c)
      if (fields[c] != 0 && !PutCell(h, fields[c], rows[r][c]))
        std::printf("  %s, Zeile %zu: \"%s\" passt nicht\n", path.c_str(), r + 1,
                    Utf8(rows[r][c]).c_str());
    zem::AssignAutoNumber(h);
    if (zem::AppendRelationRecord(h, true, 0) == 0)
      ++appended;
    else
      ShowEngineError("Anf\xFCgen");
  }
  return appended;
}

// ---- reading ----

std::string FieldText(int h, int n) {
  zem::TZemTable& t = *zem::Relation(h);
  return zem::FormatFieldValue(t, n, t.recordBuffer.data(), t.Fields()).str();
}

// An amount with a decimal comma, right-aligned in 9 characters.
std::string Amount(int h, int n) {
  zem::TZemTable& t = *zem::Relation(h);
  zem::TFieldValue v;
  zem::GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
  char text[32];
  std::snprintf(text, sizeof text, "%9.2f", v.number);
  for (char* p = text; *p; ++p)
    if (*p == '.') *p = ',';
  return text;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The memo of field n of the current record, its lines joined by " / ".
std::string MemoText(int h, int n) {
  int32_t b = zem::MemoFieldBlock(*zem::Relation(h), n);
  if (b == 0) return "";
  std::string text(size_t(std::max(zem::MemoReadBegin(h, b), 0)), '\0');
  text.resize(size_t(std::max(zem::MemoReadChunk(int32_t(text.size()), text.data()), 0)));
  zem::MemoReadEnd();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += " / ";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Walks relation h in the order of index slot; calls show for each record.
template <class Show>
void WalkIndex(int h, int slot, Show show) {
  zem::TZemTable& t = *zem::Relation(h);
  t.accessMode = zem::kAccessIndex;
  t.currentIndex = uint8_t(slot);
  bool end = false;
  for (int32_t n = zem::FirstRecordNo(h, true, end); !end; n = zem::NextRecordNo(h, true, end)) {
    t.currentRecord = n;
    if (zem::ReadCurrentRecord(h) == 0) show();
  }
}

void ShowKunde(int h) {
  std::printf("  %4s  %s  %s %s\n", Trimmed(FieldText(h, 1)).c_str(),
              Column(FieldText(h, 2), 24).c_str(), FieldText(h, 5).c_str(),
              Utf8(FieldText(h, 6)).c_str());
}

// The orders of customer number kunde, by date: a key range on the ID index.
void ShowAuftraege(int a, int32_t kunde) {
  zem::TZemTable& t = *zem::Relation(a);
  t.accessMode = zem::kAccessIndex;
  t.currentIndex = t.idIndex;
  zem::SetKeyRangeLowFromText(a, ShortStr(std::to_string(kunde)));
  zem::SetKeyRangeHighFromText(a, ShortStr(std::to_string(kunde)));
  int count = 0;
  WalkIndex(a, t.idIndex, [&] {
    ++count;
    std::printf("      %s  %s %5s x %s EUR\n", FieldText(a, 3).c_str(),
                Column(FieldText(a, 4), 26).c_str(), Trimmed(FieldText(a, 5)).c_str(),
                Amount(a, 6).c_str());
    std::string memo = MemoText(a, 7);
    if (!memo.empty()) std::printf("                  Notiz: %s\n", Utf8(memo).c_str());
  });
  zem::FreeKeyRangeBuffers(a);
  if (count == 0) std::printf("      keine Auftr\xC3\xA4ge\n");
}

// A search by key in the customers' ID index, with the orders of the
// customer found.
void Search(int k, int a, const std::string& text) {
  zem::TZemTable& t = *zem::Relation(k);
  bool exact = false;
  int32_t n = zem::SeekRelationKey(k, t.idIndex, ShortStr(text), exact);
  std::printf("\nSuche nach \"%s\": ", Utf8(text).c_str());
  if (n == 0) {
    std::printf("kein Kunde an oder nach diesem Schl\xC3\xBCssel\n");
    return;
  }
  std::printf("%s, Datensatz %d\n",
              exact ? "gefunden"
                    : "nicht genau, der n\xC3\xA4"
                      "chste",
              n);
  std::printf("  %s, %s, %s, %s %s, Tel. %s\n", Utf8(Trimmed(FieldText(k, 2))).c_str(),
              Utf8(FieldText(k, 3)).c_str(), Utf8(FieldText(k, 4)).c_str(), FieldText(k, 5).c_str(),
              Utf8(FieldText(k, 6)).c_str(), FieldText(k, 7).c_str());
  ShowAuftraege(a, zem::AutoNumberOfCurrent(k));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zemdemo EXAMPLES-DIR WORK-DIR\n");
    return 2;
  }
  std::string examples = argv[1], work = argv[2];
  std::string kundenPath = work + "/KUNDEN.DAT", auftragPath = work + "/AUFTRAG.DAT";

  // An earlier run's tables go first (with their index and memo files).
  int16_t error = 0;
  for (const std::string& path : {auftragPath, kundenPath})
    if (std::ifstream(path).good())
      zem::DeleteRelationFiles(ShortStr(path), ShortStr(), 0, error, 0, nullptr, 0);

  char today[41];
  ZemGetDate(today, 40);
  std::printf("Beispieldatenbank in %s (Stand %s)\n", work.c_str(), today);
  auto kunden = KundenLayout();
  auto auftraege = AuftragLayout();
  if (!CreateTable(*kunden, kundenPath) || !CreateTable(*auftraege, auftragPath)) return 1;
  int k = Open(kundenPath);
  if (k == 0) return 1;
  // Orders are opened after the customers, so that their link field finds them.
  int a = Open(auftragPath);
  if (a == 0) return 1;
  int kundenCount = ImportCsv(k, examples + "/kunden.csv");
  int ortSlot =
      zem::CreateUserIndex(true, k, ShortStr("Ort"), zem::NoProgress, false, ShortStr("ORTE"));
  int auftragCount = ImportCsv(a, examples + "/auftraege.csv");
  std::printf("  KUNDEN.DAT   %2d Kunden aus kunden.csv; ID-Index Firma, Index ORTE\n",
              kundenCount);
  std::printf(
      "  AUFTRAG.DAT  %2d Auftr\xC3\xA4ge aus auftraege.csv; Nr als Autonummer, "
      "ID-Index Kunde und Datum, Notiz als Memo\n",
      auftragCount);

  std::printf("\nKunden nach Firma (ID-Index)\n");
  WalkIndex(k, zem::Relation(k)->idIndex, [&] { ShowKunde(k); });

  if (ortSlot > 0) {
    std::printf("\nKunden nach Ort (Index ORTE)\n");
    WalkIndex(k, ortSlot, [&] { ShowKunde(k); });
  } else {
    ShowEngineError("Index ORTE");
  }

  Search(k, a,
         "B\xE4"
         "ckerei Gro\xDF");
  Search(k, a, "Druck");
  Search(k, a, "Zimmerei");

  // The ID index is unique: a second customer of the same name is refused.
  std::printf("\nNoch einmal \"Autohaus Wei\xC3\x9F\" anf\xC3\xBCgen:\n");
  zem::ClearRecordBuffer(k);
  PutCell(k, 2, "Autohaus Wei\xDF");
  zem::AssignAutoNumber(k);
  int16_t status = zem::AppendRelationRecord(k, true, 0);
  std::printf("  Status %d, weiterhin %d Kunden\n", status, zem::Relation(k)->recordCount);
  ShowEngineError("Meldung");

  zem::CloseRelationsFrom(k);
  return 0;
}
