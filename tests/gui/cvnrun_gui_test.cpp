// cvnrun as a user drives it: the sanitizer build of the program on the
// generated sample, on a virtual screen with a window manager, through real
// key presses, clicks and wheel turns. A sanitizer report, a crash or an
// exit status other than 0 fails a test; the tables are read through the
// engine afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui_session.h"
#include "platform/codepage.h"
#include "platform/dde.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstream.h"
#include "zemcore.h"

namespace zem::gui {
namespace {

// The customers' firms in record order, read through the engine (UTF-8).
std::vector<std::string> Firms(const GuiProgram& program) {
  std::vector<std::string> firms;
  for (const std::string& firm : Records(program, "KUNDEN.DAT", {"Firma"}))
    firms.push_back(zem::platform::Cp1252ToUtf8(firm));
  return firms;
}

std::string FirstNoteMemo(const GuiProgram& program) {
  return FirstMemo(program, "NOTIZEN.DAT", "Text");
}

class CvnrunGuiTest : public GuiSession {
 protected:
  void PreviewOpensAndCloses(bool withEdit);
};

// "Tabelle > Beenden" replaces the menu bar of the very menu in use: the
// program ends cleanly every time; so do Alt+F4 and a termination request.
TEST_F(CvnrunGuiTest, EndsThroughBeendenAltF4AndSigterm) {
  for (int run = 0; run < 3; ++run) {
    auto program = Started();
    ASSERT_TRUE(program);
    EndCleanly(*program, "Beenden, run " + std::to_string(run));
  }
  {
    auto program = Started();
    ASSERT_TRUE(program);
    program->Key("alt+F4");
    ExpectEnd(*program, program->WaitForExit(30000), "Alt+F4");
  }
  {
    auto program = Started();
    ASSERT_TRUE(program);
    ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM");
  }
}

// A termination request ends the program within a few seconds whatever is
// open (15 s for the sanitizer build's end on a loaded machine): a dialog, a
// message box, a record being edited (given up).
TEST_F(CvnrunGuiTest, SigtermEndsWithDialogsBoxesAndEditsOpen) {
  {
    auto program = Started(/*showBoxes=*/true);
    ASSERT_TRUE(program);
    ASSERT_EQ(program->Command("alt+s", {"Mit Bedingung"}), "");
    EXPECT_NE(program->ActiveWindow(), program->FrameWindow()) << "no dialog opened";
    kill(program->Process().Pid(), SIGTERM);
    ExpectEnd(*program, program->WaitForExit(15000), "SIGTERM with a dialog open");
  }
  {
    // "Info..." shows a box of its own kind; the about box is a dialog too.
    auto program = Started(/*showBoxes=*/true);
    ASSERT_TRUE(program);
    ASSERT_EQ(program->Command("alt+h", {"Info..."}), "");
    kill(program->Process().Pid(), SIGTERM);
    ExpectEnd(*program, program->WaitForExit(15000), "SIGTERM with the about box open");
  }
  {
    // A new customer whose firm is still being typed: saved without a
    // question, as a move would save it.
    int32_t before = 0;
    auto program =
        Started(/*showBoxes=*/true, [&](GuiProgram& p) { before = RecordCount(p, "KUNDEN.DAT"); });
    ASSERT_TRUE(program);
    ASSERT_EQ(program->ActivateWindow("Kunden"), "");
    std::optional<Place> firm = program->FieldPlace("Firma");
    ASSERT_TRUE(firm);
    ASSERT_EQ(program->Command("alt+b", {"Neue Datensätze eingeben"}), "");
    program->Click(firm->CentreX(), firm->CentreY());
    program->Type("Halbfertig GmbH");
    kill(program->Process().Pid(), SIGTERM);
    ExpectEnd(*program, program->WaitForExit(15000), "SIGTERM while editing");
    EXPECT_EQ(RecordCount(*program, "KUNDEN.DAT"), before + 1);
    std::vector<std::string> firms = Firms(*program);
    EXPECT_EQ(std::count(firms.begin(), firms.end(), "Halbfertig GmbH"), 1);
  }
}

// Every command of the data windows' menus once, with the customer form
// active, and of the main frame's own menu once all windows are closed:
// whatever a command opens is closed again with Escape. No command may end
// the program or make a sanitizer speak.
class CvnrunMenuSweep : public CvnrunGuiTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CvnrunMenuSweep, EveryCommandRunsOnce) {
  auto program = Started();
  ASSERT_TRUE(program);
  const std::string keys = GetParam();
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  std::optional<Popup> menu = program->OpenMenu(keys);
  program->CloseMenu();
  ASSERT_TRUE(menu);
  // Commands with a scenario of their own, or that end the sweep.
  const std::vector<std::string> skipped = {"Beenden", "Alle schließen"};
  std::vector<std::vector<std::string>> paths;
  for (const MenuEntry& entry : menu->entries) {
    bool skip = false;
    for (const std::string& s : skipped) skip = skip || entry.text == s;
    if (skip) continue;
    if (!entry.submenu) {
      paths.push_back({entry.text});
      continue;
    }
    ASSERT_EQ(program->ActivateWindow("Kunden"), "");
    std::optional<Popup> opened = program->OpenMenu(keys);
    ASSERT_TRUE(opened);
    size_t mark = program->LogMark();
    program->MoveTo(entry.place.CentreX(), entry.place.CentreY());
    program->Click(entry.place.CentreX(), entry.place.CentreY());
    std::optional<Popup> sub = program->WaitForPopup(mark);
    program->CloseMenu(2);
    ASSERT_TRUE(sub) << entry.text;
    for (const MenuEntry& item : sub->entries) paths.push_back({entry.text, item.text});
  }
  std::string disabled;
  for (const std::vector<std::string>& path : paths) {
    std::string name = path.back();
    ASSERT_EQ(program->ActivateWindow("Kunden"), "") << name;
    size_t mark = program->LogMark();
    std::string result = program->Command(keys, path);
    if (result == "disabled") {
      disabled += " [" + name + "]";
      continue;
    }
    EXPECT_EQ(result, "") << name;
    // Linked records open modally in a window of their own (open once the
    // command's click was taken): Alt+C gives them up.
    if (name.find("erknüpfte") != std::string::npos) program->Key("alt+c");
    // The font dialog reads the fonts first: slow in the sanitizer build.
    if (name.find("Schriftart") != std::string::npos) program->WaitForWindow(mark, "", 15000);
    // The product picture takes no keys: it closes itself after ten seconds.
    if (name.find("Info über") != std::string::npos)
      WaitUntil([&] { return program->OtherWindows().empty(); }, 15000);
    program->Process().Running();
    ASSERT_TRUE(program->Running()) << name << " ended the program\n" << program->Errors();
    EXPECT_TRUE(program->BackToFrame()) << name << " left a window that Escape does not close";
    ASSERT_FALSE(program->SanitizerReported()) << name << "\n" << program->Errors();
  }
  std::cout << "disabled:" << disabled << std::endl;
  // A record the commands left pending (a copy of a customer, which its
  // firm keeps from being saved) is taken back, as a user would; else the
  // windows rightly refuse to close.
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  program->Key("Escape");
  EXPECT_TRUE(program->BackToFrame());
  // The main frame's own menu, once no window is open.
  ASSERT_EQ(program->Command("alt+f", {"Alle schließen"}), "");
  program->BackToFrame();
  std::optional<Popup> frameMenu = program->OpenMenu("alt+t");
  program->CloseMenu();
  ASSERT_TRUE(frameMenu);
  EndCleanly(*program, "Beenden after the sweep");
}

INSTANTIATE_TEST_SUITE_P(DataWindowMenus, CvnrunMenuSweep,
                         ::testing::Values("alt+t", "alt+b", "alt+s", "alt+n", "alt+d", "alt+a",
                                           "alt+f", "alt+h"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(4);
                         });

// Menu entries without a behaviour are disabled, their keys do nothing;
// Strg+F3 opens the search with a condition as the menu says; with the order
// list (a table view) active, "Ausführen" still offers "Wählen...".
TEST_F(CvnrunGuiTest, MenusPromiseOnlyWhatTheyDo) {
  auto program = Started();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->Enabled("alt+f", "Tabellenstruktur"), std::optional<bool>(false));
  EXPECT_EQ(program->Enabled("alt+f", "Verknüpfungen"), std::optional<bool>(false));
  size_t mark = program->LogMark();
  program->Key("alt+F7");
  EXPECT_TRUE(program->ShownSince(mark).empty());
  EXPECT_EQ(program->ActiveWindow(), program->FrameWindow());

