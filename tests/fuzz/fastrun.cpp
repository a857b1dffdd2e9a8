// The decoded forms against the general evaluator. The input is read as
// choices of a small grammar: the values of the records of a table of every
// kind of field the decoded selections read (text, character, number that may
// be empty, float, date, yes/no, byte, time), the values of a few variables,
// programs of assignments, expression statements, IFs, bounded loops and a
// procedure that calls itself, over numbers, texts, dates, fields, variables
// and a handful of pure built-ins, run in stages, and a few selections.
//
// Each stage compiles its program (or keeps the last one), changes the
// variable table (values, kinds, entries freed and declared again, a new
// entry), may run leniently or without side effects, and runs the code from
// its start. The whole run is made twice from the same start: once by the
// statement interpreter, which takes the decoded form of every step it covers
// and keeps what it decoded from one stage to the next, and once by a plain
// walk over the same code that hands every expression to the evaluator and
// every condition to the selection unit, as the interpreter's general steps
// do (procedures called from expressions run the same way). After every stage
// both must agree on the run status, the last result, every variable, the
// error variable, the field-null flag and the current record.
//
// Each selection is decided on every record by its decoded form (as
// tokenized, and with the skip markers of a run) and by the selection unit;
// a scan, a count of marks and a search through the exports find what the
// selection unit finds. Then a record changes or is deleted, and the
// selections are decided again.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/hostprocs.h"
#include "engine/language/interp.h"
#include "engine/language/jobsource.h"
#include "engine/language/progfile.h"
#include "engine/language/selection.h"
#include "engine/language/stmtcode.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/linktree.h"
#include "fuzz/fuzz_support.h"
#include "storage/records_tables.h"
#include "zemcore.h"

using namespace zem;
using namespace zem::fuzz;

namespace {

// The input as a stream of choices; past its end every choice is 0.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int Pick(int n) { return Byte() % n; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

template <typename T, size_t N>
const T& PickOf(Choices& in, const T (&table)[N]) {
  return table[size_t(in.Pick(int(N)))];
}

// The table: 1 Name (S20), 2 Kz (C), 3 Menge (integer, may be empty),
// 4 Preis (float), 5 Datum (date), 6 Aktiv (yes/no), 7 Stk (byte), 8 Zeit
// (time).
constexpr int kRecords = 4;

const char* const kTexts[] = {
    "",   "a",   "Ham", "Hamburg", "M\xFCller", "Muller", "Mueller", "a^b", "b a", "Stra\337e",
    "12", "3,5", "1.5", "Zoo",     "\xC4rger",  " x ",    "HAM",     "M*",  "x?z"};
const double kNumbers[] = {0,    1,     -1,     2.5,    7,   255,   256,    65535, -5,    0.1,
                           1e15, -1e15, 730000, 730001, 600, 32767, -32768, 3.25,  0.001, 100};

// The variables: numbers, texts, one without a kind, the loop counters.
const char* const kVariables[] = {"n1", "n2", "n3", "t1", "t2", "u", "k1", "k2"};
const char* const kKinds[] = {": REAL", ": STRING", ": REAL", ": STRING", "", ": REAL[2]"};
// What number expressions read: the error variable "Fehler" too.
const char* const kNumberVariables[] = {"n1", "n2", "n3", "u", "k1", "k2", "Fehler"};
// Inside the procedure: its parameter and its local too.
const char* const kProcedureNumbers[] = {"n1", "n2", "a", "b", "a", "b", "k1", "Fehler"};
// What statements may assign: never a loop counter.
const char* const kTargets[] = {"n1", "n2", "n3", "t1", "t2", "u"};

struct Record {
  std::string name, kz;
  double menge = 0;
  bool mengeEmpty = false;
  double preis = 0, datum = 0, aktiv = 0, stk = 0, zeit = 0;
  int pokeAt = -1;  // a raw byte of the image, as a damaged file may hold
  uint8_t poke = 0;
};

struct Stage {
  // What happens to the variable table before the run: 1 variable which
  // takes a value, 2 it is cleared, 3 every variable is declared anew (kinds,
  // rotate), 4 a new variable comes; anything else: nothing.
  int change = 0;
  int which = 0, value = 0;
  std::vector<std::string> kinds;  // a declaration anew: the kind of each variable
  int rotate = 0;                  // and where the order starts
  std::vector<std::string> lines;  // a program to compile, or none
  int record = 1;                  // the current record of the run
  bool lenient = false;            // errors before an assignment do not stop the run
  bool readOnly = false;           // side effects are not allowed
};

// Expressions, conditions and statements as source text.
class Grammar {
 public:
  explicit Grammar(Choices& in) : in_(in) {}

