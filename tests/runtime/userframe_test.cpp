// The main frame over the generated sample project, started as the program
// starts it: the start windows, the window list, moving and saving records,
// the end of the run; the hints of project objects, the dispatch order of
// macro calls and the macro texts that views send to the frame.
#include "runtime/shell/userframe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/kernel.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/zembasew.h"
#include "sampleproject.h"
#include "uitest.h"
#include "userframe_fixture.h"
#include "zemcore.h"

namespace cvn {
namespace test {
int32_t GridLineCount(TDataDlg* view);
std::string FieldValue(TDataDlg* view, const char* column);
}  // namespace test
namespace {

using test::RecordingFrame;
using test::SampleFrameTest;

TEST_F(SampleFrameTest, OpensTheSampleAndEndsTheRunAsTheUserEndsIt) {
  Start();
  EXPECT_EQ(frame->windowTitle(), "Beispiel");
  EXPECT_EQ(Protocol(),
            "Projekt ge\xF6"
            "ffnet\r\n");
  TDataFrame* kunden = DataWindow("Kunden.Kundenkarte");
  TDataFrame* auftraege = DataWindow("Auftr\xE4ge.Auftragsliste");
  ASSERT_NE(kunden, nullptr);
  ASSERT_NE(auftraege, nullptr);

  // The customers in the form view with the first record; the orders in
  // the table view, rows in its grid.
  TDataDlg* kundenView = kunden->GetRecordView();
  EXPECT_EQ(kunden->GetView(), 1);
  EXPECT_EQ(test::FieldValue(kundenView, "Firma"),
            "B\xE4"
            "ckerei Gro\xDF");
  EXPECT_EQ(auftraege->GetView(), 2);
  EXPECT_GT(test::GridLineCount(auftraege->GetRecordView()), 3);

  // The window popup lists both; choosing one activates it.
  base->setActiveSubWindow(base->FindDataWindow("Kunden.Kundenkarte"));
  test::ProcessEventsFor(20);
  std::vector<QAction*> entries = WindowEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0]->text().endsWith(QStringLiteral("Kundenkarte")));
  EXPECT_TRUE(entries[1]->text().endsWith(QStringLiteral("Auftragsliste")));
  EXPECT_TRUE(entries[0]->isChecked());
  entries[1]->trigger();
  test::ProcessEventsFor(20);
  EXPECT_EQ(base->GetActiveChild(), base->FindDataWindow("Auftr\xE4ge.Auftragsliste"));
  entries = WindowEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[1]->isChecked());
  entries[0]->trigger();
  test::ProcessEventsFor(20);
  ASSERT_EQ(base->GetActiveChild(), base->FindDataWindow("Kunden.Kundenkarte"));

  // Ctrl+PgDn through the frame's accelerators: the next customer.
  QTest::keyClick(kundenView, Qt::Key_PageDown, Qt::ControlModifier);
  test::ProcessEventsFor(20);
  EXPECT_EQ(test::FieldValue(kundenView, "Firma"), "Schreinerei K\xF6hler");
  int32_t second = kundenView->GetDataSource()->GetRecNo();

  // An edited field is saved when the record is left.
  TDataSource* source = kundenView->GetDataSource();
  ASSERT_EQ(source->Edit(), 0);
  char message[256] = {};
  ASSERT_EQ(source->SetStr("Telefon", "0831 999", message, 255), 0) << message;
  QTest::keyClick(kundenView, Qt::Key_PageDown, Qt::ControlModifier);
  test::ProcessEventsFor(20);
  int8_t cursor = ZemTableCreate(kundenView->GetDataSource()->GetRltnHdl());
  ASSERT_GT(cursor, 0);
  ASSERT_EQ(ZemTableSetRecNo(cursor, second), second);
  char value[64] = {};
  ZemTableGetStr(cursor, "Telefon", value, 63);
  ZemTableDelete(cursor);
  EXPECT_STREQ(value, "0831 999");

  // Closing the frame ends the project and keeps the settings.
  std::string program = TkrApplication::ModuleFileName();
  std::string settings = dir.File("privat/" + program.substr(program.rfind('/') + 1) + ".INI");
  std::remove(settings.c_str());
  frame->close();
  test::ProcessEventsFor(20);
  EXPECT_FALSE(frame->isVisible());
  EXPECT_EQ(Protocol(),
            "Projekt ge\xF6"
            "ffnet\r\nProjekt geschlossen\r\n");
  EXPECT_EQ(base->GetController()->Project, nullptr);
  EXPECT_NE(test::ReadFile(settings), "");
}

