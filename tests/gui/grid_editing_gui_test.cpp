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

class GridEditingGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("Xvfb")) GTEST_SKIP() << "no virtual X server (Xvfb) installed";
    ASSERT_TRUE(XSession::Available()) << "xdotool and openbox are needed (scripts/setup)";
    std::string error;
    ASSERT_TRUE(x_.Start(error)) << error;
  }

  // "Tabelle > Beenden", then a clean end: status 0, no sanitizer report.
  static void EndCleanly(GuiProgram& program, const std::string& how) {
    EXPECT_EQ(program.Command("alt+t", {"Beenden"}), "") << how;
    int code = program.WaitForExit(30000);
    EXPECT_EQ(code, 0) << how << "\n" << program.Errors();
    EXPECT_FALSE(program.SanitizerReported()) << how << "\n" << program.Errors();
  }

  // A field of a record, read through the engine (CP1252, trailing blanks
  // cut).
  static std::string Stored(GuiProgram& program, const char* file, int32_t record,
                            const char* field) {
    std::string path = program.Process().WorkDir() + "/" + file;
    int8_t relation = ZemRltnOpen(path.c_str(), "", 0, -1);
    if (relation < 0) return "<not opened>";
    int8_t cursor = ZemTableCreate(relation);
    char value[256] = {};
    if (ZemTableSetRecNo(cursor, record) >= 0) ZemTableGetStr(cursor, field, value, 255);
    ZemTableDelete(cursor);
    ZemRltnClose(relation);
    std::string text = value;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // The first note's memo, read through the engine (CP1252).
  static std::string FirstNoteMemo(GuiProgram& program) {
    std::string path = program.Process().WorkDir() + "/NOTIZEN.DAT";
    int8_t relation = ZemRltnOpen(path.c_str(), "", 0, -1);
    if (relation < 0) return "";
    int8_t cursor = ZemTableCreate(relation);
    std::string text;
    if (ZemTableFirst(cursor) >= 0 && ZemTableInitGetMemo(cursor, "Text") >= 0) {
      char block[256];
      for (int16_t n; (n = ZemTableGetMemoBlock(block, sizeof block)) > 0;) text.append(block, n);
      ZemTableDoneGetMemo();
    }
    ZemTableDelete(cursor);
    ZemRltnClose(relation);
    return text;
  }

  // The grid cell of that column in the current row of the active window.
  static std::optional<Place> Cell(GuiProgram& program, const std::string& column) {
    for (const Field& f : program.Fields())
      if (f.kind == "cell" && f.text == column) return f.place;
    return std::nullopt;
  }

  static bool ShowsStatus(GuiProgram& program, size_t mark, const std::string& part) {
    for (const std::string& text : program.StatusSince(mark))
      if (text.find(part) != std::string::npos) return true;
    return false;
  }

  XSession x_;
};

// The customers' list in edit mode: a firm typed into its cell is stored
// when the row is left; the auto number's cell refuses typing and says why.
TEST_F(GridEditingGuiTest, ACellChangedInTheListInEditModeIsStored) {
  auto program = std::make_unique<GuiProgram>(x_, ZEM_CVNRUN_PATH, ZEM_EXAMPLES_DIR);
  ASSERT_TRUE(program->Start()) << program->Process().Error() << "\n" << program->Errors();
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

  std::optional<Place> firm = Cell(*program, "Firma");
  ASSERT_TRUE(firm) << "the list has no cell \"Firma\"";
  size_t mark = program->LogMark();
  program->Click(firm->CentreX(), firm->CentreY());
  program->Key("ctrl+a");
  program->Type("Im Raster geaendert");
  EXPECT_FALSE(ShowsStatus(*program, mark, "kann nicht"))
      << ::testing::PrintToString(program->StatusSince(mark));
  program->Key("Down");  // leaves the row: the record is saved
  EXPECT_EQ(number(), 3);

  // The auto number cannot be changed, here as on the form.
  std::optional<Place> counter = Cell(*program, "Nr");
  ASSERT_TRUE(counter) << "the list has no cell \"Nr\"";
  mark = program->LogMark();
  program->Click(counter->CentreX(), counter->CentreY());
  program->Type("7");
  EXPECT_TRUE(program->WaitForStatus(mark, "Dieses Feld kann nicht ge"))
      << ::testing::PrintToString(program->StatusSince(mark));
  EXPECT_EQ(number(), 3);

  EXPECT_EQ(program->Process().BoxesLog(), "");
  EndCleanly(*program, "Beenden after editing the list");
  EXPECT_EQ(Stored(*program, "KUNDEN.DAT", 2, "Firma"), "Im Raster geaendert");
  EXPECT_EQ(Stored(*program, "KUNDEN.DAT", 3, "Nr"), "3");
}

// The memo editor of the first note. Opened while the note is only shown,
// it refuses typing with the reason in the status bar, and Strg+Ende and
// Strg+Pos1 leave the note window on its record. With the note in edit
// mode, text typed after Strg+Ende and after Strg+Pos1 lands at the end and
// at the start of the memo, and the note is stored so.
TEST_F(GridEditingGuiTest, TheMemoEditorKeepsItsKeysAndSaysWhyItRefusesTyping) {
  auto program = std::make_unique<GuiProgram>(x_, ZEM_CVNRUN_PATH, ZEM_EXAMPLES_DIR);
  ASSERT_TRUE(program->Prepare()) << program->Process().Error();
  const std::string memo = FirstNoteMemo(*program);
  ASSERT_FALSE(memo.empty());
  ASSERT_TRUE(program->Launch()) << program->Process().Error() << "\n" << program->Errors();
  const std::string topic = "Notizen.Notizblatt";
  ASSERT_EQ(program->Command("alt+t", {"Notizblatt"}), "");
  Sleep(500);
  auto number = [&] { return std::atoi(program->Value(topic, "Nr").value_or("-1").c_str()); };
  // Opens the memo editor (or brings it forward) from the note window.
  auto openEditor = [&] {
    EXPECT_EQ(program->ActivateWindow("Notizblatt"), "");
    bool pressed = false;
    for (const Field& f : program->Fields())
      if (f.kind == "button" && f.text == "Text") {
        program->Click(f.place.CentreX(), f.place.CentreY());
        pressed = true;
      }
    Sleep(800);
    std::optional<MdiWindow> editor;
    for (const MdiWindow& w : program->Windows("alt+h"))
      if (w.active) editor = w;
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
  EXPECT_EQ(FirstNoteMemo(*program), "ANFANG " + memo + " ENDE");
  EXPECT_EQ(program->Process().BoxesLog(), "");
}

}  // namespace
}  // namespace zem::gui
