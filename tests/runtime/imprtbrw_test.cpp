// The import wizard offscreen: the page order of each source kind, Back along
// the history, help and title, the source page's checks, the text preview's
// code page, the field assignment buttons, the selection's check and an
// import run to its end. Every modal run is driven from a timer and ends
// within its time-out; message boxes go to a scripted responder.
#include "runtime/datawin/imprtbrw.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "importdata.h"
#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/win/krbmpbtn.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn {
namespace {

using test::RunWithTimeout;
using test::TempDir;
using test::WriteFile;

// A wizard without a parent window that the tests press from outside. It adds typed access to the
// pages and keeps the help requests; the page logic under test is that of the base class.
class Wizard : public TImportBrownie {
 public:
  Wizard() : TImportBrownie(nullptr) {}
  // Does not call the base class, so a help request ends here and leaves only its context id, in
  // the order of the requests.
  void EvHelp(zem::ui::HelpInfo& info) override { helps.push_back(info.dwContextId); }
  // The cast is unchecked: the caller has to name the class that really stands at index k, since a
  // wrong pairing is undefined behaviour and not a null pointer.
  template <class Page>
  Page* P(int k) const {
    return static_cast<Page*>(GetPage(k));
  }
  TImportPageSourceFormat* Source() const { return P<TImportPageSourceFormat>(0); }
  TImportPageFieldAssignment* Assignment() const { return P<TImportPageFieldAssignment>(3); }
  // Chooses the source entry and name on page 0 and presses Next.
  void ChooseSource(int entry, const std::string& name) {
    // The entry is selected before the name is set, because selecting can change the name field:
    // the ODBC entry empties it or fills in a data source.
    Source()->SourceList()->SetSelIndex(entry);
    // An empty name leaves the field as it stands, so a test can press Next again on the name of
    // the step before, as the password test does.
    if (!name.empty()) Source()->NameEdit()->SetText(name.c_str());
    EvCommand(kIdWizardNext);
  }
  std::vector<uint32_t> helps;
};

// A message of the source page: the application's caption and the text.
std::string SourceMessage(const std::string& text) {
  return zem::ui::Application::Instance()->Name() + ": " + text;
}

std::vector<std::string> Lines(zem::ui::ListBox* list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list->GetCount(); ++i) lines.push_back(list->GetString(i));
  return lines;
}

// ScriptedPassword is a free function without state of its own, so its answers and its call count
// are globals. SetUp resets them, or one test's script would leak into the next.
bool gPasswordOk = true;
const char* gPassword = "";
int gPasswordAsked = 0;

// Stands in for the password dialog. It counts the call before anything else, so a cancelled
// prompt is counted too; a return of false plays the user's Cancel.
bool ScriptedPassword(QWidget*, const char* prompt, char* password, int length, int32_t* code) {
  ++gPasswordAsked;
  EXPECT_STREQ(prompt, "Geben Sie hier Passwort und Schl\xFCssel der Quelle an.");
  // Bounded by the caller's length, because the buffer belongs to the wizard and its size is known
  // here only through that argument.
  CopyStringBounded(password, gPassword, length);
  *code = 0;
  return gPasswordOk;
}

// Gives every test a target table KUNDEN of five fields, a text file with matching names and a
// message box responder that answers OK. The tests then call Run and compare the boxes, the
// returned result and the records in the target.
class ImportWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::CreateTable(
                  dir.File("KUNDEN.DAT"),
                  {{"KUNDEN_NR", 10}, {"NAME", 30}, {"ORT", 30}, {"PLZ", 5}, {"NOTIZ", 20}}),
              0);
    target = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(target, 0);
    WriteFile(dir.File("KUNDEN.TXT"), "Kunden Nr;Name;Ort\r\n7;M\x81ller;Hamburg\r\n");
    // The responder captures this fixture, so TearDown has to take it out again before the fixture
    // goes.
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.caption + ": " + r.text);
      return zem::ui::IDOK;
    });
    SetImportPasswordPrompt(ScriptedPassword);
    gPasswordOk = true;
    gPassword = "";
    gPasswordAsked = 0;
  }
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    SetImportPasswordPrompt(nullptr);
    // TearDown also runs when an assertion in SetUp failed, and then target may still be 0 or
    // negative and there is nothing to close.
    if (target > 0) ZemRltnClose(target);
    ZemGetLastError(nullptr, 0);
  }

  // Runs a fresh wizard over the target; steps run once it shows.
  int Run(const std::function<void(Wizard&)>& steps) {
    Wizard wizard;
    wizard.SetTargetRelation(target);
    // Stays -1 if Execute never returns a value, which no test takes for a finished import (1) or
    // a cancelled wizard (2).
    int result = -1;
    // Queued before Execute because Execute blocks: the timer fires in its modal event loop, when
    // the wizard is up. The captures by reference hold because Run does not return before that
    // loop has ended.
    QTimer::singleShot(0, [&] {
      steps(wizard);
      // A successful import has closed the wizard already. In other cases, also after a failed
      // ASSERT, which merely leaves the steps lambda, Cancel ends the modal loop instead of
      // letting it run into the time-out.
      if (wizard.isVisible()) wizard.EvCommand(kIdWizardCancel);
    });
    EXPECT_TRUE(RunWithTimeout([&] { result = wizard.Execute(); }, 10000));
    return result;
  }

  TempDir dir;
  TempDir odbcDir;
  // Declared after odbcDir because members are built in the order of declaration and this one
  // needs the path of that folder.
  test::OdbcConfig odbc{odbcDir.path()};
  int8_t target = 0;
  std::vector<std::string> boxes;
};

