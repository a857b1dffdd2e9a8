/*
 * Compiles short programs and jobs, then compares a disassembly of the code, the error record and
 * the job state with expected values. Each fixture turns source strings into a line list, prepares
 * the compiler and runs CompileLines. Code and job state stay in the engine context until the next
 * compilation, so checks must directly follow the one they concern. CompilerTest works on tables
 * held in memory; SortTest uses a table on disk with an index, because SORTBY decides between
 * reading an index and sorting.
 */
#include "engine/language/compiler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/uppercas.h"
#include "engine/context.h"
#include "engine/language/hostprocs.h"
#include "engine/language/jobsource.h"
#include "engine/language/zemvars.h"
#include "engine/storage/linktree.h"
#include "engine/storage/relopen.h"
#include "engine/storage/zem00.h"
#include "language/stmt_disasm.h"
#include "storage/records_tables.h"
#include "storage/table_builders.h"

namespace zem {
namespace {

using testing::FieldSpec;

// Two relations held in memory: customers and their orders.
class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    // The order fixes the relation numbers in the expected code: KUNDEN is rel=1 with mask=2,
    // AUFTRAG is rel=2 with mask=4, so the mask is 1 shifted by the number.
    kunden_ = Open("KUNDEN.DAT", {{"Nr", kFieldAutoNumber, 3, 8},
                                  {"Name", kFieldString, 20, 20},
                                  {"Ort", kFieldString, 20, 20}});
    auftrag_ = Open("AUFTRAG.DAT", {{"Kunde", kFieldLink, 3, 10}, {"Betrag", kFieldFloat, 7, 10}});
    // Makes KUNDEN the target of the link field. It has to be in place before the links are built.
    Relation(auftrag_)->Field(1).name[36] = uint8_t(kunden_);
    EXPECT_TRUE(SetPrimaryAndBuildLinks(kunden_));
    // A bare name such as Ort is looked up here, which is why it appears as $KUNDEN.Ort in the
    // expected code.
    Ctx().tokenizer.currentRelation = kunden_;
  }
  void TearDown() override {
    FreeLineList(lines_);
    // These relations have no files, so they are dropped from the list and not closed as in
    // SortTest.
    DropOpenRelationsFrom(1);
    ResetEngineContext();
  }
  static int Open(const char* file, std::initializer_list<FieldSpec> fields) {
    auto t = testing::MakeTable(2, fields);
    t->fileName = ShortStr(file);
    // The list takes over the table, so from here on it is reached by its number. The hash must be
    // built for fields to be found by name.
    int h = AddOpenRelation(std::move(t));
    BuildFieldNameHash(h);
    return h;
  }

  // Compiles the lines (each ending with CR LF) as a program or a job.
  int16_t Compile(const std::vector<std::string>& lines, bool program, bool toFile = true) {
    // The fixture owns the list. It stays alive after the compilation and is freed by the next one
    // or in TearDown.
    FreeLineList(lines_);
    for (const std::string& l : lines) AppendLineNode(lines_, l, kLineEndHard);
    InitCompiler();
    // The default fonts take the numbers below 7, so the first font a test adds gets number 7.
    DefineDefaultFonts();
    SetProgramMode(program);
    ClearCompilerError();
    // With toFile the code holds its own copy of plain text lines; without it the code refers to
    // the source lines by number.
    return CompileLines(lines_, false, toFile);
  }
  int16_t Program(const std::vector<std::string>& lines) { return Compile(lines, true); }
  // "code line column" of the compiler-error record.
  static std::string Where() {
    const TCompilerError& e = CompilerError();
    return std::to_string(e.code) + " " + std::to_string(e.line) + " " + std::to_string(e.column);
  }
  int16_t Job(const std::vector<std::string>& lines, bool toFile = true) {
    return Compile(lines, false, toFile);
  }
  std::string Code() {
    // The structure is checked before the disassembly is returned. A failure is only noted, since
    // a function with a result cannot use ASSERT.
    std::string check = testing::CheckStatementCode(testing::CurrentCode());
    EXPECT_EQ(check, "");
    return testing::Disassemble();
  }

  TLineNode* lines_ = nullptr;
  int kunden_ = 0, auftrag_ = 0;
};

// The number before each statement is its byte offset, and jumps name such offsets. A changed
// statement size therefore shifts all later numbers and jump targets.
TEST_F(CompilerTest, Blocks) {
  ASSERT_EQ(
      Program({"LET x = 0", "IF x = 1", "x := 1", "ELSIF Name = \"a\"", "x := 2", "ELSIF x = 3",
               "x := 3", "ELSE", "x := 4; x := 5", "END", "WHILE x < 10", "x := x + 1", "END",
               "REPEAT", "x := x - 1", "UNTIL x = 0", "? x = 1 / x := 7"}),
      0);
  // A false condition jumps to the next ELSIF, as from 23 to 41, and each finished branch jumps to
  // 111 behind the END. WHILE tests at 111 and returns there from 136; REPEAT goes back to 141 as
  // long as its condition at 153 is false.
  EXPECT_EQ(Code(),
            "1 expr 0\n"
            "12 assign 2\n"
            "15 cond x=1\n"
            "23 jumpf 41\n"
            "28 expr x:=1\n"
            "36 jump 111\n"
            "41 cond $KUNDEN.Name=\"a\"\n"
            "51 jumpf 69\n"
            "56 expr x:=2\n"
            "64 jump 111\n"
            "69 cond x=3\n"
            "77 jumpf 95\n"
            "82 expr x:=3\n"
            "90 jump 111\n"
            "95 expr x:=4\n"
            "103 expr x:=5\n"
            "111 cond x<10\n"
            "119 jumpf 141\n"
            "124 expr x:=x+1\n"
            "136 jump 111\n"
            "141 expr x:=x-1\n"
            "153 cond x=0\n"
            "168 jumpf 141\n"
            "173 cond x=1\n"
            "181 jumpf 194\n"
            "186 expr x:=7\n"
            "194 end\n");
}

