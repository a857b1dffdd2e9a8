// The import job without windows: source kinds and the preview, the field
// names of a text's first record, the assignments and the field map, and
// imports into a real table from text files, table files and ODBC (through
// unixODBC with the SQLite driver, configured in a temporary folder).
#include "runtime/datawin/importer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "importdata.h"
#include "runtime/datawin/imprtprv.h"
#include "runtime/zemodbc/zemodbc.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn {
namespace {

using test::CreateTable;
using test::MakeSqliteDataSource;
using test::OdbcConfig;
using test::SqliteDataSourcePossible;
using test::TempDir;
using test::WriteFile;

// Collects the job's source field names for comparison in one expectation. A null name becomes
// "<null>", because building a std::string from a null pointer is undefined and an empty name must
// stay distinguishable from a missing one.
std::vector<std::string> SourceFields(TImporter& job) {
  std::vector<std::string> names;
  for (int n = 0; n < job.GetCountSourceFields(); ++n) {
    const char* name = job.GetSourceField(n);
    names.push_back(name ? name : "<null>");
  }
  return names;
}

// Gives each test a fresh folder with an empty five-field target table and a job already bound to
// it. Tests fill in the source side of the job and read the outcome back with Records().
class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        CreateTable(dir.File("KUNDEN.DAT"),
                    {{"KUNDEN_NR", 10}, {"NAME", 30}, {"ORT", 30}, {"PLZ", 5}, {"NOTIZ", 20}}),
        0);
    // A relation handle above zero means the table is open; TearDown relies on the same rule to
    // decide whether there is anything to close.
    target = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(target, 0);
    job.emplace();
    // The return value is the target's field count, so 5 confirms that the job sees the table
    // created above.
    ASSERT_EQ(job->SetTargetRelation(target), 5);
  }
  // The job goes before the relation it was bound to is closed. GoogleTest also runs this after a
  // failed or skipped SetUp, so an empty job and a target of 0 have to be harmless here.
  void TearDown() override {
    job.reset();
    if (target > 0) ZemRltnClose(target);
    ZemGetLastError(nullptr, 0);
  }

  // The target's records, one "field|field|..." line each.
  std::vector<std::string> Records() {
    std::vector<std::string> rows;
    int8_t cursor = ZemTableCreate(target);
    // A negative record number ends the walk, which covers the empty table. The limit of 100 rows
    // keeps a cursor that fails to advance from looping forever, so a test must not expect more
    // records than that.
    for (int32_t r = ZemTableFirst(cursor); r >= 0 && rows.size() < 100;
         r = ZemTableMoveBy(cursor, 1)) {
      std::string row;
      for (const char* field : {"KUNDEN_NR", "NAME", "ORT"}) {
        char value[64] = {};
        ZemTableGetStr(cursor, field, value, 63);
        std::string text = value;
        // Drops the blanks that pad a value. For an all-blank value find_last_not_of returns npos,
        // npos + 1 wraps to 0, and the whole text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        // The bar is added only once the row holds text, so leading empty fields leave no trace: a
        // record without KUNDEN_NR reads "Berger|Ulm", a wholly blank one reads "", while an empty
        // ORT still gives "2|Berger|".
        row += (row.empty() ? "" : "|") + text;
      }
      rows.push_back(row);
      // Stops at the last record by count, without depending on what a move past the end returns.
      if (ZemTableRecordCount(cursor) <= int32_t(rows.size())) break;
    }
    ZemTableDelete(cursor);
    return rows;
  }

  TempDir dir;
  // Must stay declared before odbc, whose initialiser uses this folder's path; members are
  // initialised in declaration order.
  TempDir odbcDir;
  OdbcConfig odbc{odbcDir.path()};  // no data source: ODBC is not available
  int8_t target = 0;
  // Optional so that SetUp can create the job after the target is open and TearDown can destroy it
  // before the target is closed.
  std::optional<TImporter> job;
};

// With no data source configured the list has four entries, and the last is only a notice.
// Choosing it is possible, but building the field list then answers -2.
TEST_F(ImporterTest, WithoutDataSourcesTheListOffersTheNativeSourcesAndTheNotAvailableEntry) {
  ASSERT_EQ(job->GetCountSourceKinds(), 4);
  EXPECT_STREQ(job->GetSourceKindText(0), "<Automatische Bestimmung des Datenformats>");
  EXPECT_STREQ(job->GetSourceKindText(2), "ZEM-Tabellen (Nativer Pellworth ZEM-Treiber (*.dat))");
  EXPECT_STREQ(job->GetSourceKindText(3),
               "<ODBC 3.0 ist auf diesem System nicht verf\xFC"
               "gbar.>");
  EXPECT_FALSE(job->OdbcAvailable);
  job->SetSourceKind(3);
  EXPECT_EQ(job->BuildSourceFieldList(), -2);

  // Indexed by source kind: automatic, text, table, ODBC. Each filter is pairs of caption and
  // pattern, every part closed by a bar.
  const char* filters[] = {"Text-Datei|*.TXT;*.CSV|ZEM-Tabelle|*.DAT|", "Text-Datei|*.TXT;*.CSV|",
                           "ZEM-Tabelle|*.DAT|", "ODBC-Datenquelle|*.*|"};
  for (int kind = 0; kind < 4; ++kind) {
    job->SetSourceKind(kind);
    char filter[256];
    // The length passed is one less than the array, which leaves room for the terminating zero.
    job->GetBrowseFilter(filter, 255);
    EXPECT_STREQ(filter, filters[kind]) << kind;
  }
  char message[256] = {};
  // No source name has been set on this job yet, so the check fails and puts the reason in the
  // buffer.
  EXPECT_FALSE(job->CheckSourceName(message, 255));
  EXPECT_STREQ(message, "Geben Sie einen Quellnamen an.");
}

