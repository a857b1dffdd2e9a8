// The expression error dialog over the engine's real error state, and the
// network monitor's display and its retries of a pending save.
#include "runtime/datawin/netmon.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/controls.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/exprerrdlg.h"
#include "shared_table.h"
#include "uitest.h"

namespace cvn {
namespace {

std::string LabelText(zem::ui::Dialog& dialog, int id) {
  auto* label = qobject_cast<QLabel*>(dialog.Control(id));
  return label ? label->text().toStdString() : "<none>";
}

QLineEdit* EditOf(zem::ui::Dialog& dialog, int id) {
  return qobject_cast<QLineEdit*>(dialog.Control(id));
}

// Describes a field for ZemRltnCreate. It ignores its index argument, so whichever field is asked
// for gets the same description. strncpy pads with zeros up to 40 bytes, so spec->name must have
// at least that much room.
int16_t FillName(int16_t, ZemFieldSpec* spec, int32_t) {
  std::strncpy(spec->name, "Name", 40);
  spec->type = 1;
  spec->size = 20;
  return 0;
}

class ToolDialogTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp early and gtest skips the test body, but TearDown still runs,
  // then with a null source.
  void SetUp() override {
    ASSERT_EQ(ZemRltnCreate(dir.File("ORTE.DAT").c_str(), "", 0, 2, 1, FillName, 0, 0), 0);
    relation = ZemRltnOpen(dir.File("ORTE.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    // The assertion above limits relation to 1..127, so the cast keeps its value.
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
  }
  void TearDown() override {
    // The source was built on the relation, so it goes before the relation is closed.
    source.reset();
    ZemRltnClose(relation);
    // Reading the error also takes it, so one left by this test cannot show up in the next.
    ZemGetLastError(nullptr, 0);
  }

  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TZemDataSource> source;
};

TEST_F(ToolDialogTest, ExpressionErrorShowsTextAndCaretAtThePosition) {
  uint8_t code[256];
  const char* faulty = "$Name = \"a\" und";
  // The expression breaks off after "und", so tokenizing fails and leaves an error for the dialog
  // to pick up.
  ASSERT_NE(ZemTokenizeSelection(source->GetTableHandle(), code, faulty), 0);
  char failing[256];
  // Fetches the expression and the error position but leaves the error code pending, which the
  // dialog still needs for its message.
  int16_t position = ZemGetLastErrorPos(failing, 255);

  // The title goes in with one byte per character, FC for the u umlaut, and has to come out as
  // Unicode.
  TZemExprErrDlg dialog(nullptr, "Fehlerhafte G\xFCltigkeitsbedingung");
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Fehlerhafte Gültigkeitsbedingung"));
  EXPECT_NE(LabelText(dialog, 200), "");
  // rfind from position 0 tests only the start of the text, so npos means that it does not begin
  // with "Fehler ".
  EXPECT_EQ(LabelText(dialog, 200).rfind("Fehler ", 0), std::string::npos);
  QLineEdit* edit = EditOf(dialog, 202);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text().toStdString(), failing);
  EXPECT_TRUE(edit->isReadOnly());
  // Lets queued events run first, so a caret position set after Create is seen too.
  test::ProcessEventsFor(50);
  EXPECT_EQ(edit->cursorPosition(), position);
  EXPECT_EQ(ZemGetLastError(nullptr, 0), 0);  // the dialog took the error
}

TEST_F(ToolDialogTest, ExpressionErrorWithoutTextSaysSoAndPutsTheCaretAtTheStart) {
  ZemGetLastError(nullptr, 0);
  uint8_t code[256];
  // An error at the first character, then the pending code taken: the dialog
  // finds no text.
  ASSERT_NE(ZemTokenizeSelection(source->GetTableHandle(), code, ")"), 0);
  char failing[256];
  ASSERT_EQ(ZemGetLastErrorPos(failing, 255), 0);
  // This takes only the code. The expression and its position stay readable, as the checks on the
  // edit show.
  ZemGetLastError(nullptr, 0);
  TZemExprErrDlg dialog(nullptr);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.windowTitle(), QString("Fehler im Ausdruck"));
  EXPECT_EQ(LabelText(dialog, 200),
            "Der Ausdruck enth\xC3\xA4lt an der markierten Stelle einen Fehler.");
  EXPECT_EQ(EditOf(dialog, 202)->text().toStdString(), ")");
  test::ProcessEventsFor(50);
  EXPECT_EQ(EditOf(dialog, 202)->cursorPosition(), 0);
}

TEST(NetMonitorLines, SplitsAndCutsTheStationList) {
  // Tabs stay inside a line, even a trailing one, and the last line counts without a line break.
  EXPECT_EQ(NetMonitorLines("1\thier*\tLesen\r\n2\tdort\tSchreiben\r\n3\tda\t"),
            (std::vector<std::string>{"1\thier*\tLesen", "2\tdort\tSchreiben", "3\tda\t"}));
  // A final line break adds no empty line.
  EXPECT_EQ(NetMonitorLines("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(NetMonitorLines("").empty());
  // Of the 130 characters 100 are kept. The other 30 are dropped, not wrapped, so "b" is still the
  // second line.
  std::vector<std::string> cut = NetMonitorLines(std::string(130, 'x') + "\r\nb");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(100, 'x'));
  EXPECT_EQ(cut[1], "b");
}

TEST_F(ToolDialogTest, InformationModeShowsTheTableAndItsUse) {
  TNetMonitor monitor(nullptr, source.get(), false);
  ASSERT_TRUE(monitor.Create());
  EXPECT_EQ(LabelText(monitor, 200), "Informationen über die Verwendung der Tabelle im Netzwerk");
  EXPECT_EQ(LabelText(monitor, 210), "ORTE.DAT");
  EXPECT_EQ(monitor.StationList()->TabStops(), (std::vector<int32_t>{80, 160}));
  for (int id : {201, 202, 203}) {
    ASSERT_NE(EditOf(monitor, id), nullptr);
    EXPECT_TRUE(EditOf(monitor, id)->isReadOnly());
    EXPECT_EQ(EditOf(monitor, id)->text(), QString("0"));
  }
  // A table opened without sharing: one line that says so.
  EXPECT_EQ(monitor.StationList()->GetCount(), 1);
  // Retrying while not waiting only refreshes; the dialog stays.
  monitor.RetryConfirm();
  EXPECT_TRUE(monitor.isVisible());
  EXPECT_EQ(monitor.StationList()->GetCount(), 1);
}

TEST_F(ToolDialogTest, AFailingMonitorQueryLeavesTheDisplayEmpty) {
  // Handle 0 stands for no open table, so the query fails. The list then stays empty, unlike the
  // single line shown for an unshared table.
  TZemDataSource closed(int8_t(0), true);
  TNetMonitor monitor(nullptr, &closed, false);
  ASSERT_TRUE(monitor.Create());
  EXPECT_EQ(monitor.StationList()->GetCount(), 0);
  EXPECT_EQ(EditOf(monitor, 201)->text(), QString("0"));
  ZemGetLastError(nullptr, 0);
}

// Another station holds the table's write lock while this one saves.
class NetMonitorStationTest : public test::SharedTableTest {
 protected:
  void SetUp() override {
    SharedTableTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // source would be built on a relation that may not be open.
    if (HasFatalFailure()) return;
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
  }
  void TearDown() override {
    source.reset();
    SharedTableTest::TearDown();
  }
  std::unique_ptr<TZemDataSource> source;
};

TEST_F(NetMonitorStationTest, WaitingRetriesUntilTheLockIsReleased) {
  char message[256];
  // Leaves a changed record pending in edit state, which is what the monitor's retry tries to
  // save.
  ASSERT_GE(source->MoveTo(1), 0);
  ASSERT_EQ(source->Edit(), 0);
  ASSERT_EQ(source->SetStr("Text", "b", message, 255), 0);
  ASSERT_EQ(other.Ask("lockwrite 1").substr(0, 1), "1");

  TNetMonitor monitor(nullptr, source.get(), true);
  ASSERT_TRUE(monitor.Create());
  // The waiting texts of the template stay.
  EXPECT_EQ(LabelText(monitor, 200).rfind("Die gewünschten Änderungen", 0), 0u);
  // Both stations have the table open, so the count is 2 and the list has a line for each.
  EXPECT_EQ(EditOf(monitor, 201)->text(), QString("2"));
  EXPECT_EQ(monitor.StationList()->GetCount(), 2);

  // The lock is still held, so the save fails again. The dialog must stay open and the source must
  // keep its pending edit.
  monitor.RetryConfirm();
  EXPECT_TRUE(monitor.isVisible());
  EXPECT_EQ(source->GetState(), kStateEdit);

  ASSERT_EQ(other.Ask("unlockwrite 1"), "ok");
  // A start value other than the expected 0 shows whether finished was emitted at all.
  int result = -100;
  // Connected before the retry, because the dialog finishes inside RetryConfirm and the result is
  // checked without running events.
  QObject::connect(&monitor, &QDialog::finished, [&](int r) { result = r; });
  monitor.RetryConfirm();
  EXPECT_FALSE(monitor.isVisible());
  EXPECT_EQ(result, 0);
  // The other station reads the record back, which proves that the change reached the shared table
  // and not just this source's buffer.
  EXPECT_EQ(other.Ask("texts 1"), "1 b");
}

}  // namespace
}  // namespace cvn
