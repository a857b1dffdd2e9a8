// The picture editor of the real cvnrun on the sample: a picture file that
// cannot be read is refused with a message that names it and why, and the
// customer's stored picture stays as it was when the record is left; a large
// photo is read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_session.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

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

// Writes a JPEG of one colour and the given size.
bool WriteJpeg(const std::string& path, int width, int height) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(3 * width));
  for (size_t x = 0; x < row.size(); x += 3) {
    row[x] = 40;
    row[x + 1] = 120;
    row[x + 2] = 200;
  }
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(file) == 0;
}

using PictureEditorGuiTest = GuiSession;

// Opens the first customer's picture editor and chooses "Bild/Klang
// einlesen..." for the file: the log mark taken before the file was chosen.
size_t ImportInEditor(GuiProgram& program, const std::string& file) {
  EXPECT_EQ(program.ActivateWindow("Kunden"), "");
  EXPECT_EQ(program.Command("alt+b", {"Datensätze ändern"}), "");
  EXPECT_TRUE(program.PressButton("Kunden", "Bild bearbeiten")) << "no picture button";
  std::string editor;
  EXPECT_TRUE(WaitUntil([&] {
    return (editor = program.ActiveTitle()).find("Kunden") == std::string::npos;
  })) << "no picture editor opened: "
      << editor;
  size_t mark = program.LogMark();
  EXPECT_EQ(program.Command("alt+d", {"Bild/Klang einlesen..."}), "");
  EXPECT_TRUE(program.WaitForWindow(mark, "Bild/Klang einlesen")) << "no file dialog";
  mark = program.LogMark();
  program.Type(file);
  program.Key("Return");
  return mark;
}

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
  const size_t mark = ImportInEditor(*program, damaged);
  ASSERT_FALSE(HasFailure());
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

// A sound photo of 7000 x 7000 pixels (147 MB in memory) is read: the
// storage choice comes, not a message that calls it damaged.
TEST_F(PictureEditorGuiTest, ALargePhotoIsRead) {
  std::string photo;
  auto program = Started(/*showBoxes=*/true, [&](GuiProgram& p) {
    photo = p.Path("GROSS.JPG");
    ASSERT_TRUE(WriteJpeg(photo, 7000, 7000));
  });
  ASSERT_TRUE(program);
  const size_t mark = ImportInEditor(*program, photo);
  ASSERT_FALSE(HasFailure());
  std::optional<Shown> options = program->WaitForWindow(mark, "Optionen beim Import", 30000);
  for (const Shown& w : program->ShownSince(mark))
    for (const Control& c : w.controls)
      EXPECT_EQ(c.text.find("kann nicht eingelesen werden"), std::string::npos) << c.text;
  ASSERT_TRUE(options) << "the photo was not read";
  program->Key("Escape");
  ASSERT_TRUE(program->BackToFrame());
  ASSERT_TRUE(program->Running()) << program->Errors();
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  EndCleanly(*program, "Beenden after the large photo");
}

// A photo read in while the first customer is edited: "Bild/Klang
// speichern unter..." writes it (the picture shown, not the stored one),
// "Zurück zum Datenfenster" shows it in the form's picture field at once,
// and Esc there offers to take it back and does: the form shows the stored
// photo again, and the record keeps it.
TEST_F(PictureEditorGuiTest, TheReturnShowsTheNewPictureAndEscTakesItBack) {
  constexpr uint32_t kColour = 0x2878C8;  // the colour WriteJpeg paints
  std::string before, photo;
  auto program = Started(false, [&](GuiProgram& p) {
    before = StoredPicture(p, 1);
    photo = p.Path("NEU.JPG");
    ASSERT_TRUE(WriteJpeg(photo, 900, 700));
  });
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  std::optional<Field> picture;
  std::string seen;
  for (const Field& f : program->Fields("alt+h")) {
    seen += f.kind + ":" + f.text + " ";
    if (f.kind == "picture" &&
        (!picture || f.place.width * f.place.height > picture->place.width * picture->place.height))
      picture = f;
  }
  ASSERT_TRUE(picture) << "the form shows no picture field: " << seen;
  Place inside = picture->place;
  inside.x += 4;
  inside.y += 4;
  inside.width -= 8;
  inside.height -= 8;
  const size_t area = size_t(inside.width) * size_t(inside.height);
  auto shown = [&] { return x_.Shot().Count(inside, kColour, 24); };
  ASSERT_LT(shown(), area / 10) << "the stored photo has the new one's colour";

  size_t mark = ImportInEditor(*program, photo);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(program->WaitForWindow(mark, "Optionen beim Import", 30000)) << "not read";
  program->Key("Return");

  // Saved from the editor: the file read in.
  const std::string copy = program->Path("KOPIE.JPG");
  mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+d", {"Bild/Klang speichern unter..."}), "");
  ASSERT_TRUE(program->WaitForWindow(mark, "Bild")) << "no file dialog";
  program->Type(copy);
  program->Key("Return");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(copy) == ReadFile(photo); }))
      << "the saved file is not the picture shown (" << ReadFile(copy).size() << " bytes)";

  // Back in the form: the new photo, at once.
  ASSERT_EQ(program->Command("alt+d", {"Zur\xC3\xBC"
                                       "ck zum Datenfenster"}),
            "");
  EXPECT_TRUE(WaitUntil([&] { return shown() > area / 2; }))
      << "the form does not show the new picture";
  EXPECT_EQ(program->ActiveTitle().find("Kunden"), 0u) << program->ActiveTitle();

  // Esc offers to take it back (answered OK): the stored photo again.
  const size_t boxes = program->Process().BoxesLog().size();
  program->Key("Escape");
  EXPECT_TRUE(WaitUntil([&] {
    return program->Process().BoxesLog().find(
               "zur\xC3\xBC"
               "cknehmen",
               boxes) != std::string::npos;
  })) << "Esc offered nothing: "
      << program->Process().BoxesLog().substr(boxes);
  EXPECT_TRUE(WaitUntil([&] { return shown() < area / 10; })) << "the new picture stayed";
  EndCleanly(*program, "Beenden after the picture was taken back");
  EXPECT_EQ(StoredPicture(*program, 1), before) << "the stored photo was replaced";
}

}  // namespace
}  // namespace zem::gui
