// The main frame's own macro commands, run as macro texts through the engine
// over the sample project: message boxes, the dialogs that hand their text to
// "T-Eingabe", the clipboard, beeps and traces; printing a report, the
// printer and the output file; forms run as modal popups, opened and found;
// starting programs, the session number and the end of the program.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kundenliste.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/controls.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/maskbrw.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/forms/report.h"
#include "runtime/imaging/win/krdibctrl.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/reports/win/jobout.h"
#include "runtime/reports/win/spooler.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "userframe_fixture.h"

namespace cvn {
namespace test {
std::string FieldValue(TDataDlg* view, const char* column);
}  // namespace test
namespace {

// code is the tokenizer's error if the text did not tokenize, otherwise the execution's. value
// stays empty when the macro wrote no result.
struct MacroResult {
  int16_t code = 0;
  std::string value;
};

// SetUp only installs hooks and services, so each test calls Start() itself before it runs a macro
// or touches base and frame.
class FrameCommandTest : public test::SampleFrameTest {
 protected:
  void SetUp() override {
    SampleFrameTest::SetUp();
    InstallReportPrintServices();
    RegisterEngineOutputCallbacks();
    // Queued answers outlive a test, so they are cleared here and again in TearDown. A leftover
    // one would answer the next test's file dialog before it could show itself.
    zem::ui::ClearDialogAnswers();
    zem::ui::SetBeepHook([this](int type) { beeps.push_back(type); });
  }
  void TearDown() override {
    // The hook captures this and must be gone before the fixture is destroyed.
    zem::ui::SetBeepHook({});
    zem::ui::ClearDialogAnswers();
    SampleFrameTest::TearDown();
    // Reset after the base class's TearDown, so the print services stay installed while that one
    // still runs.
    SetPrintServices(nullptr);
  }

  // Runs the macro text as a form's macro runs: the engine calls the frame.
  MacroResult Macro(const std::string& text) {
    MacroResult r;
    uint8_t code[256] = {};
    char value[256] = {};
    r.code = ZemTokenize(0, code, text.c_str());
    // Runs only if the text tokenized, so a syntax error keeps its own code. The limit of 255
    // leaves the last zero byte of value in place as the terminator.
    if (r.code == 0) r.code = ZemExecMacro(0, value, code, 255, 0);
    r.value = value;
    return r;
  }
  // The macro text while a modal window that shows up is handled by act.
  MacroResult MacroWithModal(const std::string& text, std::function<void(QWidget*)> act) {
    MacroResult r;
    // The handler has to be armed first, because the macro does not return until its modal window
    // closes. act must therefore close the window itself; if it does not, the 20 second limit
    // turns the hang into a failure that names the macro text.
    test::WhenModalShown(std::move(act));
    EXPECT_TRUE(test::RunWithTimeout([&] { r = Macro(text); }, 20000)) << text;
    return r;
  }
  // The bare variable name is a valid macro expression, so the value is read back through the
  // engine as a form's macro would read it.
  std::string InputVariable() { return Macro("T-Eingabe").value; }

  // The customer report beside the sample, as a report object of the
  // customers' family of the running project.
  void AddCustomerReport() {
    // Needs a started frame, as the project comes from its controller. The report object only
    // names the file, so the file is written first; family 0 is the one macros address as
    // "Kunden", giving 'Kunden.Kundenliste'.
    std::unique_ptr<TkrReport> report = zem::sample::MakeCustomerReport();
    TkrFileStream out(dir.File("KUNDEN.REP").c_str(), TkrFileStream::kCreate);
    ASSERT_EQ(report->Store(out), 0);
    TZemProject* project = base->GetController()->Project;
    project->FamilyAt(0)->Insert(new TReportObject("Kundenliste", dir.File("KUNDEN.REP").c_str()));
  }

