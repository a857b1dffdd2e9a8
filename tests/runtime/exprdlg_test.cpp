// The formula assistant and the sort-order list over real tables.
#include "runtime/tools/exprdlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/help.h"
#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "tabletools.h"

namespace cvn {
namespace {

using test::TableToolsTest;

// Drives the formula assistant and the sort-order list over the tables of the shared fixture and
// compares what they show with what the engine reports. A dialog test opens the assistant on the
// fixture's buffer, sends control ids to EvControl as a user's clicks would, and then reads the
// edit text, the caret, the result code or the buffer. The list tests register a small dialog
// template first, build the list on it with an option word, and look at its lines or move a name
// through Transfer. Many expected values are asked from the engine at run time, so they follow its
// function set and error positions.
class ExpressionDialogTest : public TableToolsTest {
 protected:
  // Shows the assistant modeless on a copy of text.
  std::unique_ptr<TExpressionDlg> Open(int16_t option, const char* text = "",
                                       const char* preset = nullptr) {
    // The buffer is a member because the dialog is still in use after this call returns. A second
    // Open in the same test overwrites it, and text may have at most 255 characters.
    std::memset(buffer, 0, sizeof buffer);
    std::strcpy(buffer, text);
    auto dialog = std::make_unique<TExpressionDlg>(nullptr, "Bedingung", preset, option);
    dialog->SetTransferBuffer(buffer);
    // EXPECT, since the ASSERT macros return without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(dialog->Create());
    return dialog;
  }
  static std::string Text(TExpressionDlg& d) {
    return zem::ui::FromQString(d.Expression()->text());
  }
  static std::vector<std::string> Items(zem::ui::ListBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->GetCount(); i++) out.push_back(box->GetString(i));
    return out;
  }
  char buffer[256];
};

TEST_F(ExpressionDialogTest, ExpressionOptionDisablesComparisonsAndLogic) {
  for (int16_t option : {kCheckSelection, kCheckExpression}) {
    SCOPED_TRACE(option);
    auto d = Open(option);
    for (int id = 210; id <= 239; id++) {
      // Under kCheckExpression ids 216 to 229 must be disabled: 215 stays enabled, 216 does not.
      // Under kCheckSelection all thirty controls stay enabled.
      bool comparisonOrLogic = id >= 216 && id <= 229;
      EXPECT_EQ(d->Control(id)->isEnabled(), option == kCheckSelection || !comparisonOrLogic) << id;
    }
    EXPECT_EQ(d->GetDlgItemText(216), "=");
    EXPECT_EQ(d->GetDlgItemText(229), "&nicht");
  }
}

TEST_F(ExpressionDialogTest, TablesColumnsAndFunctions) {
  ASSERT_EQ(ZemGetNumRelations(), 3);  // ORT, KUNDEN and the link table of Ziele
  auto d = Open(kCheckSelection, "", "kunden");
  std::vector<std::string> tables;
  for (int i = 0; i < d->Tables()->count(); i++)
    tables.push_back(zem::ui::FromQString(d->Tables()->itemText(i)));
  // Three relations are open but two are offered: the link table is left out.
  EXPECT_EQ(tables, (std::vector<std::string>{"ORT", "KUNDEN"}));
  // The preset "kunden" finds KUNDEN at index 1, so the case of the letters does not matter.
  EXPECT_EQ(d->Tables()->currentIndex(), 1);
  EXPECT_EQ(Items(d->Columns()),
            (std::vector<std::string>{"Nr", "Name", "Vorname", "Ort", "Datum", "Rabatt", "Ziele"}));
  // Choosing another table must refill the column list at once, without any further call.
  d->Tables()->setCurrentIndex(0);
  EXPECT_EQ(Items(d->Columns()), (std::vector<std::string>{"Nr", "Name"}));

  // Functions: only those for any expression, group by group, each with the
  // engine's description.
  std::vector<std::string> functions = Items(d->Functions());
  ASSERT_FALSE(functions.empty());
  std::vector<std::string> expected;
  for (int16_t group : kAssistantFunctionGroups)
    for (int16_t n = 1; n <= ZemGetFunctionCount(group); n++) {
      // 41 bytes hold the 40 characters asked for below and the closing zero.
      char name[41] = "";
      ZemGetFunctionName(group, n, name, 40, nullptr);
      int16_t kind = 0;
      if (ZemGetFunctionDescription(name, &kind, nullptr, 0, nullptr, 0, nullptr) == 0 && kind == 1)
        expected.push_back(name);
    }
  EXPECT_EQ(functions, expected);
  // The first and the last row are enough to show that the row index and the description stay in
  // step.
  for (int row : {0, int(functions.size()) - 1}) {
    d->Functions()->SetSelIndex(row);
    char description[256] = "";
    ZemGetFunctionDescription(functions[size_t(row)].c_str(), nullptr, description, 255, nullptr, 0,
                              nullptr);
    // Without this check two empty texts would compare equal and prove nothing.
    ASSERT_NE(description[0], 0);
    EXPECT_EQ(d->GetDlgItemText(TExpressionDlg::kDescription), description);
  }
}

TEST_F(ExpressionDialogTest, InsertedTextAndUndo) {
  auto d = Open(kCheckSelection, "Name = 1", "KUNDEN");
  QLineEdit* edit = d->Expression();
  // 8 is the end of "Name = 1". The five characters of " und " go in there, so the caret ends at
  // 13.
  edit->setCursorPosition(8);
  d->EvControl(225);  // "&und"
  EXPECT_EQ(Text(*d), "Name = 1 und ");
  EXPECT_EQ(edit->cursorPosition(), 13);
  d->EvControl(TExpressionDlg::kUndo);
  EXPECT_EQ(Text(*d), "Name = 1");

  // Typed text is undone by the edit itself.
  edit->setCursorPosition(8);
  QTest::keyClicks(edit, "2");
  EXPECT_EQ(Text(*d), "Name = 12");
  d->EvControl(TExpressionDlg::kUndo);
  EXPECT_EQ(Text(*d), "Name = 1");

  // Brackets leave the caret between their blanks; a column replaces the
  // selection.
  edit->setCursorPosition(0);
  d->EvControl(230);
  EXPECT_EQ(Text(*d), "(  )Name = 1");
  EXPECT_EQ(edit->cursorPosition(), 2);
  // The brackets took positions 0 to 3, so "Name" now starts at 4 and is selected with its four
  // letters. Row 2 of the columns is "Vorname".
  edit->setSelection(4, 4);
  d->Columns()->SetSelIndex(2);
  d->EvControl(TExpressionDlg::kInsertColumn);
  EXPECT_EQ(Text(*d), "(  )Vorname = 1");
  EXPECT_EQ(d->InsertStart, 4);
  // InsertStart 4 plus the seven letters of "Vorname" gives 11, the position just behind the
  // inserted text.
  EXPECT_EQ(d->InsertEnd, 11);
  d->EvControl(TExpressionDlg::kUndo);
  // Undo removes the inserted characters 4 to 10; the "Name" they replaced does not come back.
  EXPECT_EQ(Text(*d), "(  ) = 1");

  // OK in the column list inserts instead of closing.
  d->Columns()->setFocus();
  d->Columns()->SetSelIndex(1);
  edit->setCursorPosition(0);
  // What OK does depends on the focus, so the list gets it again right before the call.
  d->Columns()->setFocus();
  d->EvControl(zem::ui::kIdOk);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(Text(*d), "Name(  ) = 1");
}

TEST_F(ExpressionDialogTest, ClosingChecksWithTheEngine) {
  {
    auto d = Open(kCheckSelection, "");
    // An empty expression closes the dialog without an error box.
    auto seen = CatchingErrorDialog([&] { d->EvControl(zem::ui::kIdOk); });
    EXPECT_FALSE(seen.shown);
    EXPECT_EQ(d->result(), zem::ui::kIdOk);
  }
  {
    auto d = Open(kCheckSelection, "Name = \"Berg\"");
    d->EvControl(zem::ui::kIdOk);
    EXPECT_EQ(d->result(), zem::ui::kIdOk);
    EXPECT_STREQ(buffer, "Name = \"Berg\"");
  }
  for (int16_t option : {kCheckSelection, kCheckExpression}) {
    SCOPED_TRACE(option);
    const char* faulty = "Name = (1";
    uint8_t code[256];
    // The expected caret comes from the engine itself, by the call that fits the option: the
    // tokenizer for selections, the checker for expressions.
    int16_t expected = option == kCheckSelection ? ZemTokenizeSelection(0, code, faulty)
                                                 : ZemCheckExpression(0, faulty);
    // The caret is set to 0 before OK, so an error position of 0 could not show that the dialog
    // moved it.
    ASSERT_GT(expected, 0);
    auto d = Open(option, faulty);
    d->Expression()->setCursorPosition(0);
    auto seen = CatchingErrorDialog([&] { d->EvControl(zem::ui::kIdOk); });
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.caption, "Bedingung");
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->Expression()->cursorPosition(), expected);
    EXPECT_STREQ(buffer, faulty);
  }
}

