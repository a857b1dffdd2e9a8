#include "engine/language/interp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/stacklib.h"
#include "engine/context.h"
#include "engine/language/compiler.h"
#include "engine/language/hostprocs.h"
#include "engine/language/joblayout.h"
#include "engine/language/jobsource.h"
#include "engine/language/progfile.h"
#include "engine/language/tokenizer.h"
#include "engine/language/tokens.h"
#include "engine/language/zemvars.h"
#include "engine/storage/linktree.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/relopen.h"
#include "platform/osfiles.h"
#include "storage/records_tables.h"

namespace zem {
namespace {

// The recording host: page brackets, texts by line and ruled lines.
struct THost {
  std::string log;                  // "BP", "EP<state>" and the printed lines
  std::vector<std::string> pieces;  // "x,y:text" of every PrintXY
  std::string lines;                // MoveTo and LineTo
  int16_t width = 4000, length = 2000;
  int16_t endPageAnswer = 0;
  int lastY = -1;
};
THost* gHost = nullptr;

void InstallHost(THost& host) {
  gHost = &host;
  SetPrintCtlProcs({nullptr,
                    [] {
                      gHost->log += "BP ";
                      gHost->lastY = -1;
                      return int16_t(0);
                    },
                    [](int16_t state) {
                      gHost->log += "EP" + std::to_string(state) + " ";
                      gHost->lastY = -1;
                      return gHost->endPageAnswer;
                    },
                    nullptr});
  ZemPrintProcs p{};
  p.GetPageSize = [](int16_t* w, int16_t* h) {
    *w = gHost->width;
    *h = gHost->length;
  };
  p.PrintXY = [](int16_t x, int16_t y, const char* text) {
    gHost->pieces.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + text);
    if (gHost->lastY >= 0 && y == gHost->lastY && !gHost->log.empty() && gHost->log.back() == ' ')
      gHost->log.pop_back();
    gHost->log += text;
    gHost->log += ' ';
    gHost->lastY = y;
  };
  // 100 units a character, 200 a line.
  p.GetTextSize = [](const char* text, int16_t* w, int16_t* h) {
    *w = int16_t(100 * std::strlen(text));
    *h = 200;
    return int16_t(0);
  };
  p.MoveTo = [](int16_t x, int16_t y) {
    gHost->lines += "M" + std::to_string(x) + "," + std::to_string(y) + " ";
  };
  p.LineTo = [](int16_t x, int16_t y) {
    gHost->lines += "L" + std::to_string(x) + "," + std::to_string(y) + " ";
  };
  SetPrintProcs(p);
}

// Customers and their orders in a temporary directory.
class JobRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    auto k = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                    {"Name", kFieldString, 20, 20},
                                    {"Ort", kFieldString, 20, 20},
                                    {"Umsatz", kFieldFloat, 7, 0x92}});
    testing::GiveAutoNumber(*k, 2);
    auto a = testing::MakeTable(
        2, {{"Kunde(KUNDEN)", kFieldLink, 3, 10}, {"Betrag", kFieldFloat, 7, 0x92}});
    ASSERT_EQ(testing::CreateTestTable(*k, dir_.File("KUNDEN.DAT")), 0);
    ASSERT_EQ(testing::CreateTestTable(*a, dir_.File("AUFTRAG.DAT")), 0);
    int16_t error = 0;
    kunden_ = testing::OpenTestTable(dir_.File("KUNDEN.DAT"), error);
    auftrag_ = testing::OpenTestTable(dir_.File("AUFTRAG.DAT"), error);
    ASSERT_GT(auftrag_, 0);
    ResolveRelationLinks(1);
    Kunde("Anna", "Bonn", 10);
    Kunde("Carl", "Bonn", 30);
    Kunde("Bert", "Celle", 20);
    Auftrag(1, 5);
    Auftrag(1, 7);
    Auftrag(3, 11);
    EXPECT_TRUE(SetPrimaryAndBuildLinks(kunden_));
    InstallHost(host_);
  }
  void TearDown() override {
    FreeLineList(lines_);
    CloseJobOutputFile();
    CloseRelationsFrom(1);
    ResetEngineContext();
  }
  void Kunde(const char* name, const char* ort, double umsatz) {
    ClearRecordBuffer(kunden_);
    testing::PutText(kunden_, 2, name);
    testing::PutText(kunden_, 3, ort);
    testing::PutNumber(kunden_, 4, umsatz);
    AssignAutoNumber(kunden_);
    ASSERT_EQ(AppendRelationRecord(kunden_, true, 0), 0);
  }
  void Auftrag(int kunde, double betrag) {
    ClearRecordBuffer(auftrag_);
    TZemTable& t = *Relation(auftrag_);
    StoreI32(t.recordBuffer.data() + FieldOffset(t.Fields(), 1), kunde);
    testing::PutNumber(auftrag_, 2, betrag);
    ASSERT_EQ(AppendRelationRecord(auftrag_, true, 0), 0);
  }

  // Compiles the job and runs it as the job export does.
  int16_t Run(const std::vector<std::string>& lines, bool program = false) {
    FreeLineList(lines_);
    for (const std::string& l : lines) AppendLineNode(lines_, l, kLineEndHard);
    InitCompiler();
    DefineDefaultFonts();
    SetProgramMode(program);
    ClearCompilerError();
    int16_t error = CompileLines(lines_, false, false);
    if (error != 0) return int16_t(1000 + error);
    Ctx().compiler.runStatus = 0;
    SetJobError(0);
    ResetRunFlags();
    ++Ctx().interp.jobNesting;
    ExecuteJobBody();
    --Ctx().interp.jobNesting;
    return Ctx().compiler.runStatus;
  }
  std::string Log() const { return host_.log; }
  std::string OutputFile() {
    CloseJobOutputFile();
    std::ifstream in(dir_.File("OUT.TXT"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir dir_;
  THost host_;
  TLineNode* lines_ = nullptr;
  int kunden_ = 0, auftrag_ = 0;
};

// Statement code from outside (a compiled file) is walked with every read
// checked: a bad op or operand, or a jump out of the code, stops with 82.
TEST_F(JobRunTest, BadCodeStopsWithIllegalCommand) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
  };
  const Case cases[] = {
      {"unknown op", {op::kExpression, 2, tok::kByte, 1, 99, op::kEnd}},
      {"jump past the end", {op::kJump, 0xE8, 0x03, 0, 0, op::kEnd}},
      {"jump before the start", {op::kJump, 0xF0, 0xFF, 0xFF, 0xFF, op::kEnd}},
      {"jump by the largest offset", {op::kJump, 0xFF, 0xFF, 0xFF, 0x7F, op::kEnd}},
      {"operand past the end", {op::kExpression, 200, tok::kByte}},
      {"code without an end", {op::kExpression, 2, tok::kByte, 1}},
      {"truncated sub level", {op::kSubLevel, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompilerState& comp = Ctx().compiler;
    comp.code = c.code;
    comp.code.resize(comp.code.size() + 16, 0xEE);  // bytes beyond the code's end
    comp.codeLength = int32_t(c.code.size()) + 1;
    comp.runStatus = 0;
    uint8_t result[256] = {};
    RunCode(1, result, 0);
    EXPECT_EQ(comp.runStatus, kErrorIllegalCommand);
    EXPECT_TRUE(StopRequested());
  }
}

// Relation handles in code from a file name the relations open when it was
// compiled: one that names no open relation now stops the run with 58.
TEST_F(JobRunTest, CodeNamingNoOpenRelationStops) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    bool closeAll;
  };
  const Case cases[] = {
      {"primary beyond the open ones", {op::kPrimary, 9, op::kEnd}, false},
      {"primary 0", {op::kPrimary, 0, op::kEnd}, false},
      {"access order without relations",
       {op::kArgument, 6, 'N', 'u', 'm', 'm', 'e', 'r', op::kSetAccess, op::kEnd},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.closeAll) {
      CloseRelationsFrom(1);
      Ctx().tables.primary = 0;
    }
    CompilerState& comp = Ctx().compiler;
    comp.code = c.code;
    comp.codeLength = int32_t(c.code.size()) + 1;
    comp.runStatus = 0;
    ResetRunFlags();
    uint8_t result[256] = {};
    RunCode(1, result, 0);
    EXPECT_EQ(comp.runStatus, kErrorTableNameExpected);
    EXPECT_TRUE(StopRequested());
  }
}

