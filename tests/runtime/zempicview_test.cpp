// The viewer bound to a picture field over a real table: command enabling,
// the import with its three storage choices, the export of the stored
// value, play or full screen, the information dialog and the ownership of
// the value's graphic.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "picbytes.h"
#include "platform/ui/commands.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/sound.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/imaging/win/krdibctrl.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/krlib/krutil.h"
#include "uitest.h"

namespace cvn {
namespace {

// Built from the iterators and not from a C string, so zero bytes in picture data are kept and
// count in comparisons.
std::string Bytes2String(const test::Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Makes a graphic on the heap that the caller must hand on, to a TBlob or to SetGraphic; the
// bitmap inside passes to the graphic through release().
TkrGraphic* Solid(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  return new TkrDibGraphic(ImageToDib(image).release(), pictBitmap);
}

void SaveBmp(const std::string& path, QColor color) {
  // The 4 by 3 size differs from the graphics made by Solid, so a width of 4 shows that the
  // picture came from the file.
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(color);
  ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
}

// A placeable metafile of one rectangle.
test::Bytes Wmf() {
  test::Bytes b;
  // The placeable header takes 4 + 6 * 2 + 4 + 2 = 22 bytes before the metafile proper. Its box of
  // 100 by 200 is the same as the rectangle drawn.
  test::Put32(b, 0x9AC6CDD7);
  for (uint16_t v : {0, 0, 0, 100, 200, 1440}) test::Put16(b, v);
  test::Put32(b, 0);
  test::Put16(b, 0);
  test::Append(b, test::Wmf().Rectangle(0, 0, 100, 200).Bits());
  return b;
}

bool Enabled(zem::ui::CommandTarget& target, int id) {
  // Asks as a menu would before it opens. A new enabler for each question keeps an earlier answer
  // from showing through.
  zem::ui::CommandEnabler enabler(id);
  target.EvCommandEnable(enabler);
  return enabler.Enabled();
}

// A table BILDER (Name, Bild) with two records, a form with a picture field
// on Bild, the viewer on that field, a message-box responder and the silent
// sound output.
class ZemPictureViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for each field of the new table with its number, counted from 1: the first becomes
    // the text field Name with 20 characters, the other the picture field Bild.
    auto fill = [](int16_t n, ZemFieldSpec* spec, int32_t) -> int16_t {
      std::strcpy(spec->name, n == 1 ? "Name" : "Bild");
      spec->type = n == 1 ? 1 : 11;
      spec->size = n == 1 ? 20 : 0;
      return 0;
    };
    ASSERT_EQ(ZemRltnCreate(dir.File("BILDER.DAT").c_str(), "", 0, 2, 2, fill, 0, 0), 0);
    relation = ZemRltnOpen(dir.File("BILDER.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
    char msg[256];
    for (const char* name : {"Eins", "Zwei"}) {
      // The name goes into the record being appended and is stored only by Post, so the three
      // calls must keep this order for each record.
      ASSERT_EQ(source->Append(), 0);
      ASSERT_EQ(source->SetStr("Name", name, msg, 255), 0);
      ASSERT_EQ(source->Post(), 0);
    }
    // Appending leaves the source on "Zwei"; the tests work on "Eins". MoveTo reports success with
    // 1, while the calls above do so with 0.
    ASSERT_EQ(source->MoveTo(kMoveFirst), 1);
    mask = std::make_unique<TZemMask>(1, source.get());
    field = new TPictureField(nullptr, 6, {0, 0, 1000, 1000}, "Bild");
    // Set before the viewer is made, because the viewer takes the mode from the field when it is
    // constructed.
    field->DrawMode = 2;
    mask->InsertElement(0, -1, field);
    // Attached only after it was put into the mask: the field was given no source of its own, the
    // mask has it.
    field->AttachDataSource();
    viewer = std::make_unique<TZemPictureViewer>(nullptr, field, "Bild");
    viewer->resize(200, 150);
    viewer->show();
    // Every box is recorded and answered with OK at once, so none waits for a user. The lambda
    // holds this and must be removed before the fixture goes.
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return zem::ui::IDOK;
    });
    zem::ui::SetSoundOutput(&sound);
  }
  void TearDown() override {
    // The sound output, the responder, the queued answers and the copy directory are set for the
    // whole process. They are put back first, since the output and the responder point into this
    // object.
    zem::ui::SetSoundOutput(nullptr);
    zem::ui::SetMessageBoxResponder({});
    zem::ui::ClearDialogAnswers();
    SetPictureCopyDirectory("");
    // Users go before what they use: the viewer refers to the field in the mask, the mask to the
    // source, and the source to the relation that is closed last.
    viewer.reset();
    mask.reset();
    source.reset();
    ZemRltnCloseAll();
  }
  // Stores a value in the current record. The blob stays the caller's, and the tests pass locals,
  // so it has to live until Post has returned.
  void Post(TBlob* blob) {
    ASSERT_EQ(source->Edit(), 0);
    source->SetBlobObject("Bild", blob);
    ASSERT_EQ(source->Post(), 0);
  }
  // Imports the file with the storage choice (-1: cancel the options).
  void Import(const std::string& path, int choice) {
    // An import can open two dialogs, one for the file and one for the storage choice. Both
    // answers are prepared before CmImport, which does not return while a dialog is open: the
    // queued answer serves the first, the callback the second.
    zem::ui::DialogAnswer answer;
    answer.text = path;
    zem::ui::QueueDialogAnswer(answer);
    test::WhenModalShown([choice](QWidget* window) {
      auto* options = dynamic_cast<TDibImportOptionsDlg*>(window);
      ASSERT_NE(options, nullptr);
      // Leaves before a radio button is looked up, because -1 is no index of one.
      if (choice < 0) return options->CmCancel();
      options->Radio(choice)->setChecked(true);
      options->CmOk();
    });
    ASSERT_TRUE(test::RunWithTimeout([&] { viewer->CmImport(); }, 5000));
  }
  // The export to a new file; its bytes ("" when none was written).
  std::string Export() {
    // The counter gives each export a new name, so the file of an earlier export cannot pass for
    // the result of this one.
    std::string out = dir.File("export" + std::to_string(++exports) + ".bmp");
    zem::ui::DialogAnswer answer;
    answer.text = out;
    zem::ui::QueueDialogAnswer(answer);
    viewer->CmExport();
    struct stat st;
    return stat(out.c_str(), &st) == 0 ? test::ReadFile(out) : "";
  }

