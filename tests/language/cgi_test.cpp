/*
 * Feeds CGI requests to the engine through fake host procedures and compares the decoded
 * parameters, named RAM texts and written output. The fakes work on one FakeRequest reached
 * through a global pointer; Read() replaces that request and has the engine parse it, so a check
 * refers to the latest request. Later tests run the default procedures on the real environment and
 * standard input. The memo tests store a memo in a table on disk, export it as HTML and compare
 * the file that results.
 */
#include "engine/language/cgi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/print_shortstr.h"
#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/base/ramtext.h"
#include "engine/context.h"
#include "engine/storage/create_table.h"
#include "engine/storage/memo_files.h"
#include "helpers/memo_test_tables.h"
#include "storage/table_builders.h"
#include "zemcore.h"

namespace zem {
namespace {

// The host's side of a CGI request: environment, body and output.
struct FakeRequest {
  std::map<std::string, std::string> env;
  std::string body;
  // Position of the next unread byte. It must not pass body.size(), because FakeReadInput gets the
  // rest by an unsigned subtraction.
  size_t bodyAt = 0;
  // The count asked for by each call, not the count delivered. An empty list proves that the body
  // was not touched.
  std::vector<int> readCounts;
  std::vector<std::string> output;
};
// The fakes are plain function pointers and carry no state, so they find the fixture's request
// here. It is null outside a running CgiTest.
FakeRequest* request = nullptr;

// An absent variable gives 0 and leaves the buffer as it was. An empty value also gives 0, so the
// result alone does not tell the two apart.
int16_t FakeGetEnvVar(const char* name, char* buffer, int32_t size) {
  auto it = request->env.find(name);
  if (it == request->env.end()) return 0;
  CopyToCallerBuffer(it->second, buffer, size);
  return int16_t(std::min<size_t>(it->second.size(), size_t(size)));
}
// Delivers no more than is left: with a body of 3 bytes and a count of 100 the first call returns
// 3 and the next one 0, which is how the end of input shows.
int16_t FakeReadInput(char* buffer, int16_t count) {
  request->readCounts.push_back(count);
  size_t n = std::min(size_t(count), request->body.size() - request->bodyAt);
  std::memcpy(buffer, request->body.data() + request->bodyAt, n);
  request->bodyAt += n;
  return int16_t(n);
}
// Keeps each call as its own entry, so a test sees how the output was split as well as its text.
int16_t FakeWriteOutput(const char* text) {
  request->output.push_back(text);
  return 0;
}

class CgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the procedures are installed, since they are stored in the context
    // that it resets.
    ResetEngineContext();
    request = &req_;
    Ctx().cgi.procs = {&FakeGetEnvVar, &FakeWriteOutput, &FakeReadInput};
  }
  void TearDown() override { request = nullptr; }

  // A null length leaves CONTENT_LENGTH unset, while "" sets it to an empty value. Assigning to
  // req_ changes its contents and not its address, so the global pointer stays valid.
  void Read(const std::string& query, const char* length = nullptr, const std::string& body = "") {
    req_ = FakeRequest();
    if (!query.empty()) req_.env["QUERY_STRING"] = query;
    if (length) req_.env["CONTENT_LENGTH"] = length;
    req_.body = body;
    CgiInitParameters();
  }
  // Every parameter as "name=value;" in the order of ZemCgiGetParamName.
  static std::string All() {
    std::string s;
    char name[256];
    // Stops at the first index without a name. The size 255 leaves one byte of the buffer for the
    // terminator, and values come back as short strings, so a long one shows its first 255
    // characters here.
    for (int i = 0; ZemCgiGetParamName(i, name, 255) == 1; ++i)
      s += std::string(name) + "=" + CgiGetParameter(ShortStr(name)).str() + ";";
    return s;
  }

  FakeRequest req_;
};