TEST_F(JobRunTest, BreakEndsTheRunAndLaterRunsReturnAtOnce) {
  ASSERT_EQ(Run({"!x = 1", "Zeile 1", "!x = 2"}), 0);
  // A break flag set by the host's poll ends the run before the next step.
  static int polls = 0;
  polls = 0;
  ZemIdleProcs idle{};
  idle.PollBreak = [] { return uint8_t(++polls >= 1 ? 1 : 0); };
  SetIdleProcs(&idle);
  Ctx().interp.stepsToPoll = 1;
  EXPECT_EQ(Run({".PROLOG", "!i = 0", ".WHILE i < 100000", "!i = i + 1", ".END"}), 0);
  TVarValue v;
  ReadVariableValue(FindVariable(ShortStr("i")), kRunMode, v);
  EXPECT_LT(v.number, 100000);
  EXPECT_GE(polls, 1);
}

// Steps are decoded once per code position. Code changed between two runs,
// or by the host's poll in the middle of one, is decoded again.
TEST_F(JobRunTest, ChangedCodeIsDecodedAgain) {
  static const uint8_t kBound[] = {tok::kWord, 0x60, 0xEA};  // 60000
  static uint8_t* bound = nullptr;
  auto loopCount = [] {
    TVarValue v;
    ReadVariableValue(FindVariable(ShortStr("i")), kRunMode, v);
    return v.number;
  };
  int pos = 1;
  ASSERT_EQ(DeclareVariables(ShortStr("i: REAL"), pos, 0, false), 0);
  ASSERT_EQ(Run({"i := 0", "WHILE i < 60000", "i := i + 1", "END"}, true), 0);
  EXPECT_EQ(loopCount(), 60000);
  CompilerState& comp = Ctx().compiler;
  auto at = std::search(comp.code.begin(), comp.code.end(), std::begin(kBound), std::end(kBound));
  ASSERT_NE(at, comp.code.end());
  bound = &*at;

  // Between runs: the bound becomes 50.
  bound[1] = 50;
  bound[2] = 0;
  Ctx().hostProcs.sideEffectsAllowed = 1;
  ResetRunFlags();
  uint8_t result[256] = {};
  RunCode(1, result, 0);
  EXPECT_EQ(loopCount(), 50);

  // During a run: the host's poll, after the loop's steps ran a few times,
  // lowers the bound to 20.
  ZemIdleProcs idle{};
  idle.PollBreak = [] {
    bound[1] = 20;
    return uint8_t(0);
  };
  SetIdleProcs(&idle);
  Ctx().interp.stepsToPoll = 12;
  Ctx().interp.lastPoll = {};
  ResetRunFlags();
  RunCode(1, result, 0);
  EXPECT_EQ(loopCount(), 20);
  SetIdleProcs(nullptr);
}

