// The import wizard, the export dialog and the condition search as a user
// drives them in cvnrun on the sample: the wizard names its table and starts
// no import without an assigned field, an export of one field per line comes
// back through the wizard record for record, and a sum typed as the grid
// shows it finds its order. The tables are read through the engine
// afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_session.h"
#include "zemcore.h"

namespace zem::gui {
namespace {

const char* const kOrders = "AUFTRAG.DAT";
const char* const kOrdersTopic = "Auftr\xE4ge.Auftragsliste";

class ImportSearchGuiTest : public GuiSession {
 protected:
  // The program on the sample, with the orders' window active; before runs
  // on the sample before the program starts (the tables are its own then).
  std::unique_ptr<GuiProgram> StartedOnOrders(
      const std::function<void(GuiProgram&)>& before = nullptr) {
    std::unique_ptr<GuiProgram> program = Started(false, before);
    if (program) EXPECT_EQ(program->ActivateWindow("Auftr"), "");
    return program;
  }

  // The wizard's page whose title contains the text, shown after the mark.
  static std::optional<Shown> WizardPage(GuiProgram& program, size_t mark,
                                         const std::string& title) {
    return program.WaitForWindow(mark, "Import-Pfadfinder: " + title);
  }

  // Presses a button of a shown page; false when it has none of that text.
  static bool Press(GuiProgram& program, const std::optional<Shown>& page,
                    const std::string& text) {
    const Control* button = page ? page->Find("QPushButton", text) : nullptr;
    if (!button) return false;
    program.Click(*button);
    return true;
  }