TEST_F(CompilerTest, ProceduresAndReturn) {
  ASSERT_EQ(Program({"PROCEDURE Doppelt(a: REAL): REAL", "VARDEF b: REAL", "LET b = a * 2",
                     "IF b > 10", "RETURN 10", "END", "RETURN b", "ENDPROC", "PROZEDUR Nichts",
                     "EXIT", "ENDPROZ", "LET y = Doppelt(4)"}),
            0);
  // A jump in front of each procedure leads the main program past it: 1 to 43, then to 51. Locals
  // are stored by slot and printed under the global name of the same number, so b in local slot 2
  // appears as y.
  EXPECT_EQ(Code(),
            "1 jump 43\n"
            "6 expr T-Eingabe*2\n"
            "14 assign local 2\n"
            "17 cond y>10\n"
            "25 jumpf 35\n"
            "30 expr 10\n"
            "34 end\n"
            "35 expr y\n"
            "40 end\n"
            "41 end\n"
            "42 (0)\n"
            "43 jump 51\n"
            "48 exit\n"
            "49 end\n"
            "50 (0)\n"
            "51 expr Doppelt(4)\n"
            "60 assign 2\n"
            "63 end\n");
}

TEST_F(CompilerTest, ConstantsAssignmentsAndExpressionLines) {
  // The five constants produce no code; their values are stored while compiling. They take up
  // variable numbers, though, so a, the first variable after them, is number 7.
  ASSERT_EQ(Program({"CONST Pi = 3.25;", "CONST Start = 24.12.2024;", "CONST Zeit = 8:30;",
                     "CONST Gruss = 'Sag \"Hallo\" laut';", "CONST Z2 = \"Rock 'n' Roll\";",
                     "LET a = Pi", "VAR t = Gruss", "!n = Name", "DEF e = Ort + Name",
                     "SOLVE a := a + 1", "DO a := 2; a := a * Pi", "a := 1;a := 2",
                     "DEF _\"d = 1\"", "SOLVE _\"a := 5\"", "FILTER x"}),
            0)
      << Where();
  // DO keeps its whole list in one expression, while a plain line is split at the semicolon into
  // two. An argument that begins with an underscore becomes arg_, an expression whose result is
  // the text to use.
  EXPECT_EQ(Code(),
            "1 expr Pi\n"
            "6 assign 7\n"
            "9 expr Gruss\n"
            "14 assign 8\n"
            "17 expr $KUNDEN.Name\n"
            "23 assign 9\n"
            "26 def $KUNDEN.Ort+$KUNDEN.Name\n"
            "37 assign 10\n"
            "40 expr a:=a+1\n"
            "52 expr a:=2;a:=a*Pi\n"
            "72 expr a:=1\n"
            "80 expr a:=2\n"
            "88 arg_ \"d = 1\"\n"
            "97 def_\n"
            "98 arg_ \"a := 5\"\n"
            "108 solve_\n"
            "109 arg \"x\"\n"
            "112 filter\n"
            "113 end\n");
  TVarValue v;
  ASSERT_EQ(ReadVariableValue(FindVariable(ShortStr("Pi")), 3, v), 0);
  EXPECT_EQ(v.number, 3.25);
  ReadVariableValue(FindVariable(ShortStr("Start")), 3, v);
  // A packed date is year * 512 + month * 32 + day, here 1036288 + 384 + 24 = 1036696, and the
  // constant holds the day number made from it.
  EXPECT_EQ(v.number, double(PackedToDayNumber(2024 * 512 + 12 * 32 + 24)));
  ReadVariableValue(FindVariable(ShortStr("Zeit")), 3, v);
  // A time is kept in minutes: 8 * 60 + 30.
  EXPECT_EQ(v.number, 510);
  ReadVariableValue(FindVariable(ShortStr("Gruss")), 3, v);
  // Either kind of quote can enclose a text, and the other kind then stands for itself inside it.
  EXPECT_EQ(v.text.str(), "Sag \"Hallo\" laut");
  ReadVariableValue(FindVariable(ShortStr("Z2")), 3, v);
  EXPECT_EQ(v.text.str(), "Rock 'n' Roll");
  // DEF stores the expression and not its value, unlike the LET and VAR lines above.
  EXPECT_EQ(VariableKind(FindVariable(ShortStr("e"))), kVarKindExpression);
}

// APPEND and REPLACE carry their list as token code, checked once.
TEST_F(CompilerTest, AppendAndReplace) {
  ASSERT_EQ(Program({"APPEND Name := 'x', Ort := 'y'", "REPLACE Ort := Name + '!'"}), 0);
  EXPECT_EQ(Code(),
            "1 arg \"\\xB9\\x01\\x02\\x00\\xFDA\\x01x,\\xB9\\x01\\x03\\x00\\xFDA\\x01y\"\n"
            "20 append\n"
            "21 arg \"\\xB9\\x01\\x03\\x00\\xFD\\xB9\\x01\\x02\\x00+A\\x01!\"\n"
            "36 replace\n"
            "37 end\n");
  // Static because the check is a plain function pointer, so the lambda cannot capture a local
  // variable.
  static std::string checked;
  // Stands in for the real check: notes which statement called it and refuses any list of more
  // than 20 bytes with error 58.
  Ctx().compiler.checkAssignmentList = [](const ShortStr& code, bool append) -> int16_t {
    checked += append ? "A" : "R";
    return code.len() > 20 ? 58 : 0;
  };
  // The first list has 8 bytes and passes. The second has 23, of which the eleven exclamation
  // marks are the larger part, so compilation stops there.
  EXPECT_EQ(Program({"APPEND Name := 'x'", "REPLACE Ort := Name + '!!!!!!!!!!!'"}), 58);
  EXPECT_EQ(checked, "AR");
  // Column 8 is where the list begins, right behind "REPLACE ".
  EXPECT_EQ(Where(), "58 2 8");
}

