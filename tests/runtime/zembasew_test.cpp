// The base window offscreen over a project of real tables and compiled
// modules: its set-up (templates, version check, private directory, bound
// project, start procedures), placement and closing, the network clock, the
// wait window, the master password and the memo tab dialog.
#include <gtest/gtest.h>

#include "basewin_fixture.h"
#include "platform/serial.h"
#include "platform/ui/controls.h"
#include "runtime/datawin/dialer.h"
#include "runtime/imaging/win/krlogo.h"

namespace cvn::basewin_test {
namespace {

// Lists a toolbar resource in its order, with 0 for an entry that has no glyph. A missing resource
// gives an empty list, so the comparison in the test fails instead of the helper stopping.
std::vector<int> ToolbarCommandsOf(int id) {
  std::vector<int> commands;
  const std::string* bytes = zem::ui::ProgramResources().FindResource(kToolbarResourceType, id);
  if (!bytes) return commands;
  for (const ToolbarEntry& entry : ReadToolbarResource(*bytes))
    commands.push_back(entry.glyph ? entry.command : 0);
  return commands;
}

// The command ids of a popup's items in order (0 for separators and popups).
std::vector<int> PopupCommands(zem::ui::Menu& menu, const char* title) {
  std::vector<int> ids;
  for (QAction* entry : menu.Bar()->actions()) {
    // The title is compared whole, with its ampersand, so callers write "&Drucken" and not
    // "Drucken". A title that matches no popup leaves the list empty.
    if (!entry->menu() || entry->text() != QString::fromUtf8(title)) continue;
    for (QAction* item : entry->menu()->actions()) ids.push_back(zem::ui::Menu::CommandOf(item));
  }
  return ids;
}

TEST_F(BaseWindowTest, RegistersTheSixTemplates) {
  Boxes boxes;
  Start("");
  struct Case {
    int type, menu, windowMenu, acc, toolbar;
    const char* status;
  } cases[] = {
      {0, 21016, 1, 25009, 22014, "*|Satz 9999|Seite 9 von 9|Hersteller, Bezeichnung|"},
      {2, 21018, 6, 25009, 24016, "*|Satz 9999|Seite 9 von 9|Hersteller, Bezeichnung|"},
      // The window of an ADL prompt is decorated as a data window.
      {10, 21018, 6, 25009, 24016, "*|Satz 9999|Seite 9 von 9|Hersteller, Bezeichnung|"},
      {8, 21010, 4, 25005, 24014, "|"},
      {9, 21015, 4, 25004, 24009, "99999:999|OVR|"},
      {101, 21006, 0, 25008, 22006, "Seite 99|"},
  };
  // The count and the six lookups belong together: the lookups find a missing or changed template,
  // the count one registered in addition.
  ASSERT_EQ(base->Templates().Count, 6);
  for (const Case& c : cases) {
    TWndTemplate* t = base->FindTemplate(c.type);
    // Ends the test before a missing template is dereferenced; the type behind it names the row of
    // the table that failed.
    ASSERT_NE(t, nullptr) << c.type;
    EXPECT_EQ(t->MenuId, c.menu);
    EXPECT_EQ(t->WindowMenuPos, c.windowMenu);
    EXPECT_EQ(t->AccId, c.acc);
    EXPECT_EQ(t->ToolbarId, c.toolbar);
    EXPECT_STREQ(t->StatusLayout, c.status);
  }
  const auto& module = zem::ui::ProgramResources();
  // The zeros are the entries without a glyph: 22014 is the button for 12002, a gap, then the
  // button for 12013.
  EXPECT_EQ(ToolbarCommandsOf(22014), (std::vector<int>{12002, 0, 12013}));
  EXPECT_EQ(ToolbarCommandsOf(24009),
            (std::vector<int>{11107, 12002, 0, 10304, 10305, 10306, 0, 11100, 11101, 11102, 11103,
                              0, 11108, 11109, 0, 12013}));
  // The 27 counts the gaps as well as the buttons, because the helper keeps a 0 for them.
  EXPECT_EQ(ToolbarCommandsOf(24016).size(), 27u);

  auto data = zem::ui::LoadMenu(module, 21018);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Count(), 8);
  EXPECT_EQ(PopupCommands(*data, "&Drucken"), (std::vector<int>{12015, 0, 10558}));
  EXPECT_EQ(PopupCommands(*data, "&Ausführen"), (std::vector<int>{10554, 0, 10505}));
  // The key named after the tab is only text. That Strg+Ä really leads to 10511 is decided by the
  // accelerator table and checked further down, so a change to one needs the other.
  EXPECT_EQ(data->FindItem(10511)->text(), QString::fromUtf8("Datensätze &ändern\tStrg+Ä"));
  auto preview = zem::ui::LoadMenu(module, 21006);
  EXPECT_EQ(PopupCommands(*preview, "&Seite"),
            (std::vector<int>{12100, 12101, 12102, 12103, 0, 12104}));

