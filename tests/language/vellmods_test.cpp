// The module editing exports, through the C interface.
#include "engine/language/vellmods.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/temp_dir.h"
#include "engine/context.h"
#include "engine/language/hostprocs.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

// The first procedure has a comment, parameters and a result, the second has none of them. Many
// expected texts below are built from this one, so a change here shifts them too.
const char kTwoProcedures[] =
    "USES Kunden, Druck;\r\n"
    "\r\n"
    "..Summe zweier Zahlen\r\n"
    "PROCEDURE Summe(a: real; b: real): real;\r\n"
    "  RETURN a + b\r\n"
    "ENDPROC;\r\n"
    "\r\n"
    "PROCEDURE Start;\r\n"
    "  x := Summe(1, 2);\r\n"
    "ENDPROC;\r\n";

// Asks for the length with a null buffer, then fetches the text. The maximum does not count the
// closing zero, hence n + 1 bytes, and the 0xFF filling makes a missing zero visible.
std::string TextOf(ZemModuleHandle h) {
  int32_t n = ZemModGetText(h, nullptr, 0);
  if (n < 0) return "error " + std::to_string(n);
  std::string text(size_t(n) + 1, '\xFF');
  EXPECT_EQ(ZemModGetText(h, text.data(), n), n);
  EXPECT_EQ(text[size_t(n)], '\0');
  text.resize(size_t(n));
  return text;
}

// The maximum of 255 leaves the last of the 256 bytes for the zero. Failures come back as text,
// such as "error -40", so that one comparison covers both outcomes.
std::string Body(ZemModuleHandle h, const char* name) {
  char buffer[256] = "unchanged";
  int16_t r = ZemModGetProcBody(h, name, buffer, 255);
  return r == 0 ? buffer : "error " + std::to_string(r);
}

std::string Comment(ZemModuleHandle h, const char* name) {
  char buffer[256] = "unchanged";
  int16_t r = ZemModGetProcComment(h, name, buffer, 255);
  return r == 0 ? buffer : "error " + std::to_string(r);
}

// The reset drops the modules held by earlier tests, so the first module created in a test gets
// handle 1.
class VellmodsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(VellmodsTest, HandlesRunFromOneTo127) {
  // Empty text is a valid module and takes a slot like any other.
  for (int h = 1; h <= 127; ++h) ASSERT_EQ(ZemModCreate(""), h);
  // This text would parse, so -2 reports the full table and not a bad module.
  EXPECT_EQ(ZemModCreate("PROCEDURE a;\r\nENDPROC;"), -2);
  EXPECT_EQ(ZemModDelete(5), 0);
  EXPECT_EQ(ZemModDelete(5), -41);
  EXPECT_EQ(ZemModGetText(5, nullptr, 0), -41);
  // A failed parse takes no slot; the lowest free one goes to the next module.
  EXPECT_EQ(ZemModCreate("PROCEDURE"), -41);
  EXPECT_EQ(ZemModCreate(kTwoProcedures), 5);
  EXPECT_EQ(TextOf(5), kTwoProcedures);
  EXPECT_EQ(ZemModDelete(127), 0);
  // The list covers zero, negative values and the handle freed just before.
  for (int h : {0, -1, -128, 127}) EXPECT_EQ(ZemModDelete(int8_t(h)), -41) << h;
  // Held modules go with the engine.
  ResetEngineContext();
  EXPECT_EQ(ZemModDelete(1), -41);
  EXPECT_EQ(ZemModCreate(nullptr), -14);
}

