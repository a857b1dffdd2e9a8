// Small things a user meets in the real cvnrun on the sample: an export
// says how many records it wrote and frames its separators under one
// caption; "Ja" after an HTML print opens the first page or says that no
// program can; the tips box of the start follows the setting and turns it
// off; a form page comes back at its place after the list page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gui_session.h"
#include "platform/profile.h"

namespace zem::gui {
namespace {

using ExportAndBoxesGuiTest = GuiSession;

// The number of lines of a text.
size_t Lines(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

// The customers exported as text, one record a line: the box the user
// reads counts the records and names the file, and the file holds them;
// the dialog's "Trennung durch" stands inside the separators' frame, whose
// only caption is "Text-Format".
TEST_F(ExportAndBoxesGuiTest, AnExportSaysHowManyRecordsItWrote) {
  int32_t customers = 0;
  auto program = Started(false, [&](GuiProgram& p) { customers = RecordCount(p, "KUNDEN.DAT"); });
  ASSERT_TRUE(program);
  ASSERT_GT(customers, 1);
  const std::string file = program->Path("kunden.txt");
  ASSERT_EQ(program->ActivateWindow("Kunden"), "");
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Datens\xC3\xA4tze exportieren"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Export aus Tabelle");
  ASSERT_TRUE(dialog);

  const Control* frame = dialog->Find("QGroupBox", "Text-Format");
  const Control* label = dialog->Find("QLabel", "Trennung durch");
  ASSERT_TRUE(frame && label);
  EXPECT_GT(label->place.y, frame->place.y + label->place.height / 2)
      << "the label stands on the frame's caption line";
  EXPECT_LE(label->place.y + label->place.height, frame->place.y + frame->place.height);
  EXPECT_GE(label->place.x, frame->place.x);

  for (const char* choice : {"Textdatei", "Semikolon"}) {
    const Control* radio = dialog->Find("QRadioButton", choice);
    ASSERT_TRUE(radio) << choice;
    program->Click(*radio);
  }
  const Control* name = dialog->Find("QLineEdit", "", 0);
  const Control* ok = dialog->Find("QPushButton", "Ok");
  ASSERT_TRUE(name && ok);
  program->Click(*name);
  program->Type(file);
  program->Click(*ok);
  const std::string told = "Export|" + std::to_string(customers) +
                           " Datens\xC3\xA4tze wurden in die Datei " + file + " geschrieben.";
  EXPECT_TRUE(WaitUntil([&] {
    return program->Process().BoxesLog().find(told) != std::string::npos;
  })) << program->Process().BoxesLog();
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
  EXPECT_EQ(Lines(ReadFile(file)), size_t(customers));
}

// The customer list printed as HTML pages, "Ja" to the question to view
// them: the desktop's opener gets the first page; an opener that finds no
// program for it makes the program say so.
TEST_F(ExportAndBoxesGuiTest, YesAfterAnHtmlPrintOpensTheFirstPageOrSaysThatNothingCan) {
  std::string opened, fail;
  auto program = Started(/*showBoxes=*/true, [&](GuiProgram& p) {
    // The desktop's opener as the program finds it in its PATH: it notes
    // what it was given, and fails once told to.
    const std::string bin = p.Process().WorkDir() + "/bin";
    std::filesystem::create_directories(bin);
    opened = p.Process().WorkDir() + "/opened.txt";
    fail = p.Process().WorkDir() + "/fail";
    {
      std::ofstream script(bin + "/xdg-open");
      script << "#!/bin/sh\n"
             << "[ -e '" << fail << "' ] && exit 3\n"
             << "echo \"$1\" >> '" << opened << "'\n";
    }
    chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    p.Process().SetEnvironment("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
  });
  ASSERT_TRUE(program);
  struct Case {
    bool openerFails;
    const char* file;
  } cases[] = {{false, "liste.htm"}, {true, "wieder.htm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.openerFails) std::ofstream(fail) << "x";
    const std::string file = program->Process().WorkDir() + "/" + c.file;
    ASSERT_EQ(program->ActivateWindow("Kunden"), "");
    size_t mark = program->LogMark();
    ASSERT_EQ(program->Command("alt+d", {"Kundenliste"}), "");
    std::optional<Shown> dialog = program->WaitForWindow(mark, "Drucken");
    ASSERT_TRUE(dialog) << "no print dialog";
    const Control* toFile = dialog->Find("QRadioButton", "Datei");
    const Control* html = dialog->Find("QRadioButton", "WWW-Format");
    const Control* name = dialog->Find("QLineEdit", "");
    const Control* ok = dialog->Find("QPushButton", "Ok");
    ASSERT_TRUE(toFile && html && name && ok);
    program->Click(*toFile);
    program->Click(*html);
    program->Click(*name);
    program->Key("ctrl+a");
    program->Type(file);
    mark = program->LogMark();
    program->Click(*ok);
    std::optional<Shown> question = program->WaitForBox(mark, 60000);
    ASSERT_TRUE(question) << "no question after the print";
    ASSERT_EQ(question->title, "HTML PrintOut");
    const Control* yes = question->Find("QPushButton", "Ja");
    ASSERT_TRUE(yes);
    mark = program->LogMark();
    program->Click(*yes);
    const std::string firstPage = program->Process().WorkDir() + "/" +
                                  std::string(c.file).insert(std::string(c.file).find('.'), "1");
    if (!c.openerFails) {
      EXPECT_TRUE(WaitUntil([&] { return ReadFile(opened).find(firstPage) != std::string::npos; }))
          << ReadFile(opened);
      EXPECT_TRUE(std::filesystem::exists(firstPage));
    } else {
      std::optional<Shown> box = program->WaitForBox(mark);
      ASSERT_TRUE(box) << "no word that nothing can show the page";
      EXPECT_EQ(box->title, "Webseite anzeigen");
      EXPECT_TRUE(
          box->Find("QLabel", "Es wurde kein Programm gefunden, das die Webseite anzeigen kann."));
      program->Key("Return");
    }
    EXPECT_TRUE(program->BackToFrame());
  }
  EndCleanly(*program);
}

// "Tipps beim Programmstart anzeigen" set in the user's settings: the start
// shows a tip in the tips box; its check box cleared and the box closed,
// the setting is off in the settings file.
TEST_F(ExportAndBoxesGuiTest, TheTipsBoxComesAtTheStartUntilTheUserTurnsItOff) {
  std::string settings;
  auto program = Started(false, [&](GuiProgram& p) {
    settings = p.Process().SettingsFile();
    ASSERT_TRUE(zem::platform::WritePrivateProfileString("Tips", "BeimStart", "1", settings));
  });
  ASSERT_TRUE(program);
  std::optional<Shown> tips = program->WaitForWindow(0, "Tipp des Tages");
  ASSERT_TRUE(tips) << "no tips box at the start";
  const Control* atStart = tips->Find("QCheckBox", "Tipps beim Programmstart anzeigen");
  const Control* close = tips->Find("QPushButton",
                                    "Schlie\xC3\x9F"
                                    "en");
  ASSERT_TRUE(atStart && close);
  bool tipShown = false;
  for (const Control& c : tips->controls)
    if (c.kind == "QLabel" && c.text.size() > 30) tipShown = true;
  EXPECT_TRUE(tipShown) << "no tip in the box";
  program->Click(*atStart);
  program->Click(*close);
  EXPECT_TRUE(WaitUntil([&] {
    return zem::platform::GetPrivateProfileInt("Tips", "BeimStart", -1, settings) == 0;
  })) << ReadFile(settings);
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
}

// The customers' "Adresse" page, then the list page (F11), then back
// (Umschalt+F11): every field of the address page is where it was.
TEST_F(ExportAndBoxesGuiTest, TheAddressPageComesBackAtItsPlaceAfterTheList) {
  auto program = Started();
  ASSERT_TRUE(program);
  ASSERT_EQ(program->ActivateWindow("Kundenkarte"), "");
  const std::vector<Field> before = program->Fields();
  ASSERT_FALSE(before.empty());
  program->Key("F11");
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<Field> shown = program->Fields();
    return std::any_of(shown.begin(), shown.end(), [](const Field& f) { return f.kind == "cell"; });
  })) << "the list page did not come";
  program->Key("shift+F11");
  std::vector<Field> after;
  ASSERT_TRUE(WaitUntil([&] {
    after = program->Fields();
    return after.size() == before.size() && after.front().kind == "edit";
  })) << "the address page did not come back";
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i].text);
    EXPECT_EQ(after[i].text, before[i].text);
    EXPECT_EQ(after[i].place.x, before[i].place.x);
    EXPECT_EQ(after[i].place.y, before[i].place.y);
  }
  EndCleanly(*program);
}

}  // namespace
}  // namespace zem::gui