  // Opens the wizard, names the file on its first page and goes on to the
  // field page; that page as shown.
  static std::optional<Shown> WizardToFieldPage(GuiProgram& program, const std::string& file) {
    size_t mark = program.LogMark();
    if (program.Command("alt+t", {"Datens\xC3\xA4tze importieren"}) != "") return std::nullopt;
    std::optional<Shown> source = WizardPage(program, mark, "Datenquelle bestimmen");
    const Control* name = source ? source->Find("QLineEdit", "", 0) : nullptr;
    if (!name) return std::nullopt;
    program.Click(*name);
    program.Type(file);
    mark = program.LogMark();
    if (!Press(program, source, "Weiter")) return std::nullopt;
    std::optional<Shown> format = WizardPage(program, mark, "Format der Textdatei");
    mark = program.LogMark();
    if (!Press(program, format, "Weiter")) return std::nullopt;
    return WizardPage(program, mark, "Spalten zuweisen");
  }
};

// A customers' file imported while the orders are active: the wizard names
// the orders' table, assigning by name matches nothing, and Next on the
// field page says so and stays; nothing comes into the table.
TEST_F(ImportSearchGuiTest, TheWizardNamesItsTableAndImportsNothingWithoutAField) {
  int32_t before = 0;
  auto program = StartedOnOrders([&](GuiProgram& p) { before = RecordCount(p, kOrders); });
  ASSERT_TRUE(program);
  ASSERT_GT(before, 0);
  {
    std::ofstream out(program->Path("kunden.txt"), std::ios::binary);
    out << "Firma;Ort\r\nHof Lenz;Kempten\r\nM\xFChle Ast;Ulm\r\n";
  }
  size_t mark = program->LogMark();
  std::optional<Shown> fields = WizardToFieldPage(*program, program->Path("kunden.txt"));
  ASSERT_TRUE(fields);
  std::optional<Shown> first = WizardPage(*program, mark, "Datenquelle bestimmen");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Find("QLabel", "Import in Tabelle AUFTRAG"))
      << "the first page names no table";
  EXPECT_TRUE(fields->Find("QLabel", "Import in Tabelle AUFTRAG"))
      << "the field page names no table";
  ASSERT_TRUE(Press(*program, fields, "Felder nach Name"));
  mark = program->LogMark();
  ASSERT_TRUE(Press(*program, fields, "Weiter"));
  EXPECT_TRUE(WaitUntil([&] {
    return program->Process().BoxesLog().find(
               "Import-Pfadfinder|Keinem Feld der Tabelle AUFTRAG ist ein Quellfeld "
               "zugewiesen.") != std::string::npos;
  })) << program->Process().BoxesLog();
  EXPECT_FALSE(WizardPage(*program, mark, "Selektion").has_value()) << "the field page was left";
  EXPECT_NE(program->ActiveWindowName().find("Spalten zuweisen"), std::string::npos)
      << program->ActiveWindowName();
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
  EXPECT_EQ(RecordCount(*program, kOrders), before);
}

// The orders exported one field per line with their names, then imported
// back through the wizard: its guesses take the format and the names, and
// the new records are the old ones again.
TEST_F(ImportSearchGuiTest, AnExportOfOneFieldPerLineComesBackThroughTheWizard) {
  const std::vector<const char*> exported = {"Kunde", "Datum",  "Artikel",
                                             "Menge", "Betrag", "Notiz"};
  std::vector<std::string> orders;
  auto program = StartedOnOrders([&](GuiProgram& p) { orders = Records(p, kOrders, exported); });
  ASSERT_TRUE(program);
  ASSERT_GT(orders.size(), 5u);
  const std::string file = program->Path("zeilen.txt");

  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Datens\xC3\xA4tze exportieren"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Export aus Tabelle");
  ASSERT_TRUE(dialog);
  for (const char* choice : {"Textdatei", "f\xC3\xBCr Windows", "Zeilenvorschub"}) {
    const Control* radio = dialog->Find("QRadioButton", choice);
    ASSERT_TRUE(radio) << choice;
    program->Click(*radio);
  }
  const Control* names = dialog->Find("QCheckBox", "Spaltennamen");
  const Control* fileName = dialog->Find("QLineEdit", "", 0);
  ASSERT_TRUE(names && fileName);
  program->Click(*names);
  program->Click(*fileName);
  program->Type(file);
  ASSERT_TRUE(Press(*program, dialog, "Ok"));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(file); }))
      << program->Process().BoxesLog();
  ASSERT_TRUE(program->BackToFrame());
  EXPECT_NE(ReadFile(file).find("\r\n\r\n"), std::string::npos);

  ASSERT_EQ(program->ActivateWindow("Auftr"), "");
  std::optional<Shown> fields = WizardToFieldPage(*program, file);
  ASSERT_TRUE(fields);
  ASSERT_TRUE(Press(*program, fields, "Felder nach Name"));
  mark = program->LogMark();
  ASSERT_TRUE(Press(*program, fields, "Weiter"));
  std::optional<Shown> selection = WizardPage(*program, mark, "Selektion");
  mark = program->LogMark();
  ASSERT_TRUE(Press(*program, selection, "Weiter")) << program->Process().BoxesLog() << "\n"
                                                    << ReadFile(file).substr(0, 200);
  std::optional<Shown> import = WizardPage(*program, mark, "Import durchf");
  ASSERT_TRUE(Press(*program, import, "Weiter"));
  WaitUntil([&] {
    return program->Process().BoxesLog().find("Import-Pfadfinder|") != std::string::npos;
  });
  EXPECT_NE(
      program->Process().BoxesLog().find("Import-Pfadfinder|" + std::to_string(orders.size()) +
                                         " Datens\xC3\xA4tze importiert."),
      std::string::npos)
      << program->Process().BoxesLog();
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);

  const std::vector<std::string> after = Records(*program, kOrders, exported);
  ASSERT_EQ(after.size(), 2 * orders.size());
  EXPECT_EQ(std::vector<std::string>(after.begin() + long(orders.size()), after.end()), orders);
}

