// The form view over a real table and a bound form of three pages: page
// conditions, page changes, anchored elements, scrolling, the modal form and
// clicks on elements.
#include "runtime/datawin/maskdlg.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/scroller.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "uitest.h"

namespace cvn {
namespace {

// One column as FillFormColumn passes it on: the type and size go unchanged into the field spec,
// and the name must fit its 40 characters.
struct Column {
  int16_t type;
  const char* name;
  int16_t size;
};
// The position in this list is the column number less one, so Name is column 1 and Anzahl column
// 2.
const std::vector<Column> kFormColumns = {{1, "Name", 30}, {2, "Anzahl", 0}};

// Callback through which ZemRltnCreate asks for the columns. The number n counts from 1, so n = 2
// reads entry 1, Anzahl; a 0 would index outside the vector. strncpy fills the rest of the 40
// bytes with zeros, but a name of 40 or more characters would be left without a terminator.
int16_t FillFormColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = kFormColumns[size_t(n - 1)];
  std::strncpy(spec->name, c.name, 40);
  spec->type = c.type;
  spec->size = c.size;
  return 0;
}

// A logo: a picture that runs its action when clicked.
class ClickableLogo : public TMaskElement, public TClickableElement {
 public:
  ClickableLogo(TMaskPage* page, int32_t l, int32_t t, int32_t r, int32_t b, const char* action)
      : TMaskElement(page, 0, l, t, r, b), Action(TkrAction::Text, action) {
    TypeTag = etLogo;
  }
  // The pointer leads into the element itself, so it holds only as long as the logo exists.
  const TkrAction* GetClickAction() const override { return &Action; }
  TkrAction Action;
};

class PageHost : public QWidget, public TRecordViewHost {
 public:
  // Packs a change into one number, the new page in the upper half and the old one in the lower:
  // from 0 to 2 gives 0x20000. The cast to uint16_t keeps a negative old page from spreading its
  // sign bits over the new page.
  void EvPageChanged(TDataDlg*, int16_t oldPage, int16_t newPage) override {
    changes.push_back((int32_t(newPage) << 16) | uint16_t(oldPage));
  }
  std::vector<int32_t> changes;
};

// The fixture is its own request handler: a macro that a click starts ends in EvRunMacro and is
// noted in macros instead of being run.
class FormViewTest : public ::testing::Test, public TViewRequestHandler {
 protected:
  void SetUp() override {
    // Fixes the scale between form units and pixels, so that the pixel sizes expected below do not
    // depend on the machine's screen.
    SetDisplayResolution(96, 96);
    ASSERT_EQ(ZemRltnCreate(dir.File("KUNDEN.DAT").c_str(), "", 0, 2, 2, FillFormColumn, 0, 0), 0);
    relation = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    cursor = ZemTableCreate(relation);
    // Three records, K1 to K3 with Anzahl 1 to 3. No record passes 100, so the condition of page 1
    // fails wherever the cursor stands.
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", ("K" + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Anzahl", std::to_string(i).c_str()), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    // Back to the first record, which leaves the Enter test a next record to move to.
    ASSERT_GT(ZemTableFirst(cursor), -1);
    source = std::make_unique<TZemDataSource>(cursor, true);
    SetViewRequestHandler(this);
  }
  // Undoes SetUp from the top down: the view uses the source, the source the cursor, and the
  // cursor the relation. It also runs when an assertion stopped SetUp halfway; the handles start
  // at 0, so the tests for > 0 pass over what was not opened.
  void TearDown() override {
    view.reset();
    SetViewRequestHandler(nullptr);
    source.reset();
    if (cursor > 0) ZemTableDelete(cursor);
    if (relation > 0) ZemRltnClose(relation);
    ZemGetLastError(nullptr, 0);
    SetDisplayResolution(0, 0);
  }
  int32_t EvRunMacro(int, TRunMacroRecord& record) override {
    macros.push_back(record.Text ? record.Text : "");
    return 1;
  }

  // Builds the element without a page and lets the mask place it on the page with the given
  // number. The name is set so that FindElement can find the element later. The arguments are
  // deduced, so a caller has to write TRect{...}; a bare brace list would not compile.
  template <typename T, typename... A>
  T* Add(TZemMask* mask, int page, const char* name, A... args) {
    T* e = new T(nullptr, args...);
    mask->InsertElement(page, -1, e);
    e->SetName(name);
    return e;
  }

