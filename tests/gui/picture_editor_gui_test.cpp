// The picture editor of the real cvnrun on the sample: a picture file that
// cannot be read is refused with a message that names it and why, and the
// customer's stored picture stays as it was when the record is left.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "gui_session.h"

namespace zem::gui {
namespace {

// The bytes of the picture column of a record of the customers, read
// through the engine ("<not opened>" when the table cannot be read).
std::string StoredPicture(const GuiProgram& program, int32_t record) {
  int8_t relation = ZemRltnOpen(program.Path("KUNDEN.DAT").c_str(), "", 0, -1);
  if (relation < 0) return "<not opened>";
  int8_t cursor = ZemTableCreate(relation);
  std::string bytes;
  if (ZemTableSetRecNo(cursor, record) >= 0 && ZemTableInitGetBlob(cursor, "Bild") >= 0) {
    char block[4096];
    for (int16_t n; (n = ZemTableGetBlobBlock(block, sizeof block)) > 0;) bytes.append(block, n);
    ZemTableDoneGetBlob();
  }
  ZemTableDelete(cursor);
  ZemRltnClose(relation);
  return bytes;
}

using PictureEditorGuiTest = GuiSession;

// "Bild/Klang einlesen..." with a damaged GIF while the first customer is
// being edited: the box names the file and why, the editor keeps showing
// the photo, and moving on to the next record stores nothing new.
TEST_F(PictureEditorGuiTest, ADamagedPictureIsRefusedAndTheStoredPhotoStays) {
  std::string before, damaged;
  auto program = Started(/*showBoxes=*/true, [&](GuiProgram& p) {
    before = StoredPicture(p, 1);
    damaged = p.Path("KAPUTT.GIF");
    std::ofstream(damaged, std::ios::binary) << "GIF89a\x10";
  });
  ASSERT_TRUE(program);
  ASSERT_GT(before.size(), 100u) << "the first customer has no stored photo";
  const std::string topic = "Kunden.Kundenkarte";
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  ASSERT_EQ(program->Command("alt+b", {"Datensätze ändern"}), "");
  ASSERT_TRUE(program->PressButton("Kunden", "Bild bearbeiten")) << "no picture button";
  Sleep(800);
  const std::string editor = program->ActiveTitle();
  ASSERT_EQ(editor.find("Kunden"), std::string::npos) << "no picture editor opened: " << editor;

  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+d", {"Bild/Klang einlesen..."}), "");
  ASSERT_TRUE(program->WaitForWindow(mark, "Bild/Klang einlesen")) << "no file dialog";
  Sleep(300);
  mark = program->LogMark();
  program->Type(damaged);
  program->Key("Return");
  std::optional<Shown> box = program->WaitForBox(mark);
  ASSERT_TRUE(box) << "no message about the damaged file";
  EXPECT_EQ(box->title, "Bild/Klang einlesen");
  EXPECT_TRUE(box->Find("QLabel", "Die Datei \"" + damaged + "\" kann nicht eingelesen werden."))
      << "the box does not name the file";
  bool reason = false;
  for (const Control& c : box->controls)
    reason = reason || c.text.find("unvollständig oder beschädigt") != std::string::npos;
  EXPECT_TRUE(reason) << "the box does not say why";
  program->Key("Return");
  ASSERT_TRUE(program->BackToFrame());
  ASSERT_TRUE(program->Running()) << program->Errors();

  // The record is left: the next customer comes, and the photo stays.
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  program->Key("ctrl+Next");
  EXPECT_EQ(program->Value(topic, "Nr"), std::optional<std::string>("2"));
  EndCleanly(*program, "Beenden after the refused picture");
  EXPECT_EQ(StoredPicture(*program, 1), before) << "the stored photo was replaced";
}

}  // namespace
}  // namespace zem::gui
