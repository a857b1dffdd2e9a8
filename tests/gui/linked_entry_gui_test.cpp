// The linked records of a customer as a user drives them in the real
// cvnrun on the generated sample: the orders entered for the current
// customer in a window of their own, which shows its prompt and buttons and
// ends by its close box, its Ok button or Strg+F4; a termination request
// while it runs; the window the user worked in after a box; the cascade.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui_session.h"
#include "helpers/station_fixture.h"
#include "platform/codepage.h"
#include "platform/dde.h"
#include "platform/profile.h"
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
  // order (nothing when it is empty); the entry's window is then the active
  // one.
  static void EnterOrder(GuiProgram& program, const std::string& article) {
    ASSERT_EQ(program.ActivateWindow("Kundenkarte"), "");
    size_t mark = program.LogMark();
    ASSERT_EQ(program.Command("alt+b", {"Neue verkn"}), "");
    ASSERT_TRUE(program.WaitForChild(mark, kEntryTitle))
        << "no window for the linked orders\n"
        << ReadFile(program.UiLogFile()).substr(mark) << program.Process().BoxesLog();
    ASSERT_TRUE(WaitUntil([&] { return program.ActiveTitle().rfind(kEntryTitle, 0) == 0; }))
        << program.ActiveTitle();
    std::optional<Field> place = program.FieldOfKind("edit", "Artikel", "alt+h");
    ASSERT_TRUE(place) << "the orders' form shows no article";
    if (article.empty()) return;
    program.Click(place->place.CentreX(), place->place.CentreY());
    program.Type(article);
  }

  // Before the program starts: the customers' module declares MenuCommand,
  // a procedure of a library that sends the program a menu command past its
  // menu, as a library that a macro loads can (through the program's
  // export).
  static void DeclareMenuCommand(GuiProgram& program) {
    std::string module = program.Path("KUNDEN.MOD");
    std::string text = ReadFile(module);
    {
      std::ofstream out(module, std::ios::binary | std::ios::trunc);
      out << "DLLPROC MenuCommand(command: INTEGER) LIBRARY '" ZEM_EXTLIB_PATH "';\r\n" << text;
    }
    int8_t relation = ZemRltnOpen(program.Path("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    EXPECT_EQ(ZemRltnCompileProgram(relation, module.c_str()), 0);
    ZemRltnClose(relation);
  }

  // Sends the menu command through a macro on the customers' window's DDE
  // topic; the command runs once the macro is done: waits until the program
  // says it was carried out.
  static void SendCommand(GuiProgram& program, int id) {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", program.Process().RuntimeDir());
    zem::dde::Client client;
    ASSERT_TRUE(client.Connect("CVN", "Kunden.Kundenkarte", 5000));
    size_t mark = program.LogMark();
    EXPECT_TRUE(client.Execute("[MenuCommand(" + std::to_string(id) + ")]"));
    ASSERT_TRUE(program.WaitForCommand(mark, id)) << "the command " << id << " did not arrive";
  }

  // Ends the running entry by its Ok button or by its window's close box.
  static void EndEntry(GuiProgram& program, bool closeBox) {
    if (closeBox) {
      std::vector<MdiWindow> entry = program.WindowsTitled(kEntryTitle);
      ASSERT_EQ(entry.size(), 1u);
      // The close box is the last button at the right of the title bar.
      program.Click(entry[0].place.x + entry[0].place.width - 12, entry[0].place.y + 11);
    } else {
      std::optional<Field> ok = program.FieldOfKind("button", "Ok", "alt+h");
      ASSERT_TRUE(ok) << "the entry shows no Ok button";
      program.Click(ok->place.CentreX(), ok->place.CentreY());
    }
    EXPECT_EQ(program.WaitForWindowsTitled(kEntryTitle, 0), 0u) << "the entry still runs";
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
        ASSERT_TRUE(program->TakesKeys() && program->Running()) << "Alt+F4 ended the program";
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
    EXPECT_EQ(program->WaitForWindowsTitled(kEntryTitle, 0), 0u) << "the entry still runs";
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

// A linked entry the user typed nothing into adds no order, whether its Ok
// button or its close box ends it (the customer the program put into the new
// order is no reason to keep it); an order typed into it is kept.
TEST_F(LinkedEntryGuiTest, AnUntouchedLinkedEntryAddsNothing) {
  std::vector<std::pair<std::string, std::string>> before;
  auto program = Started(false, [&](GuiProgram& p) { before = Orders(p); });
  ASSERT_TRUE(program);
  ASSERT_FALSE(before.empty());
  struct Run {
    const char* article;
    bool closeBox;
    const char* how;
  } runs[] = {{"", false, "untouched, Ok"},
              {"", true, "untouched, close box"},
              {"Handschuh", false, "typed, Ok"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.how);
    EnterOrder(*program, run.article);
    EndEntry(*program, run.closeBox);
    EXPECT_TRUE(program->WindowsTitled(kEntryTitle).empty()) << "the entry still runs";
    EXPECT_EQ(program->ActiveTitle().rfind("Kundenkarte", 0), 0u) << program->ActiveTitle();
  }
  EXPECT_EQ(program->Process().BoxesLog(), "");
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM after the entries");
  std::vector<std::pair<std::string, std::string>> after = Orders(*program);
  ASSERT_EQ(after.size(), before.size() + 1) << "an untouched entry added an order";
  EXPECT_EQ(after.back(), std::make_pair(std::string("B\xE4"
                                                     "ckerei Gro\xDF"),
                                         std::string("Handschuh")));
}

// While the linked orders are entered, the windows behind the entry can be
// neither closed nor rearranged, and no other window opens above it:
// "Alle schließen", "Nebeneinander", "Überlappend", "Symbole anordnen" and
// the forms of "Tabelle" are disabled, and sent past the menu (a macro's
// library) they leave the windows as they are, without a box; after the
// entry they act again, from the menu and sent past it.
TEST_F(LinkedEntryGuiTest, TheWindowsBehindTheEntryStayWhileItRuns) {
  auto program = Started(false, DeclareMenuCommand);
  ASSERT_TRUE(program);
  struct Command {
    const char* keys;
    const char* entry;
    int id;
  } commands[] = {{"alt+f", "Alle schlie", 24365},
                  {"alt+f", "Nebeneinander", 24362},
                  {"alt+f", "berlappend", 24361},
                  {"alt+f", "Symbole anordnen", 24364},
                  // The notes' form: the third family's first object.
                  {"alt+t", "Notizblatt", 50000 + 2 * 83}};
  EnterOrder(*program, "");
  std::vector<MdiWindow> windows = program->Windows("alt+h");
  ASSERT_EQ(windows.size(), 3u);
  for (const Command& command : commands) {
    SCOPED_TRACE(command.entry);
    EXPECT_EQ(program->Command(command.keys, {command.entry}), "disabled");
    SendCommand(*program, command.id);
    std::vector<MdiWindow> now = program->Windows("alt+h");
    ASSERT_EQ(now.size(), windows.size()) << "a window behind the entry was closed, or one opened";
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].title, windows[i].title);
      EXPECT_EQ(now[i].place.x, windows[i].place.x) << now[i].title;
      EXPECT_EQ(now[i].place.y, windows[i].place.y) << now[i].title;
    }
  }
  EXPECT_EQ(program->ActiveTitle().rfind(kEntryTitle, 0), 0u) << program->ActiveTitle();
  EXPECT_EQ(program->Process().BoxesLog(), "");
  EndEntry(*program, /*closeBox=*/false);
  EXPECT_TRUE(program->WindowsTitled(kEntryTitle).empty()) << "the entry still runs";
  for (const Command& command : commands)
    EXPECT_EQ(program->Enabled(command.keys, command.entry), std::optional<bool>(true))
        << command.entry;
  // The same sends act now: the windows are laid side by side, the notes
  // open.
  std::vector<MdiWindow> before = program->Windows("alt+h");
  SendCommand(*program, 24362);
  std::vector<MdiWindow> tiled = program->Windows("alt+h");
  ASSERT_EQ(tiled.size(), before.size());
  bool moved = false;
  for (size_t i = 0; i < tiled.size(); ++i)
    moved = moved || tiled[i].place.x != before[i].place.x || tiled[i].place.y != before[i].place.y;
  EXPECT_TRUE(moved) << "\"Nebeneinander\" sent past the menu did nothing";
  SendCommand(*program, commands[4].id);
  EXPECT_EQ(program->WindowsTitled("Notizblatt").size(), 1u) << "the notes sent past the menu";
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM after the entry");
}