TEST_F(SampleFrameTest, HintsNameTheProjectsObjectsAndProcedures) {
  Start();
  TZemProject* project = base->GetController()->Project;
  ASSERT_NE(project, nullptr);
  project->FamilyAt(1)->ObjectAt(0)->SetName("Alle_Auftr\xE4ge");
  char hint[256];
  int id = 50000 + 83 * 1 + 0;
  for (int kind : {kHintStatus, kHintToolTip}) {
    int n = frame->GetHintText(id, hint, sizeof hint, kind);
    EXPECT_STREQ(hint, "Alle Auftr\xE4ge ausf\xFChren");
    EXPECT_EQ(n, int(std::strlen(hint)) + 1);
  }
  auto* module = static_cast<TModuleObject*>(project->FamilyAt(0)->ObjectAt(1));
  int32_t index = -1;
  for (int32_t i = 0; i < module->Procedures.Count; ++i)
    if (StringsEqualNoCase(module->Procedures.ItemAt(i), "Kunden_notieren")) index = i;
  ASSERT_GE(index, 0);
  frame->GetHintText(55000 + index, hint, sizeof hint, kHintStatus);
  EXPECT_TRUE(StringsEqualNoCase(hint, "Kunden notieren")) << hint;
  // No object, no family, no module: no hint.
  for (int none : {50000 + 5, 50000 + 83 * 7, 55000 + 83 * 1, 55000 + 80})
    EXPECT_EQ(frame->GetHintText(none, hint, sizeof hint, kHintStatus), 0) << none;
}

TEST_F(SampleFrameTest, MacroCallsGoToControllerFrameViewThenDataWindow) {
  Start(true);
  auto* recording = static_cast<RecordingFrame*>(frame);
  EXPECT_EQ(frame->Handle, kFirstObjectHandle);

  // The project controller answers the object names, through the engine.
  TDataDlg* view = DataWindow("Kunden.Kundenkarte")->GetRecordView();
  uint8_t tokens[256] = {};
  char result[256] = {};
  ASSERT_EQ(view->GetDataSource()->Tokenize(tokens, "GetCompleteObjectName(50083)"), 0);
  ASSERT_EQ(view->GetDataSource()->Solve(result, tokens, 255, 0), 0);
  EXPECT_STREQ(result, "AUFTR\xC4GE.Auftragsliste");

  // A popup form takes a view's command before the active data window.
  ZemArgEntry args[4] = {};
  EXPECT_EQ(frame->Invoke(235, 7, args), -3);  // the data window's own answer
  EXPECT_TRUE(recording->viewCalls.empty());
  TDataDlg* popup = DataWindow("Auftr\xE4ge.Auftragsliste")->GetRecordView();
  frame->SetPopupForm(popup);
  EXPECT_EQ(frame->GetCurrentView(), popup);
  EXPECT_EQ(frame->Invoke(235, 7, args), 0);
  EXPECT_EQ(recording->viewCalls, std::vector<TDataDlg*>{popup});
  frame->SetPopupForm(nullptr);

  // Without a data window a data window's command is not handled.
  ASSERT_TRUE(base->CloseAllWindows());
  EXPECT_EQ(frame->GetCurrentView(), nullptr);
  EXPECT_EQ(frame->Invoke(235, 7, args), -3);
  EXPECT_EQ(frame->Invoke(kFrameCommandGroup, 999, args), -3);  // no such frame command
}

