// The sample's customer report printed as web pages, without a window: builds
// the customer table from kunden.csv in a working folder, prints the report
// "Kundenliste" to LIST.HTM there (one file per page: LIST1.HTM, LIST2.HTM,
// ...) with the spacer picture next to the pages, and names the first page.
//
// Usage: zemreport EXAMPLES-DIR WORK-DIR [wml]
//   wml: prints the report as WML decks into LIST.WML instead.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kundenliste.h"
#include "platform/codepage.h"
#include "runtime/reports/win/spooler.h"
#include "zemcore.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "wml")) {
    std::fprintf(stderr, "usage: zemreport EXAMPLES-DIR WORK-DIR [wml]\n");
    return 2;
  }
  // Headless: the report measures and draws without a display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  const std::string examples = argv[1], work = argv[2];
  const bool wml = argc == 4;
  std::error_code error;
  std::filesystem::create_directories(work, error);

  std::string what;
  int relation = zem::sample::BuildCustomerTable(examples + "/kunden.csv", work, what);
  if (relation <= 0) {
    char text[81] = {};
    ZemGetLastError(text, 80);
    std::fprintf(stderr, "zemreport: %s: %d %s\n", zem::platform::Cp1252ToUtf8(what).c_str(),
                 relation, zem::platform::Cp1252ToUtf8(text).c_str());
    return 1;
  }
  const std::string target = work + (wml ? "/LIST.WML" : "/LIST.HTM");
  // The spacer picture that fixes the layout tables' grid goes next to the pages.
  if (!wml)
    std::filesystem::copy_file(examples + "/SPACER.GIF", work + "/SPACER.GIF",
                               std::filesystem::copy_options::overwrite_existing, error);
  auto report = zem::sample::MakeCustomerReport();
  int16_t result;
  int16_t pages;
  {
    cvn::TStreamSpooler spooler("Kundenliste", target.c_str(), wml ? 3 : 2, nullptr);
    result = zem::sample::PrintCustomerReport(*report, relation, spooler);
    pages = spooler.PageCounter;
  }
  ZemRltnCloseAll();
  if (result < 0) {
    std::fprintf(stderr, "zemreport: Druck mit %d beendet\n", result);
    return 1;
  }
  if (wml) {
    std::printf("Kundenliste: %d Seiten als WML in %s\n", pages, target.c_str());
  } else {
    cvn::TStreamSpooler names("Kundenliste", target.c_str(), 2, nullptr);
    std::printf("Kundenliste: %d Seiten als HTML, erste Seite %s\n", pages,
                names.PageFileName(1).c_str());
  }
  return 0;
}
