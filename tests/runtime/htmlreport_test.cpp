// The sample's customer report printed by the stream spooler as HTML pages
// and as WML decks: the page files, their pictures, standard output and the
// "NULL" target, checked with tidy, xmllint and a headless browser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "kundenliste.h"
#include "runtime/reports/win/spooler.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;

// Builds the customer table and the report anew for each test. The table lives in a folder of its
// own, so that a listing of the output folder shows only what the spooler or the test put there.
// Both folders are members and go only after TearDown has closed the relations.
class HtmlReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string what;
    // A result above 0 is the relation's handle; otherwise the text in "what" explains the
    // failure. A failed ASSERT here skips the test's body, but TearDown still runs.
    relation = zem::sample::BuildCustomerTable(std::string(ZEM_EXAMPLES_DIR) + "/kunden.csv",
                                               tables.path(), what);
    ASSERT_GT(relation, 0) << what;
    report = zem::sample::MakeCustomerReport();
  }
  void TearDown() override {
    report.reset();
    ZemRltnCloseAll();
    ZemGetLastError(nullptr, 0);
  }
  // Kind 2 prints HTML and kind 3 WML. The page count is copied because the spooler is destroyed
  // on return, before the tests read the files.
  int16_t Print(const std::string& target, int32_t kind) {
    TStreamSpooler spooler("Kundenliste", target.c_str(), kind, nullptr);
    int16_t result = zem::sample::PrintCustomerReport(*report, relation, spooler);
    pages = spooler.PageCounter;
    return result;
  }
  // The files of the directory.
  static std::set<std::string> Files(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.insert(entry.path().filename().string());
    return names;
  }

  test::TempDir tables, out;
  int relation = 0;
  int16_t pages = 0;
  std::unique_ptr<TkrReport> report;
};

TEST_F(HtmlReportTest, ThreePagesWithTheirPictures) {
  // The loop below wants each SRC to exist beside the page, and page layouts name SPACER.GIF, so
  // it has to be in place.
  fs::copy_file(std::string(ZEM_EXAMPLES_DIR) + "/SPACER.GIF", out.File("SPACER.GIF"));
  ASSERT_EQ(Print(out.File("LIST.HTM"), 2), 0);
  EXPECT_EQ(pages, 3);
  // The comparison is exact: the page number goes before the extension, and neither a plain
  // LIST.HTM nor a numbered picture may be left behind.
  EXPECT_EQ(Files(out.path()),
            (std::set<std::string>{"LIST1.HTM", "LIST2.HTM", "LIST3.HTM", "SPACER.GIF"}));
  const bool tidy = test::HaveProgram("tidy"), xmllint = test::HaveProgram("xmllint");
  std::string all;
  for (int page = 1; page <= 3; page++) {
    SCOPED_TRACE(page);
    const std::string file = out.File("LIST" + std::to_string(page) + ".HTM");
    const std::string html = test::ReadFile(file);
    all += html;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(html.rfind("<HTML>\r\n", 0), 0u);
    EXPECT_NE(html.find("</FORM></BODY>\r\n</HTML>"), std::string::npos);
    // Every picture the page names lies next to it.
    std::regex source("SRC=\"([^\"]*)\"");
    for (std::sregex_iterator i(html.begin(), html.end(), source), end; i != end; ++i)
      EXPECT_TRUE(fs::exists(out.File((*i)[1].str()))) << (*i)[1].str();
    // tidy answers 2 for errors (1 for warnings only).
    if (tidy) {
      // The status from system() holds the exit code in its high byte: exit code 1 arrives as 256
      // and passes, 2 arrives as 512 and fails.
      EXPECT_LT(std::system(("tidy -q -e '" + file + "' >/dev/null 2>&1").c_str()) >> 8, 2);
    }
    if (xmllint) {
      EXPECT_EQ(test::ShellOutput("xmllint --html --noout '" + file + "' 2>&1"), "");
    }
  }
  // The pages are searched as one string, since it does not matter here on which page a text
  // lands.
  for (const char* text : {"Unsere Kunden nach Ort", "Kundenliste", "B&auml;ckerei Gro&szlig;",
                           "79098 Freiburg", "M&uuml;nchen", "Umsatz in Augsburg", "Gesamtumsatz",
                           "Seite</FONT>", ">1</FONT>", ">3</FONT>"})
    EXPECT_NE(all.find(text), std::string::npos) << text;
  // Page numbers are whole numbers.
  EXPECT_EQ(all.find(">1,00<"), std::string::npos);
}

