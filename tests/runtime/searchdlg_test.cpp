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

// A row adds its link as " link ", its field as "$name ", its comparison with one space after it
// and its value with none, and empty parts add nothing. So a second row of only "oder" and "Ort"
// gives " oder $Ort ", with a space at both ends. The rows are joined without any check that the
// result is a complete condition.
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
      {{{"", "Ort", "ist", "M\xFCnchen", 1}, {"und", "Menge", ">", "5", 2}},
       "$Ort ist \"M\xFCnchen\" und $Menge > 5"},
      {{{"", "Datum", "=", "1.2.2024", 6}}, "$Datum = 1.2.2024"},
      {{{}, {}, {}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildSearchCondition(c.rows), c.condition);
  // The prefix "$Name = " takes 8 characters, so the whole would be 308 long. It is cut at 255,
  // which leaves 247 of the x.
  std::string longValue(300, 'x');
  EXPECT_EQ(BuildSearchCondition({{"", "Name", "=", longValue}}).size(), 255u);
}

// Only the values of text and memo fields are quoted, unless they already
// are an expression; the values of other fields stay as typed.
TEST(SearchCondition, ValuesAreQuotedByTheFieldsType) {
  // The field type codes the builder tells apart. The table above passes 1, 2 and 6 as bare
  // numbers with the same meaning, so both tables must follow a change of the codes.
  constexpr int16_t kNone = -1, kChar = 0, kString = 1, kShort = 2, kNumber = 3, kYesNo = 5,
                    kDate = 6, kMemo = 7, kTime = 13;
  // In a text or memo field a value stays bare if it starts with a quote of either kind or with $,
  // or has the form of a call such as Gross("x"). In a number field a decimal comma becomes a
  // point and the points between groups of three digits go: 18.420,50 turns into 18420.50. Where
  // the groups are not of three digits, a second comma follows or no digit stands after the comma,
  // nothing is changed.
  struct Case {
    int16_t type;
    const char* value;
    const char* condition;
  } cases[] = {
      {kString, "M\xFCnchen", "$F = \"M\xFCnchen\""},
      {kString, "40", "$F = \"40\""},  // a postcode of digits is a text
      {kString, "Ja", "$F = \"Ja\""},
      {kChar, "B*", "$F = \"B*\""},
      {kMemo, "Wort", "$F = \"Wort\""},
      {kString, "\"A*\"", "$F = \"A*\""},
      {kString, "'Zorn'", "$F = 'Zorn'"},
      {kString, "$Name", "$F = $Name"},
      {kString, "Gross(\"x\")", "$F = Gross(\"x\")"},
      {kNumber, "-12,5", "$F = -12.5"},  // the decimal comma as the grid shows it
      {kNumber, "596,00", "$F = 596.00"},
      {kNumber, "18.420,50", "$F = 18420.50"},
      {kNumber, "+1.234.567,5", "$F = +1234567.5"},
      {kNumber, "596.00", "$F = 596.00"},
      {kNumber, "12.34,5", "$F = 12.34,5"},  // no thousands: as typed
      {kNumber, "1,2,3", "$F = 1,2,3"},
      {kNumber, "5,", "$F = 5,"},
      {kShort, "1.000,0", "$F = 1000.0"},
      {kString, "596,00", "$F = \"596,00\""},
      {kDate, "1,5", "$F = 1,5"},
      {kShort, "40", "$F = 40"},
      {kDate, "02.02.2024", "$F = 02.02.2024"},
      {kTime, "12:30", "$F = 12:30"},
      {kYesNo, "ja", "$F = ja"},
      {kNone, "frei", "$F = frei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Field and comparison are the same for each case, so whatever follows "$F = " is the work of
    // the value's type alone.
    EXPECT_EQ(BuildSearchCondition({{"", "F", "=", c.value, c.type}}), c.condition);
  }
}

// The plus sign stands only between two keywords that are filled in, so an empty one in the middle
// leaves no double sign and one at either end no stray sign.
TEST(SearchKeywords, EmptyOnesAreSkipped) {
  EXPECT_EQ(JoinSearchKeywords({"Berlin", "", "Hamburg"}), "Berlin+Hamburg");
  EXPECT_EQ(JoinSearchKeywords({"", "", ""}), "");
  EXPECT_EQ(JoinSearchKeywords({"", "Wien", ""}), "Wien");
}

// Opens the search dialog on a customer table for each test, with a condition already in its
// record. That condition names the field without the $ the rows would write, so a test can tell a
// text that came from the record from one the rows built.
class SeqSearchDialogTest : public test::TableToolsTest {
 protected:
  void SetUp() override {
    TableToolsTest::SetUp();
    source = std::make_unique<TZemDataSource>(uint8_t(kunden));
    std::strcpy(record.Condition, "Ort = \"Wien\"");
    dialog = std::make_unique<TSeqSearchDlg>(nullptr, source.get(), 1);
    // The record has to be filled and attached before Create, which shows its condition in the
    // dialog.
    dialog->SetTransferBuffer(&record);
    ASSERT_TRUE(dialog->Create());
  }
  // The dialog was given a bare pointer to the source, so it goes first, then the source, and the
  // base class clears up last.
  void TearDown() override {
    dialog.reset();
    source.reset();
    TableToolsTest::TearDown();
  }
  // Reads the control and not the record, because the record takes the new text only when OK is
  // accepted.
  std::string Condition() { return dialog->GetDlgItemText(TSeqSearchDlg::kCondition); }
  // Selects by the exact text, and the empty string finds the empty entry, which clears the box
  // again. The selection goes through the box's own change signal, as a user's choice does. A text
  // that is not found ends only this helper and not the calling test, though the test still counts
  // as failed.
  static void Choose(QComboBox* box, const char* text) {
    int index = box->findText(zem::ui::ToQString(text));
    ASSERT_GE(index, 0) << text;
    box->setCurrentIndex(index);
  }

  std::unique_ptr<TZemDataSource> source;
  // Belongs to the fixture, so that a test can open a second dialog on what the first one left in
  // it.
  TSeqSearchRecord record;
  std::unique_ptr<TSeqSearchDlg> dialog;
};

// The condition from the record stays until a row is changed; from then on the text is written
// anew from all rows after each change.
TEST_F(SeqSearchDialogTest, RowsWriteTheCondition) {
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Suchen mit Bedingung"));
  EXPECT_EQ(Condition(), "Ort = \"Wien\"");
  EXPECT_TRUE(dialog->Action(203)->isChecked());
  EXPECT_FALSE(dialog->Control(TSeqSearchDlg::kCondition)->isEnabled());
  QComboBox* fields = dialog->Field(0);
  // Seven fields and the empty entry at index 0 make 8, so the last field stands at index 7.
  ASSERT_EQ(fields->count(), 8);  // the empty entry and every field, the last one too
  EXPECT_EQ(fields->itemText(0), QString());
  EXPECT_EQ(fields->itemText(7), QStringLiteral("Ziele"));
  EXPECT_EQ(dialog->Comparison(0)->count(), 14);
  EXPECT_EQ(dialog->Link(1)->count(), 3);

  Choose(dialog->Link(1), "oder");
  Choose(dialog->Field(1), "Ort");
  EXPECT_EQ(Condition(), " oder $Ort ");
  // Row 1 is emptied again before row 2 is used, since its parts would otherwise still stand in
  // the next condition.
  Choose(dialog->Field(1), "");
  Choose(dialog->Link(1), "");
  Choose(dialog->Comparison(2), "ist");
  EXPECT_EQ(Condition(), "ist ");
  Choose(dialog->Comparison(2), "");

  Choose(fields, "Name");
  Choose(dialog->Comparison(0), "wie");
  QLineEdit* value = dialog->Value(0);
  // A lone opening quote is passed on as typed. If the builder wrapped it in quotes while the user
  // is still typing, the finished value would come out wrong.
  QTest::keyClick(value, '"');
  EXPECT_EQ(Condition(), "$Name wie \"");
  QTest::keyClicks(value, "B*\"");
  EXPECT_EQ(Condition(), "$Name wie \"B*\"");
}

// Opened again after a faulty condition the dialog shows the rows it was
// left with; opened anew its rows are empty.
TEST_F(SeqSearchDialogTest, RowsComeBackWhenKept) {
  Choose(dialog->Field(0), "Ort");
  Choose(dialog->Comparison(0), "=");
  dialog->Value(0)->setText(QStringLiteral("Wien"));
  // OK puts the rows into the record along with the condition, and only an accepted OK gives the
  // result checked next.
  dialog->EvControl(zem::ui::kIdOk);
  ASSERT_EQ(dialog->result(), zem::ui::kIdOk);
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    record.KeepRows = keep;
    TSeqSearchDlg again(nullptr, source.get(), 1);
    again.SetTransferBuffer(&record);
    ASSERT_TRUE(again.Create());
    // The value comes back as it was typed, without the quotes the condition has. The condition
    // itself shows in both turns, so empty rows do not wipe it when the dialog opens.
    EXPECT_EQ(again.Field(0)->currentText(), keep ? QStringLiteral("Ort") : QString());
    EXPECT_EQ(again.Value(0)->text(), keep ? QStringLiteral("Wien") : QString());
    EXPECT_EQ(again.GetDlgItemText(TSeqSearchDlg::kCondition), "$Ort = \"Wien\"");
  }
}

