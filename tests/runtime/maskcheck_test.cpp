// The form controls that are pressed or toggled, over a real table in a
// record view: the macro button, the check box of yes/no fields, the radio
// group of choice fields, and the inline picture.
#include "runtime/datawin/maskcheck.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recedit_fixture.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/datawin/macrobtn.h"
#include "runtime/datawin/maskpict.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/imaging/win/krdibimage.h"

namespace cvn::test {
namespace {

// Records the macro texts that controls send to the main window.
class MacroRecorder : public TViewRequestHandler {
 public:
  // The text is copied before it can be freed, and a null text is recorded as an empty one. With
  // kMacroFreeText set, the handler owns the text and must release it with delete[]; without the
  // flag it must leave it alone.
  int32_t EvRunMacro(int mode, TRunMacroRecord& record) override {
    texts.push_back(record.Text ? record.Text : "");
    senders.push_back(record.Sender);
    if (mode & kMacroFreeText) delete[] record.Text;
    return 1;
  }
  std::vector<std::string> texts;
  std::vector<QWidget*> senders;
};

// FORM: Name, Aktiv (yes/no), Farbe (seven values), Bild (picture); records
// "Eins" (Ja), "Zwei" (Nein), "Drei" (no value). The form holds a macro
// button, a default button, a check box, a radio group of three columns
// and an inline picture; the view over it.
class FormControlTest : public ::testing::Test {
 protected:
  // Builds from the bottom up: the table file, the data source over it, three records, the form
  // with its elements, and last the view, which needs both source and form. The hooks for macros,
  // message boxes and beeps go in at the end, so they record what the tests cause.
  void SetUp() override {
    // Called with field numbers that start at 1, hence the n - 1. Only Name gets a size, and only
    // Farbe, field 3, gets a choice list; the order of that list fixes the index of each radio
    // button.
    auto fill = [](int16_t n, ZemFieldSpec* spec, int32_t) -> int16_t {
      static const char* names[] = {"Name", "Aktiv", "Farbe", "Bild"};
      static const int16_t types[] = {1, 5, 8, 11};
      std::strcpy(spec->name, names[n - 1]);
      spec->type = types[n - 1];
      spec->size = n == 1 ? 20 : 0;
      if (n == 3) std::strcpy(spec->typeText, "rot,gelb,blau,gruen,weiss,schwarz,grau");
      return 0;
    };
    ASSERT_EQ(ZemRltnCreate(dir.File("FORM.DAT").c_str(), "", 0, 2, 4, fill, 0, 0), 0);
    relation = ZemRltnOpen(dir.File("FORM.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    // The relation was just checked to be above 0, so the cast from the signed type keeps its
    // value.
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
    char msg[256];
    const char* rows[][2] = {{"Eins", "Ja"}, {"Zwei", "Nein"}, {"Drei", ""}};
    for (auto& row : rows) {
      ASSERT_EQ(source->Append(), 0);
      ASSERT_EQ(source->SetStr("Name", row[0], msg, 255), 0);
      // The third record skips this call, so its Aktiv is never written at all.
      if (*row[1]) {
        ASSERT_EQ(source->SetStr("Aktiv", row[1], msg, 255), 0);
      }
      ASSERT_EQ(source->Post(), 0);
    }
    // Brings the source back from the last appended record to "Eins", so each test starts on a
    // record whose Aktiv is Ja.
    ASSERT_EQ(source->MoveTo(kMoveFirst), 1);

    form = std::make_unique<TZemMask>(1, source.get());
    macro = Add(new TMacroField(nullptr, {0, 0, 300, 100}, bkMacro, "Los", "Meldung(1)"));
    submit = Add(new TMacroField(nullptr, {400, 0, 700, 100}, bkSubmit, "OK", ""));
    check = Add(new TYesNoField(nullptr, 3, {0, 200, 600, 300}, "Aktiv"));
    ZemFieldSpec spec{};
    // The specification is read back from the table, so the radio group takes its choices from the
    // column itself and not from a second list that could drift away from it.
    ASSERT_EQ(source->GetFieldSpec(source->GetFieldNo("Farbe"), &spec), 0);
    radio = Add(new TSelectionField(nullptr, 4, {0, 400, 1200, 800}, spec));
    // For this radio group the member holds the number of columns: seven choices in 3 columns give
    // rows of 3, 3 and 1.
    radio->LinesOrDecimals = 3;
    picture = Add(new TPictureField(nullptr, 6, {0, 900, 600, 1400}, "Bild"));
    // The picture test expects to find this value again as the viewer's DisplayMode.
    picture->DrawMode = 1;

    host = std::make_unique<StatusHost>();
    host->resize(600, 400);
    view = new PlainView(host.get(), source.get(), form.get());
    view->setGeometry(0, 0, 600, 400);
    host->show();
    view->show();
    for (TMaskCtl* c : view->GetControls()) c->Show(true, false);
    SetViewRequestHandler(&recorder);
    // Answers each message box with OK at once, so no test waits for a user, and keeps the request
    // so its text can be checked.
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return zem::ui::IDOK;
    });
    zem::ui::SetBeepHook([this](int) { beeps++; });
  }
  // The hooks go first because they refer to this fixture. Then the order of SetUp is reversed:
  // the view before its host, form and source, and the form before the source it points to.
  // Deleting the view by hand also takes it off the host's list of children, so the host does not
  // delete it again.
  void TearDown() override {
    SetViewRequestHandler(nullptr);
    zem::ui::SetMessageBoxResponder({});
    zem::ui::SetBeepHook({});
    delete view;
    host.reset();
    form.reset();
    source.reset();
    ZemRltnCloseAll();
  }
  template <class T>
  T* Add(T* element) {
    // Insertion comes before attaching: AttachDataSource is passed no source, and it is the form
    // that was built with one. The cast below picks out the elements that are fields; others are
    // only inserted.
    form->InsertElement(0, -1, element);
    if (auto* field = dynamic_cast<TMaskField*>(static_cast<TMaskElement*>(element)))
      field->AttachDataSource();
    return element;
  }
  template <class C>
  C* ControlOf(TMaskElement* element) {
    // Gives null both when the view has no control for the element and when the control is of
    // another class, so tests check the result before using it.
    return dynamic_cast<C*>(view->FindControlOfElement(element));
  }
  std::string Str(const char* column) {
    // Reads from the data source and not from a control, so it shows what was really stored. The
    // buffer starts out empty and has one byte more than the length passed.
    char text[256] = "";
    source->GetStr(column, text, 255);
    return text;
  }

  TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TZemMask> form;
  std::unique_ptr<StatusHost> host;
  PlainView* view = nullptr;
  TMacroField* macro = nullptr;
  TMacroField* submit = nullptr;
  TYesNoField* check = nullptr;
  TSelectionField* radio = nullptr;
  TPictureField* picture = nullptr;
  MacroRecorder recorder;
  std::vector<zem::ui::MessageBoxRequest> boxes;
  int beeps = 0;
};

TEST_F(FormControlTest, TheFactoryMakesEachElementsControl) {
  EXPECT_NE(ControlOf<TMacroButton>(macro), nullptr);
  EXPECT_NE(ControlOf<TMaskCheckBox>(check), nullptr);
  EXPECT_NE(ControlOf<TMaskRadioGroup>(radio), nullptr);
  EXPECT_NE(ControlOf<TMaskPicture>(picture), nullptr);
  // Other styles of the same fields get other controls.
  TYesNoField listed(nullptr, 5, {0, 0, 10, 10}, "Aktiv");
  // The control is declared after its element and so is destroyed before it; the same holds for
  // the picture below.
  std::unique_ptr<TMaskCtl> edit(CreateControl(GetControlFactory(), view, &listed));
  EXPECT_EQ(dynamic_cast<TMaskCheckBox*>(edit.get()), nullptr);
  TPictureField button(nullptr, 2, {0, 0, 10, 10}, "Bild");
  std::unique_ptr<TMaskCtl> other(CreateControl(GetControlFactory(), view, &button));
  EXPECT_EQ(dynamic_cast<TMaskPicture*>(other.get()), nullptr);
}

TEST_F(FormControlTest, AMacroButtonRunsItsActionForTheView) {
  auto* button = ControlOf<TMacroButton>(macro);
  ASSERT_NE(button, nullptr);
  EXPECT_GE(button->GetId(), 100);
  EXPECT_EQ(button->Caption(), "Los");
  QTest::keyPress(button, Qt::Key_Space);
  QTest::keyRelease(button, Qt::Key_Space);
  // Lets queued events run first, so an action that is posted and not called directly is recorded
  // too.
  ProcessEventsFor(50);
  EXPECT_EQ(recorder.texts, (std::vector<std::string>{"Meldung(1)"}));
  ASSERT_EQ(recorder.senders.size(), 1u);
  // The sender is the record view, not the button that was pressed.
  EXPECT_EQ(recorder.senders[0], view);

  // A kind-1 button is the default button while no push button is current.
  auto* ok = ControlOf<TMacroButton>(submit);
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->IsDefaultCandidate());
  EXPECT_FALSE(button->IsDefaultCandidate());
  view->UpdateDefaultButton();
  EXPECT_EQ(view->GetDefaultButton(), ok);
  EXPECT_TRUE(ok->IsDefaultButton());
}

TEST_F(FormControlTest, TheCheckBoxShowsNoOnlyForNAndStoresJaOrNein) {
  auto* box = ControlOf<TMaskCheckBox>(check);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Aktiv");
  struct Case {
    int32_t record;
    bool checked;
  } cases[] = {{1, true}, {2, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(view->GotoRecord(c.record), c.record);
    box->Transfer(kTransferLoad);
    EXPECT_EQ(box->isChecked(), c.checked) << c.record;
  }
  // Only a value beginning with 'N' is no; a value the field cannot give
  // leaves the box as it is.
  struct Fixed : TYesNoField {
    Fixed() : TYesNoField(nullptr, 3, {0, 0, 10, 10}, "Aktiv") {}
    // Text and result are set independently, so a row can offer a good text together with a
    // failure. The terminator is written at index length, so the buffer must hold length + 1
    // bytes.
    int32_t GetValueText(char* buffer, int16_t length) override {
      std::strncpy(buffer, value, size_t(length));
      buffer[length] = 0;
      return result;
    }
    const char* value = "";
    int32_t result = 0;
  } fixed;
  TMaskCheckBox other(view, &fixed);
  struct Value {
    const char* text;
    int32_t result;
    bool checked;
  } values[] = {{"Nein", 0, false}, {"", 0, true},     {"N", 0, false},  {"n", 0, true},
                {"Ja", 0, true},    {"Nix", 0, false}, {"Ja", -1, false}};
  // The rows share one box, so their order matters: "Nix" leaves it unchecked, and the failing
  // "Ja" after it must find it unchecked still. Had the failed text been used, the box would be
  // checked. The "n" row shows that the test for 'N' heeds case.
  for (const Value& v : values) {
    fixed.value = v.text;
    fixed.result = v.result;
    other.Transfer(kTransferLoad);
    EXPECT_EQ(other.isChecked(), v.checked) << v.text << " " << v.result;
  }
  ASSERT_EQ(view->GotoRecord(1), 1);
  ASSERT_TRUE(view->SetEditMode(true));
  // The view's edit mode and the control's own state are set separately here; the same pair is
  // switched back for browsing further down.
  box->SetMode(kStateEdit);
  box->setChecked(true);
  EXPECT_TRUE(box->Transfer(kTransferStore));
  EXPECT_EQ(Str("Aktiv")[0], 'J');
  box->setChecked(false);
  EXPECT_TRUE(box->Transfer(kTransferStore));
  EXPECT_EQ(Str("Aktiv")[0], 'N');
  // Taking back the value before the edit ("Ja").
  box->RestorePrevious();
  EXPECT_TRUE(box->isChecked());

  // Space toggles an editable box.
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Space);
  EXPECT_FALSE(box->isChecked());

  // Browsing, Space and clicks beep and change nothing; editing, a click
  // toggles.
  ASSERT_TRUE(view->SetEditMode(false));
  box->SetMode(kStateBrowse);
  // The state is taken at this point and not assumed, so the checks below hold whichever value the
  // box shows after the change of mode.
  bool before = box->isChecked();
  QPoint inside(box->width() - 5, box->height() / 2);  // the box is right of the text
  QTest::keyClick(box, Qt::Key_Space);
  QTest::mouseClick(box, Qt::LeftButton, {}, inside);
  EXPECT_EQ(box->isChecked(), before);
  // One beep for the key and one for the click. The count stays at 2 after the click in edit mode,
  // which must be silent.
  EXPECT_EQ(beeps, 2);
  ASSERT_TRUE(view->SetEditMode(true));
  box->SetMode(kStateEdit);
  QTest::mouseClick(box, Qt::LeftButton, {}, inside);
  EXPECT_NE(box->isChecked(), before);
  EXPECT_EQ(beeps, 2);
}

TEST_F(FormControlTest, ARefusedYesNoValueKeepsTheFocus) {
  // The only text this validation lets through is "Ja", so an unchecked box, which stores Nein, is
  // refused with the message given here.
  source->SetFieldValidation("Aktiv", kValidatePicture, "Ja", "Nur Ja");
  ASSERT_TRUE(view->SetEditMode(true));
  ASSERT_TRUE(view->ChangeCurrentElement(check));
  auto* box = ControlOf<TMaskCheckBox>(check);
  ASSERT_EQ(view->GetCurrentControl(), box);
  box->setChecked(false);
  // Leaving the control stores its value first; the refusal makes MoveFocus return false. The same
  // call succeeds below once the box is checked.
  EXPECT_FALSE(view->MoveFocus(kFocusNext, box));
  ProcessEventsFor(50);
  EXPECT_EQ(view->GetCurrentControl(), box);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Nur Ja");
  box->setChecked(true);
  EXPECT_TRUE(view->MoveFocus(kFocusNext, box));
  EXPECT_EQ(Str("Aktiv")[0], 'J');
}

TEST_F(FormControlTest, SevenChoicesInThreeColumnsMakeThreeRows) {
  auto* group = ControlOf<TMaskRadioGroup>(radio);
  ASSERT_NE(group, nullptr);
  // The group has no window of its own: its buttons are children of the view, and it works only
  // through them.
  EXPECT_EQ(group->Window(), nullptr);
  const auto& buttons = group->Buttons();
  ASSERT_EQ(buttons.size(), 7u);
  // One id for the group and one for each button: with group id g the buttons take g + 1 to g + 7.
  EXPECT_EQ(group->GetIdCount(), 8);
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i]->GetId(), group->GetId() + int(i) + 1);
    EXPECT_EQ(buttons[i]->parentWidget(), view);
  }
  EXPECT_EQ(buttons[0]->text(), "rot");
  TRect g;
  group->GetBounds(g);
  auto place = [&](size_t i) {
    TRect r;
    buttons[i]->GetBounds(r);
    return r;
  };
  // Rows: 0-2, 3-5, 6; every row a third of the inner height.
  EXPECT_EQ(place(0).top, place(2).top);
  // Rows meet without a gap, as do the columns: the bottom of one is exactly the top of the next.
  EXPECT_EQ(place(3).top, place(0).bottom);
  EXPECT_EQ(place(6).top, place(3).bottom);
  EXPECT_EQ(place(6).left, place(0).left);
  int32_t innerRight = place(2).right;
  // The buttons stop short of the group's right bound, which leaves a margin there. Button 6 is
  // alone in its row and is stretched from the first column over all three.
  EXPECT_LT(innerRight, g.right);
  EXPECT_EQ(place(0).right, place(1).left);
  EXPECT_EQ(place(5).right, innerRight);
  // The last button reaches the right edge.
  EXPECT_EQ(place(6).right, innerRight);
  EXPECT_GT(place(6).bottom, place(3).bottom);
  EXPECT_LE(place(6).bottom, g.bottom);
}