  auto keys = zem::ui::LoadAccelerators(module, 25009);
  EXPECT_EQ(keys->Entries().size(), 27u);
  EXPECT_EQ(keys->Translate(Qt::Key_Udiaeresis, Qt::AltModifier), 10535);
  // The keys the menus name: Strg+F3 searches with a condition, Strg+F4
  // closes the preview.
  EXPECT_EQ(keys->Translate(Qt::Key_F3, Qt::ControlModifier), 10522);
  EXPECT_EQ(zem::ui::LoadAccelerators(module, 25008)->Translate(Qt::Key_F4, Qt::ControlModifier),
            12104);
  EXPECT_EQ(keys->Translate(Qt::Key_Adiaeresis, Qt::ControlModifier), 10511);
  EXPECT_EQ(keys->Translate(Qt::Key_F5, Qt::ShiftModifier), 10530);
  EXPECT_EQ(zem::ui::LoadAccelerators(module, 25008)->Translate(Qt::Key_Escape, Qt::NoModifier),
            12104);
  // The frame shows the decorations of type 0.
  ASSERT_NE(frame->GetMenu(), nullptr);
  EXPECT_NE(frame->GetMenu()->FindItem(12008), nullptr);
  EXPECT_EQ(frame->GetMenu()->FindItem(10510), nullptr);
}

TEST_F(BaseWindowTest, OpensTheBoundProjectAndRunsItsStartProcedures) {
  WriteProject();
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  ASSERT_NE(base->GetController()->Project, nullptr);
  EXPECT_EQ(frame->windowTitle(), "Verwaltung");
  // Both families log into the same file in the order they have in the project, Kunden before
  // Orte.
  EXPECT_EQ(Log(), "open Kunden\r\nopen Orte\r\n");
  EXPECT_FALSE(boxes.Has(TkrString(50039).c_str()));
  EXPECT_TRUE(base->GetController()->Project->FamilyAt(1)->Handle > 0);

  // Closing: the end procedures, the project closed, the settings saved with
  // the frame's placement.
  frame->move(10, 20);
  // Size and place are changed before CanClose, because that call writes them to the settings
  // file.
  frame->resize(500, 400);
  // CanClose is more than a question: when it returns true here the close procedures have run and
  // the project is gone. A project or family pointer taken earlier must not be used after it.
  EXPECT_TRUE(base->CanClose());
  // The close procedures run in the same family order as the open ones, not in reverse.
  EXPECT_EQ(Log(), "open Kunden\r\nopen Orte\r\nclose Kunden\r\nclose Orte\r\n");
  EXPECT_EQ(base->GetController()->Project, nullptr);
  // The line holds x, y, width, height and a state: moved to 10, 20 and sized 500 by 400, not
  // maximised, it reads "10, 20, 500, 400, 0". PlacementFromTheSettings reads the same form back,
  // with 2 in the last place for a maximised window.
  EXPECT_EQ(zp::GetPrivateProfileString("Start", "Position", "", zp::Cp1252ToUtf8(SettingsFile())),
            "10, 20, 500, 400, 0");
}

TEST_F(BaseWindowTest, TheEndOfTheSessionClosesTheProject) {
  WriteProject();
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  // False means that the session goes on after all, so the project must stay open. Only true
  // closes it, and with the same close procedures as CanClose.
  base->EvEndSession(false);
  EXPECT_NE(base->GetController()->Project, nullptr);
  base->EvEndSession(true);
  EXPECT_EQ(base->GetController()->Project, nullptr);
  EXPECT_EQ(Log(), "open Kunden\r\nopen Orte\r\nclose Kunden\r\nclose Orte\r\n");
}

TEST_F(BaseWindowTest, RunsAProcedureAndReportsItsFailure) {
  WriteProject();
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  TZemFamily* orte = base->GetController()->Project->FamilyAt(1);
  // The cast is unchecked and relies on WriteProject putting the module first among the objects of
  // the family.
  auto* module = static_cast<TModuleObject*>(orte->ObjectAt(0));
  int32_t open = module->Procedures.Find("OnOpenProject");
  // Find gives the index of the name, negative when it is not in the list; RunModuleProcedure
  // takes that index and not the name.
  ASSERT_GE(open, 0);
  EXPECT_TRUE(base->RunModuleProcedure(orte, module, open));
  // The log is not emptied in between, so the direct call shows as one more "open Orte" after the
  // two lines of the start.
  EXPECT_EQ(Log(), "open Kunden\r\nopen Orte\r\nopen Orte\r\n");

  std::string caption;
  // Has to be set up before the failing run: the error dialog is modal, and the call below does
  // not return until something closes it.
  test::WhenModalShown([&](QWidget* w) {
    caption = w->windowTitle().toStdString();
    if (auto* dialog = dynamic_cast<zem::ui::Dialog*>(w)) dialog->CloseWindow(1);
  });
  // A procedure the compiled program does not hold fails to compile.
  module->Procedures.Insert(NewStringCopy("Fehlt"));
  // Starts as true, so that the false expected below can only come from the call itself.
  bool ran = true;
  EXPECT_TRUE(test::RunWithTimeout(
      [&] { ran = base->RunModuleProcedure(orte, module, module->Procedures.Find("Fehlt")); },
      10000));
  EXPECT_FALSE(ran);
  EXPECT_EQ(caption, "Makro ausführen");

  // A module whose compiled file is gone: the file message, nothing runs.
  ASSERT_EQ(std::remove(dir.File("ORTE.PRG").c_str()), 0);
  // The procedure ran before from the same file, yet fails once ORTE.PRG is removed: the compiled
  // file is needed at each run, not just at the first.
  EXPECT_FALSE(base->RunModuleProcedure(orte, module, open));
  ASSERT_FALSE(boxes.shown.empty());
  // A search from the end that may only match at position 0 is a test for the beginning. The rest
  // of the message names the directory, which differs from run to run.
  EXPECT_EQ(boxes.shown.back().text.rfind("Datei ORTE.PRG im Verzeichnis", 0), 0u);
}

TEST_F(BaseWindowTest, WithoutABoundProjectNothingOpens) {
  // Written before Start, because the set-up decides there whether a private directory is known.
  ASSERT_TRUE(zp::RegSetStringValue(ProgramKey(), "PrivateDir", ""));
  Boxes boxes;
  Start("");
  EXPECT_EQ(base->GetController()->Project, nullptr);
  EXPECT_EQ(Log(), "");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "Legen Sie unter Datei/Netzwerk einrichten... ein privates Verzeichnis fest.");
  EXPECT_EQ(boxes.shown[0].caption, "Netzwerk");
  EXPECT_EQ(boxes.shown[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
  // A missing private directory is a hint and not a failure: the frame stays visible, so that the
  // user can reach the menu command the message names. The unreadable project below ends the run
  // instead.
  EXPECT_FALSE(base->SetupFailed());
  EXPECT_TRUE(frame->isVisible());
  // The settings go to the user's configuration folder and come back from it.
  base->Settings.MemoEditor.TabWidth = 7;
  EXPECT_TRUE(base->CanClose());
  // The first window is destroyed before the second is set up, so the 7 can only come back by way
  // of the saved settings.
  frame.reset();
  Start("");
  EXPECT_EQ(base->Settings.MemoEditor.TabWidth, 7);
}

TEST_F(BaseWindowTest, AnUnreadableBoundProjectEndsTheRun) {
  test::WriteFile(dir.File("KAPUTT.WPJ"), "WZEMPX");
  Boxes boxes;
  Start(dir.File("KAPUTT.WPJ"));
  EXPECT_TRUE(base->SetupFailed());
  ASSERT_FALSE(boxes.shown.empty());
  // Message boxes carry code page 1252, where \xF6 is ö. Window titles and menu texts come from Qt
  // and are compared as UTF-8, so the two kinds of literal must not be mixed.
  EXPECT_EQ(boxes.shown.back().caption, "Lesen/Schreiben nicht m\xF6glich.");
  // The frame may go only after Start has returned, once events are handled, hence the wait of up
  // to three seconds instead of a direct check.
  EXPECT_TRUE(test::WaitUntil([&] { return !frame->isVisible(); }, 3000));
  EXPECT_EQ(Log(), "");
}

// A table of the project that cannot be opened (the second family's):
// one box names it with the engine's reason, the tables that did open close
// again, no close procedure runs for the open that never ran, and the
// frame goes.
TEST_F(BaseWindowTest, ATableThatDoesNotOpenEndsTheRunWithOneBoxAndNoCloseProcedure) {
  WriteProject();
  // Spoiled after WriteProject, so that the project and its first family are good and the failure
  // comes in the middle of opening.
  test::WriteFile(dir.File("ORTE.DAT"), "kaputt");
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  EXPECT_TRUE(base->SetupFailed());
  std::vector<std::string> tables;
  // Gathers every matching box rather than looking for one, so a second message for the same table
  // would fail the count. The literal is split after \xF6 because a hex escape takes in all hex
  // digits that follow, and the f's of "ffnet" are such digits.
  for (const auto& box : boxes.shown)
    if (box.text.find("kann nicht ge\xF6"
                      "ffnet werden") != std::string::npos)
      tables.push_back(box.text);
  ASSERT_EQ(tables.size(), 1u);
  // The table's path, then the engine's reason on a line of its own.
  EXPECT_NE(tables[0].find("ORTE.DAT kann nicht ge\xF6"
                           "ffnet werden.\r\n"),
            std::string::npos)
      << tables[0];
  // Something must follow the line break. If the break stood at 40, its two characters would end
  // at 41, and the text would need at least 43 characters to hold a reason.
  EXPECT_GT(tables[0].size(), tables[0].find("\r\n") + 2) << tables[0];
  EXPECT_EQ(base->GetController()->Project, nullptr);
  // The relation of the first family had been opened before the second failed; none may be left
  // open in the engine.
  EXPECT_EQ(ZemGetNumRelations(), 0);
  EXPECT_TRUE(test::WaitUntil([&] { return !frame->isVisible(); }, 3000));
  EXPECT_EQ(Log(), "");
}

TEST_F(BaseWindowTest, AnOldEngineEndsWithExitCodeOne) {
  // Keeps -1 as long as the exit hook is not called, which is also what the second half relies on.
  int exitCode = -1;
  // Both hooks must stand before Start, which makes the version check. The replaced Exit returns,
  // so the test goes on after what would end the program.
  BaseWindowEnvironment().EngineVersion = [] { return int16_t(4001); };
  BaseWindowEnvironment().Exit = [&](int code) { exitCode = code; };
  WriteProject();
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  EXPECT_EQ(exitCode, 1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "Zemdra Engine is not a current version. Application will shut down.");
  // Although the replaced Exit came back, the set-up went no further: no start procedure ran.
  EXPECT_EQ(Log(), "");
  // 4002 itself is current.
  frame.reset();
  BaseWindowEnvironment().EngineVersion = [] { return int16_t(4002); };
  // Put back by hand, since the first half left a 1 here.
  exitCode = -1;
  Start("");
  EXPECT_EQ(exitCode, -1);
}

TEST_F(BaseWindowTest, PlacementFromTheSettings) {
  Boxes boxes;
  QSize screen = zem::ui::ScreenSize();
  Start("");
  EXPECT_EQ(frame->pos(), QPoint(0, 0));
  // Without a stored position the frame takes the full width and nine tenths of the height.
  // Multiplying first keeps the integer division exact to the pixel: 768 gives 6912 / 10 = 691.
  EXPECT_EQ(frame->size(), QSize(screen.width(), screen.height() * 9 / 10));
  EXPECT_FALSE(frame->isMaximized());
  frame.reset();

  // The 2 in the last place asks for a maximised window; the four numbers before it are place and
  // size.
  zp::WritePrivateProfileString("Start", "Position", "30, 40, 300, 200, 2",
                                zp::Cp1252ToUtf8(SettingsFile()));
  Start("");
  EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
  // No CanClose is called here, the call that saves the placement, so the stored line with its 2
  // applies to the next start too and only the show command differs.
  frame.reset();
  // An explicit minimised show command keeps the window from maximising.
  Start("", [](TZemBaseWindow& b) { b.ShowCommand = 7; });
  EXPECT_FALSE(frame->windowState() & Qt::WindowMaximized);
}

// A BMP file of the size asked, as a project brings its pictures along.
void WriteBitmap(const std::string& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on and
  // fails at its own checks.
  ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
}

TEST_F(BaseWindowTest, SetUpShowsTheProjectsLogoAndTakesTheModemSettings) {
  WriteProject();
  // The two pictures differ in size, 64 by 48 and 30 by 20, so the checks below can tell which
  // file went to the logo and which to the about box.
  WriteBitmap(dir.File("Logo.Bmp"), 64, 48);
  WriteBitmap(dir.File("info.bmp"), 30, 20);
  std::string settings = zp::Cp1252ToUtf8(SettingsFile());
  // The modem and port entries are read during the set-up and must be in the file before Start.
  // \xDF is ß in code page 1252.
  zp::WritePrivateProfileString("Modem", "Anschlu\xDF", "COM2", settings);
  zp::WritePrivateProfileString("Modem", "Tonwahl", "ja", settings);
  // Gives the port name COM2 a device of this system; CommDeviceName must then answer with it.
  zp::WritePrivateProfileString("Schnittstellen", "COM2", "/dev/ttyUSB3", settings);
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  TStartLogo* logo = nullptr;
  // The logo is a window of its own and not a child of the frame, so it is looked for among all
  // top-level windows.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* l = dynamic_cast<TStartLogo*>(w); l && l->isVisible()) logo = l;
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->DibSize(), QSize(64, 48));
  EXPECT_EQ(logo->Timers().Interval(1), 3000);
  // The caller owns the picture returned, here and in the next test, so it goes into a unique_ptr.
  std::unique_ptr<TkrDib> about(base->GetAboutBitmap());
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->Width(), 30);
  EXPECT_STREQ(Modem().Port(), "COM2");
  EXPECT_TRUE(Modem().ToneDialling());
  EXPECT_EQ(zp::CommDeviceName("COM2"), "/dev/ttyUSB3");
  // Port names and modem settings belong to the whole process and outlive the frame; without this
  // they would reach the tests that follow.
  zp::ClearCommPortDevices();
  Modem().SetPort("COM1", true);
  // Deleted here rather than left to its three-second timer: the next test expects no logo at all
  // among the top-level windows.
  delete logo;
}

