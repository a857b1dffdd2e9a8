// The rich edit (paste, files in both character sets, Tab, the save command,
// find and replace) and the MDI text editor (caption, caret pane, tab stops,
// printing into a PDF file).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/commondialogs.h"
#include "platform/ui/dc.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/mditxted.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krrichedit.h"
#include "runtime/krlib/win/krwnds20.h"
#include "runtime/reports/win/spooler.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

// Records the message boxes and answers them from a queue (OK when empty).
class Boxes {
 public:
  // The responder keeps a pointer to this object, so the object must stay alive and in place while
  // it is installed. Answers are taken from the front of the queue, one for each box.
  Boxes() {
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      shown.push_back(r.caption + ": " + r.text);
      if (answers.empty()) return zem::ui::IDOK;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  // Removes the responder before shown and answers are destroyed, since it writes into both.
  ~Boxes() { zem::ui::SetMessageBoxResponder({}); }
  std::vector<std::string> shown;
  std::deque<int> answers;
};

// Counts the Tab keys that reach a window.
class KeyCounter : public QObject {
 public:
  // Watches without taking: the false at the end lets the key go on to the window being watched.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab)
      keys.push_back(Qt::Key_Tab);
    return false;
  }
  std::vector<int> keys;
};

class RichEditTest : public ::testing::Test {
 protected:
  // Shows the parent before setting the focus, because the tests send key strokes to the edit and
  // check what it does with them.
  void SetUp() override {
    parent.resize(300, 200);
    edit = new TkrRichEdit(&parent, 17, "", 0, 0, 300, 200);
    parent.show();
    edit->setFocus();
    // Queued dialog answers live outside the fixture, so one left over by an earlier test would
    // otherwise answer the first dialog here.
    zem::ui::ClearDialogAnswers();
  }
  std::string Text() const { return edit->GetText(); }
  // Bold in the text's own format or in the keyword highlighting.
  bool BoldAt(int position) {
    // The cursor's character format is that of the character before it. Moving to position + 1
    // therefore reads the character at position itself.
    QTextCursor cursor(edit->document());
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    if (cursor.charFormat().fontWeight() > QFont::Normal) return true;
    QTextBlock block = edit->document()->findBlock(position);
    // Highlighting lives in the block's layout and not in the text's format, and its ranges count
    // from the start of the block, so the position is made relative first.
    int at = position - block.position();
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
      if (at >= range.start && at < range.start + range.length &&
          range.format.fontWeight() > QFont::Normal)
        return true;
    return false;
  }
  // Asks the edit for the state of a command through an enabler made for that id alone, so nothing
  // carries over between calls.
  bool Enabled(int id) {
    zem::ui::CommandEnabler enabler(id);
    edit->EvCommandEnable(enabler);
    return enabler.Enabled();
  }

  QWidget parent;
  // Not deleted by the fixture; it is created with parent as its parent window.
  TkrRichEdit* edit;
  test::TempDir dir;
};

// Both paste shortcuts are tried with a clipboard that offers HTML and plain text together, so the
// edit has a choice and must take the plain one.
TEST_F(RichEditTest, PastedFormattedTextArrivesPlain) {
  for (auto press :
       {std::pair(Qt::Key_V, Qt::ControlModifier), std::pair(Qt::Key_Insert, Qt::ShiftModifier)}) {
    // The clipboard takes ownership of the data, so each round needs a new object.
    auto* data = new QMimeData;
    data->setHtml("<b>Fett</b> und <i>schief</i>");
    data->setText("Fett und schief");
    QApplication::clipboard()->setMimeData(data);
    // Emptied in each round, or the second paste would be added to the first.
    edit->SetText("");
    QTest::keyClick(edit, press.first, press.second);
    EXPECT_EQ(Text(), "Fett und schief");
    EXPECT_FALSE(BoldAt(1));
  }
  // A keyword is set in bold wherever it stands; other words are not.
  edit->AddKeyword("FETT");
  // The text of the last paste is still there. Position 1 is the "e" of "Fett", which the keyword
  // "FETT" matches in spite of its case; position 6 is the "n" of "und".
  EXPECT_TRUE(BoldAt(1));
  EXPECT_FALSE(BoldAt(6));
}