// An empty target writes every page to standard output; "NULL" writes
// nothing at all.
TEST_F(HtmlReportTest, StandardOutputAndNull) {
  const std::string captured = out.File("stdout.txt");
  // Text still buffered for the real output would otherwise end up in the captured file.
  std::fflush(stdout);
  int saved = dup(1);
  FILE* file = std::fopen(captured.c_str(), "w");
  ASSERT_NE(file, nullptr);
  dup2(fileno(file), 1);
  int16_t result = Print("", 2);
  // The pages may still sit in the buffer of stdout. They must be flushed while descriptor 1
  // points to the file; after the next line they would go to the real output and be missing from
  // the count. The checks wait until then too, as a failure message printed earlier would be
  // captured.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(file);
  EXPECT_EQ(result, 0);
  const std::string text = test::ReadFile(captured);
  size_t count = 0;
  for (size_t at = text.find("<HTML>"); at != std::string::npos; at = text.find("<HTML>", at + 1))
    count++;
  EXPECT_EQ(count, 3u);

  const fs::path before = fs::current_path();
  // A file created under a relative name, such as one called NULL, would now land in the output
  // folder and be noticed. The captured file is removed first so that the folder starts empty.
  fs::current_path(out.path());
  fs::remove(captured);
  result = Print("NULL", 2);
  fs::current_path(before);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Files(out.path()).empty());
}

TEST_F(HtmlReportTest, WmlDecksPageByPage) {
  if (!test::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint is missing";
  ASSERT_EQ(Print(out.File("LIST.WML"), 3), 0);
  const std::string decks = test::ReadFile(out.File("LIST.WML"));
  std::vector<std::string> parts;
  // All decks go into one file, so it is cut at each XML declaration. The last part runs to the
  // end of the text, and the npos left in "next" then ends the loop.
  for (size_t at = decks.find("<?xml"); at != std::string::npos;) {
    size_t next = decks.find("<?xml", at + 1);
    parts.push_back(decks.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  ASSERT_EQ(parts.size(), size_t(pages));
  const std::string env =
      "XML_CATALOG_FILES='" + std::string(ZEM_FIXTURES_DIR) + "/wml/catalog.xml' ";
  const std::string dtd = std::string(ZEM_FIXTURES_DIR) + "/wml/wml_1.1.dtd";
  for (size_t i = 0; i < parts.size(); i++) {
    const std::string file = out.File("deck" + std::to_string(i) + ".wml");
    test::WriteFile(file, parts[i]);
    // The first run parses the deck and loads the DTD it names, with the catalog to find it and
    // the network shut off. The second validates against the DTD file given. Silence means success
    // in both.
    EXPECT_EQ(test::ShellOutput(env + "xmllint --nonet --loaddtd --noout '" + file + "' 2>&1"), "");
    EXPECT_EQ(test::ShellOutput(env + "xmllint --nonet --noout --dtdvalid '" + dtd + "' '" + file +
                                "' 2>&1"),
              "");
  }
  EXPECT_NE(decks.find("B&#228;ckerei Gro&#223;"), std::string::npos);
}

// The first page in a real browser: its texts in the document the browser
// built, and a screenshot that is not blank.
TEST_F(HtmlReportTest, FirstPageInAHeadlessBrowser) {
  const char* browser = test::HaveProgram("chromium")           ? "chromium"
                        : test::HaveProgram("chromium-browser") ? "chromium-browser"
                                                                : nullptr;
  if (!browser) GTEST_SKIP() << "chromium is missing";
  fs::copy_file(std::string(ZEM_EXAMPLES_DIR) + "/SPACER.GIF", out.File("SPACER.GIF"));
  ASSERT_EQ(Print(out.File("LIST.HTM"), 2), 0);
  const std::string page = "file://" + out.File("LIST1.HTM");
  const std::string profile = out.File("profile");
  // The profile lies in the test's folder, so a run neither touches nor depends on the user's own.
  const std::string flags = std::string(browser) +
                            " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
                            "--no-first-run --user-data-dir='" +
                            profile + "' ";
  std::string dom = test::ShellOutput(flags + "--dump-dom '" + page + "' 2>/dev/null");
  // The browser has turned the entities into characters, so the names are sought in UTF-8. The
  // literal is split after A4 because the "c" that follows is a hex digit and would be taken into
  // the escape.
  for (const char* text : {"Kundenliste", "Unsere Kunden nach Ort",
                           "B\xC3\xA4"
                           "ckerei Gro\xC3\x9F"})
    EXPECT_NE(dom.find(text), std::string::npos) << text << "\n" << dom.substr(0, 2000);
  const std::string shot = out.File("seite1.png");
  test::ShellOutput(flags + "--window-size=900,700 --screenshot='" + shot + "' '" + page +
                    "' >/dev/null 2>&1");
  // Must be fatal: file_size throws if the file is missing.
  ASSERT_TRUE(fs::exists(shot));
  // A blank page compresses to almost nothing; text makes the file larger.
  EXPECT_GT(fs::file_size(shot), 4000u);
}

}  // namespace
}  // namespace cvn