TEST_F(ImportWizardTest, ATextSourceGoesThroughTheTextFormatPageAndBackAlongTheHistory) {
  Run([&](Wizard& w) {
    EXPECT_EQ(w.GetCaption(), "Import-Pfadfinder: Datenquelle bestimmen");
    EXPECT_EQ(w.Source()->NameEdit()->placeholderText().toStdString(),
              "Text-Datei oder ZEM-Tabelle (*.TXT;*.CSV;*.DAT)");
    w.ChooseSource(1, dir.File("KUNDEN.TXT"));
    EXPECT_EQ(w.GetCurrentPage(), kImportPageTextFormat);
    EXPECT_EQ(w.GetCaption(), "Import-Pfadfinder: Format der Textdatei");
    std::vector<int16_t> shown;
    for (int i = 0; i < 3; ++i) {
      // The field page refuses Next while nothing is assigned, so the fields are assigned by order
      // first. The turns go from the text format page to 3, then with the assignment to 4, then to
      // 5.
      if (w.GetCurrentPage() == kImportPageAssign) w.Assignment()->EvCommand(1005);
      w.EvCommand(kIdWizardNext);
      shown.push_back(w.GetCurrentPage());
    }
    EXPECT_EQ(shown, (std::vector<int16_t>{3, 4, 5}));
    // Two steps back from page 5 pass page 4 and reach the field page; the next Back has to find
    // the text format page and not the SQL page, which was never shown.
    w.EvCommand(kIdWizardBack);
    w.EvCommand(kIdWizardBack);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageAssign);
    w.EvCommand(kIdWizardBack);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageTextFormat);
    w.EvCommand(kIdWizardBack);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageSource);
  });
  // Checked outside the steps so that the closing Cancel is covered as well: neither the way
  // through nor the Cancel may bring up a message.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ImportWizardTest, ATableSourceAsksForItsPasswordAndSkipsTheTextAndSqlPages) {
  // The source table is protected by a password, which is what makes the page ask before it can
  // open the table.
  ASSERT_EQ(test::CreateTable(dir.File("QUELLE.DAT"), {{"Name", 30}}, "geheim"), 0);
  Run([&](Wizard& w) {
    w.Source()->SourceList()->SetSelIndex(2);
    EXPECT_EQ(w.Source()->BrowseData().Filter, std::string("ZEM-Tabelle|*.DAT|"));
    gPasswordOk = false;
    w.ChooseSource(2, dir.File("QUELLE.DAT"));  // cancelled: no message
    EXPECT_EQ(w.GetCurrentPage(), kImportPageSource);
    EXPECT_TRUE(boxes.empty());
    gPasswordOk = true;
    gPassword = "falsch";
    // The name of the step before still stands in the field, so the same table is tried with the
    // wrong password. This attempt gives the one message expected below.
    w.ChooseSource(2, "");
    EXPECT_EQ(w.GetCurrentPage(), kImportPageSource);
    gPassword = "geheim";
    w.ChooseSource(2, "");
    EXPECT_EQ(w.GetCurrentPage(), kImportPageAssign);
    EXPECT_EQ(Lines(w.Assignment()->SourceList()), (std::vector<std::string>{"Name"}));
    w.Assignment()->EvCommand(1005);
    w.EvCommand(kIdWizardNext);
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageImport);
    // The history holds the pages that were shown and not the page numbers in sequence: entry 1 is
    // already the field page, so Back from there leads to the source.
    EXPECT_EQ(w.GetHistory(0), kImportPageSource);
    EXPECT_EQ(w.GetHistory(1), kImportPageAssign);
  });
  // One prompt for each press of Next on the source page: cancelled, wrong and right. The later
  // pages open no further prompt.
  EXPECT_EQ(gPasswordAsked, 3);
  // The literal is split after \xF6 because a hex escape takes in every hex digit that follows,
  // and the "f" of the next part is one.
  EXPECT_EQ(boxes, (std::vector<std::string>{SourceMessage("Quelle kann nicht ge\xF6"
                                                           "ffnet werden.")}));
}