TEST_F(ImporterTest, TheExtensionDecidesAnAutomaticSourceAndTheFirstBytesTheSeparator) {
  struct Case {
    const char* file;
    std::string bytes;
    int result, kind, separator;
  };
  // The line is 5 + 4090 = 4095 bytes long, so a ';' appended to it is byte 4096, the first one
  // the separator guess does not see. The ',' near the start then decides.
  const std::string longLine = "a,b\r\n" + std::string(4090, 'x');
  // Separator 0 is ';', 1 is ',' and 2 is one field per line. An extension that is not recognised
  // fails with -1 and leaves the kind on automatic; its separator of -1 marks a value the loop
  // does not compare.
  const Case cases[] = {
      {"DATA.txt", "x,y\r\n1;2\r\n", 0, kImportKindText, 0},  // ';' anywhere wins
      {"data.TXT", "x,y\r\n", 0, kImportKindText, 1},
      {"LINES.TXT", "x\r\ny\r\n", 0, kImportKindText, 2},
      {"LONG.TXT", longLine + ";", 0, kImportKindText, 1},  // past the 4095 bytes read
      {"DATA.csv", "x;y\r\n", 0, kImportKindText, 0},
      {"DATA.xls", "x;y\r\n", -1, kImportKindAuto, -1},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File(c.file), c.bytes);
    // OpenSource replaces the automatic kind with the one it finds, so the kind is set back for
    // each case; otherwise later cases would not test the extension.
    job->SetSourceKind(kImportKindAuto);
    job->SourceName.Assign(dir.File(c.file).c_str());
    EXPECT_EQ(job->OpenSource(), c.result) << c.file;
    EXPECT_EQ(job->SourceKind, c.kind) << c.file;
    if (c.separator >= 0) {
      EXPECT_EQ(job->Separator, c.separator) << c.file;
    }
  }
  // With the kind fixed to text no guess is needed, yet a file that does not exist still fails to
  // open.
  job->SetSourceKind(kImportKindText);
  job->SourceName.Assign(dir.File("FEHLT.TXT").c_str());
  EXPECT_EQ(job->OpenSource(), -1);
}

// Feeds preview texts straight into the job, without a file or OpenSource, so that the separator
// and the names flag are exactly those of the case and not guessed ones.
TEST_F(ImporterTest, TheFirstRecordOfTheTextGivesTheSourceFields) {
  struct Case {
    const char* preview;
    int separator;
    bool names;
    std::vector<std::string> fields;
  };
  // A quoted part, in ' or ", is not split at a separator and keeps its quotes in the field name.
  // Without names the entries are numbered and show the first value, as in "1. Feld: 12". An empty
  // text still gives one entry, whose name is null when names are expected. With one field per
  // line, a blank line ends the first record, so "z" is not listed.
  const Case cases[] = {
      {"a;'b;c';d\r\n1;2;3\r\n", 0, true, {"a", "'b;c'", "d"}},
      {"12;Hamburg\r\n", 0, false, {"1. Feld: 12", "2. Feld: Hamburg"}},
      {"x\r\ny\r\n\r\nz\r\n", 2, true, {"x", "y"}},
      {"x\ny\n\nz\n", 2, true, {"x", "y"}},  // LF lines lose no character
      {"x\r", 2, true, {"x"}},               // a CR at the very end
      {"a;b;\r\nc;d\r\n", 0, true, {"a", "b"}},
      {"a;b\nc;d\ne;f\n", 0, true, {"a", "b"}},  // LF lines: the first line only
      {"1,2\r3,4\r", 1, false, {"1. Feld: 1", "2. Feld: 2"}},
      {"\"a,b\",c", 1, true, {"\"a,b\"", "c"}},
      {"a;'b\r\nc", 0, true, {"a", "'b\r\nc"}},  // an open quote ends with the text
      {"", 0, true, {"<null>"}},
      {"", 0, false, {"1. Feld: "}},
  };
  job->SetSourceKind(kImportKindText);
  for (const Case& c : cases) {
    job->PreviewText.Assign(c.preview);
    job->Separator = c.separator;
    job->NamesInFirstLine = c.names;
    EXPECT_EQ(job->BuildSourceFieldList(), 0);
    EXPECT_EQ(SourceFields(*job), c.fields) << c.preview;
  }
  // An entry is cut at 79 characters: the prefix "2. Feld: " takes 9, so 70 of the 100 letters
  // remain.
  job->PreviewText.Assign(("1;" + std::string(100, 'v')).c_str());
  job->NamesInFirstLine = false;
  job->Separator = 0;
  job->BuildSourceFieldList();
  EXPECT_EQ(std::string(job->GetSourceField(1)).size(), 79u);
}