TEST_F(FormControlTest, TheRadioGroupChecksTheValuesChoiceAndStoresItsText) {
  auto* group = ControlOf<TMaskRadioGroup>(radio);
  ASSERT_NE(group, nullptr);
  const auto& buttons = group->Buttons();
  // Collects each checked index and not just the first, so two buttons checked at once would show
  // up as a failure.
  auto checked = [&] {
    std::vector<int> on;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i]->isChecked()) on.push_back(int(i));
    return on;
  };
  group->Transfer(kTransferLoad);
  EXPECT_TRUE(checked().empty());  // no value: none checked
  ASSERT_TRUE(view->SetEditMode(true));
  group->SetMode(kStateEdit);
  // Index 4 counts from 0 in the field's list: rot, gelb, blau, gruen, weiss.
  group->CheckOnly(buttons[4]);
  EXPECT_TRUE(group->Transfer(kTransferStore));
  EXPECT_EQ(Str("Farbe"), "weiss");
  // Clears the buttons first, so that the 4 found afterwards can only come from the stored text.
  group->CheckOnly(nullptr);
  group->Transfer(kTransferLoad);
  EXPECT_EQ(checked(), (std::vector<int>{4}));

  // The view finds the group from its buttons; the focus goes to the
  // checked one.
  EXPECT_EQ(view->FindControlOfWindow(buttons[2]), group);
  ASSERT_TRUE(view->ChangeCurrentElement(radio));
  EXPECT_TRUE(WaitUntil([&] { return buttons[4]->hasFocus(); }, 2000));
  EXPECT_TRUE(group->HasFocus());
  // Down moves on, checking as it goes; past the last it leaves the group.
  QTest::keyClick(buttons[4], Qt::Key_Down);
  EXPECT_EQ(checked(), (std::vector<int>{5}));
  EXPECT_TRUE(buttons[5]->hasFocus());
  QTest::keyClick(buttons[5], Qt::Key_Up);
  EXPECT_EQ(checked(), (std::vector<int>{4}));
  // Not editable: Space beeps and nothing changes.
  group->SetMode(kStateBrowse);
  QTest::keyClick(buttons[4], Qt::Key_Down);
  EXPECT_EQ(checked(), (std::vector<int>{4}));
  QTest::keyClick(buttons[4], Qt::Key_Space);
  // The one beep is for Space; Down, pressed just before it while browsing, neither checks a
  // button nor beeps.
  EXPECT_EQ(beeps, 1);
}