TEST_F(SampleFrameTest, MacroTextsRunForTheirView) {
  Start(true);
  auto* recording = static_cast<RecordingFrame*>(frame);
  TDataFrame* window = DataWindow("Kunden.Kundenkarte");
  TDataDlg* view = window->GetRecordView();
  char program[261] = {};
  view->GetProgramFile(program, 260);
  ASSERT_NE(program[0], 0);

  // A procedure of the form's module, with the view's record current.
  base->setActiveSubWindow(base->FindDataWindow("Kunden.Kundenkarte"));
  test::ProcessEventsFor(20);
  frame->EvCommand(10526);
  test::ProcessEventsFor(20);
  ASSERT_EQ(view->GetDataSource()->GetRecNo(), 2);
  auto run = [&](int flags, QWidget* sender, const char* text) {
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return SendRunMacro(flags | kMacroFreeText, sender, copy);
  };
  boxes.clear();
  EXPECT_EQ(run(kMacroLoadProgram, view, "Kunden_notieren"), 0);
  EXPECT_EQ(Protocol(),
            "Projekt ge\xF6"
            "ffnet\r\nSchreinerei K\xF6hler\r\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(recording->macroErrors, 0);

  // Without a program file nothing is loaded: the module's procedure is
  // unknown then, and the engine's error is shown under "Makro ausführen".
  view->SetProgramFile("");
  int32_t code = run(kMacroLoadProgram, nullptr, "Kunden_notieren");
  EXPECT_NE(code, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Makro ausf\xFChren");
  EXPECT_EQ(recording->macroErrors, 1);
  // A text without a procedure runs without a program.
  boxes.clear();
  EXPECT_EQ(run(kMacroLoadProgram, nullptr, "1 + 1"), 0);
  EXPECT_TRUE(boxes.empty());

  // A program file that cannot be loaded: its code under "Makro ausführen (n)".
  view->SetProgramFile(dir.File("FEHLT.PRG").c_str());
  code = run(kMacroLoadProgram, view, "1 + 1");
  EXPECT_NE(code, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Makro ausf\xFChren (" + std::to_string(code) + ")");
  view->SetProgramFile(program);

  // Too little stack: the message, and nothing runs.
  boxes.clear();
  auto saved = TUserFrame::FreeStack;
  TUserFrame::FreeStack = [] { return size_t(19999); };
  EXPECT_EQ(run(kMacroLoadProgram, view, "Kunden_notieren"), 0);
  TUserFrame::FreeStack = saved;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "CVN kann kein verschachteltes VELL-Makro mehr aufrufen");
  EXPECT_EQ(boxes[0].caption, "Makro ausf\xFChren");
  EXPECT_EQ(boxes[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
  EXPECT_EQ(Protocol(),
            "Projekt ge\xF6"
            "ffnet\r\nSchreinerei K\xF6hler\r\n");

  // ADL entries are refused for now.
  EXPECT_EQ(SendRunAdlEntry(nullptr), -1);
}

TEST_F(SampleFrameTest, NetworkSettingsChangeOnlyOnOk) {
  Start();
  TControllerSettings& settings = base->GetController()->Settings;
  std::string before = settings.StationName;
  auto answer = [](const char* name, const char* takt, int button) {
    return [=](QWidget* w) {
      auto* dialog = dynamic_cast<zem::ui::Dialog*>(w);
      if (!dialog) return;
      auto* edit = qobject_cast<QLineEdit*>(dialog->Control(200));
      edit->setText(QString::fromLatin1(name));
      qobject_cast<QLineEdit*>(dialog->Control(2010))->setText(QString::fromLatin1(takt));
      if (button == 1) {
        qobject_cast<QPushButton*>(dialog->Control(1))->click();
        if (dialog->isVisible()) qobject_cast<QPushButton*>(dialog->Control(2))->click();
      } else {
        qobject_cast<QPushButton*>(dialog->Control(2))->click();
      }
    };
  };
  boxes.clear();
  test::WhenModalShown(answer("ANDERS", "5", 2));
  frame->EvCommand(CM_NETWORKSETUP);
  EXPECT_EQ(settings.StationName, before);
  EXPECT_TRUE(boxes.empty());

  // A clock outside 1..1000 keeps the dialog open (then cancelled here).
  test::WhenModalShown(answer("ANDERS", "1001", 1));
  frame->EvCommand(CM_NETWORKSETUP);
  EXPECT_EQ(settings.StationName, before);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Wert muss zwischen 1 und 1000 liegen.");

  // Twelve characters typed: the edit keeps eleven.
  boxes.clear();
  test::WhenModalShown(answer("STATION7890X", "5", 1));
  frame->EvCommand(CM_NETWORKSETUP);
  EXPECT_STREQ(settings.StationName, "STATION7890");
  EXPECT_EQ(settings.Takt, 5);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Die Netzwerkeinstellungen werden beim n\xE4"
            "chsten \xD6"
            "ffnen eines Projektes aktiviert.");
  EXPECT_EQ(boxes[0].caption, "Netzwerk einrichten");
}

TEST_F(SampleFrameTest, UserSettingsChangeOnlyOnOk) {
  Start();
  TControllerSettings& settings = base->GetController()->Settings;
  settings.TipsAtStart = 1;
  settings.ToneDialling = 1;
  auto answer = [](int button) {
    return [=](QWidget* w) {
      auto* dialog = dynamic_cast<zem::ui::Dialog*>(w);
      if (!dialog) return;
      QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
      ASSERT_EQ(boxes.size(), 3);
      // All six settings are shown.
      for (QWidget* control :
           {static_cast<QWidget*>(boxes[0]), static_cast<QWidget*>(boxes[1]),
            static_cast<QWidget*>(boxes[2]), static_cast<QWidget*>(dialog->findChild<QComboBox*>()),
            dialog->Control(206), dialog->Control(102)})
        EXPECT_TRUE(control->isVisible());
      EXPECT_EQ(dialog->findChild<QComboBox*>()->count(), 5);
      boxes[0]->setChecked(false);  // tips at start
      boxes[2]->setChecked(true);   // pulse dialling
      dialog->findChild<QComboBox*>()->setCurrentText("COM2");
      qobject_cast<QLineEdit*>(dialog->Control(206))->setText("/opt/cvn");
      qobject_cast<QLineEdit*>(dialog->Control(102))->setText("/daten/bilder");
      qobject_cast<QPushButton*>(dialog->Control(button))->click();
    };
  };
  test::WhenModalShown(answer(2));
  frame->EvCommand(CM_USERSETTINGS);
  EXPECT_EQ(settings.TipsAtStart, 1);
  EXPECT_EQ(settings.ToneDialling, 1);

  test::WhenModalShown(answer(1));
  frame->EvCommand(CM_USERSETTINGS);
  EXPECT_EQ(settings.TipsAtStart, 0);
  EXPECT_EQ(settings.AdlSwitching, 1);
  EXPECT_STREQ(settings.ModemPort, "COM2");
  EXPECT_EQ(settings.ToneDialling, 0);
  EXPECT_STREQ(settings.SetupDir, "/opt/cvn\\");
  EXPECT_STREQ(base->GetController()->Project->PictureDirectory, "/daten/bilder\\");
}

}  // namespace
}  // namespace cvn
