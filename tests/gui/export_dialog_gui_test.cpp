// The customers' export dialog of the real cvnrun after a write error.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gui_session.h"

namespace zem::gui {
namespace {

using ExportDialogGuiTest = GuiSession;

// An export into a folder that does not exist: the box "Fehler beim
// Import/Export" says so, then the dialog is there again with the name the
// user typed; corrected there, the export writes the file.
TEST_F(ExportDialogGuiTest, TheDialogComesBackAfterAWriteErrorWithWhatWasEntered) {
  auto program = Started();
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Kundenkarte"), "");
  const std::string wrong = program->Path("fehlt/kunden.txt");
  const std::string right = program->Path("kunden.txt");

  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Datens\xC3\xA4tze exportieren"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Export aus Tabelle");
  ASSERT_TRUE(dialog) << "no export dialog";
  const Control* fileName = dialog->Find("QLineEdit", "", 0);
  const Control* ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(fileName && ok);
  program->Click(*fileName);
  program->Type(wrong);
  const size_t boxes = program->Process().BoxesLog().size();
  mark = program->LogMark();
  program->Click(*ok);

  std::optional<Shown> again = program->WaitForWindow(mark, "Export aus Tabelle");
  const std::string told = program->Process().BoxesLog().substr(boxes);
  EXPECT_EQ(told.rfind("Fehler beim Import/Export|", 0), 0u) << told;
  ASSERT_TRUE(again) << "the dialog did not come back after the error";
  const Control* kept = again->Find("QLineEdit", "", 0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, wrong);

  program->Click(*kept);
  program->Key("ctrl+a");
  program->Type(right);
  program->Click(*again->Find("QPushButton", "Ok"));
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(right); }))
      << program->Process().BoxesLog().substr(boxes);
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
  EXPECT_NE(ReadFile(right).find("ckerei"), std::string::npos);
}

}  // namespace
}  // namespace zem::gui