// Tabelle > Beenden while the linked orders are entered ends the entry as
// its Ok does, the order typed kept, and then the program.
TEST_F(LinkedEntryGuiTest, BeendenDuringTheLinkedOrdersKeepsThemAndEnds) {
  auto program = Started();
  ASSERT_TRUE(program);
  EnterOrder(*program, "Stiefel");
  EndCleanly(*program, "Beenden during the entry");
  EXPECT_EQ(CountArticle(*program, "Stiefel"), 1u);
  EXPECT_EQ(program->Process().BoxesLog(), "");
  std::string protocol = ReadFile(program->Process().WorkDir() + "/PROTOKOLL.TXT");
  EXPECT_NE(protocol.find("Projekt geschlossen"), std::string::npos) << protocol;
}

// A new customer nothing was typed into is left alike whichever way: a key,
// the menu or the window's close drop it without a word (the firm the form
// asks for is asked only of what is saved); Strg+Bild ab keeps it, as the
// next record of a new one is itself.
TEST_F(LinkedEntryGuiTest, AnUntouchedNewCustomerIsLeftAlikeEveryWay) {
  int32_t before = 0;
  auto program = Started(false, [&](GuiProgram& p) { before = RecordCount(p, "KUNDEN.DAT"); });
  ASSERT_TRUE(program);
  ASSERT_GT(before, 0);
  const std::string kNew = " [Neuer Datensatz]";
  auto appending = [&] {
    std::string title = program->ActiveTitle();
    return title.size() >= kNew.size() &&
           title.compare(title.size() - kNew.size(), kNew.size(), kNew) == 0;
  };
  struct Way {
    const char* how;
    const char* start;  // keys that begin the new record
    std::function<void(GuiProgram&)> leave;
    bool stays;
  } ways[] = {{"Strg+Bild ab", "ctrl+n", [](GuiProgram& p) { p.Key("ctrl+Next"); }, true},
              {"Strg+Bild auf", "", [](GuiProgram& p) { p.Key("ctrl+Prior"); }, false},
              {"Strg+Pos1", "ctrl+End ctrl+Next", [](GuiProgram& p) { p.Key("ctrl+Home"); }, false},
              {"Bearbeiten > Neue Datens\xC3\xA4tze eingeben", "ctrl+End ctrl+Next",
               [](GuiProgram& p) { EXPECT_EQ(p.Command("alt+b", {"Neue Datens"}), ""); }, false},
              {"Strg+F4", "ctrl+n", [](GuiProgram& p) { p.Key("ctrl+F4"); }, false}};
  ASSERT_EQ(program->ActivateWindow("Kundenkarte"), "");
  for (const Way& way : ways) {
    SCOPED_TRACE(way.how);
    if (*way.start) program->Key(way.start);
    ASSERT_TRUE(WaitUntil(appending)) << program->ActiveTitle();
    size_t boxes = program->Process().BoxesLog().size();
    way.leave(*program);
    // What the key or command left is shown once the program took it.
    if (!way.stays) WaitUntil([&] { return !appending(); });
    EXPECT_EQ(program->Process().BoxesLog().substr(boxes), "");
    if (way.stays)
      EXPECT_TRUE(appending()) << program->ActiveTitle();
    else
      EXPECT_FALSE(appending()) << program->ActiveTitle();
  }
  EXPECT_TRUE(program->WindowsTitled("Kundenkarte").empty()) << "Strg+F4 left the window open";
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM after the new records");
  EXPECT_EQ(RecordCount(*program, "KUNDEN.DAT"), before) << "an untouched new customer was kept";
}

