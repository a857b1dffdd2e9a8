// The record view base over a real table and a bound form, with stand-in
// controls made by a test factory in the control chain: which elements own
// controls and their ids, the current element and the tab order, the form's
// event macros at a recording main window, accept and cancel, element
// timers, button presses, tool tips and element actions. Also the control
// factories and the form-control base.
#include "runtime/datawin/datadlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/controls.h"
#include "platform/ui/messagebox.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/win/krctrls.h"
#include "runtime/krlib/win/krprocess.h"
#include "uitest.h"

namespace cvn {
namespace {

// A stand-in control: an edit line that counts what the view asks of it.
class FakeCtl : public QLineEdit, public TMaskCtl {
 public:
  // The control is its own window: the view is its Qt parent, and the same object goes to TMaskCtl
  // as the window to show, place and focus. The element may be null, as it is for the side buttons
  // that MakeSideButton makes.
  FakeCtl(TDataDlg* view, TMaskElement* element) : QLineEdit(view), TMaskCtl(view, this, element) {}

  bool Transfer(int direction) override {
    TMaskCtl::Transfer(direction);
    if (direction == kTransferLoad) {
      loads++;
      return true;
    }
    stores++;
    return !refuse;
  }
  void SetMode(int32_t mode) override { modes.push_back(mode); }
  void Enter() override {
    enters++;
    TMaskCtl::Enter();
  }
  bool IsPushButton() const override { return GetElementType() == etButton; }
  bool IsDefaultCandidate() const override { return candidate; }
  void SetDefaultButton(bool on) override { isDefault = on; }
  void SetPressed(bool on) override { pressed = on; }
  void EvPressButton(int32_t, TMaskCtl*) override { presses++; }

  bool refuse = false;
  bool candidate = false;
  bool isDefault = false;
  bool pressed = false;
  int loads = 0, stores = 0, enters = 0, presses = 0;
  std::vector<int32_t> modes;

 protected:
  // The control base sees each key first, and the edit line gets just the keys it declines. Tab or
  // a plain Up therefore moves between elements, while Shift+Up stays with the edit line.
  void keyPressEvent(QKeyEvent* event) override {
    if (!EvKeyDown(event->key(), event->modifiers())) QLineEdit::keyPressEvent(event);
  }
};

// The grid control of a sub-form, holding a view of its own.
class FakeGrid : public FakeCtl, public TSubViewHost {
 public:
  using FakeCtl::FakeCtl;
  TDataDlg* GetSubView() override { return inner; }
  bool IsOwnTable() override { return ownTable; }
  // Bits 1011, which differ from the 0x0F and 0x01 the rights test gives the outer view, so the
  // test can tell where the inner view's rights came from.
  int16_t GetOwnRights() override { return 0x0B; }
  TDataDlg* inner = nullptr;
  bool ownTable = true;
};

// Makes a stand-in for every element that the field-control table gives a
// control class.
class FakeFactory : public TMaskCtlFactory {
 public:
  using TMaskCtlFactory::TMaskCtlFactory;
  TMaskCtl* CreateFor(TDataDlg* view, TMaskElement* element) override {
    if (TMaskCtl2Factory::ClassFor(element) == TControlClass::None) return nullptr;
    made++;
    if (element->TypeTag == etConnection) return new FakeGrid(view, element);
    return new FakeCtl(view, element);
  }
  int made = 0;
};

// The button is made without an element. The press test later expects it to answer the element of
// the field it stands beside, so that link is set after this creator returns.
TMaskCtl* MakeSideButton(TDataDlg* view, TMaskCtl*, int, const char*) {
  return new FakeCtl(view, nullptr);
}

// A form view reduced to what the base asks of it.
class TestView : public TDataDlg {
 public:
  using TDataDlg::TDataDlg;
  // Destroy has to run here, while the object is still a TestView and calls to virtual methods
  // still reach the overrides below. From the base destructor they would no longer do so. It is
  // also what runs the close macro when a test just drops the view.
  ~TestView() override { Destroy(); }

  // Takes a page index counted from 0 or one of four codes: -4 first, -1 last, -2 next, -3
  // previous. With two pages, -1 gives 1, and -2 on page 1 gives 2, which is out of range. A
  // target out of range returns false before anything has changed, so the shown page and the
  // recorded list stay as they were.
  bool ShowPage(int16_t page) override {
    int16_t n = int16_t(Form->Count);
    int16_t target = page == -4   ? 0
                     : page == -1 ? int16_t(n - 1)
                     : page == -2 ? int16_t(CurrentPageIndex + 1)
                     : page == -3 ? int16_t(CurrentPageIndex - 1)
                                  : page;
    if (target < 0 || target >= n) return false;
    // The old page is hidden before CurrentPage changes, because both loops pick their controls by
    // comparing with it. Controls without an element belong to no page and are left alone.
    for (TMaskCtl* c : Controls)
      if (c->Element && c->Element->Page == CurrentPage) c->Show(false, false);
    CurrentPageIndex = target;
    CurrentPage = Form->PageAt(target);
    for (TMaskCtl* c : Controls)
      if (c->Element && c->Element->Page == CurrentPage) c->Show(true, false);
    // Comes after the switch, since the tools cover the elements of the page that is now current.
    RegisterPageTools();
    pages.push_back(target);
    return true;
  }
  int16_t GetPageCount() override { return int16_t(Form->Count); }
  void Refresh() override { refreshes++; }
  void MovedBy(int32_t) override {}
  void MovedTo(int32_t) override {}
  // The element gives its bounds in form units, which are then turned into pixels in place. At the
  // fixture's resolution the button at 100, 600, 400, 660 becomes 40, 240, 160, 264.
  void GetElementRect(TMaskElement* element, TRect& rect) override {
    element->GetRect(rect);
    LogicalToDevice(rect);
  }
  void ScrollIntoView(int32_t, int32_t, int32_t, int32_t) override { scrolls++; }

