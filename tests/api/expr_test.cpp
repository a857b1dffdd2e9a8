// Expression, selection and macro exports on cursors over two linked tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/api_tables.h"
#include "base/temp_dir.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/api/navigation.h"
#include "engine/context.h"
#include "engine/language/browser_column.h"
#include "engine/language/hostcmds.h"
#include "engine/language/vellexec.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

struct Code {
  uint8_t bytes[256] = {};
};

class ExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    testing::MakeOrtAndKunden(dir_, testing::DefaultKunden());
    kunden_ = ZemTableCreate(2);
    ASSERT_GT(kunden_, 0);
    Goto(kunden_, 2);  // Berger, 200, Berlin
  }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  static void Goto(int c, int32_t n) {
    TTableCursor& k = *CursorOf(c);
    k.currentRecord = n;
    ASSERT_EQ(ReadCursorWithLinks(k), 0);
  }
  static Code Tokenized(int8_t cursor, const char* text) {
    Code code;
    EXPECT_EQ(ZemTokenize(cursor, code.bytes, text), 0) << text << testing::LastErrorText();
    return code;
  }
  // ZemSolve's answer and text.
  static std::pair<int16_t, std::string> Solve(int8_t cursor, const uint8_t* code,
                                               int32_t decimals = 2, int16_t maxLen = 255) {
    char dest[256];
    std::strcpy(dest, "vorher");
    int16_t r = ZemSolve(cursor, dest, code, maxLen, decimals);
    return {r, dest};
  }
  static std::pair<int16_t, std::string> Exec(int8_t cursor, const char* text,
                                              int32_t decimals = 2) {
    Code code = Tokenized(cursor, text);
    char dest[256];
    std::strcpy(dest, "vorher");
    int16_t r = ZemExecMacro(cursor, dest, code.bytes, 255, decimals);
    return {r, dest};
  }
  TempDir dir_;
  int8_t kunden_ = 0;
};

TEST_F(ExprTest, CheckAndAnalyse) {
  struct Case {
    const char* text;
    int16_t check;  // 0, > 0 a position, < 0 an error
    int16_t kind;
    int64_t relations;
  } cases[] = {
      {"Betrag * 2", 0, 3, 1 << 2},
      {" Name ", 0, 1, 1 << 2},
      {"KUNDEN.Wohnort.Name", 0, 2, (1 << 1) | (1 << 2)},
      {"ORT.Name", 0, 1, 1 << 1},
      {"Betrag + Gibtsnicht", 10, 3, 0},
      {"Gibtsnicht + 1", 1, 3, 0},
      {"Betrag +", -41, 3, 1 << 2},  // found by the check, not the tokenizer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int16_t check = ZemCheckExpression(kunden_, c.text);
    EXPECT_EQ(check, c.check);
    int16_t kind = 0;
    int64_t relations = -1;
    int16_t analysed = ZemAnalizeExpression(kunden_, c.text, &kind, &relations);
    EXPECT_EQ(analysed > 0, c.check > 0);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(relations, c.relations);
  }
  // The position of a syntax error, 1-based.
  Code code;
  std::memset(code.bytes, 0xEE, sizeof code.bytes);
  EXPECT_EQ(ZemTokenize(kunden_, code.bytes, "1 + Fehlt"), 5);
  EXPECT_EQ(code.bytes[0], 0);
  // The cursor's relation was primary only while tokenizing.
  Ctx().tables.primary = 1;
  EXPECT_EQ(ZemCheckExpression(kunden_, "Betrag"), 0);
  EXPECT_EQ(Ctx().tables.primary, 1);
  EXPECT_EQ(ZemCheckExpression(0, "Name"), 0);
  EXPECT_EQ(Ctx().tables.primary, 1);
  for (int8_t bad : {int8_t(7), int8_t(-1), int8_t(51)}) {
    EXPECT_EQ(ZemCheckExpression(bad, "1"), -101);
    EXPECT_EQ(ZemAnalizeExpression(bad, "1", nullptr, nullptr), -101);
    EXPECT_EQ(ZemTokenize(bad, Code().bytes, "1"), -101);
    EXPECT_EQ(Solve(bad, Tokenized(0, "1").bytes).first, -101);
  }
}

