// The field editors of a data window over a table with a memo and a picture
// column: the memo button's MDI editor (navigation, closing, the pending
// value, where the next one opens, the save flag), the picture editor (its
// commands by edit state, its size, printing) and the inline memo control
// (colours, deferred loading, posting, F6).
#include "runtime/datawin/fldedit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "include/zemcore.h"
#include "platform/ui/controls.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/datawin/memoedit.h"
#include "runtime/datawin/winbtn.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krrichedit.h"
#include "runtime/krlib/win/krstatus.h"
#include "runtime/reports/win/spooler.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

// Hands its text to a data source as a memo. The text passes through TFormattedText first, so the
// stream gets the form that class saves; false leaves the characters unconverted.
class Memo : public TDataSource::IMemoView {
 public:
  explicit Memo(std::string text) : text_(std::move(text)) {}
  void WriteMemo(TkrStream& stream) override {
    TFormattedText(text_.c_str(), 80).SaveToStream(stream, false);
  }

 private:
  std::string text_;
};

// Reads the memo of the current record as the source sees it now, so a pending, unposted text
// shows up here too. GetMemoText hands over a new object, which the unique_ptr frees.
std::string MemoText(TDataSource& source) {
  std::unique_ptr<TFormattedText> text(source.GetMemoText("Notiz"));
  TMemStream stream(256, 256);
  text->SaveToStream(stream, false);
  std::string bytes(size_t(stream.Size), '\0');
  stream.Seek(0);
  stream.Read(bytes.data(), stream.Size);
  return bytes;
}

// Print services whose dialog prints into a PDF file.
class PdfServices : public TReportPrintServices {
 public:
  // Returns true at once, as a confirmed dialog would, so printing runs unattended. Destination 3
  // is the file output; format picks its kind, 1 for the PDF and 4 for the HTML page that
  // PictureEditor asks for.
  bool ExecutePrintDialog(QWidget*, TkrPrinter*, TPrintDestination& destination, const char*,
                          const char*) override {
    destination.Destination = 3;
    destination.Format = format;
    CopyStringBounded(destination.FileName, file.c_str(), 260);
    return true;
  }
  std::string file;
  int16_t format = 1;
};

