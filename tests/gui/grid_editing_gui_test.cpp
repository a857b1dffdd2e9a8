// Editing in the customers' list and in the memo editor as a user does it:
// the sanitizer build of cvnrun on the generated sample, on a virtual screen
// of its own, through key presses and clicks. The stored records are read
// through the engine after the program has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_session.h"
#include "zemcore.h"

namespace zem::gui {
namespace {

class GridEditingGuiTest : public GuiSession {};

// The customers' list in edit mode: a firm typed into its cell is stored
// when the row is left; the auto number's cell refuses typing and says why.
TEST_F(GridEditingGuiTest, ACellChangedInTheListInEditModeIsStored) {
  auto program = Started();
  ASSERT_TRUE(program);
  const std::string topic = "Kunden.Kundenkarte";
  auto number = [&] { return std::atoi(program->Value(topic, "Nr").value_or("-1").c_str()); };
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  ASSERT_EQ(program->Command("alt+n", {"Formularsicht"}), "");  // the list
  ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
  std::vector<MdiWindow> windows = program->Windows();
  ASSERT_TRUE(std::any_of(windows.begin(), windows.end(), [](const MdiWindow& w) {
    return w.active && w.title.find("[Bearbeiten]") != std::string::npos;
  })) << "edit mode is not on";
  program->Key("ctrl+Home Down");
  ASSERT_EQ(number(), 2);

  std::optional<Place> firm = program->FieldPlace("Firma", "cell");
  ASSERT_TRUE(firm) << "the list has no cell \"Firma\"";
  size_t mark = program->LogMark();
  program->Click(firm->CentreX(), firm->CentreY());
  program->Key("ctrl+a");
  program->Type("Im Raster geaendert");
  EXPECT_FALSE(program->ShowedStatus(mark, "kann nicht"))
      << ::testing::PrintToString(program->StatusSince(mark));
  program->Key("Down");  // leaves the row: the record is saved
  EXPECT_EQ(number(), 3);

  // The auto number cannot be changed, here as on the form.
  std::optional<Place> counter = program->FieldPlace("Nr", "cell");
  ASSERT_TRUE(counter) << "the list has no cell \"Nr\"";
  mark = program->LogMark();
  program->Click(counter->CentreX(), counter->CentreY());
  program->Type("7");
  EXPECT_TRUE(program->WaitForStatus(mark, "Dieses Feld kann nicht ge"))
      << ::testing::PrintToString(program->StatusSince(mark));
  EXPECT_EQ(number(), 3);

  EXPECT_EQ(program->Process().BoxesLog(), "");
  EndCleanly(*program, "Beenden after editing the list");
  EXPECT_EQ(FieldOf(*program, "KUNDEN.DAT", 2, "Firma"), "Im Raster geaendert");
  EXPECT_EQ(FieldOf(*program, "KUNDEN.DAT", 3, "Nr"), "3");
}

// The customers' list saves its rows under the form's validity condition
// ("Bitte geben Sie die Firma ein."), as the card does: a new row with only
// a contact is refused when Up leaves it, and so is an existing row whose
// firm was cleared, each with the form's message and not with another
// reason. Esc asks to take back the new record on the new row and the
// changes on the existing one; nothing of either is stored. A new row
// nothing was typed into is dropped without a box.
TEST_F(GridEditingGuiTest, TheListSavesOnlyRowsTheFormsValidityConditionAccepts) {
  std::vector<std::string> firms;
  auto program =
      Started(false, [&](GuiProgram& p) { firms = Records(p, "KUNDEN.DAT", {"Firma"}); });
  ASSERT_TRUE(program);
  ASSERT_GE(firms.size(), 3u);
  const std::string topic = "Kunden.Kundenkarte";
  auto number = [&] { return std::atoi(program->Value(topic, "Nr").value_or("-1").c_str()); };
  const std::string refusal = "Bitte geben Sie die Firma ein.";
  const std::string duplicate = "Dieser Datensatz ist schon in der Tabelle vorhanden.";
  const std::string undoNew = "Wollen Sie den neuen Datensatz zurücknehmen?";
  const std::string undoChanges = "Wollen Sie alle Änderungen am aktuellen Datensatz zurücknehmen?";
  // The boxes (answered OK) logged since the log had that size, once one
  // names the text (or after a generous wait).
  auto has = [](const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
  };
  auto boxesAfter = [&](size_t seen, const std::string& part) {
    std::string log;
    WaitUntil([&] {
      log = program->Process().BoxesLog();
      log = log.size() > seen ? log.substr(seen) : "";
      return has(log, part);
    });
    return log;
  };
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  ASSERT_EQ(program->Command("alt+n", {"Formularsicht"}), "");  // the list
  ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
  program->Key("ctrl+End");
  ASSERT_EQ(program->Command("alt+b", {"Neue Datensätze"}), "");  // a new row

  // A new row nothing was typed into is no record to check: the card and
  // back, then Up, drop it without a box.
  ASSERT_EQ(program->Command("alt+n", {"Formularsicht"}), "");
  ASSERT_EQ(program->Command("alt+n", {"Formularsicht"}), "");
  program->Key("Up");
  EXPECT_EQ(program->Process().BoxesLog(), "");

  // A new row with a contact only: Up leaves it, and the form refuses it.
  program->Key("Down");
  std::optional<Place> contact = program->FieldPlace("Ansprechpartner", "cell");
  ASSERT_TRUE(contact) << "the list has no cell \"Ansprechpartner\"";
  program->Click(contact->CentreX(), contact->CentreY());
  program->Type("Nur Partner");
  program->Key("Up");
  std::string log = boxesAfter(0, refusal);
  EXPECT_TRUE(has(log, refusal)) << log;
  EXPECT_FALSE(has(log, duplicate)) << log;
  // Esc on the new row takes the new record back.
  size_t seen = program->Process().BoxesLog().size();
  program->Key("Escape");
  log = boxesAfter(seen, undoNew);
  EXPECT_TRUE(has(log, undoNew)) << log;
  EXPECT_FALSE(has(log, undoChanges)) << log;

  // The firm of the second customer cleared: refused for the same reason.
  program->Key("ctrl+Home Down");
  ASSERT_EQ(number(), 2);
  std::optional<Place> firm = program->FieldPlace("Firma", "cell");
  ASSERT_TRUE(firm) << "the list has no cell \"Firma\"";
  program->Click(firm->CentreX(), firm->CentreY());
  program->Key("ctrl+a BackSpace");
  seen = program->Process().BoxesLog().size();
  program->Key("Down");
  log = boxesAfter(seen, refusal);
  EXPECT_TRUE(has(log, refusal)) << log;
  EXPECT_FALSE(has(log, duplicate)) << log;
  EXPECT_EQ(number(), 2);
  // Esc on the changed row takes its changes back, not a new record.
  seen = program->Process().BoxesLog().size();
  program->Key("Escape");
  log = boxesAfter(seen, undoChanges);
  EXPECT_TRUE(has(log, undoChanges)) << log;
  EXPECT_FALSE(has(log, undoNew)) << log;

  EndCleanly(*program, "Beenden after the refused rows");
  EXPECT_EQ(Records(*program, "KUNDEN.DAT", {"Firma"}), firms);
  const std::vector<std::string> contacts = Records(*program, "KUNDEN.DAT", {"Ansprechpartner"});
  EXPECT_EQ(std::count(contacts.begin(), contacts.end(), "Nur Partner"), 0);
}

// The memo editor of the first note. Opened while the note is only shown,
// it refuses typing with the reason in the status bar, which names no key
// (the editor has none that switches editing on), "Alles löschen" and
// "Zeile löschen" are disabled, and Strg+Ende and Strg+Pos1 leave the note
// window on its record. With the note in edit mode, the two are enabled,
// text typed after Strg+Ende and after Strg+Pos1 lands at the end and at
// the start of the memo, "Alles löschen" empties it and "Rückgängig" brings
// it back, and the note is stored so.
TEST_F(GridEditingGuiTest, TheMemoEditorKeepsItsKeysAndSaysWhyItRefusesTyping) {
  std::string memo;
  auto program = Started(false, [&](GuiProgram& p) { memo = FirstMemo(p, "NOTIZEN.DAT", "Text"); });
  ASSERT_TRUE(program);
  ASSERT_FALSE(memo.empty());
  const std::string topic = "Notizen.Notizblatt";
  size_t opened = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  ASSERT_TRUE(program->WaitForChild(opened, "Notizblatt"));
  auto number = [&] { return std::atoi(program->Value(topic, "Nr").value_or("-1").c_str()); };
  // Opens the memo editor (or brings it forward) from the note window.
  auto openEditor = [&] {
    EXPECT_EQ(program->ActivateWindow("Notizblatt"), "");
    bool pressed = program->PressButton("Text");
    std::optional<MdiWindow> editor = program->ActiveMdiWindow();
    return pressed && editor && editor->title.find("Notizblatt") == std::string::npos;
  };
  ASSERT_EQ(number(), 1);
  ASSERT_TRUE(openEditor()) << "no memo editor opened";

  size_t mark = program->LogMark();
  program->Key("ctrl+End");
  program->Type("x");
  EXPECT_TRUE(program->WaitForStatus(mark, "Der Datensatz wird nicht editiert"))
      << ::testing::PrintToString(program->StatusSince(mark));
  for (const std::string& text : program->StatusSince(mark))
    if (text.find("nicht editiert") != std::string::npos)
      EXPECT_EQ(text.find("Strg+"), std::string::npos) << text;
  EXPECT_EQ(program->Enabled("alt+b", "Alles löschen"), std::optional<bool>(false));
  EXPECT_EQ(program->Enabled("alt+b", "Zeile löschen"), std::optional<bool>(false));
  EXPECT_EQ(number(), 1) << "Strg+Ende moved the note window";
  program->Key("ctrl+Home");
  EXPECT_EQ(number(), 1) << "Strg+Pos1 moved the note window";

  ASSERT_EQ(program->ActivateWindow("Notizblatt"), "");
  ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
  ASSERT_TRUE(openEditor()) << "the memo editor did not come forward";
  program->Key("ctrl+End");
  program->Type(" ENDE");
  program->Key("ctrl+Home");
  program->Type("ANFANG ");
  EXPECT_EQ(number(), 1) << "the editor's keys moved the note window";
  EXPECT_EQ(program->Enabled("alt+b", "Zeile löschen"), std::optional<bool>(true));
  mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+b", {"Alles löschen"}), "");
  EXPECT_TRUE(program->WaitForPane(mark, 1, "1:1")) << "\"Alles löschen\" left the text";
  ASSERT_EQ(program->Command("alt+b", {"Rückgängig"}), "");
  ASSERT_TRUE(program->Running()) << program->Errors();

  ASSERT_EQ(program->ActivateWindow("Notizblatt"), "");
  EndCleanly(*program, "Beenden with the memo editor open");
  EXPECT_EQ(FirstMemo(*program, "NOTIZEN.DAT", "Text"), "ANFANG " + memo + " ENDE");
  EXPECT_EQ(program->Process().BoxesLog(), "");
}

}  // namespace
}  // namespace zem::gui