  std::string Number(int depth) {
    int choice = in_.Pick(depth >= 3 ? 3 : 10);
    switch (choice) {
      case 0: {
        double n = PickOf(in_, kNumbers);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", std::fabs(n));
        return (n < 0 ? "-" : "") + std::string(buffer);
      }
      case 1:
        return NumberVariable();
      case 2: {
        static const char* const fields[] = {"Menge", "Preis", "Datum", "Aktiv", "Stk", "Zeit"};
        return PickOf(in_, fields);
      }
      case 3: {
        static const char* const ops[] = {" + ", " - ", " * ", " / ", " Mod ", " Div "};
        std::string left = Number(depth + 1);
        return left + PickOf(in_, ops) + Number(depth + 1);
      }
      case 4:
        return "-" + Number(depth + 1);
      case 5:
        return "(" + Number(depth + 1) + ")";
      case 6: {
        switch (in_.Pick(9)) {
          case 0:
            return "Abs(" + Number(depth + 1) + ")";
          case 1:
            return "Int(" + Number(depth + 1) + ")";
          case 2:
            return "Frac(" + Number(depth + 1) + ")";
          case 3:
            return "Round(" + Number(depth + 1) + ", " + std::to_string(in_.Pick(4)) + ")";
          case 4:
            return "Length(" + Text(depth + 1) + ")";
          case 5:
            return "Val(" + Text(depth + 1) + ")";
          case 6:
            return "Asc(" + Text(depth + 1) + ")";
          case 7: {
            std::string a = Text(depth + 1);
            return "Pos(" + a + ", " + Text(depth + 1) + ")";
          }
          default:
            return "Year(" + Number(depth + 1) + ")";
        }
      }
      case 7:
        return "Round(" + Number(depth + 1) + ", " + std::to_string(in_.Pick(3)) + ")";
      case 8:
        // Now and then a text where a number belongs.
        return in_.Pick(32) == 0 ? Text(depth + 1) : NumberVariable();
      default:
        // A call of the program's procedure, where it has one.
        if (calls_ && in_.Pick(2)) return "P(" + Number(depth + 1) + ", 0)";
        return NumberVariable();
    }
  }

  std::string Text(int depth) {
    int choice = in_.Pick(depth >= 3 ? 3 : 9);
    switch (choice) {
      case 0: {
        std::string t = PickOf(in_, kTexts);
        if (in_.Pick(32) == 0) t = std::string(size_t(60 + in_.Pick(100)), 'a');
        return "\"" + t + "\"";
      }
      case 1: {
        return in_.Pick(2) ? "t1" : "t2";
      }
      case 2:
        return in_.Pick(2) ? "Name" : "Kz";
      case 3: {
        std::string left = Text(depth + 1);
        return left + " + " + Text(depth + 1);
      }
      case 4:
      case 5: {
        std::string inner = Text(depth + 1);
        std::string count = in_.Pick(3) ? std::to_string(in_.Pick(12) - 2) : Number(depth + 1);
        return (choice == 4 ? "LeftStr(" : "RightStr(") + inner + ", " + count + ")";
      }
      case 6: {
        static const char* const functions[] = {"Upper(", "Lower(", "LTrim(", "RTrim("};
        std::string f = PickOf(in_, functions);
        return f + Text(depth + 1) + ")";
      }
      default:
        return "(" + Text(depth + 1) + ")";
    }
  }

  // A procedure P(a, d) with a local b and statements of its own that
  // calls itself while its depth d is below 2 (a parameter: it is bound also
  // where side effects are not allowed).
  void Procedure(std::vector<std::string>& out) {
    out.push_back("PROCEDURE P(a: REAL; d: REAL): REAL");
    out.push_back("VARDEF b: REAL");
    inProcedure_ = true;
    out.push_back("b := " + Number(0));
    Statements(1, out);
    out.push_back("IF d < 2");
    out.push_back("b := b + P(" + Number(1) + ", d + 1)");
    out.push_back("END");
    out.push_back("RETURN " + Number(0));
    inProcedure_ = false;
    out.push_back("ENDPROC");
    calls_ = true;
  }

  std::string Value(int depth) { return in_.Pick(3) == 0 ? Text(depth) : Number(depth); }

