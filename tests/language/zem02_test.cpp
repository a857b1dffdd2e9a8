/*
 * Builds token code with Code, runs it through Evaluate and checks the error, kind, value and end
 * position that come back, along with side effects on variables, records and the Vell stack. Mode
 * 3 runs the code and mode 0 only checks it, so several tests compare the two. The fixtures build
 * on each other: EvalTest resets the engine context and permits side effects, EvalTablesTest adds
 * two linked tables, and CallsTest adds a host callback that records its arguments. Engine state
 * is global, so whatever a test installs has to be gone before the next one starts.
 */
#include "engine/language/zem02.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostcmds.h"
#include "engine/language/vellexec.h"
#include "engine/language/zemvars.h"
#include "engine/storage/memo_files.h"
#include "eval_code.h"
#include "storage/records_tables.h"

namespace zem {
namespace {

using testing::Code;
using testing::EvalResult;
using testing::Evaluate;

// Operator tokens are single bytes in the code. These three have no printable character, unlike
// '+' or '*'.
constexpr uint8_t kAssign = 253, kMod = 153, kDiv = 154;

TVarValue Num(double d) {
  TVarValue v;
  v.kind = kValueNumber;
  v.number = d;
  return v;
}
TVarValue Txt(const char* t) {
  TVarValue v;
  v.kind = kValueText;
  v.text = ShortStr(t);
  return v;
}

std::string LastErrorText() {
  // Zeroed and larger than the size passed on, so the text is terminated even if all 100 bytes are
  // filled.
  char buf[128] = {};
  TakeLastError(buf, 100);
  return buf;
}

class EvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    // Must follow the reset. Without this permission an assignment is evaluated but stores
    // nothing.
    Ctx().hostProcs.sideEffectsAllowed = 1;
  }
  void TearDown() override {
    // Relations are closed before the context is reset, and also before a derived fixture's
    // temporary directory is destroyed.
    CloseRelationsFrom(1);
    ResetEngineContext();
  }

  // Returns the variable's number for use in token code. The name must be the one in the
  // declaration. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  int Var(const char* declaration, const char* name) {
    int pos = 1;
    EXPECT_EQ(DeclareVariables(ShortStr(declaration), pos, 0, false), 0);
    return FindVariable(ShortStr(name));
  }
  double Number(int v) {
    TVarValue out;
    ReadVariableValue(v, kRunMode, out);
    return out.number;
  }
  std::string Text(int v) {
    TVarValue out;
    ReadVariableValue(v, kRunMode, out);
    return out.text.str();
  }
};