TEST_F(FormControlTest, TheInlinePictureShowsTheFieldsPictureAndKeepsAPastedOnePending) {
  auto* control = ControlOf<TMaskPicture>(picture);
  ASSERT_NE(control, nullptr);
  TZemPictureViewer* viewer = control->Viewer;
  EXPECT_EQ(control->GetChildWindow(), viewer);
  EXPECT_EQ(viewer->DisplayMode, 1);
  EXPECT_TRUE(viewer->ReadOnly);

  // The widths tell the pictures apart later on: 5 is the stored one, 9 the one pasted over it.
  QImage red(5, 4, QImage::Format_RGB32);
  red.fill(Qt::red);
  // release() hands the bitmap over to the graphic, so the pointer returned by ImageToDib must not
  // free it as well.
  TBlob stored(pictBitmap, true, nullptr, new TkrDibGraphic(ImageToDib(red).release(), pictBitmap));
  ASSERT_EQ(source->Edit(), 0);
  source->SetBlobObject("Bild", &stored);
  ASSERT_EQ(source->Post(), 0);
  control->Transfer(kTransferLoad);
  ASSERT_NE(viewer->Graphic, nullptr);
  EXPECT_EQ(viewer->Graphic->GetWidth(), 5);

  ASSERT_TRUE(view->SetEditMode(true));
  control->SetMode(kStateEdit);
  // The viewer follows the control's state: read-only until SetMode(kStateEdit), and a paste is
  // tried only after that.
  EXPECT_FALSE(viewer->ReadOnly);
  QImage green(9, 9, QImage::Format_RGB32);
  green.fill(Qt::green);
  QGuiApplication::clipboard()->setImage(green);
  EXPECT_TRUE(control->EvEditCommand(CM_EDITPASTE));
  EXPECT_TRUE(viewer->Modified);
  // The store hands the viewer's blob to the source and clears Modified. The record itself is not
  // posted yet; the source only holds that blob as the pending value of Bild.
  EXPECT_TRUE(control->Transfer(kTransferStore));
  EXPECT_FALSE(viewer->Modified);
  EXPECT_TRUE(source->IsBlobObject("Bild", viewer->Blob));
  // A load keeps the pending picture on screen.
  control->Transfer(kTransferLoad);
  // Reading the record again at this point would bring back the picture of width 5 and lose the
  // paste from the screen.
  EXPECT_EQ(viewer->Graphic->GetWidth(), 9);
  ASSERT_EQ(source->Post(), 0);
  // The blob is fetched afresh after Post, so the width of 9 is checked on the source's side and
  // not on the viewer's. The caller has to delete it.
  std::unique_ptr<TBlob> posted(source->GetBlob("Bild"));
  ASSERT_NE(posted->Picture, nullptr);
  EXPECT_EQ(posted->Picture->GetWidth(), 9);
}

}  // namespace
}  // namespace cvn::test