// A duplicate (Strg+D) is the user's entry even when left unchanged: each
// way out of it stores it once, without a question; "Strg+Bild ab" too. Way
// i duplicates note i, so that each stored copy names its way. The form's
// checks hold: a customer's duplicate breaks the firm's unique key, and
// "Strg+Bild ab" refuses it with the box and stays on it.
TEST_F(LinkedEntryGuiTest, ADuplicateIsStoredByEveryWayOut) {
  std::vector<std::string> notes;
  int32_t customers = 0;
  auto program = Started(false, [&](GuiProgram& p) {
    notes = Records(p, "NOTIZEN.DAT", {"Kunde", "Datum", "Betreff"});
    customers = RecordCount(p, "KUNDEN.DAT");
  });
  ASSERT_TRUE(program);
  const std::string kNew = " [Neuer Datensatz]";
  auto appending = [&] {
    std::string title = program->ActiveTitle();
    return title.size() >= kNew.size() &&
           title.compare(title.size() - kNew.size(), kNew.size(), kNew) == 0;
  };
  auto newBoxes = [&](size_t from) { return program->Process().BoxesLog().substr(from); };
  // Whether the window's record pane ("record:count") counted that many
  // records after the mark (waits for it): the duplicate was stored then.
  auto counted = [&](size_t mark, size_t count) {
    const std::string tail = ":" + std::to_string(count);
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(5000));
    do {
      std::string log = ReadFile(program->UiLogFile());
      std::istringstream in(log.size() > mark ? log.substr(mark) : std::string());
      for (std::string line; std::getline(in, line);)
        if (line.rfind("pane\t2\t", 0) == 0 && line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
          return true;
      Sleep(50);
    } while (Clock::now() < deadline);
    return false;
  };
  struct Way {
    const char* how;
    std::function<void(GuiProgram&)> leave;
    bool closes = false;
  } ways[] = {{"Strg+Bild ab", [](GuiProgram& p) { p.Key("ctrl+Next"); }},
              {"Bearbeiten > Neue Datens\xC3\xA4tze eingeben",
               [](GuiProgram& p) { EXPECT_EQ(p.Command("alt+b", {"Neue Datens"}), ""); }},
              {"Strg+F4", [](GuiProgram& p) { p.Key("ctrl+F4"); }, true},
              {"close box",
               [](GuiProgram& p) {
                 std::vector<MdiWindow> window = p.WindowsTitled("Notizblatt");
                 ASSERT_EQ(window.size(), 1u);
                 // The close box is the last button at the right of the title bar.
                 p.Click(window[0].place.x + window[0].place.width - 12, window[0].place.y + 11);
               },
               true}};
  ASSERT_GE(notes.size(), std::size(ways));
  for (size_t i = 0; i < std::size(ways); ++i) {
    const Way& way = ways[i];
    SCOPED_TRACE(way.how);
    if (i == 0) {
      ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
      ASSERT_EQ(program->WaitForWindowsTitled("Notizblatt", 1), 1u);
    }
    ASSERT_EQ(program->ActivateWindow("Notizblatt"), "");
    program->Key("ctrl+Home");
    for (size_t j = 0; j < i; ++j) program->Key("ctrl+Next");
    program->Key("ctrl+d");
    ASSERT_TRUE(WaitUntil(appending, 5000)) << program->ActiveTitle();
    size_t boxes = program->Process().BoxesLog().size();
    size_t mark = program->LogMark();
    way.leave(*program);
    // A way that closes the window: opened again, it counts the records.
    if (way.closes) {
      ASSERT_EQ(program->WaitForWindowsTitled("Notizblatt", 0), 0u) << "the window stayed";
      ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
      ASSERT_EQ(program->WaitForWindowsTitled("Notizblatt", 1), 1u);
    }
    EXPECT_TRUE(counted(mark, notes.size() + i + 1)) << "the duplicate was not stored";
    EXPECT_EQ(newBoxes(boxes), "");
  }

  ASSERT_EQ(program->ActivateWindow("Kundenkarte"), "");
  program->Key("ctrl+Home");
  program->Key("ctrl+d");
  ASSERT_TRUE(WaitUntil(appending, 5000)) << program->ActiveTitle();
  size_t boxes = program->Process().BoxesLog().size();
  program->Key("ctrl+Next");
  auto deadline = Clock::now() + std::chrono::milliseconds(Patience(10000));
  while (newBoxes(boxes).empty() && Clock::now() < deadline) Sleep(100);
  EXPECT_NE(newBoxes(boxes).find("schon in der Tabelle vorhanden"), std::string::npos)
      << newBoxes(boxes);
  EXPECT_TRUE(appending()) << "the refused duplicate was left: " << program->ActiveTitle();
  // Esc takes it back (the question answered OK); the program then ends.
  program->Key("Escape");
  EXPECT_TRUE(WaitUntil([&] { return !appending(); }, 5000)) << program->ActiveTitle();
  EndCleanly(*program);

  std::vector<std::string> stored = Records(*program, "NOTIZEN.DAT", {"Kunde", "Datum", "Betreff"});
  EXPECT_EQ(stored.size(), notes.size() + std::size(ways));
  for (size_t i = 0; i < std::size(ways); ++i) {
    SCOPED_TRACE(ways[i].how);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), notes[i]),
              std::count(notes.begin(), notes.end(), notes[i]) + 1);
  }
  EXPECT_EQ(RecordCount(*program, "KUNDEN.DAT"), customers);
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
  mark = program->LogMark();
  program->Click(*ok);
  ASSERT_TRUE(program->WaitForBox(mark)) << "no box came";
  program->Key("Return");
  ASSERT_TRUE(WaitUntil([&] {
    return program->OtherWindows().empty() && program->ActiveWindow() == program->FrameWindow();
  }));
  EXPECT_EQ(program->ActiveTitle().rfind("Auftragsliste", 0), 0u) << program->ActiveTitle();
  std::optional<std::string> order = program->Value(kOrders, "Nr");
  program->Key("ctrl+Next");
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
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(mark, "Notizblatt"));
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