// The map has one entry per target field, holding the source column counted from 1, or 0 for no
// source.
TEST_F(ImporterTest, TheFieldMapNamesTheFirstSourceOfTheAssignedNameAndAnotherKindClearsIt) {
  job->SetSourceKind(kImportKindText);
  job->NamesInFirstLine = true;
  job->PreviewText.Assign("A;B;A\r\n");
  job->BuildSourceFieldList();
  // Two targets may share a source, so both get column 2. "A" stands in columns 1 and 3 and maps
  // to 1. An unknown name maps to 0, and an empty name removes the assignment, which then reads
  // back as null.
  job->AssignSourceField(0, "B");
  job->AssignSourceField(1, "B");
  job->AssignSourceField(2, "A");
  job->AssignSourceField(3, "fehlt");
  job->AssignSourceField(4, "");
  EXPECT_EQ(job->GetAssignedField(4), nullptr);
  int16_t map[5];
  job->BuildFieldMap(map, 5);
  EXPECT_EQ(std::vector<int16_t>(map, map + 5), (std::vector<int16_t>{2, 2, 1, 0, 0}));

  // Changing from text to table drops the assignments, since they name fields of the former
  // source. The target's own fields stay, and an index past the last one gives an empty name, not
  // null.
  EXPECT_EQ(job->SetSourceKind(kImportKindTable), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(job->GetAssignedField(i), nullptr);
  EXPECT_STREQ(job->GetTargetFieldName(0), "KUNDEN_NR");
  EXPECT_STREQ(job->GetTargetFieldName(5), "");
}

TEST_F(ImporterTest, AnOemTextFileImportsWithItsUmlautsInTheWindowsCodePage) {
  // The literal is broken before "e" because a hex escape takes in every hex digit that follows;
  // "\xC3\x9Fe" in one piece would be a different, oversized escape.
  WriteFile(dir.File("utf8.txt"),
            "Nr;Name;Ort\r\n1;M\xC3\xBCller;K\xC3\xB6ln\r\n2;Stra\xC3\x9F"
            "e;\xC3\x84gypten\r\n");
  // The OEM file is made by the iconv tool through the shell, so the test needs iconv on the path;
  // the quotes keep the file names in one piece.
  const std::string command =
      "iconv -f UTF-8 -t CP850 '" + dir.File("utf8.txt") + "' > '" + dir.File("OEM.TXT") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  job->SetSourceKind(kImportKindAuto);
  job->SourceName.Assign(dir.File("OEM.TXT").c_str());
  ASSERT_EQ(job->OpenSource(), 0);
  EXPECT_TRUE(job->NamesInFirstLine);  // "1" under "Nr"
  // The code page 850 bytes are not well-formed UTF-8 (0x81 for the first umlaut cannot begin a
  // character), so the guess falls back to ANSI. OEM has to be chosen by hand, and after
  // OpenSource, which sets its own proposal.
  EXPECT_EQ(job->Charset, kImportCharsetAnsi);
  job->Charset = kImportCharsetOem;
  ASSERT_EQ(job->BuildSourceFieldList(), 0);
  EXPECT_EQ(SourceFields(*job), (std::vector<std::string>{"Nr", "Name", "Ort"}));
  job->AssignSourceField(0, "Nr");
  job->AssignSourceField(1, "Name");
  job->AssignSourceField(2, "Ort");
  // Negative results are failures with a reason in ErrorText; that text is printed if the
  // assertion stops the test.
  ASSERT_GE(job->Import(nullptr), 0) << job->ErrorText.c_str();
  EXPECT_EQ(Records(), (std::vector<std::string>{"1|M\xFCller|K\xF6ln",
                                                 "2|Stra\xDF"
                                                 "e|\xC4gypten"}));
}

// The selection is written with the target's field names and judges each record as it would be
// stored. Records it rejects are counted apart from the imported ones: 2 + 1 here, then 1 + 2, for
// the three lines of the file.
TEST_F(ImporterTest, ASelectionKeepsOnlyTheMatchingRecords) {
  WriteFile(dir.File("ORTE.TXT"), "1;Albers;Hamburg\r\n2;Berger;Berlin\r\n3;Claus;Hamburg\r\n");
  job->SetSourceKind(kImportKindText);
  job->SourceName.Assign(dir.File("ORTE.TXT").c_str());
  ASSERT_EQ(job->OpenSource(), 0);
  ASSERT_EQ(job->BuildSourceFieldList(), 0);
  // The first line holds a number and so is not taken for names. The sources are therefore called
  // "1. Feld: 1" and so on, and are assigned by exactly these texts.
  for (int i = 0; i < 3; ++i) job->AssignSourceField(i, job->GetSourceField(i));
  job->SelectionText.Assign("ORT = \"Hamburg\"");
  ASSERT_GE(job->Import(nullptr), 0) << job->ErrorText.c_str();
  EXPECT_EQ(Records(), (std::vector<std::string>{"1|Albers|Hamburg", "3|Claus|Hamburg"}));
  EXPECT_EQ(job->ResultText(),
            "2 Datens\xE4tze importiert.\r\n"
            "Nicht importiert, weil die Selektion nicht erf\xFCllt war: 1");
  // The same job imports again into the same table. The counts start anew with each run, and a
  // single record gets the singular wording.
  job->SelectionText.Assign("NAME = \"Berger\"");
  ASSERT_GE(job->Import(nullptr), 0);
  EXPECT_EQ(job->ResultText(),
            "1 Datensatz importiert.\r\n"
            "Nicht importiert, weil die Selektion nicht erf\xFCllt war: 2");

  // An incomplete expression makes the import fail with a message instead of importing everything
  // or nothing silently.
  job->SelectionText.Assign("ORT = ");
  EXPECT_LT(job->Import(nullptr), 0);
  EXPECT_STRNE(job->ErrorText.c_str(), "");
}

// The table's records exported one field per line with their names come back
// through the job as they were: the format and the names are guessed, and
// the fields are assigned by their names.
TEST_F(ImporterTest, AnExportOfOneFieldPerLineComesBackRecordForRecord) {
  int8_t cursor = ZemTableCreate(target);
  ASSERT_GT(cursor, 0);
  // The names contain a ',' and a ';', which would mislead a guess that only looks for separators,
  // and the second record has an empty ORT, whose line must not be mistaken for the end of a
  // record.
  const char* rows[][3] = {
      {"1", "Albers, Sohn", "Bonn"}, {"2", "Berger; KG", ""}, {"3", "Claus", "Ulm"}};
  for (auto& row : rows) {
    // A record is added in three steps: open a new one, set its fields, confirm. The confirmation
    // comes last because it completes the record with the values set so far.
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "KUNDEN_NR", row[0]), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "NAME", row[1]), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "ORT", row[2]), 0);
    ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
  }
  ZemSetPrimaryTable(cursor);
  ASSERT_EQ(ZemTableExport(cursor, "", dir.File("ZEILEN.TXT").c_str(), 2, 1, 1, nullptr), 0);
  ZemTableDelete(cursor);
  // Taken from the table rather than from the rows above, so the comparison covers what was really
  // stored.
  const std::vector<std::string> before = Records();

  job->SetSourceKind(kImportKindAuto);
  job->SourceName.Assign(dir.File("ZEILEN.TXT").c_str());
  ASSERT_EQ(job->OpenSource(), 0);
  EXPECT_EQ(job->Separator, 2);
  EXPECT_TRUE(job->NamesInFirstLine);
  ASSERT_EQ(job->BuildSourceFieldList(), 0);
  EXPECT_EQ(SourceFields(*job),
            (std::vector<std::string>{"KUNDEN_NR", "NAME", "ORT", "PLZ", "NOTIZ"}));
  for (int i = 0; i < 5; ++i) job->AssignSourceField(i, job->GetSourceField(i));
  ASSERT_EQ(job->Import(nullptr), 0) << job->ErrorText.c_str();
  EXPECT_EQ(job->ResultText(), "3 Datens\xE4tze importiert.");
  // An import appends. The table must hold its old records followed by the same ones again, in the
  // same order.
  std::vector<std::string> twice = before;
  twice.insert(twice.end(), before.begin(), before.end());
  EXPECT_EQ(Records(), twice);

  // A file of names only yields no record, and the job says so.
  WriteFile(dir.File("LEER.TXT"), "KUNDEN_NR\r\nNAME\r\n\r\n");
  job->SetSourceKind(kImportKindText);
  job->SourceName.Assign(dir.File("LEER.TXT").c_str());
  ASSERT_EQ(job->OpenSource(), 0);
  // Set after OpenSource, which would otherwise overwrite both values with its guesses.
  job->Separator = 2;
  job->NamesInFirstLine = true;
  ASSERT_EQ(job->BuildSourceFieldList(), 0);
  job->AssignSourceField(1, "NAME");
  // Importing nothing is not an error: the result is 0, so a caller has to look at Imported to
  // notice it and ask for the explanation.
  ASSERT_EQ(job->Import(nullptr), 0);
  EXPECT_EQ(job->Imported, 0);
  EXPECT_EQ(job->NothingImportedText(0),
            "Es wurde kein Datensatz importiert.\r\nDie Quelle enth\xE4lt keinen Datensatz.");
}

