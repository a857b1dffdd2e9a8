// The shared library from the outside: the names it exports, and plain C
// programs on zemcore.h (a loader, and a CGI program run with a request).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"

namespace {

using zem::testing::TempDir;

// The status stays -1 when the command could not be started or did not end by a normal exit, so a
// check for 0 fails in those cases too.
struct RunResult {
  int status = -1;
  std::string output;
};

// The command goes through the shell, so callers can use pipes and redirections. Standard output
// alone is collected; error output needs a "2>&1" in the command.
RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  // Closed only after the read loop has seen the end of the output; closing earlier could break
  // the pipe under a program that is still writing.
  int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A list that cannot be opened gives an empty set, not an error, so callers that depend on it must
// check for that.
std::set<std::string> ListedNames() {
  std::ifstream in(ZEM_EXPORT_LIST);
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') names.insert(line);
  return names;
}

TEST(ExportsTest, TheLibraryExportsExactlyTheListedNames) {
  // -D reads the dynamic symbol table and --defined-only leaves out the symbols the library
  // imports.
  RunResult nm = RunCommand(std::string("nm -D --defined-only ") + ZEMCORE_LIBRARY);
  ASSERT_EQ(nm.status, 0);
  std::set<std::string> exported;
  std::istringstream lines(nm.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line with fewer than three fields leaves name empty and is skipped below.
    fields >> address >> type >> name;
    if (!name.empty()) exported.insert(name);
  }
  std::set<std::string> listed = ListedNames();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(exported, listed);
  // The status here would be that of grep, the last command of the pipe, so the test looks at the
  // text.
  RunResult soname = RunCommand(std::string("objdump -p ") + ZEMCORE_LIBRARY + " | grep SONAME");
  EXPECT_NE(soname.output.find("libzemcore.so.4"), std::string::npos) << soname.output;
}

// The helper's count is compared with the size of the set, so a name listed twice in the file
// would count once here.
TEST(ExportsTest, APlainCProgramFindsEveryName) {
  RunResult r = RunCommand(std::string(ZEM_HELPERS_DIR) + "/zem_dlopen " + ZEMCORE_LIBRARY + " " +
                           ZEM_EXPORT_LIST);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "found " + std::to_string(ListedNames().size()) + "\n");
}

TEST(ExportsTest, APlainCHostOfTheExpressionExports) {
  TempDir dir;
  RunResult r = RunCommand(std::string(ZEM_HELPERS_DIR) + "/zem_expr_host " + dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "ok\n");
}

// The CGI program under a real process environment with a piped body.
class CgiHostTest : public ::testing::Test {
 protected:
  // Runs the program with the query (null: unset) and content length (null:
  // unset) and the body on standard input.
  RunResult Request(const char* query, const char* length, const std::string& body,
                    const std::string& args = "") {
    // The body goes through a file, so its bytes never pass through the shell's quoting.
    std::string bodyFile = dir_.Write("body", body);
    if (query)
      setenv("QUERY_STRING", query, 1);
    else
      unsetenv("QUERY_STRING");
    // Set in the test's own process, because the child inherits its environment from there; both
    // variables are removed again after the run.
    if (length)
      setenv("CONTENT_LENGTH", length, 1);
    else
      unsetenv("CONTENT_LENGTH");
    // args is pasted into the shell line as it stands, so callers quote it themselves. Error
    // output is merged in, so an unexpected message also breaks an exact comparison.
    RunResult r = RunCommand(std::string(ZEM_HELPERS_DIR) + "/zem_cgi_host " + args + " < " +
                             bodyFile + " 2>&1");
    unsetenv("QUERY_STRING");
    unsetenv("CONTENT_LENGTH");
    return r;
  }
  TempDir dir_;
};

TEST_F(CgiHostTest, Requests) {
  std::string big = "TEXTBIG=" + std::string(40000, 'b') + "&tail=1";
  // A named string, because the case table keeps only its c_str() pointer. The length is 8 + 40000
  // + 7 = 40015.
  std::string bigLength = std::to_string(big.size());
  struct Case {
    const char* query;
    const char* length;
    std::string body;
    // One line per parameter: name, length, value. "AB%zz%4" has length 7 because the two broken
    // escapes stay as written. TEXTBIG reports 40000 but shows 40 characters.
    std::string expected;
  } cases[] = {
      {"a=1&b=zwei+drei&c=%41%42%zz%4", nullptr, "",
       "a\t1\t1\nb\t9\tzwei drei\nc\t7\tAB%zz%4\nend\n"},
      {"x=1", "3", "y=2", "x\t1\t1\ny\t1\t2\nend\n"},
      {"x=1", nullptr, "y=2", "x\t1\t1\nend\n"},           // no length: no body
      {"x=1", "-5", "y=2", "x\t1\t1\nend\n"},              // negative
      {"x=1", "zwei", "y=2", "x\t1\t1\nend\n"},            // not a number
      {"x=1", "999999999999", "y=2", "x\t1\t1\nend\n"},    // huge
      {"x=1", "99999", "y=2", "x\t1\t1\ny\t1\t2\nend\n"},  // more than the body
      {nullptr, bigLength.c_str(), big,                    // above 32767 bytes
       "TEXTBIG\t40000\t" + std::string(40, 'b') + "\ntail\t1\t1\nend\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Request(c.query, c.length, c.body);
    EXPECT_EQ(r.status, 0) << (c.query ? c.query : "-") << r.output;
    EXPECT_EQ(r.output, c.expected) << (c.query ? c.query : "-");
  }
  // Broken escapes and empty names: read without a fault.
  for (const char* odd : {"%", "%%%", "=&&=x&%00=1", "a=%G1%1", "&=&=="}) {
    // The length 2 matches the body "%z", so a broken escape is read from the body as well as from
    // the query.
    RunResult r = Request(odd, "2", "%z");
    EXPECT_EQ(r.status, 0) << odd << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 4), "end\n") << odd;
  }
}

TEST_F(CgiHostTest, MacroTextsWriteTheResponse) {
  // The macro stands in double quotes for the shell and uses single quotes for its own texts. %FC
  // is the Latin-1 byte of ü, which comes out as &uuml;.
  RunResult r =
      Request("name=M%FCller&leer=", nullptr, "",
              "macro \"CgiWrite('<p>') + CgiWriteHtm(CgiGetParam('name') + "
              "CgiGetParam('fehlt')) + CgiWriteLn('</p>') + Length(GetEnv('QUERY_STRING'))\"");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "<p>M&uuml;ller</p>\r\n|0\n");
}

TEST_F(CgiHostTest, LongValuesArriveWhole) {
  std::string text(5000, 't');
  // A 'u' at every seventh place makes a lost or shifted piece visible, which a run of equal
  // letters would show only by its length.
  for (size_t i = 0; i < text.size(); i += 7) text[i] = 'u';
  std::string query = "TEXT1=" + text + "&q=" + std::string(100000, 'q');
  RunResult r = Request(query.c_str(), nullptr, "", "find TEXT1");
  EXPECT_EQ(r.output, "0\t" + text + "\n");
  r = Request(query.c_str(), nullptr, "");
  EXPECT_NE(r.output.find("TEXT1\t5000\t"), std::string::npos) << r.output.substr(0, 200);
  // q is no TEXT name but longer than 255: kept whole as well (up to 65534).
  EXPECT_NE(r.output.find("q\t65534\t"), std::string::npos) << r.output.substr(0, 200);
}

}  // namespace