// NOTIZEN (Name, Notiz, Bild) with three records, the first with a picture,
// in a data window whose form has a memo button and an inline memo on the
// same column and a picture button.
class FieldEditorTest : public ::testing::Test {
 protected:
  // Builds the table, then the form over it, then the windows around the form, since each layer
  // takes the one before it. gtest runs TearDown even when an assertion stops this half way, so
  // TearDown has to cope with missing parts.
  void SetUp() override {
    SetDisplayResolution(96, 96);
    // Field numbers start at 1, so number n reads entry n - 1: field 2 becomes Notiz of type 7,
    // with size 0.
    auto fill = [](int16_t n, ZemFieldSpec* spec, int32_t) -> int16_t {
      static const char* names[] = {"Name", "Notiz", "Bild"};
      static const int16_t types[] = {1, 7, 11};
      std::strcpy(spec->name, names[n - 1]);
      spec->type = types[n - 1];
      spec->size = n == 1 ? 20 : 0;
      return 0;
    };
    std::string path = dir.File("NOTIZEN.DAT");
    ASSERT_EQ(ZemRltnCreate(path.c_str(), "", 0, 2, 3, fill, 0, 0), 0);
    relation = ZemRltnOpen(path.c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    {
      TZemDataSource filling{uint8_t(relation)};
      char msg[256];
      for (const char* text : {"Erste Notiz", "Zweite Notiz", "Dritte"}) {
        // The memo outlives the Post below, so the source may stream it as late as that.
        Memo memo(text);
        ASSERT_EQ(filling.Append(), 0);
        ASSERT_EQ(filling.SetStr("Name", text, msg, 255), 0);
        filling.SetMemoObject("Notiz", &memo);
        ASSERT_EQ(filling.Post(), 0);
      }
      QImage red(60, 40, QImage::Format_RGB32);
      red.fill(Qt::red);
      TBlob picture(1, true, nullptr, new TkrDibGraphic(ImageToDib(red).release(), 1));
      ASSERT_GE(filling.MoveTo(kMoveFirst), 0);
      ASSERT_EQ(filling.Edit(), 0);
      filling.SetBlobObject("Bild", &picture);
      ASSERT_EQ(filling.Post(), 0);
    }
    SetPrintServices(&services);
    services.file = dir.File("druck.pdf");
    source = new TZemDataSource(uint8_t(relation));
    auto* form = new TZemMask(1, source);
    auto* name = new TInputField(nullptr, 0, ikText, TRect{100, 100, 600, 160}, "Name");
    form->InsertElement(0, -1, name);
    // The last argument decides the control: 2 gives a button that opens a window, 0 below gives
    // an edit inside the form. The casts further down depend on it.
    memoField = new TMemoField(nullptr, TRect{100, 200, 600, 260}, "Notiz", 2);
    form->InsertElement(0, -1, memoField);
    inlineField = new TMemoField(nullptr, TRect{100, 300, 600, 500}, "Notiz", 0);
    form->InsertElement(0, -1, inlineField);
    pictureField = new TPictureField(nullptr, 2, TRect{700, 100, 900, 160}, "Bild");
    // Not 0, so PictureEditor can tell that the viewer's display mode of 0 is not taken from the
    // field.
    pictureField->DrawMode = 2;
    form->InsertElement(0, -1, pictureField);
    form->PreparePages();
    view = new TMaskDlg(nullptr, kMaskTemplate, "NOTIZEN.Notizen", source, form, true);
    data = new TDataFrame(nullptr, view);
    client = new TkrMdiClient;
    frame = std::make_unique<TkrMdiFrame>("Rahmen", 0, client);
    frame->resize(900, 700);
    frame->show();
    child = new TDataMdiFrame(client, "Notizen", "NOTIZEN.Notizen", kDataWindowType, data);
    child->resize(700, 600);
    client->CreateMdiChild(child);
    client->setActiveSubWindow(child);
    data->Activate();
    view->RefreshLayout();
    test::ProcessEventsFor(10);
    button = dynamic_cast<TMemoButton*>(view->FindControlOfElement(memoField));
    memoEdit = dynamic_cast<TMemoEdit*>(view->FindControlOfElement(inlineField));
    imageButton = dynamic_cast<TImageButton*>(view->FindControlOfElement(pictureField));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(memoEdit, nullptr);
    ASSERT_NE(imageButton, nullptr);
    // Answers a message box with OK at once; a real one would wait for a user and hang the run.
    zem::ui::SetMessageBoxResponder(
        [](const zem::ui::MessageBoxRequest&) { return zem::ui::IDOK; });
  }
  // The windows go first, as their source still works on the relation, which is closed after them.
  // If SetUp could not open it, relation is not positive and there is nothing to close.
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    frame.reset();
    test::ProcessEventsFor(5);
    if (relation > 0) ZemRltnClose(relation);
    ZemGetLastError(nullptr, 0);
    SetDisplayResolution(0, 0);
    SetPrintServices(nullptr);
  }
  // Lets the events run that bring the window up, then returns the editor the button holds;
  // callers check it for null.
  TMemoEditor* Open() {
    button->Click();
    test::ProcessEventsFor(5);
    return button->GetMemoEditor();
  }
  // Call it while the editor is open; after closing, the button has none to ask.
  std::string EditorText() { return button->GetMemoEditor()->GetEdit()->GetText(); }

  test::TempDir dir;
  int8_t relation = 0;
  TZemDataSource* source;
  TMemoField* memoField;
  TMemoField* inlineField;
  TMaskDlg* view;
  TDataFrame* data;
  TkrMdiClient* client;
  // Resetting this takes the window tree down, so the raw pointers to windows and controls must
  // not be used afterwards.
  std::unique_ptr<TkrMdiFrame> frame;
  TDataMdiFrame* child;
  TMemoButton* button;
  TMemoEdit* memoEdit;
  TPictureField* pictureField;
  TImageButton* imageButton;
  PdfServices services;
};

TEST_F(FieldEditorTest, MemoEditorFollowsTheDataWindow) {
  TMemoEditor* editor = Open();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetTypeId(), kMemoEditorWindowType);
  EXPECT_EQ(zem::ui::FromQString(editor->windowTitle()), "Texteditor - Notiz");
  EXPECT_EQ(EditorText(), "Erste Notiz");
  // Browsing: the memo is read-only.
  EXPECT_TRUE(editor->GetEdit()->IsReadOnly());

  // The command goes to the editor, but the record moves in the data window's source, and the
  // editor follows with the text of the new record.
  editor->EvCommand(CM_EDITOR_NEXT);
  EXPECT_EQ(source->GetRecNo(), 2);
  EXPECT_EQ(EditorText(), "Zweite Notiz");
  editor->EvCommand(CM_EDITOR_FIRST);
  EXPECT_EQ(source->GetRecNo(), 1);

  // A second click brings the same editor forward.
  button->Click();
  EXPECT_EQ(button->GetMemoEditor(), editor);

  // 11107 closes it; closing never asks.
  editor->EvCommand(CM_EDITOR_BACK);
  test::ProcessEventsFor(10);
  EXPECT_EQ(button->GetEditor(), nullptr);
  EXPECT_EQ(client->subWindowList().size(), 1);
}