TEST_F(EvalTest, ArithmeticKernels) {
  struct Case {
    uint8_t op;
    double a, b;
    bool ok;
    double result;
  };
  // Mod and Div round and saturate their operands to 32 bits but give a double. -1e12 becomes
  // -2147483648, and divided by -1 that is 2147483648, one more than a 32-bit integer holds.
  const Case cases[] = {
      {kMod, 7, 3, true, 1},
      {kMod, -7, 3, true, -1},  // the dividend's sign
      {kMod, 7, -3, true, 1},
      {kDiv, -7, 2, true, -3},  // toward zero
      {kDiv, 7.5, 2, true, 4},  // operands rounded first (ties to even: 8 / 2)
      {kMod, 7, 0, false, 0},
      {kDiv, 7, 0.4, false, 0},   // the divisor rounds to 0
      {kMod, 1e12, 10, true, 7},  // saturated at 2147483647
      {kDiv, -1e12, -1, true, 2147483648.0},
      {'*', 1e200, 1e200, false, 0},
      {'/', 1, 0, false, 0},
      {'/', 1e300, 1e-300, false, 0},
      {'/', 1, 4, true, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
    // Starts at -1, so a failing operation has to set the result to 0 itself to pass.
    double r = -1;
    bool ok = c.op == kMod   ? ModNumbers(c.a, c.b, r)
              : c.op == kDiv ? DivNumbers(c.a, c.b, r)
              : c.op == '*'  ? MultiplyNumbers(c.a, c.b, r)
                             : DivideNumbers(c.a, c.b, r);
    EXPECT_EQ(ok, c.ok);
    EXPECT_DOUBLE_EQ(r, c.result);
  }
  // A real error wins over -1, the mark for a value not known yet, and -1 wins over 0.
  EXPECT_EQ(CombineEvalErrors(-1, 44), 44);
  EXPECT_EQ(CombineEvalErrors(0, -1), -1);
  EXPECT_EQ(KindMismatchText(kValueText, kValueNumber), "STRING->REAL");
  // Kinds above kValueHostObject are all named OBJECT here, and 7 is no known kind.
  EXPECT_EQ(KindMismatchText(7, kValueHostObject + 5), "<Unknown type>->OBJECT");
}

TEST_F(EvalTest, OperatorsPrecedenceAndSuffixes) {
  struct Case {
    const char* name;
    Code code;
    uint8_t mode;
    int16_t error;
    int32_t kind;
    double number;
    // A null text in a case with an error means that only the error is compared; kind and number
    // of such a case are not looked at.
    const char* text;
  };
  // The pairs "run" and "check" show that arithmetic failures such as 7 Mod 0 are reported only at
  // run time. Check mode works with values that are not the real ones, so it must not refuse code
  // because of them.
  const Case cases[] = {
      {"1+2*3", Code().num(1).op('+').num(2).op('*').num(3), 3, 0, 3, 7, ""},
      {"(1+2)*3", Code().op('(').num(1).op('+').num(2).op(')').op('*').num(3), 3, 0, 3, 9, ""},
      {"10-4-3", Code().num(10).op('-').num(4).op('-').num(3), 3, 0, 3, 3, ""},
      {"-(2)*3", Code().op('-').op('(').num(2).op(')').op('*').num(3), 3, 0, 3, -6, ""},
      {"7 Mod 0 run", Code().num(7).op(kMod).num(0), 3, 43, 3, 0, ""},
      {"7 Mod 0 check", Code().num(7).op(kMod).num(0), 0, 0, 3, 0, ""},
      {"overflow run", Code().num(1e200).op('*').num(1e200), 3, 43, 3, 0, ""},
      {"overflow check", Code().num(1e200).op('*').num(1e200), 0, 0, 3, 0, ""},
      {"text+text", Code().text("ab").op('+').text("cd"), 3, 0, 1, 0, "abcd"},
      {"text+number", Code().text("ab").op('+').num(1), 3, 44, 1, 0, nullptr},
      {"text-text", Code().text("ab").op('-').text("cd"), 3, 44, 1, 0, nullptr},
      {"sign before text", Code().op('-').text("x"), 3, 42, 0, 0, nullptr},
      {"round 2", Code().num(2.345).ops({';', 'C', 2}), 3, 0, 3, 2.35, ""},
      // At most ten decimals: more than the number's text shows, so nothing changes.
      {"round 12 -> 10", Code().num(2.12345678915).ops({';', 'C', 12}), 3, 0, 3, 2.12345678915, ""},
      {"substring start 3", Code().text("abcdef").op('[').num(3).op(']'), 3, 0, 1, 0, "c"},
      {"substring 3,2", Code().text("abcdef").op('[').num(3).op(',').num(2).op(']'), 3, 0, 1, 0,
       "cd"},
      {"substring past end", Code().text("ab").op('[').num(5).op(']'), 3, 0, 1, 0, ""},
      {"missing operand", Code().num(1).op('+'), 3, 41, 3, 0, nullptr},
      {"missing )", Code().op('(').num(1), 3, 56, 3, 0, nullptr},
      {"unknown token", Code().op(99), 3, 45, 0, 0, nullptr},
      {"truncated double", Code().op('@').op(1), 3, 41, 0, 0, nullptr},
      {"relation 0", Code().field(0, 1), 3, 58, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvalResult r = Evaluate(c.code, c.mode);
    EXPECT_EQ(r.error, c.error);
    if (c.error != 0 && c.text == nullptr) continue;
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == kValueText)
      EXPECT_EQ(r.text, c.text);
    else
      EXPECT_NEAR(r.number, c.number, 1e-12);
  }
  // A run-time error is the last error too, with its message.
  Evaluate(Code().num(7).op(kMod).num(0));
  // The literal is split after the escape because a hexadecimal escape takes in all hex digits
  // that follow, and the "be" of the next part would belong to it.
  EXPECT_EQ(LastErrorText(),
            "Real-\xDC"
            "berlauf");
}

TEST_F(EvalTest, ChoiceEvaluatesOnlyTheSelectedAlternative) {
  int hits = Var("hits: REAL", "hits");
  // Each alternative counts its evaluation in hits and yields its number.
  auto alternative = [&](int k) {
    // An assignment yields the assigned value, so the code reads (hits := hits + 1) * 0 + k: it
    // adds one to the counter and results in k alone.
    return Code()
        .op('(')
        .var(hits)
        .op(kAssign)
        .var(hits)
        .op('+')
        .num(1)
        .op(')')
        .op('*')
        .num(0)
        .op('+')
        .num(k);
  };
  struct Case {
    double selector;
    double result;
  };
  // A selector outside 1 to 3 takes the last alternative, also when it is 0 or negative.
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{0, 3}, Case{4, 3}, Case{-2, 3}}) {
    SCOPED_TRACE(c.selector);
    SetVariable(hits, Num(0));
    // The addition behind the choice shows that evaluation goes on after the last alternative,
    // whichever one was taken: selector 1 gives 1 + 100.
    Code code =
        Code()
            .choice(Code().num(c.selector), {alternative(1), alternative(2), alternative(3)})
            .op('+')
            .num(100);
    EvalResult r = Evaluate(code);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.number, 100 + c.result);
    // Exactly 1: the skipped alternatives must not run even though their values would be thrown
    // away.
    EXPECT_EQ(Number(hits), 1);
  }
  // The position table as the tokenizer learns it (token 214 in check mode).
  Code positions = Code().op(214).num(1).op(',').text("a").op(',').num(22);
  EvalResult r = Evaluate(positions, 0);
  EXPECT_EQ(r.error, 0);
  // The table comes back as a text with one byte for each of the three arguments.
  EXPECT_EQ(r.text, std::string({char(4), char(8), char(10)}));
}

TEST_F(EvalTest, NLoopRunsItsBodyForEveryCounterValue) {
  int i = Var("i: REAL", "i");
  int sum = Var("summe: REAL", "summe");
  // The arguments are the counter variable, its last value, and then two assignments that are both
  // run on each pass. The counter starts at 0, so a last value of 3 means four passes.
  Code body = Code()
                  .var(i)
                  .op(',')
                  .num(3)
                  .op(',')
                  .var(sum)
                  .op(kAssign)
                  .var(sum)
                  .op('+')
                  .var(i)
                  .op(',')
                  .var(sum)
                  .op(kAssign)
                  .var(sum)
                  .op('+')
                  .num(100);
  EvalResult r = Evaluate(Code().nloop(body));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.number, 3);
  // 6 from the counter values and 400 from the second assignment, 406 in all.
  EXPECT_EQ(Number(sum), 0 + 1 + 2 + 3 + 4 * 100);  // four passes, counter 0 to 3
  EXPECT_EQ(Number(i), 3);

  // Check mode runs the body once and writes nothing.
  SetVariable(sum, Num(0));
  r = Evaluate(Code().nloop(body), 0);
  // Zero or below: -1 only says that the value is not known while checking and is no error.
  EXPECT_LE(r.error, 0);
  EXPECT_EQ(Number(sum), 0);

  // While tokenizing, the arguments follow the token directly.
  Code inline_ = Code().op(215).add(body);
  r = Evaluate(inline_, 0);
  EXPECT_LE(r.error, 0);
  EXPECT_EQ(r.kind, kValueNumber);
  // Positions count from 1, so after a complete reading the position is one past the last byte.
  EXPECT_EQ(r.position, inline_.bytes().size() + 1);

  r = Evaluate(Code().nloop(Code().num(1).op(',').num(3)));
  // The first argument has to be a variable, since the loop stores the counter in it; a plain
  // number is refused.
  EXPECT_EQ(r.error, 89);
}