  using TDataDlg::RegisterPageTools;
  std::vector<int16_t> pages;
  int refreshes = 0, scrolls = 0;
};

// The parent of a view: a data window or an outer view's grid control.
class HostWidget : public QWidget, public TRecordViewHost {
 public:
  void EvEndAdlEntry(TDataDlg*, bool accepted) override { ends.push_back(accepted); }
  // The answer decides what the view does at the end of its tab order: false lets it wrap around
  // within itself, true means the parent has taken the focus and the view leaves its current
  // element alone.
  bool EvMoveFocus(TDataDlg*, int direction, QWidget*) override {
    moves.push_back(direction);
    return handles;
  }
  std::vector<bool> ends;
  std::vector<int> moves;
  bool handles = false;
};

// A button that takes part in editing.
class EditableButton : public TMaskElement {
 public:
  EditableButton(TMaskPage* page, int16_t style, int32_t l, int32_t t, int32_t r, int32_t b)
      : TMaskElement(page, style, l, t, r, b) {
    TypeTag = etButton;
  }
  // Editable in every state but browsing. The press test relies on this: while browsing, a press
  // gives a beep, and while editing it makes the button current.
  bool IsEditable(int32_t mode) override { return mode != kStateBrowse; }
};

// One recorded macro call. The text is a string of its own, because the handler may have to free
// the buffer it came in.
struct Macro {
  int mode;
  std::string text;
  QWidget* sender;
};

struct Column {
  int16_t type;
  const char* name;
  int16_t size;
};
const std::vector<Column> kColumns = {{1, "Name", 30}, {2, "Anzahl", 0}};

// Called back by ZemRltnCreate for each column. The number n counts from 1, so column 2, Anzahl,
// is entry 1 of the table above. The names are shorter than 40 characters, so strncpy also writes
// their end mark.
int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = kColumns[size_t(n - 1)];
  std::strncpy(spec->name, c.name, 40);
  spec->type = c.type;
  spec->size = c.size;
  return 0;
}

// The fixture is itself the handler for view requests, so every macro a view wants run lands in
// the macros list instead of at a main window. Each test gets a fresh database folder, relation
// and table handle.
class RecordViewTest : public ::testing::Test, public TViewRequestHandler {
 protected:
  void SetUp() override {
    // The pixel positions the tests expect hold just for this resolution, so it is fixed here
    // rather than taken from the screen. TearDown sets it back to 0, 0.
    SetDisplayResolution(96, 96);
    ASSERT_EQ(ZemRltnCreate(dir.File("KUNDEN.DAT").c_str(), "", 0, 2, int16_t(kColumns.size()),
                            FillColumn, 0, 0),
              0);
    relation = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    cursor = ZemTableCreate(relation);
    ASSERT_GT(cursor, 0);
    // Two records are enough for a move to have somewhere to go: the Enter test starts on the
    // first and ends on the second. Each append is confirmed before the next one begins.
    for (const char* name : {"Albers", "Berger"}) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", name), 0);
      ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
    }
    ASSERT_GT(ZemTableFirst(cursor), -1);
    source = std::make_unique<TZemDataSource>(cursor, true);
    SetViewRequestHandler(this);
    // The stand-ins answer before any control class that has joined.
    TMaskCtlFactory* root = GetControlFactory();
    // The factory joined its parent's children when it was constructed, so it is taken out before
    // it goes in at the front. Without the removal it would stand in the list twice, and without
    // the new place another control class could answer first.
    root->RemoveChild(&factory);
    root->Children.insert(root->Children.begin(), &factory);
    savedSideButton = GetComboButtonCreator();
    SetComboButtonCreator(MakeSideButton);
    zem::ui::SetBeepHook([this](int) { beeps++; });
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return zem::ui::IDOK;
    });
  }

  void TearDown() override {
    // The view goes first: its Destroy still runs the close macro through the request handler and
    // works with the controls and the source. The sources follow, and the table and relation they
    // read from come last.
    view.reset();
    zem::ui::SetBeepHook({});
    zem::ui::SetMessageBoxResponder({});
    SetDesktopOpener({});
    SetComboButtonCreator(savedSideButton);
    SetViewRequestHandler(nullptr);
    second.reset();
    source.reset();
    // If an ASSERT stopped SetUp early, TearDown still runs. The handles start at 0 and are
    // released just when they hold a positive value.
    if (cursor > 0) ZemTableDelete(cursor);
    if (relation > 0) ZemRltnClose(relation);
    ZemGetLastError(nullptr, 0);
    SetDisplayResolution(0, 0);
  }

  // The text is copied before it is freed. When the mode carries kMacroFreeText the buffer belongs
  // to the receiver, which has to release it with delete[]; otherwise it stays with the sender.
  int32_t EvRunMacro(int mode, TRunMacroRecord& record) override {
    macros.push_back({mode, record.Text ? record.Text : "", record.Sender});
    if (mode & kMacroFreeText) delete[] record.Text;
    return 1;
  }

  // Pages count from 0 here, and position -1 puts the element at the end. The order of the Add
  // calls is therefore the tab order and the numbering used for tab targets. The text is the one
  // that tool tips show.
  template <typename T, typename... A>
  T* Add(TZemMask* mask, int page, const char* name, const char* text, A... args) {
    T* e = new T(nullptr, args...);
    mask->InsertElement(page, -1, e);
    e->SetName(name);
    e->SetText(text);
    return e;
  }

  // Page 1: Eingabe (input), a label, Versteckt (an invisible input with a
  // list), Anzahl (an input with a list), Doppelt (formula), Knopf (button).
  // Page 2: Weiter (button), Seite2 (input).
  TZemMask* MakeForm(TDataSource* on = nullptr) {
    auto* mask = new TZemMask(2, on ? on : source.get());
    Add<TInputField>(mask, 0, "Eingabe", "Kundenname", int16_t(0), ikText,
                     TRect{100, 100, 600, 160}, "Name");
    Add<TLabelElement>(mask, 0, "Titel", "", 100, 200, 600, 250, "Anzahl:");
    auto* hidden = Add<TInputField>(mask, 0, "Versteckt", "", int16_t(0), ikInt16,
                                    TRect{100, 300, 600, 360}, "Anzahl");
    hidden->SetChoiceList("1\r\n2", 'A', true);
    // Versteckt and Anzahl share the column and the choice list, so the frame style is what sets
    // them apart: it keeps the hidden field out of the tab order and without a list button.
    hidden->FrameStyle = fsInvisible;
    auto* count = Add<TInputField>(mask, 0, "Anzahl", "", int16_t(0), ikInt16,
                                   TRect{100, 400, 600, 460}, "Anzahl");
    count->SetChoiceList("1\r\n2", 'A', true);
    Add<TExpressionElement>(mask, 0, "Doppelt", "", 100, 500, 600, 560, "Anzahl * 2");
    Add<EditableButton>(mask, 0, "Knopf", "Knopfhilfe", int16_t(0), 100, 600, 400, 660);
    auto* next = Add<TMaskElement>(mask, 1, "Weiter", "", int16_t(0), 100, 100, 400, 160);
    next->TypeTag = etButton;
    Add<TInputField>(mask, 1, "Seite2", "", int16_t(0), ikText, TRect{100, 200, 600, 260}, "Name");
    mask->PreparePages();
    return mask;
  }

  // Replaces the fixture's view and builds the usual form unless one is given. It does not call
  // Create, so a test can still prepare the view or show it through its parent. The returned
  // pointer is borrowed; the fixture keeps the view.
  TestView* MakeView(const char* templateName = kMaskTemplate, QWidget* parent = nullptr,
                     TZemMask* form = nullptr) {
    if (!form) form = MakeForm();
    view = std::make_unique<TestView>(parent, templateName, "Kunden", source.get(), form, true);
    view->resize(800, 600);
    return view.get();
  }

  // Key and focus tests need an active window, hence the wait. The ASSERT leaves just this helper:
  // the test is marked as failed but runs on after the call.
  void ShowActive(QWidget* w) {
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  }

  TMaskElement* Element(const char* name) { return view->GetForm()->FindElement(name); }
  FakeCtl* Control(const char* name) {
    return dynamic_cast<FakeCtl*>(view->FindControlOfElement(Element(name)));
  }
  std::string CurrentName() {
    TMaskElement* e = view->GetCurrentElement();
    return e && e->Name ? e->Name : "";
  }

  test::TempDir dir;
  int8_t relation = 0, cursor = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TZemDataSource> second;
  // Declared before the view, so it outlives it. As a Qt parent it would otherwise delete the view
  // as its child, and the unique_ptr would then delete it a second time.
  HostWidget host;
  std::unique_ptr<TestView> view;
  FakeFactory factory{GetControlFactory()};
  TComboButtonCreator savedSideButton = nullptr;
  std::vector<Macro> macros;
  std::vector<zem::ui::MessageBoxRequest> boxes;
  int beeps = 0;
};