// The decoded steps find their variables once for a state of the variable
// table: a variable freed and declared again between runs (a new record under
// the same number) is the one the next run reads and writes.
TEST_F(JobRunTest, DecodedStepsFollowTheVariableTable) {
  auto value = [](const char* name) {
    TVarValue v;
    ReadVariableValue(FindVariable(ShortStr(name)), kRunMode, v);
    return v.number;
  };
  int pos = 1;
  ASSERT_EQ(DeclareVariables(ShortStr("i, s: REAL"), pos, 0, false), 0);
  ASSERT_EQ(Run({"i := 0", "s := 0", "WHILE i < 5", "s := s + i", "i := i + 1", "END"}, true), 0);
  EXPECT_EQ(value("i"), 5);
  EXPECT_EQ(value("s"), 10);

  ReleaseVariablesAbove(1);
  pos = 1;
  ASSERT_EQ(DeclareVariables(ShortStr("i, s: REAL"), pos, 0, false), 0);
  Ctx().hostProcs.sideEffectsAllowed = 1;
  ResetRunFlags();
  uint8_t result[256] = {};
  RunCode(1, result, 0);
  EXPECT_EQ(value("i"), 5);
  EXPECT_EQ(value("s"), 10);

  // Another program compiled into the same positions, the table untouched:
  // each step reads and writes the variables its own code names.
  ASSERT_EQ(Run({"i := 1", "s := i + 6"}, true), 0);
  ASSERT_EQ(Run({"s := 2", "i := s + 5"}, true), 0);
  EXPECT_EQ(value("s"), 2);
  EXPECT_EQ(value("i"), 7);
}

// Text statements of constants and text variables run in the decoded form;
// they store what the evaluator stores, and a statement the form cannot run
// (a number among the pieces) goes to the evaluator and fails as there.
TEST_F(JobRunTest, TextStatementsStoreWhatTheEvaluatorStores) {
  for (const char* declaration : {"n: REAL", "t, u, e: STRING"}) {
    int pos = 1;
    ASSERT_EQ(DeclareVariables(ShortStr(declaration), pos, 0, false), 0);
  }
  auto text = [](const char* name) {
    TVarValue v;
    ReadVariableValue(FindVariable(ShortStr(name)), kRunMode, v);
    return v.kind == kVarKindString ? v.text.str() : "#" + std::to_string(v.number);
  };
  const std::string a200(200, 'a'), b200(200, 'b');
  struct Case {
    std::vector<std::string> lines;
    const char* variable;
    std::string value;
    bool fails;
  } cases[] = {
      {{"u := \"Meier\"", "t := \"Kunde \" + u"}, "t", "Kunde Meier", false},
      {{"u := \"Meier\"", "t := \"Kunde \" + u", "t := t + \", \" + u"},
       "t",
       "Kunde Meier, Meier",
       false},
      {{"t := \"abc\"", "t := \"xyz\" + e"}, "t", "xyz", false},
      {{"t := \"abc\"", "t := \"\" + e"}, "t", "", false},
      {{"t := \"" + a200 + "\"", "t := t + \"" + b200 + "\""},
       "t",
       a200 + std::string(55, 'b'),
       false},
      {{"u := \"Meier\"", "n := \"a\" + u"}, "n", "aMeier", false},
      {{"n := 5", "t := \"x\"", "t := \"y\" + n"}, "t", "x", true},
      {{"u := \"Meier\"", "t := u + u"}, "t", "MeierMeier", false},
  };
  for (const Case& c : cases) {
    std::string where = c.lines.back();
    int16_t status = Run(c.lines, true);
    EXPECT_EQ(status != 0, c.fails) << where << " " << status;
    EXPECT_EQ(text(c.variable), c.value) << where;
  }
  // In a loop: the text of the last round, the same length every round.
  ASSERT_EQ(Run({"n := 0", "u := \"Meier\"", "WHILE n < 1000", "t := \"Kunde \" + u",
                 "t := t + \" \" + u", "n := n + 1", "END"},
                true),
            0);
  EXPECT_EQ(text("t"), "Kunde Meier Meier");
}