// The check answers what a run answers, with the error's position in the
// host's text (ZemGetLastErrorPos counts from 0).
TEST_F(ExprTest, CheckAnswersWhatARunAnswers) {
  struct Case {
    const char* text;
    int16_t error;
    int16_t position;  // 1-based, in the text
  } cases[] = {
      {"1 = )", -56, 3},    {"1 2", -56, 3},    {"Abs(1) )", -56, 8},   {"Name = )", -56, 6},
      {"Betrag +", -41, 8}, {"1; 2 3", -56, 6}, {"x := 1; Name", 0, 0}, {"Name; Betrag * 2", 0, 0},
  };
  ASSERT_EQ(ZemDefineNewVar("x", 'R'), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZemCheckExpression(kunden_, c.text), c.error);
    if (c.error != 0) {
      char text[256] = {};
      EXPECT_EQ(ZemGetLastErrorPos(text, 255), c.position - 1);
      EXPECT_STREQ(text, c.text);
    }
    EXPECT_EQ(Exec(kunden_, c.text).first, c.error);
  }
}

// Description checks give positions in the host's text, not in the code.
TEST_F(ExprTest, DescriptionChecksGivePositionsInTheText) {
  char text[256] = {};
  // Index descriptions: the expression part's tokenizer and check run.
  EXPECT_EQ(ZemCheckIndexDescription(2, " ( Betrag + Fehlt)"), 13);
  EXPECT_EQ(ZemGetLastErrorPos(text, 255), 12);
  EXPECT_STREQ(text, " ( Betrag + Fehlt)");
  EXPECT_EQ(ZemCheckIndexDescription(2, "(Betrag 2)"), -56);
  EXPECT_EQ(ZemGetLastErrorPos(text, 255), 8);
  EXPECT_STREQ(text, "(Betrag 2)");
  EXPECT_EQ(ZemCheckIndexDescription(2, "(Name + \"x\"):20"), 0);
  // Keys are computed as stored expressions.
  EXPECT_EQ(ZemCheckIndexDescription(2, "(DelFile(\"x\"))"), -93);
  // Formats: an expression's error, an illegal token, a width that is no number.
  EXPECT_EQ(ZemCheckFormat("'Wert' Name:20 (Betrag + )"), -45);
  EXPECT_EQ(ZemGetLastErrorPos(text, 255), 25);
  EXPECT_STREQ(text, "'Wert' Name:20 (Betrag + )");
  EXPECT_EQ(ZemCheckFormat("'Wert'  Name + 1"), -45);
  EXPECT_EQ(ZemGetLastErrorPos(text, 255), 13);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The host's own expressions (ZemSolve, ZemExecMacro, ZemEvalSelection) run
// as project code with every built-in. Expressions that come with table and
// browse files (field formulas, browser columns; index expressions in the
// index tests) keep out the built-ins that write, rename or delete files:
// error 93, and nothing is touched.
TEST_F(ExprTest, StoredExpressionsCallNoFileWritingBuiltIns) {
  std::string file = dir_.Write("OPFER.TXT", "x");
  std::string other = dir_.File("NEU.TXT");
  std::string q = "\"" + file + "\"", o = "\"" + other + "\"";
  const std::string texts[] = {
      "DelFile(" + q + ")",     "Rename(" + q + ", " + o + ")", "CopyFile(" + q + ", " + o + ")",
      "MakeDir(" + o + ")",     "Rewrite(" + o + ")",           "TAppend(" + o + ")",
      "1 + DelFile(" + q + ")",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Code column = Tokenized(kunden_, ("(" + text + ")").c_str());
    int16_t status = 0;
    EXPECT_EQ(ColumnText(2, ShortStr::FromPascal(column.bytes), status), "");
    EXPECT_EQ(ZemTableSetFormula(kunden_, "Name", text.c_str(), 0), -93);
    char message[100];
    EXPECT_EQ(ZemGetLastError(message, 99), -93);
    EXPECT_TRUE(Relation(2)->formulas.empty());
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(Exists(other));
  }
  // Reading built-ins stay.
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, ("IsFile(" + q + ")").c_str()).bytes),
            std::make_pair(int16_t(0), std::string("1,00")));
  EXPECT_EQ(ZemTableSetFormula(kunden_, "Betrag", ("IsFile(" + q + ")").c_str(), 0), 0);
  EXPECT_EQ(ZemTableSetFormula(kunden_, "Betrag", "", 0), 0);

  // The host's own: writing text files, RAM texts included, and deleting.
  ASSERT_EQ(ZemDefineNewVar("f", 'R'), 0);
  const std::string written = "f := Rewrite(" + o +
                              "); Write(f, 'ab'); Writeln(f, 'c'); Close(f); "
                              "f := TAppend(" +
                              o + "); Writeln(f, 'd'); Close(f)";
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, written.c_str()).bytes).first, 0)
      << testing::LastErrorText();
  EXPECT_EQ(TempDir::Read(other), "abc\r\nd\r\n");
  EXPECT_EQ(
      Solve(kunden_, Tokenized(kunden_, "f := Rewrite('ramtext'); Writeln(f, 'x'); Close(f)").bytes)
          .first,
      0);
  Code selection;
  ASSERT_EQ(ZemTokenizeSelection(kunden_, selection.bytes, ("DelFile(" + o + ") = 1").c_str()), 0);
  EXPECT_EQ(ZemEvalSelection(kunden_, selection.bytes), 1);
  EXPECT_FALSE(Exists(other));
  EXPECT_EQ(Exec(kunden_, ("DelFile(" + q + ")").c_str()).first, 0);
  EXPECT_FALSE(Exists(file));
}