// Every compile error with the line and column the compiler-error record
// gets (the column counts from 0).
TEST_F(CompilerTest, CompileErrors) {
  // program chooses between program and job mode; the same text can be valid in one and an error
  // in the other.
  struct Case {
    bool program;
    std::vector<std::string> lines;
    int code, line, column;
  };
  const Case cases[] = {
      {true, {"PROCEDURE P", "CONST a = 1;", "ENDPROC"}, 25, 2, 6},
      {true, {"CONST = 1;"}, 25, 1, 6},
      {true, {"CONST a = 1.2.3.4;"}, 25, 1, 10},
      {true, {"PROCEDURE"}, 25, 1, 9},
      {false, {"Summe: $"}, 41, 1, 7},
      {true, {"PROCEDURE P: REAL", "RETURN 'a'", "ENDPROC"}, 44, 2, 7},
      {false, {".SETFONT N1"}, 44, 1, 9},
      {true, {"RETURN 1"}, 50, 1, 7},
      {true, {"ENDPROC"}, 50, 1, 7},
      {true, {"LET x 5"}, 54, 1, 6},
      {true, {"CONST a = 1"}, 56, 1, 11},
      {true, {"CONST a 1;"}, 56, 1, 8},
      {false, {"?Name = 'x' Text"}, 56, 1, 16},
      {true, {"LET x = 1", "x 2"}, 56, 2, 1},
      {true, {"PROCEDURE P(a: REAL", "ENDPROC"}, 56, 1, 19},
      {false, {".MT 10 PO 5"}, 56, 1, 7},
      {true, {"END"}, 82, 1, 3},
      {true, {"IF 1 = 1", "ELSE", "ELSE", "END"}, 82, 3, 4},
      {true, {"IF 1 = 1", "UNTIL 1 = 1"}, 82, 2, 6},
      {false, {".DATA", ".ENDSUB"}, 82, 2, 7},
      {true, {"IF _'1 = 1'"}, 82, 1, 4},
      {false, {".XY 1"}, 82, 1, 1},
      {false, {".MT 1, C|"}, 82, 1, 7},
      {true, {"USES Fehlt"}, 37, 1, 5},
      {false, {".FOOTER", ".HEADER"}, 86, 2, 7},
      {false, {".DATA", ".DATA"}, 86, 2, 5},
      {false, {"Text", ".REPORT"}, 86, 2, 7},
      {false, {".SUB Name = 'x'"}, 86, 1, 5},
      {false, {".PROCEDURE P"}, 86, 1, 11},
      {false, {".PROLOG", ".IF 1 = 1", ".DATA"}, 86, 3, 5},
      {true, {"PRIM\xC4RDATEI NIRGENDS.DAT"}, 88, 1, 12},
      {false, {".DATA", ".SUB Ort = 'x'", "Text", ".EPILOG"}, 92, 2, 5},
      {false, {"?Name = 'x'/.WHILE 1 = 1"}, 93, 1, 19},
      {false, {".DATA", ".FILTER Ort = 'x'"}, 93, 2, 8},
      {true, {"REPEAT"}, 96, 1, 6},
      {true, {"IF 1 = 1"}, 97, 1, 3},
      {true, {"SORTBY Nirgends"}, 98, 1, 7},
      {false, {".DATA", ".SUB Ort = 'x'", ".ENDSUB Nirgends"}, 98, 3, 8},
      {true, {"PROCEDURE P", "PROCEDURE Q"}, 101, 2, 10},
      {true, {"PROCEDURE P", "LET x = 1"}, 102, 2, 4},
  };
  for (const Case& c : cases) {
    // Names the failing case by its last source line.
    SCOPED_TRACE(c.lines.back());
    EXPECT_EQ(Compile(c.lines, c.program), c.code) << Where();
    EXPECT_EQ(Where(), std::to_string(c.code) + " " + std::to_string(c.line) + " " +
                           std::to_string(c.column));
    // The expression evaluator's record must carry the same code as the result and the compiler's
    // own record.
    EXPECT_EQ(ExpressionErrorRecord().code, c.code);
  }
}

