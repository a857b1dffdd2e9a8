// The sort-order dialog over a real table: entering, replacing and deleting
// components and the description that OK writes.
#include "runtime/tools/sortdlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/uitext.h"
#include "tabletools.h"

namespace cvn {
namespace {

// Drives the sort-order dialog by filling its fields and sending button commands, then reads back
// the list, the message boxes and the transfer buffer. SetUp creates a new dialog on kunden for
// each test, Enter adds or replaces components, and an accepted OK writes the description. A new
// component goes in before the selected line, so the selection left by one step decides where the
// next component lands. Boxes starts empty again after it is read, so each check covers only the
// messages since the last one.
class SortOrderDialogTest : public test::TableToolsTest {
 protected:
  void SetUp() override {
    TableToolsTest::SetUp();
    // Fills the buffer with a valid string of 255 characters, so a test can tell whether the
    // dialog has emptied it.
    std::memset(buffer, 'x', sizeof buffer);
    buffer[255] = 0;
    dialog = std::make_unique<TSortOrderDlg>(nullptr, "Markierte Datens\xE4tze sortieren", kunden);
    dialog->SetTransferBuffer(buffer);
    ASSERT_TRUE(dialog->Create());
  }
  void TearDown() override {
    // The dialog works on kunden, so it goes before the base fixture is torn down.
    dialog.reset();
    TableToolsTest::TearDown();
  }
  // Types the component and presses the button.
  void Enter(const char* column, const char* length = "",
             int button = TIndexDescriptionDlg::kInsert) {
    dialog->Column()->setEditText(zem::ui::ToQString(column));
    // Set even when empty, so that a length left from an earlier entry or a selected line does not
    // carry over.
    dialog->SetDlgItemText(TIndexDescriptionDlg::kLength, length);
    dialog->EvControl(button);
  }
  // Includes the empty line at the end of the list, which stands for the place after the last
  // component.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (int i = 0; i < dialog->List()->GetCount(); i++)
      out.push_back(dialog->List()->GetString(i));
    return out;
  }
  QWidget* DeleteButton() { return zem::ui::GetDlgItemWindow(dialog.get(), 204); }

  char buffer[256];
  std::unique_ptr<TSortOrderDlg> dialog;
};

const char kCaption[] = "Indexkomponente hinzuf\xFCgen";

TEST_F(SortOrderDialogTest, ComposesTheDescription) {
  // A new dialog shows just the empty line, which cannot be deleted.
  EXPECT_EQ(Lines(), (std::vector<std::string>{""}));
  EXPECT_FALSE(DeleteButton()->isEnabled());
  EXPECT_EQ(dialog->Column()->count(), 7);  // the table's columns to choose from
  Enter("Name", "10");
  Enter("Vorname");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Name:10", "Vorname", ""}));
  EXPECT_TRUE(Boxes().empty());
  // Return in the length edit enters a component, as the last test shows, so the focus is moved to
  // the list before OK.
  dialog->List()->setFocus();
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(dialog->result(), zem::ui::kIdOk);
  // The components are joined with a comma and a space, and the empty last line adds nothing.
  EXPECT_STREQ(buffer, "Name:10, Vorname");
}

TEST_F(SortOrderDialogTest, DateAndTextColumnsCombineBeforeTheSelectedLine) {
  Enter("Datum");
  dialog->List()->SetSelIndex(0);
  EXPECT_TRUE(DeleteButton()->isEnabled());
  // Selecting a line shows it in the fields.
  EXPECT_EQ(zem::ui::FromQString(dialog->Column()->currentText()), "Datum");
  Enter("Ort", "5");
  // Datum was still selected, so Ort went in before it and not at the end.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Ort:5", "Datum", ""}));
  dialog->List()->SetSelIndex(0);
  EXPECT_EQ(dialog->GetDlgItemText(TIndexDescriptionDlg::kLength), "5");
  dialog->EvControl(TIndexDescriptionDlg::kDelete);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Datum", ""}));
  dialog->List()->SetSelIndex(1);
  EXPECT_FALSE(DeleteButton()->isEnabled());
  // Sends the command despite the disabled button: on the empty line it must leave the list
  // unchanged.
  dialog->EvControl(TIndexDescriptionDlg::kDelete);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Datum", ""}));
}

TEST_F(SortOrderDialogTest, LengthMustBeOneTo255) {
  // The first two values lie just outside the range on either side, and the third is not a pure
  // number.
  for (const char* length : {"0", "256", "12a"}) {
    SCOPED_TRACE(length);
    Enter("Name", length);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           std::string(kCaption) +
                           ": Wenn die L\xE4nge der Indexkomponente angegeben wird, muss sie "
                           "zwischen 1 und 255 betragen."}));
    // The refused component is not entered, so each round starts with the same list.
    EXPECT_EQ(Lines(), (std::vector<std::string>{""}));
  }
  // The upper limit itself is accepted. An empty length is valid too and gives a component without
  // a colon.
  Enter("Name", "255");
  Enter("Vorname", "");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Name:255", "Vorname", ""}));
}