// Text statements with LeftStr and RightStr, and comparisons of texts, run in
// the decoded form; each gives what the evaluator and the selection unit give
// for the same statement in parentheses (which the decoded form leaves to
// them), errors included.
TEST_F(JobRunTest, DecodedTextsMatchTheEvaluator) {
  int pos = 1;
  ASSERT_EQ(DeclareVariables(ShortStr("n, k, b: REAL"), pos, 0, false), 0);
  pos = 1;
  ASSERT_EQ(DeclareVariables(ShortStr("t, u, x, r: STRING"), pos, 0, false), 0);
  auto value = [](const char* name) {
    TVarValue v;
    ReadVariableValue(FindVariable(ShortStr(name)), kRunMode, v);
    return v.kind == kVarKindString ? v.text.str() : "#" + std::to_string(v.number);
  };
  auto decodedTexts = [] {
    const std::vector<TDecodedStep>& steps = Ctx().interp.decoded;
    return std::any_of(steps.begin(), steps.end(), [](const TDecodedStep& d) {
      return !d.text.ops.empty() || !d.compare.left.empty();
    });
  };
  const std::vector<std::string> setup{"t := \"er\"", "u := \"Hamburg\"", "x := \"Ham\"", "n := 7",
                                       "k := 2.5",    "r := \"vorher\"",  "b := -1"};
  const std::string a200(200, 'a');
  const std::string statements[] = {
      "LeftStr(\"Hamburg\" + t, 3)",
      "RightStr(\"Hamburg\" + t, 4)",
      "LeftStr(u, 0) + RightStr(u, -1) + LeftStr(u, -3)",
      "LeftStr(u, 99) + RightStr(u, 300)",
      "LeftStr(u, k) + RightStr(u, k)",
      "\"x\" + LeftStr(RightStr(t + u, 5), 2) + u",
      "\"" + a200 + "\" + LeftStr(\"" + a200 + "\", 100)",
      "LeftStr(\"Ab^cd\", 4)",
      "LeftStr(u, t)",
      "LeftStr(n, 2)",
      "RightStr(u, n) + n",
  };
  for (const std::string& e : statements) {
    std::vector<std::string> lines = setup;
    lines.push_back("r := " + e);
    int16_t fast = Run(lines, true);
    bool decoded = decodedTexts();
    std::string fastValue = value("r");
    lines.back() = "r := (" + e + ")";
    int16_t general = Run(lines, true);
    EXPECT_EQ(fast, general) << e;
    EXPECT_EQ(fastValue, value("r")) << e;
    if (general == 0) {
      EXPECT_TRUE(decoded) << e;
    }
  }
  const char* conditions[] = {
      "x = \"Ham\"",
      "x <> \"Ham\"",
      "\"Hamburg\" < x",
      "x >= \"ham\"",
      "x > \"HAM\"",
      "\"M\xFC"
      "ller\" = \"Muller\"",
      "\"Stra\xDF"
      "e\" <= \"Strasse\"",
      "\"a^b\" = \"b a\"",
      "\"b^a\" < \"b b\"",
      "LeftStr(u + t, 3) = x",
      "x < \"Ham\"",
      "x = n",
      "x = LeftStr(u, t)",
  };
  for (const char* c : conditions) {
    std::vector<std::string> lines = setup;
    for (const char* l : {"IF %", "b := 1", "ELSE", "b := 0", "END"}) lines.push_back(l);
    lines[setup.size()] = std::string("IF ") + c;
    int16_t fast = Run(lines, true);
    bool decoded = decodedTexts();
    std::string fastValue = value("b");
    lines[setup.size()] = std::string("IF (") + c + ")";
    int16_t general = Run(lines, true);
    EXPECT_EQ(fast, general) << c;
    EXPECT_EQ(fastValue, value("b")) << c;
    if (general == 0) {
      EXPECT_TRUE(decoded) << c;
    }
  }

  // The same code run again after its variables changed their kinds: the
  // decoded steps leave the run to the evaluator, which reports the error.
  std::vector<std::string> lines = setup;
  lines.push_back("k := 3");
  ASSERT_EQ(Run(lines, true), 0);
  ASSERT_EQ(Run({"r := LeftStr(u + t, k)", "IF x = r", "b := 1", "ELSE", "b := 0", "END"}, true),
            0);
  EXPECT_TRUE(decodedTexts());
  EXPECT_EQ(value("r"), "Ham");
  EXPECT_EQ(value("b"), "#1.000000");
  auto rerun = [] {
    Ctx().hostProcs.sideEffectsAllowed = 1;
    Ctx().compiler.runStatus = 0;
    ResetRunFlags();
    uint8_t result[256] = {};
    RunCode(1, result, 0);
    return Ctx().compiler.runStatus;
  };
  auto set = [](const char* name, const char* text, double number) {
    TVarValue v;
    v.kind = text ? kVarKindString : kVarKindReal;
    if (text) v.text = ShortStr(text);
    v.number = number;
    return SetVariable(FindVariable(ShortStr(name)), v);
  };
  ASSERT_EQ(set("k", "Ham", 0), 0);
  EXPECT_EQ(rerun(), kErrorNotText);
  EXPECT_EQ(value("r"), "Ham");
  ASSERT_EQ(set("k", nullptr, 4), 0);
  ASSERT_EQ(set("t", nullptr, 4), 0);
  EXPECT_EQ(rerun(), kErrorNotText);
  ASSERT_EQ(set("t", "Ham", 0), 0);
  EXPECT_EQ(rerun(), 0);
  EXPECT_EQ(value("r"), "Hamb");
  EXPECT_EQ(value("b"), "#0.000000");
  ASSERT_EQ(set("x", nullptr, 4), 0);
  EXPECT_EQ(rerun(), kErrorNotText);
  ASSERT_EQ(set("x", "Hamb", 0), 0);
  EXPECT_EQ(rerun(), 0);
  EXPECT_EQ(value("b"), "#1.000000");
}