TEST_F(ExpressionDialogTest, FunctionHelpWithoutAHelpFileSaysSo) {
  auto d = Open(kCheckExpression);
  int opened = 0;
  // The opener counts its calls and would report success, so a wrongly opened help would show up
  // in the count.
  zem::ui::SetHelpOpener([&](const std::string&) { return ++opened > 0; });
  d->EvControl(TExpressionDlg::kFunctionHelp);
  // The opener holds a reference to the local counter; left in place, a later help call would
  // write to a variable that is gone.
  zem::ui::SetHelpOpener({});
  EXPECT_EQ(opened, 0);  // the program's help file is not there
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Hilfe: Hilfedatei nicht gefunden."});
}

class SortOrderListTest : public TableToolsTest {
 protected:
  void SetUp() override {
    TableToolsTest::SetUp();
    zem::ui::DialogTemplate t;
    t.cx = 200;
    t.cy = 100;
    // Item 200 in template 12990 is the place of the list. The tests below use both numbers, so
    // they must be changed together.
    t.items = {zem::ui::MakeDialogItem(zem::ui::DialogItem::Kind::Frame, 200, 5, 5, 190, 80, "")};
    zem::ui::ProgramResources().AddDialog(12990, t);
  }
  std::vector<std::string> Lines(uint16_t options) {
    // The dialog is declared before the list, so the list is destroyed first, while its dialog
    // still exists.
    zem::ui::Dialog dialog(nullptr, 12990);
    TSortOrderListbox list(&dialog, 200, options, kunden);
    list.Setup();
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); i++) out.push_back(list.GetString(i));
    return out;
  }
};