TEST_F(RichEditTest, InsertedFilesInTheOemOrTheWindowsCharacterSet) {
  std::string file = dir.File("ALT.TXT");
  // The literal is split after \xE1 because the "e" that follows is a hex digit too and would be
  // read as part of the escape.
  test::WriteFile(file,
                  "Gr\x81\xE1"
                  "e\r\n");
  struct Case {
    int answer;
    std::string expected;
  };
  // 0x81 and 0xE1 are "ü" and "ß" in the OEM code page.
  std::string converted =
      "Gr\xFC\xDF"
      "e\r\n";
  if (test::HaveProgram("iconv"))
    EXPECT_EQ(test::ShellOutput("iconv -f CP850 -t CP1252 '" + file + "'"), converted);
  // The answer decides the conversion: No means the file is in the OEM set and is converted, Yes
  // means its bytes are taken as they are.
  for (const Case& c : {Case{zem::ui::IDNO, converted}, Case{zem::ui::IDYES,
                                                             "Gr\x81\xE1"
                                                             "e\r\n"}}) {
    // Made anew in each round, so the count of boxes starts at zero and the old responder is gone
    // before the next is installed.
    Boxes boxes;
    boxes.answers.push_back(c.answer);
    edit->SetText("[]");
    // The caret stands between the brackets, which shows that the file goes in at the caret and
    // that the text on both sides stays.
    edit->SetSelection(1, 1);
    zem::ui::QueueDialogAnswer({true, file, 1, {}});
    edit->EvCommand(CM_INSERTTEXTFILE);
    EXPECT_EQ(Text(), "[" + c.expected + "]");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0],
              "Datei \xF6"
              "ffnen: Ist die Datei im Windows-Zeichensatz angelegt worden?");
  }
  // A file that cannot be read leaves the text and says so.
  Boxes boxes;
  zem::ui::QueueDialogAnswer({true, dir.File("FEHLT.TXT"), 1, {}});
  edit->EvCommand(CM_INSERTTEXTFILE);
  EXPECT_EQ(boxes.shown.back(),
            "Datei \xF6"
            "ffnen: Lesen aus Datei nicht m\xF6glich.");
  // Still the result of the loop's last round, the Yes case with its unconverted bytes.
  EXPECT_EQ(Text(), "[" +
                        std::string("Gr\x81\xE1"
                                    "e\r\n") +
                        "]");
}

TEST_F(RichEditTest, TabMovesOnUnlessTheControlTakesIt) {
  KeyCounter parentKeys;
  // The filter sits on the parent and sees a Tab only when the edit lets it through.
  parent.installEventFilter(&parentKeys);
  QTest::keyClick(edit, Qt::Key_Tab);
  test::ProcessEventsFor(5);
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(parentKeys.keys, std::vector<int>{Qt::Key_Tab});
  // Ctrl+Tab inserts a tab even while TabInsertsTab is off.
  QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Text(), "\t");
  edit->TabInsertsTab = true;
  QTest::keyClick(edit, Qt::Key_Tab);
  test::ProcessEventsFor(5);
  EXPECT_EQ(Text(), "\t\t");
  // Still the one key from the first stroke: neither Ctrl+Tab nor the Tab the edit took for itself
  // was passed on.
  EXPECT_EQ(parentKeys.keys.size(), 1u);
}

