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

// The memo editor of the first note. Opened while the note is only shown,
// it refuses typing with the reason in the status bar, and Strg+Ende and
// Strg+Pos1 leave the note window on its record. With the note in edit
// mode, text typed after Strg+Ende and after Strg+Pos1 lands at the end and
// at the start of the memo, and the note is stored so.
TEST_F(GridEditingGuiTest, TheMemoEditorKeepsItsKeysAndSaysWhyItRefusesTyping) {
  std::string memo;
  auto program = Started(false, [&](GuiProgram& p) { memo = FirstMemo(p, "NOTIZEN.DAT", "Text"); });
  ASSERT_TRUE(program);
  ASSERT_FALSE(memo.empty());
  const std::string topic = "Notizen.Notizblatt";
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  Sleep(500);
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
  ASSERT_TRUE(program->Running()) << program->Errors();

  ASSERT_EQ(program->ActivateWindow("Notizblatt"), "");
  EndCleanly(*program, "Beenden with the memo editor open");
  EXPECT_EQ(FirstMemo(*program, "NOTIZEN.DAT", "Text"), "ANFANG " + memo + " ENDE");
  EXPECT_EQ(program->Process().BoxesLog(), "");
}

}  // namespace
}  // namespace zem::gui
