/*
 * Holds the state of one import and runs it in steps: a target relation gets a cursor and one
 * empty assignment per field, the source is opened, its field names are listed, names are assigned
 * to target fields, and the engine does the work. Source and target meet only by name until
 * BuildFieldMap turns the assignments into 1-based column numbers. A new target or source kind
 * clears the assignments, so both must be set before any field is assigned. After Import the
 * counts and error texts stay in the members, from which ResultText or NothingImportedText builds
 * the closing message.
 */
#include "runtime/datawin/importer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "runtime/datawin/imprtprv.h"
#include "runtime/krlib/krassert.h"
#include "runtime/zemodbc/zemodbc.h"

namespace cvn {

namespace {

// String-table texts of the job.
constexpr int kStrAutoKind = 32801;
constexpr int kStrTextKind = 32802;
constexpr int kStrTableKind = 32803;
constexpr int kStrNoOdbc = 32804;
constexpr int kStrFilterAuto = 32805;
constexpr int kStrFilterTable = 32806;
constexpr int kStrFilterText = 32807;
constexpr int kStrFilterOdbc = 32808;
constexpr int kStrNoSourceName = 32809;
constexpr int kStrImported = 32826;
constexpr int kStrImportedOne = 32827;
constexpr int kStrRefused = 32828;
constexpr int kStrReplaced = 32829;
constexpr int kStrBadLines = 32830;
constexpr int kStrBadLine = 32831;
constexpr int kStrNoFieldAssigned = 32833;
constexpr int kStrNothingImported = 32834;
constexpr int kStrNoRecord = 32835;
constexpr int kStrShortLines = 32836;
constexpr int kStrShortLine = 32837;
// How many of the lines short of fields the closing message names.
constexpr size_t kShortLinesNamed = 3;
// The field type that FindShortLines passes over, since such a field takes no value from the
// source.
constexpr int16_t kAutoNumberType = 9;

constexpr int kDataSourceBuffer = 1023;
constexpr int kListEntryLength = 254;
constexpr int kErrorTextLength = 80;
constexpr int kTableNameLength = 40;
// The engine reads this many elements of an import's field map.
constexpr int kEngineFieldMapSize = 1000;
constexpr int16_t kAllRights = -1;  // 0xFFFF
// ZemRltnOpen's answer that ReadTableFields passes on as -2, so that it can be told from a table
// that cannot be opened.
constexpr int16_t kWrongPassword = -12;
constexpr uint8_t kPictureColumn = 11;

// The list gets a heap copy of its own, because callers pass the text of a temporary TkrString or
// of a local buffer that is gone or overwritten soon after.
void InsertCopy(TkrStringList& list, const char* text) {
  list.Insert(NewStringCopy(text));
}

// The length test comes first: without it a text shorter than the suffix would be compared from
// before its beginning.
bool EndsWithNoCase(const char* text, const char* suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && StringsEqualNoCase(text + n - m, suffix);
}

}  // namespace

// The order of the entries is the numbering of SourceKind: 0 automatic, 1 text, 2 table, and from
// 3 on the data sources. The "not available" line also lands at 3, so a new native entry would
// shift every ODBC index.
TImporter::TImporter() {
  InsertCopy(SourceKindList, TkrString(kStrAutoKind).c_str());
  InsertCopy(SourceKindList, TkrString(kStrTextKind).c_str());
  InsertCopy(SourceKindList, TkrString(kStrTableKind).c_str());
  if (ZemOdbcOpen() == 0) {
    OdbcAvailable = true;
    AddOdbcDataSources();
  } else {
    InsertCopy(SourceKindList, TkrString(kStrNoOdbc).c_str());
  }
}

// ODBC is closed only if this job holds it open; Import clears OdbcAvailable when it cannot open
// it again.
TImporter::~TImporter() {
  if (OdbcAvailable) ZemOdbcClose();
  if (TargetCursor > 0) ZemTableDelete(TargetCursor);
  // The password leaves no copy in freed memory.
  if (PasswordText.Length() > 0)
    std::memset(const_cast<char*>(PasswordText.c_str()), 0, size_t(PasswordText.Length()));
}

// The engine's list is one text with a carriage return between the sources; the loop ends at the
// first number that has no item.
void TImporter::AddOdbcDataSources() {
  std::vector<char> buffer(kDataSourceBuffer + 1, '\0');
  ZemOdbcGetDataSources(buffer.data(), kDataSourceBuffer);
  char item[kListEntryLength + 1];
  for (int n = 0; GetSeparatedItem(buffer.data(), '\r', n, item, kListEntryLength); ++n) {
    // "name<tab>description" is listed as "name(description)"; an entry
    // without a tab is the name alone.
    if (char* tab = std::strchr(item, '\t')) {
      *tab = '(';
      // "Lager<tab>Testdaten" has become "Lager(Testdaten" by now and gets its closing bracket,
      // within the 254 characters of the entry.
      AppendStringBounded(item, ")", kListEntryLength);
    }
    InsertCopy(SourceKindList, item);
  }
}

// One null entry per target field, so that position i in the list is target field i and the list's
// Count is the field count. Without a cursor the list is empty.
void TImporter::ResetAssignments() {
  AssignedSourceFieldList.FreeAllItems();
  int count = TargetCursor > 0 ? GetCountTargetFields() : 0;
  for (int i = 0; i < count; ++i) AssignedSourceFieldList.Insert(nullptr);
}

int TImporter::SetTargetRelation(int8_t relation) {
  if (TargetCursor > 0) ZemTableDelete(TargetCursor);
  // Cleared before the new cursor is made, so that a relation of 0 or a failed ZemTableCreate
  // leaves 0 and not the number of a deleted cursor.
  TargetCursor = 0;
  TargetRelation = relation;
  int8_t cursor = relation > 0 ? ZemTableCreate(relation) : int8_t(0);
  TargetCursor = cursor > 0 ? cursor : int8_t(0);
  ResetAssignments();
  return AssignedSourceFieldList.Count;
}

int TImporter::GetCountTargetFields() {
  return ZemTableGetNumFields(TargetCursor);
}

// Index i counts from 0 and the engine's field numbers from 1, hence i + 1 below. An index out of
// range and a failed call both give an empty name.
const char* TImporter::GetTargetFieldName(int i) {
  targetName_[0] = '\0';
  if (i < 0 || i >= GetCountTargetFields()) return targetName_;
  ZemFieldSpec spec{};
  if (ZemTableGetFieldSpec(TargetCursor, int16_t(i + 1), &spec) == 0)
    CopyStringBounded(targetName_, spec.name, 40);
  return targetName_;
}

// The assignments go because they are names from the former source's fields.
int TImporter::SetSourceKind(int index) {
  SourceKind = index;
  ResetAssignments();
  return AssignedSourceFieldList.Count;
}

// The new copy is made before the old text is freed, so name may point into the entry that is
// being replaced.
void TImporter::AssignSourceField(int i, const char* name) {
  if (i < 0 || i >= AssignedSourceFieldList.Count) return;
  char* old = AssignedSourceFieldList.ItemAt(i);
  AssignedSourceFieldList.ReplaceAt(i, NewStringCopy(name));
  DeleteStringArray(old);
}

bool TImporter::CheckSourceName(char* message, int length) {
  if (SourceName.Length() > 0) return true;
  CopyStringBounded(message, TkrString(kStrNoSourceName).c_str(), length);
  return false;
}

// Every kind from 3 on shares the ODBC filter, whatever data source it stands for.
void TImporter::GetBrowseFilter(char* buffer, int length) {
  int id = SourceKind == kImportKindAuto    ? kStrFilterAuto
           : SourceKind == kImportKindText  ? kStrFilterText
           : SourceKind == kImportKindTable ? kStrFilterTable
                                            : kStrFilterOdbc;
  CopyStringBounded(buffer, TkrString(id).c_str(), length);
}

// The key is kept as decimal text; an empty text or one without leading digits gives 0, which
// Import takes as no key.
int32_t TImporter::Key() const {
  return int32_t(std::strtol(KeyText.c_str(), nullptr, 10));
}

// The kind found from the extension is written back to SourceKind, so later steps see 1 or 2 and
// no longer 0: "kunden.csv" becomes 1 and goes on to ReadPreview. For an ODBC source nothing is
// opened here; its columns are read by BuildSourceFieldList.
int TImporter::OpenSource() {
  if (SourceKind == kImportKindAuto) {
    if (EndsWithNoCase(SourceName.c_str(), ".TXT") || EndsWithNoCase(SourceName.c_str(), ".CSV"))
      SourceKind = kImportKindText;
    else if (EndsWithNoCase(SourceName.c_str(), ".DAT"))
      SourceKind = kImportKindTable;
    else
      return -1;
  }
  if (SourceKind == kImportKindText) return ReadPreview();
  if (SourceKind == kImportKindTable) return ReadTableFields();
  return 0;
}

int TImporter::ReadPreview() {
  int result = -1;
  std::string path = zem::platform::NativeFileName(SourceName.c_str());
  std::ifstream file(path, std::ios::binary);
  if (file) {
    char buffer[kImportPreviewSize + 1];
    file.read(buffer, kImportPreviewSize);
    // At most 4095 bytes were read, so the terminator has room at index 4095. A zero byte within
    // the file ends the preview there.
    buffer[file.gcount()] = '\0';
    PreviewText.Assign(buffer);
    result = 0;
    // The choices made for this file (also before going Back) stand; a new
    // file gets new guesses.
    if (guessedSource_ != SourceName.c_str()) {
      // The preview counts as cut only when the buffer is full and another byte follows; a file of
      // exactly 4095 bytes is complete. A cut text may end in the middle of a UTF-8 character,
      // which the guess has to know.
      GuessTextFormat(file.gcount() == kImportPreviewSize && file.peek() != EOF);
      guessedSource_ = SourceName.c_str();
    }
  } else {
    Separator = GuessImportSeparator(PreviewAsAnsi().c_str());
  }
  return result;
}

// The order matters: PreviewAsAnsi converts with the Charset just guessed, the separator is
// guessed from the converted text, and the test for names in the first line needs that separator
// and the target's field names.
void TImporter::GuessTextFormat(bool cut) {
  const char* bytes = PreviewText.c_str();
  Charset = GuessImportCharset(bytes, cut);
  const std::string text = PreviewAsAnsi();
  Separator = GuessImportSeparator(text.c_str());
  std::vector<std::string> targets;
  for (int i = 0; i < AssignedSourceFieldList.Count; ++i) targets.push_back(GetTargetFieldName(i));
  NamesInFirstLine = GuessNamesInFirstLine(text.c_str(), Separator, targets);
}

std::string TImporter::PreviewAsAnsi() const {
  return ImportTextAsAnsi(PreviewText.c_str(), Charset);
}

// Opens the relation only to copy its field names and closes it again; Import later opens the file
// by name. The old source list is freed only after the open has succeeded, so a wrong password
// leaves it as it was.
int TImporter::ReadTableFields() {
  int8_t relation = ZemRltnOpen(SourceName.c_str(), PasswordText.c_str(), Key(), kAllRights);
  if (relation < 1) return relation == kWrongPassword ? -2 : -1;
  SourceFieldList.FreeAllItems();
  int8_t cursor = ZemTableCreate(relation);
  if (cursor > 0) {
    int count = ZemTableGetNumFields(cursor);
    for (int n = 1; n <= count; ++n) {
      ZemFieldSpec spec{};
      if (ZemTableGetFieldSpec(cursor, int16_t(n), &spec) == 0) {
        // Ends the name after 40 characters at the latest, before it is copied as a
        // zero-terminated text.
        spec.name[40] = '\0';
        InsertCopy(SourceFieldList, spec.name);
      }
    }
    ZemTableDelete(cursor);
  }
  int16_t closed = ZemRltnClose(relation);
  // Without a cursor no field names were read, so this is a failure even if the relation closed
  // properly.
  return cursor > 0 ? closed : -1;
}

// For a table there is nothing left to do, as OpenSource has already filled the list. A text is
// parsed again on each call, because separator, character set and first-line choice may have
// changed since.
int TImporter::BuildSourceFieldList() {
  switch (SourceKind) {
    case kImportKindAuto:
      // Only reached before a source was opened: nothing to build from.
      return -1;
    case kImportKindText:
      ParsePreviewFields();
      return 0;
    case kImportKindTable:
      return 0;
    default:
      return OdbcAvailable ? ReadOdbcColumns() : -2;
  }
}

void TImporter::ParsePreviewFields() {
  ParseImportPreview(PreviewAsAnsi().c_str(), Separator, NamesInFirstLine, SourceFieldList);
}

// Creates a cursor for the statement to learn its columns. On failure the text goes to ErrorText
// and to ShowOdbcError, and the former source list stays.
int TImporter::ReadOdbcColumns() {
  ZemOdbcCursor cursor{};
  char name[256];
  CopyStringBounded(name, SourceName.c_str(), 255);
  int16_t r = ZemOdbcCreateCursor(name, "", "", SqlStatement.c_str(), 1, &cursor);
  if (r != 0) {
    char caption[256], text[256];
    int32_t native = 0;
    ZemOdbcGetLastError(r, caption, 255, &native, text, 255);
    ErrorText.Assign(text);
    ShowOdbcError(caption, text);
    return -1;
  }
  SourceFieldList.FreeAllItems();
  for (int i = 0; i < cursor.columnCount; ++i) {
    const ZemFieldSpec& column = cursor.columns[i];
    // Picture columns cannot be assigned. Positions in the list count without them: a name, a
    // picture and a town give the town position 2.
    if (column.type == kPictureColumn) continue;
    char columnName[41];
    CopyStringBounded(columnName, column.name, 40);
    InsertCopy(SourceFieldList, columnName);
  }
  return 0;
}

// Names are compared exactly, case included, and the first match wins. With the sources Name, Ort,
// Name an assigned "Ort" gives 2 and "Name" gives 1. Entries without an assignment, or whose name
// the source list does not hold, become 0.
void TImporter::BuildFieldMap(int16_t* map, int count) {
  for (int i = 0; i < count; ++i) {
    map[i] = 0;
    if (i >= AssignedSourceFieldList.Count) continue;
    const char* name = AssignedSourceFieldList.ItemAt(i);
    if (!name) continue;
    for (int j = 0; j < SourceFieldList.Count; ++j) {
      const char* source = SourceFieldList.ItemAt(j);
      if (source && std::strcmp(source, name) == 0) {
        map[i] = int16_t(j + 1);
        break;
      }
    }
  }
}

std::string TImporter::GetTargetTableName() const {
  char name[kTableNameLength + 1] = {};
  if (TargetRelation <= 0 || ZemRltnGetName(TargetRelation, name, kTableNameLength, 0) != 0)
    return std::string();
  return name;
}

// Counts through the map and not by the assigned names, so a name that has dropped out of the
// source list does not pass as an assignment.
int TImporter::CountMappedFields() {
  const int count = AssignedSourceFieldList.Count;
  std::vector<int16_t> map(size_t(count), 0);
  BuildFieldMap(map.data(), count);
  return int(std::count_if(map.begin(), map.end(), [](int16_t n) { return n > 0; }));
}

std::string TImporter::NoFieldAssignedText() const {
  const TkrString format(kStrNoFieldAssigned);
  char text[512];
  std::snprintf(text, sizeof text, format.c_str(), GetTargetTableName().c_str());
  return text;
}

// Works in a fixed order: reset the counts, refuse an empty assignment, build the map, run the
// engine, then fetch its counts and reasons. A negative result does not mean that nothing came in;
// callers must look at Imported as well.
int TImporter::Import(ZemProgressProc progress) {
  KR_ASSERT(GetCountTargetFields() == AssignedSourceFieldList.Count, "importer", __LINE__);
  Imported = Refused = Replaced = BadLines = FirstBadLine = 0;
  FirstBadReason.Assign("");
  ShortLines = 0;
  ShortColumns = 0;
  FirstShortLines.clear();
  // Without a single field to fill every record would come in empty.
  if (CountMappedFields() == 0) {
    ErrorText.Assign(NoFieldAssignedText().c_str());
    return -1;
  }
  // The engine reads a map of fixed size, whatever the field count.
  const int count = AssignedSourceFieldList.Count;
  // With 12 target fields the map still has 1000 elements, the last 988 of them 0. A shorter one
  // would let the engine read past its end.
  std::vector<int16_t> map(size_t(std::max(count, kEngineFieldMapSize)), 0);
  BuildFieldMap(map.data(), count);

  int result;
  if (SourceKind >= kImportKindOdbc) {
    // The job gives up its own ODBC session while the engine imports and opens it again
    // afterwards. If that fails, OdbcAvailable goes false and the destructor does not close a
    // session that is not open.
    if (OdbcAvailable) ZemOdbcClose();
    result = ZemRltnImportFromOdbc(TargetRelation, SourceName.c_str(), PasswordText.c_str(),
                                   KeyText.c_str(), SqlStatement.c_str(), SelectionText.c_str(),
                                   map.data(), 1, progress);
    if (OdbcAvailable && ZemOdbcOpen() != 0) OdbcAvailable = false;
  } else if (SourceKind == kImportKindTable && Key() != 0) {
    // The engine's table import opens its source with a password and access
    // rights but without a cipher key: an enciphered table would be read as
    // noise, so it is refused.
    ErrorText.Assign("Eine verschl\xFCsselte Tabelle kann nicht importiert werden.");
    return -38;
  } else {
    // One argument carries both meanings: 4 marks a table file, and for a text the separator code
    // 0 to 2 is passed.
    const char mode = SourceKind == kImportKindTable ? 4 : char(Separator);
    ZemSetPrimaryTable(TargetCursor);
    result = ZemTableImport(TargetCursor, SelectionText.c_str(), SourceName.c_str(),
                            PasswordText.c_str(), kAllRights, mode, map.data(), NamesInFirstLine,
                            char(Charset), progress, 0);
    char reason[kErrorTextLength + 1] = {};
    BadLines = ZemGetImportBadLines(&FirstBadLine, reason, kErrorTextLength);
    FirstBadReason.Assign(reason);
  }
  ZemGetImportCounts(&Imported, &Refused, &Replaced);
  // Only worth a second pass through the file when records were kept.
  if (SourceKind == kImportKindText && Imported > 0) FindShortLines(map.data(), count);
  if (result < 0) {
    char text[kErrorTextLength + 1] = {};
    ZemGetLastError(text, kErrorTextLength);
    ErrorText.Assign(text);
  }
  return result;
}

// ShortColumns becomes the highest column that is really read. With the map 1, 4, 3 and an auto
// number as second field, the 4 is skipped and the result is 3, so a line of two fields counts as
// short.
void TImporter::FindShortLines(const int16_t* map, int count) {
  // The highest column a field takes: an auto number takes none.
  for (int i = 0; i < count; ++i) {
    if (map[i] <= 0 || size_t(map[i]) <= ShortColumns) continue;
    ZemFieldSpec spec{};
    if (ZemTableGetFieldSpec(TargetCursor, int16_t(i + 1), &spec) == 0 &&
        spec.type == kAutoNumberType)
      continue;
    ShortColumns = size_t(map[i]);
  }
  std::ifstream file(zem::platform::NativeFileName(SourceName.c_str()), std::ios::binary);
  // If the file cannot be opened again, or no column beyond the first is read, ShortLines stays 0
  // and the message leaves the subject out.
  if (!file || ShortColumns < 2) return;
  ShortLines = CountShortRecords(file, Separator, Charset == kImportCharsetUtf8, NamesInFirstLine,
                                 ShortColumns, kShortLinesNamed, FirstShortLines);
}

// Exactly one record has a text of its own without a number; the other lines appear only when
// their count is above 0.
std::string TImporter::ResultText() const {
  auto counted = [](int id, int32_t n) {
    const TkrString format(id);
    char text[256];
    std::snprintf(text, sizeof text, format.c_str(), int(n));
    return std::string(text);
  };
  std::string text =
      Imported == 1 ? TkrString(kStrImportedOne).c_str() : counted(kStrImported, Imported);
  if (Refused > 0) text += "\r\n" + counted(kStrRefused, Refused);
  if (Replaced > 0) text += "\r\n" + counted(kStrReplaced, Replaced);
  if (BadLines > 0) text += "\r\n" + BadLinesText();
  if (ShortLines > 0) text += "\r\n" + ShortLinesText();
  return text;
}

std::string TImporter::ShortLinesText() const {
  const TkrString count(kStrShortLines), format(kStrShortLine);
  char text[256];
  // The counts are 64 bits wide but the format takes an int, so larger values are shown as
  // INT32_MAX.
  const auto capped = [](int64_t n) { return int(std::min<int64_t>(n, INT32_MAX)); };
  std::snprintf(text, sizeof text, count.c_str(), capped(ShortLines));
  std::string lines = text;
  for (const TShortRecord& record : FirstShortLines) {
    std::snprintf(text, sizeof text, format.c_str(), capped(record.line), int(record.fields),
                  int(ShortColumns));
    lines += std::string("\r\n") + text;
  }
  return lines;
}

std::string TImporter::BadLinesText() const {
  const TkrString count(kStrBadLines), format(kStrBadLine);
  char text[512];
  std::snprintf(text, sizeof text, count.c_str(), int(BadLines));
  std::string lines = text;
  std::snprintf(text, sizeof text, format.c_str(), int(FirstBadLine), FirstBadReason.c_str());
  return lines + "\r\n" + text;
}

// Three cases: the import stopped at one record, it failed otherwise, or it ran through without a
// record to show for it.
std::string TImporter::NothingImportedText(int result) const {
  std::string text;
  // The engine's error counts as this record's when the line's reason begins with the same text.
  // The length test is needed because an empty ErrorText would match any reason.
  if (result < 0 && BadLines == 1 && ErrorText.Length() > 0 &&
      std::strncmp(FirstBadReason.c_str(), ErrorText.c_str(), size_t(ErrorText.Length())) == 0) {
    // Stopped at one record and undone: that record's line and why.
    char line[256];
    std::snprintf(line, sizeof line, TkrString(kStrBadLine).c_str(), int(FirstBadLine),
                  FirstBadReason.c_str());
    return std::string(line) + "\r\n" + TkrString(kStrNothingImported).c_str();
  }
  if (result < 0) {
    text = ErrorText.c_str();
  } else {
    text = TkrString(kStrNothingImported).c_str();
    // With bad lines the reason follows below; otherwise either the selection refused everything
    // or the source had no record.
    if (BadLines == 0) {
      char line[256];
      if (Refused > 0)
        std::snprintf(line, sizeof line, TkrString(kStrRefused).c_str(), int(Refused));
      else
        CopyStringBounded(line, TkrString(kStrNoRecord).c_str(), 255);
      text += std::string("\r\n") + line;
    }
  }
  if (BadLines > 0) text += (text.empty() ? "" : "\r\n") + BadLinesText();
  return text;
}

}  // namespace cvn