TEST_F(EvalTest, VariablesAndArrays) {
  int x = Var("x: STRING", "x");
  // The right side is evaluated to its end before it is stored, so x gets the joined text and not
  // just "neu".
  EvalResult r = Evaluate(Code().var(x).op(kAssign).text("neu").op('+').text("!"));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.text, "neu!");
  EXPECT_EQ(Text(x), "neu!");

  // Without the permission for side effects nothing is written.
  Ctx().hostProcs.sideEffectsAllowed = 0;
  Evaluate(Code().var(x).op(kAssign).text("nicht"));
  EXPECT_EQ(Text(x), "neu!");
  Ctx().hostProcs.sideEffectsAllowed = 1;

  TVarValue pi = Num(3.14);
  ASSERT_EQ(DefineConstant(ShortStr("PI"), pi), 0);
  EXPECT_EQ(Evaluate(Code().var(FindVariable(ShortStr("PI"))).op(kAssign).num(3)).error, 125);
  // Constants and system variables refuse assignment with the same error.
  EXPECT_EQ(Evaluate(Code().var(kSysVarToday).op(kAssign).num(3)).error, 125);

  // Lenient mode stores despite an error and leaves the error in "Fehler".
  int y = Var("y: REAL", "y");
  Ctx().vars.lenientMode = true;
  r = Evaluate(Code().var(y).op(kAssign).num(5).op(kMod).num(0));
  EXPECT_EQ(r.error, 0);
  // The error of 5 Mod 0 moves from the result to system variable 1, and the evaluation itself
  // reports 0.
  EXPECT_EQ(SystemVariableNumber(1), 43);
  Ctx().vars.lenientMode = false;

  // The numbers are the highest valid indexes and counting starts at 0. REAL[2, 3] therefore has 3
  // by 4 elements, and t has an element 4.
  int a = Var("a: REAL[2, 3]", "a");
  int t = Var("t: STRING[4]", "t");
  int b = Var("b: TBITS[20]", "b");
  // An element is coded as token 251, the variable's number, the count of indexes, and the indexes
  // in brackets with commas between them.
  auto element = [](int v, std::initializer_list<int> idx) {
    Code c = Code().op(251).i16(v).op(uint8_t(idx.size())).op('[');
    bool first = true;
    for (int k : idx) {
      if (!first) c.op(',');
      c.num(k);
      first = false;
    }
    return c.op(']');
  };
  EXPECT_EQ(Evaluate(element(a, {1, 2}).op(kAssign).num(12)).error, 0);
  r = Evaluate(element(a, {1, 2}).op('+').num(1));
  EXPECT_EQ(r.number, 13);
  EXPECT_EQ(Evaluate(element(a, {0, 0})).number, 0);
  // The first index may be 2 at most; 3 is reported as out of range and does not run on into other
  // elements.
  EXPECT_EQ(Evaluate(element(a, {3, 0})).error, 81);
  EXPECT_EQ(Evaluate(element(a, {1, 1}).op(kAssign).text("x")).error, 44);
  EXPECT_EQ(Evaluate(element(t, {4}).op(kAssign).text("vier")).error, 0);
  r = Evaluate(element(t, {4}));
  EXPECT_EQ(r.kind, kValueText);
  EXPECT_EQ(r.text, "vier");
  EXPECT_EQ(Evaluate(element(t, {2})).text, "");  // never assigned
  EXPECT_EQ(Evaluate(element(b, {17}).op(kAssign).num(5)).error, 0);
  // A bit stores only whether the value was zero, so the 5 reads back as 1. The neighbour at 16
  // must stay 0.
  EXPECT_EQ(Evaluate(element(b, {17})).number, 1);
  EXPECT_EQ(Evaluate(element(b, {16})).number, 0);
  EXPECT_EQ(Evaluate(element(a, {1, 2}).op(',')).error, 0);  // the caller sees the ','
  // The token announces two indexes and only one follows, so the missing comma is a syntax error.
  EXPECT_EQ(Evaluate(Code().op(251).i16(a).op(2).op('[').num(1).op(']')).error, 56);

  Ctx().vars.lenientMode = true;
  // An index out of range is treated like the arithmetic error above: the caller sees 0 and the
  // code 81 lands in system variable 1.
  r = Evaluate(element(a, {9, 9}).op(kAssign).num(1));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(SystemVariableNumber(1), 81);
}