// Lines with fewer fields than the highest assigned column come in with the
// missing fields blank; the job counts every one of them and names the first
// three by the line each begins on, as the import reads the file: after the
// header, over quotes that run across lines, blank lines and lone CR, one
// field per line, a UTF-8 byte-order mark and a separator at the file's end.
TEST_F(ImporterTest, LinesShortOfFieldsComeInBlankAndAreNamed) {
  struct Case {
    const char* what;
    std::string text;
    int separator;
    bool header;
    int charset;
    std::vector<std::string> records;
    std::string result;
  } cases[] = {
      {"a short header, quotes over lines, a lone CR, blank lines",
       "Nr;Name\r\n"
       "1;Albers;Bonn\r\n"
       "3;\"zwei\r\nZeilen\";Ulm\r"
       "2;Berger\r\n"
       "\r\n"
       "4\n"
       "5;Claus;Ulm\r\n"
       "6",
       0,
       true,
       kImportCharsetAnsi,
       // A blank line reads as one blank record.
       {"1|Albers|Bonn", "3|zwei\r\nZeilen|Ulm", "2|Berger|", "", "4||", "5|Claus|Ulm", "6||"},
       "7 Datens\xE4tze importiert.\r\n"
       "Zeilen mit zu wenigen Feldern (leer erg\xE4nzt): 4\r\n"
       "Zeile 5: 2 statt 3 Felder\r\n"
       "Zeile 6: 1 statt 3 Felder\r\n"
       "Zeile 7: 1 statt 3 Felder"},
      {"one field per line",
       "1\r\nAlbers\r\nBonn\r\n\r\n2\r\nBerger\r\n\r\n\r\n3\r\nClaus\r\nUlm",
       2,
       false,
       kImportCharsetAnsi,
       {"1|Albers|Bonn", "2|Berger|", "3|Claus|Ulm"},
       "3 Datens\xE4tze importiert.\r\n"
       "Zeilen mit zu wenigen Feldern (leer erg\xE4nzt): 1\r\n"
       "Zeile 5: 2 statt 3 Felder"},
      {"a byte-order mark before a quote, a separator at the end",
       "\xEF\xBB\xBF\"1;x\";Albers\r\n2;Berger;",
       0,
       false,
       kImportCharsetUtf8,
       {"1;x|Albers|", "2|Berger|"},
       "2 Datens\xE4tze importiert.\r\n"
       "Zeilen mit zu wenigen Feldern (leer erg\xE4nzt): 2\r\n"
       "Zeile 1: 2 statt 3 Felder\r\n"
       "Zeile 2: 2 statt 3 Felder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one target table, so only the records added after this count belong to the
    // current case.
    const size_t before = Records().size();
    const std::string file = dir.File("KURZ" + std::to_string(++n) + ".TXT");
    WriteFile(file, c.text);
    job->SetSourceKind(kImportKindText);
    job->SourceName.Assign(file.c_str());
    ASSERT_EQ(job->OpenSource(), 0);
    // The case's own settings replace what OpenSource guessed, so the result does not hang on the
    // guesses.
    job->Separator = c.separator;
    job->NamesInFirstLine = c.header;
    job->Charset = c.charset;
    ASSERT_EQ(job->BuildSourceFieldList(), 0);
    ASSERT_GE(job->GetCountSourceFields(), 2);
    // Asks the list only for entries it has. A first record or header of two fields leaves the
    // third target empty here, and it is filled in below.
    for (int i = 0; i < 3; ++i)
      job->AssignSourceField(i, i < job->GetCountSourceFields() ? job->GetSourceField(i) : nullptr);
    // The third column, beyond the first record's own in the last case.
    if (job->GetCountSourceFields() < 3) {
      // Assignments go by name and the map by position, so an entry added at the end of a
      // two-entry list stands for column 3 of the file.
      job->SourceFieldList.Insert(NewStringCopy("3. Feld"));
      job->AssignSourceField(2, "3. Feld");
    }
    ASSERT_EQ(job->Import(nullptr), 0) << job->ErrorText.c_str();
    const std::vector<std::string> rows = Records();
    EXPECT_EQ(std::vector<std::string>(rows.begin() + long(before), rows.end()), c.records);
    EXPECT_EQ(job->ResultText(), c.result);
  }
}

// One field per line: the fields the wizard shows for the first record are
// the ones the import takes from it, also where a quote closes before the
// end of its line, a value runs over lines or holds a quote of its own.
TEST_F(ImporterTest, OneFieldPerLineShowsTheFieldsTheImportTakes) {
  // A record with text after a closing quote, or with a quote left open, is passed over by both
  // sides, so the next record is the first. Doubled quotes inside a quoted value become one;
  // quotes inside an unquoted value stay, and an apostrophe is an ordinary character here.
  struct Case {
    std::string text;
    std::vector<std::string> first;  // NAME, ORT of the first record imported
  } cases[] = {
      {"\"Albers\" KG\r\nBonn\r\n\r\nBerger\r\nUlm\r\n\r\n", {"Berger", "Ulm"}},
      {"\"zwei\r\nZeilen\"\r\nUlm\r\n\r\n", {"zwei\r\nZeilen", "Ulm"}},
      {"O'Brien\r\nCork\r\n\r\nLenz\r\nGraz\r\n\r\n", {"O'Brien", "Cork"}},
      {"Zoll \"6\"\r\n\"\"\"x\"\"\"\r\n\r\n", {"Zoll \"6\"", "\"x\""}},
      {"\"offen\r\nBonn\r\n\r\nClaus\r\nUlm", {"Claus", "Ulm"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TkrStringList fields{10, 10};
    ParseImportPreview(c.text.c_str(), 2, false, fields);
    std::vector<std::string> shown;
    for (int i = 0; i < fields.Count; ++i) {
      const std::string entry = fields.ItemAt(i);
      // Cuts the "1. Feld: " prefix at the first ": ", so a value that contains the same
      // characters itself would stay whole.
      shown.push_back(entry.substr(entry.find(": ") + 2));
    }
    EXPECT_EQ(shown, c.first);

    const std::string file = dir.File("Z" + std::to_string(++n) + ".TXT");
    WriteFile(file, c.text);
    // Zero means no source, so KUNDEN_NR at index 0 stays blank; the values are source columns
    // counted from 1.
    int16_t map[1000] = {};
    map[1] = 1;  // NAME
    map[2] = 2;  // ORT
    const size_t before = Records().size();
    int8_t cursor = ZemTableCreate(target);
    ZemSetPrimaryTable(cursor);
    // Calls the table library directly instead of the job, so the preview is compared with what
    // the import itself reads and not with a second use of the job's code.
    ZemTableImport(cursor, "", file.c_str(), "", 0, 2, map, 0, 1, nullptr, 0);
    ZemTableDelete(cursor);
    const std::vector<std::string> rows = Records();
    ASSERT_GT(rows.size(), before);
    // The first new record. Its KUNDEN_NR is blank and Records() writes no leading bar, so the row
    // is just NAME and ORT.
    EXPECT_EQ(rows[before], c.first[0] + "|" + c.first[1]);
  }
}

// The cut flag says that the preview ended before the file did. Only then is an incomplete
// character at the end forgiven: "\xE2\x82" is two of the three bytes of the euro sign. "\xE2\x41"
// is refused even so, because 0x41 cannot continue a character.
TEST(ImportGuess, Utf8IsProposedForAByteOrderMarkOrWellFormedBytesBeyondAscii) {
  struct Case {
    std::string bytes;
    bool cut;
    int charset;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFName;Ort\r\n", false, kImportCharsetUtf8},  // the mark alone decides
      {"\xEF\xBB\xBF"
       "a;\xFC\r\n",
       false, kImportCharsetUtf8},  // even before 1252 bytes
      {"K\xC3\xA4serei B\xC3\xBChler;\xE2\x82\xAC", false, kImportCharsetUtf8},
      {"Name;Ort\r\nMeier;Bonn\r\n", false, kImportCharsetAnsi},  // plain ASCII
      {"M\xFCller;K\xF6ln\r\n", false, kImportCharsetAnsi},       // code page 1252
      {"Stra\xDF"
       "e;\xC3\xA4",
       false, kImportCharsetAnsi},                       // 1252 beside UTF-8
      {"\xC0\x80", false, kImportCharsetAnsi},           // an overlong form
      {"\xED\xA0\x80", false, kImportCharsetAnsi},       // a surrogate
      {"\xC3\xA4;\xE2\x82", true, kImportCharsetUtf8},   // cut off by the preview's end
      {"\xC3\xA4;\xE2\x82", false, kImportCharsetAnsi},  // the file's own end
      {"abc\xE2\x82", true, kImportCharsetUtf8},
      {"\xC3\xA4;\xE2\x41", true, kImportCharsetAnsi},  // broken before the end
  };
  for (const Case& c : cases) EXPECT_EQ(GuessImportCharset(c.bytes, c.cut), c.charset) << c.bytes;
  // The byte-order mark is dropped, and the arrow, three bytes in UTF-8 but absent from the
  // Windows code page, becomes a single "?".
  EXPECT_EQ(ImportTextAsAnsi("\xEF\xBB\xBF"
                             "K\xC3\xA4se \xE2\x86\x92",
                             kImportCharsetUtf8),
            "K\xE4se ?");
  EXPECT_EQ(ImportTextAsAnsi("M\x81ller", kImportCharsetOem), "M\xFCller");
  EXPECT_EQ(ImportTextAsAnsi("M\xFCller", kImportCharsetAnsi), "M\xFCller");
}

TEST(ImportGuess, AFirstLineOfNamesIsRecognised) {
  const std::vector<std::string> targets = {"KUNDEN_NR", "NAME",
                                            "Stra\xDF"
                                            "e"};
  struct Case {
    const char* text;
    int separator;
    bool names;
  };
  // A first line counts as names if one of them is a target's name, or if a number or date stands
  // below a text. Values, empty names or repeated names in the first line rule it out. "Name;Ort"
  // needs no second line because "Name" is a target field; "Firma;Ort" has neither kind of
  // evidence.
  const Case cases[] = {
      {"Kunden Nr;Firma\r\nA;B\r\n", 0, true},  // a target's name, blank as "_"
      {"Stra\xDF"
       "e,Land\r\nx,y\r\n",
       1, true},                                         // ... case and umlauts kept
      {"Firma;PLZ\r\nMeier;79098\r\n", 0, true},         // a number under a name
      {"Firma;Datum\r\nMeier;01.02.2024\r\n", 0, true},  // a date under a name
      {"\"Firma\";\"Ort\"\r\nMeier;3\r\n", 0, true},     // names in quotes
      {"Firma;Ort\r\nMeier;Bonn\r\n", 0, false},         // texts under texts
      {"7;Meier\r\n8;Bonn\r\n", 0, false},               // values in the first line
      {"Firma;;Ort\r\n1;2;3\r\n", 0, false},             // an empty name
      {"Ort;ort\r\n1;2\r\n", 0, false},                  // a name twice
      {"Name;Ort", 0, true},
      {"Firma;Ort", 0, false},      // nothing to compare with
      {"Name\r\n1\r\n", 2, false},  // one field per line
      {"", 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GuessNamesInFirstLine(c.text, c.separator, targets), c.names) << c.text;
  // A first field of 41 characters is too long for a name, although the numbers below would
  // otherwise speak for a header.
  EXPECT_FALSE(GuessNamesInFirstLine((std::string(41, 'N') + ";X\r\n1;2").c_str(), 0, {}));
}

// Records of one field per line, as the export writes them (a blank line
// after each), are told from files of ';' or ',' whose values hold commas.
TEST(ImportGuess, RecordsOfOneFieldPerLineAreRecognised) {
  // Both orders have commas in some lines, and the second a ';' as well, yet the answer must be
  // one field per line: the blank line after each record and the equal number of lines per record
  // outweigh the separators.
  const std::string order1 =
      "B\xE4"
      "ckerei Gro\xDF\r\n08.01.2024\r\nMehl Type 550, 25 kg\r\n596,00\r\n\r\n";
  const std::string order2 = "Hof Lenz\r\n15.02.2024\r\nBackpapier; Rolle\r\n178,80\r\n\r\n";
  // The near misses matter most. Records of 2 and 3 lines are unequal, so the ',' wins. Single
  // lines with blank lines between them are read as ',' if each has one comma, but as one field
  // per line once a line such as "Lenz" has none.
  struct Case {
    std::string text;
    int separator;
  } cases[] = {
      {order1 + order2, 2},
      {"Kunde\r\nDatum\r\nArtikel\r\nBetrag\r\n\r\n" + order1, 2},
      {order1 + "Hof Lenz\r\n15.0", 2},  // the last record cut off by the preview
      {"\"zwei\r\n\r\nZeilen\"\r\n5,5\r\n\r\n\"\"\r\n6,5\r\n\r\n", 2},  // a quoted blank line
      {"a\nb,c\n\nd\ne,f\n\n", 2},
      {order1, 2},
      {"x;y\r\n1;2\r\n\r\n", 0},  // every line holds one ';'
      {"x,y\r\n1,2\r\n\r\n3,4\r\n", 1},
      {"a,1\r\nb\r\n\r\nc\r\nd\r\ne,2\r\n\r\n", 1},  // records of unequal lines
      {"x,y\r\n1;2\r\n", 0},
      {"Nur eine, Zeile\r\n\r\nund, noch eine\r\n", 1},        // lines of one ',' each
      {"Meier, Hans\r\n\r\nLenz\r\n\r\nUlm, Hof\r\n\r\n", 2},  // an export of one field
      {"Zange\r\n\r\nFeile\r\n\r\n", 2},
      {"a;1\r\r\nb;2\r\r\n", 0},  // doubled line ends read as blank lines
      // Records the import would not read as one field per line.
      {"\"a\"x,1\r\nb\r\n\r\n\"c\"y,2\r\nd\r\n\r\n", 1},
      {"", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GuessImportSeparator(c.text.c_str()), c.separator) << c.text;

  const std::vector<std::string> targets = {"KUNDE", "DATUM"};
  // The first block of lines takes the place of the first line: it counts as names through a
  // target's name, or without targets through the date below "Tag". Two plain orders hold a date
  // in the first block already, so they are values.
  EXPECT_TRUE(GuessNamesInFirstLine(("Kunde\r\nDatum\r\n\r\n" + order1).c_str(), 2, targets));
  EXPECT_TRUE(GuessNamesInFirstLine(("Firma\r\nTag\r\n\r\n" + order1).c_str(), 2, {}));
  EXPECT_FALSE(GuessNamesInFirstLine((order1 + order2).c_str(), 2, targets));
  TkrStringList fields{10, 10};
  // The blank line closes the block of names, so the values of the order after it do not become
  // further fields.
  ParseImportPreview(("Kunde\r\nDatum\r\n\r\n" + order1).c_str(), 2, true, fields);
  ASSERT_EQ(fields.Count, 2);
  EXPECT_STREQ(fields.ItemAt(1), "Datum");
}

// Runs the whole way on guesses alone: kind, character set, names and separator are all left as
// OpenSource proposes them. The first name must come out as "Kunden Nr", without the byte-order
// mark in front.
TEST_F(ImporterTest, AUtf8FileProposesItsCharacterSetAndNamesAndImportsInTheWindowsCodePage) {
  WriteFile(dir.File("kunden.csv"),
            "\xEF\xBB\xBFKunden Nr;Name;Ort\r\n1;K\xC3\xA4serei B\xC3\xBChler;Z\xC3\xBCrich "
            "\xE2\x86\x92\r\n");
  job->SetSourceKind(kImportKindAuto);
  job->SourceName.Assign(dir.File("kunden.csv").c_str());
  ASSERT_EQ(job->OpenSource(), 0);
  EXPECT_EQ(job->SourceKind, kImportKindText);
  EXPECT_EQ(job->Charset, kImportCharsetUtf8);
  EXPECT_TRUE(job->NamesInFirstLine);
  EXPECT_EQ(job->Separator, 0);
  ASSERT_EQ(job->BuildSourceFieldList(), 0);
  EXPECT_EQ(SourceFields(*job), (std::vector<std::string>{"Kunden Nr", "Name", "Ort"}));
  for (int i = 0; i < 3; ++i) job->AssignSourceField(i, job->GetSourceField(i));
  ASSERT_GE(job->Import(nullptr), 0) << job->ErrorText.c_str();
  EXPECT_EQ(Records(), (std::vector<std::string>{"1|K\xE4serei B\xFChler|Z\xFCrich ?"}));
  // A character that cannot be represented does not stop the import; it is replaced and counted
  // once, though it takes three bytes in the file.
  EXPECT_EQ(job->ResultText(),
            "1 Datensatz importiert.\r\n"
            "Zeichen ohne Entsprechung im Windows-Zeichensatz, durch \"?\" ersetzt: 1");
}

TEST_F(ImporterTest, AProtectedTableImportsOnlyWithItsPassword) {
  ASSERT_EQ(CreateTable(dir.File("QUELLE.DAT"), {{"Name", 30}, {"Nummer", 10}}, "geheim"), 0);
  int8_t source = ZemRltnOpen(dir.File("QUELLE.DAT").c_str(), "geheim", 0, -1);
  ASSERT_GT(source, 0);
  int8_t cursor = ZemTableCreate(source);
  ASSERT_EQ(ZemTableAppend(cursor), 0);
  ASSERT_EQ(ZemTableSetStr(cursor, "Name", "Albers"), 0);
  ASSERT_EQ(ZemTableSetStr(cursor, "Nummer", "K1"), 0);
  ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
  ZemTableDelete(cursor);
  // Closed before the job comes in, so that the job has to open the table with its own password.
  ASSERT_EQ(ZemRltnClose(source), 0);

  job->SetSourceKind(kImportKindTable);
  job->SourceName.Assign(dir.File("QUELLE.DAT").c_str());
  job->PasswordText.Assign("falsch");
  // A wrong password has its own result, -2, apart from the -1 for a source that cannot be opened.
  EXPECT_EQ(job->OpenSource(), -2);
  job->PasswordText.Assign("geheim");
  ASSERT_EQ(job->OpenSource(), 0);
  // For a table the fields are there right after OpenSource, with no call of BuildSourceFieldList
  // as for a text.
  EXPECT_EQ(SourceFields(*job), (std::vector<std::string>{"Name", "Nummer"}));
  // The source has its fields in the opposite order, so the result shows that values follow the
  // assigned names and not their positions.
  job->AssignSourceField(0, "Nummer");
  job->AssignSourceField(1, "Name");
  // The import uses the password as it stands now, not the one that opened the source before. The
  // failure must leave the target empty.
  job->PasswordText.Assign("falsch");
  EXPECT_LT(job->Import(nullptr), 0);
  EXPECT_TRUE(Records().empty());
  job->PasswordText.Assign("geheim");
  ASSERT_GE(job->Import(nullptr), 0) << job->ErrorText.c_str();
  EXPECT_EQ(Records(), (std::vector<std::string>{"K1|Albers|"}));
}

// The code of an enciphered table opens it for its field names, but the
// table import cannot decipher it: the import is refused, nothing is read.
TEST_F(ImporterTest, AnEncipheredTableIsRefusedRatherThanReadAsNoise) {
  ASSERT_EQ(CreateTable(dir.File("CODIERT.DAT"), {{"Name", 30}, {"Nummer", 10}}, "geheim", 4711),
            0);
  int8_t source = ZemRltnOpen(dir.File("CODIERT.DAT").c_str(), "geheim", 4711, -1);
  ASSERT_GT(source, 0);
  int8_t cursor = ZemTableCreate(source);
  ASSERT_EQ(ZemTableAppend(cursor), 0);
  ASSERT_EQ(ZemTableSetStr(cursor, "Name", "Albers"), 0);
  ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
  ZemTableDelete(cursor);
  ASSERT_EQ(ZemRltnClose(source), 0);

  job->SetSourceKind(kImportKindTable);
  job->SourceName.Assign(dir.File("CODIERT.DAT").c_str());
  job->PasswordText.Assign("geheim");
  // The code is given to the job as text and has to match the number the table was created with.
  job->KeyText.Assign("4711");
  // Opening succeeds, so the refusal checked below comes from the import itself and not from a
  // wrong password or code.
  ASSERT_EQ(job->OpenSource(), 0);
  EXPECT_EQ(SourceFields(*job), (std::vector<std::string>{"Name", "Nummer"}));
  job->AssignSourceField(0, "Nummer");
  job->AssignSourceField(1, "Name");
  EXPECT_LT(job->Import(nullptr), 0);
  EXPECT_STRNE(job->ErrorText.c_str(), "");
  EXPECT_TRUE(Records().empty());
}

// A data source of unixODBC over a temporary SQLite database.
class OdbcImporterTest : public ImporterTest {
 protected:
  // The data source is set up before the base class creates the job, so the job finds it from the
  // start. A skip returns at once, leaving target at 0 and the job empty, which the base TearDown
  // allows for.
  void SetUp() override {
    if (!SqliteDataSourcePossible()) GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(MakeSqliteDataSource(configDir, config));
    ImporterTest::SetUp();
  }
  // The reverse of SetUp: the job is gone before the configuration it worked with is taken away.
  void TearDown() override {
    ImporterTest::TearDown();
    config.reset();
  }
  TempDir configDir;
  std::optional<OdbcConfig> config;
};

TEST_F(OdbcImporterTest, ADataSourceIsListedItsColumnsAreReadAndItsImportFails) {
  ASSERT_TRUE(job->OdbcAvailable);
  ASSERT_EQ(job->GetCountSourceKinds(), 4);
  // The entry is the data source's name with its description in brackets and takes the place of
  // the "not available" notice; SourceName takes the name alone.
  EXPECT_STREQ(job->GetSourceKindText(3), "Kunden(Kunden der Filiale)");
  job->SetSourceKind(3);
  job->SourceName.Assign("Kunden");
  EXPECT_EQ(job->OpenSource(), 0);
  job->SqlStatement.Assign("SELECT * FROM kunden");
  ASSERT_EQ(job->BuildSourceFieldList(), 0) << job->ErrorText.c_str();
  // The picture column is left out; a long name is cut at 40 characters.
  EXPECT_EQ(SourceFields(*job),
            (std::vector<std::string>{"nr", "name", "ein_sehr_langer_spaltenname_mit_mehr_als"}));
  job->AssignSourceField(1, "name");
  // Reading the columns works, but the import of the same source ends with -39 and a message. The
  // test pins this result, so a change that makes the import succeed must change it too.
  EXPECT_EQ(job->Import(nullptr), -39);
  EXPECT_STREQ(job->ErrorText.c_str(), "ODBC konnte nicht initialisiert werden");
  EXPECT_TRUE(job->OdbcAvailable);  // opened again after the import

  // A bad statement and an unknown data source both give -1; only the text tells them apart.
  job->SqlStatement.Assign("SELECT * FROM fehlt");
  EXPECT_EQ(job->BuildSourceFieldList(), -1);
  EXPECT_NE(std::string(job->ErrorText.c_str()).find("fehlerhaft"), std::string::npos);
  job->SourceName.Assign("Unbekannt");
  EXPECT_EQ(job->BuildSourceFieldList(), -1);
}

TEST(ZemOdbcTest, TheLibraryAnswersWithoutBeingOpenedAndListsOnlyWholeEntries) {
  TempDir folder;
  OdbcConfig config(folder.path(),
                    "[Eins]\nDriver=X\nDescription=erste\n\n[Zwei]\nDriver=X\nDescription=zweite\n",
                    "[X]\nDriver=/nonexistent/libx.so\n");
  // Filled beforehand to show that a refused call empties the buffer instead of leaving old text
  // in it.
  char buffer[64] = "alt";
  EXPECT_EQ(ZemOdbcGetDataSources(buffer, sizeof(buffer)), ZEM_ODBC_NOT_OPEN);
  EXPECT_STREQ(buffer, "");
  ZemOdbcCursor cursor{};
  EXPECT_EQ(ZemOdbcCreateCursor("Eins", "", "", "SELECT 1", 1, &cursor), ZEM_ODBC_NOT_OPEN);
  ASSERT_EQ(ZemOdbcOpen(), 0);
  EXPECT_EQ(ZemOdbcGetDataSources(buffer, sizeof(buffer)), 2);
  // Name and description are parted by a tab, entries by a carriage return, and the result is the
  // number of entries written.
  EXPECT_STREQ(buffer, "Eins\terste\rZwei\tzweite");
  // The first entry needs 10 characters and the terminating zero. Both would need 23 bytes, so the
  // second is left out whole and the count says 1.
  char small[16];
  EXPECT_EQ(ZemOdbcGetDataSources(small, sizeof(small)), 1);
  EXPECT_STREQ(small, "Eins\terste");
  // The configured driver library does not exist, so connecting fails on any machine, and the
  // returned code is what the error text is then looked up by.
  int16_t r = ZemOdbcCreateCursor("Eins", "", "", "SELECT 1", 1, &cursor);
  EXPECT_EQ(r, ZEM_ODBC_CONNECT_FAILED);
  char caption[256], text[256];
  ZemOdbcGetLastError(r, caption, 255, nullptr, text, 255);
  EXPECT_STREQ(caption, "ODBC-Fehler");
  EXPECT_NE(std::string(text).find("Verbindung"), std::string::npos);
  ZemOdbcClose();
  EXPECT_EQ(ZemOdbcGetDataSources(buffer, sizeof(buffer)), ZEM_ODBC_NOT_OPEN);
}

}  // namespace
}  // namespace cvn