TEST_F(ImportWizardTest, TheSourcePageRefusesAMissingNameAndAnUnknownExtension) {
  // The file really exists, so the refusal comes from its extension and not from a missing file.
  WriteFile(dir.File("DATA.xls"), "a;b\r\n");
  Run([&](Wizard& w) {
    w.ChooseSource(0, "");
    w.ChooseSource(0, dir.File("DATA.xls"));
    // The field held the path of DATA.xls until here. The third message complains of a missing
    // name, which shows that selecting the entry emptied the field and did not just grey it.
    w.ChooseSource(3, "");  // ODBC is not available: the name is emptied
    EXPECT_FALSE(w.Source()->NameEdit()->isEnabled());
    EXPECT_EQ(w.GetCurrentPage(), kImportPageSource);
  });
  EXPECT_EQ(boxes, (std::vector<std::string>{SourceMessage("Geben Sie einen Quellnamen an."),
                                             SourceMessage("Quelle kann nicht ge\xF6"
                                                           "ffnet werden."),
                                             SourceMessage("Geben Sie einen Quellnamen an.")}));
}

TEST_F(ImportWizardTest, HelpOnTheFirstPageAsksForItsContext) {
  // A copy outside the steps, since the wizard and its own list are gone when Run returns.
  std::vector<uint32_t> helps;
  Run([&](Wizard& w) {
    w.Source()->EvControl(zem::ui::kIdHelp);
    helps = w.helps;
  });
  EXPECT_EQ(helps, (std::vector<uint32_t>{22800}));
}

TEST_F(ImportWizardTest, TheOemChoiceShowsThePreviewInTheWindowsCodePage) {
  Run([&](Wizard& w) {
    w.ChooseSource(0, dir.File("KUNDEN.TXT"));
    auto* page = w.P<TImportPageTextFormat>(kImportPageTextFormat);
    ASSERT_EQ(w.GetCurrentPage(), kImportPageTextFormat);
    // Radio 0 is the semicolon that separates the fields of KUNDEN.TXT; the comma file further
    // down gets radio 1.
    EXPECT_TRUE(page->SeparatorRadio(0)->isChecked());
    EXPECT_TRUE(page->AnsiRadio()->isChecked());
    // If a click converted the text already shown, the second one would garble the name. The
    // preview has to be made from the bytes of the file each time.
    for (int i = 0; i < 3; ++i) page->OemRadio()->click();  // a second click changes nothing
    EXPECT_NE(page->Preview()->toPlainText().indexOf(QString::fromUtf8("M\u00FCller")), -1);
    page->AnsiRadio()->click();
    // Read as ANSI, the byte 0x81 is not the umlaut, so the name must be gone again; that also
    // shows the OEM view can be undone.
    EXPECT_EQ(page->Preview()->toPlainText().indexOf(QString::fromUtf8("M\u00FCller")), -1);
    // The job keeps the bytes as they are in the file, with 0x81 unconverted after four clicks.
    // Only the text on the page depends on the choice of code page.
    EXPECT_STREQ(w.Job()->PreviewText.c_str(), "Kunden Nr;Name;Ort\r\n7;M\x81ller;Hamburg\r\n");
  });
}