// Orders entered for customer 1 while another station deletes that
// customer: Ok says so and asks before it stores the order; "Nein" stores
// nothing and ends the entry.
TEST_F(LinkedEntryGuiTest, AnOrderForACustomerDeletedMeanwhileIsStoredOnlyWhenTheUserSaysSo) {
  auto program = Started(/*showBoxes=*/true, [&](GuiProgram& p) {
    // The program as station 1 on the sample's folder, its clock slowed
    // down: it learns of the other station's delete only when it asks.
    const std::string file = p.Process().SettingsFile();
    for (auto [key, value] : {std::pair{"NetzVerz", p.Process().WorkDir()},
                              {"StatNr", std::string("1")},
                              {"StatName", std::string("hier")},
                              {"Takt", std::string("30000")}})
      EXPECT_TRUE(zem::platform::WritePrivateProfileString("Netzwerk", key, value, file));
  });
  ASSERT_TRUE(program);
  testing::StationProcess other;
  testing::Share(other, 2, "dort", program->Process().WorkDir());
  ASSERT_EQ(other.Ask("relopen " + program->Process().WorkDir() + " KUNDEN.DAT"), "1 0");
  ASSERT_EQ(program->Value("Kunden.Kundenkarte", "Nr"), std::optional<std::string>("1"));
  EnterOrder(*program, "Regenschirm");
  ASSERT_EQ(testing::FirstWord(other.Ask("erase 1 1")), "0");

  std::optional<Field> ok = program->FieldOfKind("button", "Ok", "alt+h");
  ASSERT_TRUE(ok) << "the entry shows no Ok button";
  size_t mark = program->LogMark();
  program->Click(ok->place.CentreX(), ok->place.CentreY());
  std::optional<Shown> box = program->WaitForBox(mark);
  ASSERT_TRUE(box) << "Ok asked nothing";
  std::string text;
  for (const Control& c : box->controls)
    if (c.kind == "QLabel") text += c.text;
  EXPECT_NE(text.find("wurde inzwischen von einem anderen Anwender gel\xC3\xB6scht"),
            std::string::npos)
      << text;
  const Control* no = box->Find("QPushButton", "Nein");
  ASSERT_TRUE(no);
  program->Click(*no);
  EXPECT_TRUE(WaitUntil([&] { return program->WindowsTitled(kEntryTitle).empty(); }))
      << "the entry still runs";
  ExpectEnd(*program, program->Process().Stop(30000), "SIGTERM after the entry");
  other.Ask("relclose 1");
  EXPECT_EQ(CountArticle(*program, "Regenschirm"), 0u);
}

}  // namespace
}  // namespace zem::gui