TEST_F(SortOrderDialogTest, CalculatedComponentStandsAlone) {
  const std::string refusal =
      std::string(kCaption) +
      ": Eine berechnete Indexkomponente kann nicht mit anderen Komponenten kombiniert werden.";
  Enter("(Rabatt * 2)");
  EXPECT_TRUE(dialog->HasTypedComponent);
  Enter("Name");
  // Name is refused because the calculated component is already in the list.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{refusal}));
  // Replaced by a single column, after which columns combine again.
  dialog->List()->SetSelIndex(0);
  Enter("Name", "", TIndexDescriptionDlg::kReplace);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Name", ""}));
  Enter("Vorname");
  EXPECT_TRUE(Boxes().empty());
  // A calculated component joins no list of columns.
  Enter("(Rabatt * 2)");
  // The rule holds in the other order too, with the same message.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{refusal}));
  // The replaced line stayed selected, so Vorname went before it.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Vorname", "Name", ""}));
}

TEST_F(SortOrderDialogTest, RefusalsKeepTheDialogOpen) {
  Enter("");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         std::string(kCaption) +
                         ": Tragen Sie im Feld \"Tabellenspalte\" diejenige Spalte ein, nach der "
                         "sortiert werden soll."}));
  // An expression that cannot be parsed is reported through the error dialog and not a message
  // box, so it is caught separately.
  auto seen = test::TableToolsTest::CatchingErrorDialog([&] { Enter("Name = = ("); });
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, kCaption);
  EXPECT_EQ(Lines(), (std::vector<std::string>{""}));

  dialog->List()->setFocus();
  // The list has only its empty line, so there is no description to write.
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "Index erstellen: F\xFCgen Sie dem Index-Aufbau mit \"Einf\xFCgen\" "
                         "Tabellenspalten hinzu."}));
  EXPECT_TRUE(dialog->isVisible());

  // A description the 256-byte text cannot hold is refused, not cut.
  for (int i = 0; i < 25; i++) dialog->List()->insertItem(0, QStringLiteral("Vorname:100"));
  dialog->List()->setFocus();
  dialog->EvControl(zem::ui::kIdOk);
  // Each line has 11 characters, and 25 * 11 = 275 is already more than the 255 that fit before
  // the terminating null, even without separators. The lines were put straight into the list, so
  // the length check happens at OK.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_NE(buffer[0], 0);  // untouched
}

TEST_F(SortOrderDialogTest, EnterInTheLengthEditEntersTheComponent) {
  dialog->Column()->setEditText(QStringLiteral("Ort"));
  auto* length = qobject_cast<QLineEdit*>(dialog->Control(TIndexDescriptionDlg::kLength));
  length->setFocus();
  QTest::keyClicks(length, "12");
  QTest::keyClick(length, Qt::Key_Return);
  // Return entered the component and did not close the dialog, unlike an accepted OK.
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Ort:12", ""}));
}

}  // namespace
}  // namespace cvn