TEST_F(SortOrderListTest, EntriesFollowTheOptionWord) {
  char names[256] = "";
  ZemRltnGetIndexNames(kunden, names, 255);
  std::string all = names;
  ASSERT_NE(all.find("NAMEN.IND"), std::string::npos) << all;

  std::vector<std::string> lines = Lines(0x0502);
  ASSERT_GE(lines.size(), 3u);
  // A tab parts the two columns of a line; here the description comes first and the name second.
  EXPECT_EQ(lines[0], "Satznummer\tNummer");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Name\tNAMEN.IND"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Ort, Name (E)\tORTE.IND"), lines.end());
  // Every index of the relation, in the engine's order.
  size_t commas = size_t(std::count(all.begin(), all.end(), ',')) + 1;
  // Names are parted by commas and commas already counts one more than there are: two commas mean
  // three indexes, and with the record number line four lines.
  EXPECT_EQ(lines.size(), commas + 1);

  // Without 0x0400 only ".IND" names, compared case-sensitively.
  for (const std::string& line : Lines(0x0002))
    EXPECT_EQ(line.substr(line.size() - 4), ".IND") << line;

  // Name first: the current order, the marks and the number order lead.
  std::vector<std::string> nameFirst = Lines(0x0B03);
  // Three fixed lines lead, followed by as many index lines as 0x0002 alone gives.
  ASSERT_EQ(nameFirst.size(), 3 + Lines(0x0002).size());
  EXPECT_EQ(std::vector<std::string>(nameFirst.begin(), nameFirst.begin() + 4),
            (std::vector<std::string>{"\tVorhandene Sortierung verwenden\t",
                                      "Markierung\tNur markierte Datens\xE4tze\t",
                                      "Nummer\tSatznummer\t", "NAMEN.IND\tName\t"}));
}

TEST_F(SortOrderListTest, TransferByName) {
  zem::ui::Dialog dialog(nullptr, 12990);
  TSortOrderListbox list(&dialog, 200, 0x0502, kunden);
  list.Setup();
  char name[45] = "ORTE.IND";
  list.Transfer(name, zem::ui::TransferDirection::Set);
  EXPECT_EQ(list.GetString(list.GetSelIndex()), "Ort, Name (E)\tORTE.IND");
  // Emptied first, so the text found afterwards must come from Get. Get returns 45, the size of
  // the name buffer.
  std::strcpy(name, "");
  EXPECT_EQ(list.Transfer(name, zem::ui::TransferDirection::Get), 45);
  EXPECT_STREQ(name, "ORTE.IND");

  std::strcpy(name, "Nummer");
  list.Transfer(name, zem::ui::TransferDirection::Set);
  EXPECT_EQ(list.GetSelIndex(), 0);
  std::strcpy(name, "");
  list.Transfer(name, zem::ui::TransferDirection::Get);
  EXPECT_STREQ(name, "Nummer");

  std::strcpy(name, "GIBTS.IND");  // unknown: line 0
  // The selection is moved away from 0 first; otherwise the result below could be a leftover.
  list.SetSelIndex(2);
  list.Transfer(name, zem::ui::TransferDirection::Set);
  EXPECT_EQ(list.GetSelIndex(), 0);

  TSortOrderListbox marked(&dialog, 200, 0x0301, kunden);
  marked.Setup();
  marked.SetSelIndex(0);
  marked.Transfer(name, zem::ui::TransferDirection::Get);
  EXPECT_STREQ(name, "Markierung");
}

}  // namespace
}  // namespace cvn