TEST_F(RichEditTest, SavingTheTextAsAFile) {
  // The command needs both a text and SaveEnabled; here the text is missing, further down the
  // flag.
  EXPECT_FALSE(Enabled(CM_SAVETEXTFILE));
  edit->SetText("Zeile 1\r\nZeile \xE4");
  EXPECT_TRUE(Enabled(CM_SAVETEXTFILE));
  edit->SaveEnabled = false;
  EXPECT_FALSE(Enabled(CM_SAVETEXTFILE));
  edit->SaveEnabled = true;

  std::string file = dir.File("NEU.TXT");
  zem::ui::QueueDialogAnswer({true, file, 1, {}});
  edit->EvCommand(CM_SAVETEXTFILE);
  // The bytes on disk equal the text: the line break stays CR LF and the umlaut stays the single
  // byte 0xE4.
  EXPECT_EQ(test::ReadFile(file), "Zeile 1\r\nZeile \xE4");

  // A file that cannot be made is reported; the text stays modified.
  Boxes boxes;
  // Set by hand, so that the check at the end shows that a failed save does not clear it.
  edit->SetModified(true);
  // The folder "fehlt" does not exist, so the file cannot be created in it.
  zem::ui::QueueDialogAnswer({true, dir.File("fehlt/NEU.TXT"), 1, {}});
  edit->EvCommand(CM_SAVETEXTFILE);
  ASSERT_EQ(boxes.shown.size(), 1u);
  // rfind with position 0 tests the beginning only; the rest of the message is left open and is
  // printed if the check fails.
  EXPECT_EQ(boxes.shown[0].rfind("Text speichern unter: Fehler", 0), 0u) << boxes.shown[0];
  EXPECT_TRUE(edit->IsModified());
}

TEST_F(RichEditTest, FindAndReplace) {
  Boxes boxes;
  // A reference to the edit's own search data: what is set here is what the next EvFindMsg uses.
  TFindReplaceData& data = edit->SearchData();
  EXPECT_TRUE(data.Flags & FR_DOWN);
  EXPECT_TRUE(data.Flags & FR_HIDEUPDOWN);

  // Replace-all visits the text once, also when the replacement holds the
  // search text, and ends without a message.
  for (const char* with : {"Hund", "Katzen"}) {
    // Five hits in three spellings over two lines; all are replaced because FR_MATCHCASE is not
    // set yet.
    edit->SetText("Katze, katze. KATZE\r\nKatze und Katze");
    edit->SetSelection(0, 0);
    data.FindWhat = "katze";
    // "Katzen" contains "katze", so a search that went back over its own replacements would never
    // end.
    data.ReplaceWith = with;
    edit->EvFindMsg(FR_REPLACEALL);
    std::string w = with;
    EXPECT_EQ(Text(), w + ", " + w + ". " + w + "\r\n" + w + " und " + w);
    EXPECT_TRUE(boxes.shown.empty());
  }

  // Find next at the end of the text.
  edit->SetText("eins zwei");
  edit->SetSelection(0, 0);
  data.FindWhat = "zwei";
  edit->EvFindMsg(FR_FINDNEXT);
  int start = 0, end = 0;
  edit->GetSelection(start, end);
  EXPECT_EQ(std::pair(start, end), std::pair(5, 9));
  // The search goes on behind the hit at 5 to 9, finds nothing more and reports the end.
  edit->EvFindMsg(FR_FINDNEXT);
  EXPECT_EQ(boxes.shown,
            std::vector<std::string>{"Suchen: Das Durchsuchen des Dokuments ist beendet."});

  // Replace with match case leaves a selection in another case.
  boxes.shown.clear();
  edit->SetText("Wort wort");
  // Selects "Wort", which differs from "wort" in case. The first Replace changes nothing and only
  // moves the selection to the hit at 5 to 9; the second replaces that one.
  edit->SetSelection(0, 4);
  data.FindWhat = "wort";
  data.ReplaceWith = "X";
  data.Flags |= FR_MATCHCASE;
  edit->EvFindMsg(FR_REPLACE);
  EXPECT_EQ(Text(), "Wort wort");
  edit->GetSelection(start, end);
  EXPECT_EQ(std::pair(start, end), std::pair(5, 9));
  edit->EvFindMsg(FR_REPLACE);
  EXPECT_EQ(Text(), "Wort X");
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// A frame with a client whose editors show the caret pane, and print
// services whose dialog prints into a PDF file.
class PdfServices : public TReportPrintServices {
 public:
  // Stands in for the dialog: it fills in the destination and returns true, as if the user had
  // confirmed, so Print runs without waiting for input.
  bool ExecutePrintDialog(QWidget*, TkrPrinter*, TPrintDestination& destination, const char*,
                          const char*) override {
    ++dialogs;
    destination.Destination = 3;
    destination.Format = format;
    // The copy is bounded to 260 characters, so a longer path would be cut.
    CopyStringBounded(destination.FileName, file.c_str(), 260);
    return true;
  }
  std::string file;
  // Format 1 gives the PDF file; the test of text and markup files sets other values before each
  // print.
  int16_t format = 1;
  int dialogs = 0;
};

class EditorClient : public TkrMdiClient {
 public:
  void RegisterWindowTemplates() override {
    Templates().Insert(new TWndTemplate(0, 0, 0, 0, 0, "Bereit|"));
    // The 9 is the number SetUp passes to the editor, and the first part of the text is the pane
    // in which the caret position appears.
    Templates().Insert(new TWndTemplate(9, 0, 0, 0, 0, "99999:999|OVR|"));
  }
};

class TextEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers a pointer to a member of the fixture, so TearDown has to withdraw it before the
    // fixture goes.
    SetPrintServices(&services);
    services.file = dir.File("text.pdf");
    client = new EditorClient;
    frame = std::make_unique<TkrMdiFrame>("Rahmen", 0, client);
    frame->resize(800, 600);
    frame->show();
    editor = new TkrMdiTextEditor(client, "Notes", 9);
    client->CreateMdiChild(editor);
    // The editor is made the active window, so that the status bar shows its panes and not those
    // of template 0.
    client->setActiveSubWindow(editor);
    test::ProcessEventsFor(10);
  }
  void TearDown() override {
    // The frame goes first, while the print services are still registered; events then run so that
    // deferred deletions finish. client and editor must not be used after this.
    frame.reset();
    test::ProcessEventsFor(5);
    SetPrintServices(nullptr);
  }
  std::vector<std::string> PrintedPages() {
    std::string text = test::ShellOutput("pdftotext -layout '" + services.file + "' -");
    std::vector<std::string> pages;
    std::istringstream in(text);
    // pdftotext ends each page with a form feed. Splitting there gives one entry per page and no
    // empty one after the last.
    for (std::string page; std::getline(in, page, '\f');) pages.push_back(page);
    return pages;
  }
  static std::string Lines(int n) {
    std::string text;
    // The last line gets no line break, so n lines are exactly n: Lines(2) is "Zeile 1", CR LF,
    // "Zeile 2".
    for (int i = 1; i <= n; ++i) text += "Zeile " + std::to_string(i) + (i < n ? "\r\n" : "");
    return text;
  }

  test::TempDir dir;
  PdfServices services;
  EditorClient* client;
  std::unique_ptr<TkrMdiFrame> frame;
  TkrMdiTextEditor* editor;
};