TEST_F(RecordViewTest, PermanentControlsGetIdsFrom301AndStartHidden) {
  MakeView()->Create();
  // Formula and buttons own controls; input fields and the label do not.
  ASSERT_EQ(view->GetControls().size(), 3u);
  EXPECT_EQ(Control("Doppelt")->GetId(), 301);
  EXPECT_EQ(Control("Knopf")->GetId(), 302);
  EXPECT_EQ(Control("Weiter")->GetId(), 303);
  EXPECT_EQ(Control("Eingabe"), nullptr);
  // The counter holds the id given out last, not the next free one: after three controls it stands
  // at 303, and the next control gets 304.
  EXPECT_EQ(view->NextControlId, 303);
  // Only the current page's controls are shown.
  EXPECT_FALSE(Control("Knopf")->isHidden());
  EXPECT_TRUE(Control("Weiter")->isHidden());
  EXPECT_EQ(view->ViewFlags & vfSetup, 0);
  // Bounds: form units of tenths of a millimetre, 4 pixels per millimetre.
  EXPECT_EQ(Control("Knopf")->geometry(), QRect(40, 240, 120, 24));
}

TEST_F(RecordViewTest, TemporaryControlWithListButtonComesAndGoes) {
  MakeView()->Create();
  view->SetCurrentElement(Element("Anzahl"));
  TMaskCtl* temporary = view->GetTemporaryControl();
  ASSERT_NE(temporary, nullptr);
  EXPECT_EQ(view->GetCurrentControl(), temporary);
  // Numbering goes on after the permanent controls. The field takes 304 and its list button 305,
  // which brings the three controls to five.
  EXPECT_EQ(temporary->GetId(), 304);
  ASSERT_NE(temporary->SideButton, nullptr);
  EXPECT_EQ(temporary->SideButton->GetId(), 305);
  EXPECT_FALSE(temporary->SideButton->Window()->isHidden());
  EXPECT_EQ(view->NextControlId, 305);
  EXPECT_EQ(view->GetControls().size(), 5u);

  // Another element without a control: the temporary control and its side
  // button go; an invisible element gets no list button and takes one id.
  view->SetCurrentElement(Element("Versteckt"));
  EXPECT_EQ(view->GetControls().size(), 4u);
  ASSERT_NE(view->GetTemporaryControl(), nullptr);
  EXPECT_EQ(view->GetTemporaryControl()->SideButton, nullptr);
  // Ids are not used again: 304 and 305 went with the previous pair, yet the counter goes on to
  // 306. Any code that remembers an id can't meet a different control under it.
  EXPECT_EQ(view->GetTemporaryControl()->GetId(), 306);

  // A permanent control is not temporary; null forgets the current control.
  view->SetCurrentElement(Element("Knopf"));
  EXPECT_EQ(view->GetTemporaryControl(), nullptr);
  EXPECT_EQ(view->GetCurrentControl(), Control("Knopf"));
  view->SetCurrentElement(nullptr);
  EXPECT_EQ(view->GetCurrentControl(), nullptr);
  EXPECT_EQ(view->GetControls().size(), 3u);
}

TEST_F(RecordViewTest, ControlsByNameFontsAndMapping) {
  TZemMask* form = MakeForm();
  std::string longName(39, 'k');
  // A name of 40 characters whose last one differs from the name searched for below. The lookup
  // compares the first 39 characters without regard to case, so ending in X or Y makes no
  // difference, while a shorter name such as "Doppel" is no match for "Doppelt".
  form->FindElement("Knopf")->SetName((longName + "X").c_str());
  MakeView(kMaskTemplate, nullptr, form)->Create();
  EXPECT_EQ(view->FindControlByName("doppelt"), Control("Doppelt"));
  EXPECT_EQ(view->FindControlByName((std::string(39, 'K') + "Y").c_str()),
            view->FindControlOfElement(form->FindElement((longName + "X").c_str())));
  EXPECT_EQ(view->FindControlByName("Doppel"), nullptr);
  EXPECT_EQ(view->FindControlByName("Eingabe"), nullptr);  // no control

  EXPECT_NE(view->GetFormatFont(0), nullptr);
  EXPECT_EQ(view->GetFormatFont(-1), nullptr);
  EXPECT_EQ(view->GetFormatFont(form->GetFormatCount()), nullptr);

  TPoint p[2] = {{100, 50}, {0, 0}};
  view->LogicalToDevice(p, 2);
  EXPECT_EQ(p[0].x, 40);
  EXPECT_EQ(p[0].y, 20);
  // The way back gives the starting values again: 40 and 20 pixels at 0.4 pixels per unit are 100
  // and 50. Both calls change the array in place.
  view->DeviceToLogical(p, 2);
  EXPECT_EQ(p[0].x, 100);
  EXPECT_EQ(p[0].y, 50);
}