TEST_F(CgiTest, DecodingTheQuery) {
  // The first of several equal names wins, and case does not count: NAME=2 is dropped after
  // Name=1. In the tree example c goes left of m, x right of m and a left of c, so a walk that
  // visits the node first gives m, c, a, x.
  struct Case {
    const char* query;
    std::string params;
  } cases[] = {
      {"a=1&b=2&a=3", "a=1;b=2;"},
      {"x=A%41+B", "x=AA B;"},
      {"c=%3a%3A&d=%2B%26%3D", "c=::;d=+&=;"},
      {"%41b=1", "Ab=1;"},
      {"s=a=b", "s=ab;"},
      {"Name=1&NAME=2&n%c4me=3", "Name=1;n\xC4me=3;"},
      {"m=1&c=2&x=3&a=4", "m=1;c=2;a=4;x=3;"},  // pre-order over the tree
      {"flag&e=", "flag=;e=;"},
      {"=5&&a=1&", "a=1;"},  // nameless parameters are dropped
      // Not escapes: the sign stands for itself.
      {"p=%zz&q=%4&r=100%&t=%g1", "p=%zz;q=%4;r=100%;t=%g1;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Read(c.query);
    // Without CONTENT_LENGTH the host is not asked for a body at all.
    EXPECT_TRUE(req_.readCounts.empty());
    EXPECT_EQ(All(), c.params) << c.query;
  }
}

TEST_F(CgiTest, LongNamesAndValues) {
  std::string body = "TEXT1=" + std::string(1000, 'v') + "&" + std::string(300, 'n') +
                     "=1&long=" + std::string(300, 'w') +
                     "&short=abc&Textfeld=kurz&huge=" + std::string(70000, 'h');
  Read("", std::to_string(body.size()).c_str(), body);
  // One byte more than the largest size passed below, for the terminator.
  std::vector<char> buffer(70001);

  // TEXT1: the tree keeps 255 characters, the named RAM text all 1000.
  EXPECT_EQ(CgiGetParameter(ShortStr("TEXT1")).len(), 255);
  EXPECT_EQ(ZemCgiFindParameter("text1", buffer.data(), 1000), 0);
  EXPECT_EQ(std::string(buffer.data()), std::string(1000, 'v'));
  // The lookup went through the RAM text and leaves the parameter's text loaded there.
  EXPECT_EQ(RamTextLength(), 1000);
  // The size counts characters without the terminator. A zero must land at index 10, or the string
  // would run on into the 1000 characters of the call before.
  EXPECT_EQ(ZemCgiFindParameter("TEXT1", buffer.data(), 10), 0);
  EXPECT_EQ(std::string(buffer.data()), std::string(10, 'v'));

  // A long value of any name is kept in full; short ones are not named.
  EXPECT_EQ(ZemCgiFindParameter("long", buffer.data(), 1000), 0);
  EXPECT_EQ(std::string(buffer.data()).size(), 300u);
  ASSERT_EQ(ZemCgiFindParameter("short", buffer.data(), 1000), 0);
  EXPECT_STREQ(buffer.data(), "abc");
  EXPECT_FALSE(LoadNamedRamText(ShortStr("short")));
  // A "TEXT*" name is named even when short; asking for it loads it.
  RamTextRewrite();
  EXPECT_EQ(CgiGetParameter(ShortStr("TEXTFELD")), "kurz");
  EXPECT_EQ(RamTextView(), "kurz");

  // Names are cut at 255 characters; values at what the RAM text holds.
  EXPECT_EQ(CgiGetParameter(ShortStr(std::string(255, 'n'))), "1");
  // The buffer has room for all 70000 characters, so the shorter result comes from the RAM text's
  // limit and not from the size passed.
  EXPECT_EQ(ZemCgiFindParameter("huge", buffer.data(), 70000), 0);
  EXPECT_EQ(std::string(buffer.data()).size(), 65534u);
}

TEST_F(CgiTest, MissingAndEmptyParameters) {
  Read("empty=&full=1");
  // Starts with text in it, so the next check shows that a failed lookup empties the buffer.
  char buffer[16] = "junk";
  // An empty value and a missing name both give -1; a caller that must tell them apart has to go
  // through the names.
  EXPECT_EQ(ZemCgiFindParameter("empty", buffer, 15), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ZemCgiFindParameter("nothere", buffer, 15), -1);
  EXPECT_EQ(ZemCgiFindParameter("full", nullptr, 15), 0);  // no buffer: nothing written
  EXPECT_EQ(ZemCgiFindParameter(nullptr, buffer, 15), -1);
  EXPECT_EQ(ZemCgiGetParamName(0, buffer, 15), 1);
  EXPECT_STREQ(buffer, "empty");
  // Indexes count from 0. With two parameters, 2 is the first one past the end.
  EXPECT_EQ(ZemCgiGetParamName(2, buffer, 15), 0);
  EXPECT_EQ(ZemCgiGetParamName(-1, buffer, 15), 0);
}

TEST_F(CgiTest, ContentLength) {
  struct Case {
    const char* length;
    std::string body;
    std::string params;
    // Whether the host is asked for body bytes. A length that is empty, zero, negative, no plain
    // number or too large leaves the body unread.
    bool read;
  } cases[] = {
      {nullptr, "b=2", "q=1;", false},    {"", "b=2", "q=1;", false},
      {"0", "b=2", "q=1;", false},        {"-3", "b=2", "q=1;", false},
      {"3x", "b=2", "q=1;", false},       {"99999999999999999999", "b=2", "q=1;", false},
      {"20000000", "b=2", "q=1;", false},  // above the body limit
      {"3", "b=2", "q=1;b=2;", true},     {" 3 ", "b=2", "q=1;b=2;", true},
      {"3", "b=2&c=3", "q=1;b=2;", true},  // only the announced bytes
      {"100", "b=2", "q=1;b=2;", true},    // a shorter body ends where it ends
      {"7", "q=9&z=1", "q=1;z=1;", true},  // the query's value wins
  };
  for (const Case& c : cases) {
    // The query is stored before the body and the first of equal names stays. That is why q=9 in a
    // body cannot replace q=1, while z=1 behind it is still added.
    Read("q=1", c.length, c.body);
    EXPECT_EQ(All(), c.params) << (c.length ? c.length : "(none)");
    EXPECT_EQ(!req_.readCounts.empty(), c.read) << (c.length ? c.length : "(none)");
  }
}

TEST_F(CgiTest, LargeBodyIsReadInPieces) {
  std::string body = "TEXTA=" + std::string(70000, 'x') + "&b=1";
  Read("", std::to_string(body.size()).c_str(), body);
  // A read count is an int16_t, so one call can ask for 32767 bytes at most. The body has 6 +
  // 70000 + 4 = 70010 bytes, which leaves 4476 for the third read; b=1 arrives in that last piece.
  EXPECT_EQ(req_.readCounts, (std::vector<int>{32767, 32767, int(body.size()) - 65534}));
  EXPECT_EQ(All(), "TEXTA=" + std::string(255, 'x') + ";b=1;");
}

TEST_F(CgiTest, ParameterCountIsBounded) {
  std::string query;
  // The names p0, p1 and so on are all different, so no entry is lost as a duplicate and the limit
  // alone decides the count.
  for (int i = 0; i < kMaxCgiParameters + 100; ++i) query += "p" + std::to_string(i) + "=1&";
  Read("", std::to_string(query.size()).c_str(), query);
  EXPECT_EQ(CgiParameterCount(), kMaxCgiParameters);
  Read("a=1");  // read again: the old ones are gone
  EXPECT_EQ(All(), "a=1;");
}

TEST_F(CgiTest, ReadingAgainFreesNamedTexts) {
  // The value is short, but a name that begins with TEXT is enough to give it a named RAM text.
  Read("TEXT9=abc");
  EXPECT_TRUE(LoadNamedRamText(ShortStr("TEXT9")));
  Read("x=1");
  EXPECT_FALSE(LoadNamedRamText(ShortStr("TEXT9")));
}

// A program's own named RAM texts are out of a request's reach: a parameter of
// the same name neither replaces nor clears one, nor is the program's text
// handed out as the parameter's value.
TEST_F(CgiTest, ParametersLeaveProgramTextsAlone) {
  // The program's text is saved before the request is read, so its name is already taken when the
  // parameter of the same name arrives.
  RamTextRewrite();
  RamTextAppendLong("<html>template</html>");
  RamTextClose();
  SaveRamTextAs(ShortStr("TEXTPAGE"));
  Read("TEXTPAGE=evil&TEXTOWN=mine");
  char buffer[64];
  EXPECT_EQ(ZemCgiFindParameter("TEXTPAGE", buffer, 63), 0);
  EXPECT_STREQ(buffer, "evil");  // the value from the tree
  EXPECT_EQ(ZemCgiFindParameter("TEXTOWN", buffer, 63), 0);
  EXPECT_STREQ(buffer, "mine");
  Read("x=1");  // reading again clears the parameters' copies only
  ASSERT_TRUE(LoadNamedRamText(ShortStr("TEXTPAGE")));
  EXPECT_EQ(RamTextView(), "<html>template</html>");
  EXPECT_FALSE(LoadNamedRamText(ShortStr("TEXTOWN")));
}

// With every named slot taken the value stays in the tree.
TEST_F(CgiTest, FullNamedSlotsKeepTheTreeValue) {
  for (int i = 0; i < 20; ++i) SaveRamTextAs(ShortStr("own" + std::to_string(i)));
  // Both the name and the 300 characters would call for a named text. With no slot free, the
  // lookup falls back to the 255 characters in the tree.
  Read("TEXTZ=" + std::string(300, 'z'));
  EXPECT_EQ(CgiGetParameter(ShortStr("TEXTZ")).len(), 255);
  EXPECT_FALSE(LoadNamedRamText(ShortStr("TEXTZ")));
}

TEST_F(CgiTest, Output) {
  // CgiWriteHtml makes one host call for each character, CgiWrite one for the whole string, and
  // CgiWriteLn sends the line end as a call of its own.
  CgiWriteHtml(ShortStr("a<b\xE9\xFF'\""));
  CgiWrite(ShortStr("x"));
  CgiWriteLn(ShortStr("y"));
  // The apostrophe is escaped too, so a value cannot end an attribute in
  // single quotes.
  EXPECT_EQ(req_.output, (std::vector<std::string>{"a", "&lt;", "b", "&eacute;", "&#255;", "&#39;",
                                                   "&quot;", "x", "y", "\r\n"}));
}

TEST(CgiEntityTest, CharToHtmlEntity) {
  struct Case {
    uint8_t c;
    const char* html;
  } cases[] = {
      {'a', "a"},      {'<', "&lt;"},    {'>', "&gt;"},    {'&', "&amp;"},    {'"', "&quot;"},
      {'\r', "\r"},    {127, "\x7F"},    {128, "&#128;"},  {162, "&#162;"},   {169, "&copy;"},
      {196, "&Auml;"}, {198, "&AElig;"}, {223, "&szlig;"}, {233, "&eacute;"}, {252, "&uuml;"},
      {255, "&#255;"}, {195, "&#195;"},  {247, "&#247;"},
  };
  for (const Case& c : cases) EXPECT_EQ(CharToHtmlEntity(c.c), c.html) << int(c.c);
  // Every character: itself below 128 (except the four with names), a name
  // from the table, or the numeric form.
  for (int c = 0; c < 256; ++c) {
    std::string html = CharToHtmlEntity(uint8_t(c)).str();
    // The test on '#' keeps numeric forms such as "&#255;" from counting as names.
    bool named = html.size() > 2 && html[0] == '&' && html[1] != '#' && html.back() == ';';
    // The apostrophe is not among the four, so CharToHtmlEntity returns it unchanged. The "&#39;"
    // in the output test is therefore added by CgiWriteHtml and not by this function.
    if (c == '"' || c == '&' || c == '<' || c == '>')
      EXPECT_TRUE(named) << c;
    else if (c < 128)
      EXPECT_EQ(html, std::string(1, char(c))) << c;
    else if (!named)
      EXPECT_EQ(html, "&#" + std::to_string(c) + ";") << c;
  }
}

TEST(CgiEntityTest, InstalledForTheTableSide) {
  // The reset alone must install the pointer; nothing else is called before the check.
  ResetEngineContext();
  EXPECT_EQ(Ctx().zemutils.procs.CharToHtmlEntity, &CharToHtmlEntity);
}

// The default procedures: the process environment and standard input.
TEST(CgiDefaultsTest, EnvironmentAndStandardInput) {
  ResetEngineContext();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::string body = "b=2&TEXTX=" + std::string(400, 't');
  // These 410 bytes fit into the pipe's buffer, so the write does not wait although nobody reads
  // yet.
  ASSERT_EQ(write(pipeFds[1], body.data(), body.size()), ssize_t(body.size()));
  // With the write end closed, the reader meets the end of input after the body. Otherwise it
  // would wait for the 50 bytes that are announced but do not come.
  close(pipeFds[1]);
  // Keeps the real standard input, which is put back right after the parse and before any check
  // can end the test.
  int savedStdin = dup(STDIN_FILENO);
  dup2(pipeFds[0], STDIN_FILENO);
  close(pipeFds[0]);
  clearerr(stdin);
  setenv("QUERY_STRING", "a=1", 1);
  setenv("CONTENT_LENGTH", std::to_string(body.size() + 50).c_str(), 1);  // more than comes
  ZemCgiInitParameters();
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  // The end-of-file mark set by the pipe belongs to the stream and would outlast the switch back.
  clearerr(stdin);

  char buffer[501];
  EXPECT_EQ(ZemCgiFindParameter("a", buffer, 500), 0);
  EXPECT_STREQ(buffer, "1");
  EXPECT_EQ(ZemCgiFindParameter("b", buffer, 500), 0);
  EXPECT_STREQ(buffer, "2");
  EXPECT_EQ(ZemCgiFindParameter("TEXTX", buffer, 500), 0);
  EXPECT_EQ(std::string(buffer), std::string(400, 't'));

  // Long queries arrive whole; one above the query cap is cut there.
  unsetenv("CONTENT_LENGTH");
  // 253 characters fit the tree, 300 need the named text and 100000 exceed what the RAM text
  // holds. In each case z behind the long value is still found, so the query itself was not cut.
  for (size_t length : {253u, 300u, 100000u}) {
    setenv("QUERY_STRING", ("TEXTL=" + std::string(length, 'q') + "&z=1").c_str(), 1);
    ZemCgiInitParameters();
    std::string value(length + 1, '\0');
    ASSERT_EQ(ZemCgiFindParameter("TEXTL", value.data(), int32_t(length)), 0) << length;
    EXPECT_EQ(strlen(value.c_str()), std::min<size_t>(length, 65534)) << length;
    EXPECT_EQ(CgiGetParameter(ShortStr("z")), "1") << length;
  }
  // Each pair takes 4 characters with its separator, so the cut falls right behind the fifth pair.
  Ctx().cgi.maxQuery = 20;
  setenv("QUERY_STRING", "a=1&b=2&c=3&d=4&e=5&f=6&g=7", 1);
  ZemCgiInitParameters();
  EXPECT_EQ(CgiParameterCount(), 5);  // "a=1&b=2&c=3&d=4&e=5&"
  // The environment belongs to the whole process and would reach later tests.
  unsetenv("QUERY_STRING");
}

// Memo to HTML ------------------------------------------------------------------

class MemoHtmlTest : public ::testing::Test {
 protected:
  // Field numbers count from 1, so this is the field Text.
  static constexpr int kMemo = 2;
  void SetUp() override {
    ResetEngineContext();
    auto t = testing::MakeTable(2, {{"Name", kFieldString, 19, 20}, {"Text", kFieldMemo, 3, 1}});
    t->hasMemos = 1;
    t->longMemoLinks = true;
    ASSERT_EQ(
        CreateTableFile(*t, ShortStr(dir_.File("SEITE.DAT")), ShortStr(), kLinkTablesMake, 0, 0),
        0);
    h_ = testing::OpenTestTable(dir_.File("SEITE.DAT"));
    ASSERT_GT(h_, 0);
  }
  void TearDown() override {
    testing::CloseTestTables();
    ResetEngineContext();
  }
  void SetMemo(std::vector<std::pair<std::string, uint8_t>> lines) {
    TLineNode* list = nullptr;
    for (auto& [text, kind] : lines) AppendLineNode(list, text, kind);
    // Fetches the block the field refers to now, so that a repeated call works on the current
    // memo.
    int32_t b = MemoFieldBlock(*Relation(h_), kMemo);
    WriteMemo(h_, kMemo, b, list);
  }
  std::string Html(const char* base = "http://www.example.org/a/b.htm") {
    std::string out = dir_.File("out.htm");
    // The image name replaces each src and the second picture name the body's background. The
    // title does not show up in any expected page.
    EXPECT_EQ(MemoToHtmlFile(h_, kMemo, ShortStr(out), ShortStr(base), ShortStr("ignored"),
                             ShortStr("pic.gif"), ShortStr("bg.gif")),
              0);
    return testing::TempDir::Read(out);
  }

  testing::TempDir dir_;
  int h_ = 0;
};

TEST_F(MemoHtmlTest, TagsAndBase) {
  // A replaced value gets double quotes whatever quotes it had, and blanks around "=" vanish. The
  // case of names and other attributes such as Link are kept, and an image without src gains none.
  struct Case {
    std::string memo;
    std::string html;
  } cases[] = {
      {"Hallo <b>Welt</b>", "Hallo <b>Welt</b>"},
      {"< body text=red bgcolor=\"#ffffff\">", "<body text=\"#000000\" bgcolor=\"#ffffff\">"},
      {"<BODY TEXT=\"#ff0000\" BGCOLOR=\"#000000\">",
       "<BODY TEXT=\"#ff0000\" BGCOLOR=\"#000000\">"},
      {"<Body Background = 'x.gif' Link=Blue>", "<Body Background=\"bg.gif\" Link=Blue>"},
      {"<body background=\"a b.gif\">", "<body background=\"bg.gif\">"},
      {"<body background='a b.gif' link=x>", "<body background=\"bg.gif\" link=x>"},
      {"<img src=\"Old.GIF\" Alt=\"Bild\">", "<img src=\"pic.gif\" Alt=\"Bild\">"},
      {"<IMG WIDTH=3 SRC=old.gif>", "<IMG WIDTH=3 SRC=\"pic.gif\">"},
      {"<img alt=x>", "<img alt=x>"},
      {"a > b < c", "a > b < c"},  // an open tag at the end stays as it was
  };
  for (const Case& c : cases) {
    SetMemo({{c.memo, kLineEndNone}});
    EXPECT_EQ(Html(), "<BASE HREF=\"http://www.example.org/\">" + c.html) << c.memo;
  }
}

// The rewritten page is still HTML that a checker accepts.
TEST_F(MemoHtmlTest, PagePassesAnHtmlChecker) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  // The literal is split behind \xDF because a hex escape takes in every hex digit that follows,
  // and the next letter is an e.
  SetMemo({{"<body text=red background='alt bild.gif' link=blue>", kLineEndHard},
           {"<p>Gr\xFC\xDF"
            "e <img src=old.gif alt=\"Bild\"> <IMG WIDTH=3 SRC='x y.gif'></p>",
            kLineEndHard},
           {"</body>", kLineEndNone}});
  std::string html = Html();
  EXPECT_NE(html.find("<BASE HREF=\"http://www.example.org/\">"), std::string::npos);
  EXPECT_NE(html.find("background=\"bg.gif\""), std::string::npos);
  EXPECT_NE(html.find("src=\"pic.gif\""), std::string::npos);
  EXPECT_NE(html.find("SRC=\"pic.gif\""), std::string::npos);
  // popen reads standard output only, so the checker's messages are sent there too.
  std::string command = "xmllint --html --noout " + dir_.File("out.htm") + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) report += buffer;
  EXPECT_EQ(pclose(pipe), 0) << report;
  EXPECT_EQ(report, "");
}