TEST_F(TextEditorTest, CaptionCaretPaneAndTabStops) {
  EXPECT_EQ(zem::ui::FromQString(editor->windowTitle()), "Texteditor - Notes");
  EXPECT_STREQ(editor->GetClassName(), "ZemTextEditor");
  EXPECT_TRUE(editor->GetEdit()->TabInsertsTab);
  EXPECT_EQ(editor->GetEdit()->TextLimit(), 65534);

  editor->SetText("eins\r\nzwei\r\ndrei");
  editor->SetSelection(10, 10);
  auto* pane = dynamic_cast<zem::ui::TextGadget*>(client->GetStatusBar()->GadgetAt(0));
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->Text(), "3:1");
  editor->SetSelection(12, 12);
  EXPECT_EQ(pane->Text(), "3:3");

  editor->SetTabWidth(2);
  // Stops are kept in twips, 1440 to the inch. The width of 2 puts them 300 apart; at 96 dpi that
  // is 300 * 96 / 1440 = 20 pixels.
  ASSERT_EQ(editor->TabStops().size(), 40u);
  EXPECT_EQ(editor->TabStops()[0], 0);
  EXPECT_EQ(editor->TabStops()[1], 300);
  EXPECT_EQ(editor->TabStops()[39], 39 * 300);
  const qreal dpi = editor->GetEdit()->logicalDpiX();
  EXPECT_DOUBLE_EQ(editor->GetEdit()->document()->defaultTextOption().tabStopDistance(),
                   300 * dpi / 1440);

  // Find, delete line and select all through the menu commands.
  editor->EvCommand(CM_TEXTDELETELINE);
  EXPECT_EQ(editor->GetEdit()->GetText(), "eins\r\nzwei");
  editor->EvCommand(CM_TEXTSELECTALL);
  int start = 0, end = 0;
  editor->GetEdit()->GetSelection(start, end);
  // 4 + 1 + 4 positions, the line break again counted once.
  EXPECT_EQ(std::pair(start, end), std::pair(0, 9));
  editor->EvCommand(CM_TEXTFIND);
  EXPECT_NE(editor->GetEdit()->FindDialog(), nullptr);
}