TEST_F(EvalTest, ExpressionVariablesAndStatisticsAreReadAsValues) {
  int x = Var("x: REAL", "x");
  SetVariable(x, Num(4));
  TVarValue expr;
  expr.kind = kVarKindExpression;
  // The variable holds token code as its text. Each read evaluates it with the current x: 4 * 10,
  // and 42 with the 2 added outside.
  expr.text = Code().var(x).op('*').num(10).str();
  int e = Var("e: REAL", "e");
  SetVariable(e, expr);
  EvalResult r = Evaluate(Code().var(e).op('+').num(2));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.number, 42);

  // An expression variable that reads itself ends with an error, not with the
  // machine stack.
  int self = Var("selbst: REAL", "selbst");
  expr.text = Code().var(self).op('+').num(1).str();
  SetVariable(self, expr);
  EXPECT_EQ(Evaluate(Code().var(self)).error, 60);
  // The depth limit that stops the self-reading variable must still let 120 nested parentheses
  // through.
  Code deep;
  for (int k = 0; k < 120; ++k) deep.op('(');
  deep.num(1);
  for (int k = 0; k < 120; ++k) deep.op(')');
  EXPECT_EQ(Evaluate(deep).number, 1);

  // The key is a byte for the kind of statistic, a zero byte and the code of the expression to
  // collect. It is built from an initializer list because a character pointer would end at the
  // zero byte.
  ShortStr key = ShortStr(std::string({char(kStatSum), char(0)}) + Code().var(x).bytes());
  int s = CreateVariable(key, true, true, 0, 0, kVarKindReal, false, false);
  ASSERT_GT(s, 0);
  // Each update adds the current value of x, so two updates give 4 + 4.
  UpdateStatistics(0);
  UpdateStatistics(0);
  EXPECT_EQ(Evaluate(Code().var(s)).number, 8);
}

// The fixture tables: KUNDEN (1 Nr, 2 Name, 3 Ort, 4 Notiz memo) and BESTELL
// (1 Nr, 2 Kunde -> KUNDEN, 3 Betrag, nullable, 4 Text).
class EvalTablesTest : public EvalTest {
 protected:
  // The rights apply to KUNDEN alone; BESTELL is opened with the default ones.
  void Open(int16_t kundenRights = kAllRights) {
    auto k = testing::KundenLayout();
    std::string kp = dir_.File("KUNDEN.DAT");
    ASSERT_EQ(testing::CreateTestTable(*k, kp), 0);
    auto b = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                    {"Kunde(KUNDEN)", kFieldLink, 3, 10},
                                    {"Betrag", uint8_t(kFieldFloat | kFlagNullable), 8, 0x92},
                                    {"Text", kFieldString, 10, 10}});
    SetKeyPart(b->idKeyDescription.data(), 1, {4, 11, kFieldString});
    b->hasAutoNumber = 1;
    b->autoNumberField = 1;
    b->autoNumberCounter = 1;
    std::string bp = dir_.File("BESTELL.DAT");
    ASSERT_EQ(testing::CreateTestTable(*b, bp), 0);
    int16_t error = 0;
    kunden = testing::OpenTestTable(kp, error, "", 0, kundenRights);
    bestell = testing::OpenTestTable(bp, error);
    ASSERT_EQ(error, 0);
    // Links are resolved once both tables are open, since BESTELL names KUNDEN as its target.
    ResolveRelationLinks(1);
    ASSERT_EQ(testing::AppendKunde(kunden, "Anna", "Bonn"), 0);
    ASSERT_EQ(testing::AppendKunde(kunden, "Bert", "Celle"), 0);
    // The buffer is cleared first so that fields not set here are empty, Betrag among them. The
    // automatic number must be in place before the record is appended.
    ClearRecordBuffer(bestell);
    testing::PutNumber(bestell, 2, 2);  // Bert
    AssignAutoNumber(bestell);
    ASSERT_EQ(AppendRelationRecord(bestell, true, 0), 0);
  }

  testing::TempDir dir_;
  int kunden = 0, bestell = 0;
};

TEST_F(EvalTablesTest, FieldsAreReadAndAssigned) {
  Open();
  // Setting the record number alone loads nothing. Field access works on the record buffer, which
  // the read below fills.
  Relation(kunden)->currentRecord = 1;
  ReadCurrentRecord(kunden);
  EvalResult r = Evaluate(Code().field(kunden, 2).op('+').text(" aus ").op('+').field(kunden, 3));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.text, "Anna aus Bonn");
  EXPECT_EQ(r.status, 1);

  // Check mode: the field's kind and -1, so a type error later is still found.
  r = Evaluate(Code().field(kunden, 2), 0);
  EXPECT_EQ(r.error, -1);
  EXPECT_EQ(r.kind, kValueText);
  // Checking knows the kind of the field though not its value, which is enough to refuse text plus
  // number.
  EXPECT_EQ(Evaluate(Code().field(kunden, 2).op('+').num(1), 0).error, 44);
  EXPECT_EQ(Evaluate(Code().field(9, 2)).error, 58);

  // Assignments: a text, a number into a text field, a number field.
  EXPECT_EQ(Evaluate(Code().field(kunden, 3).op(kAssign).text("Dessau")).error, 0);
  EXPECT_EQ(testing::GetText(kunden, 3), "Dessau");
  EXPECT_EQ(Evaluate(Code().field(kunden, 3).op(kAssign).num(12.5)).error, 0);
  // A number stored in a text field is converted to its text.
  EXPECT_EQ(testing::GetText(kunden, 3), "12.5");

  // An empty nullable number sets the null-read flag for the caller.
  Relation(bestell)->currentRecord = 1;
  ReadCurrentRecord(bestell);
  r = Evaluate(Code().field(bestell, 3).op('+').num(1));
  // The empty number counts as 0 in the sum, giving 1. Only the flag tells the caller that the
  // field was empty.
  EXPECT_EQ(r.number, 1);
  EXPECT_TRUE(Ctx().fieldAccess.lastFieldValueIsNull);
  EXPECT_EQ(Evaluate(Code().field(bestell, 3).op(kAssign).num(9.5)).error, 0);
  // Read once more because the flag describes the last field read.
  Evaluate(Code().field(bestell, 3));
  EXPECT_FALSE(Ctx().fieldAccess.lastFieldValueIsNull);
}