// Pages: BeginPage once per page, HEADER and FOOTER on each, the last page
// ended with 1; a report runs its records on as many pages as they need.
TEST_F(JobRunTest, PagesHeadersAndFooters) {
  host_.length = 850;  // room for header and two records above the footer
  ASSERT_EQ(Run({".REPORT", ".HEADER", "Kopf", ".FOOTER", "Fuss", ".DATA", "$Name"}), 0);
  EXPECT_EQ(Log(), "BP Kopf Anna Carl Fuss EP0 BP Kopf Bert Fuss EP1 ");
  TVarValue page;
  ReadVariableValue(kSysVarPage, kRunMode, page);
  EXPECT_EQ(page.number, 2);
}

// Letter mode: every record on its own page; RW 3 puts three records on one
// host page in bands.
TEST_F(JobRunTest, LetterModeAndBands) {
  ASSERT_EQ(Run({".DATA", "$Name"}), 0);
  EXPECT_EQ(Log(), "BP Anna EP0 BP Carl EP0 BP Bert EP1 ");
  host_ = THost{};
  InstallHost(host_);
  ASSERT_EQ(Run({".RW 3", ".DATA", "$Name"}), 0);
  EXPECT_EQ(Log(), "BP Anna Carl Bert EP1 ");
  // Each band starts a third of the page further down.
  ASSERT_EQ(host_.pieces.size(), 3u);
  EXPECT_EQ(host_.pieces[1], "0,666:Carl");
  EXPECT_EQ(host_.pieces[2], "0,1332:Bert");
}

// A negative answer to EndPage stops the job; nothing more is printed.
TEST_F(JobRunTest, EndPageRefusalStopsTheJob) {
  host_.endPageAnswer = -1;
  Run({".DATA", "$Name", ".EPILOG", "Ende"});
  EXPECT_EQ(Log(), "BP Anna EP0 ");
}

// GROUP without GROUPFOOTER runs after each group with G_alt holding it;
// ZSum starts again at every group.
TEST_F(JobRunTest, GroupAfterEachGroup) {
  ASSERT_EQ(Run({".REPORT", "!G_alt = \"\"", ".GROUP Ort", "Summe $G_alt $(ZSum(Umsatz))", ".DATA",
                 "$Name"}),
            0);
  EXPECT_EQ(Log(), "BP Anna Carl Summe Bonn 40 Bert Summe Celle 20 EP1 ");
}

// With a GROUPFOOTER the GROUP section runs before each group and the
// footer after each, the last one included, with the finished group in G_alt.
TEST_F(JobRunTest, GroupHeaderAndFooter) {
  ASSERT_EQ(Run({".REPORT", "!G_alt = \"\"", ".GROUP Ort", "Gruppe $G_Neu", ".GROUPFOOTER",
                 "Ende $G_alt", ".DATA", "$Name"}),
            0);
  EXPECT_EQ(Log(), "BP Gruppe Bonn Anna Carl Ende Bonn Gruppe Celle Bert Ende Celle EP1 ");
}

// A sub level over the orders of each customer with a condition.
TEST_F(JobRunTest, SubLevelOverLinkedRecords) {
  ASSERT_EQ(
      Run({".REPORT", ".DATA", "$Name", ".SUB AUFTRAG.Betrag > 6", "- $AUFTRAG.Betrag", ".ENDSUB"}),
      0);
  EXPECT_EQ(Log(), "BP Anna - 7,00 Carl Bert - 11,00 EP1 ");
}

TEST_F(JobRunTest, SelectionAndExitInTheRecordLoop) {
  ASSERT_EQ(
      Run({".REPORT", ".PROLOG", ".SELECTION Ort = \"Bonn\"", ".DATA", "$Name", ".EPILOG", "Ende"}),
      0);
  EXPECT_EQ(Log(), "BP Anna Carl Ende EP1 ");
  host_ = THost{};
  InstallHost(host_);
  ASSERT_EQ(
      Run({".REPORT", ".DATA", "$Name", ".IF Name = \"Carl\"", ".EXIT", ".END", ".EPILOG", "Ende"}),
      0);
  EXPECT_EQ(Log(), "BP Anna Carl Ende EP1 ");
}