TEST_F(BaseWindowTest, WithoutLogoFileNoLogoAndTheProgramsAboutPicture) {
  WriteProject();
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  // Checks hidden windows too, so a logo that was created but not shown also fails.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_EQ(dynamic_cast<TStartLogo*>(w), nullptr);
  std::unique_ptr<TkrDib> about(base->GetAboutBitmap());
  ASSERT_NE(about, nullptr);  // the resource "INFO"
  EXPECT_GT(about->Width(), 0);
}

TEST_F(BaseWindowTest, ClockCountsToTakt) {
  Boxes boxes;
  zp::WritePrivateProfileString("Netzwerk", "Takt", "3", zp::Cp1252ToUtf8(SettingsFile()));
  Start("");
  EXPECT_TRUE(base->Timers().IsRunning(kNetworkClockTimer));
  EXPECT_EQ(base->Timers().Interval(kNetworkClockTimer), 1000);
  std::vector<int> seen;
  // The handler is called directly, so six ticks need no six seconds. With Takt at 3 the third
  // tick brings the count back to 0: 1, 2, 0 and again.
  for (int i = 0; i < 6; ++i) {
    base->EvTimer(kNetworkClockTimer);
    seen.push_back(base->ClockTicks());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1, 2, 0}));
  base->EvTimer(2);  // other timers do not count
  EXPECT_EQ(base->ClockTicks(), 0);
  for (const char* takt : {"0", "1"}) {
    // A changed setting counts from the next tick, without a new start. With 1 each tick already
    // completes a round, and 0 must also leave the count at 0.
    base->GetController()->Settings.Takt = int16_t(std::atoi(takt));
    base->EvTimer(kNetworkClockTimer);
    EXPECT_EQ(base->ClockTicks(), 0) << takt;
  }
}