TEST_F(TextEditorTest, PrintingPageByPage) {
  if (!test::HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext is missing";
  // An empty text prints no page.
  editor->Print(0, "Notes");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(services.file)));

  // Learn how many lines a page holds, then print a text of three pages.
  editor->SetText(Lines(400).c_str());
  editor->Print(0, "Notes");
  std::vector<std::string> pages = PrintedPages();
  ASSERT_GE(pages.size(), 2u);
  int perPage = 0;
  std::istringstream first(pages[0]);
  // Counts only lines with "Zeile" in them, so other lines in the page's output do not distort the
  // number.
  for (std::string line; std::getline(first, line);)
    if (line.find("Zeile") != std::string::npos) ++perPage;
  ASSERT_GT(perPage, 1);

  // Removed so that the pages read next cannot come from the first print.
  std::remove(services.file.c_str());
  // Two full pages and a single line on the third. With 60 lines to a page that is 121 lines, page
  // two starting at 61 and page three holding 121.
  editor->SetText(Lines(2 * perPage + 1).c_str());
  editor->Print(0, "Notes");
  pages = PrintedPages();
  ASSERT_EQ(pages.size(), 3u);
  // The line end after the 1 keeps "Zeile 10" and its like from matching.
  EXPECT_NE(pages[0].find("Zeile 1\n"), std::string::npos);
  EXPECT_NE(pages[1].find("Zeile " + std::to_string(perPage + 1)), std::string::npos);
  EXPECT_NE(pages[2].find("Zeile " + std::to_string(2 * perPage + 1)), std::string::npos);
}

// Text, HTML and WML files get the editor's text too, every line of it.
TEST_F(TextEditorTest, PrintingIntoTextAndMarkupFiles) {
  struct Case {
    int16_t format;
    const char* file;
  } cases[] = {{2, "dos.txt"}, {3, "win.txt"}, {4, "seite.htm"}, {5, "karte.wml"}};
  editor->SetText((Lines(150) + "\r\nK\xE4se").c_str());
  for (const Case& c : cases) {
    services.format = c.format;
    services.file = dir.File(c.file);
    editor->Print(0, "Notes");
    std::string written;
    // The output may be spread over several files, so all that begin with the first three letters
    // of the name are joined. Those letters differ between the cases, which keeps their files
    // apart.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().find(std::string(c.file).substr(0, 3)) == 0) {
        std::ifstream in(entry.path(), std::ios::binary);
        written += std::string(std::istreambuf_iterator<char>(in), {});
      }
    EXPECT_NE(written.find("Zeile 1"), std::string::npos) << c.file;
    EXPECT_NE(written.find("Zeile 150"), std::string::npos) << c.file;
    EXPECT_NE(written.find("K"), std::string::npos) << c.file;
  }
}

// A page lower than one line still moves on by a line per page.
TEST(RichEditPrintout, EveryPageTakesALine) {
  QImage image(200, 200, QImage::Format_RGB32);
  zem::ui::DC dc(&image);
  QWidget parent;
  TkrRichEdit edit(&parent, 201, "a\r\nb\r\n\r\nc", 0, 0, 100, 100);
  TkrRichEditPrintout printout(&edit, "x");
  // The rectangle is one pixel high, lower than any line, yet each of the four lines gets a page.
  EXPECT_EQ(printout.SetPrintParams(dc, QRect(0, 0, 100, 1)), 4);
  // The start of each page and, last, the end of the text: the lines begin at 0, 2, 4 (the empty
  // one) and 5, and the text ends at 6.
  EXPECT_EQ(printout.PageBreaks, (std::vector<int>{0, 2, 4, 5, 6}));
  edit.SetText("");
  EXPECT_EQ(printout.SetPrintParams(dc, QRect(0, 0, 100, 100)), 0);
}

}  // namespace
}  // namespace cvn
