// The base window's data windows offscreen over real tables and forms: the start
// windows, one window per family, the form options, the menus that list a
// family's objects and procedures, and the network clock with another station.
#include <QAction>
#include <QMdiSubWindow>
#include <cstring>

#include "basewin_fixture.h"
#include "helpers/station_fixture.h"
#include "refreshcounter.h"
#include "runtime/datawin/mditxted.h"

namespace cvn::basewin_test {
namespace {

// ---- Data windows ----

TEST_F(ProjectWindowTest, StartWindowsFollowTheFormOptions) {
  WriteDataProject({{"Eingabe", kData}, {"Suche", kData | kClosable}},
                   {{"Karte", kData | kClosable}}, {{"Erste", kData}, {"Zweite", kData}});
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  EXPECT_EQ(OpenWindows(), (std::vector<std::string>{"Kunden.Eingabe", "Artikel.Zweite"}));
  EXPECT_EQ(frame->windowTitle(), "Verwaltung");
  EXPECT_EQ(Log(), "open Kunden\r\n");  // the families with a module that lists it

  // A form without 0x4000 cannot be closed by the user.
  TkrMdiChild* eingabe = base->FindDataWindow("Kunden.Eingabe");
  ASSERT_NE(eingabe, nullptr);
  eingabe->close();
  test::ProcessEventsFor(20);
  EXPECT_EQ(base->FindDataWindow("Kunden.Eingabe"), eingabe);
  EXPECT_TRUE(eingabe->isVisible());

  // Closing all windows closes it and keeps its placement in the form
  // object (nothing is written to disk).
  eingabe->setGeometry(5, 6, 300, 200);
  EXPECT_TRUE(base->CloseAllWindows());
  EXPECT_TRUE(OpenWindows().empty());
  TZemObject* form = Project()->FamilyAt(0)->ObjectAt(0);
  EXPECT_EQ(form->X, 5);
  EXPECT_EQ(form->Y, 6);
  EXPECT_EQ(form->Width, 300);
  EXPECT_EQ(form->Height, 200);
  EXPECT_EQ(form->Style, 0);
  EXPECT_STREQ(static_cast<TFormObject*>(form)->SortOrder, "Nummer");
  EXPECT_EQ(static_cast<TFormObject*>(form)->View, 1);
  EXPECT_TRUE(base->CanClose());
}

TEST_F(ProjectWindowTest, APreviewKeepsTheApplicationOpen) {
  WriteDataProject({{"Eingabe", kData}}, {}, {});
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  auto* preview = new TkrMdiChild(base, "Vorschau", nullptr, kPrintPreviewWindowType);
  base->CreateMdiChild(preview);
  base->setActiveSubWindow(preview);
  boxes.shown.clear();
  EXPECT_FALSE(base->CanClose());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "Anwendung kann nicht beendet werden, solange die Druckvorschau aktiv ist.");
  EXPECT_EQ(boxes.shown[0].caption, "Anwendung beenden");
  EXPECT_EQ(OpenWindows().size(), 2u);
  EXPECT_NE(Project(), nullptr);
}

TEST_F(ProjectWindowTest, MemoEditorsTakeTheMemoSettings) {
  Boxes boxes;
  Start("");
  std::vector<int> widths;
  base->ApplyMemoEditorSettings = [&](TkrMdiChild*, const EditorSettings& s) {
    widths.push_back(s.TabWidth);
  };
  base->Settings.MemoEditor.TabWidth = 5;
  auto* memo = new TkrMdiChild(base, "Memo", "Kunden.Notiz", kMemoEditorType);
  EXPECT_EQ(base->EvRegisterChild(memo), 1);
  EXPECT_TRUE(memo->isVisible());
  EXPECT_EQ(widths, (std::vector<int>{5}));
  auto* other = new TkrMdiChild(base, "Bild", "Kunden.Bild", kPictureEditorType);
  EXPECT_EQ(base->EvRegisterChild(other), 1);
  EXPECT_EQ(widths.size(), 1u);
  EXPECT_EQ(base->EvRegisterChild(nullptr), 0);

  // Without the hook a memo editor takes them itself.
  base->ApplyMemoEditorSettings = nullptr;
  std::strcpy(base->Settings.MemoEditor.Font.lfFaceName, "Courier New");
  base->Settings.MemoEditor.Font.lfHeight = 14;
  auto* editor = new TkrMdiTextEditor(base, "Kunden.Notiz", kMemoEditorType);
  EXPECT_EQ(base->EvRegisterChild(editor), 1);
  ASSERT_EQ(editor->TabStops().size(), 40u);
  EXPECT_EQ(editor->TabStops()[1], 5 * 150);
  EXPECT_EQ(editor->GetEdit()->document()->defaultFont().pointSize(), 14);
  EXPECT_FALSE(editor->GetEdit()->document()->defaultFont().bold());
}

TEST_F(ProjectWindowTest, OneWindowPerFamilyAndTheFormOptions) {
  WriteDataProject(
      {{"Eingabe", kData | kClosable}, {"Suche", kData | kClosable}, {"Ohne", kClosable}},
      {{"Karte", kData | kClosable}}, {});
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  EXPECT_TRUE(OpenWindows().empty());
  EXPECT_TRUE(base->OpenProjectObject(0, 0));
  EXPECT_TRUE(base->OpenProjectObject(1, 0));
  EXPECT_EQ(OpenWindows(), (std::vector<std::string>{"Kunden.Eingabe", "Orte.Karte"}));
  // The same form again only activates its window.
  EXPECT_FALSE(base->OpenProjectObject(0, 0));
  EXPECT_EQ(base->GetActiveChild(), base->FindDataWindow("Kunden.Eingabe"));
  // A second form of the family replaces the first.
  EXPECT_TRUE(base->OpenProjectObject(0, 1));
  test::ProcessEventsFor(20);
  EXPECT_EQ(OpenWindows(), (std::vector<std::string>{"Orte.Karte", "Kunden.Suche"}));

  // A form without 0x1000 opens nothing.
  boxes.shown.clear();
  EXPECT_FALSE(base->OpenProjectObject(0, 2));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Eigenschaft \"Datens\xE4tze bearbeiten\" nicht gesetzt.");
  EXPECT_EQ(boxes.shown[0].caption,
            "Datenfenster \xF6"
            "ffnen");
  test::ProcessEventsFor(20);
  EXPECT_EQ(OpenWindows(), (std::vector<std::string>{"Orte.Karte"}));  // closed before the refusal
  // A list is no longer supported; out-of-range indexes open nothing.
  boxes.shown.clear();
  EXPECT_FALSE(base->OpenProjectObject(0, 4));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Keine Listenunterst\xFCtzung in Version 2.0");
  EXPECT_EQ(boxes.shown[0].text.rfind("Listen werden in Version 2.0 nicht mehr unterst\xFCtzt.", 0),
            0u);
  EXPECT_FALSE(base->OpenProjectObject(-1, 0));
  EXPECT_FALSE(base->OpenProjectObject(7, 0));
  EXPECT_FALSE(base->OpenProjectObject(0, 40));
}