  std::string Condition(int depth) {
    static const char* const compare[] = {" < ", " <= ", " = ", " <> ", " >= ", " > "};
    int choice = in_.Pick(depth >= 2 ? 2 : 10);
    switch (choice) {
      case 0: {
        std::string left = Number(depth + 1);
        return left + PickOf(in_, compare) + Number(depth + 1);
      }
      case 1: {
        std::string left = Text(depth + 1);
        return left + PickOf(in_, compare) + Text(depth + 1);
      }
      case 2: {
        std::string left = Condition(depth + 1);
        return left + " and " + Condition(depth + 1);
      }
      case 3: {
        std::string left = Condition(depth + 1);
        return left + " or " + Condition(depth + 1);
      }
      case 4:
        return "Not " + Condition(depth + 1);
      case 5:
        return "(" + Condition(depth + 1) + ")";
      case 6: {
        std::string value = Number(depth + 1);
        std::string low = Number(depth + 1);
        return value + " von " + low + " bis " + Number(depth + 1);
      }
      case 7:
        return FieldTest();
      case 8:
        return Number(depth + 1);
      default: {
        // Now and then kinds that do not fit.
        std::string left = in_.Pick(16) ? Number(depth + 1) : Value(depth + 1);
        return left + PickOf(in_, compare) + Value(depth + 1);
      }
    }
  }

  // A field against a constant, the kind of condition decoded selections
  // take.
  std::string FieldTest() {
    static const char* const compare[] = {" < ", " <= ", " = ", " <> ", " >= ", " > "};
    static const char* const numbers[] = {"Menge", "Preis", "Datum", "Aktiv", "Stk", "Zeit"};
    auto number = [&] {
      double n = PickOf(in_, kNumbers);
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.17g", n);
      return std::string(buffer);
    };
    auto text = [&] { return "\"" + std::string(PickOf(in_, kTexts)) + "\""; };
    switch (in_.Pick(6)) {
      case 0: {
        std::string field = PickOf(in_, numbers);
        return field + PickOf(in_, compare) + number();
      }
      case 1: {
        std::string field = in_.Pick(4) ? "Name" : "Kz";
        return field + PickOf(in_, compare) + text();
      }
      case 2: {
        std::string t = text();
        return std::string("Name") + (in_.Pick(2) ? " Has " : " wie ") + t;
      }
      case 3: {
        std::string field = PickOf(in_, numbers);
        std::string low = number();
        return field + " von " + low + " bis " + number();
      }
      case 4: {
        std::string low = text();
        return "Name von " + low + " bis " + text();
      }
      default: {
        static const char* const all[] = {"Name",  "Kz",    "Menge", "Preis",
                                          "Datum", "Aktiv", "Stk",   "Zeit"};
        return PickOf(in_, all);
      }
    }
  }

  void Statements(int depth, std::vector<std::string>& out) {
    int count = 1 + in_.Pick(depth == 0 ? 6 : 3);
    for (int i = 0; i < count && out.size() < 60; ++i) Statement(depth, out);
  }

  void Statement(int depth, std::vector<std::string>& out) {
    int choice = in_.Pick(depth >= 2 ? 2 : 6);
    switch (choice) {
      case 0: {
        // Mostly a value of the target's own kind.
        std::string target = Target();
        bool text = target[0] == 't';
        if (in_.Pick(16) == 0) text = !text;
        std::string value = text ? Text(0) : Number(0);
        // The rounding suffix of a statement.
        if (!text && in_.Pick(6) == 0) value += ";" + std::to_string(in_.Pick(4));
        out.push_back(target + " := " + value);
        break;
      }
      case 1:
        out.push_back(Value(0));
        break;
      case 2:
        out.push_back("IF " + Condition(0));
        Statements(depth + 1, out);
        if (in_.Pick(2)) {
          out.push_back("ELSIF " + Condition(0));
          Statements(depth + 1, out);
        }
        if (in_.Pick(2)) {
          out.push_back("ELSE");
          Statements(depth + 1, out);
        }
        out.push_back("END");
        break;
      case 3:
      case 4: {
        // A loop bounded by its own counter, which nothing else assigns.
        std::string counter = depth == 0 ? "k1" : "k2";
        std::string bound = std::to_string(in_.Pick(5));
        std::string more;
        if (in_.Pick(2)) more = (choice == 3 ? " and " : " or ") + Condition(1);
        out.push_back(counter + " := 0");
        if (choice == 3) {
          out.push_back("WHILE " + counter + " < " + bound + more);
          Statements(depth + 1, out);
          out.push_back(counter + " := " + counter + " + 1");
          out.push_back("END");
        } else {
          out.push_back("REPEAT");
          Statements(depth + 1, out);
          out.push_back(counter + " := " + counter + " + 1");
          out.push_back("UNTIL " + counter + " >= " + bound + more);
        }
        break;
      }
      default:
        if (in_.Pick(2))
          out.push_back("LET " + Target() + " = " + Number(0));
        else
          out.push_back(Target() + std::string(" := ") + Number(0));
        break;
    }
  }