// The evaluator reads number fields, and text fields of tables of version 2,
// straight into its value; every other field through the typed read. Both must
// give what the typed read gives, on any bytes a record may hold (text lengths beyond the
// stored part, indicator bytes, fields that are not stored), and the same null
// flags.
TEST_F(EvalTest, FieldReadsGiveWhatTheTypedReadGives) {
  testing::TempDir dir;
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(84);
  for (int16_t version : {1, 2}) {
    auto layout =
        testing::MakeTable(version, {{"Text", kFieldString, 10, 10},
                                     {"Zeichen", kFieldChar, 0, 1},
                                     {"Ganz", kFieldInteger, 1, 6},
                                     {"Betrag", uint8_t(kFieldFloat | kFlagNullable), 8, 0x92},
                                     {"Klein", kFieldByte, 0, 3},
                                     {"JaNein", kFieldYesNo, 0, 1},
                                     {"Datum", kFieldDate, 3, 10},
                                     {"Auswahl", kFieldEnum, 0, 3},
                                     {"Zeit", kFieldTime, 1, 5},
                                     {"Leer", uint8_t(kFieldInteger | kFlagNullable), 2, 6},
                                     {"Ohne", kFieldString, 10, 0},
                                     {"Kurz", kFieldString, 2, 2}});
    std::string path = dir.File("TYPEN" + std::to_string(version) + ".DAT");
    ASSERT_EQ(testing::CreateTestTable(*layout, path), 0);
    int16_t error = 0;
    int h = testing::OpenTestTable(path, error);
    ASSERT_EQ(error, 0);
    TZemTable& t = *Relation(h);
    for (int round = 0; round < 64; ++round) {
      // Every other round half the bytes 0: empty numbers, null indicators.
      for (uint8_t& b : t.recordBuffer) b = round % 2 == 0 && random() % 2 ? 0 : uint8_t(random());
      if (round % 2) t.recordBuffer[0] = uint8_t(round % 12);  // lengths within the stored part
      for (int n = 1; n <= t.fieldCount; ++n) {
        SCOPED_TRACE("version " + std::to_string(version) + ", round " + std::to_string(round) +
                     ", field " + std::to_string(n));
        EvalResult r = Evaluate(Code().field(h, n));
        // Both flags are copied now, because the typed read below sets the same context fields
        // again.
        bool nullable = Ctx().fieldAccess.lastFieldValueNullable;
        bool isNull = Ctx().fieldAccess.lastFieldValueIsNull;
        TFieldValue v;
        int kind = GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
        EXPECT_EQ(r.error, 0);
        // An assertion, since the kind decides which member of the result is compared next.
        ASSERT_EQ(r.kind, kind);
        if (kind == kValueText) {
          EXPECT_EQ(r.text, v.text.str());
        } else {
          // Compared bit by bit: random bytes can form a NaN, which is unequal even to itself, and
          // == would not tell -0 from 0.
          EXPECT_EQ(std::memcmp(&r.number, &v.number, sizeof(double)), 0)
              << r.number << " / " << v.number;
        }
        EXPECT_EQ(nullable, Ctx().fieldAccess.lastFieldValueNullable);
        EXPECT_EQ(isNull, Ctx().fieldAccess.lastFieldValueIsNull);
      }
      // A text field cut by a substring and joined, as a host's expression does.
      EvalResult joined =
          Evaluate(Code().field(h, 1).op('[').num(2).op(',').num(3).op(']').op('+').field(h, 12));
      TFieldValue a, b;
      GetFieldTyped(1, t.recordBuffer.data(), t.Fields(), t.version, a);
      GetFieldTyped(12, t.recordBuffer.data(), t.Fields(), t.version, b);
      // Substring positions count from 1, so start 2 and length 3 is substr(1, 3). The size test
      // avoids the exception that substr throws for an empty text.
      std::string want = a.text.str().size() >= 2 ? a.text.str().substr(1, 3) : "";
      // A joined text is cut at 255 characters.
      EXPECT_EQ(joined.text, (want + b.text.str()).substr(0, 255));
    }
    // Closed before the next version's table is opened, since the handle is used no further.
    CloseRelationsFrom(h);
  }
}

// BESTELL.Kunde -> KUNDEN.Name
Code KundenName(int bestell, int kunden) {
  // The path token is followed by the byte 1, the starting relation with its link field 2, and the
  // target relation with the field wanted there.
  return Code().op(254).op(1).op(uint8_t(bestell)).i16(2).op(uint8_t(kunden)).i16(2);
}

TEST_F(EvalTablesTest, LinkPathReadsAndRewritesTheLinkedRecord) {
  Open();
  Relation(bestell)->currentRecord = 1;
  ReadCurrentRecord(bestell);
  // KUNDEN stands on Anna while the link leads to Bert in record 2, so reading the current buffer
  // by mistake would show.
  Relation(kunden)->currentRecord = 1;
  ReadCurrentRecord(kunden);
  EvalResult r = Evaluate(KundenName(bestell, kunden));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.text, "Bert");
  EXPECT_EQ(Relation(kunden)->currentRecord, 1);  // the path's state is restored

  r = Evaluate(KundenName(bestell, kunden).op(kAssign).text("Berta"));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(Relation(kunden)->currentRecord, 1);
  // Record 2 is loaded again so that the new name comes from the table and not from a buffer left
  // by the path.
  Relation(kunden)->currentRecord = 2;
  ReadCurrentRecord(kunden);
  EXPECT_EQ(testing::GetText(kunden, 2), "Berta");
}

TEST_F(EvalTablesTest, LinkPathAssignmentNeedsTheEditRight) {
  // All rights but the one to edit, so reading through the link works and only the assignment is
  // refused.
  Open(int16_t(kAllRights & ~kRightEdit));
  Relation(bestell)->currentRecord = 1;
  ReadCurrentRecord(bestell);
  EvalResult r = Evaluate(KundenName(bestell, kunden).op(kAssign).text("Berta"));
  EXPECT_EQ(r.error, 87);
  Relation(kunden)->currentRecord = 2;
  ReadCurrentRecord(kunden);
  // Reading the record again shows that the refused assignment left nothing behind in the table.
  EXPECT_EQ(testing::GetText(kunden, 2), "Bert");
}