TEST_F(ProjectWindowTest, MenusListTheFamilysObjects) {
  WriteDataProject({{"Eingabe", kData | kClosable}}, {{"Karte", kData | kClosable}},
                   {{"Erste", kClosable}, {"Zweite", kData | kClosable}});
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  // Without a child: the table list of the families whose first form opens
  // in a data window.
  auto tableList = [&] {
    std::vector<std::string> texts;
    QMenu* first = frame->GetMenu()->Bar()->actions().first()->menu();
    for (QAction* a : first->actions()) {
      int id = zem::ui::Menu::CommandOf(a);
      if (id >= 50000 && id < 55000)
        texts.push_back(a->text().toStdString() + "=" + std::to_string(id));
    }
    return texts;
  };
  EXPECT_EQ(tableList(), (std::vector<std::string>{"&Eingabe=50000", "&Karte=50083"}));
  EXPECT_EQ(frame->GetMenu()->FindItem(CM_TABLELIST), nullptr);

  ASSERT_TRUE(base->OpenProjectObject(0, 0));
  test::ProcessEventsFor(20);
  zem::ui::Menu* menu = frame->GetMenu();
  EXPECT_EQ(tableList(), (std::vector<std::string>{"&Eingabe=50000", "&Karte=50083"}));
  EXPECT_EQ(menu->FindItem(CM_REPORTLIST), nullptr);
  ASSERT_NE(menu->FindItem(50001), nullptr);
  EXPECT_EQ(menu->FindItem(50001)->text(), "Bericht");
  EXPECT_EQ(menu->FindItem(50003)->text(), "Serienbrief");
  EXPECT_EQ(menu->FindItem(50002), nullptr);  // the list is no report
  EXPECT_EQ(menu->FindItem(CM_MACROLIST), nullptr);
  auto* module = static_cast<TModuleObject*>(Project()->FamilyAt(0)->ObjectAt(4));
  int32_t open = module->Procedures.Find("OnOpenProject");
  ASSERT_NE(menu->FindItem(55000 + open), nullptr);
  EXPECT_EQ(menu->FindItem(55000 + open)->text(), "OnOpenProject");
  // Choosing it runs the procedure.
  base->EvCommand(55000 + open);
  EXPECT_EQ(Log(), "open Kunden\r\nopen Kunden\r\n");

  // Orte's module has no procedure without parameters: its popup keeps
  // "Wählen..." and stays usable; a popup left empty is grey.
  ASSERT_TRUE(base->OpenProjectObject(1, 0));
  test::ProcessEventsFor(20);
  bool found = false;
  for (QAction* entry : frame->GetMenu()->Bar()->actions())
    if (entry->text() == QString::fromUtf8("&Ausführen")) {
      found = true;
      EXPECT_TRUE(entry->isEnabled());
      EXPECT_NE(frame->GetMenu()->FindItem(10554), nullptr);
      EXPECT_EQ(frame->GetMenu()->FindItem(55000 + 83), nullptr);
    }
  EXPECT_TRUE(found);
}