TEST_F(RecordViewTest, TabSkipsLayoutAndInvisibleElementsAndWrapsAfterTheParent) {
  MakeView(kMaskTemplate, &host);
  ShowActive(&host);
  view->SelectFirstElement(false);
  EXPECT_EQ(CurrentName(), "Eingabe");
  std::vector<std::string> order;
  // Step by step: from Eingabe the label and the hidden field are passed over to reach Anzahl,
  // then the formula to reach Knopf. The third step runs past the end of page 1 and comes back to
  // Eingabe, not to page 2. Just this step asks the parent, so one move is recorded for three
  // steps.
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(view->MoveFocus(kFocusNext, view->GetCurrentControl()->Window()));
    order.push_back(CurrentName());
  }
  // Past the last one the parent is asked first; it does not take it, so
  // the search wraps.
  EXPECT_EQ(order, (std::vector<std::string>{"Anzahl", "Knopf", "Eingabe"}));
  EXPECT_EQ(host.moves, std::vector<int>{kFocusNext});
  ASSERT_TRUE(view->MoveFocus(kFocusPrevious, view->GetCurrentControl()->Window()));
  EXPECT_EQ(host.moves, (std::vector<int>{kFocusNext, kFocusPrevious}));
  EXPECT_EQ(CurrentName(), "Knopf");

  // A parent that takes it (the grid of an outer view) keeps the focus out
  // of this view's search.
  host.handles = true;
  // MoveFocus also returns true when the parent took the focus, so its result does not tell
  // whether the current element has changed.
  ASSERT_TRUE(view->MoveFocus(kFocusNext, view->GetCurrentControl()->Window()));
  EXPECT_EQ(CurrentName(), "Knopf");

  // The keys of a control: Tab, then Shift+Tab, moved through the queue.
  view->SetCurrentElement(Element("Eingabe"));
  QTest::keyClick(view->GetCurrentControl()->Window(), Qt::Key_Tab);
  ASSERT_TRUE(test::WaitUntil([&] { return CurrentName() == "Anzahl"; }, 2000));
  // Shift+Up is declined by the control base and goes to the edit line. The plain Up after it is
  // the key that moves back one element.
  QTest::keyClick(view->GetCurrentControl()->Window(), Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(view->GetCurrentControl()->Window(), Qt::Key_Up);
  ASSERT_TRUE(test::WaitUntil([&] { return CurrentName() == "Eingabe"; }, 2000));
}

TEST_F(RecordViewTest, TabTargetsLeadTheWayOnceAndPagesChange) {
  MakeView();
  ShowActive(view.get());
  view->SelectFirstElement(false);
  // Targets count the page's elements from 1, including those the tab order skips: Eingabe 1,
  // Titel 2, Versteckt 3, Anzahl 4, Doppelt 5, Knopf 6. The move therefore jumps over Anzahl, and
  // afterwards the four slots are back at 0.
  view->SetTabTarget(ttNextElement, 6);  // Knopf
  ASSERT_TRUE(view->MoveFocus(kFocusNext, view->GetCurrentControl()->Window()));
  EXPECT_EQ(CurrentName(), "Knopf");
  for (int i = 0; i < 4; i++) EXPECT_EQ(view->GetTabTarget(i), 0);

  // Page targets count from 1 as well, while ShowPage counts from 0: target 2 is recorded as page
  // 1. The focus lands on the first element there that can take it.
  view->SetTabTarget(ttNextPage, 2);
  ASSERT_TRUE(view->MoveFocus(kFocusNext, view->GetCurrentControl()->Window()));
  EXPECT_EQ(CurrentName(), "Weiter");
  EXPECT_EQ(view->pages, std::vector<int16_t>{1});
  EXPECT_FALSE(Control("Weiter")->isHidden());
  EXPECT_TRUE(Control("Knopf")->isHidden());
}

TEST_F(RecordViewTest, EnterOnTheLastElementOfTheLastPageGoesToTheNextRecord) {
  MakeView();
  ShowActive(view.get());
  // Index 1 is the second and last page, and Seite2 is its last element. There is nothing left to
  // go to on this record, so Enter moves the source on by one and starts again at the first
  // element of the first page.
  view->ShowPage(1);
  view->SetCurrentElement(Element("Seite2"));
  int32_t before = source->GetRecNo();
  ASSERT_TRUE(view->MoveFocus(kFocusEnter, view->GetCurrentControl()->Window()));
  EXPECT_EQ(source->GetRecNo(), before + 1);
  EXPECT_EQ(view->CurrentPageIndex, 0);
  EXPECT_EQ(CurrentName(), "Eingabe");
}

TEST_F(RecordViewTest, RefusedStoreKeepsTheCurrentElement) {
  MakeView();
  ShowActive(view.get());
  view->SelectFirstElement(false);
  auto* first = dynamic_cast<FakeCtl*>(view->GetCurrentControl());
  // Browsing stores nothing.
  ASSERT_TRUE(view->MoveFocus(kFocusNext, first->Window()));
  // The counter is read from the control that is current now. The one held in first was the
  // temporary control of Eingabe and went when the focus moved on, so its pointer must not be used
  // any more.
  EXPECT_EQ(dynamic_cast<FakeCtl*>(view->GetCurrentControl())->stores, 0);
  view->SetCurrentElement(Element("Eingabe"));

  ASSERT_EQ(source->Edit(), 0);
  auto* edit = dynamic_cast<FakeCtl*>(view->GetCurrentControl());
  edit->refuse = true;
  EXPECT_FALSE(view->MoveFocus(kFocusNext, edit->Window()));
  EXPECT_FALSE(view->ChangeCurrentElement(Element("Knopf")));
  EXPECT_EQ(CurrentName(), "Eingabe");
  // One refused store for each attempt: MoveFocus and ChangeCurrentElement both ask the current
  // control to store before they leave it, and both give up when it says no.
  EXPECT_EQ(edit->stores, 2);
  edit->refuse = false;
  EXPECT_TRUE(view->MoveFocus(kFocusNext, edit->Window()));
  EXPECT_EQ(CurrentName(), "Anzahl");
  source->Cancel();
}