TEST_F(SeqSearchDialogTest, DirectEntryKeepsWhatWasTyped) {
  dialog->DirectEntry()->click();
  EXPECT_TRUE(dialog->Control(TSeqSearchDlg::kCondition)->isEnabled());
  EXPECT_FALSE(dialog->Field(0)->isEnabled());
  EXPECT_FALSE(dialog->Value(2)->isEnabled());
  dialog->SetDlgItemText(TSeqSearchDlg::kCondition, "Name = \"Zorn\"");
  // Switching back to the rows does not rebuild the condition, and OK then takes the text that
  // stands there.
  dialog->DirectEntry()->click();
  EXPECT_TRUE(dialog->Field(0)->isEnabled());
  EXPECT_EQ(Condition(), "Name = \"Zorn\"");

  dialog->Action(205)->click();
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(dialog->result(), zem::ui::kIdOk);
  EXPECT_STREQ(record.Condition, "Name = \"Zorn\"");
  // The sum covers three flags at once: choosing 205 sets RemoveMarks and leaves the others at 0.
  EXPECT_EQ(record.SelectFirst + record.MarkAll + record.SetMarks, 0);
  EXPECT_EQ(record.RemoveMarks, 1);
}

// The expected position and message are asked of the engine itself, so the test holds whatever
// wording the engine uses. A refused condition leaves the dialog open and the record as it was.
TEST_F(SeqSearchDialogTest, SyntaxErrorPutsTheCaretAtItsPosition) {
  const char* faulty = "Name =(1";
  uint8_t code[256];
  int16_t position = ZemTokenizeSelection(cursor, code, faulty);
  // A position above 0 marks an error, and it also tells the moved caret from one that still
  // stands at the start.
  ASSERT_GT(position, 0);
  char message[256] = "";
  // Fetched before the dialog has the engine check the same text, so the expected message comes
  // from this call.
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
  // The control holds Unicode while the condition is read back in CP1252, where the umlaut is the
  // single byte FC.
  dialog->Value(0)->setText(QString::fromUtf8("M\u00FCnchen"));
  EXPECT_EQ(Condition(), "$Ort = \"M\xFCnchen\"");
  uint8_t code[256];
  EXPECT_EQ(ZemTokenizeSelection(cursor, code, Condition().c_str()), 0);

  dialog->DirectEntry()->click();
  dialog->SetDlgItemText(TSeqSearchDlg::kCondition, "Ort = M\xFCnchen");
  // Without quotes the engine takes the town for a name it does not know. The dialog adds its
  // advice as a second line below the engine's message.
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Boxes(),
            (std::vector<std::string>{"Fehler in Bedingung: Unbekannter Bezeichner: M\xFCnchen\r\n"
                                      "Ein Text steht in Anf\xFChrungszeichen: \"M\xFCnchen\""}));
}