// The inside of a data window: the view's rights from the family's and the
// form's, the ids of the form and of its module's procedures, the program.
TEST_F(ProjectWindowTest, FormDataFrameTakesRightsIdsAndProgram) {
  WriteDataProject(
      {{"Eingabe", kData | kClosable}}, {{"Karte", kData | kClosable}},
      {{"Erste", kClosable}, {"Zweite", kClosable}, {"Dritte", int16_t(kClosable | 0x0A)}});
  Boxes boxes;
  Start(dir.File("VERW.WPJ"));
  TZemProjectController& controller = *base->GetController();
  TZemFamily* artikel = Project()->FamilyAt(2);
  artikel->Rights = 0x03;
  ASSERT_GT(artikel->Handle, 0);
  auto* source = new TZemDataSource(uint8_t(artikel->Handle));
  std::unique_ptr<TDataFrame> frame3(
      CreateFormDataFrame(controller, artikel, artikel->ObjectAt(2), source));
  ASSERT_NE(frame3, nullptr);
  EXPECT_EQ(frame3->GetRecordView()->GetAccessRights(), 0x0A);
  EXPECT_EQ(frame3->ProjectObjectId, 50000 + 2 * 83 + 2);
  EXPECT_EQ(frame3->HelpContext, 50000 + 2 * 83 + 2);
  EXPECT_EQ(uint32_t(frame3->GetHelpContext()), 50000u + 2 * 83 + 2);  // the help topic asked for
  EXPECT_EQ(frame3->UserCommandBase, 55000 + 2 * 83);
  char program[260];
  frame3->GetRecordView()->GetProgramFile(program, 259);
  EXPECT_STREQ(program, "");  // Artikel has no module
  EXPECT_EQ(frame3->GetRecordView()->ViewName, "Artikel.Dritte");
  frame3.reset();

  TZemFamily* kunden = Project()->FamilyAt(0);
  source = new TZemDataSource(uint8_t(kunden->Handle));
  std::unique_ptr<TDataFrame> frame1(
      CreateFormDataFrame(controller, kunden, kunden->ObjectAt(0), source));
  ASSERT_NE(frame1, nullptr);
  frame1->GetRecordView()->GetProgramFile(program, 259);
  EXPECT_EQ(std::string(program), dir.File("KUNDEN.PRG"));
  EXPECT_EQ(frame1->ModuleName, "Modul");
  frame1.reset();

  // A form whose file is missing: none, with the controller's message; the
  // source stays the caller's.
  kunden->ObjectAt(0)->SetPath(dir.File("FEHLT.MSK").c_str());
  TZemDataSource kept(uint8_t(kunden->Handle));
  EXPECT_EQ(CreateFormDataFrame(controller, kunden, kunden->ObjectAt(0), &kept), nullptr);
  EXPECT_EQ(std::string(controller.Message.c_str()).rfind("Unable to read file", 0), 0u);
}