TEST_F(FieldEditorTest, ClosedEditorLeavesTheChangePendingUntilPostOrCancel) {
  // The discarding round has to come first: it expects the stored text to be still "Erste Notiz",
  // which the saving round overwrites.
  for (bool save : {false, true}) {
    SCOPED_TRACE(save);
    ASSERT_TRUE(view->SetEditMode(true));
    TMemoEditor* editor = Open();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->GetEdit()->IsReadOnly());
    button->CanActivate();
    EXPECT_EQ(view->GetCurrentControl(), button);
    editor->GetEdit()->SetText("Neu\r\ngeschrieben");
    // SetText stands in for typing, so the modified flag is set by hand; the button reports its
    // editor's flag as its own.
    editor->GetEdit()->SetModified(true);
    EXPECT_TRUE(button->IsModified());
    editor->close();
    test::ProcessEventsFor(10);
    EXPECT_EQ(button->GetEditor(), nullptr);
    // The closing editor leaves its text with the form element, which is now what the source holds
    // for the column. Reading the memo therefore gives the new text before anything is posted.
    EXPECT_TRUE(source->IsMemoObject("Notiz", memoField));
    EXPECT_EQ(MemoText(*source), "Neu\r\ngeschrieben");
    ASSERT_TRUE(view->FinishEdit(save));
    EXPECT_EQ(MemoText(*source), save ? "Neu\r\ngeschrieben" : "Erste Notiz");
    ASSERT_TRUE(view->SetEditMode(false));
  }
}

TEST_F(FieldEditorTest, NextEditorOpensWhereTheLastClosed) {
  TMemoEditor* editor = Open();
  ASSERT_NE(editor, nullptr);
  editor->setGeometry(30, 40, 320, 210);
  editor->close();
  test::ProcessEventsFor(10);
  // Remembered holds edges, not a size: bottom is top plus height, 40 + 210 = 250, one more than
  // QRect::bottom() would give.
  EXPECT_EQ(button->Remembered.left, 30);
  EXPECT_EQ(button->Remembered.bottom, 250);
  editor = Open();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->geometry(), QRect(30, 40, 320, 210));
}

TEST_F(FieldEditorTest, SaveFlagOfTheField) {
  for (uint8_t flag : {uint8_t(1), uint8_t(0)}) {
    memoField->SaveToFile = flag;
    TMemoEditor* editor = Open();
    ASSERT_NE(editor, nullptr);
    zem::ui::CommandEnabler enabler(CM_SAVETEXTFILE);
    editor->EvCommandEnable(enabler);
    EXPECT_EQ(enabler.Enabled(), flag != 0);
    editor->close();
    test::ProcessEventsFor(10);
  }
}