TEST_F(VellmodsTest, ParseErrorIsReported) {
  SetCurrentSourceName(ShortStr("C:\\PRG\\KUNDEN.MOD"));
  // These marks are set beforehand to show that a parse error leaves both fields alone; they are
  // checked again below.
  ExpressionErrorRecord().position = 7;
  ExpressionErrorRecord().nameLength = 1;
  EXPECT_EQ(ZemModCreate("..c\r\nPROCEDURE a;\r\n  x := 5 % 2;\r\nENDPROC;\r\n"), -41);
  char message[81] = "";
  // The last error holds the negated code, while the compiler error read next holds the same
  // number as positive.
  EXPECT_EQ(ZemGetLastError(message, 80), -52);
  EXPECT_STREQ(message, "Unbekannter Fehler: InvalidProcedure");
  int16_t line = 0, column = 0;
  char name[128] = "";
  EXPECT_EQ(ZemGetCompilerError(&line, &column, name, 127), 52);
  EXPECT_EQ(line, 3);
  // The percent sign is the tenth character of the line, and the reported column is the one after
  // it.
  EXPECT_EQ(column, 11);
  EXPECT_STREQ(name, "C:\\PRG\\KUNDEN.MOD");
  // The expression-error record gets the line read so far and the code only.
  const ZemExpressionError& e = ExpressionErrorRecord();
  // The text stops at the character that failed, so its ten characters match the reported column
  // 11.
  EXPECT_EQ(std::string(e.text, e.textLength), "  x := 5 %");
  int16_t code = e.code, position = e.position;  // copies: the record is packed
  EXPECT_EQ(code, 52);
  EXPECT_EQ(position, 7);
  EXPECT_EQ(int(e.nameLength), 1);

  // Every create starts with a clear record.
  EXPECT_EQ(ZemModCreate(kTwoProcedures), 1);
  EXPECT_EQ(ZemGetCompilerError(&line, &column, name, 127), 0);
  // The two lines before are valid, so the position shows that line counting goes on across whole
  // procedures. The semicolon is character 6, which gives column 7.
  EXPECT_EQ(ZemModCreate("PROCEDURE b;\r\nENDPROC;\r\nUSES ;"), -41);
  EXPECT_EQ(ZemGetCompilerError(&line, &column, name, 127), 102);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(column, 7);
}

TEST_F(VellmodsTest, TextIsCutAtTheMaximum) {
  ZemModuleHandle h = ZemModCreate(kTwoProcedures);
  const int32_t length = int32_t(sizeof kTwoProcedures - 1);
  // A null buffer still yields the full length, whatever maximum is passed.
  EXPECT_EQ(ZemModGetText(h, nullptr, 1000), length);
  char buffer[12];
  std::memset(buffer, 'x', sizeof buffer);
  // Ten characters are written and the zero goes to index 10, so index 11 must keep its filling.
  // The return value stays the full length, which lets a caller notice the cut.
  EXPECT_EQ(ZemModGetText(h, buffer, 10), length);
  EXPECT_EQ(std::string(buffer), std::string(kTwoProcedures, 10));
  EXPECT_EQ(buffer[11], 'x');
}

TEST_F(VellmodsTest, FilesInAndOut) {
  TempDir dir;
  EXPECT_EQ(ZemModCreateFromFile(dir.File("missing.mod").c_str()), -14);
  // A directory given as the file fails with the same code as a missing file.
  EXPECT_EQ(ZemModCreateFromFile(dir.path().c_str()), -14);
  // A long constant survives a save and a second parse.
  const std::string source =
      "CONST\t Titel = '" + std::string(200, 't') + "';\r\n" + kTwoProcedures;
  const std::string path = dir.Write("in.mod", source);
  ZemModuleHandle h = ZemModCreateFromFile(path.c_str());
  ASSERT_EQ(h, 1);
  // The target already has content, which the write must replace completely.
  const std::string out = dir.Write("out.mod", "older and longer text than the module");
  EXPECT_EQ(ZemModWriteToFile(h, out.c_str()), 0);
  EXPECT_EQ(TempDir::Read(out), source);
  ZemModuleHandle again = ZemModCreateFromFile(out.c_str());
  ASSERT_EQ(again, 2);
  EXPECT_EQ(TextOf(again), source);

  const std::string kept = dir.Write("kept.mod", "kept");
  // The handle is checked before the target file is touched, so its old content survives.
  EXPECT_EQ(ZemModWriteToFile(9, kept.c_str()), -41);
  EXPECT_EQ(TempDir::Read(kept), "kept");
  // Missing directories are not created; the write fails instead.
  EXPECT_EQ(ZemModWriteToFile(h, dir.File("no/such/dir.mod").c_str()), -14);
}