  // Page 0: Eingabe, Feld, the frames Rechts (anchored right) and Unten
  // (anchored bottom), an invisible input over Logo; page 1 only while
  // Anzahl > 100; page 2: Letzte.
  TZemMask* MakeForm() {
    auto* mask = new TZemMask(3, source.get());
    Add<TInputField>(mask, 0, "Eingabe", int16_t(0), ikText, TRect{100, 100, 600, 160}, "Name");
    Add<TInputField>(mask, 0, "Feld", int16_t(0), ikText, TRect{100, 200, 300, 260}, "Name");
    for (auto [name, rect, flags] :
         {std::tuple{"Rechts", TRect{100, 500, 300, 560}, efAnchorRight},
          std::tuple{"Unten", TRect{400, 300, 600, 360}, efAnchorBottom}}) {
      auto* frame = Add<TMaskElement>(mask, 0, name, int16_t(0), rect.left, rect.top, rect.right,
                                      rect.bottom);
      frame->TypeTag = etFrame;
      frame->Flags = int16_t(flags);
    }
    Add<TInputField>(mask, 0, "Versteckt", int16_t(0), ikText, TRect{100, 400, 300, 460}, "Name")
        ->FrameStyle = fsInvisible;
    // The same rectangle as Versteckt, so the centre of one is also the centre of the other and a
    // click there meets both.
    Add<ClickableLogo>(mask, 0, "Logo", 100, 400, 300, 460, "Logo_Click");
    Add<TInputField>(mask, 1, "Mitte", int16_t(0), ikText, TRect{100, 100, 600, 160}, "Name");
    mask->PageAt(1)->SetCondition("Anzahl > 100");
    Add<TInputField>(mask, 2, "Letzte", int16_t(0), ikText, TRect{100, 100, 600, 160}, "Name");
    mask->PreparePages();
    return mask;
  }