  mark = program->LogMark();
  program->Key("ctrl+F3");
  EXPECT_TRUE(program->WaitForWindow(mark, "Suchen mit Bedingung")) << "Strg+F3 opened nothing";
  EXPECT_TRUE(program->BackToFrame());

  ASSERT_EQ(program->ActivateWindow("Auftr"), "");
  std::optional<Popup> run = program->OpenMenu("alt+a");
  program->CloseMenu();
  ASSERT_TRUE(run) << "the menu \"Ausführen\" does not open for the order list";
  ASSERT_NE(run->Find("Wählen"), nullptr);
  EXPECT_TRUE(run->Find("Wählen")->enabled);

  EndCleanly(*program);
}

// A form that was not open at start, opened from the "Tabelle" menu, opens
// at its form's size inside the frame, not as a bare title bar.
TEST_F(CvnrunGuiTest, WindowsWithoutPlacementOpenUsable) {
  auto program = Started();
  ASSERT_TRUE(program);
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(mark, "Notizblatt"));
  std::vector<MdiWindow> windows = program->Windows();
  const MdiWindow* notes = nullptr;
  for (const MdiWindow& w : windows)
    if (w.title.find("Notiz") != std::string::npos) notes = &w;
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->active);
  EXPECT_GE(notes->place.width, 300);
  EXPECT_GE(notes->place.height, 150);
  EXPECT_LE(notes->place.width, 1024);
  EXPECT_LE(notes->place.height, 768);

  EndCleanly(*program);
}

