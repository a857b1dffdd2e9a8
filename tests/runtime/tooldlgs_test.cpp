// The data window's export, condition search, full-text search, replace and
// sort commands through the table-tool dialogs, as a user works them.
#include "runtime/tools/tooldlgs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/controls.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/win/krwnds20.h"
#include "runtime/tools/exprdlg.h"
#include "runtime/tools/impexpdlg.h"
#include "runtime/tools/replacedlg.h"
#include "runtime/tools/searchdlg.h"
#include "runtime/tools/sortdlg.h"
#include "tabletools.h"

namespace cvn {
namespace {

class ToolClient : public TkrMdiClient {
 public:
  void RegisterWindowTemplates() override {
    Templates().Insert(new TWndTemplate(0, 0, 0, 0, 0, "Bereit|"));
    Templates().Insert(new TWndTemplate(2, 0, 0, 0, 0, "*|99999:999|Auswahl|Sortierung|"));
  }
};

// WORT (the words of the full-text index), DOKU (Nr, Titel, Ort, Woerter to
// WORT, Wert) with five records shown in a data window, and the program's
// table-tool dialogs installed.
class DataWindowToolsTest : public ::testing::Test {
 protected:
  // The order matters: the tables are filled before the indexes are built over them, and the
  // source, form and window are made on the finished relation. The message box responder comes
  // last, so a box shown earlier would not be recorded.
  void SetUp() override {
    SetDisplayResolution(96, 96);
    ASSERT_EQ(test::CreateTable(dir.File("WORT.DAT"),
                                {{1, "Wort", 30}, {2, "Anzahl"}, {9, "Nr", 1, 0, "Wort"}}),
              0);
    ASSERT_EQ(test::CreateTable(dir.File("DOKU.DAT"), {{9, "Nr", 1, 0, "Titel"},
                                                       {1, "Titel", 60},
                                                       {1, "Ort", 20},
                                                       {12, "Woerter", 0, 0, "WORT"},
                                                       {2, "Wert"}}),
              0);
    // The handle of WORT is checked but not kept; the full-text index below names the table by its
    // file, and TearDown closes it together with the other relation.
    ASSERT_GT(ZemRltnOpen(dir.File("WORT.DAT").c_str(), "", 0, -1), 0);
    relation = ZemRltnOpen(dir.File("DOKU.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    // The order of the rows gives the record numbers 1 to 5 that the tests expect: Wien is in 1, 3
    // and 5, Linz in 2 alone, and Apfel together with Birne in 1 alone.
    const char* rows[][2] = {{"Apfel Birne", "Wien"},
                             {"Apfel Kirsche", "Linz"},
                             {"Birne Pflaume", "Wien"},
                             {"Kirsche", "Graz"},
                             {"Pflaume Apfel", "Wien"}};
    for (auto& row : rows) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Titel", row[0]), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Ort", row[1]), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Wert", "1"), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    // The braces set to zero whatever member isn't assigned below.
    ZemFullTextIndexSpec index{};
    index.wordRelation = "WORT.DAT";
    index.linkField = "Woerter";
    // The written zero and the literal's own one end the text with two zero bytes, the usual form
    // of a list of names closed by an empty name.
    index.fieldNames = "Titel\0";
    index.wordChars = "";
    index.stopWordFile = "";
    index.valueField = "Wert";
    index.newWordsAllowed = 1;
    ASSERT_EQ(ZemRltnCreateFullTextIndex(relation, &index, nullptr), 0);
    ASSERT_EQ(ZemRltnCreateIndex(relation, "TITEL", "Titel", 0, nullptr), 0);

    source = new TZemDataSource(uint8_t(relation));
    auto* form = new TZemMask(1, source);
    auto* input = new TInputField(nullptr, 0, ikText, TRect{100, 100, 600, 160}, "Titel");
    // The field is made without a page and gets its place in the form here, before PreparePages
    // runs over the form's contents.
    form->InsertElement(0, -1, input);
    input->SetName("Titel");
    form->PreparePages();
    view = new TMaskDlg(nullptr, kMaskTemplate, "DOKU.Doku", source, form, true);
    data = new TDataFrame(nullptr, view);
    client = new ToolClient;
    frame = std::make_unique<TkrMdiFrame>("Rahmen", 0, client);
    frame->resize(800, 600);
    frame->show();
    auto* child = new TDataMdiFrame(client, "Doku", "DOKU.Doku", kDataWindowType, data);
    child->resize(600, 400);
    client->CreateMdiChild(child);
    client->setActiveSubWindow(child);
    data->Activate();
    test::ProcessEventsFor(10);
    InstallTableToolDialogs();
    // Without an answer a message box would wait for a user and hold up the test. Each request is
    // kept as "caption: text" for the tests to compare, and is answered with No.
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.caption + ": " + r.text);
      return zem::ui::IDNO;
    });
  }
  // The responder holds the fixture's this pointer, so it is removed first. The frame with its
  // windows goes before the relations they show are closed, and the events run in between let
  // deferred deletions finish.
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    SetTableToolDialogs(nullptr);
    frame.reset();
    test::ProcessEventsFor(5);
    ZemRltnCloseAll();
    ZemGetLastError(nullptr, 0);
    SetDisplayResolution(0, 0);
  }
  // Runs the command; the dialog it opens gets `act`, which must close it.
  template <typename Dialog>
  void RunWithDialog(int command, std::function<void(Dialog&)> act) {
    // Tells a command that opened no dialog, or one of another type, from a command that worked:
    // the flag is set only after the cast succeeds.
    bool reached = false;
    // The hook must be set before the command runs, because a modal dialog keeps EvCommand from
    // returning until it is closed. The locals captured by reference are still alive then.
    test::WhenModalShown([&](QWidget* w) {
      auto* dialog = dynamic_cast<Dialog*>(w);
      // A failed ASSERT leaves only this lambda, not the test; act isn't called, and the checks
      // below still run.
      ASSERT_NE(dialog, nullptr);
      reached = true;
      act(*dialog);
    });
    EXPECT_TRUE(test::RunWithTimeout([&] { data->EvCommand(command); }, 10000));
    EXPECT_TRUE(reached);
  }
  // Asks for the records SetUp made, by number, so the result is in ascending order whatever order
  // the window shows.
  std::vector<int32_t> Marked() {
    std::vector<int32_t> out;
    for (int32_t n = 1; n <= 5; n++)
      if (ZemTableIsMarked(source->GetTableHandle(), n)) out.push_back(n);
    return out;
  }
  static void Choose(QComboBox* box, const char* text) {
    // A text that isn't in the box gives index -1, which clears the choice instead of reporting an
    // error; the test then fails on its later results.
    box->setCurrentIndex(box->findText(zem::ui::ToQString(text)));
  }

  // Members are destroyed in reverse order, so the directory with the table files outlives the
  // frame, also when SetUp stops early.
  test::TempDir dir;
  int8_t relation = 0;
  TZemDataSource* source = nullptr;
  TMaskDlg* view = nullptr;
  TDataFrame* data = nullptr;
  ToolClient* client = nullptr;
  std::unique_ptr<TkrMdiFrame> frame;
  std::vector<std::string> boxes;
};