// Deeper nesting than the block stack and the sub-level records hold is
// refused at its line; so is code beyond the size limit.
TEST_F(CompilerTest, LimitsAreRefusedWithOutOfMemory) {
  // Forty nested blocks are the most that fit, and they still compile.
  std::vector<std::string> blocks(40, "IF 1 = 1");
  blocks.insert(blocks.end(), 40, "END");
  EXPECT_EQ(Program(blocks), 0);
  blocks.insert(blocks.begin() + 20, "WHILE 1 = 1");
  blocks.push_back("END");
  EXPECT_EQ(Program(blocks), 99);
  EXPECT_EQ(Where(), "99 41 3");

  std::vector<std::string> subs{".DATA"};
  subs.insert(subs.end(), 10, ".SUB Ort = 'x'");
  subs.insert(subs.end(), 10, ".ENDSUB");
  EXPECT_EQ(Job(subs), 0) << Where();
  subs.insert(subs.begin() + 1, ".SUB Name = 'y'");
  subs.push_back(".ENDSUB");
  EXPECT_EQ(Job(subs), 99);
  EXPECT_EQ(Where(), "99 12 5");

  std::vector<std::string> big(2500, "LET x = \"" + std::string(120, 'a') + "\"");
  EXPECT_EQ(Program(big), 99);
  // A range and not a fixed line, so the test pins the limit to about 2000 such lines without
  // depending on the exact size of a statement.
  EXPECT_GT(CompilerError().line, 1900);
  EXPECT_LT(CompilerError().line, 2100);
}

TEST_F(CompilerTest, KeywordTable) {
  // The comparison is strict, so it rules out duplicates as well as a wrong order.
  for (int i = 1; i < KeywordCount(); ++i)
    EXPECT_LT(
        CompareStrGerman(ShortStr(KeywordTable()[i - 1].name), ShortStr(KeywordTable()[i].name)), 0)
        << KeywordTable()[i].name;
  struct Case {
    const char* word;
    uint8_t code;
  };
  // English and German words share a code, and case does not count, not even for umlauts. A
  // keyword with more letters behind it is no match, and 0 means no keyword.
  for (const Case& c : std::initializer_list<Case>{{"while", kw::kWhile},
                                                   {"SoLaNgE", kw::kWhile},
                                                   {"prim\xE4rdatei", kw::kPrimary},
                                                   {"Fu\xDF", kw::kFooter},
                                                   {"GRUPPENFU\xDF", kw::kGroupFooter},
                                                   {"WHILEX", 0},
                                                   {"", 0}})
    EXPECT_EQ(FindKeyword(ShortStr(c.word)), c.code) << c.word;
}

// The bytes after the code are 0, so the same source gives the same bytes.
TEST_F(CompilerTest, CodeIsDeterministic) {
  std::vector<std::string> source{".DATA",   "$Name",  ".SUB Ort = 'x'", "?Name = 'a'/Text",
                                  ".ENDSUB", ".EPILOG"};
  ASSERT_EQ(Job(source), 0);
  std::string first(reinterpret_cast<const char*>(CodeBytes()), size_t(CodeLength()));
  EXPECT_EQ(first.back(), 0);
  // Fills the buffer with other and longer content in between. Bytes left over from it would show
  // up in the second compilation of the job.
  ASSERT_EQ(Program({"LET x = 1", "LET y = \"" + std::string(200, 'z') + "\""}), 0);
  ASSERT_EQ(Job(source), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CodeBytes()), size_t(CodeLength())), first);
}

// A compilation while a program is loaded leaves the loaded code and job
// state as they were.
TEST_F(CompilerTest, CompilationBesideALoadedProgram) {
  ASSERT_EQ(Job({".REPORT", ".PROLOG", "Eins", ".FONT k = Arial", ".SETFONT k"}), 0);
  std::string loaded = Code();
  int32_t prolog = Ctx().jobSource.sections[sec::kProlog];
  // Code buffer and job state are saved separately, and both are needed: the compilation in
  // between resets fonts, sections and mode as well as the code. They are restored in reverse
  // order.
  SaveCodeBuffer();
  SaveJobState();
  ASSERT_EQ(Program({"LET x = 1"}), 0);
  // Makes sure that the buffer really was overwritten, or the checks after the restore would prove
  // nothing.
  EXPECT_NE(Code(), loaded);
  RestoreJobState();
  RestoreCodeBuffer();
  EXPECT_EQ(Code(), loaded);
  EXPECT_EQ(Ctx().jobSource.sections[sec::kProlog], prolog);
  // Compiling the program set up the default fonts anew, so k can only come from the restored job
  // state.
  EXPECT_EQ(FindFont(ShortStr("k")), 7);
  EXPECT_FALSE(ProgramMode());
}

// Jobs ----------------------------------------------------------------------------

TEST_F(CompilerTest, JobOutputLines) {
  // Passing false makes the plain lines references to the source. Lines with a "$" still need text
  // of their own, and "$$" gives a single "$".
  ASSERT_EQ(Job({"Hallo", "", "x", "Preis: $$5", "Kunde $Name in $(Ort + \"!\") $'Name'.",
                 "?Ort = 'Bonn'/Bonner", ".. Kommentar", "."},
                false),
            0)
      << Where();
  // The job uses a field, so all of it is put into a loop over KUNDEN that ends at 183. The false
  // condition at 153 skips the line end too, and the comment line and the lone dot leave no code.
  EXPECT_EQ(Code(),
            "1 sub mask=2 cmask=0 end=183 rel=1 top=1 sorted=0 computed=1 main=1 key=0\n"
            "80 line 1\n"
            "85 lf\n"
            "86 line 2\n"
            "91 lf\n"
            "92 line 3\n"
            "97 lf\n"
            "98 arg \"A\\x09Preis: $5\"\n"
            "111 out\n"
            "112 lf\n"
            "113 arg \"A\\x06Kunde \\xB9\\x01\\x02\\x00A\\x04 in "
            "\\xB9\\x01\\x03\\x00+A\\x01!A\\x01 \\xB9\\x01\\x02\\x00A\\x01.\"\n"
            "151 out\n"
            "152 lf\n"
            "153 cond $KUNDEN.Ort=\"Bonn\"\n"
            "166 jumpf 183\n"
            "171 arg \"A\\x06Bonner\"\n"
            "181 out\n"
            "182 lf\n"
            "183 end\n");
  // Compiled for a file, plain lines are copied.
  ASSERT_EQ(Job({"Hallo"}), 0);
  EXPECT_EQ(Code(),
            "1 arg \"A\\x05Hallo\"\n"
            "10 out\n"
            "11 lf\n"
            "12 end\n");
}