TEST_F(RecordViewTest, EventMacrosReachTheMainWindowWithTheirModes) {
  TZemMask* form = MakeForm();
  form->ActivateMacro = NewStringCopy("Aktiv()");
  form->CloseMacro = NewStringCopy("Zu()");
  form->EditStartMacro = NewStringCopy("Start()");
  form->BeforeSaveMacro = NewStringCopy("Vorher()");
  form->AfterSaveMacro = NewStringCopy("Nachher()");
  MakeView(kMaskTemplate, nullptr, form);

  // Not yet active: saving runs neither save macro.
  view->Create();
  ASSERT_EQ(source->Edit(), 0);
  ASSERT_EQ(source->Post(), 0);
  ASSERT_EQ(macros.size(), 1u);
  EXPECT_EQ(macros[0].text, "Start()");
  macros.clear();

  view->Activate();
  ASSERT_EQ(source->Edit(), 0);
  char message[256];
  ASSERT_EQ(source->SetStr("Name", "Cramer", message, 255), 0);
  ASSERT_EQ(source->Post(), 0);
  // Destroyed by hand while the view object still exists, so the close macro is in the list and
  // its sender can be compared with the view. The destructor's own call of Destroy comes later, in
  // TearDown.
  view->Destroy();
  std::vector<std::pair<int, std::string>> got;
  for (const Macro& m : macros) {
    got.push_back({m.mode, m.text});
    EXPECT_EQ(m.sender, view.get());
  }
  EXPECT_EQ(got,
            (std::vector<std::pair<int, std::string>>{
                {3, "Aktiv()"}, {3, "Start()"}, {1, "Vorher()"}, {1, "Nachher()"}, {3, "Zu()"}}));
  EXPECT_EQ(view->GetControls().size(), 0u);
  // Cleaned up, the view hears nothing more of its source.
  ASSERT_EQ(source->Edit(), 0);
  EXPECT_EQ(macros.size(), 5u);
  source->Cancel();
}

