// The runtime tests run inside one application object, as the program does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/kernel.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  cvn::TkrApplication app(cvn::kApplicationName, argc, argv);
  return RUN_ALL_TESTS();
}