  std::vector<int> beeps;
};

TEST_F(FrameCommandTest, MessageShowsTheStyleOfItsButtonsAndAnswersThePressedOne) {
  Start();
  // Each row gives the macro's third argument, the button the box is told to answer, and the style
  // expected. 0 and 1 both show a single OK and differ only in the icon; 3 appears twice to show
  // that both of its answers come back.
  struct Case {
    int buttons;
    int pressed;
    uint16_t style;
  } cases[] = {
      {0, zem::ui::IDOK, zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION},
      {1, zem::ui::IDOK, zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION},
      {2, zem::ui::IDCANCEL, zem::ui::MB_OKCANCEL | zem::ui::MB_ICONINFORMATION},
      {3, zem::ui::IDYES, zem::ui::MB_YESNO | zem::ui::MB_ICONQUESTION},
      {3, zem::ui::IDNO, zem::ui::MB_YESNO | zem::ui::MB_ICONQUESTION},
      {4, zem::ui::IDCANCEL, zem::ui::MB_YESNOCANCEL | zem::ui::MB_ICONQUESTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    boxes.clear();
    // The box never waits for a user: it returns this id at once, and the macro hands the same
    // number back as its text value.
    boxAnswer = c.pressed;
    MacroResult r = Macro("Mitteilung('Weiter?', 'Frage', " + std::to_string(c.buttons) + ")");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value, std::to_string(c.pressed));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Weiter?");
    EXPECT_EQ(boxes[0].caption, "Frage");
    EXPECT_EQ(boxes[0].Buttons() | boxes[0].Icon(), c.style);
  }
  // Button numbers outside 0 to 4 are no macro error: the code stays 0, the value is -1 and no box
  // appears.
  boxes.clear();
  for (const char* other : {"Message('x', 'y', 9)", "Message('x', 'y', -1)"}) {
    MacroResult r = Macro(other);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value, "-1") << other;
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FrameCommandTest, InputLeavesTheTypedTextUnchangedInTheInputVariable) {
  Start();
  // Holds both kinds of quotes and a semicolon, characters with a meaning in macro text. They must
  // arrive in the variable as typed and not be parsed.
  const char* typed = "a \"b\" 'c';x";
  ASSERT_EQ(ZemSetVarText("T-Eingabe", "vorher"), 0);
  // Builds the handler for one run. The inner lambda copies its values because it runs after this
  // call has returned. A failing ASSERT leaves only the handler, so the dialog then stays open
  // until the time limit.
  auto answer = [&](const char* text, int button, bool password) {
    return [=](QWidget* w) {
      auto* dialog = dynamic_cast<TInputStringDlg*>(w);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Eingabe"));
      // Control 200 is the prompt and 201 the edit line; the buttons are 1 for OK and 2 for
      // cancel.
      EXPECT_EQ(dialog->GetDlgItemText(200), "Ihr Text:");
      auto* edit = qobject_cast<QLineEdit*>(dialog->Control(201));
      EXPECT_EQ(edit->text(), QStringLiteral("vorher"));  // the variable's value
      EXPECT_EQ(edit->echoMode() == QLineEdit::Password, password);
      edit->setText(QString::fromLatin1(text));
      qobject_cast<QPushButton*>(dialog->Control(button))->click();
    };
  };
  // Cancelled: the variable keeps its value.
  MacroResult r = MacroWithModal("Input('Ihr Text:', 'Eingabe', 1)", answer("neu", 2, true));
  // The third argument 1 asked for password echo, and the cancelled dialog answers 0. The next run
  // uses the German command name with 0 for plain echo and answers 1.
  EXPECT_EQ(r.value, "0");
  EXPECT_EQ(InputVariable(), "vorher");
  r = MacroWithModal("Eingeben('Ihr Text:', 'Eingabe', 0)", answer(typed, 1, false));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.value, "1");
  EXPECT_EQ(InputVariable(), typed);
}

TEST_F(FrameCommandTest, FileAndFolderChoicesSetTheInputVariable) {
  Start();
  // A chosen folder always ends in exactly one slash: "/daten/bilder" gains one, "/daten/" stays
  // as it is. A refused dialog leaves "vorher" in the variable, even though the answer carries a
  // path.
  struct Case {
    const char* macro;
    bool ok;
    const char* chosen;
    const char* result;
    const char* variable;
  } cases[] = {
      {"ChooseFile('Datei', 'Tabellen|*.DAT|')", true, "/daten/a'b\";c.DAT", "1",
       "/daten/a'b\";c.DAT"},
      {"DateiAusw\xE4hlen('Datei', '')", false, "/daten/x.DAT", "0", "vorher"},
      {"ChooseFolder('Ordner')", true, "/daten/bilder", "1", "/daten/bilder/"},
      {"ChooseFolder('Ordner')", true, "/daten/", "1", "/daten/"},
      {"ChooseFolder('Ordner')", false, "/daten/anders", "0", "vorher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macro);
    // Set again for each row, so that the result of the row before cannot pass for this one's.
    ASSERT_EQ(ZemSetVarText("T-Eingabe", "vorher"), 0);
    zem::ui::DialogAnswer answer;
    answer.ok = c.ok;
    answer.text = c.chosen;
    // The next file or folder dialog takes this answer instead of showing a window, so the plain
    // Macro call does not block.
    zem::ui::QueueDialogAnswer(answer);
    MacroResult r = Macro(c.macro);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value, c.result);
    EXPECT_EQ(InputVariable(), c.variable);
  }
}

// Without a queued answer the file dialog shows itself: the title, the
// filter and the variable's value as the proposed file.
TEST_F(FrameCommandTest, ChooseFileProposesTheInputVariable) {
  Start();
  ASSERT_EQ(ZemSetVarText("T-Eingabe", dir.File("KUNDEN.DAT").c_str()), 0);
  MacroResult r = MacroWithModal(
      "ChooseFile('Tabelle w\xE4hlen', 'Tabellen|*.DAT|Alle|*.*|')", [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tabelle w\u00e4hlen"));
        // The macro's filter is a list of name and pattern pairs separated by bars;
        // "Tabellen|*.DAT|" becomes the Qt filter "Tabellen (*.DAT)".
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"Tabellen (*.DAT)", "Alle (*.*)"}));
        // The folder is taken from the path in the variable, here the sample's own directory.
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), dir.path());
        dialog->reject();
      });
  EXPECT_EQ(r.value, "0");
  EXPECT_EQ(InputVariable(), dir.File("KUNDEN.DAT"));
}

