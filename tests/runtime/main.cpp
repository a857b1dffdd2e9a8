// The runtime tests run inside one application object, as the program does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "importdata.h"
#include "runtime/imaging/win/krlogo.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/kernel.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The DDE services of base windows and started programs live in a folder
  // of this run, not in the user's.
  char runtimeDir[] = "/tmp/zemtest-run.XXXXXX";
  if (mkdtemp(runtimeDir)) setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
  // ODBC, whichever test uses it first, reads the configuration of this run.
  cvn::test::UseOdbcSystemFolder();
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  cvn::TkrApplication app(cvn::kApplicationName, argc, argv);
  // The about box, as the program installs it at start-up.
  cvn::InstallInfoDialog();
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(runtimeDir, ignored);
  return result;
}
