/*
 * Exercises the variable tables of the macro language: declarations, arrays, nested sections,
 * procedures and their parameters, module names, statistics variables, and a section written to a
 * file and read back. The tests act on the global engine context, which the fixture resets, and on
 * two hooks in it: one records reported errors, the other answers expression code from a queue.
 * Numbers returned by lookups go into the read, write and storage calls, so many checks depend on
 * exact numbers. Variable 1 is a list head that exists from the start; declared names begin at 2.
 */
#include "engine/language/zemvars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/print_shortstr.h"
#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/base/stacklib.h"
#include "engine/context.h"
#include "engine/storage/zemtable.h"

namespace zem {
namespace {

using namespace std::string_literals;

// A stand-in evaluator: answers queued values and notes the code it got.
struct FakeEvaluator {
  // Static because Evaluate is a plain function with no object behind it. Whatever one test leaves
  // in the queue or the log would reach the next if SetUp did not clear it.
  static inline std::deque<TVarValue> answers;
  static inline std::vector<std::string> codes;
  static inline bool nestedUpdate = false;
  static int16_t Evaluate(const ShortStr& code, int, TVarValue& out) {
    codes.push_back(code.str());
    // Runs before an answer is taken, so an evaluation started by the nested update would be
    // logged and would use up queued answers ahead of the outer one.
    if (nestedUpdate) UpdateStatistics(~Set64(0));
    // An empty queue is no failure: it yields the number 0 with result 0. Surplus evaluations show
    // only in codes or in the variables.
    if (answers.empty()) {
      out.kind = 3;
      out.number = 0;
      return 0;
    }
    out = answers.front();
    answers.pop_front();
    return 0;
  }
};

// Installed as the expression error hook, so that a test can compare the code and position of each
// report. The message text is dropped.
struct ErrorLog {
  static inline std::vector<std::pair<int, int>> entries;  // code, position
  static void Record(int16_t code, int position, const ShortStr&) {
    entries.push_back({code, position});
  }
};

// Kind 3 marks a numeric value, carried in the number field.
TVarValue Num(double d) {
  TVarValue v;
  v.kind = 3;
  v.number = d;
  return v;
}
// Kind 1 marks a text, carried in the text field.
TVarValue Text(const char* s) {
  TVarValue v;
  v.kind = 1;
  v.text = ShortStr(s);
  return v;
}

// Gives each test an empty variable table and short helpers for it. The table-driven tests also
// call SetUp between rows, so whatever a row can leave behind has to be reset there.
class VarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    FakeEvaluator::answers.clear();
    FakeEvaluator::codes.clear();
    FakeEvaluator::nestedUpdate = false;
    ErrorLog::entries.clear();
    // Set after the reset, so that the reset cannot take the hook away again.
    Ctx().vars.procs.expressionError = ErrorLog::Record;
  }
  // A failed ASSERT can leave a test between opening and closing a section; sections still open
  // are closed here until the count is 0.
  void TearDown() override {
    while (Ctx().vars.openSections > 0) CloseVariableSection();
  }
  // Parsing starts at position 1, the first character, which is why the error positions in the
  // tests count from 1. Where it ended is discarded.
  int16_t Declare(const char* text) {
    ShortStr t(text);
    int pos = 1;
    return DeclareVariables(t, pos, 0, false);
  }
  // Uses EXPECT because ASSERT needs a function returning void. The kind is not checked, so
  // callers that care ask VariableKind as well.
  double ReadNum(int n) {
    TVarValue v;
    EXPECT_EQ(ReadVariableValue(n, 3, v), 0);
    return v.number;
  }
  std::string ReadText(int n) {
    TVarValue v;
    EXPECT_EQ(ReadVariableValue(n, 3, v), 0);
    return v.text.str();
  }
};