TEST_F(ExprTest, SolveOnTheCursorsRecord) {
  Ctx().common.decimalChar = '.';
  // Several statements: the last value counts.
  ASSERT_EQ(ZemDefineNewVar("x", 'R'), 0);
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "x := 5; Betrag + x").bytes),
            std::make_pair(int16_t(0), std::string("205.00")));
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Name + ' aus ' + Wohnort.Name").bytes).second,
            "Berger aus Berlin");
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Betrag / 3").bytes, 4).second, "66.6667");
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Betrag / 3").bytes, 40).second,
            "66.66666666667");  // at most 11 decimals
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Name").bytes, 2, 3).second, "Ber");
  // A statement not followed by ";".
  Code two = Tokenized(kunden_, "1 2");
  EXPECT_EQ(Solve(kunden_, two.bytes).first, -56);

  // The cursor's record is read, not the relation's.
  Relation(2)->currentRecord = 5;
  ASSERT_EQ(ReadCurrentRecord(2), 0);
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Name").bytes).second, "Berger");
  // Code that only reads the record gets the cursor's record lent; the
  // relation keeps its own record.
  std::vector<uint8_t> own = Relation(2)->recordBuffer;
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "(Betrag - 50) * 2; Betrag").bytes).second, "200.00");
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Name[2, 3] + '-' + Name").bytes).second,
            "erg-Berger");
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Name + 1").bytes).first, -44);
  EXPECT_EQ(Relation(2)->recordBuffer, own);
  // Assignments do not stay in the cursor nor in the relation.
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Betrag := 1; Betrag").bytes).second, "1.00");
  EXPECT_EQ(Solve(kunden_, Tokenized(kunden_, "Betrag").bytes).second, "200.00");
  EXPECT_EQ(Relation(2)->currentRecord, 5);

  // The short form {relation, field}: of the cursor's relation read directly,
  // of another relation through the evaluator.
  uint8_t betrag[] = {3, 2, 2, 0};
  uint8_t name[] = {3, 2, 1, 0};
  uint8_t ortName[] = {3, 1, 2, 0};
  EXPECT_EQ(Solve(kunden_, betrag, 1).second, "200.0");
  EXPECT_EQ(Solve(kunden_, name).second, "Berger");
  Relation(1)->currentRecord = 3;
  ASSERT_EQ(ReadCurrentRecord(1), 0);
  EXPECT_EQ(Solve(kunden_, ortName), std::make_pair(int16_t(0), std::string("K\xF6ln")));
  uint8_t badField[] = {3, 2, 9, 0};
  EXPECT_LT(Solve(kunden_, badField).first, 0);

  // The engine's decimal character for ZemSolve, always "," for ZemExecMacro.
  Code product = Tokenized(kunden_, "1.5 * 3");
  EXPECT_EQ(Solve(kunden_, product.bytes).second, "4.50");
  EXPECT_EQ(Exec(kunden_, "1.5 * 3").second, "4,50");
  Ctx().common.decimalChar = ',';
  EXPECT_EQ(Solve(kunden_, product.bytes).second, "4,50");
  EXPECT_EQ(Exec(kunden_, "'Text'").second, "Text");
  EXPECT_EQ(Exec(kunden_, "x := 2").second, "2,00");

  // Cursor 0 is the current cursor.
  EXPECT_EQ(Solve(0, product.bytes).first, -101);
  int8_t other = ZemTableCreate(2);
  Goto(other, 3);
  ASSERT_EQ(ZemSetPrimaryTable(other), 0);
  EXPECT_EQ(Solve(0, Tokenized(0, "Name").bytes).second, "Claus");
  ZemTableDelete(other);
  EXPECT_EQ(Solve(0, product.bytes).first, -101);
}