TEST_F(MemoHtmlTest, LineEndsAndBaseReferences) {
  // A hard end becomes CR LF, a wrapped one a blank, and the last line gets nothing.
  SetMemo({{"eins", kLineEndHard}, {"zwei", kLineEndWrapped}, {"drei", kLineEndNone}});
  // With a scheme the path is cut off behind the host; without one the whole text stays and gets a
  // slash.
  struct Case {
    const char* url;
    const char* base;
  } cases[] = {
      {"http://host/x/y", "http://host/"},
      {"http://host", "http://host/"},
      {"host/dir", "host/dir/"},
      {"", "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Html(c.url), std::string("<BASE HREF=\"") + c.base + "\">eins\r\nzwei drei") << c.url;
}

TEST_F(MemoHtmlTest, EmptyMemoAndFailures) {
  // No memo has been set yet, and not even the BASE tag is written.
  EXPECT_EQ(Html(), "");  // an empty memo: an empty file
  SetMemo({{"x", kLineEndNone}});
  ShortStr none(dir_.File("no/such/dir/out.htm"));
  EXPECT_EQ(MemoToHtmlFile(h_, kMemo, none, ShortStr("u"), {}, {}, {}), 1);
  ShortStr out(dir_.File("out.htm"));
  // Field 1 exists but is a string, and field 9 does not exist. Both give the same result 1.
  EXPECT_EQ(MemoToHtmlFile(h_, 1, out, ShortStr("u"), {}, {}, {}), 1);  // no memo field
  EXPECT_EQ(MemoToHtmlFile(h_, 9, out, ShortStr("u"), {}, {}, {}), 1);
  EXPECT_EQ(MemoToHtmlFile(h_ + 1, kMemo, out, ShortStr("u"), {}, {}, {}), 1);
  // Comes from the call just before, whose table number was not open.
  EXPECT_EQ(ZemGetLastError(nullptr, 0), -88);
}

}  // namespace
}  // namespace zem
