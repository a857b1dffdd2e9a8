// Record editing and navigation of the record view over a real table:
// moves with the save first, new records, the edit and append modes, the
// validity condition, delete, undo, marks, sort orders and status texts.
#include <gtest/gtest.h>

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "recedit_fixture.h"
#include "runtime/krlib/krstring.h"

namespace cvn::test {
namespace {

using Boxes = std::vector<std::string>;

TEST_F(RecordEditTest, AnUntouchedNewRecordStaysOnNextAndNewAndGoesOnPrevious) {
  ASSERT_EQ(view->GotoRecord(-4), 10);
  ASSERT_EQ(view->GotoRecord(0), 0);
  EXPECT_EQ(view->GetEditState(), kStateAppend);
  EXPECT_EQ(view->GotoRecord(-3), 0);
  EXPECT_EQ(view->GotoRecord(0), 0);
  EXPECT_EQ(view->GetEditState(), kStateAppend);
  EXPECT_EQ(view->GotoRecord(-2), 0);
  EXPECT_EQ(view->GetEditState(), kStateBrowse);
  EXPECT_EQ(source->RecordCount(), 10);
  EXPECT_TRUE(boxes.empty());
}

// Every way out of an untouched new record drops it alike, without the
// validity condition that only what is saved must fulfil: the moves, the
// save of a command, and the same after a value was typed and typed back.
TEST_F(RecordEditTest, EveryWayOutOfAnUntouchedNewRecordDropsItWithoutAWord) {
  ReplaceNewString(&form->ValidityCondition, "$Stufe > 5");
  ReplaceNewString(&form->ValidityMessage, "Stufe zu klein");
  struct Way {
    const char* how;
    std::function<bool()> leave;
  } ways[] = {{"first", [&] { return view->GotoRecord(-1) == 1; }},
              {"last", [&] { return view->GotoRecord(-4) == 10; }},
              {"record 4", [&] { return view->GotoRecord(4) == 4; }},
              {"by 0", [&] { return view->MoveRecordBy(0) >= 0; }},
              {"save", [&] { return view->FinishEdit(true); }},
              {"typed back", [&] {
                 Set("Name", "x");
                 Set("Name", "");
                 return view->FinishEdit(true);
               }}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.how);
    ASSERT_EQ(view->GotoRecord(0), 0);
    ASSERT_EQ(view->GetEditState(), kStateAppend);
    EXPECT_TRUE(way.leave());
    EXPECT_EQ(view->GetEditState(), kStateBrowse);
    EXPECT_EQ(source->RecordCount(), 10);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    boxes.clear();
  }
}

TEST_F(RecordEditTest, PastTheLastRecordAppendModeStartsANewRecordElseABeep) {
  ASSERT_EQ(view->GotoRecord(-4), 10);
  EXPECT_EQ(view->GotoRecord(-3), -3);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(source->GetRecNo(), 10);
  ASSERT_EQ(view->GotoRecord(-1), 1);
  EXPECT_EQ(view->GotoRecord(-2), -3);
  EXPECT_EQ(beeps, 2);

  ASSERT_TRUE(view->SetAppendMode(true));
  ASSERT_EQ(view->GotoRecord(-4), 10);
  EXPECT_EQ(view->GotoRecord(-3), 0);
  EXPECT_EQ(view->GetEditState(), kStateAppend);
  EXPECT_EQ(beeps, 2);
  Set("Name", "Neu");
  // A changed new record is saved before the move.
  EXPECT_EQ(view->GotoRecord(-1), 1);
  EXPECT_EQ(source->RecordCount(), 11);
}

TEST_F(RecordEditTest, RightsDecideMovesAndModes) {
  view->SetAccessRights(arNew | arEdit | arDelete);
  EXPECT_EQ(view->GotoRecord(-3), -1);
  EXPECT_EQ(view->MoveRecordBy(1), -1);
  EXPECT_EQ(view->MoveRecordBy(0), 1);
  EXPECT_EQ(view->DeleteRecord(false), -1);
  view->SetAccessRights(arMove | arEdit);
  EXPECT_EQ(view->DeleteRecord(false), -1);
  EXPECT_FALSE(view->SetAppendMode(true));
  view->SetAccessRights(arMove | arNew);
  EXPECT_FALSE(view->SetEditMode(true));
  EXPECT_EQ(view->EditMode, 0);
  EXPECT_EQ(source->RecordCount(), 10);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RecordEditTest, EditModeEditsEveryRecordShownAndSavesWhenSwitchedOff) {
  ASSERT_TRUE(view->SetEditMode(true));
  EXPECT_EQ(view->GetEditState(), kStateEdit);
  EXPECT_EQ(view->GotoRecord(-3), 2);
  EXPECT_EQ(view->GetEditState(), kStateEdit);
  Set("Name", "Zwei");
  EXPECT_EQ(view->GotoRecord(5), 5);
  EXPECT_EQ(view->GetEditState(), kStateEdit);

  // A save the engine refuses (a name that exists) keeps edit mode on.
  Set("Name", "K1");
  EXPECT_FALSE(view->SetEditMode(false));
  EXPECT_EQ(view->EditMode, 1);
  EXPECT_EQ(view->GetEditState(), kStateEdit);
  EXPECT_EQ(BoxTexts(), (Boxes{"Speichern nicht m\xF6glich: Dieser Datensatz ist schon in der "
                               "Tabelle vorhanden."}));
  Set("Name", "F\xFCnf");
  EXPECT_TRUE(view->SetEditMode(false));
  EXPECT_EQ(view->GetEditState(), kStateBrowse);
  ASSERT_EQ(view->GotoRecord(2), 2);
  EXPECT_EQ(Str("Name"), "Zwei");
  ASSERT_EQ(view->GotoRecord(5), 5);
  EXPECT_EQ(Str("Name"), "F\xFCnf");
}

TEST_F(RecordEditTest, TheValidityConditionBlocksExplainsOrLetsPass) {
  ASSERT_TRUE(view->SetEditMode(true));
  Set("Stufe", "3");
  ReplaceNewString(&form->ValidityCondition, "$Stufe > 5");
  // Without a message the save is refused silently.
  EXPECT_FALSE(view->FinishEdit(true));
  EXPECT_TRUE(boxes.empty());
  ReplaceNewString(&form->ValidityMessage, "Stufe zu klein");
  EXPECT_FALSE(view->FinishEdit(true));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Ung\xFCltiger Feldinhalt");
  EXPECT_EQ(boxes[0].text, "Stufe zu klein");
  // OK and Cancel would both return to the form: the box shows OK alone.
  EXPECT_EQ(boxes[0].style, zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);
  EXPECT_EQ(view->GetEditState(), kStateEdit);

  // A faulty condition shows the expression error dialog and lets it pass.
  ReplaceNewString(&form->ValidityCondition, "$Nichtda > 5");
  QString title;
  WhenModalShown([&](QWidget* window) {
    title = window->windowTitle();
    if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->done(1);
  });
  EXPECT_TRUE(view->FinishEdit(true));
  EXPECT_EQ(title, QString::fromUtf8("Fehlerhafte Gültigkeitsbedingung"));
  EXPECT_EQ(Str("Stufe"), "3");
}

// Closing saves the record being edited as a move does; a refused save
// keeps the view open, unless the program is ending; a new record nothing
// was entered into is dropped without its check, on closing and on going
// back.
TEST_F(RecordEditTest, ClosingSavesDropsAnUntouchedNewRecordAndStopsAtARefusal) {
  ReplaceNewString(&form->ValidityCondition, "$Stufe > 5");
  ReplaceNewString(&form->ValidityMessage, "Stufe zu klein");
  ASSERT_EQ(view->GotoRecord(0), 0);
  EXPECT_TRUE(view->CanClose());
  EXPECT_EQ(view->GetEditState(), kStateBrowse);
  EXPECT_EQ(source->RecordCount(), 10);
  EXPECT_TRUE(boxes.empty());
  // So does going back from it.
  ASSERT_EQ(view->GotoRecord(0), 0);
  EXPECT_EQ(view->GotoRecord(-2), 0);
  EXPECT_EQ(view->GetEditState(), kStateBrowse);
  EXPECT_EQ(source->RecordCount(), 10);
  EXPECT_TRUE(boxes.empty());

  ASSERT_TRUE(view->SetEditMode(true));
  Set("Stufe", "3");
  EXPECT_FALSE(view->CanClose());
  EXPECT_EQ(BoxTexts(), (Boxes{"Ung\xFCltiger Feldinhalt: Stufe zu klein"}));
  EXPECT_EQ(view->GetEditState(), kStateEdit);
  Set("Stufe", "7");
  EXPECT_TRUE(view->CanClose());
  EXPECT_EQ(view->GetEditState(), kStateBrowse);
  EXPECT_EQ(Str("Stufe"), "7");
}

TEST_F(RecordEditTest, DeleteAsksAndAnswersItsCodes) {
  ASSERT_EQ(view->GotoRecord(3), 3);
  answers = {zem::ui::IDCANCEL};
  EXPECT_EQ(view->DeleteRecord(true), -4);
  EXPECT_EQ(BoxTexts(), (Boxes{"Datensatz l\xF6schen: Wollen Sie den selektierten Datensatz "
                               "l\xF6schen?"}));
  EXPECT_EQ(source->RecordCount(), 10);
  EXPECT_EQ(view->DeleteRecord(true), 0);
  EXPECT_EQ(source->RecordCount(), 9);

  // A pending record that cannot be saved is not deleted with the edit open.
  ASSERT_TRUE(view->SetEditMode(true));
  Set("Name", "K1");
  boxes.clear();
  EXPECT_EQ(view->DeleteRecord(false), -2);
  EXPECT_EQ(source->RecordCount(), 9);
  EXPECT_EQ(view->GetEditState(), kStateEdit);
}

TEST_F(RecordEditTest, UndoAsksOnlyInAModeAndForAChangedRecord) {
  view->UndoRecord();
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(view->SetEditMode(true));
  view->UndoRecord();  // nothing changed yet
  EXPECT_TRUE(boxes.empty());
  Set("Name", "Anders");
  answers = {zem::ui::IDCANCEL, zem::ui::IDOK};
  view->UndoRecord();
  EXPECT_EQ(Str("Name"), "Anders");
  view->UndoRecord();
  EXPECT_EQ(BoxTexts(), (Boxes{"R\xFC"
                               "ckg\xE4ngig: Datensatz: Wollen Sie alle \xC4nderungen am aktuellen "
                               "Datensatz zur\xFC"
                               "cknehmen?",
                               "R\xFC"
                               "ckg\xE4ngig: Datensatz: Wollen Sie alle \xC4nderungen am aktuellen "
                               "Datensatz zur\xFC"
                               "cknehmen?"}));
  EXPECT_EQ(Str("Name"), "K1");
  EXPECT_EQ(view->GetEditState(), kStateEdit);

  // With both modes on, the question names what is pending: the changes of
  // a record that exists, or a new record.
  ASSERT_TRUE(view->SetAppendMode(true));
  boxes.clear();
  Set("Name", "Anders");
  answers = {zem::ui::IDCANCEL};
  view->UndoRecord();
  ASSERT_EQ(view->GotoRecord(0), 0);
  Set("Name", "Neu");
  answers = {zem::ui::IDOK};
  view->UndoRecord();
  EXPECT_EQ(BoxTexts(), (Boxes{"R\xFC"
                               "ckg\xE4ngig: Datensatz: Wollen Sie alle \xC4nderungen am aktuellen "
                               "Datensatz zur\xFC"
                               "cknehmen?",
                               "R\xFC"
                               "ckg\xE4ngig: Datensatz: Wollen Sie den neuen Datensatz zur\xFC"
                               "cknehmen?"}));
  EXPECT_EQ(source->RecordCount(), 10);
}

TEST_F(RecordEditTest, MarksAndTheStatusPanes) {
  ASSERT_EQ(view->GotoRecord(3), 3);
  view->ToggleMark();
  EXPECT_TRUE(source->IsMarked(-1));
  host->panes.clear();
  view->UpdateStatus(1);
  EXPECT_EQ(host->panes, (std::vector<std::pair<int, std::string>>{{1, "*"}, {3, "Alle"}}));
  host->panes.clear();
  view->UpdateStatus(2);
  EXPECT_EQ(host->panes, (std::vector<std::pair<int, std::string>>{{2, "3:10"}, {3, "Alle"}}));

  // Sort orders: an index shows its description, record order its name.
  ASSERT_TRUE(view->SetSortOrder("EINDEUTIG.IND"));
  char order[64];
  view->GetSortOrder(order, 63);
  EXPECT_STREQ(order, "EINDEUTIG.IND");
  host->panes.clear();
  view->UpdateStatus(4);
  ASSERT_EQ(host->panes.size(), 1u);
  EXPECT_EQ(host->panes[0].first, 4);
  EXPECT_NE(host->panes[0].second.find("Name"), std::string::npos);
  ASSERT_TRUE(view->SetSortOrder("Nummer"));
  host->panes.clear();
  view->UpdateStatus(4);
  EXPECT_EQ(host->panes, (std::vector<std::pair<int, std::string>>{{4, "Datensatz-Nummer"}}));

  // Only the marked records.
  ASSERT_TRUE(view->SetMarksOnly(true));
  EXPECT_EQ(view->MarksOnly, 1);
  host->panes.clear();
  view->UpdateStatus(1);
  EXPECT_EQ(host->panes.back(), (std::pair<int, std::string>{3, "Auswahl"}));
  ASSERT_TRUE(view->SetMarksOnly(false));

  answers = {zem::ui::IDCANCEL};
  view->RemoveAllMarks(true);
  EXPECT_EQ(source->GetNumMarks(), 1);
  host->panes.clear();
  view->RemoveAllMarks(true);
  EXPECT_EQ(source->GetNumMarks(), 0);
  EXPECT_EQ(BoxTexts(), (Boxes{"Alle Markierungen entfernen: Alle Markierungen werden entfernt.",
                               "Alle Markierungen entfernen: Alle Markierungen werden entfernt."}));
  EXPECT_EQ(host->panes.size(), 3u);
  // Nothing to remove: no question.
  view->RemoveAllMarks(true);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RecordEditTest, ASortOrderChangeNeedsTheRecordSaved) {
  ASSERT_TRUE(view->SetEditMode(true));
  Set("Stufe", "1");
  ReplaceNewString(&form->ValidityCondition, "$Stufe > 5");
  EXPECT_FALSE(view->SetSortOrder("EINDEUTIG.IND"));
  char order[64];
  view->GetSortOrder(order, 63);
  EXPECT_STREQ(order, "Nummer");
  char access[64] = "";
  source->GetAccess(access, 63);
  EXPECT_STRNE(access, "EINDEUTIG.IND");
}

// A data source whose moves fail with its exception.
class FailingMoves : public TZemDataSource {
 public:
  using TZemDataSource::TZemDataSource;
  int16_t MoveBy(int32_t) override { throw XDataSource(GetTableHandle(), -4, "MoveBy"); }
};

TEST_F(RecordEditTest, AFailingMoveIsShownAndTheViewStaysUsable) {
  FailingMoves failing{uint8_t(relation)};
  TZemMask failingForm(1, &failing);
  PlainView other(host.get(), &failing, &failingForm);
  other.show();
  EXPECT_EQ(other.GotoRecord(-3), 1);
  EXPECT_EQ(other.MoveRecordBy(1), -3);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Datenbank-Fehler");
  EXPECT_EQ(boxes[0].text,
            "MoveBy: Code = -4, TableHdl = " + std::to_string(failing.GetTableHandle()));
  EXPECT_EQ(other.GotoRecord(5), 5);
}

}  // namespace
}  // namespace cvn::test