// Calls out --------------------------------------------------------------------------------

struct HostLog {
  std::vector<std::string> entries;  // "type:value" of entries 0..3
  int calls = 0;
  int16_t answer = 0;
  double result = 42;
  std::string fullText;  // entry 2's text, whole
};
// The host callback is a plain function without a user pointer, so it reaches the log through this
// global. CallsTest sets it and clears it again.
HostLog* gHost = nullptr;

std::string EntryText(const ZemArgEntry& e) {
  switch (e.type) {
    case 'R': {
      double d;
      // The value is an untyped address whose meaning depends on the type letter; the bytes are
      // copied instead of dereferenced through a cast.
      std::memcpy(&d, e.value, 8);
      return "R:" + std::to_string(d);
    }
    case 'I': {
      int32_t i;
      std::memcpy(&i, e.value, 4);
      return "I:" + std::to_string(i);
    }
    case 'S':
      return "S:" + std::string(static_cast<const char*>(e.value));
    default:
      return std::string(1, e.type);
  }
}

int16_t RecordingExec(int16_t group, int16_t command, ZemArgEntry* args) {
  gHost->calls++;
  // The entries are logged before the answer goes into entry 0, so the log shows what the engine
  // passed. The block must have at least four entries.
  gHost->entries.clear();
  for (int i = 0; i < 4; ++i) gHost->entries.push_back(EntryText(args[i]));
  if (args[2].type == 'S') gHost->fullText = static_cast<const char*>(args[2].value);
  if (args[0].type == 'R') std::memcpy(args[0].value, &gHost->result, 8);
  // Entry 0 is the result and the parameters start at entry 2, so the parameter with index 3 is
  // entry 5.
  if (command == kCommandWithInputAt3) std::strcpy(static_cast<char*>(args[5].value), "vom Host");
  return gHost->answer;
}

class CallsTest : public EvalTablesTest {
 protected:
  void SetUp() override {
    EvalTablesTest::SetUp();
    gHost = &host;
    SetHostExecProc(RecordingExec);
  }
  // The libraries are released while the engine context is still alive; the base class resets it
  // afterwards.
  void TearDown() override {
    gHost = nullptr;
    ReleaseExternalLibraries();
    EvalTablesTest::TearDown();
  }
  // A host command token: 230 number mandatory letters.
  static Code Command(int number, int mandatory, const std::string& letters) {
    // After the number come the count of parameters that must be given, the length of the letter
    // text and the letters. The first letter is the result; after it each parameter takes two
    // characters, a blank or V for by reference, and then its type.
    Code c = Code().op(230).i16(number).op(uint8_t(mandatory)).op(uint8_t(letters.size()));
    for (char ch : letters) c.op(uint8_t(ch));
    return c;
  }
  HostLog host;
};

TEST_F(CallsTest, HostCommandBlockWithAnOmittedOptionalParameter) {
  EvalResult r = Evaluate(Command(10, 1, "R S R").op('(').text("eins").op(')').op('+').num(1));
  EXPECT_EQ(r.error, 0);
  // The host's 42 plus the 1 behind the call.
  EXPECT_EQ(r.number, 43);
  ASSERT_EQ(host.calls, 1);
  // The omitted real parameter is still passed, as 0, so the host always finds the full block.
  EXPECT_EQ(host.entries,
            (std::vector<std::string>{"R:0.000000", "R:0.000000", "S:eins", "R:0.000000"}));
  // Each call has to give back all it pushed, on success as well as on failure.
  EXPECT_EQ(VellStack().Used(), 0);

  // No "(" before a mandatory parameter.
  r = Evaluate(Command(10, 1, "R S R"));
  EXPECT_EQ(r.error, 56);
  EXPECT_EQ(LastErrorText(), "( erwartet");
  // A wrong kind, found while pushing: nothing is called, the stack is cut back.
  r = Evaluate(Command(10, 2, "R S R").op('(').text("a").op(',').text("b").op(')'));
  EXPECT_EQ(r.error, 44);
  EXPECT_EQ(LastErrorText(),
            "Typen stimmen nicht \xFC"
            "berein: STRING->REAL");
  // Still the one call from the start: an argument of the wrong kind is found before the host is
  // reached.
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(VellStack().Used(), 0);
  // Check mode calls nothing and yields the default.
  r = Evaluate(Command(10, 1, "R S R").op('(').text("eins").op(')'), 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.number, 0);
  EXPECT_EQ(host.calls, 1);
}

int16_t HostMessage(int16_t code, char* buffer, int32_t size) {
  CopyToCallerBuffer("Host sagt " + std::to_string(code), buffer, size);
  return 0;
}

TEST_F(CallsTest, HostAnswersBecomeEngineErrors) {
  Ctx().common.getUserErrMsg = HostMessage;
  // The host answers with negative codes and the engine reports them without the sign. For -5 the
  // message is the engine's own; for -1002 it is fetched from the host, which gets the negative
  // code.
  host.answer = -5;
  EXPECT_EQ(Evaluate(Command(10, 0, "R")).error, 5);
  EXPECT_EQ(LastErrorText(), "Fehler bei Indexl\xF6schung");
  host.answer = -1002;
  EXPECT_EQ(Evaluate(Command(10, 0, "R")).error, 1002);
  EXPECT_EQ(LastErrorText(), "Host sagt -1002");
  // Without a host the default answers -1001.
  SetHostExecProc(nullptr);
  EXPECT_EQ(Evaluate(Command(10, 0, "R")).error, 1001);
}

