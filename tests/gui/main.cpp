// The suite that drives the real program: the sample is written by this
// process (offscreen), the program runs on a virtual screen of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "runtime/krlib/krstrtab.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  return RUN_ALL_TESTS();
}
