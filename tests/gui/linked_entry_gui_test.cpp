// The linked records of a customer as a user drives them in the real
// cvnrun on the generated sample: the orders entered for the current
// customer in a window of their own, which shows its prompt and buttons and
// ends by its close box, its Ok button or Strg+F4; a termination request
// while it runs; the window the user worked in after a box; the cascade.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_session.h"
#include "platform/codepage.h"
#include "zemcore.h"

namespace zem::gui {
namespace {

const std::string kOrders = "Auftr\xE4ge.Auftragsliste";
const std::string kEntryTitle = "Auftragsliste - ADL-Eingabe";

class LinkedEntryGuiTest : public GuiSession {
 protected:
  // The orders' records, each its customer and article, read through the
  // engine (CP1252, trailing blanks cut).
  static std::vector<std::pair<std::string, std::string>> Orders(GuiProgram& program) {
    std::vector<std::pair<std::string, std::string>> orders;
    for (const std::string& row : Records(program, "AUFTRAG.DAT", {"Kunde", "Artikel"})) {
      size_t bar = row.find('|');
      orders.emplace_back(row.substr(0, bar), row.substr(bar + 1));
    }
    return orders;
  }

  static size_t CountArticle(GuiProgram& program, const std::string& article) {
    size_t n = 0;
    for (const auto& order : Orders(program)) n += order.second == article;
    return n;
  }