// Bounds are inclusive and start at 0, so a dimension has bound + 1 elements. REAL[8190] takes
// 8191 * 8 = 65528 bytes; TBITS[9] takes 10 bits, rounded up to 2 bytes. The rows reaching 65536
// bytes give error 127, among them TBITS[1000, 1000] with 1001 * 1001 bits, or 125251 bytes.
TEST_F(VarsTest, DeclarationsTable) {
  struct Case {
    const char* text;
    int error;
    int errorPos;      // 0: not checked
    const char* name;  // a variable to inspect when there is no error
    // In these rows 1 is a text, 3 a number, 32 an object, 33 bits, 34 marks, and 0 a name
    // declared without a type.
    int kind;
    int storageBytes;  // 0 for a scalar
  } const cases[] = {
      {"a, b: STRING[2,3]", 0, 0, "b", 1, 48},  // 12 elements of 4 bytes
      {"bits: TBITS[9]", 0, 0, "bits", 33, 2},
      {"r: REAL[8190]", 0, 0, "r", 3, 65528},
      {"h: REAL[4095]", 0, 0, "h", 3, 32768},
      {"r: REAL[8191]", 127, 0, nullptr, 0, 0},  // 65536 bytes
      {"s: STRING[16383]", 127, 0, nullptr, 0, 0},
      {"t: TBITS[1000, 1000]", 127, 0, nullptr, 0, 0},
      {"big: REAL[65000, 65000]", 127, 0, nullptr, 0, 0},
      {"i: INTEGER", 0, 0, "i", 3, 0},
      {"n: number", 0, 0, "n", 3, 0},
      {"o: OBJECT", 0, 0, "o", 32, 0},
      {"m: MARKS", 0, 0, "m", 34, 0},
      {"plain", 0, 0, "plain", 0, 0},
      {"VAR v: REAL", 0, 0, "v", 3, 0},
      {"x, VAR y: REAL", 45, 4, nullptr, 0, 0},
      {", x: REAL", 45, 1, nullptr, 0, 0},
      {"x: FOO", 44, 4, nullptr, 0, 0},
      {"x: REAL[2 3]", 56, 0, nullptr, 0, 0},
      {"x: REAL[1,1,1,1,1,1,1,1,1,1,1]", 56, 0, nullptr, 0, 0},
      {"a, a: REAL", 71, 4, nullptr, 0, 0},
      {"x: RECORD NIRGENDS", 58, 0, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Rows reuse names such as r and x, and the check below expects exactly one log entry, so each
    // row needs a fresh context.
    SetUp();
    EXPECT_EQ(Declare(c.text), c.error);
    if (c.error) {
      // ASSERT, because the next lines index entry 0 and must not run on an empty log.
      ASSERT_EQ(ErrorLog::entries.size(), 1u);
      EXPECT_EQ(ErrorLog::entries[0].first, c.error);
      if (c.errorPos) {
        EXPECT_EQ(ErrorLog::entries[0].second, c.errorPos);
      }
      continue;
    }
    int n = FindVariable(ShortStr(c.name));
    // 0 means not found and 1 is the list head, so a declared variable has at least number 2.
    ASSERT_GT(n, 1);
    EXPECT_EQ(VariableKind(n), c.kind);
    EXPECT_EQ(ArrayStorageSize(n), c.storageBytes);
  }
}

// An element is found by a linear index in which the last subscript runs fastest: in STRING[2,3],
// {2, 3} is 2 * 4 + 3 = 11, the last of the 12.
TEST_F(VarsTest, StringArrayElementsStartEmptyAndHighElementsOfLargeArraysWork) {
  ASSERT_EQ(Declare("a, b: STRING[2,3]"), 0);
  int b = FindVariable(ShortStr("b"));
  EXPECT_EQ(ArrayBound(b, 1), 2);
  EXPECT_EQ(ArrayBound(b, 2), 3);
  // A dimension the array does not have gives -1, which cannot be confused with a bound of 0.
  EXPECT_EQ(ArrayBound(b, 3), -1);
  uint16_t idx[2] = {2, 3};
  TArrayElement e;
  ASSERT_EQ(ArrayElement(b, idx, 2, e), 0);
  EXPECT_EQ(ArrayElementText(e), "");
  SetArrayElementText(e, ShortStr("last"));
  EXPECT_EQ(ArrayElementText(e), "last");
  uint16_t outside[2] = {3, 0};  // linear 12 of 12 elements
  EXPECT_EQ(ArrayElement(b, outside, 2, e), 81);
  ClearVariable(b);
  // The element is looked up again after the clear, since the old e described the storage before
  // it.
  ASSERT_EQ(ArrayElement(b, idx, 2, e), 0);
  EXPECT_EQ(ArrayElementText(e), "");

  // 32768 bytes: the stored size no longer fits an int16.
  ASSERT_EQ(Declare("h: REAL[4095]"), 0);
  uint16_t top[1] = {4095};
  EXPECT_EQ(ArrayElement(FindVariable(ShortStr("h")), top, 1, e), 0);
  ASSERT_EQ(Declare("bits: TBITS[9]"), 0);
  // The two bytes of TBITS[9] hold bits 0 to 15: 9 is the declared bound, and 16 is the first
  // index beyond the storage.
  uint16_t nine[1] = {9}, sixteen[1] = {16};
  ASSERT_EQ(ArrayElement(FindVariable(ShortStr("bits")), nine, 1, e), 0);
  EXPECT_EQ(e.bit, 9u);
  EXPECT_EQ(ArrayElement(FindVariable(ShortStr("bits")), sixteen, 1, e), 81);
}

// The names of one list are sorted before they get numbers, so c, a, b become 4, 2 and 3. Code
// that relies on numbers must count on this order, not on the written one.
TEST_F(VarsTest, NamesOfOneDeclarationAreCreatedInSortedOrder) {
  ASSERT_EQ(Declare("c, a, b: REAL"), 0);
  EXPECT_EQ(FindVariable(ShortStr("a")), 2);
  EXPECT_EQ(FindVariable(ShortStr("b")), 3);
  EXPECT_EQ(FindVariable(ShortStr("c")), 4);
  EXPECT_EQ(FindVariable(ShortStr("A")), 0);  // names are case-sensitive
}

TEST_F(VarsTest, DuplicateIsReportedAtItsPositionAndFullTableIsError53) {
  ASSERT_EQ(Declare("x: REAL"), 0);
  EXPECT_EQ(Declare("y, x: REAL"), 71);
  EXPECT_EQ(ErrorLog::entries.back().second, 4);
  // Starts from the actual count and adds one variable per turn, each under a name of its own,
  // until the table is exactly full.
  for (int i = VariableCount(); i < kMaxVariables; ++i)
    ASSERT_EQ(Declare(("v" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(VariableCount(), kMaxVariables);
  EXPECT_EQ(Declare("one_more: REAL"), 53);
  EXPECT_EQ(ErrorLog::entries.back().first, 53);
}

// Opening a section sets variables, procedures and module names aside together; closing brings
// them back with their values.
TEST_F(VarsTest, InnerSectionHidesOuterVariablesAndCloseRestoresThem) {
  ASSERT_EQ(Declare("x: REAL; "), 0);
  int outer = FindVariable(ShortStr("x"));
  ASSERT_EQ(SetVariable(outer, Num(1)), 0);
  ASSERT_EQ(SetVariable(1, Text("Eingabe")), 0);
  ASSERT_EQ(AddModuleName(ShortStr("Lib")), 0);
  ASSERT_EQ(DeclareProcedure(ShortStr("P"), 5), 0);

  OpenVariableSection();
  EXPECT_EQ(FindVariable(ShortStr("x")), 0);
  EXPECT_EQ(ProcedureCount(), 0);
  EXPECT_EQ(ModuleNameCount(), 0);
  EXPECT_EQ(ReadText(1), "Eingabe");  // the list head is shared
  ASSERT_EQ(Declare("x: STRING"), 0);
  int inner = FindVariable(ShortStr("x"));
  // Numbering starts over behind the shared list head, so both x have number 2. Which of them the
  // number means depends on the section that is current.
  EXPECT_EQ(inner, outer);
  ASSERT_EQ(SetVariable(inner, Text("innen")), 0);
  CloseVariableSection();

  EXPECT_EQ(FindVariable(ShortStr("x")), outer);
  EXPECT_EQ(ReadNum(outer), 1);
  EXPECT_EQ(ProcedureCount(), 1);
  EXPECT_EQ(ModuleNameCount(), 1);
  // The one section opened has been closed, so no saved state remains.
  EXPECT_EQ(StateStackTop(), nullptr);
}

// A write can change the kind a variable was declared with. The result tells whether the
// assignment was allowed, which is not the same as whether the value was stored.
TEST_F(VarsTest, SetVariableRules) {
  ASSERT_EQ(Declare("o: OBJECT"), 0);
  ASSERT_EQ(Declare("arr: REAL[3]"), 0);
  ASSERT_EQ(Declare("s: STRING"), 0);
  int o = FindVariable(ShortStr("o"));
  int arr = FindVariable(ShortStr("arr"));
  int s = FindVariable(ShortStr("s"));

  // A text for an object variable is refused but still stored.
  EXPECT_EQ(SetVariable(o, Text("kein Objekt")), 44);
  // The literal is split after \xFC because a hex escape swallows all hex digits that follow, and
  // the b and e of "berein" are such digits.
  EXPECT_EQ(Ctx().common.lastErrorText,
            "Typen stimmen nicht \xFC"
            "berein: STRING->OBJECT");
  EXPECT_EQ(VariableKind(o), 1);
  // Host object kinds are stored as objects.
  TVarValue obj;
  obj.kind = 1004;
  obj.number = 77;
  EXPECT_EQ(SetVariable(o, obj), 0);
  EXPECT_EQ(VariableKind(o), 32);
  EXPECT_EQ(ReadNum(o), 77);

  // An array takes no value as a whole; without an index the message asks for the bracket.
  EXPECT_EQ(SetVariable(arr, Num(1)), 56);
  EXPECT_EQ(Ctx().common.lastErrorText, "[ erwartet");

  // The kind follows the value; an empty text keeps no heap copy.
  EXPECT_EQ(SetVariable(s, Num(2.5)), 0);
  EXPECT_EQ(VariableKind(s), 3);
  EXPECT_EQ(SetVariable(s, Text("")), 0);
  EXPECT_EQ(VariableRecord(s)->text, nullptr);

  // Probe mode writes nothing; the incoming error goes to "Fehler".
  Ctx().vars.probeMode = true;
  // The third argument brings in an earlier error. It comes back as the result and Fehler keeps
  // it; the -1 further down comes back too but leaves Fehler at 0.
  EXPECT_EQ(SetVariable(s, Text("probe"), 7), 7);
  Ctx().vars.probeMode = false;
  EXPECT_EQ(ReadText(s), "");
  EXPECT_EQ(ReadNum(kSysVarError), 7);
  EXPECT_EQ(SetVariable(s, Text("x"), -1), -1);
  EXPECT_EQ(ReadNum(kSysVarError), 0);
  // Lenient mode swallows the incoming error: the result is 0 and the value is stored, and only
  // Fehler still tells of the 43.
  Ctx().vars.lenientMode = true;
  EXPECT_EQ(SetVariable(s, Text("nach Fehler"), 43), 0);
  EXPECT_EQ(ReadText(s), "nach Fehler");
  EXPECT_EQ(ReadNum(kSysVarError), 43);

  // Unknown numbers write nothing; reading them is error 25.
  EXPECT_EQ(SetVariable(400, Num(1)), 0);
  TVarValue v;
  EXPECT_EQ(ReadVariableValue(400, 3, v), 25);
}

// System variables have fixed numbers from 513 up, beyond the range of declared ones, and are
// found by name without a declaration.
TEST_F(VarsTest, SystemVariables) {
  struct Case {
    const char* name;
    int number;
    int kind;
    double value;
  } const cases[] = {
      {"Fehler", 513, 3, 0},    {"Zeile", 516, 3, 0},       {"Seite", 517, 3, 0},
      {"ToMargin", 519, 3, -2}, {"SysBrowser", 520, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindVariable(ShortStr(c.name)), c.number);
    EXPECT_TRUE(IsReadOnlyVariable(c.number));
    TVarValue v;
    ASSERT_EQ(ReadVariableValue(c.number, 3, v), 0);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.number, c.value);
  }
  EXPECT_EQ(FindVariable(ShortStr("ZEM-Pfad")), 518);

  // The macro language cannot write "Seite"; the page operations can.
  EXPECT_EQ(SetVariable(kSysVarPage, Num(9)), 0);
  EXPECT_EQ(ReadNum(kSysVarPage), 0);
  // Takes an index, not a variable number: 5 belongs to Seite, whose number is 517 = 512 + 5.
  SetSystemVariableNumber(5, 3);
  EXPECT_EQ(ReadNum(kSysVarPage), 3);
  EXPECT_EQ(SystemVariableNumber(5), 3);

  // "heute" and "jetzt" are expression variables run by the evaluator.
  TVarValue v;
  EXPECT_EQ(ReadVariableValue(kSysVarToday, 3, v), 0);  // the built-in evaluator runs Today
  // From here the fake answers, so the result is a known text instead of the current day, and the
  // code handed over is logged.
  Ctx().vars.procs.evaluateCode = FakeEvaluator::Evaluate;
  FakeEvaluator::answers.push_back(Text("01.02.2003"));
  ASSERT_EQ(ReadVariableValue(kSysVarToday, 3, v), 0);
  EXPECT_EQ(v.text, "01.02.2003");
  EXPECT_EQ(FakeEvaluator::codes.back(), std::string("\xC8\x05(\xCF!)"));
}

// A constant is a variable marked read-only: its number works with the same read calls. A second
// definition of the name gives 71, even with another value.
TEST_F(VarsTest, ConstantsAreReadOnlyAndDuplicatesRefused) {
  int n = 0;
  ASSERT_EQ(DefineConstant(ShortStr("MwSt"), Num(19), &n), 0);
  EXPECT_TRUE(IsReadOnlyVariable(n));
  EXPECT_EQ(ReadNum(n), 19);
  EXPECT_EQ(DefineConstant(ShortStr("MwSt"), Num(7)), 71);
  int t = 0;
  ASSERT_EQ(DefineConstant(ShortStr("Firma"), Text("Zemdra"), &t), 0);
  EXPECT_EQ(ReadText(t), "Zemdra");
}

// A procedure text is a name, optionally followed by parameters in brackets and a result type. An
// array is accepted as a VAR parameter only; by value it gives 89.
TEST_F(VarsTest, ProcedureDeclarationsTable) {
  struct Case {
    const char* text;
    int error;
    int params;
    int resultKind;
  } const cases[] = {
      {"P(a: REAL; VAR s: STRING; VAR arr: REAL[3]): STRING", 0, 3, 1},
      {"P", 0, 0, 0},
      {"P(): INTEGER", 0, 0, 3},
      {"P(arr: REAL[3])", 89, 0, 0},
      {"(x: REAL)", 25, 0, 0},
      {"P(a: REAL", 56, 0, 0},
      {"P(a: REAL): FOO", 44, 0, 0},
      {"P(a: REAL; a: STRING)", 71, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    int number = 0;
    EXPECT_EQ(DeclareProcedure(ShortStr(c.text), 40, &number), c.error);
    if (c.error) {
      // Parameters become variables while the text is parsed, so a late error such as the unknown
      // result type FOO has to take them back. What remains is the list head.
      EXPECT_EQ(ProcedureCount(), 0);
      EXPECT_EQ(VariableCount(), 1);  // no parameter variables left behind
      continue;
    }
    EXPECT_EQ(ProcedureName(number), "P");
    EXPECT_EQ(ProcedureAt(number)->entry, 40);
    EXPECT_EQ(int(ProcedureAt(number)->parameters.size()), c.params);
    EXPECT_EQ(ProcedureResultKind(number), c.resultKind);
  }
}

// Unlike the names of a variable declaration, parameters are not sorted: b gets 2 and a gets 3,
// because a call addresses them by their place in the list.
TEST_F(VarsTest, ParametersKeepTheirWrittenOrder) {
  int p = 0;
  ASSERT_EQ(DeclareProcedure(ShortStr("Q(b, a: REAL)"), 1, &p), 0);
  EXPECT_EQ(ProcedureAt(p)->parameters[0].name, "b");
  EXPECT_EQ(ProcedureAt(p)->parameters[1].name, "a");
  EXPECT_EQ(VariableName(2), "b");
  EXPECT_EQ(VariableName(3), "a");
  // A successful declaration leaves its parameter variables in the table; removing them is up to
  // the caller.
  ReleaseVariablesAbove(1);
  for (int i = ProcedureCount(); i < kMaxProcedures; ++i)
    ASSERT_EQ(DeclareProcedure(ShortStr("R" + std::to_string(i)), 1), 0);
  EXPECT_EQ(DeclareProcedure(ShortStr("Zuviel"), 1), 99);
}

// Parameters are addressed as 0x8000 plus their place above a base, so the same numbers work at
// any call depth. With the list head and g the base is 2: x, created as variable 3, is 0x8001, and
// y is 0x8002.
TEST_F(VarsTest, ProcedureFramesAddressParametersRelativelyAndBindReferences) {
  ASSERT_EQ(Declare("g: REAL"), 0);
  int g = FindVariable(ShortStr("g"));
  ASSERT_EQ(SetVariable(g, Num(1)), 0);
  // Compile time: the parameters are the first locals above the base.
  int16_t base = int16_t(VariableCount());
  int p = 0;
  ASSERT_EQ(DeclareProcedure(ShortStr("P(x: REAL; VAR y: REAL)"), 1, &p), 0);
  // While a base is set, lookups of variables above it give relative numbers. With the base back
  // at 0 they are absolute, as for g.
  SetLocalVariableBase(base);
  EXPECT_EQ(FindVariable(ShortStr("x")), 0x8001);
  EXPECT_EQ(FindVariable(ShortStr("y")), 0x8002);
  // The compile-time variables go, since each call creates instances of its own. g is number 2,
  // not above the base, and stays.
  ReleaseVariablesAbove(base);
  SetLocalVariableBase(0);

  // A call, and a nested call of the same procedure.
  TVarFrame outer = BeginProcedureFrame();
  // The frame has to be open first, so that the instances created now are the ones 0x8001 and
  // 0x8002 address.
  ASSERT_EQ(CreateParameterInstances(p), 0);
  ASSERT_EQ(SetVariable(0x8001, Num(5)), 0);
  // Ties y to g: the 7 written to 0x8002 next arrives in g.
  ASSERT_EQ(BindReferenceParameter(0x8002, g), 0);
  ASSERT_EQ(SetVariable(0x8002, Num(7)), 0);
  EXPECT_EQ(ReadNum(g), 7);
  EXPECT_EQ(FindVariable(ShortStr("y")), 0);  // placeholders are not looked up
  EXPECT_EQ(ProcedureAt(p)->parameters[0].instances.size(), 1u);

  // The inner call gets a second set of instances, so its 6 leaves the outer 5 alone. Frames are
  // ended in reverse order, each with the value its own begin returned.
  TVarFrame inner = BeginProcedureFrame();
  ASSERT_EQ(CreateParameterInstances(p), 0);
  ASSERT_EQ(SetVariable(0x8001, Num(6)), 0);
  EXPECT_EQ(ProcedureAt(p)->parameters[0].instances.size(), 2u);
  EndProcedureFrame(inner, p);
  EXPECT_EQ(ReadNum(0x8001), 5);  // the outer call's own parameter
  EXPECT_EQ(ProcedureAt(p)->parameters[0].instances.size(), 1u);
  EndProcedureFrame(outer, p);

  // g is 2, the count from before the calls, so the instances of both calls are gone.
  EXPECT_EQ(VariableCount(), g);
  EXPECT_EQ(ReadNum(g), 7);  // the bound variable survives its parameter
  EXPECT_TRUE(ProcedureAt(p)->parameters[1].instances.empty());
}

// A name belongs to the module that is current when it is declared. Module names ignore case,
// unlike variable names.
TEST_F(VarsTest, ModuleNamesQualifyLookup) {
  ASSERT_EQ(AddModuleName(ShortStr("Lib")), 0);
  ASSERT_EQ(AddModuleName(ShortStr("LIB")), 0);  // already listed
  EXPECT_EQ(ModuleNameCount(), 1);
  SetCurrentModuleNumber(2);  // compiling the first used module
  ASSERT_EQ(Declare("x: REAL"), 0);
  int inLib = FindVariable(ShortStr("x"));
  ASSERT_EQ(DeclareProcedure(ShortStr("Hilfe"), 3), 0);
  SetCurrentModuleNumber(1);
  ASSERT_EQ(Declare("x: STRING"), 0);  // another module's name is no duplicate
  // Both x exist now. The plain name finds the one of the current module; the other is reached
  // with its module name in front.
  int own = FindVariable(ShortStr("x"));
  EXPECT_NE(own, inLib);
  EXPECT_EQ(FindVariable(ShortStr("Lib.x")), inLib);
  EXPECT_EQ(FindVariable(ShortStr("Fremd.x")), 0);  // the whole text is the name
  EXPECT_EQ(FindProcedure(ShortStr("Lib.Hilfe")), 1);
  EXPECT_EQ(FindProcedure(ShortStr("Hilfe")), 1);

  for (int i = ModuleNameCount(); i < kMaxModuleNames; ++i)
    ASSERT_EQ(AddModuleName(ShortStr("M" + std::to_string(i))), 0);
  EXPECT_EQ(AddModuleName(ShortStr("Zuviel")), 99);
  // Succeeds although the list is full: m5 matches M5, and the search for a listed name comes
  // before the check for room.
  EXPECT_EQ(AddModuleName(ShortStr("m5")), 0);
}

// A statistics key: code, level, argument token code.
ShortStr Key(uint8_t code, uint8_t level, std::string argument) {
  // Built in a std::string because level 0 is a zero byte, which would end a C string early.
  std::string k;
  k += char(code);
  k += char(level);
  return ShortStr(k + argument);
}

TEST_F(VarsTest, StatisticsUpdateAndReset) {
  Ctx().vars.procs.evaluateCode = FakeEvaluator::Evaluate;
  // The s suffix keeps the closing zero byte as part of the argument.
  const std::string arg = "\xB9\x01\x02\x00"s;  // a field of relation 1
  struct Stat {
    uint8_t code;
    double expected;
  } const stats[] = {{kStatSum, 9},  {kStatMax, 5},  {kStatMin, -1},  {kStatCount, 3},
                     {kStatMean, 3}, {kStatZSum, 9}, {kStatZCount, 3}};
  std::vector<int> numbers;
  for (const Stat& s : stats) {
    // The 2 is a mask with the bit of relation 1 set; updates and resets choose their variables by
    // it.
    int n = CreateVariable(Key(s.code, 0, arg), true, true, 2, 0, 3, false, false);
    ASSERT_GT(n, 0);
    numbers.push_back(n);
  }
  EXPECT_EQ(FindStatisticsVariable(Key(kStatMax, 0, arg)), numbers[1]);
  // Each variable evaluates its argument itself, so a row needs seven equal answers, 21 for three
  // updates. The values 5, -1, 5 make a sum of 9, a count of 3 and a mean of 3.
  for (double x : {5.0, -1.0, 5.0})
    for (size_t i = 0; i < numbers.size(); ++i) FakeEvaluator::answers.push_back(Num(x));
  for (int r = 0; r < 3; ++r) UpdateStatistics(2);
  for (size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE(int(stats[i].code));
    EXPECT_EQ(ReadNum(numbers[i]), stats[i].expected);
  }
  // The evaluator gets the argument alone, without the code and level bytes.
  EXPECT_EQ(FakeEvaluator::codes.front(), arg);

  // A mask that lacks relation 1, or differs in the relation-0 bit, updates nothing.
  UpdateStatistics(4);
  UpdateStatistics(2 | 1);
  // Count is the one to look at: the queue is empty, so the fake answers 0, and an unwanted update
  // would leave Sum unchanged.
  EXPECT_EQ(ReadNum(numbers[3]), 3);

  ResetStatistics(0, true, 2);  // only ZSum and ZCount
  EXPECT_EQ(ReadNum(numbers[5]), 0);
  EXPECT_EQ(ReadNum(numbers[6]), 0);
  EXPECT_EQ(ReadNum(numbers[0]), 9);
  ResetStatistics(0, false, 4);  // a mask not covering relation 1
  EXPECT_EQ(ReadNum(numbers[0]), 9);
  ResetStatistics(0, false, 2);
  EXPECT_EQ(ReadNum(numbers[0]), 0);
  // After a reset Max starts again from the first value.
  FakeEvaluator::answers.clear();
  // Negative on purpose: if the reset left 0 as a value to compare with, Max would stay 0 instead
  // of becoming -8.
  for (size_t i = 0; i < numbers.size(); ++i) FakeEvaluator::answers.push_back(Num(-8));
  UpdateStatistics(2);
  EXPECT_EQ(ReadNum(numbers[1]), -8);
}

TEST_F(VarsTest, StatisticsLevelsNestedUpdatesAndSubSelections) {
  Ctx().vars.procs.evaluateCode = FakeEvaluator::Evaluate;
  int level1 =
      CreateVariable(Key(kStatSum, 1, "\xB9\x01\x02\x00"s), true, true, 2, 0, 3, false, false);
  int level2 =
      CreateVariable(Key(kStatSum, 2, "\xB9\x01\x02\x00"s), true, true, 2, 0, 3, false, false);
  int single =
      CreateVariable(Key(kStatCount, 0, "\xFF\x02\x00"s), true, true, 4, 0, 3, false, false);
  FakeEvaluator::nestedUpdate = true;  // an argument that starts an update itself
  // One answer for each of the two levels; single has mask 4 and takes no part in an update with
  // 2.
  FakeEvaluator::answers = {Num(4), Num(4)};
  UpdateStatistics(2);
  FakeEvaluator::nestedUpdate = false;
  EXPECT_EQ(ReadNum(level1), 4);
  EXPECT_EQ(ReadNum(level2), 4);
  // Two variables, two evaluations: the nested updates evaluated nothing.
  EXPECT_EQ(FakeEvaluator::codes.size(), 2u);

  ResetStatistics(2, false, 0);  // a level resets all relations but 0, that level only
  EXPECT_EQ(ReadNum(level1), 4);
  EXPECT_EQ(ReadNum(level2), 0);

  // During a sub-selection scan an update with the matching mask leaves this count alone; the same
  // call counts once the flag is off.
  Ctx().vars.subSelectionScan = true;
  UpdateStatistics(4);
  EXPECT_EQ(ReadNum(single), 0);
  Ctx().vars.subSelectionScan = false;
  UpdateStatistics(4);
  EXPECT_EQ(ReadNum(single), 1);
}

TEST_F(VarsTest, RecordDeclarationSizesArrayByOpenRelation) {
  auto t = std::make_unique<TZemTable>();
  t->fileName = ShortStr("KUNDEN.DAT");
  t->recordLength = 21;
  // The relation must be open before the declaration, which takes its size from it. Kunden finds
  // KUNDEN.DAT without regard to case or extension.
  ASSERT_EQ(AddOpenRelation(std::move(t)), 1);
  ASSERT_EQ(Declare("kopie: RECORD Kunden"), 0);
  int n = FindVariable(ShortStr("kopie"));
  EXPECT_EQ(VariableKind(n), 3);
  EXPECT_EQ(ArrayBound(n, 1), 2);  // (21 - 1) div 8 + 1 = 3 elements
  EXPECT_EQ(ArrayStorageSize(n), 24);
  DropOpenRelationsFrom(1);
}

class VarsFileTest : public VarsTest {
 protected:
  testing::TempDir dir;
};

TEST_F(VarsFileTest, CompiledSectionKeepsVariableNumbers) {
  ASSERT_EQ(Declare("zahl, text: STRING"), 0);
  ASSERT_EQ(Declare("tabelle: REAL[3,4]"), 0);
  ASSERT_EQ(Declare("bits: TBITS[9]"), 0);
  ASSERT_EQ(DefineConstant(ShortStr("PI"), Num(3.25)), 0);
  ASSERT_EQ(DefineConstant(ShortStr("Titel"), Text("Liste")), 0);
  // The fourth argument, 6, is what comes back as extraA after reading.
  int g = CreateVariable(ShortStr("G_Neu"), true, false, 6, 1, 11, false, false);
  TVarValue code;
  code.kind = 11;
  // The length is given because the text ends in a zero byte.
  code.text = ShortStr(std::string_view("\xFF\x02\x00", 3));
  ASSERT_EQ(SetVariable(g, code), 0);
  int stat =
      CreateVariable(Key(kStatSum, 1, "\xB9\x01\x02\x00"s), true, true, 2, 0, 3, false, false);
  ASSERT_EQ(DeclareProcedure(ShortStr("P(a: REAL; VAR feld: STRING[2])"), 99), 0);
  // Drops the two parameter variables that the procedure declaration left above stat, so they are
  // not written as variables of the section.
  ReleaseVariablesAbove(int16_t(stat));
  int count = VariableCount();

  std::string path = dir.File("prog.bin");
  TRamFile f;
  RamFileCreate(f, ShortStr(path));
  ASSERT_EQ(WriteVariableSection(f), 0);
  RamFileClose(f);
  ASSERT_EQ(RamStatus(), 0);

  // The new section hides the originals, so what the lookups below find comes from the file.
  OpenVariableSection();
  TRamFile in;
  RamFileLoad(in, ShortStr(path));
  ASSERT_EQ(ReadVariableSection(in), 0);
  RamFileClose(in);
  EXPECT_EQ(VariableCount(), count);
  for (const char* name : {"text", "zahl", "tabelle", "bits", "PI", "Titel", "G_Neu"})
    EXPECT_GT(FindVariable(ShortStr(name)), 0) << name;
  // "zahl, text" was sorted when declared, giving text 2 and zahl 3; the file has to preserve
  // that.
  EXPECT_EQ(FindVariable(ShortStr("text")), 2);
  EXPECT_EQ(ArrayBound(FindVariable(ShortStr("tabelle")), 2), 4);
  EXPECT_EQ(ArrayStorageSize(FindVariable(ShortStr("tabelle"))), 160);
  EXPECT_EQ(ArrayStorageSize(FindVariable(ShortStr("bits"))), 2);
  EXPECT_EQ(ReadNum(FindVariable(ShortStr("PI"))), 3.25);
  EXPECT_TRUE(IsReadOnlyVariable(FindVariable(ShortStr("PI"))));
  EXPECT_EQ(ReadText(FindVariable(ShortStr("Titel"))), "Liste");
  EXPECT_EQ(HeapStrView(VariableRecord(g)->text), std::string_view("\xFF\x02\x00", 3));
  EXPECT_EQ(VariableRecord(g)->extraA, 6);
  EXPECT_EQ(FindStatisticsVariable(Key(kStatSum, 1, "\xB9\x01\x02\x00"s)), stat);
  ASSERT_EQ(ProcedureCount(), 1);
  const TProcedure& p = *ProcedureAt(1);
  EXPECT_EQ(p.entry, 99);
  ASSERT_EQ(p.parameters.size(), 2u);
  EXPECT_EQ(p.parameters[1].name, "feld");
  EXPECT_TRUE(p.parameters[1].byReference);
  EXPECT_EQ(p.parameters[1].descriptor.bounds[0], 2);
  // STRING[2] has 3 elements of 4 bytes.
  EXPECT_EQ(p.parameters[1].descriptor.totalSize, 12);
  CloseVariableSection();
}

// Counts are two bytes, low byte first, so \x01\x02 is 513. An entry count of 1 covers just the
// list head, which is not stored, and the procedure count follows at once.
TEST_F(VarsFileTest, ReaderRefusesOversizedTablesAndStopsOnShortFiles) {
  struct Case {
    std::string bytes;
    int16_t result;
  } const cases[] = {
      {std::string("\x01\x02", 2), 53},          // 513 entries
      {std::string("\x01\x00\x01\x02", 4), 99},  // 513 procedures
      {std::string("\x02\x00\x05"
                   "ab",
                   5),
       2},                                               // name cut short
      {std::string("\x01\x00\x01\x00\x01P\x01", 7), 2},  // procedure cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    std::string path = dir.Write("cut.bin", c.bytes);
    // Each row reads into a section of its own, so entries taken in before the failure vanish with
    // the close.
    OpenVariableSection();
    TRamFile f;
    RamFileLoad(f, ShortStr(path));
    EXPECT_EQ(ReadVariableSection(f), c.result);
    RamFileClose(f);
    CloseVariableSection();
  }
}

}  // namespace
}  // namespace zem