TEST_F(VellmodsTest, AddProcedure) {
  ZemModuleHandle h = ZemModCreate(kTwoProcedures);
  // The rows run in order on one module: "neu" clashes only because "Neu" was added just before,
  // as names are compared without regard to case. A name must start with a letter, must not be a
  // keyword and may have 40 characters; the last two rows have 40 and 41.
  struct Case {
    const char* name;
    int16_t result;
  } cases[] = {
      {"Neu", 0},
      {"neu", -3},
      {"START", -3},
      {"", -43},
      {"1a", -43},
      {"a b", -43},
      {"$a", -43},
      {"Uses", -43},
      {"endproc", -43},
      {"VAR", -43},
      {"Prozedur", -43},
      {"\xC4nderung_2-b", 0},  // an umlaut, a digit, "_" and "-"
      {"x234567890123456789012345678901234567890", 0},
      {"x2345678901234567890123456789012345678901", -43},
  };
  for (const Case& c : cases) EXPECT_EQ(ZemModAddProcedure(h, c.name), c.result) << c.name;
  EXPECT_EQ(ZemModAddProcedure(h, nullptr), -43);
  // The name is valid and free here, so the code can only come from the handle.
  EXPECT_EQ(ZemModAddProcedure(0, "Neu2"), -41);

  const std::string text = TextOf(h);
  // Each new procedure goes to the end, with two blank lines before it and no line end after it.
  // The given text already ends its last line, so only two line ends are added there, but three
  // after an added procedure.
  EXPECT_EQ(text, std::string(kTwoProcedures) +
                      "\r\n\r\nPROCEDURE Neu;\r\nENDPROC;\r\n\r\n\r\n"
                      "PROCEDURE \xC4nderung_2-b;\r\nENDPROC;\r\n\r\n\r\n"
                      "PROCEDURE x234567890123456789012345678901234567890;\r\nENDPROC;");
  // What was added parses again, and its procedures are found.
  ZemModuleHandle again = ZemModCreate(text.c_str());
  ASSERT_GT(again, 0);
  EXPECT_EQ(TextOf(again), text);
  EXPECT_EQ(Body(again, "neu"), "");

  // Into an empty module.
  ZemModuleHandle empty = ZemModCreate("");
  EXPECT_EQ(ZemModAddProcedure(empty, "Erste"), 0);
  // With nothing in front, the separating blank lines are left out.
  EXPECT_EQ(TextOf(empty), "PROCEDURE Erste;\r\nENDPROC;");
}

// A keyword as a procedure name does not parse: such names are refused above.
TEST_F(VellmodsTest, KeywordNamesDoNotParse) {
  for (const char* keyword : {"Uses", "endproc", "VAR", "Const", "Include"}) {
    std::string source = std::string("PROCEDURE ") + keyword + ";\r\nENDPROC;";
    EXPECT_EQ(ZemModCreate(source.c_str()), -41) << keyword;
  }
}

TEST_F(VellmodsTest, UniqueProcedureNames) {
  ZemModuleHandle h = ZemModCreate(kTwoProcedures);
  // The maximum counts characters without the closing zero and also applies to names that are
  // free: "Start_1" needs 7, so 6 fails, and "Frei" fails at 3. On failure the name stays as it
  // was, and a suffix is appended to the caller's own spelling.
  struct Case {
    const char* wanted;
    int32_t maximum;
    int16_t result;
    const char* after;
  } cases[] = {
      {"Frei", 40, 0, "Frei"},    {"", 40, 0, ""},           {"summe", 40, 0, "summe_1"},
      {"Start", 7, 0, "Start_1"}, {"Start", 6, -1, "Start"}, {"Frei", 3, -1, "Frei"},
  };
  for (const Case& c : cases) {
    char name[64] = {};
    std::strcpy(name, c.wanted);
    EXPECT_EQ(ZemModCreateUniqueProcName(h, name, c.maximum), c.result) << c.wanted;
    EXPECT_STREQ(name, c.after) << c.wanted;
  }
  ASSERT_EQ(ZemModAddProcedure(h, "Start_1"), 0);
  char name[64] = "Start";
  EXPECT_EQ(ZemModCreateUniqueProcName(h, name, 40), 0);
  EXPECT_STREQ(name, "Start_2");
  // "Start_1" exists already, so the loop fills up the suffixes to 99. That is the last one tried,
  // and the next request fails with -1.
  for (int n = 2; n <= 99; ++n)
    ASSERT_EQ(ZemModAddProcedure(h, ("Start_" + std::to_string(n)).c_str()), 0);
  std::strcpy(name, "start");
  EXPECT_EQ(ZemModCreateUniqueProcName(h, name, 40), -1);
  EXPECT_STREQ(name, "start");
  EXPECT_EQ(ZemModCreateUniqueProcName(h, nullptr, 40), -1);
  EXPECT_EQ(ZemModCreateUniqueProcName(0, name, 40), -41);
}

