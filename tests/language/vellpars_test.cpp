/*
 * Feeds Vell source text through TVellParser and checks the module that comes out, the text the
 * writer makes of it, and the EParser thrown for bad input. Parse and Write each run over an
 * in-memory stream of their own, so a test can chain them: parse, write, parse again, compare.
 * Elements are reached by index and cast to the expected class with As. The tests separate text
 * that must come back byte for byte from text that is rebuilt in a standard layout, which only has
 * to be stable from the first writing on.
 */
#include "engine/language/vellpars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/common.h"
#include "engine/context.h"

namespace zem {
namespace {

// A stream over a byte string; reads stop at its end. A write limit makes
// writes past it fail.
class TTextStream : public TStream {
 public:
  std::string bytes;
  // The position belongs to Read and Seek; Write ignores it and appends at the end.
  size_t at = 0;
  size_t writeLimit = std::string::npos;
  int32_t Read(void* buffer, int32_t count) override {
    // The subtraction is unsigned, so the position must not lie beyond the end of the bytes. At
    // the end n is 0, which is how the reader learns that the source is over.
    size_t n = std::min(size_t(count), bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return int32_t(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    // The inner min keeps the unsigned subtraction from wrapping once the text has reached the
    // limit. With a limit of 20 and 15 bytes held, a write of 10 stores 5 and returns 5; that
    // short count is the only sign of failure.
    size_t n = std::min(size_t(count), writeLimit - std::min(writeLimit, bytes.size()));
    bytes.append(static_cast<const char*>(buffer), n);
    return int32_t(n);
  }
  // The origin argument is ignored, so an offset counts from the start whatever the caller passes.
  int32_t Seek(int32_t offset, uint16_t) override { return int32_t(at = size_t(offset)); }
};

// The parser holds a plain pointer to the local stream, so the stream is declared first and
// outlives it. An EParser passes through to the caller.
std::unique_ptr<TVellModule> Parse(const std::string& source) {
  TTextStream s;
  s.bytes = source;
  TVellParser parser;
  parser.input = &s;
  return parser.ParseModule();
}

// Writing needs no input stream: the parser object is given only its target and the module.
std::string Write(const TVellModule& module) {
  TTextStream s;
  TVellParser parser;
  parser.WriteModule(s, module);
  return s.bytes;
}

// The module keeps ownership of the element. A wrong class throws with the index, so the test ends
// with a readable message instead of using a null pointer.
template <class T>
T& As(const TVellModule& m, int32_t i) {
  T* e = dynamic_cast<T*>(m.Element(i));
  if (!e) throw std::runtime_error("element " + std::to_string(i) + " has another class");
  return *e;
}

class VellparsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(VellparsTest, ParseErrors) {
  const std::string longName(300, 'n');
  struct Case {
    const char* what;
    // A std::string and not a character pointer, because the zero byte case has to carry its last
    // byte: it is built with an explicit length of 15.
    std::string source;
    int32_t code;
    std::string message;
    // Lines count from 0, columns are the characters read so far on that line. "CONST a 1;" fails
    // after its 10th character, at column 10. A word is only known to be over when the next
    // character is read: a 41-character constant name after "CONST " gives 6 + 41 + 1 = 48. After
    // a line end the column is 0 again.
    int32_t line, column;
  } cases[] = {
      {"no ENDPROC", "PROCEDURE a;\r\n  x := 1;\r\n", 52, "InvalidProcedure", 2, 0},
      {"nested procedure: the inner ENDPROC closes the outer",
       "PROCEDURE a;\r\n  PROCEDURE b;\r\n  ENDPROC;\r\nENDPROC;\r\n", 56, "PROCEDURE", 3, 8},
      {"LF alone", "..c\r\n\nPROCEDURE a;", 45, "\n", 1, 0},
      {"CR alone", "CONST a = 1;\rX", 45, "\r", 1, 1},
      {"zero byte", std::string("CONST a = 1;\r\n\0", 15), 45, std::string(1, '\0'), 1, 1},
      {"% in a body", "PROCEDURE a;\r\n  x := 5 % 2;\r\nENDPROC;\r\n", 52, "InvalidProcedure", 1,
       10},
      {"& at the top", "USES a;\r\n&", 45, "&", 1, 1},
      {"CONST without =", "CONST a 1;", 102, "", 0, 10},
      {"CONST with a name value", "CONST a = b;", 102, "", 0, 12},
      {"CONST name too long", "CONST " + std::string(41, 'c') + " = 1;", 75, "", 0, 48},
      {"unterminated string", "CONST s = 'abc\r\n", 102, "", 1, 0},
      {"stray ENDPROC", "ENDPROC;", 56, "PROCEDURE", 0, 8},
      {"stray VAR", "VAR x;", 56, "PROCEDURE", 0, 4},
      {"statement at the top", "x := 1;", 56, "PROCEDURE", 0, 2},
      {"USES without a name", "USES ;", 102, "", 0, 6},
      {"USES a\\ without a name", "USES a\\;", 102, "", 0, 8},
      {"DLLPROC without LIBRARY", "DLLPROC f(a: real) 'x.dll';", 52, "InvalidProcedure", 0, 27},
      {"DLLPROC LIBRARY without a string", "DLLPROC f LIBRARY x;", 52, "InvalidProcedure", 0, 20},
      {"unknown parameter type", "PROCEDURE f(a: money);\r\nENDPROC;", 52, "InvalidProcedure", 0,
       21},
      {"unknown result type", "PROCEDURE f: money;\r\nENDPROC;", 52, "InvalidProcedure", 0, 19},
      {"empty parentheses", "PROCEDURE f();\r\nENDPROC;", 52, "InvalidProcedure", 0, 14},
      {"missing )", "PROCEDURE f(a: real;\r\nENDPROC;", 52, "InvalidProcedure", 1, 1},
      {"comment after the name", "PROCEDURE f ..x\r\nENDPROC;", 52, "InvalidProcedure", 1, 0},
      {"procedure name too long", "PROCEDURE " + longName + ";\r\nENDPROC;", 52, "InvalidProcedure",
       0, 311},
      {"parameter name too long", "PROCEDURE f(" + std::string(41, 'p') + ": real);\r\nENDPROC;",
       52, "InvalidProcedure", 0, 54},
      {"eleven dimensions", "PROCEDURE f(a: real[1,2,3,4,5,6,7,8,9,10,11]);\r\nENDPROC;", 52,
       "InvalidProcedure", 0, 44},
      {"bracket not closed", "PROCEDURE f(a: real[1;\r\nENDPROC;", 52, "InvalidProcedure", 1, 0},
      {"dot item name too long", "." + std::string(21, 'd'), 75, "", 0, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Parse(c.source);
      // ADD_FAILURE records the failure and goes on with the next case, where FAIL would leave the
      // whole table.
      ADD_FAILURE() << "no error";
    } catch (const EParser& e) {
      EXPECT_EQ(e.code, c.code);
      // Compares only as many bytes as the case gives. An empty message therefore accepts any
      // text, and the zero byte is compared as a byte instead of ending the string.
      EXPECT_EQ(std::string(e.what(), c.message.size()), c.message);
      EXPECT_EQ(e.line, c.line);
      EXPECT_EQ(e.column, c.column);
    }
  }
}

TEST_F(VellparsTest, ErrorKeepsTheLineReadSoFar) {
  try {
    Parse("PROCEDURE a;\r\n\tx := 5 % 2;\r\nENDPROC;\r\n");
    FAIL();
  } catch (const EParser& e) {
    EXPECT_EQ(e.sourceLine, "  x := 5 %");  // the tab as two blanks
    // The column counts the tab once although the kept line shows it as two blanks: 9 characters
    // were read, while the kept text is 10 long.
    EXPECT_EQ(e.column, 9);
  }
}

TEST_F(VellparsTest, EmptyAndBlankSources) {
  for (const char* source : {"", "\r\n\r\n", "  \r\n\t"}) {
    auto m = Parse(source);
    EXPECT_EQ(m->ElementCount(), 0) << source;
    // Blank lines are stored as a count on the element before them. With no element to carry them
    // they are dropped, so the written text is empty.
    EXPECT_EQ(Write(*m), "");
  }
}

TEST_F(VellparsTest, ElementsOfAModule) {
  // The leading blank line yields no element. The USES and INCLUDE lines have no semicolon and are
  // closed by their line end.
  auto m = Parse(
      "\r\n"
      "USES Kunden, lib\\sub\\Druck.vel, Teil.\r\n"
      "INCLUDE X\r\n\r\n"
      "  ..eingerueckt\r\n"
      "..Summe\r\n"
      "PROCEDURE Summe(a, b: real; VAR c: string[]; d: Number[2.6, 3]): Integer;\r\n"
      "  IF a > b\r\n"
      "    x := ENDPROC ..not first\r\n"
      "  END\r\n"
      "   ENDPROC\r\n"
      "\r\n\r\n"
      "CONST Max = 10\r\n"
      "CONST\tName = \"x ENDPROC\";\r\n"
      ".EC 1, AK\r\n"
      "DLLPROC Ext(VAR s: string): real;\r\n"
      "  LIBRARY 'ext.dll';");
  // Stops here on a wrong count, since everything below picks elements by fixed index.
  ASSERT_EQ(m->ElementCount(), 9);

  auto& uses = As<TVellUsesCommand>(*m, 0);
  EXPECT_EQ(uses.include, 0);
  EXPECT_EQ(uses.keywordText, "USES");
  ASSERT_EQ(uses.NameCount(), 3);
  EXPECT_EQ(uses.Name(1), "lib\\sub\\Druck.vel");
  // A dot with nothing behind it stays part of the name.
  EXPECT_EQ(uses.Name(2), "Teil.");
  // lineEnds counts the line ends after an element, blank lines included: USES is followed by one,
  // INCLUDE by its own and one blank line, so 2.
  EXPECT_EQ(uses.lineEnds, 1);
  auto& include = As<TVellUsesCommand>(*m, 1);
  EXPECT_EQ(include.include, 1);
  EXPECT_EQ(include.lineEnds, 2);

  // An indented comment keeps its two dots as text, one at the start of a line loses them. The
  // writer puts two dots before either, which is why an indented comment comes back with four.
  EXPECT_EQ(As<TVellComment>(*m, 2).CommentText(), "..eingerueckt");
  EXPECT_EQ(As<TVellComment>(*m, 3).CommentText(), "Summe");

  auto& p = As<TVellProcedure>(*m, 4);
  EXPECT_EQ(p.name, "Summe");
  EXPECT_EQ(p.external, 0);
  EXPECT_EQ(p.resultType, kVellTypeInteger);
  ASSERT_EQ(p.ParamCount(), 4);
  // The group "a, b: real" becomes two parameters with one type, and VAR covers only the group it
  // stands before, so d is not by reference. Empty brackets count as one dimension with bound -1.
  // The bound 2.6 is rounded to 3.
  struct Want {
    const char* name;
    uint8_t isVar;
    int32_t type, dimCount, dim0, dim1;
  } want[] = {
      {"a", 0, 1, 0, 0, 0}, {"b", 0, 1, 0, 0, 0}, {"c", 1, 3, 1, -1, 0}, {"d", 0, 2, 2, 3, 3}};
  for (int32_t i = 0; i < 4; ++i) {
    TVellParam q = p.Param(i);
    EXPECT_EQ(ParamName(q), want[i].name);
    EXPECT_EQ(int32_t(q.isVar), want[i].isVar) << i;
    EXPECT_EQ(int32_t(q.typeId), want[i].type) << i;
    EXPECT_EQ(int32_t(q.dimCount), want[i].dimCount) << i;
    // Bounds are compared only up to dimCount; what the rest of the array holds is not part of the
    // result.
    if (q.dimCount > 0) {
      EXPECT_EQ(int32_t(q.dims[0]), want[i].dim0) << i;
    }
    if (q.dimCount > 1) {
      EXPECT_EQ(int32_t(q.dims[1]), want[i].dim1) << i;
    }
  }
  // ENDPROC closes a body only as the first word of a line, so the one behind ":=" stays in the
  // text. The blanks before the real closing word go to closingText and not to the body.
  EXPECT_EQ(p.body.Text(), "  IF a > b\r\n    x := ENDPROC ..not first\r\n  END\r\n");
  EXPECT_EQ(p.body.closingText, "   ENDPROC");
  EXPECT_EQ(p.lineEnds, 3);

  auto& max = As<TVellConstCommand>(*m, 5);
  EXPECT_EQ(max.name, "Max");
  // The value is kept as source text: digits are not converted and a string keeps its quotes.
  EXPECT_EQ(max.value, "10");
  auto& name = As<TVellConstCommand>(*m, 6);
  EXPECT_EQ(name.value, "\"x ENDPROC\"");

  auto& dot = As<TVellDotCommand>(*m, 7);
  ASSERT_EQ(dot.ItemCount(), 2);
  EXPECT_EQ(DotItemName(dot.Item(0)), "EC");
  EXPECT_EQ(int32_t(dot.Item(0).value), 1);
  // The blank after the comma stays in the item's name, which lets the writer give back ", AK" and
  // ",BL" as they were. An item without a number has the value -1.
  EXPECT_EQ(DotItemName(dot.Item(1)), " AK");
  EXPECT_EQ(int32_t(dot.Item(1).value), -1);

  auto& ext = As<TVellProcedure>(*m, 8);
  EXPECT_EQ(ext.external, 1);
  EXPECT_EQ(ext.keywordText, "DLLPROC");
  // For a DLLPROC the LIBRARY clause is the body, with its indent and its semicolon. No closing
  // word exists, so closingText stays empty.
  EXPECT_EQ(ext.body.Text(), "  LIBRARY 'ext.dll';");
  EXPECT_EQ(ext.body.closingText, "");
  EXPECT_EQ(ext.resultType, kVellTypeReal);
  EXPECT_EQ(ext.lineEnds, 0);
}

// Text in the fixed forms comes back byte for byte.
TEST_F(VellparsTest, FixedFormsRoundTrip) {
  // A body line of more than 400 characters must be neither cut nor split.
  const std::string longLine = "  s := '" + std::string(400, 'L') + "';\r\n";
  // The writer's own layout: one blank after a keyword, ", " between names, a tab and a blank
  // after CONST, a semicolon at the end of commands other than the dot command. Body text is
  // stored as read and may look like anything. Lower case and German keywords survive because the
  // words themselves are stored.
  const std::string sources[] = {
      "USES Kunden, lib\\Druck.vel;\r\n"
      "\r\n"
      "..Summe zweier Zahlen\r\n"
      "..zweite Zeile\r\n"
      "PROCEDURE Summe(a: real; VAR b: string[]; c: number[3, 4]): real;\r\n"
      "\tx := a + 1; ..mit Tab\r\n"
      "  IF x >= 2 AND s <> \"%&{|\"\r\n"
      "    RETURN x\r\n"
      "  END\r\n"
      "\r\n"
      "  ENDPROC;\r\n"
      "\r\n"
      "CONST\t Max = 10;\r\n"
      "CONST\t Text = 'ENDPROC %';\r\n"
      ".EC 1, AK,BL 20\r\n"
      "prozedur Leer;\r\n"
      "endproz;\r\n"
      "DLLPROC Ext(a: integer): integer LIBRARY 'ext.dll';\r\n"
      "INCLUDE Teil;",
      "PROCEDURE Lang;\r\n" + longLine + "ENDPROC;\r\n",
      // Nothing of a long constant or of ten big bounds is cut.
      "CONST\t LangerName = '" + std::string(200, 'k') +
          "';\r\n"
          "PROCEDURE Feld(a: real[2000000000, 2000000001, 2000000002, 2000000003, 2000000004, "
          "2000000005, 2000000006, 2000000007, 2000000008, 2000000009]);\r\nENDPROC;",
      "   PROCEDURE Eingerueckt: object;\r\nENDPROC;",
  };
  for (const std::string& source : sources) {
    auto m = Parse(source);
    EXPECT_EQ(Write(*m), source);
  }
}

// Texts and comments hold what they hold: a lone LF, a lone CR and a line
// that reads as a closing keyword come back byte for byte, and the bodies
// parse again to the same.
TEST_F(VellparsTest, TextsAndCommentsRoundTrip) {
  const std::string sources[] = {
      "PROCEDURE f;\r\n  s := 'a\nb';\r\nENDPROC;",
      "PROCEDURE f;\r\n  s := \"a\rb\";\r\nENDPROC;",
      "PROCEDURE f;\r\n  x; ..a\nb\r\nENDPROC;",
      "PROCEDURE f;\r\n  s := 'a\r\nENDPROC\r\nb';\r\nENDPROC;",
      "PROCEDURE f;\r\n  s := 'a\nENDPROC;\nb';\r\nENDPROC;",
      "PROCEDURE f;\r\n  s := 'a\r\n  ENDPROZ';\r\nENDPROC;",
      "PROCEDURE f;\r\n  x; ..\r\nENDPROC;",
      "..a\nb\r\n..ENDPROC\r\nPROCEDURE f;\r\nENDPROC;",
      "CONST\t Text = 'ENDPROC\r\nx\ny';\r\nPROCEDURE f;\r\nENDPROC;",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    // Declared outside because ASSERT_NO_THROW runs its statement in a block of its own, and the
    // module is needed after it.
    std::unique_ptr<TVellModule> m;
    ASSERT_NO_THROW(m = Parse(source));
    std::string written = Write(*m);
    EXPECT_EQ(written, source);
    std::unique_ptr<TVellModule> again;
    ASSERT_NO_THROW(again = Parse(written));
    // Equal counts come first, so that index i means the same element in both modules.
    ASSERT_EQ(again->ElementCount(), m->ElementCount());
    for (int32_t i = 0; i < m->ElementCount(); ++i)
      if (auto* p = dynamic_cast<TVellProcedure*>(m->Element(i)))
        EXPECT_EQ(As<TVellProcedure>(*again, i).body.Text(), p->body.Text());
  }
}

// Text outside the fixed forms comes back rebuilt, and parses to the same.
TEST_F(VellparsTest, RebuiltForms) {
  // Names of types are written in lower case from their ids, and each parameter of a group gets
  // its own type and VAR. A dot command's number is truncated, 2.9 to 2, unlike a bound in a
  // header. In the last case the blanks are cut and the keyword kept: 31 + 9 for PROCEDURE and 33
  // + 7 for ENDPROC both come to 40 characters.
  struct Case {
    std::string source, written;
  } cases[] = {
      {"\r\n\r\nPROCEDURE  f ( a ,b : REAL ; VAR c:string [ ] ) : Integer ; ..c\r\n "
       "x;\r\nENDPROZ\r\n",
       "PROCEDURE f(a: real; b: real; VAR c: string[]): integer;\r\n ..c\r\n x;\r\nENDPROZ;\r\n"},
      {"PROCEDURE f(VAR a, b: Object[7 8])\r\nENDPROC",
       "PROCEDURE f(VAR a: object[7, 8]; VAR b: object[7, 8]);\r\nENDPROC;"},
      {"PROCEDURE f; ENDPROC;", "PROCEDURE f;\r\n ENDPROC;"},
      {"USES a,b\\c . d", "USES a, b\\c.d;"},
      {"CONST x=1", "CONST\t x = 1;"},
      {"CONST  x  =  1.2.3  ;\r\n", "CONST\t x = 1.2.3;\r\n"},
      {".A 1 ,B;", ".A 1,B"},
      {".A 2.9", ".A 2"},
      {".A CONST b = 1", ".A CONST\t b = 1;"},
      {".A 1 PROCEDURE p; ENDPROC", ".A 1 PROCEDURE p;\r\n ENDPROC;"},
      {".A", ".A"},
      // A dot command that another element follows on its line is closed.
      {".2\t1\t\t\t\t\t.2", ".2 1;.2"},
      {"\r\n.1 ..x", ".1;...x"},
      {".A;CONST b = 1", ".A;CONST\t b = 1;"},
      {"DLLPROC f;\r\n LIBRARY \"f.so\"\r\n", "DLLPROC f LIBRARY \"f.so\";\r\n"},
      // A LIBRARY keyword without blanks before it is kept apart from the
      // header by a semicolon: a blank would be read back as its own.
      {"DLLPROC f(a: real): real;\r\nLIBRARY 'f.so';", "DLLPROC f(a: real): real;LIBRARY 'f.so';"},
      {"DLLPROC f;LIBRARY \"f\xff\xff.so\";\r\n", "DLLPROC f;LIBRARY \"f\xff\xff.so\";\r\n"},
      {"  ..zwei Blanks", "....zwei Blanks"},
      {std::string(45, ' ') + "PROCEDURE f;\r\n" + std::string(40, ' ') + "ENDPROC",
       std::string(31, ' ') + "PROCEDURE f;\r\n" + std::string(33, ' ') + "ENDPROC;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto m = Parse(c.source);
    std::string written = Write(*m);
    EXPECT_EQ(written, c.written);
    auto again = Parse(written);
    // Rebuilding must settle after one pass: writing the rebuilt text again changes nothing.
    EXPECT_EQ(Write(*again), written);
    ASSERT_EQ(again->ElementCount(), m->ElementCount());
    for (int32_t i = 0; i < m->ElementCount(); ++i) {
      if (auto* p = dynamic_cast<TVellProcedure*>(m->Element(i))) {
        EXPECT_EQ(As<TVellProcedure>(*again, i).body.Text(), p->body.Text());
        EXPECT_EQ(As<TVellProcedure>(*again, i).keywordText, p->keywordText);
      }
    }
  }
}

// Every prefix of a module and every single changed byte either parses, and
// then writes back stably, or fails with EParser.
TEST_F(VellparsTest, DamagedSourcesFailCleanly) {
  const std::string source =
      "USES a\\b.c, d;\r\n..k\r\nPROCEDURE f(VAR x, y: real[2, ]; s: string): real;\r\n"
      "  s := 'a\r\nb'; ..c\r\nENDPROC;\r\nCONST c = \"v\";\r\n.EC 1, AK\r\n"
      "DLLPROC g LIBRARY 'l';\r\n";
  std::vector<std::string> damaged;
  for (size_t n = 0; n <= source.size(); ++n) damaged.push_back(source.substr(0, n));
  for (size_t i = 0; i < source.size(); ++i) {
    for (char c : {'\0', '\r', '\n', ' ', '.', ',', '\'', '(', '[', ';', ':', 'x', '%'}) {
      std::string d = source;
      d[i] = c;
      damaged.push_back(d);
    }
    damaged.push_back(source.substr(0, i) + source.substr(i + 1));
    // The min holds the start of the tail at the end of the string when the last byte is hit;
    // substr would throw for a start beyond it.
    damaged.push_back(source.substr(0, i) + source.substr(std::min(i + 2, source.size())));
  }
  int parsed = 0;
  for (const std::string& d : damaged) {
    std::unique_ptr<TVellModule> m;
    try {
      m = Parse(d);
    } catch (const EParser&) {
      // Only EParser counts as a proper refusal. Any other exception leaves the loop and fails the
      // test.
      continue;
    }
    // What was written must parse again to the same text.
    std::string written = Write(*m);
    // The result is compared with the first writing and not with the damaged source, which may lie
    // outside the fixed forms.
    EXPECT_NO_THROW(EXPECT_EQ(Write(*Parse(written)), written)) << d;
    ++parsed;
  }
  // Keeps the loop from passing emptily if every input were refused. The list includes the
  // undamaged source as its longest prefix.
  EXPECT_GT(parsed, 0);
}

TEST_F(VellparsTest, NumbersInHeadersAndDotCommands) {
  auto m = Parse(
      "PROCEDURE f(a: real[99999999999, 2.5, 3.5]);\r\nENDPROC;\r\n"
      ".X 99999999999999999999, Y 1" +
      std::string(400, '0') + ", Z 1.2.3");
  TVellParam a = As<TVellProcedure>(*m, 0).Param(0);
  ASSERT_EQ(int32_t(a.dimCount), 3);
  // A bound too large for 32 bits saturates and is not an error.
  EXPECT_EQ(int32_t(a.dims[0]), 2147483647);
  EXPECT_EQ(int32_t(a.dims[1]), 2);  // halves to even
  EXPECT_EQ(int32_t(a.dims[2]), 4);
  auto& dot = As<TVellDotCommand>(*m, 1);
  EXPECT_EQ(int32_t(dot.Item(0).value), 2147483647);
  // A 1 with 400 zeros exceeds even the range of a double, which ends near 1.8e308, and still
  // saturates.
  EXPECT_EQ(int32_t(dot.Item(1).value), 2147483647);
  // The number 1.2.3 counts as 1 here, while a CONST keeps the same characters as text.
  EXPECT_EQ(int32_t(dot.Item(2).value), 1);
}

TEST_F(VellparsTest, ProcedureLookupAndComments) {
  auto m = Parse(
      "PROCEDURE Erste;\r\nENDPROC;\r\n"
      "..alt\r\n"
      "PROCEDURE Zweite;\r\nENDPROC;\r\n"
      "PROCEDURE Dritte;\r\nENDPROC;\r\n");
  // The search ignores case and returns the element index, so the comment at index 1 counts and
  // Zweite is at 2.
  EXPECT_EQ(m->FindProcedure("zWEITE"), 2);
  EXPECT_EQ(m->FindProcedure("Vierte"), -1);
  EXPECT_EQ(m->GetProcedure("vierte"), nullptr);
  EXPECT_EQ(m->GetProcComment("Erste"), "");
  // A procedure's comment is the comment element directly before it; Dritte follows another
  // procedure and so has none.
  EXPECT_EQ(m->GetProcComment("Zweite"), "alt");
  EXPECT_EQ(m->GetProcComment("Dritte"), "");

  // Changes the existing comment element, so the count stays at 4. The text is split at its line
  // ends, the last of which adds no empty line, and reading joins the lines without a separator.
  m->SetProcComment("Zweite", "neu\r\nzwei\r\n");
  EXPECT_EQ(m->ElementCount(), 4);
  EXPECT_EQ(m->GetProcComment("Zweite"), "neuzwei");
  EXPECT_EQ(As<TVellComment>(*m, 1).lines.size(), 2u);

  m->SetProcComment("Erste", "a\rbc");  // the character after the CR goes too
  // Erste had no comment, so a new element goes in before it and later indexes move up by one.
  EXPECT_EQ(m->ElementCount(), 5);
  EXPECT_EQ(m->GetProcComment("Erste"), "ac");

  m->SetProcComment("Fehlt", "x");
  EXPECT_EQ(m->ElementCount(), 5);

  // An empty text removes the comment element, 5 to 4 elements, and the deletion below leaves 3.
  m->SetProcComment("Erste", "");
  m->DeleteProcedure("DRITTE");
  EXPECT_EQ(m->ElementCount(), 3);
  EXPECT_EQ(Write(*m),
            "PROCEDURE Erste;\r\nENDPROC;\r\n"
            "..neu\r\n..zwei\r\n"
            "PROCEDURE Zweite;\r\nENDPROC;\r\n");

  // Deleting a procedure leaves the comment before it.
  m->DeleteProcedure("Zweite");
  EXPECT_EQ(Write(*m), "PROCEDURE Erste;\r\nENDPROC;\r\n..neu\r\n..zwei\r\n");
}

TEST_F(VellparsTest, ModelBuiltInCode) {
  TVellModule m;
  auto p = std::make_unique<TVellProcedure>(false);
  p->keywordText = "PROCEDURE";
  p->name = "Feld";
  const int32_t dims[] = {3, 4};
  p->AddParam("m", false, kVellTypeNumber, 2, dims);
  // The bound -1 is written as empty brackets.
  const int32_t open[] = {-1};
  p->AddParam("o", true, kVellTypeString, 1, open);
  p->body.SetBodyText("  x;\r\n");
  p->body.AppendBodyText("  y;\r\n");
  // Given without a semicolon, which the writer adds itself.
  p->body.closingText = "ENDPROC";
  p->lineEnds = 1;
  EXPECT_EQ(m.AddElement(std::move(p)), 0);
  auto dot = std::make_unique<TVellDotCommand>();
  // An item's name is cut to 20 characters here, while the parser refuses a longer one with error
  // 75.
  dot->AddDotItem(ShortStr(std::string(30, 'n')), 5);
  m.AddElement(std::move(dot));
  m.AddElement(std::make_unique<TVellDotCommand>());  // no items: nothing
  EXPECT_EQ(Write(m),
            "PROCEDURE Feld(m: number[3, 4]; VAR o: string[]);\r\n  x;\r\n  y;\r\nENDPROC;\r\n." +
                std::string(20, 'n') + " 5");
}

TEST_F(VellparsTest, ContextTypes) {
  TVellParser parser;
  const TVellContext& c = parser.Context();
  EXPECT_EQ(c.LookupTypeId("STRING"), kVellTypeString);
  EXPECT_EQ(c.LookupTypeId("Object"), kVellTypeObject);
  // Type id 0 means that the name is unknown; in the other direction an unknown id gives an empty
  // name.
  EXPECT_EQ(c.LookupTypeId("money"), 0);
  EXPECT_EQ(c.TypeNameOfId(kVellTypeInteger), "integer");
  EXPECT_EQ(c.TypeNameOfId(9), "");
  EXPECT_TRUE(c.classes.empty());
}

TEST_F(VellparsTest, WriterFailures) {
  auto m = Parse("PROCEDURE f;\r\n  x;\r\nENDPROC;\r\n");
  TTextStream s;
  s.writeLimit = 20;
  TVellParser parser;
  EXPECT_THROW(parser.WriteModule(s, *m), EStreamWriteError);

  TVellModule bad;
  // A kind of command that the writer has no form for is a programming error, hence an assertion
  // and not a stream error.
  bad.AddElement(std::make_unique<TVellCommand>(99));
  EXPECT_THROW(Write(bad), EAssertionFailed);
}

}  // namespace
}  // namespace zem
