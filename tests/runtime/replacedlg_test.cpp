// The replace dialog: splitting the record's rules into lines, entering,
// changing and deleting rules with the engine's check, and what OK writes.
#include "runtime/tools/replacedlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/uitext.h"
#include "runtime/datawin/datafram.h"
#include "tabletools.h"

namespace cvn {
namespace {

using Lines = std::vector<std::string>;

// Checks how a replace record's rule text becomes a list of rules and returns to the record as one
// comma-separated text. The splitter is tested alone, the rest through a dialog on a table cursor.
// There the record fills the controls, typed field and formula pairs enter the list only by a
// command, and OK writes the list back if it is neither empty nor too long. Since the dialog works
// on the fixture's record itself, a refused OK shows in the record staying as SetUp filled it.
TEST(ReplaceRules, SplitAtCommasOutsideQuotesAndTheFirstParentheses) {
  struct Case {
    const char* text;
    Lines lines;
  } cases[] = {
      {"Name := LEFT(Name, 3),Ort := 0", {"Name := LEFT(Name, 3)", "Ort := 0"}},
      {"Preis := Preis*1.1,Rabatt := 0", {"Preis := Preis*1.1", "Rabatt := 0"}},
      // Only the first closing parenthesis counts.
      {"A := F(x, y) + G(u, v),B := 1", {"A := F(x, y) + G(u", " v)", "B := 1"}},
      {"Name := \"a,b\",Ort := 'c,(d'", {"Name := \"a,b\"", "Ort := 'c,(d'"}},
      {"Ort := 0", {"Ort := 0"}},
      {"", {}},
  };
  // In the third text the comma in (x, y) is kept, but after that first closing parenthesis the
  // one in G(u, v) splits, giving "G(u" and " v)" with its blank.
  for (const Case& c : cases) EXPECT_EQ(SplitReplaceRules(c.text), c.lines) << c.text;
}

class ReplaceDialogTest : public test::TableToolsTest {
 protected:
  // The record is filled before Create, which takes the controls' contents from it. It is declared
  // ahead of the dialog, so it outlives the dialog that points to it.
  void SetUp() override {
    TableToolsTest::SetUp();
    std::strcpy(record.Condition, "Ort = \"Wien\"");
    std::strcpy(record.Rules, "Name := LEFT(Name, 3),Ort := \"Graz\"");
    record.Transaction = 1;
    dialog = std::make_unique<TReplaceDlg>(nullptr, cursor);
    dialog->SetTransferBuffer(&record);
    ASSERT_TRUE(dialog->Create());
  }
  void TearDown() override {
    dialog.reset();
    TableToolsTest::TearDown();
  }
  // Only fills the two inputs; the list changes when kInsert or kChange follows.
  void Type(const char* field, const char* formula) {
    dialog->Field()->setEditText(zem::ui::ToQString(field));
    dialog->SetDlgItemText(TReplaceDlg::kFormula, formula);
  }