// A plain UTF-8 CSV file of another system: the automatic format takes the
// ".csv", proposes UTF-8 and the names of the first line, assigns "Stra\xDF" "e" by
// name, and the wizard ends with the number of records it imported.
TEST_F(ImportWizardTest, AUtf8CsvFileImportsThroughTheAutomaticFormatWithItsUmlauts) {
  // The table of SetUp is closed first because target is used again for the new one, which
  // TearDown then closes.
  ZemRltnClose(target);
  ASSERT_EQ(test::CreateTable(dir.File("FIRMEN.DAT"), {{"Name", 30},
                                                       {"Stra\xDF"
                                                        "e",
                                                        30}}),
            0);
  target = ZemRltnOpen(dir.File("FIRMEN.DAT").c_str(), "", 0, -1);
  ASSERT_GT(target, 0);
  // The bytes are UTF-8, where \xC3\x9F is one letter, while the target's field name above holds
  // it as the single byte \xDF. Assigning by name can succeed only after the conversion.
  WriteFile(dir.File("firmen.csv"),
            "Name,Stra\xC3\x9F"
            "e\n"
            "K\xC3\xA4serei B\xC3\xBChler,M\xC3\xBChlenweg 3\n"
            "B\xC3\xA4"
            "ckerei Gro\xC3\x9F,Hauptstra\xC3\x9F"
            "e 1\n");
  int result = Run([&](Wizard& w) {
    EXPECT_NE(w.Source()->BrowseData().Filter, nullptr);
    EXPECT_NE(std::string(w.Source()->BrowseData().Filter).find("*.CSV"), std::string::npos);
    w.ChooseSource(0, dir.File("firmen.csv"));
    // An assertion here just leaves the steps. Run then cancels the wizard, and the checks after
    // Run fail in turn.
    ASSERT_EQ(w.GetCurrentPage(), kImportPageTextFormat);
    auto* format = w.P<TImportPageTextFormat>(kImportPageTextFormat);
    EXPECT_TRUE(format->Utf8Radio()->isChecked());
    EXPECT_TRUE(format->NamesBox()->isChecked());
    EXPECT_TRUE(format->SeparatorRadio(1)->isChecked());
    EXPECT_NE(
        format->Preview()->toPlainText().indexOf(QString::fromUtf8("K\u00E4serei B\u00FChler")),
        -1);
    w.EvCommand(kIdWizardNext);
    w.Assignment()->EvCommand(1004);
    EXPECT_EQ(Lines(w.Assignment()->TargetList()), (std::vector<std::string>{"Name := Name",
                                                                             "Stra\xDF"
                                                                             "e := Stra\xDF"
                                                                             "e"}));
    // Three presses: to the selection page, to the import page, and the start of the import, which
    // closes the wizard when it succeeds.
    w.EvCommand(kIdWizardNext);
    w.EvCommand(kIdWizardNext);
    w.EvCommand(kIdWizardNext);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Import-Pfadfinder: 2 Datens\xE4tze importiert."}));
  int8_t cursor = ZemTableCreate(target);
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(ZemTableRecordCount(cursor), 2);
  std::vector<std::string> rows;
  // The walk ends at a negative position or after two rows, so it does not depend on what moving
  // past the last record returns. The record count is checked on its own above.
  for (int32_t r = ZemTableFirst(cursor); r >= 0 && rows.size() < 2;
       r = ZemTableMoveBy(cursor, 1)) {
    // Thirty characters of the field and the terminating zero.
    char name[31] = {}, street[31] = {};
    ZemTableGetStr(cursor, "Name", name, 30);
    ZemTableGetStr(cursor,
                   "Stra\xDF"
                   "e",
                   street, 30);
    // For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole text is erased and the result is empty.
    auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
    rows.push_back(trimmed(name) + "|" + trimmed(street));
  }
  // The cursor belongs to this test, unlike target, and is given up before TearDown closes the
  // table under it.
  ZemTableDelete(cursor);
  EXPECT_EQ(rows, (std::vector<std::string>{"K\xE4serei B\xFChler|M\xFChlenweg 3",
                                            "B\xE4"
                                            "ckerei Gro\xDF|Hauptstra\xDF"
                                            "e 1"}));
}

// The source list holds the fields of the first record only, whatever the
// line ends and whatever the data rows hold; after Back the choices made
// stand for the same file, and a newly chosen file is guessed anew.
TEST_F(ImportWizardTest, TheSourceListHoldsTheFirstRecordAndBackKeepsTheChoices) {
  // Seven fields and bare \n line ends. The first data row has a separator and a line break inside
  // quotes, the second has doubled quotes, so a reader that splits blindly at ";" or "\n" would
  // add fields to the list.
  WriteFile(dir.File("SIEBEN.TXT"),
            "Nr;Name;Strasse;PLZ;Ort;Telefon;Notiz\n"
            "1;\"Kaputt; GmbH\";Weg 1;79098;Freiburg;0761;\"zwei\nZeilen\"\n"
            "2;Meier;Gasse 2;10115;Berlin;030;\"\"\"zitiert\"\"\"\n");
  Run([&](Wizard& w) {
    w.ChooseSource(0, dir.File("SIEBEN.TXT"));
    ASSERT_EQ(w.GetCurrentPage(), kImportPageTextFormat);
    auto* format = w.P<TImportPageTextFormat>(kImportPageTextFormat);
    EXPECT_TRUE(format->NamesBox()->isChecked());
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(
        Lines(w.Assignment()->SourceList()),
        (std::vector<std::string>{"Nr", "Name", "Strasse", "PLZ", "Ort", "Telefon", "Notiz"}));
    // Back does not rebuild the page: the pointer taken above is used on, and its controls are the
    // ones the next press of Next reads.
    w.EvCommand(kIdWizardBack);
    format->NamesBox()->setChecked(false);
    format->OemRadio()->click();
    w.EvCommand(kIdWizardNext);
    // Without names in the first line a field is known by its number, and the text of the first
    // record is added only to help recognise it: the first is "1. Feld: Nr".
    EXPECT_EQ(Lines(w.Assignment()->SourceList()),
              (std::vector<std::string>{"1. Feld: Nr", "2. Feld: Name", "3. Feld: Strasse",
                                        "4. Feld: PLZ", "5. Feld: Ort", "6. Feld: Telefon",
                                        "7. Feld: Notiz"}));
    w.EvCommand(kIdWizardBack);
    w.EvCommand(kIdWizardBack);
    ASSERT_EQ(w.GetCurrentPage(), kImportPageSource);
    // Next is pressed without touching the entry or the name. For an unchanged source the page
    // must not guess again, or the unchecked box and the OEM choice would be lost.
    w.EvCommand(kIdWizardNext);
    ASSERT_EQ(w.GetCurrentPage(), kImportPageTextFormat);
    EXPECT_FALSE(format->NamesBox()->isChecked());
    EXPECT_TRUE(format->OemRadio()->isChecked());
    EXPECT_TRUE(format->SeparatorRadio(0)->isChecked());
    w.EvCommand(kIdWizardBack);
    // Another file drops both choices, and the box is checked and the code page back at ANSI as
    // for a first visit.
    w.ChooseSource(0, dir.File("KUNDEN.TXT"));
    ASSERT_EQ(w.GetCurrentPage(), kImportPageTextFormat);
    EXPECT_TRUE(format->NamesBox()->isChecked());
    EXPECT_TRUE(format->AnsiRadio()->isChecked());
  });
  EXPECT_TRUE(boxes.empty());
}

// A malformed file imports its good lines; the closing message says how
// many lines stayed out and names the first, and names the line short of an
// assigned field, which came in with that field blank. Short lines alone
// still get the message, as a warning.
TEST_F(ImportWizardTest, TheClosingMessageNamesTheLinesThatWereNotImported) {
  WriteFile(dir.File("KAPUTT.TXT"),
            "Kunden Nr;Name;Ort\r\n"
            "1;Albers;Bonn\r\n"
            "2;Claus\r\n"
            "\"2;offen;K\xF6ln\r\n"
            "3;Berger;Ulm\r\n"
            "4;\"Zu\" viel;Ulm\r\n");
  WriteFile(dir.File("KURZ.TXT"), "Kunden Nr;Name;Ort\r\n5;Lenz\r\n6;Ast;Ulm\r\n");
  std::vector<uint16_t> icons;
  // Replaces the fixture's responder, as this test needs the icon of the boxes besides their text.
  zem::ui::SetMessageBoxResponder([this, &icons](const zem::ui::MessageBoxRequest& r) {
    boxes.push_back(r.caption + ": " + r.text);
    icons.push_back(r.Icon());
    return zem::ui::IDOK;
  });
  // Both runs import into the same table with a fresh wizard each, so the five rows at the end are
  // three of the first file followed by two of the second.
  for (const char* file : {"KAPUTT.TXT", "KURZ.TXT"}) {
    int result = Run([&](Wizard& w) {
      w.ChooseSource(1, dir.File(file));
      ASSERT_EQ(w.GetCurrentPage(), kImportPageTextFormat);
      w.EvCommand(kIdWizardNext);
      w.Assignment()->EvCommand(1004);
      for (int i = 0; i < 3; ++i) w.EvCommand(kIdWizardNext);
    });
    EXPECT_EQ(result, 1);
  }
  EXPECT_EQ(boxes,
            (std::vector<std::string>{"Import-Pfadfinder: 3 Datens\xE4tze importiert.\r\n"
                                      "Nicht importierte Zeilen: 2\r\n"
                                      "Zeile 4: \" erwartet\r\n"
                                      "Zeilen mit zu wenigen Feldern (leer erg\xE4nzt): 1\r\n"
                                      "Zeile 3: 2 statt 3 Felder",
                                      "Import-Pfadfinder: 2 Datens\xE4tze importiert.\r\n"
                                      "Zeilen mit zu wenigen Feldern (leer erg\xE4nzt): 1\r\n"
                                      "Zeile 2: 2 statt 3 Felder"}));
  // Round brackets make two copies of the icon; a braced list would be the two values 2 and the
  // icon.
  EXPECT_EQ(icons, (std::vector<uint16_t>(2, zem::ui::MB_ICONEXCLAMATION)));
  int8_t cursor = ZemTableCreate(target);
  ASSERT_GT(cursor, 0);
  std::vector<std::string> rows;
  for (int32_t r = ZemTableFirst(cursor); r >= 0 && rows.size() < 10;
       r = ZemTableMoveBy(cursor, 1)) {
    char name[31] = {}, place[31] = {};
    ZemTableGetStr(cursor, "NAME", name, 30);
    ZemTableGetStr(cursor, "ORT", place, 30);
    std::string row = std::string(name) + "|" + place;
    // Trimming the joined row turns a blank place into "Claus|", because the bar is the last
    // character that is not a blank.
    rows.push_back(row.erase(row.find_last_not_of(' ') + 1));
    // Leaves after the last record without moving past it; the bound of ten rows in the loop is
    // just a stop for a count that is wrong.
    if (ZemTableRecordCount(cursor) <= int32_t(rows.size())) break;
  }
  ZemTableDelete(cursor);
  EXPECT_EQ(rows,
            (std::vector<std::string>{"Albers|Bonn", "Claus|", "Berger|Ulm", "Lenz|", "Ast|Ulm"}));
}

TEST_F(ImportWizardTest, TheAssignmentButtonsAssignByNameByOrderByHandAndRemoveAll) {
  Run([&](Wizard& w) {
    w.ChooseSource(1, dir.File("KUNDEN.TXT"));
    // Set by hand so that the names below do not depend on what the page guessed.
    w.P<TImportPageTextFormat>(kImportPageTextFormat)->NamesBox()->setChecked(true);
    w.EvCommand(kIdWizardNext);
    auto* page = w.Assignment();
    ASSERT_EQ(w.GetCurrentPage(), kImportPageAssign);
    EXPECT_EQ(Lines(page->SourceList()), (std::vector<std::string>{"Kunden Nr", "Name", "Ort"}));
    // By name "Kunden Nr" finds KUNDEN_NR, so neither upper and lower case nor a blank in place of
    // the underscore stands in the way. PLZ and NOTIZ have no partner and stay bare.
    page->EvCommand(1004);
    EXPECT_EQ(Lines(page->TargetList()),
              (std::vector<std::string>{"KUNDEN_NR := Kunden Nr", "NAME := Name", "ORT := Ort",
                                        "PLZ", "NOTIZ"}));
    // Removes every assignment, in the list as well as in the job, which then gives a null pointer
    // for the field.
    page->EvCommand(1003);
    EXPECT_EQ(Lines(page->TargetList()),
              (std::vector<std::string>{"KUNDEN_NR", "NAME", "ORT", "PLZ", "NOTIZ"}));
    EXPECT_EQ(w.Job()->GetAssignedField(0), nullptr);
    // By order pairs the first source field with the first target field and so on. With three
    // source fields the fourth and fifth target fields get none.
    page->EvCommand(1005);
    EXPECT_EQ(Lines(page->TargetList()),
              (std::vector<std::string>{"KUNDEN_NR := Kunden Nr", "NAME := Name", "ORT := Ort",
                                        "PLZ", "NOTIZ"}));
    page->TargetList()->SetSelIndex(1);
    // The same button works both ways, by the selected target row: NAME has a source field, so it
    // loses it. NOTIZ further down has none, so there it takes the selected one.
    page->EvCommand(1002);  // removes
    EXPECT_EQ(page->TargetList()->GetString(1), "NAME");
    page->SourceList()->SetSelIndex(2);
    page->TargetList()->SetSelIndex(4);
    page->EvCommand(1002);  // assigns
    EXPECT_EQ(page->TargetList()->GetString(4), "NOTIZ := Ort");
    // The row's text changes with the assignment, but the selection must stay on it, or the next
    // press would act on another field.
    EXPECT_EQ(page->TargetList()->GetSelIndex(), 4);
    EXPECT_STREQ(w.Job()->GetAssignedField(4), "Ort");
    // Back to the source and forward again: another source forgets them.
    w.EvCommand(kIdWizardBack);
    w.EvCommand(kIdWizardBack);
    // The file name stays the same and only the entry changes from 1 to 0. That alone counts as
    // another source.
    w.Source()->SourceList()->SetSelIndex(0);
    w.EvCommand(kIdWizardNext);
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(Lines(page->TargetList()),
              (std::vector<std::string>{"KUNDEN_NR", "NAME", "ORT", "PLZ", "NOTIZ"}));
  });
}

TEST_F(ImportWizardTest, ABadSelectionKeepsItsPageAndAnImportRunsToItsEnd) {
  int result = Run([&](Wizard& w) {
    w.ChooseSource(1, dir.File("KUNDEN.TXT"));
    auto* format = w.P<TImportPageTextFormat>(kImportPageTextFormat);
    format->NamesBox()->setChecked(true);
    // Needed for the name check at the end: the OEM byte 0x81 has to arrive in the table as the
    // Windows byte 0xFC.
    format->OemRadio()->click();
    w.EvCommand(kIdWizardNext);
    w.Assignment()->EvCommand(1004);
    w.EvCommand(kIdWizardNext);
    auto* selection = w.P<TImportPageSelection>(kImportPageSelection);
    // A comparison without its right side. It must be caught on leaving the selection page, before
    // an import can start.
    selection->Condition()->setPlainText(QStringLiteral("ORT ="));
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageSelection);
    // An assertion and not an expectation, because the next line reads boxes[0].
    ASSERT_EQ(boxes.size(), 1u);
    // A search that may match only at position 0 tests the beginning of the text; the rest, the
    // parser's own wording, is left open.
    EXPECT_EQ(boxes[0].rfind("Import-Pfadfinder: ", 0), 0u) << boxes[0];
    selection->Condition()->setPlainText(QStringLiteral("ORT = \"Hamburg\""));
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageImport);
    w.EvCommand(kIdWizardNext);
  });
  EXPECT_EQ(result, 1);
  int8_t cursor = ZemTableCreate(target);
  ASSERT_GT(cursor, 0);
  // The condition names Hamburg and the file's one data row has it, so the record passes the
  // filter.
  EXPECT_EQ(ZemTableRecordCount(cursor), 1);
  ZemTableFirst(cursor);
  char name[31] = {};
  ZemTableGetStr(cursor, "NAME", name, 30);
  // Up to seven characters are kept although the name has six, so a blank behind it would show as
  // a difference.
  EXPECT_EQ(std::string(name).substr(0, 7), "M\xFCller");
  ZemTableDelete(cursor);
}