// SORTBY with '!' sorts the records at run time.
TEST_F(JobRunTest, SortedRecords) {
  ASSERT_EQ(Run({".REPORT", ".PROLOG", ".SORTBY !Umsatz", ".DATA", "$Name"}), 0);
  EXPECT_EQ(Log(), "BP Anna Bert Carl EP1 ");
}

// Memory for the sort running out while the keys are collected stops the job
// with 99 before any body runs; the next job sorts again.
TEST_F(JobRunTest, SortShortOfMemory) {
  Ctx().sort.addsBeforeShortage = 2;
  EXPECT_EQ(Run({".REPORT", ".PROLOG", ".SORTBY !Umsatz", ".DATA", "$Name", ".EPILOG", "Ende"}),
            kErrorOutOfMemory);
  EXPECT_EQ(Log(), "BP EP-99 ");
  Ctx().sort.addsBeforeShortage = -1;
  host_ = THost{};
  InstallHost(host_);
  ASSERT_EQ(Run({".REPORT", ".PROLOG", ".SORTBY !Umsatz", ".DATA", "$Name"}), 0);
  EXPECT_EQ(Log(), "BP Anna Bert Carl EP1 ");
}

// An exception from the host leaves the run for the export's boundary: the
// run's counters are put back, so the next job starts afresh.
TEST_F(JobRunTest, ExceptionLeavesNoRunBehind) {
  TStateEntry* mark = StateStackTop();
  ZemPrintProcs p = Ctx().hostProcs.print;
  p.PrintXY = [](int16_t, int16_t, const char*) { throw std::runtime_error("host"); };
  SetPrintProcs(p);
  EXPECT_THROW(Run({".REPORT", ".DATA", "$Name", ".SUB AUFTRAG", "$AUFTRAG.Betrag", ".ENDSUB"}),
               std::runtime_error);
  StateStackUnwindTo(mark);
  Ctx().interp.jobNesting = 0;
  EXPECT_EQ(Ctx().interp.nesting, 0);
  EXPECT_EQ(Ctx().interp.jobDepth, 0);
  EXPECT_EQ(Ctx().hostProcs.sideEffectsAllowed, 0);
  host_ = THost{};
  InstallHost(host_);
  ASSERT_EQ(Run({".REPORT", ".DATA", "$Name"}), 0);
  EXPECT_EQ(Log(), "BP Anna Carl Bert EP1 ");
}

// ST stops the job after its line; an error stops it and ends the page with
// the error.
TEST_F(JobRunTest, StopAndRunErrors) {
  ASSERT_EQ(Run({".REPORT", ".DATA", "$Name", ".IF Name = \"Carl\"", ".ST", ".END"}), 0);
  EXPECT_EQ(Log(), "BP Anna Carl EP1 ");
  host_ = THost{};
  InstallHost(host_);
  EXPECT_EQ(Run({".REPORT", ".DATA", "$Name", "!x = 1 / 0"}), 43);
  EXPECT_EQ(Log(), "BP Anna EP-43 ");
}

// Output into a text file: CR LF line ends, a form feed at each new page,
// the left margin as blanks and no PrintXY.
TEST_F(JobRunTest, TextFileOutput) {
  ASSERT_TRUE(OpenJobOutputFile(ShortStr(dir_.File("OUT.TXT"))));
  ASSERT_EQ(Run({".FF 1", ".PO 2", ".DATA", "$Name $(Umsatz:6)"}), 0);
  EXPECT_EQ(OutputFile(), "  Anna  10,00\r\n\f  Carl  30,00\r\n\f  Bert  20,00\r\n");
  EXPECT_TRUE(host_.pieces.empty());
  EXPECT_EQ(Log(), "BP EP0 BP EP0 BP EP1 ");
}

TEST_F(JobRunTest, ConditionalPageBreak) {
  host_.length = 900;
  ASSERT_EQ(Run({".REPORT", ".DATA", ".CP 3", "$Name"}), 0);
  EXPECT_EQ(Log(), "BP Anna Carl EP0 BP Bert EP1 ");
}

// A side-by-side column that finds no room for two more lines continues at
// the top of the next page; its neighbour, finished, stays empty there.
TEST_F(JobRunTest, SideBySideColumnContinuesOnTheNextPage) {
  host_.length = 900;
  ASSERT_EQ(Run({".REPORT", ".DATA", ".IF Nr = 1",
                 "$(Name:5:3:0:1) $(\"eins zwei drei vier fuenf\":5:9:0:1)", ".END"}),
            0);
  EXPECT_EQ(Log(), "BP Anna eins zwei drei vier EP0 BP  fuenf EP1 ");
  ASSERT_FALSE(host_.pieces.empty());
  std::string last = host_.pieces.back();
  EXPECT_EQ(last.substr(last.find(',')), ",0:fuenf");
}

