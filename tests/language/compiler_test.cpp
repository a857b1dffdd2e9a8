#include "engine/language/compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/uppercas.h"
#include "engine/context.h"
#include "engine/language/hostprocs.h"
#include "engine/language/jobsource.h"
#include "engine/language/zemvars.h"
#include "language/stmt_disasm.h"
#include "storage/table_builders.h"

namespace zem {
namespace {

using testing::FieldSpec;

// Two relations held in memory: customers and their orders.
class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    kunden_ = Open("KUNDEN.DAT", {{"Nr", kFieldAutoNumber, 3, 8},
                                  {"Name", kFieldString, 20, 20},
                                  {"Ort", kFieldString, 20, 20}});
    auftrag_ = Open("AUFTRAG.DAT", {{"Kunde", kFieldLink, 3, 10}, {"Betrag", kFieldFloat, 7, 10}});
    Relation(auftrag_)->Field(1).name[36] = uint8_t(kunden_);
    SetPrimaryRelation(kunden_);
    Ctx().tokenizer.currentRelation = kunden_;
  }
  void TearDown() override {
    FreeLineList(lines_);
    DropOpenRelationsFrom(1);
    ResetEngineContext();
  }
  static int Open(const char* file, std::initializer_list<FieldSpec> fields) {
    auto t = testing::MakeTable(2, fields);
    t->fileName = ShortStr(file);
    int h = AddOpenRelation(std::move(t));
    BuildFieldNameHash(h);
    return h;
  }

  // Compiles the lines (each ending with CR LF) as a program or a job.
  int16_t Compile(const std::vector<std::string>& lines, bool program, bool toFile = true) {
    FreeLineList(lines_);
    for (const std::string& l : lines) AppendLineNode(lines_, l, kLineEndHard);
    InitCompiler();
    DefineDefaultFonts();
    SetProgramMode(program);
    ClearCompilerError();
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
    std::string check = testing::CheckStatementCode(testing::CurrentCode());
    EXPECT_EQ(check, "");
    return testing::Disassemble();
  }

  TLineNode* lines_ = nullptr;
  int kunden_ = 0, auftrag_ = 0;
};

TEST_F(CompilerTest, Blocks) {
  ASSERT_EQ(
      Program({"LET x = 0", "IF x = 1", "x := 1", "ELSIF Name = \"a\"", "x := 2", "ELSIF x = 3",
               "x := 3", "ELSE", "x := 4; x := 5", "END", "WHILE x < 10", "x := x + 1", "END",
               "REPEAT", "x := x - 1", "UNTIL x = 0", "? x = 1 / x := 7"}),
      0);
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
  ASSERT_EQ(Program({"CONST Pi = 3.25;", "CONST Start = 24.12.2024;", "CONST Zeit = 8:30;",
                     "CONST Gruss = 'Sag \"Hallo\" laut';", "CONST Z2 = \"Rock 'n' Roll\";",
                     "LET a = Pi", "VAR t = Gruss", "!n = Name", "DEF e = Ort + Name",
                     "SOLVE a := a + 1", "DO a := 2; a := a * Pi", "a := 1;a := 2",
                     "DEF _\"d = 1\"", "SOLVE _\"a := 5\"", "FILTER x"}),
            0)
      << Where();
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
  EXPECT_EQ(v.number, double(PackedToDayNumber(2024 * 512 + 12 * 32 + 24)));
  ReadVariableValue(FindVariable(ShortStr("Zeit")), 3, v);
  EXPECT_EQ(v.number, 510);
  ReadVariableValue(FindVariable(ShortStr("Gruss")), 3, v);
  EXPECT_EQ(v.text.str(), "Sag \"Hallo\" laut");
  ReadVariableValue(FindVariable(ShortStr("Z2")), 3, v);
  EXPECT_EQ(v.text.str(), "Rock 'n' Roll");
  EXPECT_EQ(VariableKind(FindVariable(ShortStr("e"))), kVarKindExpression);
}

// Every compile error with the line and column the compiler-error record
// gets (the column counts from 0).
TEST_F(CompilerTest, CompileErrors) {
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
      {true, {"USES Mod"}, 82, 1, 5},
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
    SCOPED_TRACE(c.lines.back());
    EXPECT_EQ(Compile(c.lines, c.program), c.code) << Where();
    EXPECT_EQ(Where(), std::to_string(c.code) + " " + std::to_string(c.line) + " " +
                           std::to_string(c.column));
    EXPECT_EQ(ExpressionErrorRecord().code, c.code);
  }
}

// Deeper nesting than the block stack and the sub-level records hold is
// refused at its line; so is code beyond the size limit.
TEST_F(CompilerTest, LimitsAreRefusedWithOutOfMemory) {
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
  EXPECT_GT(CompilerError().line, 1900);
  EXPECT_LT(CompilerError().line, 2100);
}

TEST_F(CompilerTest, KeywordTable) {
  for (int i = 1; i < KeywordCount(); ++i)
    EXPECT_LT(CompareStrGerman(ShortStr(KeywordTable()[i - 1].name), ShortStr(KeywordTable()[i].name)),
              0)
        << KeywordTable()[i].name;
  struct Case {
    const char* word;
    uint8_t code;
  };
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
  std::vector<std::string> source{".DATA", "$Name", ".SUB Ort = 'x'", "?Name = 'a'/Text",
                                  ".ENDSUB", ".EPILOG"};
  ASSERT_EQ(Job(source), 0);
  std::string first(reinterpret_cast<const char*>(CodeBytes()), size_t(CodeLength()));
  EXPECT_EQ(first.back(), 0);
  ASSERT_EQ(Program({"LET x = 1", "LET y = \"" + std::string(200, 'z') + "\""}), 0);
  ASSERT_EQ(Job(source), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CodeBytes()), size_t(CodeLength())), first);
}

}  // namespace
}  // namespace zem