// Every page names the table imported into, and the field page lets no
// import start while no target field gets a source field: none assigned, by
// name matching nothing, or assignments whose source names are gone.
TEST_F(ImportWizardTest, EveryPageNamesTheTargetAndNoImportStartsWithoutAField) {
  const std::string refused =
      "Import-Pfadfinder: Keinem Feld der Tabelle KUNDEN ist ein Quellfeld zugewiesen. Weisen "
      "Sie die Felder zu, die importiert werden sollen.";
  int result = Run([&](Wizard& w) {
    // Checked before the first Next: the pages carry the target's name from the start, not just
    // from the moment they are shown.
    for (int k = 0; k < kImportPageCount; ++k)
      EXPECT_EQ(w.P<TImportPage>(k)->TargetLine()->text(),
                QStringLiteral("Import in Tabelle KUNDEN"))
          << k;
    w.ChooseSource(1, dir.File("KUNDEN.TXT"));
    auto* format = w.P<TImportPageTextFormat>(kImportPageTextFormat);
    // Without names the source fields are called "1. Feld: ..." and so on, which gives the second
    // refusal its cause.
    format->NamesBox()->setChecked(false);
    w.EvCommand(kIdWizardNext);
    ASSERT_EQ(w.GetCurrentPage(), kImportPageAssign);
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageAssign);
    w.Assignment()->EvCommand(1004);  // "1. Feld: Kunden Nr" names no field
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageAssign);
    EXPECT_EQ(boxes, (std::vector<std::string>{refused, refused}));
    // Assigned by name from the names of the first line, then the names
    // given up: the assignments stand but name no source field.
    w.EvCommand(kIdWizardBack);
    // The assignments are made while the box is checked and then the box is cleared, so "Kunden
    // Nr" is no longer the name of a source field.
    format->NamesBox()->setChecked(true);
    w.EvCommand(kIdWizardNext);
    w.Assignment()->EvCommand(1004);
    w.EvCommand(kIdWizardBack);
    format->NamesBox()->setChecked(false);
    w.EvCommand(kIdWizardNext);
    // The list still shows the old pair, so it alone does not tell whether an import can work; the
    // next press of Next has to check the names against the source.
    EXPECT_EQ(w.Assignment()->TargetList()->GetString(0), "KUNDEN_NR := Kunden Nr");
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageAssign);
    EXPECT_EQ(boxes.size(), 3u);
    // The job itself refuses too.
    EXPECT_EQ(w.Job()->Import(nullptr), -1);
    // The job's text comes without a caption. With the wizard's caption in front it is the same
    // sentence as in the boxes.
    EXPECT_EQ("Import-Pfadfinder: " + std::string(w.Job()->ErrorText.c_str()), refused);
  });
  // The wizard never left the field page, so Run cancelled it, and the table is still empty.
  EXPECT_EQ(result, 2);
  int8_t cursor = ZemTableCreate(target);
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(ZemTableRecordCount(cursor), 0);
  ZemTableDelete(cursor);
}