  // A null parent stands for the host, so this helper cannot build a view without a parent; the
  // modal test constructs its own. The form and the view are bound to the same source.
  TMaskDlg* MakeView(const char* templateName = kMaskTemplate, QWidget* parent = nullptr) {
    view = std::make_unique<TMaskDlg>(parent ? parent : &host, templateName, "Kunden.Maske",
                                      source.get(), MakeForm(), true);
    view->resize(800, 600);
    return view.get();
  }
  // The host is sized and shown before the view, because a child widget becomes visible only with
  // its parent. The layout is refreshed last, when the sizes are settled.
  void Show() {
    host.resize(800, 600);
    host.show();
    view->show();
    view->Activate();
    view->RefreshLayout();
  }
  TMaskElement* Element(const char* name) { return view->GetForm()->FindElement(name); }
  // An empty result means either no current element or one without a name.
  std::string CurrentName() {
    TMaskElement* e = view->GetCurrentElement();
    return e && e->Name ? e->Name : "";
  }
  QPoint Centre(const char* name) {
    TRect r;
    view->GetElementRect(Element(name), r);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  // Form units of the client area's right and bottom edges.
  TPoint ClientCorner() {
    QRect client = view->ClientRect();
    // QRect::right() and bottom() name the last pixel inside, so one is added to reach the edge: a
    // client area 800 wide from 0 has right() 799 and its corner at 800.
    TPoint corner{client.right() + 1, client.bottom() + 1};
    view->DeviceToLogical(&corner, 1);
    return corner;
  }

  test::TempDir dir;
  int8_t relation = 0, cursor = 0;
  std::unique_ptr<TZemDataSource> source;
  // Declared before the view so that it is destroyed after it. The other way round the host, as Qt
  // parent, would delete the view first and the unique_ptr would delete it again.
  PageHost host;
  std::unique_ptr<TMaskDlg> view;
  std::vector<std::string> macros;
};

// Negative arguments to ShowPage are commands: -2 is next, -3 previous, -1 last and -4 first;
// others are page numbers. Next and previous step over a page whose condition fails, so on this
// form they lead from 0 to 2 and back.
TEST_F(FormViewTest, PagesFollowTheirConditionsWithoutWrapping) {
  MakeView();
  Show();
  ASSERT_EQ(view->GetPageCount(), 3);
  EXPECT_FALSE(view->ShowPage(1));  // its condition does not hold
  EXPECT_EQ(view->CurrentPageIndex, 0);
  EXPECT_TRUE(host.changes.empty());

  EXPECT_TRUE(view->ShowPage(-2));  // next: page 1 is skipped
  EXPECT_EQ(view->CurrentPageIndex, 2);
  EXPECT_EQ(view->GetCurrentPage(), view->GetForm()->PageAt(2));
  EXPECT_FALSE(view->ShowPage(-2));  // no wrap from the last page
  EXPECT_TRUE(view->ShowPage(2));    // the current page: no change, no message
  EXPECT_TRUE(view->ShowPage(-3));
  EXPECT_EQ(view->CurrentPageIndex, 0);
  EXPECT_TRUE(view->ShowPage(-1));
  EXPECT_TRUE(view->ShowPage(-4));
  // Four entries for the four real changes. The refused calls and the call for the page already
  // shown have left none.
  EXPECT_EQ(host.changes,
            (std::vector<int32_t>{(2 << 16) | 0, (0 << 16) | 2, (2 << 16) | 0, (0 << 16) | 2}));
}

TEST_F(FormViewTest, EnterOnTheLastElementOfTheLastPageGoesToTheNextRecordAndFirstPage) {
  MakeView();
  host.show();
  view->show();
  host.activateWindow();
  // Keyboard focus needs an active window, so the test waits for it before the control is used.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  view->Activate();
  view->RefreshLayout();
  ASSERT_TRUE(view->ShowPage(-1));
  view->SetCurrentElement(Element("Letzte"));
  int32_t before = source->GetRecNo();
  // The focus leaves from the window of the current control. Nothing follows Letzte on the last
  // page, so Enter moves the record on by one and returns to page 0.
  ASSERT_TRUE(view->MoveFocus(kFocusEnter, view->GetCurrentControl()->Window()));
  EXPECT_EQ(source->GetRecNo(), before + 1);
  EXPECT_EQ(view->CurrentPageIndex, 0);
}

TEST_F(FormViewTest, AnchoredElementsKeepTwoMillimetresFromTheEdges) {
  MakeView();
  Show();
  // The size shrinks and then grows past the start. An anchor moved by differences could drift
  // over these steps; one computed from the current corner does not.
  for (QSize size : {QSize(800, 600), QSize(640, 480), QSize(900, 700)}) {
    view->resize(size);
    TPoint corner = ClientCorner();
    // Read straight after the resize without another RefreshLayout, so the resize itself has to
    // place the elements. Rechts keeps its left edge at 100 and is stretched, not shifted.
    TRect right = Element("Rechts")->Rect, bottom = Element("Unten")->Rect;
    EXPECT_EQ(right.right, corner.x - kAnchorMargin) << size.width();
    EXPECT_EQ(right.left, 100);
    EXPECT_EQ(right.top, 500);
    EXPECT_EQ(right.bottom, 560);
    EXPECT_EQ(bottom.bottom, corner.y - kAnchorMargin) << size.height();
    EXPECT_EQ(bottom.left, 400);
    EXPECT_EQ(bottom.right, 600);
  }
}

TEST_F(FormViewTest, ScrollRangesOnlyForAFormLargerThanTheWindow) {
  MakeView();
  Show();
  // Page 0 is 1000 x 700 form units: 400 x 280 pixels at 96 dpi.
  zem::ui::Scroller* scroller = view->GetScroller();
  ASSERT_NE(scroller, nullptr);
  EXPECT_LE(scroller->XRange, 0);
  EXPECT_LE(scroller->YRange, 0);
  // Smaller than the page's 400 x 280 pixels in both directions, so both bars get a range.
  view->resize(200, 150);
  EXPECT_GT(scroller->XRange, 0);
  EXPECT_GT(scroller->YRange, 0);
  // Scrolling an element at the far right into view moves the offset.
  view->ScrollIntoView(350, 10, 390, 20);
  // The target spans 350 to 390 across, beyond the 200 pixels of the window, but only 10 to 20
  // down, which is already in view. So x moves and y stays 0.
  EXPECT_GT(view->ScrollOffset().x, 0);
  EXPECT_EQ(view->ScrollOffset().y, 0);
}

TEST_F(FormViewTest, ModalFormOpensCentredAndSizedToTheFormWithoutScrollBars) {
  view = std::make_unique<TMaskDlg>(nullptr, kPopupTemplate, "Kunden.Maske", source.get(),
                                    MakeForm(), true);
  // The flag has to be set before Create, which settles the size, the place and the scroll bars of
  // the window.
  view->ViewFlags |= vfModal;
  view->Create();
  // The 1000 x 700 form units of page 0 at 2.5 units a pixel.
  EXPECT_EQ(view->size(), QSize(400, 280));
  EXPECT_EQ(view->HorizontalBar(), nullptr);
  EXPECT_EQ(view->VerticalBar(), nullptr);
  QSize screen = zem::ui::ScreenSize();
  EXPECT_NEAR(view->x(), (screen.width() - 400) / 2, 12);
  EXPECT_NEAR(view->y(), (screen.height() - 280) / 2, 40);
}

TEST_F(FormViewTest, ClicksSelectFieldsRunLogosAndIgnoreInvisibleElements) {
  MakeView();
  Show();
  view->EvLButtonDown(Centre("Feld"));
  EXPECT_EQ(CurrentName(), "Feld");
  // The invisible input lies over the logo: the click goes to the logo.
  view->EvLButtonDown(Centre("Versteckt"));
  // The logo runs its action without becoming the current element, so Feld stays selected. The
  // single macro noted also shows that the click on Feld ran none.
  EXPECT_EQ(CurrentName(), "Feld");
  EXPECT_EQ(macros, std::vector<std::string>{"Logo_Click"});
}

TEST_F(FormViewTest, PaintsThePageIntoAnImage) {
  MakeView();
  Show();
  QImage image(view->size(), QImage::Format_RGB32);
  // White differs from the expected grey, so a view that paints nothing fails the check.
  image.fill(Qt::white);
  view->render(&image);
  // The page's background colour fills the view.
  EXPECT_EQ(image.pixel(5, 5) & 0xFFFFFF, 0xC0C0C0u);
}

// A choice field of related texts whose list's first read gives way.
class LockedRelationField : public TRelationField {
 public:
  // A source on which no move succeeds: each one is counted and answered with the lock error.
  class LockedSource : public TZemDataSource {
   public:
    using TZemDataSource::TZemDataSource;
    int16_t MoveTo(int32_t) override {
      ++reads;
      return kDsLockError;
    }
    int reads = 0;
  };
  LockedRelationField() : TRelationField(nullptr, 0, TRect{100, 700, 600, 860}, "Name") {}
  // Puts the locked source in place of the one the field would build. The old source is deleted
  // first, and the read count starts again at 0 with each new one.
  void RefreshData() override {
    delete Source;
    Source = new LockedSource(GetTableHandle(), true);
  }
  // The cast holds only after RefreshData has run, since Source has this class from then on.
  int Reads() const { return static_cast<LockedSource*>(Source)->reads; }
};

// The related texts are read while the page is drawn: a read whose lock
// gave way shows no box while drawing; the engine's error is shown once
// after the paint, for each paint that met it.
TEST_F(FormViewTest, ARelatedListWhoseLockGaveWayShowsTheErrorAfterThePaint) {
  std::vector<zem::ui::MessageBoxRequest> boxes;
  zem::ui::SetMessageBoxResponder([&boxes](const zem::ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return zem::ui::IDOK;
  });
  MakeView();
  auto* field = new LockedRelationField;
  view->GetForm()->InsertElement(0, -1, field);
  field->SetName("Bezug");
  Show();
  for (int paint = 1; paint <= 2; ++paint) {
    SCOPED_TRACE("paint " + std::to_string(paint));
    // Delivers what showing the form or the round before has left in the queue. The boxes are
    // cleared after that, so those counted below belong to this paint alone.
    QCoreApplication::sendPostedEvents();
    boxes.clear();
    const int reads = field->Reads();
    QImage image(view->size(), QImage::Format_RGB32);
    view->render(&image);
    EXPECT_GT(field->Reads(), reads) << "the list was not read";
    EXPECT_TRUE(boxes.empty()) << "a box while drawing";
    // The message waits as a posted event, so it appears here and not within render. The second
    // round shows that an earlier message does not silence a later one.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Datenbank-Fehler");
  }
  zem::ui::SetMessageBoxResponder({});
}

}  // namespace
}  // namespace cvn
