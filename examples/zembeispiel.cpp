// Writes the sample project into a working folder and, given the runtime
// program's file, binds that program to it in the current configuration
// folder ($XDG_CONFIG_HOME).
//
// Usage: zembeispiel EXAMPLES-DIR WORK-DIR [CVNRUN]
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "runtime/krlib/krstrtab.h"
#include "sampleproject.h"
#include "zemcore.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: zembeispiel EXAMPLES-DIR WORK-DIR [CVNRUN]\n");
    return 2;
  }
  // Headless: the forms measure their texts without a display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  std::string what;
  int result = zem::sample::WriteSampleProject(argv[1], argv[2], what);
  ZemRltnCloseAll();
  if (result != 0) {
    char text[81] = {};
    ZemGetLastError(text, 80);
    std::fprintf(stderr, "zembeispiel: %s: %d %s\n", zem::platform::Cp1252ToUtf8(what).c_str(),
                 result, zem::platform::Cp1252ToUtf8(text).c_str());
    return 1;
  }
  if (argc == 4) {
    std::string program = argv[3];
    if (program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0)
      program.resize(program.size() - 4);
    if (!zem::sample::BindRuntimeToSample(program, argv[2])) {
      std::fprintf(stderr, "zembeispiel: the settings of %s cannot be written\n", argv[3]);
      return 1;
    }
  }
  std::printf("%s/%s\n", argv[2], zem::sample::kSampleProjectFile);
  return 0;
}