  // Opens the orders of the current customer for entry ("Bearbeiten > Neue
  // verknüpfte Datensätze eingeben...") and types an article into the new
  // order; the entry's window is then the active one.
  static void EnterOrder(GuiProgram& program, const std::string& article) {
    ASSERT_EQ(program.ActivateWindow("Kundenkarte"), "");
    size_t mark = program.LogMark();
    ASSERT_EQ(program.Command("alt+b", {"Neue verkn"}), "");
    ASSERT_TRUE(program.WaitForChild(mark, kEntryTitle))
        << "no window for the linked orders\n"
        << ReadFile(program.UiLogFile()).substr(mark) << program.Process().BoxesLog();
    Sleep(500);
    ASSERT_EQ(program.ActiveTitle().rfind(kEntryTitle, 0), 0u) << program.ActiveTitle();
    std::optional<Field> place = program.FieldOfKind("edit", "Artikel", "alt+h");
    ASSERT_TRUE(place) << "the orders' form shows no article";
    program.Click(place->place.CentreX(), place->place.CentreY());
    program.Type(article);
  }
};

// The entry's window shows the prompt's buttons, is told apart from the
// orders' own window in the window list, and ends by its close box, by Ok,
// by Strg+F4 and by Alt+F4, each keeping the order typed; Esc gives the
// typed order up before Ok. Afterwards the customers' window is the active
// one again.
TEST_F(LinkedEntryGuiTest, TheLinkedOrdersEndByWhatTheUserSees) {
  enum class End { kCloseBox, kOk, kCtrlF4, kAltF4, kEscThenOk };
  struct Run {
    End end;
    const char* article;
    size_t stored;
    const char* how;
  } runs[] = {{End::kCloseBox, "Schirm", 1, "close box"},
              {End::kOk, "Hut", 1, "Ok"},
              {End::kCtrlF4, "Mantel", 1, "Strg+F4"},
              {End::kAltF4, "Jacke", 1, "Alt+F4"},
              {End::kEscThenOk, "Schal", 0, "Esc, then Ok"}};
  auto program = Started();
  ASSERT_TRUE(program);
  for (const Run& run : runs) {
    SCOPED_TRACE(run.how);
    EnterOrder(*program, run.article);
    std::vector<MdiWindow> windows = program->Windows("alt+h");
    std::vector<std::string> titles;
    for (const MdiWindow& w : windows) titles.push_back(w.title);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(std::adjacent_find(titles.begin(), titles.end()), titles.end())
        << "two windows of the same title";
    std::optional<Field> ok = program->FieldOfKind("button", "Ok", "alt+h");
    ASSERT_TRUE(ok) << "the entry shows no Ok button";
    size_t boxes = program->Process().BoxesLog().size();
    switch (run.end) {
      case End::kCloseBox: {
        const MdiWindow* entry = nullptr;
        for (const MdiWindow& w : windows)
          if (w.title.rfind(kEntryTitle, 0) == 0) entry = &w;
        ASSERT_TRUE(entry);
        // The close box is the last button at the right of the title bar.
        program->Click(entry->place.x + entry->place.width - 12, entry->place.y + 11);
        break;
      }
      case End::kOk:
        program->Click(ok->place.CentreX(), ok->place.CentreY());
        break;
      case End::kCtrlF4:
        program->Key("ctrl+F4");
        break;
      case End::kAltF4:
        // Closing the main window ends the entry, not the program.
        program->Key("alt+F4");
        Sleep(500);
        ASSERT_TRUE(program->Running()) << "Alt+F4 ended the program";
        break;
      case End::kEscThenOk:
        // Esc takes the new order back (the question answered Ok).
        program->Key("Escape");
        EXPECT_NE(program->Process().BoxesLog().find("neuen Datensatz zur\xC3\xBC"
                                                     "cknehmen"),
                  std::string::npos);
        boxes = program->Process().BoxesLog().size();
        program->Click(ok->place.CentreX(), ok->place.CentreY());
        break;
    }
    Sleep(800);
    EXPECT_TRUE(program->WindowsTitled(kEntryTitle).empty()) << "the entry still runs";
    EXPECT_EQ(program->Process().BoxesLog().substr(boxes), "");
    EXPECT_EQ(program->ActiveTitle().rfind("Kundenkarte", 0), 0u) << program->ActiveTitle();
  }
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM after the entries");
  // What was kept, read through the engine: each order with the customer
  // it was entered for.
  const std::string firm =
      "B\xE4"
      "ckerei Gro\xDF";
  for (const Run& run : runs) {
    SCOPED_TRACE(run.how);
    EXPECT_EQ(CountArticle(*program, run.article), run.stored);
  }
  for (const auto& order : Orders(*program)) {
    if (order.second == "Hut") {
      EXPECT_EQ(order.first, firm);
    }
  }
}

// A termination request while the linked orders are entered ends the entry
// as its window would close: the order typed is saved, "OnCloseProject"
// runs, the settings are written and the status says all was saved.
TEST_F(LinkedEntryGuiTest, SigtermWhileTheLinkedOrdersRunSavesThem) {
  auto program = Started();
  ASSERT_TRUE(program);
  std::string settings = program->Process().SettingsFile();
  std::remove(settings.c_str());
  EnterOrder(*program, "Regenjacke");
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM during the entry");
  EXPECT_EQ(CountArticle(*program, "Regenjacke"), 1u);
  std::string protocol = ReadFile(program->Process().WorkDir() + "/PROTOKOLL.TXT");
  EXPECT_NE(protocol.find("Projekt geschlossen"), std::string::npos) << protocol;
  EXPECT_FALSE(ReadFile(settings).empty()) << "no settings written";
}

// After a box the window the user worked in keeps the keys: Strg+Bild ab
// moves the orders that were searched, not the customers.
TEST_F(LinkedEntryGuiTest, AfterABoxTheSearchedWindowKeepsTheKeys) {
  auto program = Started(/*showBoxes=*/true);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Auftr"), "");
  program->Key("ctrl+Home");
  std::optional<std::string> customer = program->Value("Kunden.Kundenkarte", "Nr");
  // A search that finds nothing: its box is answered with the key.
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+s", {"Mit Bedingung"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Suchen mit Bedingung");
  ASSERT_TRUE(dialog);
  const Control* fieldList = dialog->Find("QComboBox", "", 0);
  const Control* comparisonList = dialog->Find("QComboBox", "", 1);
  const Control* valueLine = dialog->Find("QLineEdit", "", 0);
  const Control* ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(fieldList && comparisonList && valueLine && ok);
  for (auto [list, text] : {std::pair{fieldList, "Artikel"}, std::pair{comparisonList, "="}}) {
    program->Click(*list);
    program->Type(text);
    program->Key("Return");
  }
  program->Click(*valueLine);
  program->Type("Gibt es nicht");
  program->Click(*ok);
  Sleep(1500);
  EXPECT_NE(program->ActiveWindow(), program->FrameWindow()) << "no box came";
  program->Key("Return");
  Sleep(800);
  ASSERT_EQ(program->ActiveWindow(), program->FrameWindow());
  EXPECT_EQ(program->ActiveTitle().rfind("Auftragsliste", 0), 0u) << program->ActiveTitle();
  std::optional<std::string> order = program->Value(kOrders, "Nr");
  program->Key("ctrl+Next");
  Sleep(500);
  EXPECT_NE(program->Value(kOrders, "Nr"), order) << "the orders did not move";
  EXPECT_EQ(program->Value("Kunden.Kundenkarte", "Nr"), customer) << "the customers moved";
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM after the search");
}

// "Überlappend" lays the windows over each other and keeps their sizes; the
// notes open at a size that shows their form's first page.
TEST_F(LinkedEntryGuiTest, CascadeKeepsTheSizesAndFormsOpenWhole) {
  auto program = Started();
  ASSERT_TRUE(program);
  std::vector<MdiWindow> before = program->Windows("alt+h");
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(program->Command("alt+f", {"berlappend"}), "");
  std::vector<MdiWindow> after = program->Windows("alt+h");
  ASSERT_EQ(after.size(), 2u);
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(after[i].title);
    const MdiWindow* old = nullptr;
    for (const MdiWindow& w : before)
      if (w.title == after[i].title) old = &w;
    ASSERT_TRUE(old);
    EXPECT_EQ(after[i].place.width, old->place.width);
    EXPECT_EQ(after[i].place.height, old->place.height);
  }
  EXPECT_NE(after[0].place.x, after[1].place.x);
  EXPECT_NE(after[0].place.y, after[1].place.y);

  // The notes from the table list: their window holds every field of the
  // form's first page.
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  Sleep(800);
  std::optional<Popup> popup = program->OpenMenu("alt+h");
  program->CloseMenu();
  ASSERT_TRUE(popup);
  const MdiWindow* notes = popup->Active();
  ASSERT_TRUE(notes && notes->title.rfind("Notizblatt", 0) == 0);
  ASSERT_FALSE(popup->fields.empty());
  for (const Field& f : popup->fields) {
    SCOPED_TRACE(f.text);
    EXPECT_LE(f.place.x + f.place.width, notes->place.x + notes->place.width);
    EXPECT_LE(f.place.y + f.place.height, notes->place.y + notes->place.height);
  }
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM after the cascade");
}

}  // namespace
}  // namespace zem::gui