  // Declared first and so destroyed last, after the members that work on files in it.
  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TZemMask> mask;
  // A plain pointer to the element in the mask. TearDown does not delete it, and it must not be
  // used once the mask is gone.
  TPictureField* field = nullptr;
  std::unique_ptr<TZemPictureViewer> viewer;
  std::vector<zem::ui::MessageBoxRequest> boxes;
  zem::ui::SilentSoundOutput sound;
  int exports = 0;
};

TEST_F(ZemPictureViewerTest, TakesTheFieldsModeAndSavePermission) {
  EXPECT_EQ(viewer->DisplayMode, 2);
  EXPECT_TRUE(viewer->SaveAllowed);
  field->SaveToFile = 0;
  // The permission is read from the field at construction, so a second viewer is needed to see the
  // changed value.
  TZemPictureViewer closed(nullptr, field, "");
  EXPECT_FALSE(closed.SaveAllowed);
  // With a graphic in place, a disabled export can only be due to the permission. The fixture's
  // viewer shows the other case: allowed, but nothing there to export.
  closed.SetGraphic(Solid(3, 3, Qt::red));
  EXPECT_FALSE(Enabled(closed, CM_PICTURE_EXPORT));
  // The information is offered even without a graphic; playing and exporting need one.
  EXPECT_TRUE(Enabled(*viewer, CM_PICTURE_INFO));
  EXPECT_FALSE(Enabled(*viewer, CM_PICTURE_PLAY));
  EXPECT_FALSE(Enabled(*viewer, CM_PICTURE_EXPORT));
}

TEST_F(ZemPictureViewerTest, ReadOnlyDisablesEditingAndImportButNotCopy) {
  // Without a graphic, export and play would be disabled in both modes and the rows below would
  // not test read-only at all.
  viewer->SetGraphic(Solid(5, 5, Qt::red));
  struct Case {
    int id;
    bool writable, readOnly;
  } cases[] = {{CM_PICTURE_CUT, true, false},    {CM_PICTURE_COPY, true, true},
               {CM_PICTURE_PASTE, true, false},  {CM_PICTURE_DELETE, true, false},
               {CM_PICTURE_IMPORT, true, false}, {CM_PICTURE_EXPORT, true, true},
               {CM_PICTURE_INFO, true, true},    {CM_PICTURE_PLAY, true, true}};
  for (const Case& c : cases) {
    // Both states are set anew in each row, so no row depends on the one before. What stays
    // enabled when read-only are the commands that leave the value as it is: copy, export,
    // information and play.
    viewer->SetReadOnly(false);
    EXPECT_EQ(Enabled(*viewer, c.id), c.writable) << c.id;
    viewer->SetReadOnly(true);
    EXPECT_EQ(Enabled(*viewer, c.id), c.readOnly) << c.id;
  }
  // The menu is the object menu with the same enabling.
  std::unique_ptr<QMenu> menu = viewer->CreatePopupMenu();
  // The loop ended with the viewer read-only, so the commands that change the value must show as
  // "(off)".
  std::vector<std::string> items;
  for (QAction* action : menu->actions())
    items.push_back(action->isSeparator()
                        ? "-"
                        : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
  EXPECT_EQ(items, (std::vector<std::string>{"&Ausschneiden (off)", "&Kopieren", "&Einfügen (off)",
                                             "&Löschen (off)", "-", "&Bild/Klang einlesen (off)",
                                             "Bild/Klang speichern &unter...", "-", "&Info",
                                             "Abs&pielen"}));
}

TEST_F(ZemPictureViewerTest, TheValueOwnsItsGraphicTheViewerOnlyWhatItLoaded) {
  // An embedded value: the viewer shows the value's own graphic.
  TkrGraphic* red = Solid(3, 3, Qt::red);
  viewer->SetBlob(new TBlob(pictBitmap, true, nullptr, red));
  // The same pointer, not an equal picture: the viewer shares the graphic with the value and must
  // not delete it on its own, or it would be deleted twice.
  EXPECT_EQ(viewer->Graphic, red);
  // Detached, the caller owns value and graphic; the viewer starts empty.
  std::unique_ptr<TBlob> taken(viewer->DetachBlob());
  // Detaching leaves a new empty value in the viewer rather than a null pointer, which is why Blob
  // can be used directly in the lines below.
  EXPECT_EQ(taken->Picture, red);
  EXPECT_EQ(viewer->Graphic, nullptr);
  EXPECT_EQ(viewer->Blob->Picture, nullptr);
  EXPECT_EQ(viewer->Blob->Format, 0);

  // A linked value: the viewer loads the file and owns what it loaded.
  std::string path = dir.File("BLAU.BMP");
  SaveBmp(path, Qt::blue);
  viewer->SetBlob(new TBlob(pictBitmap, false, path.c_str(), nullptr));
  ASSERT_NE(viewer->Graphic, nullptr);
  // The value itself holds only the path. The graphic belongs to the viewer alone, which has to
  // free it when another value comes.
  EXPECT_EQ(viewer->Blob->Picture, nullptr);
  EXPECT_EQ(viewer->Graphic->GetWidth(), 4);

  // A new graphic becomes the value's: embedded, of its type, no path.
  viewer->SetGraphic(Solid(2, 2, Qt::green));
  // From here the graphic is the value's again, although the viewer owned the one before it.
  // Ownership therefore changes with the kind of value and not with the viewer.
  EXPECT_EQ(viewer->Blob->Picture, viewer->Graphic);
  EXPECT_EQ(viewer->Blob->Format, pictBitmap);
  EXPECT_TRUE(viewer->Blob->Embedded);
  EXPECT_FALSE(viewer->Blob->HasPath());
  viewer->CmDelete();
  EXPECT_EQ(viewer->Blob->Picture, nullptr);
  EXPECT_EQ(viewer->Blob->Format, 0);
  viewer->SetBlob(nullptr);
  EXPECT_EQ(viewer->Graphic, nullptr);
}

TEST_F(ZemPictureViewerTest, ImportEmbedsOrLinks) {
  std::string path = dir.File("ROT.BMP");
  SaveBmp(path, Qt::red);
  struct Case {
    int choice;
    bool embedded;
  } cases[] = {{0, true}, {1, false}};
  for (const Case& c : cases) {
    // Each round starts empty and unmodified, so the graphic and the flag checked below must come
    // from this import.
    viewer->SetBlob(nullptr);
    viewer->Modified = false;
    Import(path, c.choice);
    ASSERT_NE(viewer->Graphic, nullptr);
    // Unlike a linked value set with SetBlob, an imported one holds the graphic itself even when
    // it is only linked. The path is kept in both cases, and Embedded alone tells them apart.
    EXPECT_EQ(viewer->Blob->Picture, viewer->Graphic);
    EXPECT_EQ(viewer->Blob->Format, pictBitmap);
    EXPECT_EQ(viewer->Blob->Path, path);
    EXPECT_EQ(viewer->Blob->Embedded, c.embedded);
    EXPECT_TRUE(viewer->Modified);
  }
  // Cancelled options change nothing.
  viewer->SetBlob(nullptr);
  viewer->Modified = false;
  Import(path, -1);
  EXPECT_EQ(viewer->Graphic, nullptr);
  EXPECT_FALSE(viewer->Modified);

  // A file of no known type: the message, and the value holds the path.
  std::string text = dir.File("NOTIZ.TXT");
  test::WriteFile(text, "abc");
  // Modified is still false from the cancelled import, so the true expected below comes from this
  // call, even though no graphic could be shown.
  Import(text, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Dieser Dateityp kann nicht angezeigt werden.");
  EXPECT_EQ(boxes[0].caption, "Bild/Klang einlesen");
  EXPECT_EQ(viewer->Graphic, nullptr);
  EXPECT_EQ(viewer->Blob->Path, text);
  EXPECT_TRUE(viewer->Modified);
}

TEST_F(ZemPictureViewerTest, CopyAndLinkCopiesExactlyTheChosenFile) {
  std::string pictures = dir.File("bilder");
  ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
  // The directory is taken up by the next import with kImportCopyAndLink; it belongs to the
  // process, and TearDown resets it.
  SetPictureCopyDirectory(pictures.c_str());
  std::string elsewhere = dir.File("quelle");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  // Names that a pattern would take for more than one file.
  for (const char* name : {"A*.BMP", "A?.BMP", "AB.BMP", "AX.BMP"})
    SaveBmp(elsewhere + "/" + name, Qt::green);
  // Read as patterns, either name would match all four files in the source directory. The list
  // gathered afterwards must hold just the two that were imported.
  for (const char* name : {"A*.BMP", "A?.BMP"}) {
    Import(elsewhere + "/" + name, kImportCopyAndLink);
    // The link points to the copy and not to the file chosen, so the value stays good when the
    // original is moved.
    EXPECT_EQ(viewer->Blob->Path, pictures + "/" + name);
    EXPECT_FALSE(viewer->Blob->Embedded);
    ASSERT_NE(viewer->Graphic, nullptr);
  }
  std::vector<std::string> copied;
  for (const char* name : {"A*.BMP", "A?.BMP", "AB.BMP", "AX.BMP"}) {
    struct stat st;
    if (stat((pictures + "/" + name).c_str(), &st) == 0) copied.push_back(name);
  }
  EXPECT_EQ(copied, (std::vector<std::string>{"A*.BMP", "A?.BMP"}));

  // A file already in the directory is linked where it is.
  std::string inside = pictures + "/DRIN.BMP";
  SaveBmp(inside, Qt::blue);
  struct stat before;
  ASSERT_EQ(stat(inside.c_str(), &before), 0);
  // Copying the file onto itself could empty it before it is read. The same inode and size before
  // and after show that it was neither replaced nor cut short.
  Import(inside, kImportCopyAndLink);
  EXPECT_EQ(viewer->Blob->Path, inside);
  struct stat after;
  ASSERT_EQ(stat(inside.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_TRUE(boxes.empty());

  // A directory that cannot take the copy: the message, nothing changes.
  SetPictureCopyDirectory(dir.File("fehlt").c_str());
  viewer->Modified = false;
  Import(elsewhere + "/AB.BMP", kImportCopyAndLink);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Die Datei \"" + elsewhere +
                               "/AB.BMP\" kann nicht in das Bildverzeichnis \"" +
                               dir.File("fehlt") +
                               "\" kopiert werden.\r\nDie Datei oder ihr Verzeichnis ist nicht "
                               "vorhanden.");
  EXPECT_EQ(boxes[0].caption, "Bild/Klang einlesen");
  // Still the link of the import before: the copy is made first, and the value changes only when
  // that has worked.
  EXPECT_EQ(viewer->Blob->Path, inside);
  EXPECT_FALSE(viewer->Modified);
}

TEST_F(ZemPictureViewerTest, ExportWritesThePictureShown) {
  // Without a stored value: the message, and a file of that name stays as
  // it was.
  EXPECT_EQ(Export(), "");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Im gespeicherten Datensatz enth\xE4lt das Feld kein Bild und keinen Klang.");
  EXPECT_EQ(boxes[0].caption, "Bild exportieren");
  boxes.clear();
  const std::string kept = dir.File("ALT.BMP");
  test::WriteFile(kept, "alt");
  // With no value stored the call returns -2 before it touches the target. Opening the file first
  // would already have emptied it.
  EXPECT_EQ(viewer->ExportTo(kept.c_str()), -2);
  EXPECT_EQ(test::ReadFile(kept), "alt");

  // An embedded picture: its stored bytes.
  TkrGraphic* stored = Solid(6, 4, Qt::red);
  // The expected bytes are taken from the graphic itself, before it passes to the value.
  test::MemStream bytes;
  stored->Write(bytes);
  TBlob value(pictBitmap, true, nullptr, stored);
  Post(&value);
  // GetBlob hands out a value that the receiver owns; SetBlob takes it over for the viewer.
  viewer->SetBlob(source->GetBlob("Bild"));
  EXPECT_EQ(Export(), Bytes2String(bytes.Contents()));
  // A new one pasted and not yet posted: the one shown, also once it is
  // the record's pending value.
  QImage image(9, 9, QImage::Format_RGB32);
  image.fill(Qt::green);
  QGuiApplication::clipboard()->setImage(image);
  viewer->CmPaste();
  ASSERT_TRUE(viewer->Modified);
  test::MemStream pasted;
  viewer->Blob->Picture->Write(pasted);
  // If both pictures gave the same bytes, the next check could not tell the pasted one from the
  // stored one.
  EXPECT_NE(Bytes2String(pasted.Contents()), Bytes2String(bytes.Contents()));
  EXPECT_EQ(Export(), Bytes2String(pasted.Contents()));
  // The value is now pending in the record but not posted, and Modified no longer points to it.
  // The export must still find the picture shown and not fall back on the posted one.
  source->SetBlobObject("Bild", viewer->Blob);
  viewer->Modified = false;
  EXPECT_EQ(Export(), Bytes2String(pasted.Contents()));
  // The pending value is withdrawn before the import below replaces the one the viewer holds.
  source->SetBlobObject("Bild", nullptr);
  // One read in from a file: the file's bytes.
  std::string read = dir.File("GELB.BMP");
  SaveBmp(read, Qt::yellow);
  Import(read, kImportEmbed);
  ASSERT_TRUE(viewer->Modified);
  // Compared with the file and not with a newly written graphic: an import that embeds must still
  // give back the same bytes it read.
  EXPECT_EQ(Export(), test::ReadFile(read));
  EXPECT_TRUE(boxes.empty());

  // A linked picture: the file's bytes.
  std::string path = dir.File("BLAU.BMP");
  SaveBmp(path, Qt::blue);
  TBlob linked(pictBitmap, false, path.c_str(), nullptr);
  Post(&linked);
  viewer->SetBlob(source->GetBlob("Bild"));
  // Still set by the import of GELB.BMP; without this the viewer would count the linked picture as
  // a change.
  viewer->Modified = false;
  EXPECT_EQ(Export(), test::ReadFile(path));

  // Targets that cannot take the picture: the message names the file and
  // why; nothing half written stays.
  struct Target {
    std::string path;
    std::string text;
  } targets[] = {
      {dir.File("fehlt/x.bmp"),
       "kann nicht angelegt werden.\r\nDie Datei oder ihr Verzeichnis ist "
       "nicht vorhanden."},
      {dir.path(), "kann nicht angelegt werden.\r\nDer Name bezeichnet ein Verzeichnis."},
      {"/dev/full",
       "kann nicht vollst\xE4ndig geschrieben werden.\r\nAuf dem Datentr\xE4ger ist "
       "kein Platz mehr."},
  };
  // The three paths fail at different steps. The first two cannot be created at all; /dev/full can
  // be opened, but each write to it fails for lack of space, which is why its message speaks of
  // incomplete writing.
  for (const Target& t : targets) {
    boxes.clear();
    zem::ui::DialogAnswer answer;
    answer.text = t.path;
    zem::ui::QueueDialogAnswer(answer);
    viewer->CmExport();
    ASSERT_EQ(boxes.size(), 1u) << t.path;
    // The path is part of the expected text, so a message that names another file fails as well.
    EXPECT_EQ(boxes[0].text, "Die Datei \"" + t.path + "\" " + t.text);
  }
}

// A file that cannot be read is refused with its name and why; the value
// and the stored record keep the picture they held.
TEST_F(ZemPictureViewerTest, AnUnreadableFileIsRefusedAndTheValueKeepsItsPicture) {
  // Its width of 6 is what the last check of the test looks for in the record.
  TBlob stored(pictBitmap, true, nullptr, Solid(6, 4, Qt::red));
  Post(&stored);
  test::Bytes huge;  // a BMP whose header claims 65535 x 65535 at 24 bits
  // At three bytes a pixel the claimed size comes to about 12.9 billion bytes, more than 32 bits
  // can count. The size must be refused from the header, before memory is asked for.
  test::Put16(huge, 0x4D42);
  test::Put32(huge, 70);
  test::Put32(huge, 0);
  test::Put32(huge, 54);
  for (uint32_t v : {40u, 65535u, 65535u}) test::Put32(huge, v);
  test::Put16(huge, 1);
  test::Put16(huge, 24);
  for (int i = 0; i < 6; ++i) test::Put32(huge, 0);
  test::Put32(huge, 0x00FFFFFF);
  // A JPEG whose frame claims 65000 x 65000 pixels in three components.
  const std::string hugeJpeg(
      "\xFF\xD8"
      "\xFF\xC0\x00\x11\x08\xFD\xE8\xFD\xE8\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00"
      "\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00",
      35);
  // Each row gives a file, its contents and the reason expected in the message. The ending decides
  // which format is looked for, so plain text in TEXT.GIF is refused as no GIF. The lengths 35 and
  // 8 are given because the data contain zero bytes, at which a C string would end.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"KAPUTT.GIF", std::string("GIF89a\x10\x00", 8),
       "Die Datei ist unvollst\xE4ndig oder besch\xE4"
       "digt."},
      {"RIESIG.BMP", Bytes2String(huge),
       "Das Bild ist zu gro\xDF, um es in den Speicher zu laden."},
      {"TEXT.GIF", "Das ist kein Bild.", "Die Datei enth\xE4lt kein Bild im Format GIF."},
      {"RIESIG.JPG", hugeJpeg, "Das Bild ist zu gro\xDF, um es in den Speicher zu laden."},
      {"FOTO.JPG", "\xFF\xD8\xFF\xE0 kein JPEG",
       "Die Bilddaten sind besch\xE4"
       "digt oder k\xF6nnen nicht gelesen werden."},
      {"STUMM.WAV", "RIFFxxxxTEXTfmt kein Klang",
       "Die Datei enth\xE4lt keinen Klang im Format WAV."},
      {"LEER.BMP", "", "Die Datei ist leer."},
      {"FEHLT.BMP", "", "Die Datei oder ihr Verzeichnis ist nicht vorhanden."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    // LEER.BMP and FEHLT.BMP have the same contents in the table; they differ in that the second
    // is not written, which leads to another reason.
    if (std::string(c.name) != "FEHLT.BMP") test::WriteFile(path, c.bytes);
    // Each round takes a new value from the record, so what one refused file might have changed
    // does not carry over.
    viewer->SetBlob(source->GetBlob("Bild"));
    TkrGraphic* shown = viewer->Graphic;
    ASSERT_NE(shown, nullptr);
    viewer->Modified = false;
    boxes.clear();
    zem::ui::DialogAnswer answer;
    answer.text = path;
    // Only the file dialog gets an answer. Should the storage options open all the same, nothing
    // would close them and the time limit would fail the test.
    zem::ui::QueueDialogAnswer(answer);
    // Refused before the storage choice is asked for.
    ASSERT_TRUE(test::RunWithTimeout([&] { viewer->CmImport(); }, 5000));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Die Datei \"" + path + "\" kann nicht eingelesen werden.\r\n" + c.reason);
    EXPECT_EQ(boxes[0].caption, "Bild/Klang einlesen");
    EXPECT_FALSE(viewer->Modified);
    // The pointer is compared, so even a picture loaded again with the same contents would count
    // as a change.
    EXPECT_EQ(viewer->Graphic, shown);
    EXPECT_EQ(viewer->Blob->Format, pictBitmap);
    EXPECT_FALSE(viewer->Blob->HasPath());
  }
  // Read from the source once more, because the viewer's value alone would not show that the
  // record was left as it was.
  std::unique_ptr<TBlob> kept(source->GetBlob("Bild"));
  ASSERT_NE(kept->Picture, nullptr);
  EXPECT_EQ(kept->Picture->GetWidth(), 6);
}

TEST_F(ZemPictureViewerTest, DoubleClickShowsPicturesFullScreenAndPlaysSounds) {
  // Nothing without a graphic.
  QTest::mouseDClick(viewer.get(), Qt::LeftButton);
  EXPECT_TRUE(sound.Played.empty());

  test::MemStream wmf(Wmf());
  viewer->SetBlob(new TBlob(pictWMF, true, nullptr, LoadGraphicFromStream(wmf, pictWMF)));
  QTest::mouseDClick(viewer.get(), Qt::LeftButton);
  TScreenViewer* screen = nullptr;
  // The full-screen window is made as a child of the viewer, so it is found among its children.
  for (QObject* child : viewer->children())
    if (auto* s = dynamic_cast<TScreenViewer*>(child)) screen = s;
  ASSERT_NE(screen, nullptr);
  // Both windows show the same graphic and not a copy. The screen is therefore closed before the
  // next SetBlob replaces the value that owns it.
  EXPECT_EQ(screen->Graphic, viewer->Graphic);
  screen->close();

  test::Bytes wave = test::MakeWav(1, 8, test::Bytes(40, 0x80));
  std::string path = dir.File("TON.WAV");
  test::WriteFile(path, Bytes2String(wave));
  // Linked: played from its file.
  viewer->SetBlob(new TBlob(pictSound, false, path.c_str(), nullptr));
  QTest::mouseDClick(viewer.get(), Qt::LeftButton);
  // Embedded: played from memory.
  test::MemStream stream(wave);
  viewer->SetBlob(new TBlob(pictSound, true, nullptr, LoadGraphicFromStream(stream, pictSound)));
  ASSERT_NE(viewer->Graphic, nullptr);
  viewer->EvCommand(CM_PICTURE_PLAY);
  // The linked sound was started by double click and the embedded one by command; both ways must
  // give the output the same bytes, those of the file.
  ASSERT_EQ(sound.Played.size(), 2u);
  EXPECT_EQ(sound.Played[0], wave);
  EXPECT_EQ(sound.Played[1], wave);
  EXPECT_TRUE(boxes.empty());

  // A linked sound whose file is gone cannot be played.
  viewer->SetBlob(new TBlob(pictSound, false, dir.File("WEG.WAV").c_str(), nullptr));
  // A linked sound gets its graphic even when the file is missing, so the command stays available
  // and the failure shows only on playing.
  ASSERT_NE(viewer->Graphic, nullptr);
  viewer->PlayOrShow();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Klang kann nicht abgespielt werden.");
  EXPECT_EQ(boxes[0].caption, "Klang abspielen");
  // The failed attempt must not reach the output: the count stays at the two sounds played before.
  EXPECT_EQ(sound.Played.size(), 2u);
}

TEST_F(ZemPictureViewerTest, InformationShowsKindAndSource) {
  std::string path = dir.File("BLAU.BMP");
  SaveBmp(path, Qt::blue);
  struct Case {
    TBlob* blob;
    std::string source;
  } cases[] = {{new TBlob(pictBitmap, true, nullptr, Solid(2, 2, Qt::red)), "Eingebettet"},
               {new TBlob(pictBitmap, false, path.c_str(), nullptr), path}};
  for (Case& c : cases) {
    // Passes the value to the viewer, which frees it; the table keeps only a pointer that is not
    // used again.
    viewer->SetBlob(c.blob);
    std::string caption, kind, shown;
    bool readOnly = false;
    test::WhenModalShown([&](QWidget* window) {
      auto* dialog = dynamic_cast<zem::ui::Dialog*>(window);
      ASSERT_NE(dialog, nullptr);
      // All texts are read before CmOk, since the dialog is gone once the modal call returns.
      caption = dialog->windowTitle().toStdString();
      kind = dialog->GetDlgItemText(200);
      shown = dialog->GetDlgItemText(201);
      auto* edit = qobject_cast<QLineEdit*>(dialog->Control(201));
      // A control that is missing or no line edit leaves false here, so the check after the dialog
      // fails instead of a null pointer being used.
      readOnly = edit && edit->isReadOnly();
      dialog->CmOk();
    });
    ASSERT_TRUE(test::RunWithTimeout([&] { viewer->EvCommand(CM_PICTURE_INFO); }, 5000));
    EXPECT_EQ(caption, "Information zum Bild/Klang");
    EXPECT_EQ(kind, GetPictureTypeName(pictBitmap));
    // For an embedded picture the source is the word "Eingebettet", for a linked one the path of
    // its file.
    EXPECT_EQ(shown, c.source);
    EXPECT_TRUE(readOnly);
  }
}

// The picture control of a dialog that holds a metafile: taking its data
// fails with "Wrong Type" at the dialog, which stays open; the program goes
// on and a bitmap is then taken.
TEST(OpenPictureDlgTransfer, WrongTypeIsShownAndTheDialogStaysOpen) {
  std::vector<zem::ui::MessageBoxRequest> boxes;
  // This test has no fixture, so it installs the responder itself and must take it away again at
  // the end, because the lambda refers to the local list.
  zem::ui::SetMessageBoxResponder([&](const zem::ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return zem::ui::IDOK;
  });
  TOpenPictureDlg dialog(nullptr);
  TkrDib* buffer = nullptr;
  // The dialog is given the address of the pointer and fills it when its data are taken, which is
  // why buffer has to outlive the dialog's run.
  dialog.SetPictureBuffer(&buffer);
  int result = -1;
  // Both attempts run inside one modal session: the first CmOk meets the metafile and is refused,
  // the second finds a bitmap and ends Execute with IDOK.
  test::WhenModalShown([&](QWidget*) {
    test::MemStream wmf(Wmf());
    auto* picture = new TkrPicture;
    picture->SetGraphic(LoadGraphicFromStream(wmf, pictWMF));
    dialog.PictureControl()->SetPicture(picture);
    dialog.CmOk();
    // Checked between the two attempts; after the second CmOk the dialog is closed either way.
    EXPECT_TRUE(dialog.isVisible());
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    dialog.PictureControl()->SetDib(ImageToDib(image).release());
    dialog.CmOk();
  });
  ASSERT_TRUE(test::RunWithTimeout([&] { result = dialog.Execute(); }, 5000));
  EXPECT_EQ(result, zem::ui::IDOK);
  // Exactly one box: the refused metafile gave it, and taking the bitmap adds none.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Wrong Type");
  ASSERT_NE(buffer, nullptr);
  // The width of 3 is that of the blue bitmap set second, so nothing of the metafile was passed
  // on.
  EXPECT_EQ(buffer->Width(), 3);
  // The bitmap delivered belongs to the caller and not to the dialog.
  delete buffer;
  zem::ui::SetMessageBoxResponder({});
}

}  // namespace
}  // namespace cvn