 private:
  std::string NumberVariable() {
    return inProcedure_ ? PickOf(in_, kProcedureNumbers) : PickOf(in_, kNumberVariables);
  }
  std::string Target() {
    if (inProcedure_ && in_.Pick(2)) return "b";
    return PickOf(in_, kTargets);
  }

  Choices& in_;
  bool inProcedure_ = false;
  bool calls_ = false;  // the program has its procedure (never inside it)
};

// Everything the input chooses.
struct Plan {
  Record records[kRecords];
  int values[std::size(kVariables)] = {};
  std::vector<Stage> stages;
  std::vector<std::string> selections;
  int changed = 1;  // the record that changes between the two rounds of selections
  int change = 0;   // 0: it is deleted; else its name and price change
};

void SetFromTable(int number, int value, bool text) {
  TVarValue v;
  if (text) {
    v.kind = kVarKindString;
    v.text = ShortStr(kTexts[size_t(value) % std::size(kTexts)]);
  } else {
    v.kind = kVarKindReal;
    v.number = kNumbers[size_t(value) % std::size(kNumbers)];
  }
  SetVariable(number, v);
}

Plan MakePlan(Choices& in) {
  Plan plan;
  for (Record& r : plan.records) {
    r.name = PickOf(in, kTexts);
    r.kz = std::string(PickOf(in, kTexts)).substr(0, 1);
    r.menge = std::trunc(PickOf(in, kNumbers));
    r.mengeEmpty = in.Pick(4) == 0;
    r.preis = PickOf(in, kNumbers);
    r.datum = std::fabs(std::trunc(PickOf(in, kNumbers)));
    r.aktiv = in.Pick(2);
    r.stk = in.Pick(256);
    r.zeit = in.Pick(1440);
    if (in.Pick(8) == 0) {
      r.pokeAt = in.Byte();
      r.poke = in.Byte();
    }
  }
  for (int& v : plan.values) v = in.Byte();
  int stages = 1 + in.Pick(4);
  for (int k = 0; k < stages; ++k) {
    Stage s;
    s.change = k == 0 ? 0 : in.Pick(6);
    s.which = in.Pick(int(std::size(kVariables)));
    s.value = in.Byte();
    if (s.change == 3) {
      for (size_t i = 0; i < std::size(kVariables); ++i) s.kinds.push_back(PickOf(in, kKinds));
      s.rotate = in.Pick(int(std::size(kVariables)));
    }
    s.record = 1 + in.Pick(kRecords);
    s.lenient = in.Pick(6) == 0;
    s.readOnly = in.Pick(10) == 0;
    if (k == 0 || in.Pick(2)) {
      Grammar grammar(in);
      if (in.Pick(3) == 0) grammar.Procedure(s.lines);
      grammar.Statements(0, s.lines);
    }
    plan.stages.push_back(std::move(s));
  }
  Grammar grammar(in);
  int selections = in.Pick(5);
  for (int i = 0; i < selections; ++i)
    plan.selections.push_back(in.Pick(2) ? grammar.FieldTest() : grammar.Condition(0));
  plan.changed = 1 + in.Pick(kRecords);
  plan.change = in.Pick(8);
  return plan;
}

std::string Describe(const Plan& plan) {
  std::string out;
  for (size_t k = 0; k < plan.stages.size(); ++k) {
    const Stage& s = plan.stages[k];
    out += "stage " + std::to_string(k) + ": change " + std::to_string(s.change) + " of " +
           kVariables[s.which] + " value " + std::to_string(s.value) + ", record " +
           std::to_string(s.record) + (s.lenient ? ", lenient" : "") +
           (s.readOnly ? ", read only" : "") + "\n";
    for (const std::string& l : s.lines) out += "  " + l + "\n";
  }
  for (const std::string& s : plan.selections) out += "selection: " + s + "\n";
  out += "then record " + std::to_string(plan.changed) +
         (plan.change ? " changes (" + std::to_string(plan.change) + ")\n" : " goes\n");
  return out;
}

// The table in the scratch folder with the plan's records, opened as the
// primary relation. It is made anew for each run: an image with a raw byte
// may make a table that does not open again.
int OpenTable(const Plan& plan) {
  std::string path = ScratchDir() + "FAST.DAT";
  int16_t error = 0;
  ClearScratch();
  auto layout = testing::MakeTable(2, {{"Name", kFieldString, 20, 20},
                                       {"Kz", kFieldChar, 0, 1},
                                       {"Menge", kFieldInteger | kFlagNullable, 2, 6},
                                       {"Preis", kFieldFloat, 7, 0x92},
                                       {"Datum", kFieldDate, 3, 10},
                                       {"Aktiv", kFieldYesNo, 0, 1},
                                       {"Stk", kFieldByte, 0, 3},
                                       {"Zeit", kFieldTime, 1, 5}});
  if (testing::CreateTestTable(*layout, path) != 0) std::abort();
  int h = testing::OpenTestTable(path, error);
  if (!h) std::abort();
  TZemTable& t = *Relation(h);
  for (const Record& r : plan.records) {
    ClearRecordBuffer(h);
    testing::PutText(h, 1, r.name);
    testing::PutText(h, 2, r.kz);
    Ctx().fieldAccess.lastFieldValueIsNull = r.mengeEmpty;
    testing::PutNumber(h, 3, r.menge);
    Ctx().fieldAccess.lastFieldValueIsNull = false;
    testing::PutNumber(h, 4, r.preis);
    testing::PutNumber(h, 5, r.datum);
    testing::PutNumber(h, 6, r.aktiv);
    testing::PutNumber(h, 7, r.stk);
    testing::PutNumber(h, 8, r.zeit);
    if (r.pokeAt >= 0 && size_t(r.pokeAt) < size_t(t.recordLength))
      t.recordBuffer[size_t(r.pokeAt)] = r.poke;
    if (AppendRelationRecord(h, true, 0) != 0) std::abort();
  }
  (void)SetPrimaryAndBuildLinks(h);
  return h;
}

void Declare(const std::vector<std::string>& kinds, int rotate) {
  size_t n = std::size(kVariables);
  for (size_t i = 0; i < n; ++i) {
    size_t k = (i + size_t(rotate)) % n;
    std::string text = std::string(kVariables[k]) + kinds[k];
    int pos = 1;
    DeclareVariables(ShortStr(text), pos, 0, false);
  }
}

const std::vector<std::string>& NaturalKinds() {
  static const std::vector<std::string> kinds{": REAL",   ": REAL", ": REAL", ": STRING",
                                              ": STRING", "",       ": REAL", ": REAL"};
  return kinds;
}

bool IsTextVariable(int which) {
  return which == 3 || which == 4;
}

// A jump's target as the interpreter takes it.
int32_t JumpTarget(int32_t operandPos, const uint8_t* operand) {
  int64_t target = int64_t(operandPos) + LoadI32(operand);
  return target < 1 || target > INT32_MAX ? 0 : int32_t(target);
}

TVarValue ResultAsValue(int32_t kind, const uint8_t* value) {
  TVarValue v;
  v.kind = kind;
  if (kind == kValueText || kind == kVarKindExpression)
    v.text = ValueText(value);
  else
    v.number = ValueNumber(value);
  return v;
}

bool gUnknownOp = false;  // the general steps met an op they do not run

bool GeneralRun(int32_t start, uint8_t* R, int32_t& kind);

// A procedure called from an expression, as the interpreter runs it, by the
// general steps.
int16_t GeneralProcedure(int32_t entry, uint8_t* result) {
  InterpState& s = Ctx().interp;
  int16_t& word = Ctx().compiler.runStatus;
  bool savedExit = s.exitFlag;
  int16_t before = word;
  word = 0;
  int32_t kind = 0;
  if (!GeneralRun(entry, result, kind)) gUnknownOp = true;
  int16_t status = word;
  if (status == 0) word = before;
  s.exitFlag = savedExit;
  return status;
}

// The interpreter's general steps alone: the ops a compiled program of the
// grammar holds, each run as the interpreter runs it when no decoded form
// takes it. False for an op outside them or a run beyond its bound.
bool GeneralRun(int32_t start, uint8_t* R, int32_t& kind) {
  EngineContext& c = Ctx();
  InterpState& s = c.interp;
  JobSourceState& j = c.jobSource;
  CompilerState& comp = c.compiler;
  if (s.nesting == 0 && s.jobDepth == 0) ResetRunFlags();
  kind = kValueNone;
  int16_t status = 0;
  bool condition = false, broken = false, known = true;
  s.exitFlag = false;
  ++s.nesting;
  int32_t p = start;
  for (int steps = 0;; ++steps) {
    if (c.common.breakFlag || s.runEnded || j.stop) {
      broken = true;
      break;
    }
    if (steps > 100000) {
      known = false;
      break;
    }
    int32_t end = comp.codeLength;
    if (p < 1 || p >= end || size_t(end - 1) > comp.code.size()) {
      status = kErrorIllegalCommand;
      ReportEngineError(status);
      break;
    }
    const uint8_t* at = comp.code.data() + (p - 1);
    int n = StatementOperandLength(at, end - p);
    if (n < 0) {
      status = kErrorIllegalCommand;
      ReportEngineError(status);
      break;
    }
    const uint8_t* operand = at + 1;
    int32_t operandPos = p + 1;
    int32_t next = operandPos + n;
    bool ends = false;
    switch (at[0]) {
      case op::kJump:
        next = JumpTarget(operandPos, operand);
        break;
      case op::kJumpIfFalse:
        if (!condition) next = JumpTarget(operandPos, operand);
        break;
      case op::kEnd:
        ends = true;
        break;
      case op::kAssign:
        status = SetVariable(LoadI16(operand), ResultAsValue(kind, R), status);
        break;
      case op::kCondition: {
        ShortStr code = ShortStr::FromPascal(operand);
        uint8_t state = 0;
        bool flag = false;
        int16_t e = EvaluateSelectionCode(code, kSelRunMode, state, flag);
        condition = flag;
        if (e > 0) status = e;
        break;
      }
      case op::kExpression: {
        ShortStr code = ShortStr::FromPascal(operand);
        int16_t e = EvaluateSeparatedExpressions(code, kRunMode, kind, R);
        if (e > 0) status = e;
        break;
      }
      default:
        known = false;
        ends = true;
        break;
    }
    if (ends) break;
    p = next;
    if (s.exitFlag) break;
    if (status != 0) {
      bool assignNext = p >= 1 && p < comp.codeLength && size_t(p) <= comp.code.size() &&
                        comp.code[size_t(p - 1)] == op::kAssign;
      if (!(assignNext && c.vars.lenientMode)) break;
    }
  }
  --s.nesting;
  if (broken) {
    s.runEnded = true;
  } else if (status != 0) {
    comp.runStatus = status;
    if (c.loader.jobError == 0) c.loader.jobError = status;
    j.stop = true;
  }
  return known;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string NumberText(double d) {
  if (std::isnan(d)) return "nan";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g/", d);
  return buffer + Hex(reinterpret_cast<const uint8_t*>(&d), sizeof d);
}

// What a stage leaves: the run's status and result, every variable, the
// error variable, the field-null flag and the current record.
std::string Observe(int h, int32_t kind, const uint8_t* R) {
  EngineContext& c = Ctx();
  std::string out = "status " + std::to_string(c.compiler.runStatus) + " stop " +
                    std::to_string(c.jobSource.stop) + " ended " +
                    std::to_string(c.interp.runEnded) + " kind " + std::to_string(kind) + " ";
  if (kind == kValueText)
    out += "'" + ValueText(R).str() + "'";
  else if (kind == kValueNumber)
    out += NumberText(ValueNumber(R));
  out += "\n";
  const VarsState& vars = c.vars;
  for (const char* name : kVariables) {
    int n = FindVariable(ShortStr(name));
    out += std::string(name) + "#" + std::to_string(n);
    int i = n ? VariableEntryIndex(vars, n) : 0;
    const TVariable* v = i ? vars.entries[size_t(i)].var : nullptr;
    if (v) {
      out += " flags " + std::to_string(vars.entries[size_t(i)].flags) + " kind " +
             std::to_string(v->kind) + " " + NumberText(v->number) + " '" +
             (v->text ? ShortStr::FromPascal(v->text).str() : std::string()) + "'" +
             (v->text ? "" : " null");
    }
    out += "\n";
  }
  out += "error variable " + std::to_string(vars.system[0]->smallInt) + " field null " +
         std::to_string(c.fieldAccess.lastFieldValueIsNull) + "\n";
  const TZemTable& t = *Relation(h);
  out += "record " + std::to_string(t.currentRecord) + " " +
         Hex(t.recordBuffer.data(), t.recordBuffer.size()) + "\n";
  return out;
}

// The stages run by the interpreter (general false) or by the general steps
// alone; one observation a stage. Stops before a stage the general steps
// cannot run (the interpreter's run then stops there too: stages says how
// many).
std::vector<std::string> RunStages(const Plan& plan, bool general, size_t& stages) {
  ResetEngineContext();
  Ctx().hostProcs.sideEffectsAllowed = 1;
  if (general) Ctx().eval.procs.runCode = &GeneralProcedure;
  int h = OpenTable(plan);
  Declare(NaturalKinds(), 0);
  for (size_t i = 0; i < std::size(kVariables); ++i)
    SetFromTable(FindVariable(ShortStr(kVariables[i])), plan.values[i], IsTextVariable(int(i)));
  std::vector<std::string> seen;
  TLineNode* lines = nullptr;
  bool compiled = false;
  for (size_t k = 0; k < plan.stages.size() && k < stages; ++k) {
    const Stage& s = plan.stages[k];
    int number = FindVariable(ShortStr(kVariables[s.which]));
    switch (s.change) {
      case 1:
        SetFromTable(number, s.value, s.value % 2);
        break;
      case 2:
        if (number) ClearVariable(number);
        break;
      case 3:
        ReleaseVariablesAbove(1);
        Declare(s.kinds, s.rotate);
        for (size_t i = 0; i < std::size(kVariables); ++i)
          SetFromTable(FindVariable(ShortStr(kVariables[i])), plan.values[i] + s.value,
                       s.kinds[i] == ": STRING");
        break;
      case 4: {
        int pos = 1;
        DeclareVariables(ShortStr("w" + std::to_string(k)), pos, 0, false);
        break;
      }
      default:
        break;
    }
    TZemTable& t = *Relation(h);
    t.currentRecord = s.record;
    ReadRelationRecord(h, s.record);
    if (!s.lines.empty()) {
      FreeLineList(lines);
      lines = nullptr;
      for (const std::string& l : s.lines) AppendLineNode(lines, l, kLineEndHard);
      InitCompiler();
      DefineDefaultFonts();
      SetProgramMode(true);
      ClearCompilerError();
      compiled = CompileLines(lines, false, true) == 0;
    }
    std::string what = "stage " + std::to_string(k) + "\n";
    if (compiled) {
      Ctx().compiler.runStatus = 0;
      SetJobError(0);
      ResetRunFlags();
      Ctx().vars.lenientMode = s.lenient;
      Ctx().hostProcs.sideEffectsAllowed = s.readOnly ? 0 : 1;
      gUnknownOp = false;
      uint8_t R[256] = {};
      int32_t kind = kValueNone;
      try {
        if (general) {
          if (!GeneralRun(1, R, kind) || gUnknownOp) {
            stages = k;
            break;
          }
        } else {
          kind = RunCode(1, R, 0);
        }
        what += Observe(h, kind, R);
      } catch (const EAssertionFailed& e) {
        what += std::string("assertion ") + e.what() + "\n";
      }
      Ctx().vars.lenientMode = false;
      Ctx().hostProcs.sideEffectsAllowed = 1;
    }
    seen.push_back(what);
  }
  FreeLineList(lines);
  return seen;
}

[[noreturn]] void Differ(const Plan& plan, const std::string& what, const std::string& a,
                         const std::string& b) {
  std::fprintf(stderr, "%s\n%s--- decoded\n%s--- general\n%s", what.c_str(), Describe(plan).c_str(),
               a.c_str(), b.c_str());
  std::abort();
}

// Every selection on every record: the decoded form (as tokenized and with
// the skip markers of a run) against the selection unit; a scan, a count of
// marks and a search against the records the selection unit finds.
void CheckSelections(const Plan& plan, int h, int8_t cursor) {
  TZemTable& t = *Relation(h);
  for (const std::string& text : plan.selections) {
    ShortStr code(text);
    TRelationMask mask = 0;
    if (TokenizeExpression(code, mask) != 0) continue;
    int32_t count = 0, first = 0;
    // A selection that meets an error on a record: the scan, the marks and
    // the search below may stop on it. The first run (which writes the skip
    // markers) and the second (which goes over them) answer alike.
    bool errors = false;
    for (int32_t n = 1; n <= kRecords; ++n) {
      t.currentRecord = n;
      if (ReadRelationRecord(h, n) != 0) continue;
      int16_t firstError = 0;
      bool firstFlag = false;
      for (int round = 0; round < 2; ++round) {
        TFastSelection fast;
        bool decoded = CompileFastSelection(code, h, fast);
        uint8_t state = 0;
        bool flag = false;
        int16_t e = EvaluateSelectionCode(code, kSelRunMode, state, flag);
        if (round == 0 && flag && ++count == 1) first = n;
        if (round == 0) {
          firstError = e;
          firstFlag = flag;
        } else if (e != firstError || flag != firstFlag) {
          Differ(plan, "runs of '" + text + "' on record " + std::to_string(n),
                 std::to_string(firstFlag) + " error " + std::to_string(firstError) + "\n",
                 std::to_string(flag) + " error " + std::to_string(e) + "\n");
        }
        if (e != 0) errors = true;
        if (!decoded) continue;
        bool holds = FastSelectionHolds(fast, t.recordBuffer.data());
        if (e != 0 || holds != flag)
          Differ(plan, "selection '" + text + "' on record " + std::to_string(n),
                 std::to_string(holds) + "\n",
                 std::to_string(flag) + " error " + std::to_string(e) + "\n");
      }
    }
    if (errors) continue;
    int found = -1;
    ShortStr scanned(text);
    mask = 0;
    TokenizeExpression(scanned, mask);
    if (ScanRelationWithSelection(scanned, found) == 0 && found != (count > 0 ? 1 : 0))
      Differ(plan, "scan of '" + text + "'", std::to_string(found) + "\n",
             std::to_string(count) + "\n");
    int32_t marked = ZemTableMark(cursor, text.c_str(), 0, nullptr);
    if (marked >= 0 && marked != count)
      Differ(plan, "marks of '" + text + "'", std::to_string(marked) + "\n",
             std::to_string(count) + "\n");
    int32_t searched = ZemTableSearch(cursor, text.c_str(), nullptr);
    if (searched >= 0 && searched != first)
      Differ(plan, "search of '" + text + "'", std::to_string(searched) + "\n",
             std::to_string(first) + "\n");
  }
}

// The selections before and after a record changes or goes.
void CheckSelectionsAround(const Plan& plan) {
  int h = Ctx().tables.primary;
  TZemTable* t = Relation(h);
  if (!t || plan.selections.empty()) return;
  int8_t cursor = ZemTableCreate(int8_t(h));
  if (cursor < 0) return;
  CheckSelections(plan, h, cursor);
  t->currentRecord = plan.changed;
  if (ReadRelationRecord(h, plan.changed) == 0) {
    if (plan.change == 0) {
      DeleteRelationRecord(h, true, true, 0);
    } else {
      std::vector<uint8_t> old = t->recordBuffer;
      testing::PutText(h, 1, kTexts[size_t(plan.change) % std::size(kTexts)]);
      testing::PutNumber(h, 4, kNumbers[size_t(plan.change) % std::size(kNumbers)]);
      bool keysChanged = false;
      UpdateRelationRecord(h, old.data(), keysChanged, 0, false, true, false);
    }
  }
  CheckSelections(plan, h, cursor);
  ZemTableDelete(cursor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Choices in(data, size);
  Plan plan = MakePlan(in);
  size_t stages = plan.stages.size();
  std::vector<std::string> general = RunStages(plan, true, stages);
  CloseRelationsFrom(1);
  std::vector<std::string> decoded = RunStages(plan, false, stages);
  for (size_t k = 0; k < general.size() && k < decoded.size(); ++k)
    if (general[k] != decoded[k])
      Differ(plan, "stage " + std::to_string(k) + " ends otherwise", decoded[k], general[k]);
  CheckSelectionsAround(plan);
  CloseRelationsFrom(1);
  ResetEngineContext();
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  // Choices that make programs of each statement kind over a few stages;
  // the grammar reads any bytes, these only start the search in several
  // places.
  std::string counting;
  for (int i = 0; i < 200; ++i) counting += char(i * 7 + 3);
  seeds.Add("counting", counting);
  std::string loops;
  for (int i = 0; i < 200; ++i) loops += char(i % 3 == 0 ? 3 : i);
  seeds.Add("loops", loops);
  std::string texts;
  for (int i = 0; i < 200; ++i) texts += char(i % 2 ? 0 : 4 + i % 5);
  seeds.Add("texts", texts);
  seeds.Add("ones", std::string(300, '\1'));
  seeds.Add("stages", std::string(120, '\2') + std::string(120, '\5'));
}