// Code whose built-ins read only their arguments runs on the cursor's record
// lent to the relation; the same code behind an assignment to a variable
// takes the general way (the cursor's whole state loaded). Both must agree,
// errors included, and so must code with built-ins that read more.
TEST_F(ExprTest, BuiltinsGiveTheSameOnTheLentRecordAndTheGeneralWay) {
  Ctx().common.decimalChar = '.';
  ASSERT_EQ(ZemDefineNewVar("x", 'R'), 0);
  Relation(2)->currentRecord = 5;  // the relation elsewhere than the cursor
  ASSERT_EQ(ReadCurrentRecord(2), 0);
  struct Case {
    const char* text;
    int16_t answer;
    const char* result;
  } cases[] = {
      {"Name + ': ' + Choice(Betrag Div 100 + 1, 'klein', 'mittel', 'gross')", 0, "Berger: gross"},
      {"Choice(2, Upper(Name), Lower(Name)) + Choice(9, 'a', LeftStr(Name, 2))", 0, "bergerBe"},
      {"Choice(Length(Name), 1, 2, 3, 4, 5, Betrag, 7)", 0, "200.00"},
      {"LeftStr(Name, 3) + RightStr(Name, 2) + FillStr('x', '-', 4) + Exchange(Name, 'er', 'ER')",
       0, "Bererx---BERgER"},
      {"Round(Betrag / 3, 1) + Sqrt(Betrag * 2) + Abs(-2) + Int(2.7) + Frac(2.5)", 0, "91.20"},
      {"Length(Name) * 1000 + Asc(Name) + Pos('ger', Name) * 100", 0, "6466.00"},
      {"DateStr(738000) + TestLn(Chr(65)) + Bold(1) + Soundex(Name)", 0, nullptr},
      {"Log(0 - Betrag)", -43, nullptr},
      {"Upper(Betrag)", -44, nullptr},
      // Built-ins that read more than their arguments.
      {"Val('Betrag * 2') + Length(Name)", 0, "406.00"},
      {"Upper(Name) + Choice(RecNo(KUNDEN), 'a', 'b', 'c', 'd')", 0, "BERGERb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto lent = Solve(kunden_, Tokenized(kunden_, c.text).bytes);
    auto general =
        Solve(kunden_, Tokenized(kunden_, (std::string("x := 0; ") + c.text).c_str()).bytes);
    EXPECT_EQ(lent.first, c.answer);
    EXPECT_EQ(lent, general);
    if (c.result) EXPECT_EQ(lent.second, c.result);
  }
  EXPECT_EQ(Relation(2)->currentRecord, 5);
}

TEST_F(ExprTest, MacrosRunHostCommandsAndSurviveExceptions) {
  static std::string seen;
  ZemCommandSpec spec{};
  spec.id = 7;
  std::strcpy(spec.name, "Melde");
  std::strcpy(spec.paramTypes, "S");
  spec.requiredCount = 1;
  spec.resultType = ' ';
  ASSERT_EQ(ZemRegisterCommands(1, &spec), 230);
  ZemSetExecProc([](int16_t, int16_t, ZemArgEntry* args) -> int16_t {
    seen = static_cast<const char*>(args[2].value);
    return 0;
  });
  EXPECT_EQ(Exec(kunden_, "Melde(Name); 1"), std::make_pair(int16_t(0), std::string("1,00")));
  EXPECT_EQ(seen, "Berger");
  EXPECT_EQ(Exec(kunden_, "Melde('x')").second, "");  // no value: an empty text

  // A full parameter stack: -123 with the exception's text, the stack as it was.
  TStack& stack = VellStack();
  while (stack.Used() < TStack::kCapacity - 200) stack.PushReal(0);
  int32_t used = stack.Used();
  EXPECT_EQ(Exec(kunden_, "Melde('abc')").first, -123);
  char text[256] = {};
  ZemGetLastErrorPos(text, 255);
  EXPECT_STREQ(text, "Vell Stack Overflow");
  EXPECT_EQ(stack.Used(), used);
  stack.CutBack(stack.Base());
  EXPECT_EQ(Exec(kunden_, "Melde('wieder')").first, 0);
  EXPECT_EQ(seen, "wieder");
}

TEST_F(ExprTest, SelectionsOnTheCursorsRecord) {
  Code code;
  ASSERT_EQ(ZemTokenizeSelection(kunden_, code.bytes, "Betrag > 100, Wohnort.Name = 'Berlin'"), 0);
  Code copy = code;
  EXPECT_EQ(ZemEvalSelection(kunden_, code.bytes), 0);  // Berger, 200, Berlin
  Goto(kunden_, 6);                                     // Franke, 120, Hamburg
  EXPECT_GE(ZemEvalSelection(kunden_, code.bytes), 1);
  Goto(kunden_, 1);  // Albers, 10.5, Hamburg
  EXPECT_GE(ZemEvalSelection(kunden_, code.bytes), 1);
  EXPECT_EQ(std::memcmp(copy.bytes, code.bytes, sizeof code.bytes), 0);
  EXPECT_EQ(ZemEvalSelection(0, code.bytes), -101);
  EXPECT_EQ(ZemEvalSelection(9, code.bytes), -101);

  EXPECT_EQ(ZemTokenizeSelection(kunden_, code.bytes, "Betrag > Fehlt"), 10);
  EXPECT_EQ(code.bytes[0], 0);
  EXPECT_EQ(ZemTokenizeSelection(kunden_, code.bytes, "Betrag >"), -41);
  EXPECT_EQ(ZemTokenizeSelection(8, code.bytes, "1"), -101);
}

TEST_F(ExprTest, DescriptionChecks) {
  EXPECT_EQ(ZemCheckStaticLink("$KUNDEN[Name]=$ORT[Name]"), 0);
  EXPECT_EQ(ZemCheckStaticLink("$KUNDEN[Name]"), -54);
  EXPECT_EQ(ZemCheckStaticLink("$KUNDEN[Name]=$FEHLT[Name]"), -58);

  EXPECT_EQ(ZemCheckIndexDescription(2, "Name,-Betrag"), 0);
  EXPECT_EQ(ZemCheckIndexDescription(2, "Fehlt"), -14);
  // The position in the text.
  EXPECT_EQ(ZemCheckIndexDescription(2, "(Betrag + Fehlt)"), 11);
  EXPECT_EQ(ZemCheckIndexDescription(3, "Name"), -17);

  EXPECT_EQ(ZemCheckFormat("Name:20 'aus' Wohnort.Name (Betrag * 2):10:2"), 0);
  EXPECT_EQ(ZemCheckFormat("Name + 1"), -45);
  EXPECT_LT(ZemCheckFormat("(Betrag +)"), 0);
  EXPECT_EQ(ZemCheckFormat("Name Fehlt"), -50);
}

TEST_F(ExprTest, ErrorCheckFlagFollowsTheDotCode) {
  EXPECT_EQ(ZemGetErrorCheck(), 0);
  Ctx().vars.lenientMode = true;
  EXPECT_EQ(ZemGetErrorCheck(), 1);
  Ctx().vars.lenientMode = false;
  EXPECT_EQ(ZemGetErrorCheck(), 0);
}

}  // namespace
}  // namespace zem