TEST_F(RecordViewTest, EveryWayOfClosingAModalFormRunsTheCloseMacro) {
  struct Case {
    const char* way;
    int code;
    std::function<void(TestView*)> close;
  };
  std::vector<Case> cases = {
      {"Enter", 1, [](TestView* v) { QTest::keyClick(v, Qt::Key_Return); }},
      {"Esc", 2, [](TestView* v) { QTest::keyClick(v, Qt::Key_Escape); }},
      {"OK", 1, [](TestView* v) { v->EvCommand(zem::ui::IDOK); }},
      {"Cancel", 2, [](TestView* v) { v->EvCommand(zem::ui::IDCANCEL); }},
      {"close box", 2, [](TestView* v) { v->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    TZemMask* form = MakeForm();
    form->CloseMacro = NewStringCopy("Zu()");
    TestView* v = MakeView(kPopupTemplate, nullptr, form);
    EXPECT_TRUE(v->isWindow());
    v->Create();
    v->Activate();
    macros.clear();
    // BeginModal blocks until the form is closed, so the closing step is queued beforehand and
    // runs once the modal loop handles events. It may refer to c because the loop ends within this
    // round.
    QTimer::singleShot(0, v, [&c, v] { c.close(v); });
    int code = 0;
    ASSERT_TRUE(test::RunWithTimeout([&] { code = v->BeginModal(); }, 5000));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(v->ViewFlags & vfModal, 0);
    // Ending the modal loop just returns the code, 1 for accepting and 2 for cancelling. The close
    // macro belongs to the destruction of the view, which is why the list is still empty here and
    // has one entry after the reset.
    EXPECT_TRUE(macros.empty());
    view.reset();
    ASSERT_EQ(macros.size(), 1u);
    EXPECT_EQ(macros[0].mode, 3);
    EXPECT_EQ(macros[0].text, "Zu()");
  }
}

// A data source whose moves answer the lock error, as a move whose read lock
// gave way does.
class LockedSource : public TZemDataSource {
 public:
  using TZemDataSource::TZemDataSource;
  // Answers the error without calling the base, so the table really stays where it is. Clearing
  // locked gives back the normal moves.
  int16_t MoveBy(int32_t count) override {
    return locked ? kDsLockError : TZemDataSource::MoveBy(count);
  }
  int16_t MoveTo(int32_t target) override {
    return locked ? kDsLockError : TZemDataSource::MoveTo(target);
  }
  bool locked = true;
};

// Every move of the view whose lock gave way shows the engine's error under
// "Datenbank-Fehler": no beep as at the end of the table, no new record in
// append mode, and the view stays on its record.
TEST_F(RecordViewTest, AMoveWhoseLockGaveWayShowsTheEngineError) {
  // Exchanged before MakeView, because both the form and the view take the pointer to the source
  // at that point. The table handle stays the same.
  source = std::make_unique<LockedSource>(cursor, true);
  MakeView();
  // In append mode a failed move to the next record could be taken for the end of the table and
  // start a new one. The state check in the loop would show that.
  view->AppendMode = 1;
  const int32_t stood = source->GetRecNo();
  ASSERT_GT(stood, 0);
  for (int32_t target : {kMoveFirst, kMoveLast, kMoveNext, kMovePrevious, 2}) {
    SCOPED_TRACE(target);
    boxes.clear();
    EXPECT_EQ(view->GotoRecord(target), -2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Datenbank-Fehler");
    EXPECT_EQ(source->GetRecNo(), stood);
    EXPECT_EQ(source->GetState(), kStateBrowse);
  }
  boxes.clear();
  // The relative move reports the same lock error with -3, where GotoRecord gives -2, so callers
  // can't compare both with one code.
  EXPECT_EQ(view->MoveRecordBy(1), -3);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Datenbank-Fehler");
  EXPECT_EQ(beeps, 0);
}

// A source whose first read gave way (opened, or attached again over its
// master) keeps the engine's error: its view shows it once under
// "Datenbank-Fehler" after it is set up, or after the refresh the source
// sends; a view finds nothing to show when nothing was kept.
TEST_F(RecordViewTest, AKeptFirstReadErrorIsShownOnceByTheView) {
  MakeView();
  // Kept before Create, so the error is already there during set-up. The box comes through a
  // posted event: none may appear inside Create, and one does when the queue is worked off.
  source->KeepReadError();
  view->Create();
  EXPECT_TRUE(boxes.empty()) << "a box while setting up";
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Datenbank-Fehler");
  boxes.clear();
  source->RefreshViews();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(boxes.empty()) << "shown twice";
  source->KeepReadError();
  source->RefreshViews();
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Datenbank-Fehler");
}

TEST_F(RecordViewTest, EscInAViewWithoutItsOwnLoopChangesNothing) {
  MakeView(kMaskTemplate, &host);
  ShowActive(&host);
  view->SelectFirstElement(false);
  ASSERT_EQ(source->Edit(), 0);
  char message[256];
  ASSERT_EQ(source->SetStr("Name", "Cramer", message, 255), 0);
  QTest::keyClick(view->GetCurrentControl()->Window(), Qt::Key_Escape);
  QTest::keyClick(view.get(), Qt::Key_Escape);
  // Gives anything the keys may have queued the time to run; checking at once could miss an entry
  // ended a moment later.
  test::ProcessEventsFor(50);
  EXPECT_TRUE(host.ends.empty());
  EXPECT_EQ(source->GetState(), kStateEdit);
  // One more than the 30 characters of the field, for the end mark.
  char name[31];
  source->GetStr("Name", name, 30);
  EXPECT_STREQ(name, "Cramer");
  EXPECT_TRUE(view->isVisible());
  // Accepting a view inside a data window asks its window to end the entry.
  view->AcceptView();
  view->CancelView();
  EXPECT_EQ(host.ends, (std::vector<bool>{true, false}));
  source->Cancel();
}

TEST_F(RecordViewTest, ElementTimerRunsEveryIntervalButNotWhileProgressRuns) {
  TZemMask* form = MakeForm();
  auto* timer = new TTimerElement(nullptr, 700, 100, 5, TkrAction(TkrAction::Text, "Tick()"));
  form->InsertElement(0, -1, timer);
  MakeView(kMaskTemplate, nullptr, form)->Create();
  // The interval of 5 counts tenths of a second, which gives 500 milliseconds. An element that is
  // no running timer gives -1, as does this one once the controls are destroyed.
  EXPECT_EQ(view->ElementTimerPeriod(timer), 500);
  EXPECT_EQ(view->ElementTimerPeriod(Element("Knopf")), -1);
  ASSERT_TRUE(test::WaitUntil([&] { return !macros.empty(); }, 3000));
  EXPECT_EQ(macros[0].mode, 1);
  EXPECT_EQ(macros[0].text, "Tick()");

  // A tick that comes due while progress handles the waiting messages is
  // dropped.
  TProgressBar bar(nullptr, 1, 0, 0xFF0000);
  SetPrimaryProgressBar(&bar);
  macros.clear();
  // Longer than one interval of 500 milliseconds, with no events handled meanwhile, so a tick is
  // due when ReportProgress works off the waiting messages. The timer itself goes on: the next
  // tick after the progress bar is taken away runs the macro again.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ReportProgress(1, 2);
  SetPrimaryProgressBar(nullptr);
  EXPECT_TRUE(macros.empty());
  ASSERT_TRUE(test::WaitUntil([&] { return !macros.empty(); }, 3000));

  view->DestroyControls();
  EXPECT_EQ(view->ElementTimerPeriod(timer), -1);
}

TEST_F(RecordViewTest, ButtonPressMakesItsElementCurrentWhileEditing) {
  MakeView();
  ShowActive(view.get());
  view->SelectFirstElement(false);
  FakeCtl* button = Control("Knopf");
  // Browsing: a beep, and nothing moves.
  view->EvPressButton(0, button);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(CurrentName(), "Eingabe");
  EXPECT_FALSE(button->pressed);

  // Editing, with the current field refusing its value: nothing either.
  ASSERT_EQ(source->Edit(), 0);
  // The press first has to leave the current field, which stores its value. A refusal stops it
  // there without a beep, so the count stays at 1 to the end.
  dynamic_cast<FakeCtl*>(view->GetCurrentControl())->refuse = true;
  view->EvPressButton(0, button);
  EXPECT_EQ(CurrentName(), "Eingabe");
  EXPECT_FALSE(button->pressed);

  dynamic_cast<FakeCtl*>(view->GetCurrentControl())->refuse = false;
  view->EvPressButton(7, button);
  EXPECT_EQ(CurrentName(), "Knopf");
  EXPECT_TRUE(button->pressed);
  EXPECT_EQ(button->presses, 1);
  EXPECT_EQ(beeps, 1);

  // The side button of the current list field forwards to its field.
  view->SetCurrentElement(Element("Anzahl"));
  auto* field = dynamic_cast<FakeCtl*>(view->GetCurrentControl());
  auto* side = dynamic_cast<FakeCtl*>(field->SideButton);
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->GetElement(), Element("Anzahl"));
  // The press is counted at the field, not at the side button, though it is the side button that
  // is drawn as pressed. The current element does not change, since the button stands for the
  // field that is already current.
  view->EvPressButton(1, side);
  EXPECT_EQ(field->presses, 1);
  EXPECT_TRUE(side->pressed);
  source->Cancel();
}

TEST_F(RecordViewTest, FieldMacrosOfControlsRunOnlyForFields) {
  TZemMask* form = MakeForm();
  auto* name = static_cast<TInputField*>(form->FindElement("Eingabe"));
  name->DblClick = TkrAction(TkrAction::Text, "Doppel()");
  name->Enter = TkrAction(TkrAction::Text, "Rein()");
  name->Leave = TkrAction(TkrAction::Text, "Raus()");
  MakeView(kMaskTemplate, nullptr, form);
  ShowActive(view.get());
  // Browsing: the field is not editable, so Enter runs nothing.
  view->SelectFirstElement(false);
  QTest::mouseDClick(view->GetCurrentControl()->Window(), Qt::LeftButton);
  QTest::mouseDClick(Control("Doppelt"), Qt::LeftButton);
  // Without a current element the next SelectFirstElement enters Eingabe anew, this time while
  // editing, and that runs its enter macro. Leaving it here while browsing runs no leave macro, as
  // the list below shows.
  view->SetCurrentElement(nullptr);

  ASSERT_EQ(source->Edit(), 0);
  view->SelectFirstElement(false);
  ASSERT_TRUE(view->MoveFocus(kFocusNext, view->GetCurrentControl()->Window()));
  std::vector<std::pair<int, std::string>> got;
  for (const Macro& m : macros) got.push_back({m.mode, m.text});
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {1, "Doppel()"}, {1, "Rein()"}, {1, "Raus()"}}));
  source->Cancel();
}