TEST_F(CompilerTest, ParagraphsTagsAndFonts) {
  // Between .AB 1 and .AB 0 the lines form a paragraph; tags are translated after .HT 1 only.
  ASSERT_EQ(Job({".AB 1", "eins", "zwei", ".AB 0", "drei", ".HT 1", "<b>fett</b> <h2>Titel</> <>x",
                 ".HT 0", ".FONT k1 = Arial , 10, bi", ".FONT h1 = Courier New", ".SETFONT k1",
                 ".HT 1", "<k1>a</x>"}),
            0)
      << Where();
  // Inside the paragraph a blank follows each line instead of a line feed. The one line feed at 39
  // comes before the .AB 0 that ends it. The empty tag in front of x leaves no trace.
  EXPECT_EQ(Code(),
            "1 arg \".AB 1\"\n"
            "8 dot\n"
            "9 arg \"A\\x04eins\"\n"
            "17 out\n"
            "18 arg \"A\\x01 \"\n"
            "23 out\n"
            "24 arg \"A\\x04zwei\"\n"
            "32 out\n"
            "33 arg \"A\\x01 \"\n"
            "38 out\n"
            "39 lf\n"
            "40 arg \".AB 0\"\n"
            "47 dot\n"
            "48 arg \"A\\x04drei\"\n"
            "56 out\n"
            "57 lf\n"
            "58 arg \".HT 1\"\n"
            "65 dot\n"
            "66 arg "
            "\"\\xD1\\x01(C\\x01)A\\x04fett\\xD1\\x01(@\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00)"
            "A\\x01 H\\x02\\x00A\\x05TitelH\\x03\\x00A\\x02 x\"\n"
            "113 out\n"
            "114 lf\n"
            "115 arg \".HT 0\"\n"
            "122 dot\n"
            "123 font \"k1 = Arial , 10, bi\"\n"
            "144 font \"h1 = Courier New\"\n"
            "162 setfont 7\n"
            "165 arg \".HT 1\"\n"
            "172 dot\n"
            "173 arg \"H\\x07\\x00A\\x01aH\\x07\\x00\"\n"
            "184 out\n"
            "185 lf\n"
            "186 end\n");
  int k1 = FindFont(ShortStr("k1"));
  ASSERT_EQ(k1, 7);
  // Font numbers count from 1 and the array from 0, so number 7 is element 6.
  const TJobFont& f = Ctx().jobSource.fonts[6];
  EXPECT_EQ(f.face.str(), "Arial");
  EXPECT_EQ(f.size, 10);
  EXPECT_TRUE(f.bold && f.italic && !f.underline);
  EXPECT_EQ(Ctx().jobSource.fonts[0].face.str(), "Courier New");  // h1 replaced
  // The definition gives no size, so 12 is the default. Since h1 existed already, it was changed
  // in place and took no new number.
  EXPECT_EQ(Ctx().jobSource.fonts[0].size, 12);
  EXPECT_EQ(Ctx().jobSource.lineHeight, 57);
  // Font names are case sensitive, and 0 means not found.
  EXPECT_EQ(FindFont(ShortStr("K1")), 0);
  // Numbers 8 to 20 fill the table. The next definition returns 1 and must leave no trace.
  for (int i = 8; i <= 20; ++i) EXPECT_EQ(DefineFont(ShortStr("z" + std::to_string(i) + "=A")), 0);
  EXPECT_EQ(DefineFont(ShortStr("z21=A")), 1);
  EXPECT_EQ(FindFont(ShortStr("z21")), 0);
  // A definition without "=" is a different failure from a full table.
  EXPECT_EQ(DefineFont(ShortStr("ohne")), 2);
}