// Records appended, changed, searched and deleted through the menus, keys
// and clicks on the customer form; the table holds the result afterwards.
TEST_F(CvnrunGuiTest, RecordsAreEditedAppendedSearchedAndDeleted) {
  int32_t before = 0;
  auto program = Started(false, [&](GuiProgram& p) { before = RecordCount(p, "KUNDEN.DAT"); });
  ASSERT_TRUE(program);
  ASSERT_GT(before, 3);
  const std::string topic = "Kunden.Kundenkarte";
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  std::optional<Place> firm = program->FieldPlace("Firma");
  ASSERT_TRUE(firm) << "the form has no field \"Firma\"";
  EXPECT_EQ(program->Value(topic, "Firma"), std::optional<std::string>("B\xE4"
                                                                       "ckerei Gro\xDF"));

  // Changed: edit mode on, the firm retyped, the record posted by moving on.
  ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
  program->Click(firm->CentreX(), firm->CentreY());
  program->Key("ctrl+a");
  program->Type("Baeckerei Gross KG");
  program->Key("ctrl+Next");
  EXPECT_EQ(program->Value(topic, "Nr"), std::optional<std::string>("2"));

  // Appended: a new record, its firm typed, posted by going to the first.
  ASSERT_EQ(program->Command("alt+b", {"Neue Datensätze eingeben"}), "");
  program->Click(firm->CentreX(), firm->CentreY());
  program->Type("Neue Firma");
  program->Key("ctrl+Home");
  EXPECT_EQ(program->Value(topic, "Nr"), std::optional<std::string>("1"));

  // Searched with a condition typed in directly: the new customer.
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+s", {"Mit Bedingung"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Suchen mit Bedingung");
  ASSERT_TRUE(dialog);
  const Control* direct = dialog->Find("QCheckBox", "Suchbedingung direkt");
  const Control* first = dialog->Find("QRadioButton", "Ersten passenden");
  const Control* ok = dialog->Find("QPushButton", "Ok");
  const Control* line = nullptr;
  for (const Control& c : dialog->controls)
    if (c.kind == "QLineEdit" && (!line || c.place.width > line->place.width)) line = &c;
  ASSERT_TRUE(direct && first && ok && line);
  program->Click(*direct);
  program->Click(*line);
  program->Type("Firma = \"Neue Firma\"");
  program->Click(*first);
  program->Click(*ok);
  EXPECT_TRUE(program->BackToFrame());
  EXPECT_EQ(program->Value(topic, "Firma"), std::optional<std::string>("Neue Firma"));

  // Deleted: the found record (the question answered OK).
  ASSERT_EQ(program->Command("alt+b", {"Datensatz löschen"}), "");
  EXPECT_TRUE(program->BackToFrame());

  EndCleanly(*program);
  std::vector<std::string> firms = Firms(*program);
  EXPECT_EQ(int32_t(firms.size()), before);
  ASSERT_FALSE(firms.empty());
  EXPECT_EQ(firms[0], "Baeckerei Gross KG");
  EXPECT_EQ(std::count(firms.begin(), firms.end(), "Neue Firma"), 0);
  EXPECT_NE(program->Process().BoxesLog().find("|"), std::string::npos)
      << "the deletion asked nothing";
}