TEST_F(FieldEditorTest, InlineMemo) {
  TZemMemoEditor* editor = memoEdit->GetEditor();
  EXPECT_STREQ(memoEdit->GetClassName(), "x&qMemoEdit");
  EXPECT_EQ(editor->GetText(), "Erste Notiz");
  EXPECT_TRUE(editor->IsReadOnly());
  // The element's colour is packed with red in the lowest byte, then green, then blue, so 0x0000FF
  // would be pure red. Qt wants the three apart.
  const QColor elementBack(int(inlineField->GetBackColor() & 0xFF),
                           int((inlineField->GetBackColor() >> 8) & 0xFF),
                           int((inlineField->GetBackColor() >> 16) & 0xFF));

  // Shown and hidden again without a refresh: the text stays loaded.
  memoEdit->Show(false, false);
  memoEdit->Show(true, false);
  EXPECT_EQ(editor->GetText(), "Erste Notiz");
  // Hidden over a record change it loads when shown.
  memoEdit->Show(false, false);
  // -3 steps forward here, as the text after showing is the second record's. The hidden control
  // skips the reload, so until then it has the first one's.
  view->GotoRecord(-3);
  EXPECT_EQ(editor->GetText(), "Erste Notiz");
  memoEdit->Show(true, false);
  EXPECT_EQ(editor->GetText(), "Zweite Notiz");

  // Colours on entering and leaving while editing.
  ASSERT_TRUE(view->SetEditMode(true));
  EXPECT_FALSE(editor->IsReadOnly());
  memoEdit->Enter();
  EXPECT_EQ(editor->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(editor->palette().color(QPalette::Text), QColor(Qt::black));
  editor->SetText("Im Formular");
  editor->SetModified(true);
  // Leave(true) hands the edited text over without posting it. The source now holds the control
  // itself as the memo object, where the memo button leaves its form element.
  EXPECT_TRUE(memoEdit->Leave(true));
  EXPECT_EQ(editor->palette().color(QPalette::Base), elementBack);
  EXPECT_TRUE(source->IsMemoObject("Notiz", memoEdit));
  // The post takes the text from the control.
  ASSERT_TRUE(view->FinishEdit(true));
  EXPECT_EQ(MemoText(*source), "Im Formular");
}

// While the record is not edited both memo editors show the button face and
// refuse typing with a beep and the reason in the status bar; in edit mode
// they look and act as edits.
TEST_F(FieldEditorTest, AReadOnlyMemoLooksReadOnlyAndSaysWhyItRefusesTyping) {
  int beeps = 0;
  zem::ui::SetBeepHook([&beeps](int) { ++beeps; });
  TMemoEditor* window = Open();
  ASSERT_NE(window, nullptr);
  // Each names what switches editing on where the user is: the editor has
  // no key of its own for it.
  struct Case {
    const char* name;
    TkrRichEdit* edit;
    QWidget* activate;
    // The expected texts are single-byte strings: E4 is "ä" and C4 is "Ä".
    const char* reason;
  } cases[] = {{"memo editor", window->GetEdit(), window,
                "Der Datensatz wird nicht editiert: \"Datens\xE4tze \xE4ndern\" im Fenster des "
                "Datensatzes schaltet das Editieren ein."},
               {"inline memo", memoEdit->GetEditor(), child,
                "Der Datensatz wird nicht editiert: \"Datens\xE4tze \xE4ndern\" (Strg+\xC4) "
                "schaltet das Editieren ein."}};
  const QColor face = QApplication::palette().color(QPalette::Button);
  const QColor base = QApplication::palette().color(QPalette::Base);
  // If the two colours were the same, the background checks below would prove nothing.
  ASSERT_NE(face, base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reason appears in the status bar of the MDI client, so the window that holds the edit is
    // made active first; for the inline memo that is the data window.
    client->setActiveSubWindow(static_cast<QMdiSubWindow*>(c.activate));
    test::ProcessEventsFor(10);
    TkrStatusBar* bar = client->GetStatusBar();
    ASSERT_NE(bar, nullptr);
    // Emptied so that a text left by the case before cannot pass for this one's.
    bar->SetHintText("");
    std::string before = c.edit->GetText();
    EXPECT_TRUE(c.edit->IsReadOnly());
    EXPECT_EQ(c.edit->palette().color(QPalette::Base), face);
    beeps = 0;
    QTest::keyClicks(c.edit, "xy");
    QTest::keyClick(c.edit, Qt::Key_Backspace);
    EXPECT_EQ(c.edit->GetText(), before);
    // One beep for a refused key: x, y and Backspace make three, so deleting counts as typing.
    EXPECT_EQ(beeps, 3);
    EXPECT_EQ(bar->MessageArea()->Text(), c.reason);
    // Moving the caret is no typing.
    bar->SetHintText("");
    QTest::keyClick(c.edit, Qt::Key_End);
    EXPECT_EQ(bar->MessageArea()->Text(), "");
  }
  ASSERT_TRUE(view->SetEditMode(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.edit->IsReadOnly());
    EXPECT_NE(c.edit->palette().color(QPalette::Base), face);
    beeps = 0;
    // With the caret at the end, the typed mark has to be the last character if it got in.
    c.edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(c.edit, "!");
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(c.edit->GetText().back(), '!');
  }
  ASSERT_TRUE(view->FinishEdit(false));
  zem::ui::SetBeepHook({});
}

TEST_F(FieldEditorTest, PictureEditor) {
  imageButton->Click();
  test::ProcessEventsFor(5);
  TImageEditor* editor = imageButton->GetImageEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetTypeId(), kPictureEditorWindowType);
  EXPECT_EQ(zem::ui::FromQString(editor->windowTitle()), "Bildfenster - NOTIZEN.Bild");
  TZemPictureViewer* viewer = editor->GetViewer();
  // At the picture's own size, whatever the form's draw mode.
  EXPECT_EQ(viewer->DisplayMode, 0);
  ASSERT_NE(viewer->Graphic, nullptr);

  auto enabled = [editor](int id) {
    zem::ui::CommandEnabler enabler(id);
    editor->EvCommandEnable(enabler);
    return enabler.Enabled();
  };
  const int editing[] = {CM_PICTURE_IMPORT, CM_PICTURE_CUT, CM_PICTURE_PASTE, CM_PICTURE_DELETE};
  for (int id : editing) EXPECT_FALSE(enabled(id)) << id;
  for (int id : {CM_EDITOR_NEXT, CM_EDITOR_BACK, CM_PICTURE_COPY}) EXPECT_TRUE(enabled(id)) << id;
  ASSERT_TRUE(view->SetEditMode(true));
  EXPECT_TRUE(enabled(CM_PICTURE_IMPORT));
  EXPECT_TRUE(enabled(CM_PICTURE_CUT));
  EXPECT_TRUE(enabled(CM_PICTURE_DELETE));
  ASSERT_TRUE(view->SetEditMode(false));

  // 11107 brings the data window forward and leaves the editor open.
  client->setActiveSubWindow(editor);
  editor->EvCommand(CM_EDITOR_BACK);
  EXPECT_EQ(client->activeSubWindow(), child);
  EXPECT_EQ(imageButton->GetEditor(), editor);

  // Printed: the title above the picture.
  if (test::HaveProgram("pdftotext") && test::HaveProgram("pdftoppm")) {
    editor->Print(0, "Bild eins");
    std::string text = test::ShellOutput("pdftotext '" + services.file + "' -");
    EXPECT_NE(text.find("Bild eins"), std::string::npos) << text;
    std::string png = dir.File("seite");
    // -singlefile keeps the page number out of the name, so the picture is found as seite.png.
    test::ShellOutput("pdftoppm -r 300 -png -singlefile '" + services.file + "' '" + png + "'");
    QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    // Rendering may blend the picture's edges, so clearly red pixels are counted, and a small
    // number is enough to show that the red picture was printed.
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x)
        if (QColor c = page.pixelColor(x, y); c.red() > 200 && c.green() < 80 && c.blue() < 80)
          ++red;
    EXPECT_GT(red, 50);
  }

  // Into an HTML page: the page names the picture, whose file lies beside it.
  {
    std::string pdf = services.file;
    services.format = 4;
    services.file = dir.File("bild.htm");
    editor->Print(0, "Bild eins");
    std::string page, names;
    // The exact names of the output are not assumed: files that start with bild and contain .htm
    // are read together as the page.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      names += name + " ";
      if (name.rfind("bild", 0) == 0 && name.find(".htm") != std::string::npos)
        page += test::ReadFile(entry.path().string());
    }
    SCOPED_TRACE(names);
    size_t img = page.find("<IMG");
    if (img == std::string::npos) img = page.find("<img");
    ASSERT_NE(img, std::string::npos) << page;
    size_t src = page.find("SRC=\"", img);
    if (src == std::string::npos) src = page.find("src=\"", img);
    ASSERT_NE(src, std::string::npos) << page;
    // src + 5 skips the five characters of SRC=" and the name runs up to the closing quote. It is
    // taken as relative, so it is looked for in the page's folder.
    std::string name = page.substr(src + 5, page.find('"', src + 5) - src - 5);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.File(name)))) << name;
    services.format = 1;
    services.file = pdf;
  }

  // Deleting while editing leaves the change pending after the editor
  // closed, until the record is posted.
  ASSERT_TRUE(view->SetEditMode(true));
  editor->EvCommand(CM_PICTURE_DELETE);
  EXPECT_TRUE(editor->IsModified());
  editor->close();
  test::ProcessEventsFor(10);
  EXPECT_EQ(imageButton->GetEditor(), nullptr);
  // The editor is gone, so the change has to live elsewhere: the field's Held keeps the blob, and
  // the source points at that same object until the post.
  ASSERT_NE(pictureField->Held, nullptr);
  EXPECT_TRUE(source->IsBlobObject("Bild", pictureField->Held));
  ASSERT_TRUE(view->FinishEdit(true));
  // After the post the record still gives a blob, but one without a picture.
  std::unique_ptr<TBlob> stored(source->GetBlob("Bild"));
  EXPECT_EQ(stored->Picture, nullptr);
}

TEST_F(FieldEditorTest, F6LeavesTheInlineMemo) {
  // The focus has to be in the memo first, otherwise the last check would hold without F6 doing
  // anything.
  ASSERT_TRUE(view->MoveFocus(kFocusHere, memoEdit->Window()));
  EXPECT_EQ(view->GetCurrentControl(), memoEdit);
  // The key goes to the rich edit inside the control, so it has to reach the form from there
  // instead of ending in the text.
  QTest::keyClick(memoEdit->GetEditor(), Qt::Key_F6);
  test::ProcessEventsFor(10);
  EXPECT_NE(view->GetCurrentControl(), memoEdit);
}

}  // namespace
}  // namespace cvn