TEST_F(CompilerTest, DotCodes) {
  // A comma separates the codes, with or without blanks around it, and PA stands without a number.
  ASSERT_EQ(Job({".MT 10, PO 5, PN 3,FF 1 , GP 1, HE 1, DE 1, RW 2, MR 7, MB 8, PA, PL 60, EC 1"}),
            0)
      << Where();
  EXPECT_EQ(
      Code(),
      "1 arg \".MT 10, PO 5, PN 3,FF 1 , GP 1, HE 1, DE 1, RW 2, MR 7, MB 8, PA, PL 60, EC 1\"\n"
      "80 dot\n"
      "81 end\n");
  const JobSourceState& j = Ctx().jobSource;
  // A code can be asked for with or without its dot, as .PO shows.
  struct Value {
    const char* code;
    int32_t value;
  };
  // Compile-time codes are in the page block; PA and PL wait for the run.
  for (const Value& v : std::initializer_list<Value>{{"MT", 10},
                                                     {".PO", 5},
                                                     {"MR", 7},
                                                     {"MB", 8},
                                                     {"FF", 1},
                                                     {"GP", 1},
                                                     {"HE", 1},
                                                     {"DE", 1},
                                                     {"RW", 2},
                                                     {"EC", 1},
                                                     {"PL", 0},
                                                     {"DF", 0}})
    EXPECT_EQ(DotCodeValue(ShortStr(v.code)), v.value) << v.code;
  // Still 0 after compiling; the run pass below sets it to 1.
  EXPECT_EQ(j.pageBlock[pb::kForwards], 0);
  EXPECT_EQ(SystemVariableNumber(5), 3);
  EXPECT_EQ(j.header[jh::kPageFresh], 0);

  // The run pass.
  EXPECT_EQ(ApplyDotLine(nullptr, nullptr,
                         ShortStr(".MM 10, PL 60, PW 80, NL 1, ST 1, NB 1, GC 0, "
                                  "HF 0, FL 0, PS 1, DY 5, DX 6, DB 0, DE 0"),
                         false),
            0);
  // ST reads as 0 although ST 1 was applied; its effect shows in j.stop instead.
  for (const Value& v : std::initializer_list<Value>{{"PL", 60},
                                                     {"PW", 80},
                                                     {"NB", 1},
                                                     {"GC", 0},
                                                     {"HF", 0},
                                                     {"FL", 0},
                                                     {"PS", 1},
                                                     {"MM", 10},
                                                     {"DE", 0},
                                                     {"ST", 0}})
    EXPECT_EQ(DotCodeValue(ShortStr(v.code)), v.value) << v.code;
  EXPECT_TRUE(j.stop);
  EXPECT_FALSE(j.breakCheck);
  EXPECT_EQ(j.header[jh::kLineFeedPending], 0);
  EXPECT_FALSE(j.deletionFlag);
  // DY 5 and DX 6 end up here as 16-bit values in the page block.
  EXPECT_EQ(LoadI16(j.pageBlock.data() + pb::kLineDistance), 5);
  EXPECT_EQ(LoadI16(j.pageBlock.data() + pb::kColumnDistance), 6);
  EXPECT_EQ(j.pageBlock[pb::kForwards], 1);

  // A pair that spans a separator is no code.
  EXPECT_EQ(DotCodeIndex(ShortStr("C|")), 33);
  EXPECT_EQ(DotCodeIndex(ShortStr("|E")), 33);
  // 33 is the answer for a code that does not exist, so a known code must stay below it.
  EXPECT_EQ(DotCodeIndex(ShortStr("DB")), 32);
  // The run pass gives the same codes as compiling does: 56 for a missing comma and 82 for an
  // unknown code.
  EXPECT_EQ(ApplyDotLine(nullptr, nullptr, ShortStr(".MT 1 PO 2"), false), 56);
  EXPECT_EQ(ApplyDotLine(nullptr, nullptr, ShortStr(".A|"), false), 82);
}

// The codes that act on the page reach the job run only in the run pass.
TEST_F(CompilerTest, RunTimeDotCodesReachTheJobRun) {
  static std::string calls;
  // The string is static and would keep its content if the test ran again in the same process.
  calls.clear();
  JobRunProcs& p = Ctx().jobSource.procs;
  p.pageBreak = [] { calls += "PA "; };
  p.conditionalPage = [](int n) { calls += "CP" + std::to_string(n) + " "; };
  p.margin = [](int code, int n) {
    calls += "M" + std::to_string(code) + "=" + std::to_string(n) + " ";
  };
  // Three times the number, so that a converted value can be told from the one in the source.
  p.convertLines = [](int n) { return n * 3; };
  p.horizontalLine = [](int n) { calls += "HL" + std::to_string(n) + " "; };
  p.endVerticalLines = [] { calls += "EV "; };
  p.verticalMark = [](int n) { calls += "VL" + std::to_string(n) + " "; };
  const char* line = ".PA, CP 3, MT 4, HL, EV, VL 2, PL 10";
  // The procedures are in place before this compilation, so a call made too early would be
  // recorded.
  ASSERT_EQ(Job({line}), 0);
  EXPECT_EQ(calls, "");
  EXPECT_EQ(ApplyDotLine(nullptr, nullptr, ShortStr(line), false), 0);
  // HL without a number passes 0. The margin procedure gets the position of its code, 2 for MT,
  // along with the value.
  EXPECT_EQ(calls, "PA CP3 M2=4 HL0 EV VL2 ");
  // PL 10 went through convertLines before it was stored: 10 * 3.
  EXPECT_EQ(LoadI16(Ctx().jobSource.pageBlock.data() + pb::kPageLength), 30);
  // The built-ins reach the dot codes and fonts through the evaluator.
  EXPECT_EQ(Ctx().eval.procs.dotCodeValue(ShortStr(".MT")), 4);
  // Errors come back through the evaluator unchanged.
  EXPECT_EQ(Ctx().eval.procs.applyDotLine(ShortStr(".XY")), 82);
  EXPECT_EQ(Ctx().eval.procs.defineFont(ShortStr("neu=Arial,8,u")), 0);
  EXPECT_EQ(FindFont(ShortStr("neu")), 7);
}

