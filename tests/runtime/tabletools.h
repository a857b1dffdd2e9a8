// The tables behind the tests of the table-tool dialogs: ORT (an auto
// number and a name) and KUNDEN (Nr, Name, Vorname, Ort, Datum, Rabatt and
// the n:m field Ziele to ORT, whose link table opens with it), with the
// indexes NAMEN (Name) and ORTE (Ort, Name; unique); a message-box responder
// that keeps the boxes, and a catcher for the modal expression error dialog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/exprerrdlg.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn::test {

// What the expression error dialog showed, when it came up.
struct ErrorDialogSeen {
  bool shown = false;
  std::string caption;
};

class TableToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateTable(dir.File("ORT.DAT"), {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20}}), 0);
    ASSERT_EQ(CreateTable(dir.File("KUNDEN.DAT"), {{9, "Nr", 1, 8, "Name"},
                                                   {1, "Name", 30},
                                                   {1, "Vorname", 30},
                                                   {1, "Ort", 30},
                                                   {6, "Datum"},
                                                   {3, "Rabatt", 2},
                                                   {12, "Ziele", 0, 0, "ORT"}}),
              0);
    ort = ZemRltnOpen(dir.File("ORT.DAT").c_str(), "", 0, -1);
    ASSERT_GT(ort, 0);
    kunden = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(kunden, 0);
    ASSERT_EQ(ZemRltnCreateIndex(kunden, "NAMEN", "Name", 0, nullptr), 0);
    ASSERT_EQ(ZemRltnCreateIndex(kunden, "ORTE", "Ort, Name", 1, nullptr), 0);
    cursor = ZemTableCreate(kunden);
    ASSERT_GT(cursor, 0);
    const char* rows[][3] = {
        {"Berg", "Anna", "Berlin"}, {"Adler", "Max", "Hamburg"}, {"Zorn", "Eva", "Wien"}};
    for (auto& row : rows) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", row[0]), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Vorname", row[1]), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Ort", row[2]), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableFirst(cursor);
    ZemSetPrimaryTable(cursor);
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return zem::ui::IDOK;
    });
  }
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    if (cursor > 0) ZemTableDelete(cursor);
    ZemRltnCloseAll();
    ZemGetLastError(nullptr, 0);
  }

  // Runs action; an expression error dialog that it opens is closed at once.
  ErrorDialogSeen CatchingErrorDialog(const std::function<void()>& action) {
    ErrorDialogSeen seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* error = dynamic_cast<TZemExprErrDlg*>(QApplication::activeModalWidget());
      if (!error || !error->isVisible()) return;
      seen.shown = true;
      seen.caption = zem::ui::FromQString(error->windowTitle());
      error->CloseWindow(1);
    });
    poll.start(10);
    EXPECT_TRUE(RunWithTimeout(action, 5000));
    return seen;
  }

  // "caption: text" of the boxes shown since the last call.
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (auto& b : boxes) out.push_back(b.caption + ": " + b.text);
    boxes.clear();
    return out;
  }

  TempDir dir;
  int8_t ort = 0;
  int8_t kunden = 0;
  int8_t cursor = 0;
  std::vector<zem::ui::MessageBoxRequest> boxes;
};

}  // namespace cvn::test