TEST_F(CallsTest, InputCommandsWriteBackVariableOne) {
  // Set beforehand so that the final check can tell the host's answer from the old value.
  SetVariable(1, Txt("Eingabe"));
  // Command 84 with an absent text at index 3: the host sees variable 1 and
  // its answer goes back there.
  EvalResult r =
      Evaluate(Command(kCommandWithInputAt3, 1, "R R R R S").op('(').num(1).op(',').num(2).op(')'));
  EXPECT_EQ(r.error, 0);
  TVarValue v;
  ReadVariableValue(1, kRunMode, v);
  EXPECT_EQ(v.text, "vom Host");
}

TEST_F(CallsTest, MemoFieldPassedWholeToATextParameter) {
  Open();
  TZemTable& t = *Relation(kunden);
  t.currentRecord = 1;
  ReadCurrentRecord(kunden);
  TLineNode* lines = nullptr;
  // Together 350 characters, more than the 255 that an ordinary text value holds, so cutting
  // anywhere on the way would show.
  std::string long1(200, 'a'), long2(150, 'b');
  AppendLineNode(lines, long1, 0);
  AppendLineNode(lines, long2, 0);
  int32_t b = 0;
  ASSERT_EQ(WriteMemo(kunden, 4, b, lines), 0);
  // WriteMemo returns the block number in b, and the record must hold it before the field can lead
  // to the lines.
  PutMemoFieldBlock(t, 4, b);

  EvalResult r = Evaluate(Command(10, 1, "R S R").op('(').field(kunden, 4).op(')'));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(host.fullText, long1 + "\r\n" + long2 + "\r\n");
  // Inside a longer expression only ',' or ')' may follow the field.
  r = Evaluate(Command(10, 1, "R S R").op('(').field(kunden, 4).op('+').text("x").op(')'));
  EXPECT_EQ(r.error, 56);
}

TEST_F(CallsTest, ExternalProcedureChangesByReferenceVariables) {
  std::string lib = std::string(ZEM_HELPERS_DIR) + "/zemextlib.so";
  // Read in pairs after the result: a text, a real, an integer, then a real and an integer by
  // reference. The call has to give its arguments in this order.
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(lib), ShortStr("Mix"), ShortStr("R S R IVRVI")));
  int rr = Var("rr: REAL", "rr");
  int ri = Var("ri: REAL", "ri");
  SetVariable(rr, Num(1));
  SetVariable(ri, Num(21));
  CallableInfo mix = FindCallableByName(ShortStr("Mix"));
  Code call = Code()
                  .op(231)
                  .i16(mix.number)
                  .op('(')
                  .text("vier")
                  .op(',')
                  .num(0.5)
                  .op(',')
                  .num(10)
                  .op(',')
                  .var(rr)
                  .op(',')
                  .var(ri)
                  .op(')');
  EvalResult r = Evaluate(call);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.number, 4 + 0.5 + 10);
  // By-reference values are copied back to their variables after the call: rr goes from 1 to 2.5
  // and ri from 21 to 42.
  EXPECT_EQ(Number(rr), 2.5);
  EXPECT_EQ(Number(ri), 42);
  // A by-reference parameter needs a variable.
  Code bad = Code()
                 .op(231)
                 .i16(mix.number)
                 .op('(')
                 .text("vier")
                 .op(',')
                 .num(0.5)
                 .op(',')
                 .num(10)
                 .op(',')
                 .num(1)
                 .op(',')
                 .var(ri)
                 .op(')');
  EXPECT_EQ(Evaluate(bad).error, 56);
  // The refusal comes at the fourth argument, when three are already pushed, and these have to be
  // removed again.
  EXPECT_EQ(VellStack().Used(), 0);
}

TEST_F(CallsTest, RegisteredFunctionsAnswerThroughTheirBlock) {
  // ASSIGNED(object), SETNUMBERFORMATS(separator, date, time) with a refused
  // format: its outcome -1 is no error.
  EvalResult r = Evaluate(Code().op(232).i16(6).op('(').num(0).op(')'));
  EXPECT_EQ(r.error, 0);
  // Handle 0 counts as not assigned, and 17 below as assigned.
  EXPECT_EQ(r.number, 0);
  r = Evaluate(Code().op(232).i16(6).op('(').num(17).op(')'));
  EXPECT_EQ(r.number, 1);
  r = Evaluate(Code().op(232).i16(7).op('(').num(0).op(',').num(3).op(',').num(0).op(')'));
  EXPECT_EQ(r.error, 0);
  // The function yields no value at all, which is a kind of its own and not a 0.
  EXPECT_EQ(r.kind, kValueNone);
}

// A host with two classes: the global object (1000) has the method Child
// returning an object of class 1500, which has the text property Name.
int16_t MemberInfo(int16_t classId, uint16_t member, ZemMemberInfo* info) {
  // Cleared first, so whatever is not set below reads as zero or as an empty text.
  std::memset(info, 0, sizeof *info);
  if (classId == 1000 && member == 1) {
    // A result type of 1500 is itself a class, which is what lets the chain go on behind the
    // method.
    info->resultType = 1500;
    std::strcpy(info->paramText, "O R");
    return 0;
  }
  if (classId == 1500 && member == 2) {
    info->kind = 1;
    info->resultType = 2;
    return 0;
  }
  // Any other pair of class and member is unknown; the evaluator reports this answer as error 3.
  return -3;
}
int16_t CallMethod(int16_t object, int16_t member, ZemArgEntry* args) {
  // With the argument 2 and the object 1000 this gives 7 + 2 + 1000 - 1000 = 9. A wrong argument
  // or object would change the handle.
  double handle = 7 + ValueNumber(static_cast<uint8_t*>(args[2].value)) + object - 1000;
  std::memcpy(args[0].value, &handle, 8);
  return 0;
}
int16_t GetProperty(int16_t object, int16_t member, ZemArgEntry* args) {
  std::string name = "Objekt " + std::to_string(object);
  std::strcpy(static_cast<char*>(args[0].value), name.c_str());
  return 0;
}