TEST_F(CompilerTest, Sections) {
  ASSERT_EQ(Job({".REPORT", ".PROLOG", "Anfang", ".HEADER", "Kopf", ".FOOTER", "Fuss 1", "Fuss 2",
                 ".GROUP Ort", ".GROUPFOOTER", ".DATA", "$Name", ".SUB AUFTRAG.Betrag > 10",
                 "$AUFTRAG.Betrag", ".ENDSUB", ".EPILOG", "Ende"}),
            0)
      << Where();
  // Each section closes with its own end, so it can be run by itself from its offset. The empty
  // .GROUP and .GROUPFOOTER are nothing but that end, at 51 and 52. The .SUB lies inside the data
  // loop, and its end is 235 as well.
  EXPECT_EQ(Code(),
            "1 end\n"
            "2 arg \"A\\x06Anfang\"\n"
            "12 out\n"
            "13 lf\n"
            "14 end\n"
            "15 arg \"A\\x04Kopf\"\n"
            "23 out\n"
            "24 lf\n"
            "25 end\n"
            "26 arg \"A\\x06Fuss 1\"\n"
            "36 out\n"
            "37 lf\n"
            "38 arg \"A\\x06Fuss 2\"\n"
            "48 out\n"
            "49 lf\n"
            "50 end\n"
            "51 end\n"
            "52 end\n"
            "53 sub mask=2 cmask=0 end=235 rel=1 top=1 sorted=0 computed=1 main=1 key=0\n"
            "132 arg \"\\xB9\\x01\\x02\\x00\"\n"
            "138 out\n"
            "139 lf\n"
            "140 sub mask=4 cmask=4 end=235 rel=2 top=0 sorted=0 computed=0 main=0 key=0 "
            "cond=$AUFTRAG.Betrag>10\n"
            "226 arg \"\\xB9\\x02\\x02\\x00\"\n"
            "232 out\n"
            "233 lf\n"
            "234 end\n"
            "235 end\n"
            "236 arg \"A\\x04Ende\"\n"
            "244 out\n"
            "245 lf\n"
            "246 end\n");
  const JobSourceState& j = Ctx().jobSource;
  std::string offsets;
  // Starts at 1 and lists the offsets in section order. A changed statement size in an early
  // section moves all offsets behind it.
  for (int i = 1; i < kSectionCount; ++i) offsets += std::to_string(j.sections[size_t(i)]) + " ";
  EXPECT_EQ(offsets, "1 2 15 26 51 52 53 236 ");
  EXPECT_EQ(j.header[jh::kReportMode], 1);
  // Two footer lines give 200, so the height follows from the number of lines found while
  // compiling.
  EXPECT_EQ(LoadI16(j.header.data() + jh::kFooterHeight), 200);
  // .GROUP Ort creates a variable for its condition, and the header keeps the variable's number.
  int group = LoadI16(j.header.data() + jh::kGroupVariable);
  EXPECT_EQ(VariableName(group).str(), "G_Neu");
  EXPECT_EQ(VariableKind(group), kVarKindExpression);
}

TEST_F(CompilerTest, JobsWithoutSections) {
  // No field is used, so there is nothing to loop over and the code runs once, as the prolog.
  ASSERT_EQ(Job({"Nur Text", "!x = 1"}), 0);
  EXPECT_EQ(Code(),
            "1 arg \"A\\x08Nur Text\"\n"
            "13 out\n"
            "14 lf\n"
            "15 expr 1\n"
            "19 assign 2\n"
            "22 end\n");
  // Offsets begin at 1, which leaves 0 free to mean that a section is absent.
  EXPECT_EQ(Ctx().jobSource.sections[sec::kProlog], 1);
  EXPECT_EQ(Ctx().jobSource.sections[sec::kMain], 0);
  // A single field is enough to turn the same kind of job into a loop: the code now counts as the
  // data section, and the assignment runs for each record.
  ASSERT_EQ(Job({"Kunde $Name", "!x = 1"}), 0);
  EXPECT_EQ(Code(),
            "1 sub mask=2 cmask=0 end=103 rel=1 top=1 sorted=0 computed=1 main=1 key=0\n"
            "80 arg \"A\\x06Kunde \\xB9\\x01\\x02\\x00\"\n"
            "94 out\n"
            "95 lf\n"
            "96 expr 1\n"
            "100 assign 2\n"
            "103 end\n");
  EXPECT_EQ(Ctx().jobSource.sections[sec::kData], 1);
  EXPECT_EQ(Ctx().jobSource.sections[sec::kMain], 0);
}

TEST_F(CompilerTest, StatementsWhereAllowed) {
  // The primary table comes first because it changes what the later names mean: Betrag is a field
  // of AUFTRAG and not of KUNDEN.
  ASSERT_EQ(Job({".PROLOG", ".PRIM\xC4RTABELLE AUFTRAG.DAT", ".RELATION AUFTRAG.DAT",
                 ".FILTER Betrag > 0", ".SELECTION Betrag > 5", ".SETACCESS Markierung",
                 ".SORTBY !Betrag", ".FILTER _'Betrag' + ' > 1'", ".DATA", "$Betrag", ".EPILOG"}),
            0)
      << Where();
  // .SORTBY leaves no statement where it stands. It shows in the data loop as sorted=1 with
  // key=12, and that loop runs over rel=2, the new primary table.
  EXPECT_EQ(Code(),
            "1 end\n"
            "2 primary 2\n"
            "4 arg \"AUFTRAG.DAT\"\n"
            "17 relation\n"
            "18 arg \"Betrag > 0\"\n"
            "30 filter\n"
            "31 arg \"Betrag > 5\"\n"
            "43 selection\n"
            "44 arg \"Markierung\"\n"
            "56 access\n"
            "57 arg_ \"Betrag\"+\" > 1\"\n"
            "74 filter\n"
            "75 end\n"
            "76 sub mask=4 cmask=0 end=163 rel=2 top=1 sorted=1 computed=1 main=1 key=12\n"
            "155 arg \"\\xB9\\x02\\x02\\x00\"\n"
            "161 out\n"
            "162 lf\n"
            "163 end\n"
            "164 end\n");
}