TEST_F(RecordViewTest, ToolTipsShowTheSecondTextCutAt79) {
  TZemMask* form = MakeForm();
  std::string longText(100, 'h');
  form->FindElement("Titel")->SetText(longText.c_str());
  MakeView(kMaskTemplate, nullptr, form)->Create();
  struct Case {
    QWidget* window;
    int32_t id;
    std::string text;
  };
  // With no window the id is an index into the elements of the current page, and 99 lies beyond
  // them. With a window the id is ignored and the control's element gives the text; the view
  // itself is no control, so its text stays empty.
  std::vector<Case> cases = {
      {nullptr, 0, "Kundenname"}, {nullptr, 1, std::string(79, 'h')},
      {nullptr, 99, ""},          {Control("Knopf"), -1, "Knopfhilfe"},
      {view.get(), -1, ""},
  };
  for (const Case& c : cases) {
    TToolTipRequest request;
    request.Window = c.window;
    request.ToolId = c.id;
    view->EvNotify(request);
    EXPECT_EQ(request.Text, c.text) << c.id;
  }
  // One tool per control window and one per element of the page.
  EXPECT_EQ(view->Tools.size(), 3u + 6u);
}

TEST_F(RecordViewTest, ExpressionActionHandsTheExactTextToTheOpener) {
  MakeView()->Create();
  std::vector<std::string> opened;
  bool opens = true;
  // The opener refers to locals of this test, so it must not outlast it; TearDown takes it away
  // again.
  SetDesktopOpener([&](const std::string& text) {
    opened.push_back(text);
    return opens;
  });
  view->OpenAction(TkrAction(TkrAction::Expression, "'http://x.de/a b \"c\" ' + 'd'"));
  EXPECT_EQ(opened, std::vector<std::string>{"http://x.de/a b \"c\" d"});
  EXPECT_TRUE(boxes.empty());

  opens = false;
  view->OpenAction(TkrAction(TkrAction::Expression, "'x'"));
  // An expression that can't be evaluated shows its own message and does not reach the opener. So
  // there are two boxes but also just two opened texts: the first link and 'x'.
  view->OpenAction(TkrAction(TkrAction::Expression, "1 +"));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "The URL could not be opened. There is no web browser available.");
  EXPECT_EQ(boxes[0].caption, "Cannot Show URL");
  EXPECT_EQ(boxes[1].text, "The expression cannot not be evaluated.");
  EXPECT_EQ(boxes[1].caption, "Cannot show URL");
  EXPECT_EQ(boxes[1].Icon(), zem::ui::MB_ICONINFORMATION);
  EXPECT_EQ(opened.size(), 2u);

  // A macro text runs with mode 1; an empty action does nothing.
  view->OpenAction(TkrAction(TkrAction::Text, "Makro()"));
  view->OpenAction(TkrAction(TkrAction::Expression, ""));
  ASSERT_EQ(macros.size(), 1u);
  EXPECT_EQ(macros[0].mode, 1);
  EXPECT_EQ(macros[0].text, "Makro()");
}

TEST_F(RecordViewTest, ActivationSpreadsAndNotificationsReloadControls) {
  MakeView()->Create();
  FakeCtl* formula = Control("Doppelt");
  // Taken after Create, because setting up may already have loaded the control. What counts is the
  // one load more.
  int loads = formula->loads;
  view->Activate();
  EXPECT_EQ(view->refreshes, 1);
  view->Activate();
  EXPECT_EQ(view->refreshes, 1);
  // A field change reloads the calculated formula.
  view->FieldChanged(2);
  EXPECT_EQ(formula->loads, loads + 1);
  // The edit state reaches every control.
  view->EditStateChanged(kStateEdit);
  EXPECT_EQ(formula->modes.back(), kStateEdit);
  EXPECT_EQ(Control("Weiter")->modes.back(), kStateEdit);
}

TEST_F(RecordViewTest, RightsActivityAndTableSearchReachSubFormViews) {
  TZemMask* form = MakeForm();
  auto* sub = new TMaskElement(nullptr, 0, 100, 700, 900, 900);
  sub->TypeTag = etConnection;
  form->InsertElement(0, -1, sub);
  MakeView(kMaskTemplate, nullptr, form)->Create();
  auto* grid = dynamic_cast<FakeGrid*>(view->FindControlOfElement(sub));
  ASSERT_NE(grid, nullptr);
  // A second source on the same relation has a table handle of its own, and this is what lets
  // FindViewByTable tell the two views apart.
  second = std::make_unique<TZemDataSource>(uint8_t(relation));
  // The grid is the Qt parent and deletes the inner view together with itself. The inner view uses
  // the second source until then, so TearDown releases that source after the outer view.
  auto* inner =
      new TestView(grid, kMaskTemplate, "Innen", second.get(), MakeForm(second.get()), true);
  grid->inner = inner;
  inner->Create();

  view->SetAccessRights(0x0F);
  EXPECT_EQ(inner->GetAccessRights(), 0x0B);
  // With this off, the rights of the outer view are no longer handed down: 0x01 does not arrive,
  // and the inner view keeps 0x0B.
  grid->ownTable = false;
  view->SetAccessRights(0x01);
  EXPECT_EQ(inner->GetAccessRights(), 0x0B);

  view->SetActive(true);
  EXPECT_TRUE(inner->IsActive());
  EXPECT_EQ(inner->refreshes, 1);

  EXPECT_EQ(view->FindViewByTable(cursor), view.get());
  EXPECT_EQ(view->FindViewByTable(second->GetTableHandle()), inner);
  EXPECT_EQ(view->FindViewByTable(99), nullptr);
}

TEST_F(RecordViewTest, DefaultButtonFollowsTheCurrentPushButton) {
  MakeView()->Create();
  Control("Knopf")->candidate = true;
  // No push button is current yet, so the choice falls on the control that offers itself as a
  // candidate. Once Weiter is current it takes over, and the flag of the earlier button is
  // withdrawn, so two buttons are not marked at once.
  view->UpdateDefaultButton();
  EXPECT_EQ(view->GetDefaultButton(), Control("Knopf"));
  EXPECT_TRUE(Control("Knopf")->isDefault);
  view->ShowPage(1);
  view->SetCurrentElement(Element("Weiter"));
  EXPECT_EQ(view->GetDefaultButton(), Control("Weiter"));
  EXPECT_FALSE(Control("Knopf")->isDefault);
}

// ---- Factories and the control base ----