// The customer report's print preview opens from the "Drucken" menu, names
// its page and closes with Strg+F4 or "Seite > Schließen" while the menu
// command that opened it is still being carried out: the program goes on
// (its Tabelle menu opens with its entries enabled) and ends cleanly. With
// an edit: a telephone number typed before the preview must be stored when
// the program ends.
void CvnrunGuiTest::PreviewOpensAndCloses(bool withEdit) {
  struct Run {
    bool menu;
    const char* number;
    const char* how;
  } runs[] = {{false, "0761 44444", "Strg+F4"}, {true, "0761 55555", "Seite > Schließen"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.how);
    auto program = Started();
    ASSERT_TRUE(program);
    ASSERT_EQ(program->ActivateWindow("Kunden"), "");
    if (withEdit) {
      ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
      std::optional<Place> phone = program->FieldPlace("Telefon");
      ASSERT_TRUE(phone);
      program->Click(phone->CentreX(), phone->CentreY());
      program->Key("ctrl+a");
      program->Type(run.number);
      program->Key("Tab");
    }

    size_t mark = program->LogMark();
    ASSERT_EQ(program->Command("alt+d", {"Kundenliste"}), "");
    std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucken");
    ASSERT_TRUE(dialog) << "no print dialog";
    const Control* preview = dialog->Find("QRadioButton", "Druckvorschau");
    const Control* ok = dialog->Find("QPushButton", "Ok");
    ASSERT_TRUE(preview && ok);
    program->Click(*preview);
    mark = program->LogMark();
    program->Click(*ok);
    // The status bar names the page shown.
    EXPECT_TRUE(program->WaitForPane(mark, 1, "Seite 1")) << "no \"Seite 1\" in the status bar";
    // Whether the active window is the preview (nullopt: no look taken).
    auto previewOpen = [&]() -> std::optional<bool> {
      std::optional<Popup> popup = program->Look("alt+h");
      if (!popup) return std::nullopt;
      const MdiWindow* active = popup->Active();
      return active && active->title.find("Vorschau") != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil([&] { return previewOpen() == true; })) << "no print preview";
    if (run.menu)
      EXPECT_EQ(program->Command("alt+s", {"Schließen"}), "");
    else
      program->Key("ctrl+F4");
    EXPECT_TRUE(WaitUntil([&] { return previewOpen() == false; }))
        << run.how << " left the preview open";
    ASSERT_TRUE(program->Running()) << program->Errors();

    EXPECT_EQ(program->Enabled("alt+t", "Datensätze exportieren"), std::optional<bool>(true));
    EndCleanly(*program, run.how);
    if (withEdit) {
      EXPECT_EQ(FieldOf(*program, "KUNDEN.DAT", 1, "Telefon"), run.number);
    }
  }
}

TEST_F(CvnrunGuiTest, PrintPreviewOpensNamesItsPageAndClosesWhileItsCommandRuns) {
  PreviewOpensAndCloses(false);
}

// The print walks the data window's own cursor: the record being edited is
// saved before it.
TEST_F(CvnrunGuiTest, PrintPreviewKeepsAnEditTypedBeforeIt) {
  PreviewOpensAndCloses(true);
}

// A button of the customers' form prints their list to the preview (its
// macro runs the report on the form's own records) while another program
// closes the form through the DDE service: the form goes from the screen
// at once but is deleted only once the preview its button's command shows
// has ended (the log's "gone" after Strg+F4: memcheck's run, which looks
// for no leak, tells it too); the preview closes, the program goes on and
// ends cleanly (under memcheck with no report).
TEST_F(CvnrunGuiTest, AFormClosedByAnotherProgramWhileItsButtonsPreviewRuns) {
  auto program = Started(false, [](GuiProgram& p) {
    const std::string path = p.Path("KUNDEN.MSK");
    cvn::TZemMask form(nullptr);
    ASSERT_EQ(form.Load(path.c_str()), 0);
    cvn::TMaskPage* page = form.PageAt(0);
    page->InsertElementAt(page->Count,
                          new cvn::TMacroField(page, cvn::TRect{20, 20, 420, 100}, cvn::bkMacro,
                                               "Vorschau", "Run(\"Kunden.Kundenliste\", 2)"));
    cvn::TkrFileStream out(path.c_str(), cvn::TkrFileStream::kCreate);
    ASSERT_EQ(form.Write(out), 0);
    ASSERT_EQ(out.Status, 0);
  });
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Kundenkarte"), "");
  size_t mark = program->LogMark();
  ASSERT_TRUE(program->PressButton("Vorschau")) << "the form shows no button";
  ASSERT_TRUE(program->WaitForPane(mark, 1, "Seite 1")) << "no preview";
  {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", program->Process().RuntimeDir());
    zem::dde::Client client;
    ASSERT_TRUE(client.Connect("CVN", "Kunden.Kundenkarte", Patience(5000)));
    // The conversation ends with the window it talks to.
    client.Execute("[CloseWnd]", Patience(30000));
  }
  EXPECT_EQ(program->WaitForWindowsTitled("Kundenkarte", 0), 0u) << "the form was not closed";
  ASSERT_TRUE(program->Running()) << program->Errors();
  // The line of the log that tells of the event from the mark on (npos:
  // none).
  auto at = [&](size_t from, const std::string& kind, const std::string& part) {
    std::istringstream lines(program->LogSince(from));
    size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n)
      if (line.rfind(kind + "\t", 0) == 0 && line.find(part) != std::string::npos) return n;
    return std::string::npos;
  };
  // The form's window is deleted only once the preview its button's
  // command shows has ended, after that command.
  const size_t previewEnd = program->LogMark();
  EXPECT_EQ(at(mark, "gone", "Kundenkarte"), std::string::npos)
      << "the form's window was deleted while the preview of its button ran\n"
      << program->LogSince(mark);
  EXPECT_NE(at(mark, "clicked", "Vorschau"), std::string::npos)
      << "the button's command never ended";
  program->Key("ctrl+F4");
  EXPECT_EQ(program->WaitForWindowsTitled("Vorschau", 0), 0u) << "the preview stayed";
  ASSERT_TRUE(program->Running()) << program->Errors();
  EXPECT_TRUE(WaitUntil([&] { return at(previewEnd, "gone", "Kundenkarte") != std::string::npos; }))
      << "the form's window was never deleted\n"
      << program->LogSince(mark);
  EXPECT_EQ(program->Enabled("alt+t", "Beenden"), std::optional<bool>(true));
  EndCleanly(*program);
}

