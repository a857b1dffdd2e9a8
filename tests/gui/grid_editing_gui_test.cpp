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

  // A field of every record in record order, read through the engine
  // (CP1252, trailing blanks cut).
  static std::vector<std::string> Column(GuiProgram& program, const char* file, const char* field) {
    std::vector<std::string> values;
    std::string path = program.Process().WorkDir() + "/" + file;
    int8_t relation = ZemRltnOpen(path.c_str(), "", 0, -1);
    if (relation < 0) return values;
    int8_t cursor = ZemTableCreate(relation);
    for (int32_t r = ZemTableFirst(cursor); r >= 0; r = ZemTableMoveBy(cursor, 1)) {
      char value[256] = {};
      ZemTableGetStr(cursor, field, value, 255);
      std::string text = value;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      values.push_back(text);
    }
    ZemTableDelete(cursor);
    ZemRltnClose(relation);
    return values;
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

// The customers' list saves its rows under the form's validity condition
// ("Bitte geben Sie die Firma ein."), as the card does: a new row with only
// a contact is refused when Up leaves it, and so is an existing row whose
// firm was cleared, each with the form's message and not with another
// reason. Esc asks to take back the new record on the new row and the
// changes on the existing one; nothing of either is stored.
TEST_F(GridEditingGuiTest, TheListSavesOnlyRowsTheFormsValidityConditionAccepts) {
  auto program = std::make_unique<GuiProgram>(x_, ZEM_CVNRUN_PATH, ZEM_EXAMPLES_DIR);
  ASSERT_TRUE(program->Prepare()) << program->Process().Error();
  const std::vector<std::string> firms = Column(*program, "KUNDEN.DAT", "Firma");
  ASSERT_GE(firms.size(), 3u);
  ASSERT_TRUE(program->Launch()) << program->Process().Error() << "\n" << program->Errors();
  const std::string topic = "Kunden.Kundenkarte";
  auto number = [&] { return std::atoi(program->Value(topic, "Nr").value_or("-1").c_str()); };
  const std::string refusal = "Bitte geben Sie die Firma ein.";
  const std::string duplicate = "Dieser Datensatz ist schon in der Tabelle vorhanden.";
  const std::string undoNew = "Wollen Sie den neuen Datensatz zur\u00fccknehmen?";
  const std::string undoChanges =
      "Wollen Sie alle \u00c4nderungen am aktuellen Datensatz zur\u00fccknehmen?";
  auto boxes = [&] { return program->Process().BoxesLog(); };
  auto has = [](const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
  };
  // The boxes shown since the log had that size, once one names the text
  // (or after a generous wait).
  auto boxesAfter = [&](size_t seen, const std::string& part) {
    std::string log;
    for (int i = 0; i < 100; ++i) {
      log = boxes();
      log = log.size() > seen ? log.substr(seen) : "";
      if (has(log, part)) break;
      Sleep(100);
    }
    return log;
  };
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  ASSERT_EQ(program->Command("alt+n", {"Formularsicht"}), "");  // the list
  ASSERT_EQ(program->Command("alt+b", {"Datens\u00e4tze \u00e4ndern"}), "");
  ASSERT_EQ(program->Command("alt+b", {"Neue Datens\u00e4tze"}), "");

  // A new row with a contact only: Up leaves it, and the form refuses it.
  program->Key("ctrl+End Down");
  std::optional<Place> contact = Cell(*program, "Ansprechpartner");
  ASSERT_TRUE(contact) << "the list has no cell \"Ansprechpartner\"";
  program->Click(contact->CentreX(), contact->CentreY());
  program->Type("Nur Partner");
  program->Key("Up");
  std::string log = boxesAfter(0, refusal);
  EXPECT_TRUE(has(log, refusal)) << log;
  EXPECT_FALSE(has(log, duplicate)) << log;
  // Esc on the new row takes the new record back.
  size_t seen = boxes().size();
  program->Key("Escape");
  log = boxesAfter(seen, undoNew);
  EXPECT_TRUE(has(log, undoNew)) << log;
  EXPECT_FALSE(has(log, undoChanges)) << log;

  // The firm of the second customer cleared: refused for the same reason.
  program->Key("ctrl+Home Down");
  ASSERT_EQ(number(), 2);
  std::optional<Place> firm = Cell(*program, "Firma");
  ASSERT_TRUE(firm) << "the list has no cell \"Firma\"";
  program->Click(firm->CentreX(), firm->CentreY());
  program->Key("ctrl+a BackSpace");
  seen = boxes().size();
  program->Key("Down");
  log = boxesAfter(seen, refusal);
  EXPECT_TRUE(has(log, refusal)) << log;
  EXPECT_FALSE(has(log, duplicate)) << log;
  EXPECT_EQ(number(), 2);
  // Esc on the changed row takes its changes back, not a new record.
  seen = boxes().size();
  program->Key("Escape");
  log = boxesAfter(seen, undoChanges);
  EXPECT_TRUE(has(log, undoChanges)) << log;
  EXPECT_FALSE(has(log, undoNew)) << log;

  EndCleanly(*program, "Beenden after the refused rows");
  EXPECT_EQ(Column(*program, "KUNDEN.DAT", "Firma"), firms);
  const std::vector<std::string> contacts = Column(*program, "KUNDEN.DAT", "Ansprechpartner");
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
  for (const std::string& text : program->StatusSince(mark))
    if (text.find("nicht editiert") != std::string::npos)
      EXPECT_EQ(text.find("Strg+"), std::string::npos) << text;
  EXPECT_EQ(program->Enabled("alt+b", "Alles l\u00f6schen"), std::optional<bool>(false));
  EXPECT_EQ(program->Enabled("alt+b", "Zeile l\u00f6schen"), std::optional<bool>(false));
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
  EXPECT_EQ(program->Enabled("alt+b", "Zeile l\u00f6schen"), std::optional<bool>(true));
  mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+b", {"Alles l\u00f6schen"}), "");
  EXPECT_TRUE(program->WaitForPane(mark, 1, "1:1")) << "\"Alles l\u00f6schen\" left the text";
  ASSERT_EQ(program->Command("alt+b", {"R\u00fcckg\u00e4ngig"}), "");
  ASSERT_TRUE(program->Running()) << program->Errors();

  ASSERT_EQ(program->ActivateWindow("Notizblatt"), "");
  EndCleanly(*program, "Beenden with the memo editor open");
  EXPECT_EQ(FirstNoteMemo(*program), "ANFANG " + memo + " ENDE");
  EXPECT_EQ(program->Process().BoxesLog(), "");
}

}  // namespace
}  // namespace zem::gui
