// The base window's printing of a family's reports and database jobs.
#include "runtime/shell/zembasew.h"

namespace cvn {

bool TZemBaseWindow::PrintObject(TZemFamily*, TZemObject*, int16_t) {
  return false;
}

TkrReport* TZemBaseWindow::LoadReport(const char*, const char*) {
  return nullptr;
}

void TZemBaseWindow::RunDatabaseJob(const char*, bool, TDataSource*, int16_t, const char*) {}

int16_t TZemBaseWindow::PrintReport(TkrReport*, TZemCompiler*, int16_t, const char*) {
  return -4;
}

}  // namespace cvn