TEST_F(CallsTest, MethodReturningAnObjectContinuesTheMemberChain) {
  InstallDispatchProcs(nullptr, MemberInfo, GetProperty, nullptr, CallMethod);
  Code chain =
      Code().op(184).i16(1000).op('.').op(183).i16(1).op('(').num(2).op(')').op('.').op(182).i16(2);
  EvalResult r = Evaluate(chain);
  EXPECT_EQ(r.error, 0);
  // The handle 9 returned by the method became the object whose property was read.
  EXPECT_EQ(r.text, "Objekt 9");
  // A member of a number is refused.
  EXPECT_EQ(Evaluate(Code().num(1).op('.').op(182).i16(2)).error, 126);
  // An unknown member: the host's answer.
  EXPECT_EQ(Evaluate(Code().op(184).i16(1000).op('.').op(182).i16(9)).error, 3);
}

// The callback evaluates an expression of its own in the middle of the outer one.
int16_t NestedExec(int16_t, int16_t, ZemArgEntry* args) {
  // The inner evaluation uses the same registers as the outer one, which must be saved before the
  // callback and restored after it.
  testing::EvalResult inner = Evaluate(Code().num(2).op('*').num(3));
  std::memcpy(args[0].value, &inner.number, 8);
  return 0;
}

TEST_F(CallsTest, EvaluationFromAHostCallbackLeavesTheOuterIntact) {
  SetHostExecProc(NestedExec);
  Code code =
      Code().num(1).op('+').op('(').add(Command(10, 0, "R")).op('*').num(10).op(')').op('-').num(1);
  EvalResult r = Evaluate(code);
  EXPECT_EQ(r.error, 0);
  // The callback yields 6, so the outer code is 1 + (6 * 10) - 1. The values on both sides of the
  // call show that the pending operators survived.
  EXPECT_EQ(r.number, 60);
  EXPECT_EQ(r.position, code.bytes().size() + 1);
}

void UnknownGroup(uint8_t, uint8_t) {
  ExecuteSystemFuntion(234);
}

TEST_F(CallsTest, UnknownGroupIsAnInternalErrorAndTheStateIsRestored) {
  // Installed directly in the table of groups, so that token 201 leads to the function above.
  Ctx().eval.procs.groups[201] = UnknownGroup;
  Code code = Code().num(1).op('+').op(201).op(5).i16(1);
  EXPECT_THROW(Evaluate(code), EAssertionFailed);
  // The registers must be restored on the way out of an exception too, or the next evaluation
  // would start from this code.
  EXPECT_EQ(Ctx().eval.regs.code, nullptr);
  EXPECT_EQ(VellStack().Used(), 0);
  // A stack overflow while pushing leaves the stack at its mark too.
  TStack& stack = VellStack();
  while (stack.Used() < TStack::kCapacity - 300) stack.PushReal(0);
  // At most 300 units are free now, too few for the two texts of the command. The mark to return
  // to is this level and not an empty stack.
  int32_t used = stack.Used();
  EXPECT_THROW(Evaluate(Command(10, 2, "R S S").op('(').text("a").op(',').text("b").op(')')),
               EVellStackOverflow);
  EXPECT_EQ(stack.Used(), used);
  // A group without its functions yet stops with a clear error.
  EXPECT_EQ(Evaluate(Code().op(203).op(1)).error, 52);
}

// Program procedures: F(n) = Choice(n, 1, n * F(n - 1)) run by a stand-in of
// the statement interpreter that evaluates the body's code.
std::map<int32_t, ShortStr>* gBodies = nullptr;
int16_t RunBody(int32_t entry, uint8_t* result) {
  // The entry number picks the code to run. A nested call comes back into this function, so the
  // recursion passes through the evaluator at each level.
  testing::EvalResult r = Evaluate((*gBodies)[entry]);
  SetValueNumber(result, r.number);
  return r.error;
}

TEST_F(CallsTest, ProgramProcedureCallsItselfWithItsOwnParameters) {
  int p = 0;
  ASSERT_EQ(DeclareProcedure(ShortStr("F(n: REAL): REAL"), 100, &p), 0);
  ReleaseVariablesAbove(1);
  const int n = 0x8001;  // the parameter, relative to the call's frame
  Code recursive = Code().var(n).op('*').op(226).i16(p).op('(').var(n).op('-').num(1).op(')');
  // Choice takes the first alternative for n = 1 and the last one for any n above 2 as well, so
  // F(5) = 5 * 4 * 3 * 2 * 1 = 120.
  std::map<int32_t, ShortStr> bodies{
      {100, Code().choice(Code().var(n), {Code().num(1), recursive}).str()}};
  // Points to a local map, so it is valid only during this test and is cleared right after the
  // evaluation.
  gBodies = &bodies;
  Ctx().eval.procs.runCode = RunBody;
  int16_t before = int16_t(VariableCount());
  EvalResult r = Evaluate(Code().op(226).i16(p).op('(').num(5).op(')').op('+').num(1));
  gBodies = nullptr;
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.number, 121);
  // Each call creates a parameter of its own, and all of them must be gone again once the
  // outermost call returns.
  EXPECT_EQ(VariableCount(), before);
  EXPECT_TRUE(ProcedureAt(p)->parameters[0].instances.empty());
  // A by-reference parameter takes only a variable.
  int q = 0;
  ASSERT_EQ(DeclareProcedure(ShortStr("G(VAR x: REAL)"), 200, &q), 0);
  ReleaseVariablesAbove(1);
  // The number 5 has no variable behind it that the procedure could change.
  EXPECT_EQ(Evaluate(Code().op(226).i16(q).op('(').num(5).op(')')).error, 89);
}

}  // namespace
}  // namespace zem