// The clock with another station that changes both tables of two open data
// windows: with Takt 3 the first window refreshes on the third tick, the
// second on the sixth.
class BaseWindowClockTest : public ProjectWindowTest {};

using test::RefreshCounter;

TEST_F(BaseWindowClockTest, OneDataWindowRefreshesPerCycle) {
  zem::testing::StationProcess other;
  ASSERT_TRUE(other.Running());
  ASSERT_EQ(other.Ask("params 2 dort " + dir.path()), "ok");
  ASSERT_EQ(other.Ask("relopen " + dir.path() + " ZAHLEN.DAT").substr(0, 2), "1 ");
  ASSERT_EQ(other.Ask("append 1 a").substr(0, 1), "0");
  ASSERT_EQ(other.Ask("relopen " + dir.path() + " WERTE.DAT").substr(0, 2), "2 ");
  ASSERT_EQ(other.Ask("append 2 a").substr(0, 1), "0");
  zem::testing::ShareHere(1, "hier", dir.path(), dir.File("privat"));
  WriteForm(dir.File("ZAHLEN.DAT"), dir.File("ZAHLEN.MSK"));
  WriteForm(dir.File("WERTE.DAT"), dir.File("WERTE.MSK"));
  {
    TZemProject p;
    p.Name = NewStringCopy("Netz");
    for (const char* name : {"Zahlen", "Werte"}) {
      std::string upper = name;
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      auto* family = new TZemFamily(name, (upper + ".DAT").c_str());
      family->Insert(CreateProjectObject(kObjectForm, "Form", (upper + ".MSK").c_str(), kData));
      p.Insert(family);
    }
    TkrFileStream stream(dir.File("NETZ.WPJ").c_str(), TkrFileStream::kCreate);
    p.Store(stream);
  }
  std::string file = zp::Cp1252ToUtf8(SettingsFile());
  zp::WritePrivateProfileString("Netzwerk", "Takt", "3", file);
  zp::WritePrivateProfileString("Netzwerk", "NetzVerz", dir.path(), file);
  zp::WritePrivateProfileString("Netzwerk", "StatNr", "1", file);
  zp::WritePrivateProfileString("Netzwerk", "StatName", "hier", file);
  Boxes boxes;
  Start(dir.File("NETZ.WPJ"));
  ASSERT_EQ(OpenWindows(), (std::vector<std::string>{"Zahlen.Form", "Werte.Form"}));
  base->Timers().KillTimer(kNetworkClockTimer);  // the test is the clock

  RefreshCounter counters[2];
  TDataSource* sources[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto* child =
        dynamic_cast<TDataMdiFrame*>(base->FindDataWindow(i ? "Werte.Form" : "Zahlen.Form"));
    ASSERT_NE(child, nullptr);
    sources[i] = child->GetDataFrame()->GetDataSource();
    sources[i]->AttachView(&counters[i]);
  }
  ASSERT_EQ(other.Ask("append 1 b").substr(0, 1), "0");
  ASSERT_EQ(other.Ask("append 2 b").substr(0, 1), "0");
  std::vector<std::string> seen;
  for (int tick = 1; tick <= 6; ++tick) {
    base->EvTimer(kNetworkClockTimer);
    seen.push_back(std::to_string(counters[0].refreshes) + std::to_string(counters[1].refreshes));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"00", "00", "10", "10", "10", "11"}));
  for (int i = 0; i < 2; ++i) sources[i]->DetachView(&counters[i]);
  frame.reset();
  other.Ask("relclose 1");
  ZemNetParams p;
  ZemGetDefaultNetParams(&p);
  ZemSetNetParams(&p);
}

}  // namespace
}  // namespace cvn::basewin_test