// A file with a line short of an assigned field: every line comes in, the
// short one with that field blank, and the closing box counts and names it.
TEST_F(ImportSearchGuiTest, ALineShortOfAnAssignedFieldIsNamedAndImportedWithTheFieldBlank) {
  int32_t before = 0;
  auto program = StartedOnOrders([&](GuiProgram& p) { before = RecordCount(p, kOrders); });
  ASSERT_TRUE(program);
  {
    std::ofstream out(program->Path("kurz.txt"), std::ios::binary);
    out << "Kunde;Artikel\r\nHof Lenz;Mehl\r\nM\xFChle Ast\r\nBeck;Salz\r\n";
  }
  std::optional<Shown> fields = WizardToFieldPage(*program, program->Path("kurz.txt"));
  ASSERT_TRUE(fields);
  ASSERT_TRUE(Press(*program, fields, "Felder nach Name"));
  size_t mark = program->LogMark();
  ASSERT_TRUE(Press(*program, fields, "Weiter"));
  std::optional<Shown> selection = WizardPage(*program, mark, "Selektion");
  mark = program->LogMark();
  ASSERT_TRUE(Press(*program, selection, "Weiter"));
  std::optional<Shown> import = WizardPage(*program, mark, "Import durchf");
  ASSERT_TRUE(Press(*program, import, "Weiter"));
  WaitUntil([&] {
    return program->Process().BoxesLog().find("Import-Pfadfinder|") != std::string::npos;
  });
  const std::string boxes = program->Process().BoxesLog();
  EXPECT_NE(boxes.find("Import-Pfadfinder|3 Datens\xC3\xA4tze importiert.\r\n"
                       "Zeilen mit zu wenigen Feldern (leer erg\xC3\xA4nzt): 1\r\n"
                       "Zeile 3: 1 statt 2 Felder"),
            std::string::npos)
      << boxes;
  EXPECT_TRUE(program->BackToFrame());
  EndCleanly(*program);
  const std::vector<std::string> after = Records(*program, kOrders, {"Kunde", "Artikel"});
  ASSERT_EQ(after.size(), size_t(before) + 3);
  EXPECT_EQ(std::vector<std::string>(after.end() - 3, after.end()),
            (std::vector<std::string>{"Hof Lenz|Mehl", "M\xFChle Ast|", "Beck|Salz"}));
}

// A sum typed into the condition builder as the grid shows it finds its
// order.
TEST_F(ImportSearchGuiTest, ASumWithADecimalCommaFindsItsOrder) {
  auto program = StartedOnOrders();
  ASSERT_TRUE(program);
  program->Key("ctrl+End");
  ASSERT_NE(program->Value(kOrdersTopic, "Nr"), std::optional<std::string>("1"));
  auto search = [&](const std::string& action) {
    size_t mark = program->LogMark();
    ASSERT_EQ(program->Command("alt+s", {"Mit Bedingung"}), "");
    std::optional<Shown> dialog = program->WaitForWindow(mark, "Suchen mit Bedingung");
    ASSERT_TRUE(dialog);
    const Control* fieldList = dialog->Find("QComboBox", "", 0);
    const Control* comparisonList = dialog->Find("QComboBox", "", 1);
    const Control* valueLine = dialog->Find("QLineEdit", "", 0);
    const Control* choice = dialog->Find("QRadioButton", action);
    ASSERT_TRUE(fieldList && comparisonList && valueLine && choice);
    for (auto [list, text] : {std::pair{fieldList, "Betrag"}, std::pair{comparisonList, "ist"}}) {
      program->Click(*list);
      program->Type(text);
      program->Key("Return");
    }
    program->Click(*valueLine);
    program->Type("596,00");
    program->Click(*choice);
    ASSERT_TRUE(Press(*program, dialog, "Ok"));
    EXPECT_TRUE(program->BackToFrame());
  };
  search("Ersten passenden");
  EXPECT_EQ(program->Value(kOrdersTopic, "Nr"), std::optional<std::string>("1"));
  EXPECT_EQ(program->Process().BoxesLog(), "");
  EndCleanly(*program);
}

}  // namespace
}  // namespace zem::gui
