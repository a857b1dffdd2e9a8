// The edit control over a real table: refused values, the list and date
// keys, multi-line keys, the first-letter search, the drop-down list and its
// place, the lookup into another table, and the side button.
#include "runtime/datawin/maskedit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "recedit_fixture.h"
#include "runtime/datawin/maskbtn.h"
#include "runtime/forms/fieldelem.h"

namespace cvn::test {
namespace {

// The base fixture supplies the table, the view with its form, and the boxes and beeps counted
// below; this class adds fields and drives their controls by key.
class MaskEditTest : public RecordEditTest {
 protected:
  // Fields get the same rectangle however many are added, so they lie on top of one another; the
  // tests reach them through their controls, not by position. More than one line makes the control
  // multi-line.
  TInputField* AddField(int16_t kind, const char* column, int lines = 1) {
    auto* field = new TInputField(nullptr, 0, kind, {100, 100, 600, 180}, column);
    field->SetLineCount(uint8_t(lines));
    form->InsertElement(0, -1, field);
    return field;
  }
  // The field's control, current and shown, the view editing.
  TMaskEdit* EditOf(TInputField* field) {
    // Takes a control by hand through the steps from creation to focus. The handle comes before
    // the calls on Editor(). The loading transfer puts the record's value into the editor, which
    // is why tests that type a value of their own first call SetText("").
    auto* edit = new TMaskEdit(view, field);
    view->Controls.push_back(edit);
    TRect rect;
    view->GetElementRect(field, rect);
    edit->SetBounds(rect);
    edit->CreateHandle();
    edit->Show(true, true);
    edit->Enter();
    edit->Transfer(kTransferLoad);
    edit->Editor()->setFocus();
    return edit;
  }
  // A failed assertion leaves only this helper, and the calling test goes on.
  void Editing() {
    ASSERT_TRUE(view->SetEditMode(true));
    ASSERT_EQ(view->GetEditState(), kStateEdit);
  }
  // Sends real key presses to the inner editor, so the control's key handling takes part and the
  // value counts as modified; setting the text directly would pass it by.
  static void Type(TMaskEdit* edit, const char* text) {
    QTest::keyClicks(edit->Editor(), QString::fromLatin1(text));
  }
  static void Key(TMaskEdit* edit, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(edit->Editor(), key, modifiers);
  }
};

// A byte field takes 0 to 255. 300 can be typed but not stored: Transfer returns false, the record
// keeps its 1, and the modified mark is cleared only by the store of 42 that succeeds.
TEST_F(MaskEditTest, ARefusedValueShowsItsMessageUnderTheColumnName) {
  Editing();
  TMaskEdit* edit = EditOf(AddField(ikByte, "Stufe"));
  edit->SetText("");
  Type(edit, "300");
  EXPECT_TRUE(edit->IsModified());
  EXPECT_FALSE(edit->Transfer(kTransferStore));
  // The box is not there when Transfer returns; it comes once events are processed.
  ProcessEventsFor(50);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Stufe");
  EXPECT_EQ(boxes[0].text, "Eintrag muss zwischen 0 und 255 liegen.");
  EXPECT_EQ(boxes[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
  EXPECT_EQ(Str("Stufe"), "1");
  edit->SetText("");
  Type(edit, "42");
  EXPECT_TRUE(edit->Transfer(kTransferStore));
  EXPECT_EQ(Str("Stufe"), "42");
  EXPECT_FALSE(edit->IsModified());
}

TEST_F(MaskEditTest, TabAfterARefusedValueKeepsTheFocusInTheField) {
  Editing();
  TInputField* stufe = AddField(ikByte, "Stufe");
  // A second field gives Tab somewhere to go, so staying on Stufe is due to the refusal and not to
  // a lack of targets.
  AddField(ikText, "Notiz");
  ASSERT_TRUE(view->ChangeCurrentElement(stufe));
  // Here the view makes the control itself, because leaving a field by Tab goes through the view's
  // current element.
  auto* edit = dynamic_cast<TMaskEdit*>(view->GetCurrentControl());
  ASSERT_NE(edit, nullptr);
  edit->SetText("");
  Type(edit, "300");
  Key(edit, Qt::Key_Tab);
  ProcessEventsFor(50);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Stufe");
  EXPECT_EQ(boxes[0].text, "Eintrag muss zwischen 0 und 255 liegen.");
  EXPECT_EQ(view->GetCurrentElement(), stufe);
  EXPECT_EQ(edit->GetText(), "300");
}

TEST_F(MaskEditTest, TheLabelFollowsTheValue) {
  TInputField* name = AddField(ikText, "Name");
  TMaskLabel label(view, name);
  // There is no text before the first refresh. The label does not follow the record by itself
  // either: after GotoRecord it takes another RefreshValue to turn K1 into K2.
  EXPECT_EQ(label.GetLastText(), nullptr);
  label.RefreshValue();
  ASSERT_NE(label.GetLastText(), nullptr);
  EXPECT_EQ(label.LastText, "K1");
  ASSERT_EQ(view->GotoRecord(2), 2);
  label.RefreshValue();
  EXPECT_EQ(label.LastText, "K2");
  // Creating the handle succeeds although a label gets no window, so callers must not take true to
  // mean that Window() is set.
  EXPECT_TRUE(label.CreateHandle());
  EXPECT_EQ(label.Window(), nullptr);
}

TEST_F(MaskEditTest, DateAndTimeKeysAndOrdinaryCharacters) {
  Editing();
  TMaskEdit* date = EditOf(AddField(ikDate, "Datum"));
  // The letter is a command in a date field: h is replaced by today's date. J does the same with
  // the time in a time field, and the text field below keeps both letters as typed.
  Type(date, "h");
  char today[41];
  ZemGetDate(today, 40);
  EXPECT_EQ(date->GetText(), today);
  EXPECT_TRUE(date->IsModified());
  TMaskEdit* time = EditOf(AddField(ikTime, "Zeit"));
  Type(time, "J");
  char now[41];
  ZemGetTime(now, 40);
  EXPECT_EQ(time->GetText(), now);
  TMaskEdit* text = EditOf(AddField(ikText, "Notiz"));
  text->SetText("");
  Type(text, "hj");
  EXPECT_EQ(text->GetText(), "hj");

  // Browsing: the date key is refused with a beep like any character.
  ASSERT_TRUE(view->SetEditMode(false));
  // The control was made by hand, so its mode is set here as well as the view's.
  date->SetMode(kStateBrowse);
  date->SetText("");
  Type(date, "h");
  EXPECT_EQ(date->GetText(), "");
  EXPECT_EQ(beeps, 1);
}

TEST_F(MaskEditTest, F4BeepsWithoutChoicesAndTogglesTheList) {
  Editing();
  TMaskEdit* plain = EditOf(AddField(ikText, "Notiz"));
  Key(plain, Qt::Key_F4);
  EXPECT_EQ(beeps, 1);
  TInputField* field = AddField(ikText, "Name");
  // The choices are separated by line breaks. With true the field still takes typed text; with
  // false, as in the first-letter test, the editor is read-only.
  field->SetChoiceList("Anna\r\nBerta\r\nCarl", 'A', true);
  TMaskEdit* choice = EditOf(field);
  Key(choice, Qt::Key_F4);
  ASSERT_NE(choice->GetDropList(), nullptr);
  EXPECT_EQ(choice->GetDropList()->count(), 3);
  EXPECT_EQ(choice->GetDropList()->item(1)->text(), QString("Berta"));
  // The value K1 is not among the choices, so the first Down lands on Anna and the second on
  // Berta.
  Key(choice, Qt::Key_Down);  // the list is open: the next choice
  Key(choice, Qt::Key_Down);
  EXPECT_EQ(choice->GetText(), "Berta");
  Key(choice, Qt::Key_F4);
  EXPECT_EQ(choice->GetDropList(), nullptr);
  Key(choice, Qt::Key_Down, Qt::AltModifier);
  EXPECT_NE(choice->GetDropList(), nullptr);
  EXPECT_EQ(beeps, 1);
}

TEST_F(MaskEditTest, FirstLettersCycleThroughAValueList) {
  Editing();
  TInputField* field = AddField(ikText, "Name");
  field->SetChoiceList("Anna\r\nBerta\r\nanton\r\nCarl", 'A', false);
  TMaskEdit* edit = EditOf(field);
  EXPECT_TRUE(edit->IsReadOnly());
  std::vector<std::string> seen;
  // Case is ignored and the search goes on from the current choice: a finds Anna, a again anton,
  // and A wraps round to Anna. No choice starts with x, so Anna stays; c and b then find Carl and
  // Berta.
  for (const char* letter : {"a", "a", "A", "x", "c", "b"}) {
    Type(edit, letter);
    seen.push_back(edit->GetText());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Anna", "anton", "Anna", "Anna", "Carl", "Berta"}));
  EXPECT_TRUE(edit->IsModified());
}

TEST_F(MaskEditTest, EnterMovesOnAndCtrlEnterStartsALine) {
  Editing();
  TMaskEdit* edit = EditOf(AddField(ikText, "Notiz", 3));
  ASSERT_TRUE(edit->IsMultiLine());
  edit->SetText("");
  Type(edit, "eins");
  // Ctrl+Enter puts a line break into the text as \r\n. The plain Enter further down adds nothing,
  // so the text ends at "zwei".
  Key(edit, Qt::Key_Return, Qt::ControlModifier);
  Type(edit, "zwei");
  Key(edit, Qt::Key_Return);
  EXPECT_EQ(edit->GetText(), "eins\r\nzwei");
  EXPECT_TRUE(edit->Transfer(kTransferStore));
  EXPECT_EQ(Str("Notiz"), "eins\r\nzwei");
}

TEST_F(MaskEditTest, AListNearTheBottomOpensAboveTheField) {
  Editing();
  TInputField* field = AddField(ikText, "Name");
  // Twelve choices, more than the height limit of eight base units allows, so the limit is really
  // met.
  field->SetChoiceList("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\nk\r\nl", 'A', true);
  TMaskEdit* edit = EditOf(field);
  int screen = zem::ui::ScreenSize().height();
  host->move(0, 0);
  ProcessEventsFor(20);
  edit->ToggleDropList();
  ASSERT_NE(edit->GetDropList(), nullptr);
  int editBottom = edit->mapToGlobal(QPoint(0, edit->height())).y();
  // The mapped point is the first pixel row below the field, so the list may start there but not
  // higher.
  EXPECT_GT(edit->GetDropList()->geometry().top(), editBottom - 1);
  // Not taller than eight base units (and the 12 pixels the list is given).
  EXPECT_LE(edit->GetDropList()->height(), 8 * QFontMetrics(QApplication::font()).height() + 12);
  // Closed before the window moves and opened again afterwards, because the place is chosen on
  // opening.
  edit->ToggleDropList();
  // Puts the top of the field 40 pixels above the screen's lower edge. With a screen 1080 high and
  // the field 50 down in the host, the host goes to 990 and the field to 1040, too low for the
  // list to fit beneath.
  host->move(0, screen - 40 - edit->mapTo(host.get(), QPoint(0, 0)).y());
  ProcessEventsFor(20);
  edit->ToggleDropList();
  ASSERT_NE(edit->GetDropList(), nullptr);
  int editTop = edit->mapToGlobal(QPoint(0, 0)).y();
  EXPECT_LE(edit->GetDropList()->geometry().bottom(), editTop);
}

TEST_F(MaskEditTest, ALookupFindsOnlyTheRecordThatHoldsTheTypedText) {
  std::vector<TableColumn> columns = {{1, "Ort", 40}};
  int8_t orte = CreateTable(dir.File("ORTE.DAT"), columns);
  ASSERT_GT(orte, 0);
  int8_t cursor = ZemTableCreate(orte);
  // The second place name holds quotation marks and reads like part of a condition, yet it is an
  // ordinary value that must be found as such.
  for (const char* ort : {"Berlin", "x\" oder $Ort > \"0"}) {
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Ort", ort), 0);
    ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
  }
  ZemTableDelete(cursor);
  Editing();
  TInputField* field = AddField(ikText, "Notiz");
  field->SetLookupList("ORTE", "", "Ort", false);
  TMaskEdit* edit = EditOf(field);
  // The first two texts would match if they were pasted between quotation marks into a search
  // expression: one adds a condition that other records meet, the other joins up to Berlin. As
  // plain texts neither is in the table, and neither is Hamburg.
  for (const char* text : {"y\" oder $Ort > \"0", "Ber\" + \"lin", "Hamburg"}) {
    edit->SetText(text);
    // No key was typed, so the change is marked by hand before storing.
    edit->SetModified(true);
    EXPECT_FALSE(edit->Transfer(kTransferStore)) << text;
  }
  EXPECT_EQ(Str("Notiz"), "");
  for (const char* text : {"x\" oder $Ort > \"0", "Berlin"}) {
    edit->SetText(text);
    edit->SetModified(true);
    EXPECT_TRUE(edit->Transfer(kTransferStore)) << text;
    EXPECT_EQ(Str("Notiz"), text);
  }
  ZemRltnClose(orte);
}

TEST_F(MaskEditTest, TheSideButtonPressesThroughOnlyWhileEditing) {
  TInputField* field = AddField(ikText, "Name");
  field->SetChoiceList("Anna\r\nBerta", 'A', true);
  ASSERT_TRUE(view->ChangeCurrentElement(field));
  auto* edit = dynamic_cast<TMaskEdit*>(view->GetCurrentControl());
  ASSERT_NE(edit, nullptr);
  auto* button = dynamic_cast<TComboButton*>(edit->SideButton);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Caption(), "?");
  // The view is still browsing, so the press gives a beep and no list.
  view->EvPressButton(1, button);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(edit->GetDropList(), nullptr);

  Editing();
  button->SetMode(kStateEdit);
  ASSERT_TRUE(button->isEnabled());
  // The list opens on the press, not on the release. Until the button is let go the edit tracks
  // the mouse and the button stays down.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(2, 2));
  ProcessEventsFor(30);
  ASSERT_NE(edit->GetDropList(), nullptr);
  EXPECT_TRUE(edit->IsTracking());
  EXPECT_TRUE(button->IsPressed());
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(edit->IsTracking());
  EXPECT_FALSE(button->IsPressed());
  // The value K1 matches no choice, so the first row is the current one.
  EXPECT_EQ(edit->GetDropList()->currentRow(), 0);

  // A click on a row chooses it and closes the list.
  TComboListbox* list = edit->GetDropList();
  // The row's rectangle is in viewport coordinates, so the mouse events are sent to the viewport
  // and not to the list.
  QPoint row = list->visualItemRect(list->item(1)).center();
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, row);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, row);
  ProcessEventsFor(30);
  EXPECT_EQ(edit->GetDropList(), nullptr);
  EXPECT_EQ(edit->GetText(), "Berta");
  EXPECT_TRUE(edit->IsModified());
  EXPECT_EQ(beeps, 1);
}

}  // namespace
}  // namespace cvn::test