TEST_F(FrameCommandTest, ChoosePictureOffersGifAndJpegForLinkingOnly) {
  Start();
  const std::string jpeg = dir.File("BILD.JPG");
  // A real JPEG file, because the dialog's file button loads it rather than just noting the name.
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(jpeg), "JPEG"));
  ASSERT_EQ(ZemSetVarText("T-Eingabe", "vorher"), 0);
  // button is the dialog button that ends the run; load first picks the JPEG through the file
  // button.
  auto answer = [&](int button, bool load) {
    return [=](QWidget* w) {
      auto* dialog = dynamic_cast<TOpenPictureDlg*>(w);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Bild w\u00e4hlen"));
      TDibFromFileBtn* file = dialog->FileButton();
      EXPECT_EQ(file->TypeMask, 32 | 64);
      EXPECT_TRUE(file->LinkAllowed);
      EXPECT_FALSE(file->EmbedAllowed);
      if (load) {
        zem::ui::DialogAnswer chosen;
        chosen.text = jpeg;
        // Must be queued before Clicked(), which would otherwise open a file dialog of its own
        // inside this modal one.
        zem::ui::QueueDialogAnswer(chosen);
        file->Clicked();
        TkrPicture* picture = dialog->PictureControl()->GetPicture();
        ASSERT_NE(picture, nullptr);
        // The picture is only linked, so it has a file path that OK can put into the variable.
        EXPECT_FALSE(picture->Embedded);
      }
      qobject_cast<QPushButton*>(dialog->Control(button))->click();
    };
  };
  MacroResult r = MacroWithModal("ChoosePicture('Bild w\xE4hlen', 0)", answer(2, false));
  // Unlike the other choices, this command returns the number of the pressed button: 2 for cancel
  // and 1 for OK, whether or not a picture was chosen.
  EXPECT_EQ(r.value, "2");
  EXPECT_EQ(InputVariable(), "vorher");
  // OK without a picture: the empty text.
  r = MacroWithModal("ChoosePicture('Bild w\xE4hlen', 0)", answer(1, false));
  EXPECT_EQ(r.value, "1");
  EXPECT_EQ(InputVariable(), "");
  r = MacroWithModal("BildAusw\xE4hlen('Bild w\xE4hlen', 0)", answer(1, true));
  EXPECT_EQ(r.value, "1");
  EXPECT_EQ(InputVariable(), jpeg);
}