// An import that brings in no record says why and stays on its page with
// the way back open: a key that is there already, and a file whose lines
// are all left out.
TEST_F(ImportWizardTest, AnImportThatBringsInNothingSaysWhyAndLeavesTheWayBack) {
  // An index on KUNDEN_NR that turns a second record with the same number into an error.
  ASSERT_EQ(ZemRltnCreateIndex(target, "NUMMER", "KUNDEN_NR", 1, nullptr), 0);
  WriteFile(dir.File("DOPPELT.TXT"),
            "Kunden Nr;Name;Ort\r\n"
            "1;Albers;Bonn\r\n"
            "2;Berger;Ulm\r\n"
            "1;Cramer;Kiel\r\n");
  WriteFile(dir.File("LEER.TXT"), "Kunden Nr;Name;Ort\r\n");
  int result = Run([&](Wizard& w) {
    w.ChooseSource(1, dir.File("DOPPELT.TXT"));
    w.EvCommand(kIdWizardNext);
    w.Assignment()->EvCommand(1004);
    for (int i = 0; i < 3; ++i) w.EvCommand(kIdWizardNext);
    // The third Next started the import and it failed. The wizard must then be open and usable
    // again, with its progress back at 0, so that the user can correct the source.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isEnabled());
    ASSERT_EQ(w.GetCurrentPage(), kImportPageImport);
    EXPECT_TRUE(w.ImportPage()->BackButton()->isEnabled());
    EXPECT_EQ(w.ImportPage()->Progress()->GetValue(), 0);
    w.EvCommand(kIdWizardBack);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageSelection);
    // One Back has reached the selection page already; three more pass the field page and the text
    // format page to the source.
    for (int i = 0; i < 3; ++i) w.EvCommand(kIdWizardBack);
    ASSERT_EQ(w.GetCurrentPage(), kImportPageSource);
    w.ChooseSource(1, dir.File("LEER.TXT"));
    w.EvCommand(kIdWizardNext);
    w.Assignment()->EvCommand(1004);
    for (int i = 0; i < 3; ++i) w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageImport);
  });
  EXPECT_EQ(result, 2);
  ASSERT_EQ(boxes.size(), 2u);
  // A failed import has a caption of its own and names the line. An empty source is no failure:
  // its box has the wizard's caption and gives the reason.
  EXPECT_EQ(boxes[0],
            "Fehler beim Import: Zeile 4: Doppelter Eintrag\r\n"
            "Es wurde kein Datensatz importiert.");
  EXPECT_EQ(boxes[1],
            "Import-Pfadfinder: Es wurde kein Datensatz importiert.\r\n"
            "Die Quelle enth\xE4lt keinen Datensatz.");
  int8_t cursor = ZemTableCreate(target);
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(ZemTableRecordCount(cursor), 0);
  ZemTableDelete(cursor);
}