TEST(ControlFactory, ClassesByTypeTagAndStyle) {
  struct Case {
    int16_t tag, style;
    TControlClass kind;
  };
  // For pictures, yes/no fields, choice lists and memos the style decides as well: a yes/no field
  // is a check box with style 3 but an edit line with style 5. None covers elements that need no
  // control as well as tags the table does not know.
  const Case cases[] = {
      {etInputField, 0, TControlClass::MaskEdit},
      {etAutoNoField, 0, TControlClass::MaskEdit},
      {etPictureField, 2, TControlClass::ImageButton},
      {etPictureField, 0, TControlClass::MaskPicture},
      {etYesNoField, 3, TControlClass::MaskCheckBox},
      {etYesNoField, 5, TControlClass::MaskEdit},
      {etChoiceList, 4, TControlClass::MaskRadioGroup},
      {etChoiceList, 1, TControlClass::MaskEdit},
      {etLinkField, 0, TControlClass::LinkEdit},
      {etMemoField, 2, TControlClass::MemoButton},
      {etMemoField, 0, TControlClass::MemoEdit},
      {etRelationField, 0, TControlClass::RelationEdit},
      {etButton, 0, TControlClass::MacroButton},
      {etFormula, 0, TControlClass::MaskLabel},
      {etConnection, 0, TControlClass::MaskBrowser},
      {etChoiceField, 0, TControlClass::None},
      {etLabel, 0, TControlClass::None},
      {etTimer, 0, TControlClass::None},
      {7, 0, TControlClass::None},
  };
  for (const Case& c : cases) {
    TMaskElement e(nullptr, c.style, 0, 0, 10, 10);
    e.TypeTag = c.tag;
    EXPECT_EQ(TMaskCtl2Factory::ClassFor(&e), c.kind) << c.tag << "/" << c.style;
  }
}

class AnswerFactory : public TMaskCtlFactory {
 public:
  AnswerFactory(TMaskCtlFactory* parent, int16_t tag) : TMaskCtlFactory(parent), tag_(tag) {}
  TMaskCtl* CreateFor(TDataDlg*, TMaskElement* e) override {
    asked++;
    // Makes a control for its one tag and declines the rest. The caller owns the result, which the
    // chain test puts into a unique_ptr.
    return e->TypeTag == tag_ ? new TMaskCtl(nullptr, nullptr, e) : nullptr;
  }
  int asked = 0;

 private:
  int16_t tag_;
};

TEST(ControlFactory, ChainAsksChildrenDepthFirstAndForgetsLeavers) {
  // Declared from the root outwards, so the factories are destroyed in reverse and each child
  // leaves its parent while the parent still exists.
  TMaskCtlFactory root(nullptr);
  AnswerFactory first(&root, 99);
  // Sits below a factory that declines tag 5, so it is reached just by going down the first
  // branch. It answers before the second child of the root is asked, though that one would take
  // the same tag.
  AnswerFactory deep(&first, 5);
  AnswerFactory second(&root, 5);
  TMaskElement e(nullptr, 0, 0, 0, 10, 10);
  e.TypeTag = 5;
  std::unique_ptr<TMaskCtl> c(CreateControl(&root, nullptr, &e));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(deep.asked, 1);
  EXPECT_EQ(second.asked, 0);
  { AnswerFactory leaver(&root, 6); }
  // The two left are first and second; deep is a child of first, and the leaver took itself out
  // when its block ended.
  EXPECT_EQ(root.Children.size(), 2u);
  e.TypeTag = 7;
  EXPECT_EQ(CreateControl(&root, nullptr, &e), nullptr);
  EXPECT_EQ(second.asked, 1);
  // The field-control factory makes nothing for a class without a creator.
  TMaskCtl2Factory fields(nullptr);
  e.TypeTag = etFormula;
  EXPECT_EQ(fields.CreateFor(nullptr, &e), nullptr);
}

TEST(MaskControl, LeavingANonFieldNeverStoresAndHiddenDeferredControlsLoadWhenShown) {
  struct Counting : TMaskCtl {
    using TMaskCtl::TMaskCtl;
    bool Transfer(int direction) override {
      transfers.push_back(direction);
      // Loads pass on the base's answer, while every store is reported as refused even if the base
      // accepted it.
      return TMaskCtl::Transfer(direction) && direction != kTransferStore;
    }
    std::vector<int> transfers;
  };
  TMaskElement label(nullptr, 0, 0, 0, 10, 10);
  label.TypeTag = etFormula;
  Counting c(nullptr, nullptr, &label);
  EXPECT_TRUE(c.Leave(true));
  EXPECT_TRUE(c.transfers.empty());

  TInputField field(nullptr, 0, ikText, {0, 0, 10, 10}, "Name");
  Counting f(nullptr, nullptr, &field);
  EXPECT_TRUE(f.Leave(false));
  EXPECT_FALSE(f.Leave(true));  // a refused store
  EXPECT_EQ(f.transfers, std::vector<int>{kTransferStore});

  f.transfers.clear();
  // With deferred loading, a refresh of a hidden control just sets the mark. Showing it does the
  // one load that was put off and clears the mark, and a refresh while visible loads at once,
  // which makes two loads in total.
  f.DeferredLoad = 1;
  f.ReloadMark = 0;
  f.Show(false, false);
  f.RefreshValue();
  EXPECT_TRUE(f.transfers.empty());
  EXPECT_EQ(f.ReloadMark, 1);
  f.Show(true, false);
  EXPECT_EQ(f.transfers, std::vector<int>{kTransferLoad});
  EXPECT_EQ(f.ReloadMark, 0);
  f.RefreshValue();
  EXPECT_EQ(f.transfers.size(), 2u);

  // Keys: Up and Down with Shift or Ctrl, and other keys, are not the base's.
  EXPECT_FALSE(f.EvKeyDown(Qt::Key_Up, Qt::ShiftModifier));
  EXPECT_FALSE(f.EvKeyDown(Qt::Key_Down, Qt::ControlModifier));
  EXPECT_FALSE(f.EvKeyDown(Qt::Key_A, Qt::NoModifier));
  EXPECT_FALSE(f.EvKeyDown(Qt::Key_Tab, Qt::ControlModifier));
  // A key that moves the focus counts as handled even here, where the control has no view to move
  // in.
  EXPECT_TRUE(f.EvKeyDown(Qt::Key_Down, Qt::NoModifier));
  EXPECT_TRUE(f.EvChar('\t', false));
  EXPECT_TRUE(f.EvChar('\r', false));
  // The second argument decides for Return: with true the character is left to the control, with
  // false it is swallowed like the tab.
  EXPECT_FALSE(f.EvChar('\r', true));
  EXPECT_FALSE(f.EvChar('x', false));
}

}  // namespace
}  // namespace cvn