TEST_F(FrameCommandTest, ClipboardBeepTraceAndSession) {
  Start();
  // The first command replaces the clipboard's text and the second appends to it, so "Hallo" and
  // ", Welt" join up.
  EXPECT_EQ(Macro("CopyStrToClipboard('Hallo')").code, 0);
  EXPECT_EQ(zem::ui::GetClipboardText(), "Hallo");
  EXPECT_EQ(Macro("TextZurZwischenablage(', Welt')").code, 0);
  EXPECT_EQ(zem::ui::GetClipboardText(), "Hallo, Welt");
  // A clipboard without text: the added text alone.
  zem::ui::SetClipboardData({{"application/x-probe", "1"}});
  EXPECT_EQ(Macro("AddStrToClipboard('neu')").code, 0);
  EXPECT_EQ(zem::ui::GetClipboardText(), "neu");

  Macro("Beep(0)");
  Macro("Piepsen(48)");
  // 0 reaches the hook as -1, while other types such as 48 pass through unchanged.
  EXPECT_EQ(beeps, (std::vector<int>{-1, 48}));

  boxes.clear();
  EXPECT_EQ(Macro("Trace('Schritt 1')").code, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Schritt 1");
  EXPECT_EQ(boxes[0].caption, "Trace");
  EXPECT_EQ(boxes[0].Buttons() | boxes[0].Icon(), zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);

  EXPECT_EQ(Macro("GetSessionId").value, "1");
  // The session number is usable in arithmetic, and without parentheses: 1 + 1 gives 2.
  EXPECT_EQ(Macro("GibSitzungsNr + 1").value, "2");
}

TEST_F(FrameCommandTest, ReportsPrintThroughRunAndOpenReport) {
  Start();
  AddCustomerReport();
  // A reference to the frame's live destination, so the effect of each SetOutputFile shows here at
  // once.
  TPrintDestination& destination = base->PrintDestination();
  const std::string run = dir.File("lauf.txt"), opened = dir.File("offen.txt");

  // The file and its format: 1 to 5 replace the format, others keep it;
  // the destination stays as it was.
  const int16_t kind = destination.Destination;
  // The order of the rows matters, as each starts from the format the row before left: 5 is set,
  // then 0, 6 and -1 keep it; 3 is set and the last 0 keeps that.
  const struct {
    int format;
    int16_t kept;
  } formats[] = {{5, 5}, {0, 5}, {6, 5}, {-1, 5}, {3, 3}, {0, 3}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    // Rows with format 0 use the other file name, which shows that the name changes even when the
    // format is kept.
    const std::string& file = f.format == 0 ? opened : run;
    EXPECT_EQ(Macro("SetzeAusgabeDatei('" + file + "', " + std::to_string(f.format) + ")").code, 0);
    EXPECT_STREQ(destination.FileName, file.c_str());
    EXPECT_EQ(destination.Format, f.kept);
    EXPECT_EQ(destination.Destination, kind);
  }
  // Back to the file Run is to fill; format 0 leaves the 3 that the loop set last.
  EXPECT_EQ(Macro("SetOutputFile('" + run + "', 0)").code, 0);

  // Run prints the report object into the file.
  EXPECT_EQ(Macro("Run('Kunden.Kundenliste', 3)").code, 0);
  std::string text = test::ReadFile(run);
  EXPECT_NE(text.find("Unsere Kunden nach Ort"), std::string::npos) << text;
  // The literal is split because the "c" after \xE4 is a hex digit and would be read as part of
  // the escape. The same split recurs below wherever an escape is followed by "f".
  EXPECT_NE(text.find("B\xE4"
                      "ckerei Gro\xDF"),
            std::string::npos)
      << text;
  EXPECT_NE(Macro("Run('Kunden.Fehlt', 3)").code, 0);

  // Without OpenReport PrintDocument fails; OpenReport keeps the report
  // until PrintDocument prints it once.
  ZemArgEntry args[4] = {};
  // The arguments as the engine lays them out for the frame: slot 2 holds the macro's first
  // argument, a number passed by pointer. Calling command 70 directly shows the exact code -2,
  // where the macro only shows that it failed.
  double three = 3;
  args[2] = {0, 'R', &three};
  EXPECT_EQ(frame->Invoke(kFrameCommandGroup, 70, args), -2);
  EXPECT_NE(Macro("PrintDocument(3)").code, 0);
  // A second file, so that the comparison below reads what PrintDocument wrote and not what Run
  // left behind.
  Macro("SetOutputFile('" + opened + "', 0)");
  EXPECT_EQ(Macro("OpenReport('Kunden.Kundenliste')").code, 0);
  EXPECT_TRUE(frame->HasOpenReport());
  EXPECT_EQ(Macro("DokumentDrucken(3)").code, 0);
  EXPECT_FALSE(frame->HasOpenReport());
  EXPECT_EQ(test::ReadFile(opened), text);
  EXPECT_EQ(frame->Invoke(kFrameCommandGroup, 70, args), -2);
  // Neither an unknown name nor a project object that is no report may leave a report open.
  EXPECT_NE(Macro("OpenReport('Kunden.Fehlt')").code, 0);
  EXPECT_NE(Macro("OpenReport('Kunden.Modul')").code, 0);
  EXPECT_FALSE(frame->HasOpenReport());
  // The failures so far came back as macro codes alone; none of them showed a message box.
  EXPECT_TRUE(boxes.empty());

  // A background picture named relative to the report's folder: OpenReport
  // finds it there, as Run does.
  {
    // The block ends the life of the stream before a macro reads the file it wrote.
    std::unique_ptr<TkrReport> report = zem::sample::MakeCustomerReport();
    report->Background.Embedded = false;
    report->Background.Name.Assign("HINTERGR.GIF");
    TkrFileStream out(dir.File("RELATIV.REP").c_str(), TkrFileStream::kCreate);
    ASSERT_EQ(report->Store(out), 0);
  }
  base->GetController()->Project->FamilyAt(0)->Insert(
      new TReportObject("Relativ", dir.File("RELATIV.REP").c_str()));
  ASSERT_EQ(Macro("OpenReport('Kunden.Relativ')").code, 0);
  ASSERT_NE(frame->GetOpenReport(), nullptr);
  // Opening has replaced the bare "HINTERGR.GIF" by the full path in the report's own folder.
  EXPECT_EQ(std::string(frame->GetOpenReport()->Background.Name.c_str()), dir.File("HINTERGR.GIF"));
  // Printing also releases the open report, so the check after the next failing OpenReport starts
  // with none.
  EXPECT_EQ(Macro("PrintDocument(3)").code, 0);

  // A report whose file cannot be read is the macro's error at once.
  base->GetController()->Project->FamilyAt(0)->Insert(
      new TReportObject("Verloren", dir.File("FEHLT.REP").c_str()));
  EXPECT_NE(Macro("OpenReport('Kunden.Verloren')").code, 0);
  EXPECT_FALSE(frame->HasOpenReport());

  // A form opens another data window.
  const auto windows = base->subWindowList().size();
  EXPECT_EQ(Macro("Report\xD6"
                  "ffnen('Kunden.Kundenkarte')")
                .code,
            0);
  EXPECT_EQ(base->subWindowList().size(), windows + 1);
  EXPECT_FALSE(frame->HasOpenReport());
}

TEST_F(FrameCommandTest, SetPrinterKeepsAnUnknownPrinterButSetsItsPaper) {
  Start();
  TkrPrinter* printer = base->GetPrinter();
  ASSERT_NE(printer, nullptr);
  ASSERT_NE(printer->GetDevMode(), nullptr);
  // Copied before the macro runs, to compare against afterwards.
  const std::string device = printer->GetDeviceName();
  EXPECT_EQ(Macro("SetPrinter('Kein solcher Drucker', 2, 11, 0, 0, 3)").code, 0);
  EXPECT_EQ(printer->GetDeviceName(), device);
  // A copy of the settings at this moment, so it has to be fetched again after the next macro.
  TDevMode mode = *printer->GetDevMode();
  EXPECT_EQ(mode.Orientation, 2);
  EXPECT_EQ(mode.PaperSize, 11);
  EXPECT_EQ(mode.Copies, 3);
  EXPECT_EQ(Macro("GetCurrentPrinter").value, device);

  // Paper 0: a user size in tenths of a millimetre; copies at least 1.
  EXPECT_EQ(Macro("SetzeDrucker('Kein solcher Drucker', 1, 0, 1500, 2000, 0)").code, 0);
  mode = *printer->GetDevMode();
  EXPECT_EQ(mode.Orientation, 1);
  EXPECT_EQ(mode.PaperSize, kUserPaperCode);
  // The two sizes are passed on unconverted: 1500 by 2000 tenths is 150 by 200 mm. The 0 copies
  // asked for become 1.
  EXPECT_EQ(mode.PaperWidth, 1500);
  EXPECT_EQ(mode.PaperLength, 2000);
  EXPECT_EQ(mode.Copies, 1);
}

TEST_F(FrameCommandTest, ExecDialogRunsTheFormAsAModalPopup) {
  Start();
  TDataFrame* kunden = DataWindow("Kunden.Kundenkarte");
  ASSERT_NE(kunden, nullptr);
  // Activation has to take effect before the macro starts, hence the short run of the event loop
  // after it.
  base->setActiveSubWindow(base->FindDataWindow("Kunden.Kundenkarte"));
  test::ProcessEventsFor(20);
  TDataDlg* kundenView = kunden->GetRecordView();
  ASSERT_EQ(kundenView->GetDataSource()->GetRecNo(), 1);

  // Filled inside the popup's handler and checked only after the popup has closed.
  MacroResult nested;
  TDataDlg* popup = nullptr;
  bool acceleratorsOff = false;
  MacroResult r = MacroWithModal("ExecDialog('Kunden.Kundenkarte', 1)", [&](QWidget* w) {
    popup = dynamic_cast<TMaskDlg*>(w);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(frame->GetPopupForm(), popup);
    EXPECT_EQ(frame->GetCurrentView(), popup);
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Kundenkarte"));
    EXPECT_EQ(popup->GetAccessRights(), 0x02);
    EXPECT_EQ(popup->GetDataSource()->GetRecNo(), 1);
    // The frame's keys are off while it runs: Ctrl+PgDn moves no record.
    QTest::keyClick(popup, Qt::Key_PageDown, Qt::ControlModifier);
    test::ProcessEventsFor(20);
    // Both views are checked, since the key could have moved the popup's record or that of the
    // window behind it.
    acceleratorsOff =
        popup->GetDataSource()->GetRecNo() == 1 && kundenView->GetDataSource()->GetRecNo() == 1;
    // A second popup is refused.
    nested = Macro("StarteDialog('Auftr\xE4ge.Auftragsliste', 0)");
    // The record changed in the popup, then accepted.
    popup->GetDataSource()->Edit();
    char message[256] = {};
    EXPECT_EQ(popup->GetDataSource()->SetStr("Firma", "Neue Firma", message, 255), 0) << message;
    // Accepting ends the popup's run with the value 1, so it comes last in the handler. CancelView
    // in the second run gives 2.
    popup->AcceptView();
  });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.value, "1");
  EXPECT_NE(nested.code, 0);
  // The refused macro failed, so it has no value; the direct call further down shows the -1 behind
  // it.
  EXPECT_EQ(nested.value, "");
  EXPECT_TRUE(acceleratorsOff);
  EXPECT_EQ(frame->GetPopupForm(), nullptr);
  // The window behind shows the new value without being reloaded by the test.
  EXPECT_EQ(test::FieldValue(kundenView, "Firma"), "Neue Firma");
  // The frame's keys work again.
  QTest::keyClick(kundenView, Qt::Key_PageDown, Qt::ControlModifier);
  test::ProcessEventsFor(20);
  EXPECT_EQ(kundenView->GetDataSource()->GetRecNo(), 2);

  // The record number places the popup's record; the active window keeps
  // its own.
  const std::string second = test::FieldValue(kundenView, "Firma");
  r = MacroWithModal("ExecDialog('Kunden.Kundenkarte', 3)", [&](QWidget* w) {
    auto* view = dynamic_cast<TMaskDlg*>(w);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDataSource()->GetRecNo(), 3);
    view->CancelView();
  });
  EXPECT_EQ(r.value, "2");
  EXPECT_EQ(test::FieldValue(kundenView, "Firma"), second);
  EXPECT_EQ(kundenView->GetDataSource()->GetRecNo(), 2);

  // The nested call's own answer and result.
  ZemArgEntry args[4] = {};
  // Slot 0 receives the command's result, slots 2 and 3 carry the form name and the record number.
  double result = 0, record = 0;
  const char* name = "Kunden.Kundenkarte";
  args[0] = {0, 'R', &result};
  args[2] = {0, 'S', const_cast<char*>(name)};
  args[3] = {0, 'R', &record};
  // Any form set as the popup counts as one already running, so command 5 refuses at once with -4
  // and opens no modal window.
  frame->SetPopupForm(kundenView);
  EXPECT_EQ(frame->Invoke(kFrameCommandGroup, 5, args), -4);
  EXPECT_EQ(result, -1);
  // Without this reset the macros below would fail because of the popup and not because of their
  // names.
  frame->SetPopupForm(nullptr);

  // Names that are no form.
  for (const char* wrong : {"ExecDialog('Kunden.Modul', 0)", "ExecDialog('Kunden.Fehlt', 0)"})
    EXPECT_NE(Macro(wrong).code, 0) << wrong;
}