TEST_F(VellmodsTest, RenameProcedure) {
  ZemModuleHandle h = ZemModCreate(kTwoProcedures);
  // The codes show the order of the checks: the handle, then the old name, then the form of the
  // new name, and last a clash. "Fehlt" to "1x" gives -40 although both names are bad. A change of
  // case alone counts as a clash, and the successful rename comes last because it removes "Summe".
  struct Case {
    ZemModuleHandle handle;
    const char* oldName;
    const char* newName;
    int16_t result;
  } cases[] = {
      {2, "Summe", "x", -41},     {h, "Fehlt", "1x", -40},    {h, "Summe", "1x", -43},
      {h, "Summe", "", -43},      {h, "Summe", "Uses", -43},  {h, "Summe", "start", -42},
      {h, "Summe", "SUMME", -42}, {h, "Summe", "Summe", -42}, {h, "summe", "Addiere", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZemModRenameProcedure(c.handle, c.oldName, c.newName), c.result)
        << c.oldName << " -> " << c.newName;
  const std::string text = TextOf(h);
  // Only the name in the head changes; parameters and result type stay.
  EXPECT_NE(text.find("PROCEDURE Addiere(a: real; b: real): real;\r\n"), std::string::npos) << text;
  // The comment before it stays with it.
  EXPECT_EQ(Comment(h, "addiere"), "Summe zweier Zahlen");
}

// A body the host sets is written so that it reads back as held: lone line
// ends outside texts and comments become CR LF (module text allows no other),
// texts and comments keep theirs.
TEST_F(VellmodsTest, BodiesSetByTheHostReadBackAsHeld) {
  // A comment runs up to the next CR LF, so a lone line feed belongs to it and a CR LF is added to
  // close it. The two dots in "1..2" follow a number and start no comment, whereas those in
  // "a1..c" do. ENDPROC inside quotes does not end the body.
  struct Case {
    const char* body;
    const char* stored;
  } bodies[] = {
      {"  x := 1;\n  y := 2;\n", "  x := 1;\r\n  y := 2;\r\n"},
      {"  x := 1;\r  y;", "  x := 1;\r\n  y;\r\n"},
      {"\n\n  x;\r\n", "\r\n\r\n  x;\r\n"},
      {"  s := 'a\nb\rc';\n", "  s := 'a\nb\rc';\r\n"},
      {"  s := \"ENDPROC\nx\";\r\n", "  s := \"ENDPROC\nx\";\r\n"},
      {"  x; ..a\nb\n", "  x; ..a\nb\n\r\n"},
      {"  n := 1..2;\n  a1..c\nd\r\n", "  n := 1..2;\r\n  a1..c\nd\r\n"},
  };
  for (const Case& c : bodies) {
    SCOPED_TRACE(c.body);
    ZemModuleHandle h = ZemModCreate(kTwoProcedures);
    ASSERT_EQ(ZemModSetProcBody(h, "Start", c.body), 0);
    EXPECT_EQ(Body(h, "Start"), c.stored);
    const std::string text = TextOf(h);
    ZemModuleHandle again = ZemModCreate(text.c_str());
    ASSERT_GT(again, 0);
    // The second parse must give the same body, which would fail if a stored line end were not
    // allowed in module text.
    EXPECT_EQ(Body(again, "Start"), c.stored);
    EXPECT_EQ(TextOf(again), text);
    ZemModDelete(h);
    ZemModDelete(again);
  }
}

TEST_F(VellmodsTest, BodiesAndComments) {
  ZemModuleHandle h = ZemModCreate(kTwoProcedures);
  EXPECT_EQ(Body(h, "summe"), "  RETURN a + b\r\n");
  EXPECT_EQ(Body(h, "Fehlt"), "error -40");
  EXPECT_EQ(Body(0, "Summe"), "error -41");
  char small[6];
  // A body cut at the maximum still returns 0, unlike the module text, whose return value reveals
  // the full length.
  EXPECT_EQ(ZemModGetProcBody(h, "Summe", small, 5), 0);
  EXPECT_STREQ(small, "  RET");

  // A missing final CR LF is added and an existing one is not doubled. An empty body is stored as
  // one line end, and a lone line feed as two.
  struct Case {
    const char* body;
    const char* stored;
  } bodies[] = {
      {"  x := 1;", "  x := 1;\r\n"},
      {"  x := 1;\r\n  y := 2;\r\n", "  x := 1;\r\n  y := 2;\r\n"},
      {"", "\r\n"},
      {"\n", "\r\n\r\n"},
  };
  for (const Case& c : bodies) {
    EXPECT_EQ(ZemModSetProcBody(h, "start", c.body), 0);
    EXPECT_EQ(Body(h, "Start"), c.stored);
  }
  EXPECT_EQ(ZemModSetProcBody(h, "Fehlt", "x"), -40);
  EXPECT_EQ(ZemModSetProcBody(0, "Start", "x"), -41);
  EXPECT_EQ(ZemModSetProcBody(h, "Start", "  y := 3;\r\n"), 0);

  EXPECT_EQ(Comment(h, "Summe"), "Summe zweier Zahlen");
  EXPECT_EQ(Comment(h, "Start"), "");
  // An unknown procedure reads as having no comment, while asking for its body is an error.
  EXPECT_EQ(Comment(h, "Fehlt"), "");
  EXPECT_EQ(Comment(0, "Summe"), "error -41");
  EXPECT_EQ(ZemModSetProcComment(h, "Start", "Erste Zeile\r\nzweite"), 0);
  EXPECT_EQ(ZemModSetProcComment(h, "Summe", ""), 0);
  // Setting a comment for an unknown procedure reports success but stores nothing; "nie" does not
  // appear in the text checked below.
  EXPECT_EQ(ZemModSetProcComment(h, "Fehlt", "nie"), 0);
  EXPECT_EQ(ZemModSetProcComment(0, "Start", "x"), -41);
  // Reading joins the comment lines without a separator. The line break is still held, as the
  // module text below shows two comment lines.
  EXPECT_EQ(Comment(h, "Start"), "Erste Zeilezweite");

  const std::string text = TextOf(h);
  // The empty comment removed the line before "Summe" completely, and each line of the new comment
  // got its own leading dots.
  EXPECT_EQ(text,
            "USES Kunden, Druck;\r\n"
            "\r\n"
            "PROCEDURE Summe(a: real; b: real): real;\r\n"
            "  RETURN a + b\r\n"
            "ENDPROC;\r\n"
            "\r\n"
            "..Erste Zeile\r\n"
            "..zweite\r\n"
            "PROCEDURE Start;\r\n"
            "  y := 3;\r\n"
            "ENDPROC;\r\n");
  ASSERT_GT(ZemModCreate(text.c_str()), 0);

  // Deleting leaves the comment; an unknown name is no error.
  EXPECT_EQ(ZemModDeleteProcedure(h, "START"), 0);
  EXPECT_EQ(ZemModDeleteProcedure(h, "Fehlt"), 0);
  EXPECT_EQ(ZemModDeleteProcedure(0, "Summe"), -41);
  EXPECT_EQ(Body(h, "Start"), "error -40");
  // The comment stays in the text although the procedure it described is gone.
  EXPECT_NE(TextOf(h).find("..zweite\r\n"), std::string::npos);
}

TEST_F(VellmodsTest, NameLists) {
  ZemModuleHandle h = ZemModCreate(
      "USES Kunden, lib\\Druck.vel;\r\n"
      "PROCEDURE Eins;\r\nENDPROC;\r\n"
      "PROCEDURE MitParameter(a: real);\r\nENDPROC;\r\n"
      "INCLUDE Teil\r\n"
      "PROCEDURE Zwei: real;\r\nENDPROC;\r\n"
      "DLLPROC Ext(a: integer): integer LIBRARY 'ext.dll';\r\n"
      "DLLPROC Drei LIBRARY 'ext.dll';\r\n");
  ZemModuleHandle none = ZemModCreate("PROCEDURE P(a: real);\r\nENDPROC;");
  // The procedure list holds what can be called without arguments, in source order: "Zwei" has a
  // result and still counts, and so does the DLLPROC "Drei". The module list takes USES and
  // INCLUDE alike and keeps directory and extension. The result is the number of names written,
  // and only whole names go in: "Eins,Zwei,Drei" needs 14, so 13 leaves two.
  struct Case {
    ZemModuleHandle handle;
    bool used;
    int32_t maximum;
    int16_t result;
    const char* text;
  } cases[] = {
      {h, false, 255, 3, "Eins,Zwei,Drei"},
      {h, false, 14, 3, "Eins,Zwei,Drei"},
      {h, false, 13, 2, "Eins,Zwei"},
      {h, false, 9, 2, "Eins,Zwei"},
      {h, false, 8, 1, "Eins"},
      {h, false, 3, 0, ""},
      {none, false, 255, 0, ""},
      {0, false, 255, -41, "unchanged"},
      {h, true, 255, 3, "Kunden,lib\\Druck.vel,Teil"},
      {h, true, 10, 1, "Kunden"},
      {none, true, 255, 0, ""},
      {0, true, 255, -41, "unchanged"},
  };
  for (const Case& c : cases) {
    char buffer[256] = "unchanged";
    int16_t r = c.used ? ZemModGetUsedModuleNames(c.handle, buffer, c.maximum)
                       : ZemModFindFittingProcedures(c.handle, "ignored", buffer, c.maximum);
    EXPECT_EQ(r, c.result) << c.used << " " << c.maximum;
    EXPECT_STREQ(buffer, c.text) << c.used << " " << c.maximum;
  }
  // Without a buffer no name can be written, so the count is 0 although three procedures would
  // fit. The name argument may be null as well.
  EXPECT_EQ(ZemModFindFittingProcedures(h, nullptr, nullptr, 255), 0);
}

}  // namespace
}  // namespace zem