  TReplaceRecord record;
  std::unique_ptr<TReplaceDlg> dialog;
};

TEST_F(ReplaceDialogTest, RecordGivesTheLinesAndOkWritesThemBack) {
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Suchen und Ersetzen"));
  EXPECT_EQ(dialog->RuleLines(), (Lines{"Name := LEFT(Name, 3)", "Ort := \"Graz\""}));
  EXPECT_EQ(dialog->Rules()->GetSelIndex(), 0);
  EXPECT_EQ(dialog->Field()->count(), 7);
  EXPECT_TRUE(dialog->Transaction()->isChecked());
  // Selecting a rule loads its two sides, split at :=, into the inputs.
  dialog->Rules()->SetSelIndex(1);
  EXPECT_EQ(zem::ui::FromQString(dialog->Field()->currentText()), "Ort");
  EXPECT_EQ(dialog->GetDlgItemText(TReplaceDlg::kFormula), "\"Graz\"");

  // The box starts checked from Transaction = 1, so the 0 found after OK proves that the record
  // was written.
  dialog->Transaction()->click();
  // Focus is moved off the formula edit, where Enter inserts a rule instead of closing the dialog.
  dialog->Rules()->setFocus();
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(dialog->result(), zem::ui::kIdOk);
  EXPECT_STREQ(record.Rules, "Name := LEFT(Name, 3),Ort := \"Graz\"");
  EXPECT_STREQ(record.Condition, "Ort = \"Wien\"");
  EXPECT_EQ(record.Transaction, 0);
}

TEST_F(ReplaceDialogTest, ChangeReplacesAndInsertGoesBeforeTheSelectedRule) {
  dialog->Rules()->SetSelIndex(0);
  Type("Vorname", "\"Max\"");
  dialog->EvControl(TReplaceDlg::kChange);
  EXPECT_EQ(dialog->RuleLines(), (Lines{"Vorname := \"Max\"", "Ort := \"Graz\""}));
  EXPECT_EQ(dialog->Rules()->GetSelIndex(), 0);
  // Inserting at index 0 moves the other rules down and leaves the selection on the new one.
  Type("Rabatt", "Rabatt + 1");
  dialog->EvControl(TReplaceDlg::kInsert);
  EXPECT_EQ(dialog->RuleLines(),
            (Lines{"Rabatt := Rabatt + 1", "Vorname := \"Max\"", "Ort := \"Graz\""}));
  EXPECT_EQ(dialog->Rules()->GetSelIndex(), 0);

  // Enter in the formula edit inserts too.
  Type("Name", "\"X\"");
  auto* formula = qobject_cast<QLineEdit*>(dialog->Control(TReplaceDlg::kFormula));
  formula->setFocus();
  QTest::keyClick(formula, Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  // Three rules plus the one inserted by Enter; the dialog must still be open.
  EXPECT_EQ(dialog->RuleLines().size(), 4u);
  EXPECT_EQ(dialog->RuleLines()[0], "Name := \"X\"");
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ReplaceDialogTest, RefusedRulesLeaveTheListAsItWas) {
  const Lines before = dialog->RuleLines();
  Type("", "1");
  dialog->EvControl(TReplaceDlg::kInsert);
  Type("Rabatt", "");
  dialog->EvControl(TReplaceDlg::kInsert);
  EXPECT_EQ(Boxes(), (Lines{"Ersetzung eintragen: Feld enth\xE4lt keinen g\xFCltigen Eintrag.",
                            "Ersetzung eintragen: Formel enth\xE4lt keinen g\xFCltigen Eintrag."}));
  // Both inputs are filled this time, so the refusal comes from the formula check, with its own
  // dialog instead of a message box. kChange would overwrite the selected rule if the check let it
  // pass.
  Type("Rabatt", "Rabatt + + )");
  auto seen = CatchingErrorDialog([&] { dialog->EvControl(TReplaceDlg::kChange); });
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, "Ersetzungsvorschrift");
  EXPECT_EQ(dialog->RuleLines(), before);
}

TEST_F(ReplaceDialogTest, OkNeedsRulesThatFitTheRecord) {
  dialog->Rules()->setFocus();
  dialog->EvControl(TReplaceDlg::kDelete);
  // No new selection is needed: after the first delete the remaining rule is the selected one.
  dialog->EvControl(TReplaceDlg::kDelete);
  EXPECT_TRUE(dialog->RuleLines().empty());
  dialog->Rules()->setFocus();
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(Boxes(), (Lines{"Suchen und Ersetzen: Tragen Sie in die Liste der Ersetzungen eine "
                            "Vorschrift ein."}));
  EXPECT_TRUE(dialog->isVisible());

  // Rules that together pass 255 characters would be cut into other rules.
  std::string text(100, 'x');
  // Each rule has 110 characters: 9 for Name := and the opening quote, 100 x and the closing
  // quote. Three with two commas make 332, above 255, while two would fit with 221.
  for (int i = 0; i < 3; i++) {
    Type("Name", ("\"" + text + "\"").c_str());
    dialog->EvControl(TReplaceDlg::kInsert);
  }
  ASSERT_EQ(dialog->RuleLines().size(), 3u);
  ASSERT_TRUE(Boxes().empty());
  dialog->Rules()->setFocus();
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(dialog->isVisible());
  // Neither refused OK has touched the record.
  EXPECT_STREQ(record.Rules, "Name := LEFT(Name, 3),Ort := \"Graz\"");
}

}  // namespace
}  // namespace cvn