// The customers' table view: the arrow keys, Bild ab/auf and the wheel move
// its current record, with edit mode off and on (after menus closed with
// Escape, which must not leave the keys with the menu bar).
TEST_F(CvnrunGuiTest, TheGridMovesByArrowsPagesAndTheWheel) {
  auto program = Started();
  ASSERT_TRUE(program);
  const std::string topic = "Kunden.Kundenkarte";
  auto number = [&] { return std::atoi(program->Value(topic, "Nr").value_or("-1").c_str()); };
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  ASSERT_EQ(program->Command("alt+n", {"Formularsicht"}), "");  // the table view
  const MdiWindow* customers = nullptr;
  std::vector<MdiWindow> windows = program->Windows();
  for (const MdiWindow& w : windows)
    if (w.title.find("Kunden") != std::string::npos) customers = &w;
  ASSERT_NE(customers, nullptr);
  for (const char* mode : {"edit mode off", "edit mode on"}) {
    SCOPED_TRACE(mode);
    if (std::string(mode) == "edit mode on") {
      ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
    }
    program->Key("ctrl+Home");
    EXPECT_EQ(number(), 1);
    program->Key("Down Down");
    EXPECT_EQ(number(), 3);
    program->Key("Up");
    EXPECT_EQ(number(), 2);
    program->Key("Next");
    int paged = number();
    EXPECT_GT(paged, 4) << "Bild ab did not page";
    program->Key("Prior");
    EXPECT_EQ(number(), 2);
    program->Wheel(customers->place.CentreX(), customers->place.CentreY(), 2);
    EXPECT_EQ(number(), 4);
    program->Wheel(customers->place.CentreX(), customers->place.CentreY(), -1);
    EXPECT_EQ(number(), 3);
  }
  EXPECT_EQ(program->Process().BoxesLog(), "");
  EndCleanly(*program);
}

// "Nur markierte Datensätze" walks the marked customers in the form view and
// the table view, with edit mode off and on, without a message; "Alle
// Datensätze" goes on from the current one.
TEST_F(CvnrunGuiTest, MarksOnlyModeWalksTheMarksWithEditModeOffAndOn) {
  auto program = Started();
  ASSERT_TRUE(program);
  const std::string topic = "Kunden.Kundenkarte";
  auto number = [&] { return std::atoi(program->Value(topic, "Nr").value_or("-1").c_str()); };
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  // Customers 2, 4 and 7 marked.
  program->Key("ctrl+Home ctrl+Next F8 ctrl+Next ctrl+Next F8 ctrl+Next ctrl+Next ctrl+Next F8");
  ASSERT_EQ(number(), 7);
  program->Key("ctrl+Home");
  for (const char* mode : {"edit mode off", "edit mode on"}) {
    SCOPED_TRACE(mode);
    if (std::string(mode) == "edit mode on") {
      ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
    }
    ASSERT_EQ(program->Command("alt+n", {"Nur markierte"}), "");
    EXPECT_EQ(number(), 2);
    program->Key("ctrl+Next");
    EXPECT_EQ(number(), 4);
    program->Key("ctrl+Next");
    EXPECT_EQ(number(), 7);
    ASSERT_EQ(program->Command("alt+n", {"Formularsicht"}), "");  // the table view
    program->Key("Up");
    EXPECT_EQ(number(), 4);
    ASSERT_EQ(program->Command("alt+n", {"Alle Datens"}), "");
    EXPECT_EQ(number(), 4);
    program->Key("Down");
    EXPECT_EQ(number(), 5);
    ASSERT_EQ(program->Command("alt+n", {"Formularsicht"}), "");  // the form view
    program->Key("ctrl+Home");
  }
  EXPECT_EQ(program->Process().BoxesLog(), "");
  EndCleanly(*program);
}