// A number typed as the grid shows it finds its record; a value the engine
// does not take is explained by the type of its field.
TEST_F(SeqSearchDialogTest, ANumberWithADecimalCommaAndAdviceByTheFieldsType) {
  ASSERT_EQ(ZemTableSetRecNo(cursor, 2), 2);
  ASSERT_EQ(ZemTableEdit(cursor), 0);
  ASSERT_EQ(ZemTableSetStr(cursor, "Rabatt", "596.00"), 0);
  // The changed record has to be confirmed before the search below can find the new number in the
  // table.
  ASSERT_GE(ZemTableEditConfirm(cursor), 0);
  Choose(dialog->Field(0), "Rabatt");
  Choose(dialog->Comparison(0), "ist");
  dialog->Value(0)->setText(QStringLiteral("596,00"));
  EXPECT_EQ(Condition(), "$Rabatt ist 596.00");
  dialog->EvControl(zem::ui::kIdOk);
  ASSERT_EQ(dialog->result(), zem::ui::kIdOk);
  EXPECT_TRUE(Boxes().empty());
  uint8_t code[256];
  ASSERT_EQ(ZemTokenizeSelection(cursor, code, record.Condition), 0);
  std::vector<int32_t> found;
  // The walk ends when a move returns a negative number, and a result of 0 from the evaluation
  // counts as a match.
  for (int32_t r = ZemTableFirst(cursor); r >= 0; r = ZemTableMoveBy(cursor, 1))
    if (ZemEvalSelection(cursor, code) == 0) found.push_back(ZemTableGetRecNo(cursor));
  EXPECT_EQ(found, (std::vector<int32_t>{2}));

  const std::string date = "Ein Datum wird als Tag.Monat.Jahr geschrieben, z.B. 24.12.2024";
  // The example number in the advice follows the way of entry. The rows turn a decimal comma into
  // a point, so they suggest 596,00, while a condition typed directly must have 596.00. The text
  // case is typed directly because the rows would have quoted Ulm themselves.
  struct Case {
    const char* field;
    const char* value;
    bool direct;
    std::string box;
  } cases[] = {
      {"Datum", "abc", false, "Unbekannter Bezeichner: abc\r\n" + date},
      {"Datum", "31.02.2024", false, "Illegale Zahlenkonstante\r\n" + date},
      {"Rabatt", "zehn", false,
       "Unbekannter Bezeichner: zehn\r\nEine Zahl besteht aus Ziffern, z.B. 596,00"},
      {"Rabatt", "zehn", true,
       "Unbekannter Bezeichner: zehn\r\nEine Zahl besteht aus Ziffern, z.B. 596.00"},
      {"Ort", "Ulm", true,
       "Unbekannter Bezeichner: Ulm\r\nEin Text steht in Anf\xFChrungszeichen: \"Ulm\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TSeqSearchDlg again(nullptr, source.get(), 1);
    again.SetTransferBuffer(&record);
    ASSERT_TRUE(again.Create());
    if (c.direct) {
      again.DirectEntry()->click();
      again.SetDlgItemText(TSeqSearchDlg::kCondition,
                           (std::string(c.field) + " = " + c.value).c_str());
    } else {
      Choose(again.Field(0), c.field);
      Choose(again.Comparison(0), "ist");
      again.Value(0)->setText(zem::ui::ToQString(c.value));
    }
    // Each case opens a dialog of its own but shares the list of message boxes, so the list is
    // emptied before OK.
    boxes.clear();
    again.EvControl(zem::ui::kIdOk);
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Fehler in Bedingung: " + c.box}));
  }
}

// Needs no table, as the index names come in the record. Empty keywords are left out, so the first
// and third give "Berlin+Hamburg".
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
  // The keywords go into the record as typed even though the condition was then entered directly
  // and no longer matches them.
  EXPECT_STREQ(record.Keyword1, "Berlin");
  EXPECT_STREQ(record.Keyword2, "");
  EXPECT_STREQ(record.Keyword3, "Hamburg");
  EXPECT_STREQ(record.Condition, "Berlin,Wien");
  EXPECT_EQ(record.Selected, 1);
}

}  // namespace
}  // namespace cvn