TEST_F(DataWindowToolsTest, ExportWritesATextFileThatCsvReads) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  std::string file = dir.File("AUS.TXT");
  RunWithDialog<TImportExportDlg>(CM_EXPORT, [&](TImportExportDlg& d) {
    EXPECT_EQ(zem::ui::FromQString(d.windowTitle()), "Export aus Tabelle DOKU");
    d.Choice(TImportExportDlg::kTextFile)->click();
    d.Choice(202)->click();  // "&Komma"
    d.Choice(TImportExportDlg::kColumnNames)->click();
    d.SetDlgItemText(TImportExportDlg::kFileName, file.c_str());
    d.SetDlgItemText(TImportExportDlg::kCondition, "Ort = \"Wien\"");
    d.EvControl(zem::ui::kIdOk);
  });
  // From the test's own directory: an earlier test may have left the working
  // directory gone.
  std::string rows = test::ShellOutput(
      "cd '" + dir.path() +
      "' && python3 -c \"import csv,sys; r=list(csv.reader(open(sys.argv[1],encoding='cp1252',"
      "newline=''))); print(len(r)); print('|'.join(x[0].strip() for x in r))\" '" +
      file + "'");
  // Four rows are the heading and the three records from Wien. The first column is Titel although
  // the table declares Nr before it, and strip drops blanks around the values.
  EXPECT_EQ(rows, "4\nTitel|Apfel Birne|Birne Pflaume|Pflaume Apfel\n");
}

TEST_F(DataWindowToolsTest, ConditionSearchMarksThroughTheDialog) {
  RunWithDialog<TSeqSearchDlg>(CM_CONDITIONSEARCH, [&](TSeqSearchDlg& d) {
    EXPECT_TRUE(d.Action(203)->isChecked());  // mark all, preset by the data window
    Choose(d.Field(0), "Ort");
    Choose(d.Comparison(0), "=");
    d.Value(0)->setText(QStringLiteral("\"Wien\""));
    d.Action(203)->click();
    d.EvControl(zem::ui::kIdOk);
  });
  EXPECT_EQ(Marked(), (std::vector<int32_t>{1, 3, 5}));
  // The data window keeps the condition after the dialog has closed: field, comparison and value
  // joined by blanks, with a $ in front.
  EXPECT_STREQ(data->SearchRecord.Condition, "$Ort = \"Wien\"");
}

