// The condition search and the full-text search dialogs: the condition the
// builder rows write, direct entry, the engine's check at OK, and the
// keywords of the full-text search.
#include "runtime/tools/searchdlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datafram.h"
#include "tabletools.h"

namespace cvn {
namespace {

TEST(SearchCondition, BuiltFromTheRows) {
  struct Case {
    std::vector<TSearchRow> rows;
    const char* condition;
  } cases[] = {
      {{{"", "Name", "ist", "\"A*\""}, {"oder", "Ort", "wie", "\"B*\""}, {}},
       "$Name ist \"A*\" oder $Ort wie \"B*\""},
      {{{}, {"oder", "Ort", "", ""}, {}}, " oder $Ort "},
      {{{"", "", "ist", ""}}, "ist "},
      {{{"und", "Name", "=", "1"}}, "$Name = 1"},  // the first row has no link
      // A plain text gets its quotes; numbers, fields, calls, yes and no
      // stay as typed.
      {{{"", "Ort", "ist", "M\xFCnchen"}, {"und", "Name", "wie", "B*"}},
       "$Ort ist \"M\xFCnchen\" und $Name wie \"B*\""},
      {{{"", "Menge", ">", "-12,5"}, {"oder", "Ort", "=", "$Name"}},
       "$Menge > -12,5 oder $Ort = $Name"},
      {{{"", "Aktiv", "=", "ja"}, {"und", "Datum", "<", "Heute()"}},
       "$Aktiv = ja und $Datum < Heute()"},
      {{{"", "Name", "=", "'Zorn'"}, {"", "", "", "x\"y"}}, "$Name = 'Zorn'x\"y"},
      {{{"", "Datum", "=", "1.2.2024"}}, "$Datum = \"1.2.2024\""},
      {{{}, {}, {}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildSearchCondition(c.rows), c.condition);
  std::string longValue(300, 'x');
  EXPECT_EQ(BuildSearchCondition({{"", "Name", "=", longValue}}).size(), 255u);
}

TEST(SearchKeywords, EmptyOnesAreSkipped) {
  EXPECT_EQ(JoinSearchKeywords({"Berlin", "", "Hamburg"}), "Berlin+Hamburg");
  EXPECT_EQ(JoinSearchKeywords({"", "", ""}), "");
  EXPECT_EQ(JoinSearchKeywords({"", "Wien", ""}), "Wien");
}

class SeqSearchDialogTest : public test::TableToolsTest {
 protected:
  void SetUp() override {
    TableToolsTest::SetUp();
    source = std::make_unique<TZemDataSource>(uint8_t(kunden));
    std::strcpy(record.Condition, "Ort = \"Wien\"");
    dialog = std::make_unique<TSeqSearchDlg>(nullptr, source.get(), 1);
    dialog->SetTransferBuffer(&record);
    ASSERT_TRUE(dialog->Create());
  }
  void TearDown() override {
    dialog.reset();
    source.reset();
    TableToolsTest::TearDown();
  }
  std::string Condition() { return dialog->GetDlgItemText(TSeqSearchDlg::kCondition); }
  static void Choose(QComboBox* box, const char* text) {
    int index = box->findText(zem::ui::ToQString(text));
    ASSERT_GE(index, 0) << text;
    box->setCurrentIndex(index);
  }

  std::unique_ptr<TZemDataSource> source;
  TSeqSearchRecord record;
  std::unique_ptr<TSeqSearchDlg> dialog;
};

TEST_F(SeqSearchDialogTest, RowsWriteTheCondition) {
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Suchen mit Bedingung"));
  EXPECT_EQ(Condition(), "Ort = \"Wien\"");
  EXPECT_TRUE(dialog->Action(203)->isChecked());
  EXPECT_FALSE(dialog->Control(TSeqSearchDlg::kCondition)->isEnabled());
  QComboBox* fields = dialog->Field(0);
  ASSERT_EQ(fields->count(), 8);  // the empty entry and every field, the last one too
  EXPECT_EQ(fields->itemText(0), QString());
  EXPECT_EQ(fields->itemText(7), QStringLiteral("Ziele"));
  EXPECT_EQ(dialog->Comparison(0)->count(), 14);
  EXPECT_EQ(dialog->Link(1)->count(), 3);

  Choose(dialog->Link(1), "oder");
  Choose(dialog->Field(1), "Ort");
  EXPECT_EQ(Condition(), " oder $Ort ");
  Choose(dialog->Field(1), "");
  Choose(dialog->Link(1), "");
  Choose(dialog->Comparison(2), "ist");
  EXPECT_EQ(Condition(), "ist ");
  Choose(dialog->Comparison(2), "");

  Choose(fields, "Name");
  Choose(dialog->Comparison(0), "wie");
  QLineEdit* value = dialog->Value(0);
  QTest::keyClick(value, '"');
  EXPECT_EQ(Condition(), "$Name wie \"");
  QTest::keyClicks(value, "B*\"");
  EXPECT_EQ(Condition(), "$Name wie \"B*\"");
}

TEST_F(SeqSearchDialogTest, DirectEntryKeepsWhatWasTyped) {
  dialog->DirectEntry()->click();
  EXPECT_TRUE(dialog->Control(TSeqSearchDlg::kCondition)->isEnabled());
  EXPECT_FALSE(dialog->Field(0)->isEnabled());
  EXPECT_FALSE(dialog->Value(2)->isEnabled());
  dialog->SetDlgItemText(TSeqSearchDlg::kCondition, "Name = \"Zorn\"");
  dialog->DirectEntry()->click();
  EXPECT_TRUE(dialog->Field(0)->isEnabled());
  EXPECT_EQ(Condition(), "Name = \"Zorn\"");

  dialog->Action(205)->click();
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(dialog->result(), zem::ui::kIdOk);
  EXPECT_STREQ(record.Condition, "Name = \"Zorn\"");
  EXPECT_EQ(record.SelectFirst + record.MarkAll + record.SetMarks, 0);
  EXPECT_EQ(record.RemoveMarks, 1);
}

TEST_F(SeqSearchDialogTest, SyntaxErrorPutsTheCaretAtItsPosition) {
  const char* faulty = "Name =(1";
  uint8_t code[256];
  int16_t position = ZemTokenizeSelection(cursor, code, faulty);
  ASSERT_GT(position, 0);
  char message[256] = "";
  ZemGetLastError(message, 255);
  dialog->SetDlgItemText(TSeqSearchDlg::kCondition, faulty);
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Boxes(), (std::vector<std::string>{std::string("Fehler in Bedingung: ") + message}));
  auto* edit = qobject_cast<QLineEdit*>(dialog->Control(TSeqSearchDlg::kCondition));
  EXPECT_EQ(edit->cursorPosition(), position);
  EXPECT_STREQ(record.Condition, "Ort = \"Wien\"");
}

// A town typed without quotes: the builder quotes it, and typed directly the
// message says how to write it.
TEST_F(SeqSearchDialogTest, AnUnquotedTextIsQuotedByTheRowsAndExplainedWhenTyped) {
  Choose(dialog->Field(0), "Ort");
  Choose(dialog->Comparison(0), "=");
  dialog->Value(0)->setText(QString::fromUtf8("M\u00FCnchen"));
  EXPECT_EQ(Condition(), "$Ort = \"M\xFCnchen\"");
  uint8_t code[256];
  EXPECT_EQ(ZemTokenizeSelection(cursor, code, Condition().c_str()), 0);

  dialog->DirectEntry()->click();
  dialog->SetDlgItemText(TSeqSearchDlg::kCondition, "Ort = M\xFCnchen");
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Boxes(),
            (std::vector<std::string>{"Fehler in Bedingung: Unbekannter Bezeichner: M\xFCnchen\r\n"
                                      "Ein Text steht in Anf\xFChrungszeichen: \"M\xFCnchen\""}));
}

TEST(FulltextSearchDialog, KeywordsMakeTheCondition) {
  TFullTextSearchRecord record;
  record.Indexes = {"WORTE", "TITEL"};
  record.Selected = 0;
  TFulltextSearchDlg dialog(nullptr);
  dialog.SetTransferBuffer(&record);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Suchen mit Suchbedingung"));
  EXPECT_EQ(dialog.Indexes()->count(), 2);
  EXPECT_EQ(dialog.Indexes()->currentIndex(), 0);
  EXPECT_FALSE(dialog.Control(TFulltextSearchDlg::kCondition)->isEnabled());

  QTest::keyClicks(qobject_cast<QLineEdit*>(dialog.Control(103)), "Berlin");
  QTest::keyClicks(qobject_cast<QLineEdit*>(dialog.Control(105)), "Hamburg");
  EXPECT_EQ(dialog.GetDlgItemText(TFulltextSearchDlg::kCondition), "Berlin+Hamburg");

  dialog.DirectEntry()->click();
  EXPECT_TRUE(dialog.Control(TFulltextSearchDlg::kCondition)->isEnabled());
  EXPECT_FALSE(dialog.Control(104)->isEnabled());
  dialog.SetDlgItemText(TFulltextSearchDlg::kCondition, "Berlin,Wien");
  dialog.Indexes()->setCurrentIndex(1);
  dialog.EvControl(zem::ui::kIdOk);
  EXPECT_EQ(dialog.result(), zem::ui::kIdOk);
  EXPECT_STREQ(record.Keyword1, "Berlin");
  EXPECT_STREQ(record.Keyword2, "");
  EXPECT_STREQ(record.Keyword3, "Hamburg");
  EXPECT_STREQ(record.Condition, "Berlin,Wien");
  EXPECT_EQ(record.Selected, 1);
}

}  // namespace
}  // namespace cvn