TEST_F(FrameCommandTest, FormsOpenActivateAndAreFound) {
  Start();
  // Counts anew on each call; before keeps the number at the start.
  auto windows = [&] { return base->subWindowList().size(); };
  const auto before = windows();

  // ActivateForm activates the open window; OpenForm opens another one.
  EXPECT_EQ(Macro("ActivateForm('Kunden.Kundenkarte')").value, "0");
  EXPECT_EQ(windows(), before);
  EXPECT_EQ(base->GetActiveChild(), base->FindDataWindow("Kunden.Kundenkarte"));
  EXPECT_EQ(Macro("Datens\xE4tzeBearbeiten('Auftr\xE4ge.Auftragsliste')").value, "0");
  EXPECT_EQ(base->GetActiveChild(), base->FindDataWindow("Auftr\xE4ge.Auftragsliste"));
  EXPECT_EQ(Macro("OpenForm('Kunden.Kundenkarte')").value, "0");
  EXPECT_EQ(windows(), before + 1);
  TkrMdiChild* active = base->GetActiveChild();
  EXPECT_NE(active, base->FindDataWindow("Auftr\xE4ge.Auftragsliste"));
  ASSERT_NE(active, nullptr);
  // Two windows now carry this name, so the active one is checked by its name rather than against
  // a lookup that could find either.
  EXPECT_STREQ(active->Name(), "Kunden.Kundenkarte");
  EXPECT_NE(Macro("OpenForm('Kunden.Modul')").code, 0);
  EXPECT_NE(Macro("ActivateForm('Niemand.Kundenkarte')").code, 0);

  // FindDataWnd: the data window's handle, or that of its grid by name.
  TDataFrame* orders = DataWindow("Auftr\xE4ge.Auftragsliste");
  ASSERT_NE(orders, nullptr);
  // The grid is found by its type, because the test gives it a name only afterwards.
  TMaskBrowser* grid = nullptr;
  for (TMaskCtl* control : orders->GetRecordView()->GetControls())
    if (auto* g = dynamic_cast<TMaskBrowser*>(control)) grid = g;
  ASSERT_NE(grid, nullptr);
  // The macro below asks for 'liste', so finding this grid shows that the case of the name does
  // not matter.
  ReplaceNewString(&grid->GetElement()->Name, "Liste");
  EXPECT_EQ(Macro("FindDataWnd('Auftr\xE4ge.Auftragsliste', '')").value,
            std::to_string(orders->Handle));
  EXPECT_EQ(Macro("DatenfensterSuchen('Auftr\xE4ge.Auftragsliste', 'liste')").value,
            std::to_string(grid->Handle));
  // An unknown grid or form gives handle 0 and not a macro error.
  EXPECT_EQ(Macro("FindDataWnd('Auftr\xE4ge.Auftragsliste', 'Fehlt')").value, "0");
  EXPECT_EQ(Macro("FindDataWnd('Auftr\xE4ge.Keine', '')").value, "0");

  // A form without a window: ActivateForm opens it.
  ASSERT_TRUE(base->CloseAllWindows());
  EXPECT_EQ(Macro("FindDataWnd('Auftr\xE4ge.Auftragsliste', '')").value, "0");
  EXPECT_EQ(Macro("ActivateForm('Auftr\xE4ge.Auftragsliste')").value, "0");
  EXPECT_NE(base->FindDataWindow("Auftr\xE4ge.Auftragsliste"), nullptr);
}

