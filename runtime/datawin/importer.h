// The import job: every choice of the import wizard (source, text format,
// SQL statement, field assignment, selection) and the calls that carry it out
// through the engine and zemodbc. It owns no window, so it runs in tests
// without one.
//
// Source kinds: 0 decided by the file's extension, 1 text file, 2 engine
// table file, 3 and above an ODBC data source (its index in the source list).
// Text out: a stated length n means at most n characters and a zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/datawin/imprtprv.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstring.h"
#include "zemcore.h"

namespace cvn {

inline constexpr int kImportKindAuto = 0;
inline constexpr int kImportKindText = 1;
inline constexpr int kImportKindTable = 2;
inline constexpr int kImportKindOdbc = 3;
// Bytes of a text source read for its preview.
inline constexpr int kImportPreviewSize = 4095;

class TImporter {
 public:
  // Builds the source list: the three native entries, then one entry per ODBC
  // data source, or the "not available" entry.
  TImporter();
  virtual ~TImporter();
  TImporter(const TImporter&) = delete;
  TImporter& operator=(const TImporter&) = delete;

  // A cursor of the job's own on the relation; every assignment cleared.
  // Answers the target field count.
  int SetTargetRelation(int8_t relation);
  int GetCountTargetFields();
  // The name of target field i (0-based); "" beyond the last. The text lives
  // until the next call.
  const char* GetTargetFieldName(int i);
  // Clears every assignment; answers the target field count.
  int SetSourceKind(int index);
  // "" or null: field i gets no source field.
  void AssignSourceField(int i, const char* name);
  bool CheckSourceName(char* message, int length);
  void GetBrowseFilter(char* buffer, int length);
  // Resolves kind 0 (".TXT" and ".CSV" text, ".DAT" table) and reads the
  // source: the preview of a text file, with its separator, character set
  // and first line guessed; the field names of a table file. 0; -1 cannot be
  // opened (or an extension that decides nothing); -2 the table's password
  // is wrong.
  int OpenSource();
  // The preview as Windows text, in the chosen character set.
  std::string PreviewAsAnsi() const;
  // The source fields for the current kind: parsed from the preview, read
  // from the table (already done), or the columns of the SQL statement. 0 or
  // negative; -2 when ODBC is not available.
  int BuildSourceFieldList();
  // The target table's name without directory and extension.
  std::string GetTargetTableName() const;
  // How many target fields get a source field by the field map.
  int CountMappedFields();
  // "Keinem Feld der Tabelle X ist ein Quellfeld zugewiesen. ..."
  std::string NoFieldAssignedText() const;
  // Runs the import; 0 or more, or negative with ErrorText set. Imported,
  // Refused and Replaced then hold the engine's counts. Nothing is imported
  // when no target field gets a source field (-1, ErrorText says so). A text
  // import that left lines out answers negative too, with BadLines above 0
  // and the records of the other lines imported.
  int Import(ZemProgressProc progress);
  // What a finished import did: "n Datensätze importiert." and, when there
  // were any, the records the selection refused, the characters without a
  // Windows form, and the lines of a text file that were not imported with
  // the first of them ("Zeile 4: ..."), and the lines that held fewer
  // fields than the highest assigned column, whose missing fields stayed
  // blank, with the first few of them ("Zeile 3: 2 statt 3 Felder").
  std::string ResultText() const;
  // Why an import that brought in no record did so: the engine's error text
  // (when result is negative) and the first line it stopped at or left out
  // with the reason; else that the selection refused every record, or that
  // the source holds none.
  std::string NothingImportedText(int result) const;

  int GetCountSourceKinds() const { return SourceKindList.Count; }
  const char* GetSourceKindText(int n) { return SourceKindList.ItemAt(n); }
  int GetCountSourceFields() const { return SourceFieldList.Count; }
  const char* GetSourceField(int n) { return SourceFieldList.ItemAt(n); }
  int GetCountAssignedFields() const { return AssignedSourceFieldList.Count; }
  const char* GetAssignedField(int n) { return AssignedSourceFieldList.ItemAt(n); }

  // zemodbc's texts for a statement whose columns cannot be read (kept in
  // ErrorText too); the wizard shows them in a message box.
  virtual void ShowOdbcError(const char* caption, const char* text) {}

  // The numbers sent to the engine: per target field the 1-based position of
  // the first source field of the assigned name, 0 for none.
  void BuildFieldMap(int16_t* map, int count);

  TkrStringList SourceKindList{10, 10};
  TkrString SourceName;
  int SourceKind = kImportKindAuto;
  TkrStringList SourceFieldList{10, 10};
  TkrStringList AssignedSourceFieldList{10, 10};
  TkrString PreviewText;
  // The source table's password: held for the job's life only, never shown.
  TkrString PasswordText;
  TkrString KeyText;
  TkrString ErrorText;
  bool NamesInFirstLine = false;
  // kImportCharsetOem, kImportCharsetAnsi or kImportCharsetUtf8 (imprtprv.h).
  int Charset = 1;
  int Separator = 0;  // 0 ';', 1 ',', 2 line break
  int8_t TargetRelation = 0;
  int8_t TargetCursor = 0;
  bool OdbcAvailable = false;
  TkrString SqlStatement;
  TkrString SelectionText;
  int32_t Imported = 0;
  int32_t Refused = 0;
  int32_t Replaced = 0;
  // The lines of a text source that were not imported, the line on which
  // the first begins and why.
  int32_t BadLines = 0;
  int32_t FirstBadLine = 0;
  TkrString FirstBadReason;
  // After a text import that kept records: the records of the file that
  // held fewer fields than the highest column the field map reads
  // (ShortColumns), and the first few of them.
  int64_t ShortLines = 0;
  size_t ShortColumns = 0;
  std::vector<TShortRecord> FirstShortLines;

 private:
  void ResetAssignments();
  // "Nicht importierte Zeilen: n" and the first of them with its reason.
  std::string BadLinesText() const;
  // "Zeilen mit zu wenigen Feldern (leer ergänzt): n" and the first few.
  std::string ShortLinesText() const;
  // Reads the text source again for ShortLines.
  void FindShortLines(const int16_t* map, int count);
  int ReadPreview();
  void GuessTextFormat(bool cut);
  int ReadTableFields();
  void ParsePreviewFields();
  int ReadOdbcColumns();
  int32_t Key() const;
  void AddOdbcDataSources();

  char targetName_[41] = {};
  // The text source whose format was last guessed.
  std::string guessedSource_;
};

}  // namespace cvn