// Two side-by-side columns that both run past the page: each continues at the
// top of the next page in its own column.
TEST_F(JobRunTest, SideBySideColumnsBothContinueInTheirColumns) {
  host_.length = 900;
  ASSERT_EQ(Run({".REPORT", ".DATA", ".IF Nr = 1",
                 "$(\"eins zwei drei vier fuenf\":5:9:0:1) $(\"sechs acht neun zehn elf\":5:9:0:1)",
                 ".END"}),
            0);
  auto at = [&](const std::string& text) {
    for (const std::string& p : host_.pieces)
      if (p.substr(p.find(':') + 1) == text) return p.substr(0, p.find(':'));
    return std::string("fehlt");
  };
  auto x = [&](const std::string& text) { return at(text).substr(0, at(text).find(',')); };
  auto y = [&](const std::string& text) { return at(text).substr(at(text).find(',') + 1); };
  EXPECT_EQ(x("fuenf"), x("eins"));
  EXPECT_EQ(x("elf"), x("sechs"));
  EXPECT_NE(x("eins"), x("sechs"));
  EXPECT_EQ(y("fuenf"), "0");
  EXPECT_EQ(y("elf"), "0");
  std::string log = Log();
  EXPECT_LT(log.find("EP0 BP"), log.find("fuenf"));
  EXPECT_LT(log.find("EP0 BP"), log.find("elf"));
}

// Programs load by name from the project directory, always as ".PRG".
TEST_F(JobRunTest, LoadProgramByName) {
  std::string source = dir_.Write("PROG.VEL", "!x = 42\r\n");
  ASSERT_EQ(CompileProgramFile(0, ShortStr(source)), 0);
  Ctx().hostProcs.projectDirectory = ShortStr(dir_.path() + "/");
  EXPECT_TRUE(LoadProgramByName(ShortStr("prog.abc")));
  UnloadProgram();
  EXPECT_FALSE(LoadProgramByName(ShortStr("FEHLT")));
  // An absolute path is used as it is, not under the project directory.
  Ctx().hostProcs.projectDirectory = ShortStr("/nicht/da/");
  EXPECT_TRUE(LoadProgramByName(ShortStr(dir_.path() + "/PROG.PRG")));
  UnloadProgram();
}

// The text layout -----------------------------------------------------------------------

class LayoutTest : public JobRunTest {
 protected:
  void SetUp() override {
    JobRunTest::SetUp();
    ++Ctx().interp.jobNesting;
    Ctx().interp.runEnded = false;
    Ctx().jobSource.header[jh::kOutputStarted] = 1;
    LayoutSetGeometry(4000, 4000, 0, 0, 0, 0, 0);
    ReadRecord(1);
  }
  void TearDown() override {
    --Ctx().interp.jobNesting;
    JobRunTest::TearDown();
  }
  void ReadRecord(int32_t n) {
    Relation(kunden_)->currentRecord = n;
    ReadCurrentRecord(kunden_);
  }
  // Lays out the expression text as a line; answers the PrintXY pieces.
  std::string Line(const std::string& text) {
    host_.pieces.clear();
    LayoutTopOfPage();
    ShortStr code(text);
    TRelationMask mask = 0;
    int16_t e = TokenizeExpression(code, mask);
    if (e != 0) return "tokenizer " + std::to_string(e);
    e = LayoutLine(code, false);
    std::string out;
    for (const std::string& p : host_.pieces) out += (out.empty() ? "" : " | ") + p;
    if (e != 0) out += (out.empty() ? "error " : " error ") + std::to_string(e);
    return out;
  }
};

TEST_F(LayoutTest, ColumnsAlignmentsAndNumbers) {
  struct Case {
    const char* line;
    const char* pieces;
  };
  const Case cases[] = {
      {"Name", "0,0:Anna"},
      {"Name R 10", "600,0:Anna"},
      {"Name R 10.", "0,0:......Anna"},
      {"Name:8_", "0,0:Anna____"},
      {"\"x\", Name", "0,0:x, Anna"},
      {"\"Kunde \" Name:6 Ort", "0,0:Kunde  | 600,0:Anna | 1200,0:Bonn"},
      {"Nr:8", "700,0:1"},
      {"Nr:8:2", "400,0:1,00"},
      {"Umsatz:8", "300,0:10,00"},
      {"Umsatz * 123456.75 :12:2F", "0,0:1.234.567,50"},
      {"Umsatz * 123456.75 :12:0F", "300,0:1.234.568"},
      {"\"abcdefghij\":4", "0,0:abcd"},
      {"Name:-1", ""},
      {"1", "error 45"},
      {"Name:", "error 41"},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.line), c.pieces) << c.line;
}

TEST_F(LayoutTest, RepeatSuppressionAndNewLines) {
  EXPECT_EQ(Line("Ort!"), "0,0:Bonn");
  EXPECT_EQ(Line("Ort!"), "0,0:    ");
  ReadRecord(3);
  EXPECT_EQ(Line("Ort!"), "0,0:Celle");
  EXPECT_EQ(Line("Name Ort:8!"), "0,0:Bert | 400,0:     ");
  // '/' breaks the line; '\' on a blank line defers its new line to the
  // line's end.
  EXPECT_EQ(Line("Name / Ort"), "0,0:Bert | 0,200:Celle");
  int32_t line = Ctx().interp.line;
  EXPECT_EQ(Line("\\ Name"), "0,0:Bert");
  EXPECT_EQ(Ctx().interp.line, line + 1);
  EXPECT_EQ(Ctx().layout.y, 200);
}