TEST_F(ImportWizardTest, AnOdbcSourceGoesThroughTheSqlPageAndItsImportFails) {
  if (!test::SqliteDataSourcePossible()) GTEST_SKIP() << "no SQLite ODBC driver";
  TempDir configDir;
  // Filled by MakeSqliteDataSource and kept until the end of the test, because the wizard looks up
  // the data source during the run.
  std::optional<test::OdbcConfig> config;
  ASSERT_TRUE(test::MakeSqliteDataSource(configDir, config));
  Run([&](Wizard& w) {
    ASSERT_EQ(w.Source()->SourceList()->GetCount(), 4);
    w.ChooseSource(3, "");
    // The name was passed as empty, so "Kunden" comes from selecting the entry, which puts in an
    // existing data source.
    EXPECT_EQ(w.Source()->NameEdit()->Text(), "Kunden");
    ASSERT_EQ(w.GetCurrentPage(), kImportPageSql);
    auto* sql = w.P<TImportPageSQLQuery>(kImportPageSql);
    // The proposed statement stops before the table name, so the user has to complete it.
    EXPECT_EQ(sql->Statement()->toPlainText().toStdString(), "SELECT * FROM ");
    // The table does not exist. The error has to show on leaving the SQL page, since the field
    // page needs the columns of the result.
    sql->Statement()->setPlainText(QStringLiteral("SELECT * FROM fehlt"));
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageSql);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("ODBC-Fehler: ", 0), 0u) << boxes[0];
    sql->Statement()->setPlainText(QStringLiteral("SELECT * FROM kunden"));
    std::vector<int16_t> shown;
    for (int i = 0; i < 3; ++i) {
      if (w.GetCurrentPage() == kImportPageAssign) w.Assignment()->EvCommand(1005);
      w.EvCommand(kIdWizardNext);
      shown.push_back(w.GetCurrentPage());
    }
    EXPECT_EQ(shown, (std::vector<int16_t>{3, 4, 5}));
    // This press starts the import, which fails with the second message; the wizard stays on the
    // page and is enabled again.
    w.EvCommand(kIdWizardNext);
    EXPECT_EQ(w.GetCurrentPage(), kImportPageImport);
    EXPECT_TRUE(w.isEnabled());
  });
  ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
  EXPECT_EQ(boxes[1], "Fehler beim Import: ODBC konnte nicht initialisiert werden");
}

}  // namespace
}  // namespace cvn