TEST_F(FrameCommandTest, ExecuteStartsTheCommandLineWithoutAShell) {
  Start();
  // The arguments as the command line splits them, nothing interpreted a
  // second time: sh gets "'exit" and "3'" as $0 and $1.
  const std::string out = dir.File("args.txt");
  // Double quotes group an argument and \" inside them is a plain quote, while single quotes do
  // not group. So 'exit 3' arrives as two arguments, and sh itself fills $0 and $1, writing
  // "'exit|3'".
  const std::string line =
      "/bin/sh -c \"sleep 0.3; echo \\\"$0|$1\\\" > " + out + "; exit 3\" 'exit 3'";
  // The line contains both kinds of quotes, so it goes in through the variable instead of a quoted
  // macro text.
  ASSERT_EQ(ZemSetVarText("T-Eingabe", line.c_str()), 0);
  std::vector<bool> enabled;
  // Samples the frame's state every 50 ms while the macro waits; the program's 0.3 seconds of
  // sleep leave room for several samples.
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { enabled.push_back(frame->isEnabled()); });
  probe.start(50);
  MacroResult r;
  ASSERT_TRUE(test::RunWithTimeout([&] { r = Macro("Execute(T-Eingabe, 1)"); }, 20000));
  probe.stop();
  // The program ended with 3, but its exit code is not the macro's error.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(test::ReadFile(out), "'exit|3'\n");
  // Disabled while it ran, enabled again after.
  ASSERT_FALSE(enabled.empty());
  EXPECT_EQ(std::count(enabled.begin(), enabled.end(), true), 0);
  EXPECT_TRUE(frame->isEnabled());

  // Without waiting the macro goes on at once; a program that cannot be
  // started is the macro's error.
  EXPECT_EQ(Macro("Ausf\xFChren(\"/bin/sh -c 'exit 3'\", 0)").code, 0);
  EXPECT_NE(Macro("Execute('/nicht/vorhanden', 1)").code, 0);
}

TEST_F(FrameCommandTest, EndProgClosesTheFrame) {
  Start();
  EXPECT_EQ(Macro("EndProg").code, 0);
  EXPECT_TRUE(frame->isVisible());  // posted: the macro ends first
  // Waiting lets the posted close be handled.
  EXPECT_TRUE(test::WaitUntil([&] { return !frame->isVisible(); }, 5000));
  // Closing the frame closes the project too, and both steps are in the protocol.
  EXPECT_EQ(Protocol(),
            "Projekt ge\xF6"
            "ffnet\r\nProjekt geschlossen\r\n");
}

}  // namespace
}  // namespace cvn