TEST_F(DataWindowToolsTest, FullTextSearchMarksThroughTheDialog) {
  RunWithDialog<TFulltextSearchDlg>(CM_FULLTEXTSEARCH, [&](TFulltextSearchDlg& d) {
    EXPECT_EQ(d.Indexes()->count(), 1);
    EXPECT_EQ(d.Indexes()->currentText(), QStringLiteral("WORT"));
    d.SetDlgItemText(103, "Apfel");
    d.SetDlgItemText(105, "Birne");
    // The words of the two edit fields are joined by +, which asks for both: records 2 and 5 have
    // only Apfel and record 3 only Birne, so record 1 alone is marked.
    EXPECT_EQ(d.GetDlgItemText(TFulltextSearchDlg::kCondition), "Apfel+Birne");
    d.EvControl(zem::ui::kIdOk);
  });
  EXPECT_EQ(Marked(), (std::vector<int32_t>{1}));
}

TEST_F(DataWindowToolsTest, ReplaceAndSortRunThroughTheirDialogs) {
  RunWithDialog<TReplaceDlg>(CM_REPLACE, [&](TReplaceDlg& d) {
    d.Field()->setEditText(QStringLiteral("Ort"));
    d.SetDlgItemText(TReplaceDlg::kFormula, "\"Bern\"");
    // Insert turns the field and the formula into the rule "Ort := "Bern""; it has to come before
    // OK, as the rules are what the record keeps.
    d.EvControl(TReplaceDlg::kInsert);
    d.SetDlgItemText(TReplaceDlg::kCondition, "Ort = \"Linz\"");
    d.Rules()->setFocus();
    d.EvControl(zem::ui::kIdOk);
  });
  EXPECT_STREQ(data->ReplaceRecord.Rules, "Ort := \"Bern\"");
  // Only record 2 has Linz, hence one replacement. The umlaut is a single byte, as the message
  // text is not UTF-8.
  EXPECT_EQ(boxes, std::vector<std::string>{
                       "Suchen und Ersetzen: Ersetzung in 1 Datens\xE4tzen vorgenommen."});
  // Emptied so that the check after sorting sees only boxes shown from here on.
  boxes.clear();
  int8_t cursor = ZemTableCreate(relation);
  ZemTableSetRecNo(cursor, 2);
  char ort[21] = "";
  ZemTableGetStr(cursor, "Ort", ort, 20);
  // The buffer has one byte more than the 20 asked for, and only the first four characters are
  // compared, so blanks filling up the field don't matter.
  EXPECT_EQ(std::string(ort).substr(0, 4), "Bern");
  ZemTableDelete(cursor);

  // Sorting the marked records needs marks: mark all, then sort by Ort.
  ZemTableMark(source->GetTableHandle(), "Wert = 1", 1, nullptr);
  RunWithDialog<TSortOrderDlg>(CM_SORTMARKED, [&](TSortOrderDlg& d) {
    d.Column()->setEditText(QStringLiteral("Ort"));
    d.EvControl(TIndexDescriptionDlg::kInsert);
    d.List()->setFocus();
    d.EvControl(zem::ui::kIdOk);
  });
  // The text after << is evaluated only when the check fails, so front() isn't called on an empty
  // list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(DataWindowToolsTest, ShownOrderIsChosenFromTheSortOrderList) {
  RunWithDialog<zem::ui::Dialog>(CM_SORTORDER, [&](zem::ui::Dialog& d) {
    auto* list = dynamic_cast<TSortOrderListbox*>(zem::ui::GetDlgItem(&d, 200));
    ASSERT_NE(list, nullptr);
    // An entry is a name, a tab and the order behind it; before a choice is made the list stands
    // on the record number.
    EXPECT_EQ(list->GetString(list->GetSelIndex()), "Satznummer\tNummer");
    // The entry is found by its text, not its position. If it were missing, the selection would
    // stay as it was and the comparison at the end would fail.
    for (int i = 0; i < list->GetCount(); i++)
      if (list->GetString(i) == "Titel\tTITEL.IND") list->SetSelIndex(i);
    d.EvControl(zem::ui::kIdOk);
  });
  char order[256] = "";
  view->GetSortOrder(order, 255);
  EXPECT_STREQ(order, "TITEL.IND");
}

}  // namespace
}  // namespace cvn