TEST_F(BaseWindowTest, WaitWindowDisablesTheFrame) {
  Boxes boxes;
  Start("");
  // Unlike a modal dialog, this returns with the window open; the disabled frame is what holds
  // back the user's input.
  base->ShowWait("Bitte warten");
  TWaitDlg* wait = base->GetWaitWindow();
  ASSERT_NE(wait, nullptr);
  EXPECT_FALSE(frame->isEnabled());
  EXPECT_EQ(wait->GetDlgItemText(200), "Bitte warten");
  base->ShowWait("Noch einen Moment");
  EXPECT_EQ(base->GetWaitWindow(), wait);  // one at most
  EXPECT_EQ(wait->GetDlgItemText(200), "Noch einen Moment");
  // One call undoes both ShowWait calls: they are not counted, so the first HideWait enables the
  // frame again.
  base->HideWait();
  EXPECT_EQ(base->GetWaitWindow(), nullptr);
  EXPECT_TRUE(frame->isEnabled());
  base->HideWait();  // nothing to hide
  EXPECT_TRUE(frame->isEnabled());
}

TEST_F(BaseWindowTest, MasterPasswordIsAskedTwice) {
  WriteProject();
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  TZemProject* project = base->GetController()->Project;
  // Drops whatever the start has shown, so that only the messages of the password dialogs are
  // compared.
  boxes.shown.clear();
  std::vector<std::string> prompts;
  {
    // An empty password with a code, then two that differ, then a match.
    ModalAnswers answers({Password("", "5", &prompts), Password("Neu", "4", &prompts),
                          Password("Alt", "4", &prompts), Password("Neu", "4", &prompts),
                          Password("NEU", "4", &prompts)});
    // The answers run in order: the code without a password is refused and asked for again; "Neu"
    // and "Alt" differ, so it starts over; "Neu" and "NEU" match, as case does not count. That
    // makes five prompts, the third and fifth of them for the repetition.
    EXPECT_TRUE(test::RunWithTimeout([&] { base->ChangeMasterPassword(); }, 30000));
  }
  ASSERT_EQ(prompts.size(), 5u);
  EXPECT_EQ(prompts[0],
            "Geben Sie das Master-Passwort und evtl. einen zus\xE4tzlichen Schl\xFCssel ein");
  EXPECT_EQ(prompts[2], "Bitte wiederholen Sie zu Ihrer Sicherheit Passwort und Schl\xFCssel.");
  std::vector<std::string> texts;
  for (const auto& box : boxes.shown) texts.push_back(box.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Wenn Sie einen Schl\xFCssel angeben, ben\xF6tigen Sie auch ein Passwort.",
                       "Passwort oder Schl\xFCssel stimmen nicht \xFC"
                       "berein.",
                       "Das Master-Passwort wurde ge\xE4ndert."}));
  EXPECT_EQ(boxes.shown.back().caption, "Master-Passwort");
  EXPECT_EQ(boxes.shown.back().Icon(), zem::ui::MB_ICONINFORMATION);
  EXPECT_TRUE(project->HasPassword());
  EXPECT_EQ(project->Code, 4);

  // An empty password without a code removes it.
  boxes.shown.clear();
  {
    // One answer is enough: removing the password asks for no repetition.
    ModalAnswers answers({Password("", "", &prompts)});
    EXPECT_TRUE(test::RunWithTimeout([&] { base->ChangeMasterPassword(); }, 30000));
  }
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Das Master-Passwort wurde aufgehoben.");
  EXPECT_FALSE(project->HasPassword());
  // Cancel changes nothing.
  boxes.shown.clear();
  {
    // std::nullopt stands for Cancel and differs from the empty password above, which is an answer
    // and has an effect.
    ModalAnswers answers({Password(std::nullopt, "", &prompts)});
    EXPECT_TRUE(test::RunWithTimeout([&] { base->ChangeMasterPassword(); }, 30000));
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(BaseWindowTest, MemoTabWidthFromOneToNinetyNine) {
  Boxes boxes;
  Start("");
  base->Settings.MemoEditor.TabWidth = 4;
  auto type = [](const char* text) {
    // Only the pointer is captured, which is enough because the texts are string literals and
    // outlive the dialog.
    return [text](QWidget* w) {
      auto* dialog = dynamic_cast<zem::ui::Dialog*>(w);
      if (!dialog) return;
      auto* edit = qobject_cast<QLineEdit*>(zem::ui::GetDlgItemWindow(dialog, 201));
      ASSERT_NE(edit, nullptr);
      edit->setText(text);
      // Control 1 is OK and 2 is Cancel. The range message is answered by Boxes within the click,
      // so when click returns the dialog is either closed or has refused the value.
      qobject_cast<QPushButton*>(dialog->Control(1))->click();
      // A refused value keeps the dialog open: cancel it then.
      if (dialog->isVisible()) qobject_cast<QPushButton*>(dialog->Control(2))->click();
    };
  };
  struct Case {
    const char* typed;
    int16_t expected;
  } cases[] = {{"0", 4}, {"1", 1}, {"99", 99}, {"100", 99}};
  // The rows build on each other from the 4 set above: 0 is refused and leaves 4, 1 and 99 are
  // taken, 100 is refused and leaves the 99 of the row before. Their order therefore matters.
  for (const Case& c : cases) {
    ModalAnswers answers({type(c.typed)});
    EXPECT_TRUE(test::RunWithTimeout([&] { base->CmMemoTabs(); }, 10000));
    EXPECT_EQ(base->Settings.MemoEditor.TabWidth, c.expected) << c.typed;
  }
  ASSERT_FALSE(boxes.shown.empty());  // the range message of the refused values
}

// What the project's objects do without opening a window: the table list of
// the frame without a child, forms that may not open, lists, indexes out of
// range, and the form view's rights and ids.
TEST_F(ProjectWindowTest, TableListAndRefusals) {
  WriteDataProject({{"Eingabe", kData | kClosable}, {"Ohne", kClosable}},
                   {{"Karte", kData | kClosable}},
                   {{"Erste", kClosable}, {"Zweite", kData | kClosable}});
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  boxes.shown.clear();
  // One entry per family whose first form opens in a data window.
  std::vector<std::string> texts;
  QMenu* first = frame->GetMenu()->Bar()->actions().first()->menu();
  for (QAction* a : first->actions())
    if (int id = zem::ui::Menu::CommandOf(a); id >= 50000 && id < 55000)
      texts.push_back(a->text().toStdString() + "=" + std::to_string(id));
  // The third family is missing because its first form lacks kData; that its second form has it
  // does not help. The ids carry the family: 50000 for the first and 50083 for the second.
  EXPECT_EQ(texts, (std::vector<std::string>{"&Eingabe=50000", "&Karte=50083"}));
  EXPECT_EQ(frame->GetMenu()->FindItem(CM_TABLELIST), nullptr);

  // Object 1 of the first family is the form "Ohne", which has no kData and is refused with a
  // message.
  EXPECT_FALSE(base->OpenProjectObject(0, 1));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Eigenschaft \"Datens\xE4tze bearbeiten\" nicht gesetzt.");
  EXPECT_EQ(boxes.shown[0].caption,
            "Datenfenster \xF6"
            "ffnen");
  boxes.shown.clear();
  EXPECT_FALSE(base->OpenProjectObject(0, 3));  // the list
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Keine Listenunterst\xFCtzung in Version 2.0");
  EXPECT_EQ(
      boxes.shown[0].text.rfind("Listen werden in Version 2.0 nicht mehr unterst\xFCtzt. ", 0), 0u);
  boxes.shown.clear();
  // These indexes name nothing that can be opened, and they are refused without a box, unlike the
  // form and the list above, where the user is told why.
  for (auto [f, o] : {std::pair{-1, 0}, {7, 0}, {0, 40}, {0, 5}})  // 5: the module
    EXPECT_FALSE(base->OpenProjectObject(f, o)) << f << "," << o;
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(base->subWindowList().isEmpty());
}

}  // namespace
}  // namespace cvn::basewin_test