// A text column with a number of lines prints the text and fills up the
// lines; longer text wraps and is cut at the line count.
TEST_F(LayoutTest, MultiLineColumns) {
  int32_t line = Ctx().interp.line;
  EXPECT_EQ(Line("Name:20:3"), "0,0:Anna");
  EXPECT_EQ(Ctx().interp.line, line + 2);
  EXPECT_EQ(Line("\"eins zwei drei vier\":10:2"), "0,0:eins zwei | 0,200:drei vier");
  EXPECT_EQ(Line("\"eins zwei drei vier\":5:2"), "0,0:eins | 0,200:zwei");
  // Side by side: the second column starts beside the first, the line ends
  // below the lower one.
  EXPECT_EQ(Line("\"eins zwei drei\":5:3:0:1 \"vier fuenf\":5:3:0:1"),
            "0,0:eins | 0,200:zwei | 0,400:drei | 500,0:vier | 500,200:fuenf");
  EXPECT_EQ(Ctx().layout.y, 400);
}

// A memo of a shared table whose region of the station file cannot be had
// (the n-th lock call fails) stops the line with error 110; it is not laid
// out as an empty memo.
TEST_F(LayoutTest, MemoWithoutItsRegionFailsTheLine) {
  ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  auto layout = testing::KundenLayout();
  ASSERT_EQ(testing::CreateTestTable(*layout, dir_.File("NOTIZEN.DAT")), 0);
  int16_t error = 0;
  const int h = testing::OpenTestTable(dir_.File("NOTIZEN.DAT"), error);
  ASSERT_GT(h, 0) << error;
  ClearRecordBuffer(h);
  testing::PutText(h, 2, "Anna");
  TLineNode* lines = MemoLinesOf("erste Zeile\r\nzweite Zeile");
  int32_t b = 0;
  ASSERT_EQ(WriteMemo(h, 4, b, lines), 0);
  PutMemoFieldBlock(*Relation(h), 4, b);
  AssignAutoNumber(h);
  ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  Relation(h)->currentRecord = 1;
  ASSERT_EQ(ReadCurrentRecord(h), 0);
  const std::string whole = Line("NOTIZEN.Notiz:20:2");
  EXPECT_EQ(whole, "0,0:erste Zeile | 0,200:zweite Zeile");
  using K = platform::FaultyOsFiles;
  int failed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("lock call " + std::to_string(n));
    K faulty;
    std::string out;
    {
      platform::ScopedOsFiles use(&faulty);
      faulty.FailNth(K::kLock, n, ENOLCK);
      out = Line("NOTIZEN.Notiz:20:2");
    }
    if (out == "error 110")
      ++failed;
    else
      EXPECT_EQ(out, whole);
    if (faulty.Calls(K::kLock) < n) break;
  }
  EXPECT_GT(failed, 0);
}

TEST_F(LayoutTest, SubLists) {
  ReadRecord(1);
  EXPECT_EQ(Line("Name \": \" Sub(, AUFTRAG.Betrag)"),
            "0,0:Anna | 400,0::  | 600,0:5,00,  | 1200,0:7,00");
  EXPECT_EQ(Line("Sub(/ AUFTRAG.Betrag)"), "0,0:5,00 | 0,200:7,00");
  EXPECT_EQ(Line("Sub(Sel(AUFTRAG.Betrag > 6) AUFTRAG.Betrag)"), "0,0:7,00");
}

// Ruled lines: a horizontal line to the right edge, vertical marks closed
// at the last horizontal line; with 100 marks a further one only moves x.
TEST_F(LayoutTest, RuledLines) {
  LayoutHorizontalLine(0);
  EXPECT_EQ(host_.lines, "M10,5 L4010,5 ");
  host_.lines.clear();
  LayoutTopOfPage();
  for (int i = 0; i < 101; ++i) LayoutVerticalMark();
  EXPECT_EQ(int(Ctx().layout.marks.size()), kMaxVerticalMarks);
  EXPECT_EQ(Ctx().layout.x, 101 * 20);
  LayoutEndVerticalLines();
  EXPECT_TRUE(Ctx().layout.marks.empty());
  EXPECT_EQ(host_.lines.substr(0, 14), "M10,0 L10,2 M3");
}

// A host that measures text as 0 wide or high leaves the layout working.
TEST_F(LayoutTest, ZeroTextMeasure) {
  ZemPrintProcs p = Ctx().hostProcs.print;
  p.GetTextSize = [](const char*, int16_t* w, int16_t* h) {
    *w = 0;
    *h = 0;
    return int16_t(0);
  };
  SetPrintProcs(p);
  LayoutSetGeometry(4000, 4000, 1, 0, 1, 1, 1);
  EXPECT_EQ(LayoutCharWidth(), 1);
  Line("Name:5:2 / Ort");
  SUCCEED();
}

}  // namespace
}  // namespace zem