// The memo button of the notes and the picture button of the customers
// open their editors as usable windows; the program ends cleanly with both
// open.
TEST_F(CvnrunGuiTest, MemoAndPictureButtonsOpenTheirEditors) {
  auto program = Started();
  ASSERT_TRUE(program);

  size_t opened = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(opened, "Notizblatt"));
  ASSERT_TRUE(program->PressButton("Notizblatt", "Text")) << "no memo button";
  std::optional<MdiWindow> memo = program->ActiveMdiWindow();
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->title.find("Notizblatt"), std::string::npos) << "no memo editor opened";
  EXPECT_GE(memo->place.width, 200);
  EXPECT_GE(memo->place.height, 120);
  ASSERT_TRUE(program->Running()) << program->Errors();

  ASSERT_TRUE(program->PressButton("Kundenkarte", "Bild bearbeiten")) << "no picture button";
  std::optional<MdiWindow> picture = program->ActiveMdiWindow();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->title.find("Kundenkarte"), std::string::npos) << "no picture editor opened";
  EXPECT_GE(picture->place.width, 200);
  EXPECT_GE(picture->place.height, 120);
  ASSERT_TRUE(program->Running()) << program->Errors();

  EXPECT_EQ(program->Command("alt+d", {"Beenden"}), "");
  ExpectEnd(*program, program->WaitForExit(30000), "Beenden from the picture editor");
}

// The memo editor of the notes, opened while the record is not being
// edited, refuses typing without dropping it silently: the status bar says
// why, and nothing of the typed text reaches the memo.
TEST_F(CvnrunGuiTest, TheMemoEditorSaysWhyItRefusesTyping) {
  std::string before;
  auto program = Started(false, [&](GuiProgram& p) { before = FirstNoteMemo(p); });
  ASSERT_TRUE(program);
  ASSERT_FALSE(before.empty());
  size_t opened = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(opened, "Notizblatt"));
  ASSERT_TRUE(program->PressButton("Notizblatt", "Text")) << "no memo button";
  std::optional<MdiWindow> memo = program->ActiveMdiWindow();
  ASSERT_TRUE(memo);
  ASSERT_EQ(memo->title.find("Notizblatt"), std::string::npos) << "no memo editor opened";

  size_t mark = program->LogMark();
  program->Type("Getippt");
  EXPECT_TRUE(program->WaitForStatus(mark, "Der Datensatz wird nicht editiert"))
      << "the refused typing was not explained; the status bar showed:"
      << ::testing::PrintToString(program->StatusSince(mark));
  ASSERT_TRUE(program->Running()) << program->Errors();

  ASSERT_EQ(program->ActivateWindow("Notizblatt"), "");
  EndCleanly(*program, "Beenden with the memo editor open");
  EXPECT_EQ(FirstNoteMemo(*program), before);
  EXPECT_EQ(program->Process().BoxesLog(), "");
}

// The editors print through the print dialog: the memo editor its text into
// a Windows text file, the picture editor its picture into the preview.
TEST_F(CvnrunGuiTest, TheEditorsPrintThroughThePrintDialog) {
  std::string memo;
  auto program = Started(false, [&](GuiProgram& p) { memo = FirstNoteMemo(p); });
  ASSERT_TRUE(program);
  const std::string firstLine = memo.substr(0, memo.find_first_of("\r\n"));
  ASSERT_FALSE(firstLine.empty());
  auto printDialog = [&]() -> std::optional<Shown> {
    size_t mark = program->LogMark();
    if (program->Command("alt+d", {"Drucken..."}) != "") return std::nullopt;
    return program->WaitForWindow(mark, "Drucken");
  };

  size_t opened = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(opened, "Notizblatt"));
  ASSERT_TRUE(program->PressButton("Notizblatt", "Text")) << "no memo button";
  std::optional<Shown> dialog = printDialog();
  ASSERT_TRUE(dialog) << "no print dialog from the memo editor";
  const Control* toFile = dialog->Find("QRadioButton", "Datei");
  const Control* windowsText = dialog->Find("QRadioButton", "Windows-Text");
  const Control* name = dialog->Find("QLineEdit", "");
  const Control* ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(toFile && windowsText && name && ok);
  const std::string file = program->Process().WorkDir() + "/notiz.txt";
  program->Click(*toFile);
  program->Click(*windowsText);
  program->Click(*name);
  program->Key("ctrl+a");
  program->Type(file);
  program->Click(*ok);
  std::string printed;
  WaitUntil([&] { return (printed = ReadFile(file)).find(firstLine) != std::string::npos; });
  EXPECT_NE(printed.find(firstLine), std::string::npos)
      << "the memo's first line is not in the file: " << ::testing::PrintToString(printed);
  ASSERT_TRUE(program->Running()) << program->Errors();

  ASSERT_TRUE(program->PressButton("Kundenkarte", "Bild bearbeiten")) << "no picture button";
  dialog = printDialog();
  ASSERT_TRUE(dialog) << "no print dialog from the picture editor";
  const Control* preview = dialog->Find("QRadioButton", "Druckvorschau");
  ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(preview && ok);
  program->Click(*preview);
  size_t mark = program->LogMark();
  program->Click(*ok);
  EXPECT_TRUE(program->WaitForPane(mark, 1, "Seite 1")) << "no preview of the picture";
  ASSERT_TRUE(program->Running()) << program->Errors();

  program->Key("ctrl+F4");
  ASSERT_EQ(program->ActivateWindow("Kundenkarte"), "");
  EndCleanly(*program, "Beenden after the editors printed");
}