// SORTBY and the sort descriptions of sub levels over a table with an
// index on Name.
class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    mkdir(dir_.File("work").c_str(), 0700);
    // Ends with a slash because file names are appended to it directly.
    Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
    auto t = testing::MakeTable(2, {{"A", kFieldInteger, 3, 6}, {"Name", kFieldString, 20, 20}});
    std::string path = dir_.File("SEL.DAT");
    ASSERT_EQ(testing::CreateTestTable(*t, path), 0);
    int16_t error = 0;
    h_ = testing::OpenTestTable(path, error);
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(SetPrimaryAndBuildLinks(h_));
    // Needs the open table. Its name comes back as NAMEN.IND in the code that reads through the
    // index.
    ASSERT_GT(CreateUserIndex(true, h_, ShortStr("Name"), NoProgress, false, "NAMEN"), 0);
  }
  void TearDown() override {
    FreeLineList(lines_);
    // Unlike the relations of CompilerTest, this one has open files, which must be closed before
    // the context is reset.
    CloseRelationsFrom(1);
    ResetEngineContext();
  }
  // Progress callback for building the index; it shows nothing and returns 0.
  static int16_t NoProgress(int32_t, int32_t) { return 0; }
  // Sets neither the mode nor the fonts, so it relies on what the reset and InitCompiler leave.
  int16_t Job(const std::vector<std::string>& lines) {
    FreeLineList(lines_);
    for (const std::string& l : lines) AppendLineNode(lines_, l, kLineEndHard);
    InitCompiler();
    ClearCompilerError();
    return CompileLines(lines_, false, true);
  }
  testing::TempDir dir_;
  TLineNode* lines_ = nullptr;
  int h_ = 0;
};

TEST_F(SortTest, SortByAndSubLevelSorts) {
  // An index with the key reads the job in its order; the description is
  // then used up.
  ASSERT_EQ(Job({".PROLOG", ".SORTBY Name", ".DATA", "$Name", ".EPILOG"}), 0);
  // The prolog selects the index, and the loop has sorted=0 with key=0, so the records are not
  // sorted a second time.
  EXPECT_EQ(testing::Disassemble(),
            "1 end\n"
            "2 arg \"NAMEN.IND\"\n"
            "13 access\n"
            "14 end\n"
            "15 sub mask=2 cmask=0 end=102 rel=1 top=1 sorted=0 computed=1 main=1 key=0\n"
            "94 arg \"\\xB9\\x01\\x02\\x00\"\n"
            "100 out\n"
            "101 lf\n"
            "102 end\n"
            "103 end\n");
  // Without such an index, or with "!", the main level sorts.
  ASSERT_EQ(Job({".PROLOG", ".SORTBY A", ".DATA", "$Name", ".EPILOG"}), 0);
  // The key is the field's size plus 5: A has size 3 and gives 8, Name below has 20 and gives 25.
  EXPECT_EQ(testing::Disassemble(),
            "1 end\n"
            "2 end\n"
            "3 sub mask=2 cmask=0 end=90 rel=1 top=1 sorted=1 computed=1 main=1 key=8\n"
            "82 arg \"\\xB9\\x01\\x02\\x00\"\n"
            "88 out\n"
            "89 lf\n"
            "90 end\n"
            "91 end\n");
  // The "!" forces sorting even though NAMEN would serve, so the prolog contains no access
  // statement.
  ASSERT_EQ(Job({".PROLOG", ".SORTBY !Name", ".DATA", "$Name"}), 0);
  EXPECT_EQ(testing::Disassemble(),
            "1 end\n"
            "2 end\n"
            "3 sub mask=2 cmask=0 end=90 rel=1 top=1 sorted=1 computed=1 main=1 key=25\n"
            "82 arg \"\\xB9\\x01\\x02\\x00\"\n"
            "88 out\n"
            "89 lf\n"
            "90 end\n");
  // Access by marks keeps the order of the marks.
  ASSERT_EQ(Job({".PROLOG", ".SETACCESS Markierung", ".SORTBY Name", ".DATA", "$A", ".EPILOG"}), 0);
  // The access statement names the marks and not the index. Since the marks do not follow the key,
  // the loop has to sort.
  EXPECT_EQ(testing::Disassemble(),
            "1 end\n"
            "2 arg \"Markierung\"\n"
            "14 access\n"
            "15 end\n"
            "16 sub mask=2 cmask=0 end=103 rel=1 top=1 sorted=1 computed=1 main=1 key=25\n"
            "95 arg \"\\xB9\\x01\\x01\\x00\"\n"
            "101 out\n"
            "102 lf\n"
            "103 end\n"
            "104 end\n");
  // A sub level with a computed condition and a sort description.
  ASSERT_EQ(Job({".DATA", ".SUB _'A > ' + Str(1)", "$Name", ".ENDSUB Name", ".EPILOG"}), 0)
      << CompilerError().code;
  // The sort description follows .ENDSUB, yet it shows in the record at 81, so the compiler goes
  // back and completes a record it has already written. The outer loop has mask=0 because no field
  // is used outside the sub level.
  EXPECT_EQ(testing::Disassemble(),
            "1 end\n"
            "2 sub mask=0 cmask=0 end=182 rel=1 top=1 sorted=0 computed=1 main=1 key=0\n"
            "81 sub mask=2 cmask=0 end=182 rel=1 top=0 sorted=1 computed=1 main=0 key=25 cond=\"A "
            "> \"+Str (1)\n"
            "173 arg \"\\xB9\\x01\\x02\\x00\"\n"
            "179 out\n"
            "180 lf\n"
            "181 end\n"
            "182 end\n"
            "183 end\n");
  // This fixture calls Disassemble directly and so lacks the structure check made by Code(). Here
  // it is done for the last compilation.
  EXPECT_EQ(testing::CheckStatementCode(testing::CurrentCode()), "");
}

}  // namespace
}  // namespace zem