// A customer's telephone number changed in edit mode reaches the table
// however the program ends: left with Tab and "Beenden", still being typed
// and Alt+F4, still being typed and a termination request. The window's
// title shows the edit state; Esc asks nothing while nothing was changed.
TEST_F(CvnrunGuiTest, EndingSavesTheRecordBeingEdited) {
  enum class End { kBeenden, kAltF4, kSigterm };
  struct Run {
    End end;
    bool tab;
    const char* number;
    const char* how;
  } runs[] = {{End::kBeenden, true, "0761 11111", "Beenden after Tab"},
              {End::kAltF4, false, "0761 22222", "Alt+F4 while typing"},
              {End::kSigterm, false, "0761 33333", "SIGTERM while typing"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.how);
    auto program = Started();
    ASSERT_TRUE(program);
    ASSERT_EQ(program->ActivateWindow("Kunden"), "");
    ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
    EXPECT_EQ(program->WindowsTitled("[Bearbeiten]").size(), 1u)
        << "the title does not show the edit state";
    program->Key("Escape");
    EXPECT_EQ(program->Process().BoxesLog(), "") << "Esc asked about an unchanged record";
    std::optional<Place> phone = program->FieldPlace("Telefon");
    ASSERT_TRUE(phone);
    program->Click(phone->CentreX(), phone->CentreY());
    program->Key("ctrl+a");
    program->Type(run.number);
    if (run.tab) program->Key("Tab");
    switch (run.end) {
      case End::kBeenden:
        EndCleanly(*program, run.how);
        break;
      case End::kAltF4:
        program->Key("alt+F4");
        ExpectEnd(*program, program->WaitForExit(30000), run.how);
        break;
      case End::kSigterm:
        ExpectEnd(*program, program->Process().Stop(30000), run.how);
        break;
    }
    EXPECT_EQ(FieldOf(*program, "KUNDEN.DAT", 1, "Telefon"), run.number);
    EXPECT_EQ(program->Process().BoxesLog(), "");
  }
}

// A customer without a firm fails the form's validity check: "Beenden"
// stops with the check's message and the window stays; a termination
// request then gives the record up and ends the program with the status
// that says so (3).
TEST_F(CvnrunGuiTest, AFailedValidityCheckStopsBeenden) {
  auto program = Started();
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
  std::optional<Place> firm = program->FieldPlace("Firma");
  ASSERT_TRUE(firm);
  program->Click(firm->CentreX(), firm->CentreY());
  program->Key("ctrl+a BackSpace");
  EXPECT_EQ(program->Command("alt+t", {"Beenden"}), "");
  EXPECT_TRUE(WaitUntil([&] {
    return program->Process().BoxesLog().find("Bitte geben Sie die Firma ein.") !=
           std::string::npos;
  })) << program->Process().BoxesLog();
  // Once more through its event loop: the program goes on.
  ASSERT_TRUE(program->TakesKeys() && program->Running())
      << "the program ended with a record it could not save";
  EXPECT_EQ(program->WindowsTitled("Kunden").size(), 1u);
  int code = program->Process().Stop(30000);
  EXPECT_EQ(code, 3) << program->Errors();
  EXPECT_FALSE(program->SanitizerReported()) << program->Errors();
  EXPECT_EQ(Firms(*program).at(0), "B\u00e4ckerei Gro\u00df");
}

// The commands that act on windows: with a mark set, "Nur markierte
// Datensätze" disables the mark commands; "Drucker einrichten..." opens its
// dialog; Strg+F4 closes the picture editor; "Nebeneinander" and
// "Überlappend" move the windows; "Alle schließen" closes them all.
TEST_F(CvnrunGuiTest, WindowCommandsAct) {
  auto program = Started();
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  program->Key("ctrl+Home ctrl+Next F8");
  ASSERT_EQ(program->Command("alt+n", {"Nur markierte"}), "");
  EXPECT_EQ(program->Enabled("alt+s", "Markierung setzen"), std::optional<bool>(false));
  EXPECT_EQ(program->Enabled("alt+s", "Alle Markierungen"), std::optional<bool>(false));
  ASSERT_EQ(program->Command("alt+n", {"Alle Datens"}), "");
  EXPECT_EQ(program->Enabled("alt+s", "Markierung setzen"), std::optional<bool>(true));

  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Drucker einrichten"}), "");
  EXPECT_TRUE(program->WaitForWindow(mark, "Drucker einrichten")) << "no printer set-up dialog";
  EXPECT_TRUE(program->BackToFrame());

  program->PressButton("Bild bearbeiten");
  std::vector<MdiWindow> withEditor = program->Windows("alt+h");
  ASSERT_EQ(withEditor.size(), 3u) << "no picture editor opened";
  program->Key("ctrl+F4");
  EXPECT_EQ(program->WaitForWindowsTitled("", 2), 2u) << "Strg+F4 left the picture editor open";

  auto places = [&] {
    std::vector<std::pair<int, int>> p;
    for (const MdiWindow& w : program->Windows("alt+h")) p.push_back({w.place.x, w.place.y});
    return p;
  };
  auto start = places();
  ASSERT_EQ(program->Command("alt+f", {"Nebeneinander"}), "");
  auto tiled = places();
  ASSERT_EQ(program->Command("alt+f", {"berlappend"}), "");
  auto cascaded = places();
  ASSERT_EQ(cascaded.size(), 2u);
  EXPECT_NE(tiled, start);
  EXPECT_NE(cascaded, tiled);
  // Cascaded windows lie one below and beside the other.
  EXPECT_NE(cascaded[0].first, cascaded[1].first);
  EXPECT_NE(cascaded[0].second, cascaded[1].second);

  ASSERT_EQ(program->Command("alt+f", {"Alle schlie"}), "");
  EXPECT_EQ(program->WaitForWindowsTitled("", 0, 10000, "alt+t"), 0u) << "windows stayed open";
  EndCleanly(*program);
}

// The condition builder quotes by the field's type: an order found by its
// date, a customer by a postcode of digits (a text field). An order's
// customer opens through "Verknüpfte Datensätze...".
TEST_F(CvnrunGuiTest, TheSearchBuilderAndTheLinkedCustomer) {
  auto program = Started();
  ASSERT_TRUE(program);
  // Field, comparison and value chosen in the builder's first row.
  auto search = [&](const std::string& field, const std::string& comparison,
                    const std::string& value) {
    size_t mark = program->LogMark();
    ASSERT_EQ(program->Command("alt+s", {"Mit Bedingung"}), "");
    std::optional<Shown> dialog = program->WaitForWindow(mark, "Suchen mit Bedingung");
    ASSERT_TRUE(dialog);
    const Control* fieldList = dialog->Find("QComboBox", "", 0);
    const Control* comparisonList = dialog->Find("QComboBox", "", 1);
    const Control* valueLine = dialog->Find("QLineEdit", "", 0);
    const Control* first = dialog->Find("QRadioButton", "Ersten passenden");
    const Control* ok = dialog->Find("QPushButton", "Ok");
    ASSERT_TRUE(fieldList && comparisonList && valueLine && first && ok);
    for (auto [list, text] : {std::pair{fieldList, field}, std::pair{comparisonList, comparison}}) {
      program->Click(*list);
      program->Type(text);
      program->Key("Return");
    }
    program->Click(*valueLine);
    program->Type(value);
    program->Click(*first);
    program->Click(*ok);
    EXPECT_TRUE(program->BackToFrame());
  };
  const std::string orders = "Auftr\xE4ge.Auftragsliste";
  ASSERT_EQ(program->ActivateWindow("Auftr"), "");
  search("Datum", "=", "02.02.2024");
  EXPECT_EQ(program->Value(orders, "Nr"), std::optional<std::string>("7"));
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  search("PLZ", "=", "87435");
  EXPECT_EQ(program->Value("Kunden.Kundenkarte", "Nr"), std::optional<std::string>("2"));
  EXPECT_EQ(program->Process().BoxesLog(), "");

  // The orders' search menu names each index once.
  ASSERT_EQ(program->ActivateWindow("Auftr"), "");
  std::optional<Popup> searchMenu = program->OpenMenu("alt+s");
  program->CloseMenu();
  ASSERT_TRUE(searchMenu);
  EXPECT_EQ(std::count_if(searchMenu->entries.begin(), searchMenu->entries.end(),
                          [](const MenuEntry& e) { return e.text.rfind("Nach Kunde", 0) == 0; }),
            1);

  // Orders of the current customer entered through the link: a window of
  // the orders opens for them; Alt+C gives it up.
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  size_t ordersBefore = program->WindowsTitled("Auftr").size();
  ASSERT_EQ(program->Command("alt+b", {"Neue verknüpfte"}), "");
  EXPECT_EQ(program->WaitForWindowsTitled("Auftr", ordersBefore + 1), ordersBefore + 1)
      << "no window for the customer's new orders";
  EXPECT_EQ(program->Process().BoxesLog(), "");
  program->Key("alt+c");
  EXPECT_EQ(program->WaitForWindowsTitled("Auftr", ordersBefore), ordersBefore);

  ASSERT_EQ(program->ActivateWindow("Auftr"), "");
  size_t before = program->WindowsTitled("Kunden").size();
  ASSERT_EQ(program->Command("alt+n", {"Verknüpfte Datensätze"}), "");
  EXPECT_EQ(program->WaitForWindowsTitled("Kunden", before + 1), before + 1)
      << "no window of the order's customer";
  EXPECT_EQ(program->Process().BoxesLog(), "");
  ASSERT_TRUE(program->Running()) << program->Errors();
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM with the linked view open");
}

}  // namespace
}  // namespace zem::gui
