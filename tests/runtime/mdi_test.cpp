// The MDI framework offscreen: window templates swap the frame's menu,
// accelerators, tool bar and status panes with the active child's type; the
// status bar's layouts; the tool bar from its resource and its gadgets'
// enabling; the hand-drawn tool button; spoolers and help of the client.
#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/help.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krwnds20.h"
#include "uitest.h"

namespace cvn {
namespace {

using zem::ui::AccEntry;
using zem::ui::MenuItem;
using zem::ui::ProgramResources;
using zem::ui::TextGadget;

// The diagonal runs from (3, 3) to (11, 11) on a light grey ground. Its nine pixels are the sole
// ones in the given colour, and the paint test of the tool button samples one of them.
QImage Glyph(QColor colour) {
  QImage image(16, 15, QImage::Format_RGB32);
  image.fill(QColor(192, 192, 192));
  for (int i = 3; i < 12; ++i) image.setPixelColor(i, i, colour);
  return image;
}

// Resources of three window types: 0 (no child), 2 (data window), 9 (memo
// editor); type 9 keeps the tool bar of the type before it.
void RegisterResources() {
  // The module is shared by the whole program, so it is emptied first; otherwise entries
  // registered by an earlier test would still be found.
  auto& module = ProgramResources();
  module.Clear();
  module.AddMenu(100, {MenuItem::Popup("&Datei", {MenuItem::Command("&Beenden", 24310)})});
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it. The \xE4 before "ch" is split for the same reason.
  module.AddMenu(200, {MenuItem::Popup("&Datei", {MenuItem::Command("&Schlie\xDF"
                                                                    "en",
                                                                    24311)}),
                       MenuItem::Popup(
                           "&Satz", {MenuItem::Command("&N\xE4"
                                                       "chster\tStrg+N",
                                                       12002),
                                     MenuItem::Separator(), MenuItem::Command("&Suchen", 12013)})});
  module.AddMenu(900, {MenuItem::Popup("&Bearbeiten", {MenuItem::Command("&Kopieren", 57634)})});
  // Types 0 and 9 get no accelerators here. After a change to type 9 the frame therefore has a
  // table without entries, which the activation test checks.
  module.AddAccelerators(200, {AccEntry{Qt::Key_N, Qt::ControlModifier, 12002}});
  module.AddBitmap(23036, Glyph(Qt::black));
  module.AddBitmap(23000, Glyph(Qt::blue));
  module.AddResource(kToolbarResourceType, 100, MakeToolbarResource({{23000, 24310, 0}}));
  // The middle entry, with bitmap 0, becomes a separator gadget; the two others become buttons
  // that send 12002 and 12013.
  module.AddResource(kToolbarResourceType, 200,
                     MakeToolbarResource({{23036, 12002, 0}, {0, 8, 0}, {23000, 12013, 0}}));
}

// Client that records what the framework asks of it. The tests steer it through disabledCommand
// and vetoClose and read the order of the calls from the two vectors.
class TestClient : public TkrMdiClient {
 public:
  // Supplies the templates that activation looks up by window type. In a layout text each "|" ends
  // one pane, so type 2 has two panes and types 0 and 9 one. Types 77 and 101, also used by the
  // tests, have no template here.
  void RegisterWindowTemplates() override {
    Templates().Insert(new TWndTemplate(0, 100, 0, 100, 100, "Bereit|"));
    Templates().Insert(new TWndTemplate(2, 200, 1, 200, 200, "99999:999|OVR|"));
    Templates().Insert(new TWndTemplate(9, 900, 0, 0, 0, "Zeile 999|"));
  }
  // A non-zero result refuses the close: QMdiSubWindow::close() then returns false and the child
  // stays.
  int EvChildQueryClose(int typeId, TkrMdiChild* child) override { return vetoClose ? 1 : 0; }
  // Stores nullptr too, which stands for the decorations without a child. The set-up test relies
  // on this to see that type 0 was applied exactly once.
  void AdjustChildMenu(TkrMdiChild* child, zem::ui::Menu*, zem::ui::AccTable*, TToolbar*) override {
    adjusted.push_back(child);
  }
  bool EvCommand(int id) override {
    commands.push_back(id);
    return true;
  }
  // Called through the tool bar's idle action. The default of 0 matches none of the commands
  // registered above, so every button stays enabled until a test sets an id.
  void EvCommandEnable(zem::ui::CommandEnabler& enabler) override {
    if (enabler.Id() == disabledCommand) enabler.Enable(false);
  }
  std::vector<TkrMdiChild*> adjusted;
  std::vector<int> commands;
  int disabledCommand = 0;
  bool vetoClose = false;
};

// Child that counts its activations and marks the menu it is given, so that a test can tell
// whether the frame installed that very menu.
class TestChild : public TkrMdiChild {
 public:
  // The name serves as title and as search name alike, and may be nullptr for a child without a
  // name. The fixed size lets the scroll bar test work out how far a moved child sticks out.
  TestChild(TkrMdiClient* client, const char* name, int16_t type)
      : TkrMdiChild(client, name, name, type) {
    resize(300, 200);
  }
  void AdjustDecorations(zem::ui::Menu* menu, zem::ui::AccTable*, TToolbar*,
                         TkrStatusBar* statusBar) override {
    ++adjustCount;
    // True only if the status bar was already attached to this child when the call came, which
    // fixes the order: attach first, adjust afterwards.
    sawStatusBar = statusBar == GetStatusBar();
    if (menu) menu->EnableItem(12013, false);
  }
  // Writes pane 1 whatever pane is asked for. Panes count from 1 and gadgets from 0, so the text
  // turns up in GadgetAt(0).
  void UpdateStatusBar(int pane) override { SetStatusText(1, "1:1"); }
  int adjustCount = 0;
  bool sawStatusBar = false;
};

// Fixture with a shown frame and its client. The tests reach the client through a plain pointer,
// which is valid just as long as the frame lives.
class MdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resources have to be there before the frame is shown, since setting up the client
    // already loads the menu and tool bar of type 0.
    RegisterResources();
    client = new TestClient;
    frame = std::make_unique<TkrMdiFrame>("Rahmen", 0, client);
    frame->resize(640, 480);
    frame->show();
    test::ProcessEventsFor(10);
  }
  void TearDown() override {
    // The frame goes first, while the resources its windows were built from are still registered.
    frame.reset();
    ProgramResources().Clear();
    // The responder and the opener capture local variables of a test body by reference, so they
    // must not stay installed for the next test.
    zem::ui::SetMessageBoxResponder({});
    zem::ui::SetHelpOpener({});
  }

  // Creates, activates and lets the event loop run, so that on return the decorations already
  // belong to the new child. The client takes the child over; callers don't delete it.
  TestChild* NewChild(const char* name, int16_t type = 2) {
    auto* child = new TestChild(client, name, type);
    client->CreateMdiChild(child);
    client->setActiveSubWindow(child);
    test::ProcessEventsFor(10);
    return child;
  }
  std::string TopMenu() const {
    // Needs a menu bar with at least one entry: value(0) of an empty list gives nullptr, which is
    // then dereferenced.
    return zem::ui::FromQString(frame->menuBar()->actions().value(0)->text());
  }
  // Commands from left to right, with -1 for a separator, so that one comparison covers both the
  // kinds and the order of the gadgets.
  std::vector<int> ToolbarCommands() const {
    std::vector<int> ids;
    TToolbar* bar = client->GetToolbar();
    for (int i = 0; i < bar->GadgetCount(); ++i)
      ids.push_back(dynamic_cast<TkrSeparatorGadget*>(bar->GadgetAt(i)) ? -1
                                                                        : bar->GadgetAt(i)->Id());
    return ids;
  }

  TestClient* client = nullptr;
  std::unique_ptr<TkrMdiFrame> frame;
};

TEST_F(MdiTest, ClientSetUpBringsTheBarsAndTypeZeroDecorations) {
  ASSERT_NE(client->GetStatusBar(), nullptr);
  ASSERT_NE(client->GetToolbar(), nullptr);
  EXPECT_EQ(client->GetToolbar()->objectName(), QStringLiteral("x&qToolbar"));
  EXPECT_EQ(TopMenu(), "&Datei");
  EXPECT_STREQ(client->GetStatusBar()->GetLayout(), "Bereit|");
  EXPECT_EQ(client->GetStatusBar()->PaneCount(), 1);
  EXPECT_EQ(ToolbarCommands(), std::vector<int>{24310});
  EXPECT_EQ(client->adjusted, std::vector<TkrMdiChild*>{nullptr});
  // The bars sit above and below the client.
  EXPECT_LT(client->GetToolbar()->mapTo(frame.get(), QPoint()).y(),
            client->mapTo(frame.get(), QPoint()).y());
  EXPECT_GT(client->GetStatusBar()->mapTo(frame.get(), QPoint()).y(),
            client->mapTo(frame.get(), QPoint()).y());
}

// Each kind of child shows its own picture in its title bar (none the
// toolkit's logo); a child moved partly out of the area can be scrolled to.
TEST_F(MdiTest, ChildrenShowTheirKindAndStayReachable) {
  std::vector<QImage> pictures;
  // The children share one name and differ in type alone, so a difference in the pictures must
  // come from the type. Type 101 shows that no template is needed for a picture.
  for (int16_t type : {2, 9, 101}) {
    TestChild* child = NewChild("FENSTER", type);
    QIcon icon = child->windowIcon();
    ASSERT_FALSE(icon.isNull()) << type;
    QImage picture = icon.pixmap(16, 16).toImage();
    // Counts equal pictures among those collected so far. Expecting 0 in every round makes all
    // three differ from one another.
    EXPECT_EQ(std::count(pictures.begin(), pictures.end(), picture), 0) << type;
    pictures.push_back(picture);
  }
  TestChild* far = NewChild("WEIT");
  // The child is 300 by 200, so with its corner 50 pixels from the lower right edge about 250 by
  // 150 pixels lie outside, enough to need both scroll bars.
  far->move(client->viewport()->width() - 50, client->viewport()->height() - 50);
  test::ProcessEventsFor(20);
  EXPECT_TRUE(client->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(client->verticalScrollBar()->isVisible());
  EXPECT_GT(client->horizontalScrollBar()->maximum(), 0);
}

TEST_F(MdiTest, ActivationSwapsDecorationsPerWindow) {
  TestChild* kunden = NewChild("KUNDEN");
  EXPECT_EQ(TopMenu(), "&Datei");
  // The first menu is "&Datei" for type 0 as well, so it is the number of menus, 2 instead of 1,
  // that proves the change.
  ASSERT_EQ(frame->menuBar()->actions().size(), 2);
  EXPECT_EQ(ToolbarCommands(), (std::vector<int>{12002, -1, 12013}));
  EXPECT_STREQ(client->GetStatusBar()->GetLayout(), "99999:999|OVR|");
  // NewChild both creates and activates the child, yet the decorations may be adjusted just once.
  EXPECT_EQ(kunden->adjustCount, 1);
  EXPECT_TRUE(kunden->sawStatusBar);
  EXPECT_EQ(kunden->GetStatusBar(), client->GetStatusBar());
  EXPECT_EQ(dynamic_cast<TextGadget*>(client->GetStatusBar()->GadgetAt(0))->Text(), "1:1");
  // The child changed its menu before the frame installed it.
  ASSERT_NE(frame->GetMenu(), nullptr);
  EXPECT_FALSE(frame->GetMenu()->FindItem(12013)->isEnabled());
  // The resource holds the umlaut as the single byte \xE4; it has to reach the QAction as U+00E4.
  EXPECT_EQ(frame->GetMenu()->FindItem(12002)->text(), QStringLiteral(u"&N\u00E4chster\tStrg+N"));
  ASSERT_NE(frame->Accelerators(), nullptr);
  EXPECT_EQ(frame->Accelerators()->Translate(Qt::Key_N, Qt::ControlModifier), 12002);

  // Same type, other window: swapped again; the first loses the status bar.
  TestChild* artikel = NewChild("ARTIKEL");
  EXPECT_EQ(artikel->adjustCount, 1);
  // The status bar belongs to the active child alone. With its pointer gone, the inactive window's
  // SetStatusText below has no effect and cannot overwrite the active child's text.
  EXPECT_EQ(kunden->GetStatusBar(), nullptr);
  kunden->SetStatusText(1, "nicht aktiv");
  EXPECT_EQ(dynamic_cast<TextGadget*>(client->GetStatusBar()->GadgetAt(0))->Text(), "1:1");
  // The same window again changes nothing.
  client->EvChildActivated(2, artikel);
  EXPECT_EQ(artikel->adjustCount, 1);

  // Type 9 has tool-bar id 0: the tool bar keeps its gadgets.
  NewChild("MEMO", 9);
  EXPECT_EQ(TopMenu(), "&Bearbeiten");
  EXPECT_EQ(ToolbarCommands(), (std::vector<int>{12002, -1, 12013}));
  // A type without accelerators yields an empty table, not a null pointer, and the entry of type 2
  // must not survive the swap.
  EXPECT_EQ(frame->Accelerators()->Entries().size(), 0u);
  EXPECT_EQ(client->GetStatusBar()->PaneCount(), 1);

  // Closing the last child brings back type 0.
  for (QMdiSubWindow* window : client->subWindowList()) window->close();
  test::ProcessEventsFor(20);
  EXPECT_TRUE(client->subWindowList().isEmpty());
  EXPECT_EQ(TopMenu(), "&Datei");
  EXPECT_EQ(frame->menuBar()->actions().size(), 1);
  EXPECT_EQ(ToolbarCommands(), std::vector<int>{24310});
  EXPECT_STREQ(client->GetStatusBar()->GetLayout(), "Bereit|");
}

// Type 77 is in no template. Activating such a child keeps the menu and layout of the window
// before it, here those of type 2, rather than going back to type 0.
TEST_F(MdiTest, TypeWithoutTemplateLeavesDecorations) {
  NewChild("KUNDEN");
  NewChild("FREMD", 77);
  EXPECT_STREQ(client->GetStatusBar()->GetLayout(), "99999:999|OVR|");
  EXPECT_EQ(frame->menuBar()->actions().size(), 2);
}

TEST_F(MdiTest, ChildrenFoundByTypeAndNameIgnoringCase) {
  TestChild* kunden = NewChild("KUNDEN");
  auto* unnamed = new TestChild(client, nullptr, 2);
  client->CreateMdiChild(unnamed);
  auto* memo = NewChild("kunden", 9);
  EXPECT_EQ(client->FindChild(2, "kunden"), kunden);
  EXPECT_EQ(client->FindChild(9, "KUNDEN"), memo);
  // A search for nullptr finds the child without a name; it is not a wildcard for the type, since
  // KUNDEN of the same type was created earlier.
  EXPECT_EQ(client->FindChild(2, nullptr), unnamed);
  EXPECT_EQ(client->FindChild(2, "ARTIKEL"), nullptr);
  EXPECT_EQ(client->FindChild(8, "KUNDEN"), nullptr);
  // The length passed to GetName excludes the terminator: 4 characters of "KUNDEN" plus the zero
  // byte fill the five bytes exactly.
  char name[5];
  kunden->GetName(name, 4);
  EXPECT_STREQ(name, "KUND");
  unnamed->GetName(name, 4);
  EXPECT_STREQ(name, "");
  // An empty name is stored as no name at all, so Name() gives nullptr and not "".
  kunden->SetName("");
  EXPECT_EQ(kunden->Name(), nullptr);
}

TEST_F(MdiTest, NewChildStartsMaximisedWhenTheActiveOneIs) {
  TestChild* first = NewChild("EINS");
  first->showMaximized();
  TestChild* second = NewChild("ZWEI");
  EXPECT_TRUE(second->isMaximized());
}

TEST_F(MdiTest, NestedDisablingAndClientVeto) {
  TestChild* child = NewChild("KUNDEN");
  // Disabling is counted: after two calls with false, one call with true leaves the child disabled
  // and the second enables it again.
  child->EnableNested(false);
  child->EnableNested(false);
  child->EnableNested(true);
  EXPECT_FALSE(child->isEnabled());
  child->EnableNested(true);
  EXPECT_TRUE(child->isEnabled());
  client->EnableChildren(false);
  EXPECT_FALSE(child->isEnabled());
  client->EnableChildren(true);
  EXPECT_TRUE(child->isEnabled());

  client->vetoClose = true;
  EXPECT_FALSE(child->close());
  client->vetoClose = false;
  EXPECT_TRUE(child->close());
}

TEST_F(MdiTest, DefaultPrintSaysTheWindowCannotBePrinted) {
  std::vector<zem::ui::MessageBoxRequest> boxes;
  // The responder answers in place of a modal box, which would otherwise wait for a user, and
  // keeps the request for the checks.
  zem::ui::SetMessageBoxResponder([&](const zem::ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return zem::ui::IDOK;
  });
  NewChild("KUNDEN")->Print(0, "Drucken");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Inhalt dieses Fensters kann nicht gedruckt werden.");
  EXPECT_EQ(boxes[0].caption, "Drucken");
  EXPECT_EQ(boxes[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
}

TEST_F(MdiTest, ToolbarButtonsSendCommandsAndFollowEnabling) {
  NewChild("KUNDEN");
  TToolbar* bar = client->GetToolbar();
  ASSERT_EQ(bar->GadgetCount(), 3);
  auto* first = dynamic_cast<TkrButtonGadget*>(bar->GadgetAt(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Bounds().size(), QSize(20, 19));  // glyph + 4
  // The separator is 2 pixels wide but takes the height of the buttons, 15 + 4 = 19. The bar adds
  // another 4, which makes 23.
  EXPECT_EQ(bar->GadgetAt(1)->Bounds().width(), 2);
  EXPECT_EQ(bar->GadgetAt(1)->Bounds().height(), 19);
  EXPECT_EQ(bar->height(), 19 + 4);

  QPoint centre = first->Bounds().center();
  QTest::mouseMove(bar, centre);
  EXPECT_TRUE(first->IsHot());
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, centre);
  test::ProcessEventsFor(10);
  EXPECT_EQ(client->commands, std::vector<int>{12002});

  // Pressed, then released outside: nothing is sent.
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_TRUE(first->IsPressed());
  // The point near the right end of the bar is off the button. Dragging there releases the
  // button's look while the mouse is still down, and letting go there sends no command.
  QTest::mouseMove(bar, QPoint(bar->width() - 2, 2));
  EXPECT_FALSE(first->IsPressed());
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() - 2, 2));
  test::ProcessEventsFor(10);
  EXPECT_EQ(client->commands, std::vector<int>{12002});

  // IdleAction asks the client about the buttons' commands, and EvCommandEnable turns down 12013,
  // the third gadget. The click that follows must leave the list of commands as it was.
  client->disabledCommand = 12013;
  bar->IdleAction();
  EXPECT_TRUE(bar->GadgetAt(0)->IsEnabled());
  EXPECT_FALSE(bar->GadgetAt(2)->IsEnabled());
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->GadgetAt(2)->Bounds().center());
  test::ProcessEventsFor(10);
  EXPECT_EQ(client->commands, std::vector<int>{12002});
  client->disabledCommand = 0;
  test::ProcessEventsFor(20);  // the idle action runs when the loop waits
  EXPECT_TRUE(bar->GadgetAt(2)->IsEnabled());
}

TEST_F(MdiTest, MenuCommandsReachTheClient) {
  NewChild("KUNDEN");
  // trigger() stands for choosing the entry. The command travels from the installed menu through
  // the frame to the client's EvCommand.
  frame->GetMenu()->FindItem(12002)->trigger();
  EXPECT_EQ(client->commands, std::vector<int>{12002});
}

TEST(ToolbarResourceTest, EntriesAndShortResources) {
  std::string bytes = MakeToolbarResource({{23036, 12002, 0}, {0, 8, 0}, {23000, 12013, 1}});
  // A count of two bytes comes first, then six bytes per entry: 2 + 3 * 6 = 20.
  ASSERT_EQ(bytes.size(), 2u + 3 * 6);
  // The length 8 is given explicitly because the literal contains zero bytes and would end at the
  // first one. Numbers are stored low byte first: 12002 is 0x2EE2 and appears as E2 2E.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x03\x00\xFC\x59\xE2\x2E\x00\x00", 8));
  std::vector<ToolbarEntry> entries = ReadToolbarResource(bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].flags, 1);
  // Two whole entries end at byte 2 + 2 * 6 = 14. The 15th byte begins a third, which is dropped
  // although the count says 3.
  EXPECT_EQ(ReadToolbarResource(bytes.substr(0, 15)).size(), 2u);
  // A single byte is too short even for the count, and the result is an empty list.
  EXPECT_EQ(ReadToolbarResource(std::string("\x01", 1)).size(), 0u);

  ProgramResources().Clear();
  TToolbar bar(nullptr, 4711);  // missing: an empty bar
  EXPECT_EQ(bar.GadgetCount(), 0);
  ProgramResources().AddResource("krtoolbar", "NAVI", bytes);
  // Registered as "NAVI" and found as "navi": names of resources are compared without regard to
  // case.
  bar.SetResource("navi");
  ASSERT_EQ(bar.GadgetCount(), 3);
  auto* missingGlyph = dynamic_cast<TkrButtonGadget*>(bar.GadgetAt(0));
  ASSERT_NE(missingGlyph, nullptr);
  EXPECT_EQ(missingGlyph->DesiredSize(), QSize(4, 4));  // no glyph: the minimum size
  // The flag 1 of the third entry is what makes this button repeat.
  EXPECT_TRUE(dynamic_cast<TkrButtonGadget*>(bar.GadgetAt(2))->Repeats());
  ProgramResources().Clear();
}

TEST(StatusBarTest, LayoutsMakePanesInFrontOfMessageAreaAndIndicators) {
  TkrStatusBar bar(nullptr, "Test|Test|");
  // The text passed to the constructor makes no panes; they come with SetLayout.
  EXPECT_EQ(bar.GadgetCount(), 4);  // message area and three indicators only
  bar.SetLayout("");
  bar.SetLayout("99999:999|OVR|");
  // Two panes in front of the four fixed gadgets. A pane's width in characters is the length of
  // its part of the layout: "99999:999" gives 9 and "OVR" gives 3.
  ASSERT_EQ(bar.GadgetCount(), 6);
  auto* wide = dynamic_cast<TextGadget*>(bar.GadgetAt(0));
  auto* narrow = dynamic_cast<TextGadget*>(bar.GadgetAt(1));
  ASSERT_TRUE(wide && narrow);
  EXPECT_EQ(wide->NumChars(), 9);
  EXPECT_EQ(narrow->NumChars(), 3);
  EXPECT_EQ(bar.GadgetAt(2), bar.MessageArea());
  for (int i = 3; i < 6; ++i)
    EXPECT_NE(dynamic_cast<zem::ui::ModeIndicator*>(bar.GadgetAt(i)), nullptr);

  bar.SetText(1, "12:345");
  // NumChars limits neither the length nor the content: four characters are kept whole in a pane
  // made for three.
  bar.SetText(2, "EINF");
  // Panes count from 1, so 0 is out of range, as is 7 with six gadgets. Number 4 is GadgetAt(3),
  // the first indicator. All three calls are ignored.
  bar.SetText(0, "nie");
  bar.SetText(7, "nie");
  bar.SetText(4, "nie");  // an indicator is no text gadget
  EXPECT_EQ(wide->Text(), "12:345");
  EXPECT_EQ(narrow->Text(), "EINF");
  bar.SetLayout("99999:999|OVR|");  // the same: panes and texts stay
  // Comparing the pointers shows that the gadgets were kept, not rebuilt with equal texts.
  EXPECT_EQ(bar.GadgetAt(0), wide);
  EXPECT_EQ(wide->Text(), "12:345");

  bar.SetHintText("Hinweis");
  // A different layout replaces the panes and empties the message area. From here on the test
  // fetches the gadgets anew, since wide and narrow belong to the old layout.
  bar.SetLayout("a|bb|ccc|dddd|");
  EXPECT_EQ(bar.PaneCount(), 4);
  EXPECT_EQ(bar.MessageArea()->Text(), "");
  bar.SetLayout("12|1234|");
  ASSERT_EQ(bar.GadgetCount(), 6);
  EXPECT_EQ(dynamic_cast<TextGadget*>(bar.GadgetAt(0))->NumChars(), 2);
  EXPECT_EQ(dynamic_cast<TextGadget*>(bar.GadgetAt(1))->NumChars(), 4);
  EXPECT_EQ(bar.GadgetAt(2), bar.MessageArea());
  // A null layout is allowed and removes all panes.
  bar.SetLayout(nullptr);
  EXPECT_EQ(bar.PaneCount(), 0);
}

// Stands in for the window behind a tool button: it collects the commands sent and its Timers()
// run the button's repeat timer.
class ButtonOwner : public zem::ui::Window {
 public:
  bool EvCommand(int id) override {
    commands.push_back(id);
    return true;
  }
  std::vector<int> commands;
};

TEST(ToolButtonTest, AutoRepeatStepsAndReleaseOutside) {
  ProgramResources().AddBitmap("NEXT", Glyph(Qt::black));
  ButtonOwner owner;
  owner.resize(100, 50);
  TToolButton button(&owner, 10, 5, 12002, "NEXT");
  EXPECT_EQ(button.GetRect(), QRect(10, 5, 20, 19));
  EXPECT_TRUE(button.HitTest(10, 5));
  // The button covers x from 10 to 29, as 10 + 20 = 30 is already outside.
  EXPECT_FALSE(button.HitTest(30, 5));  // right edge exclusive
  button.SetFlags(TToolButton::AutoRepeat, true);

  button.LButtonDown(&owner, 15, 10);
  EXPECT_TRUE(button.IsCaptured());
  EXPECT_TRUE(button.ShowsPressed());
  EXPECT_EQ(owner.Timers().Interval(TToolButton::kRepeatTimer), 400);
  test::ProcessEventsFor(1);
  EXPECT_EQ(owner.commands.size(), 1u);  // at once
  std::vector<int> intervals;
  // The test calls the repeat step directly instead of waiting for the timer. After the first wait
  // of 400 come five of 200, then the pace rises to 40.
  for (int i = 0; i < 7; ++i) {
    button.RepeatCommand(&owner);
    intervals.push_back(owner.Timers().Interval(TToolButton::kRepeatTimer));
  }
  EXPECT_EQ(intervals, (std::vector<int>{200, 200, 200, 200, 200, 40, 40}));
  button.LButtonUp(&owner, 15, 10);
  EXPECT_FALSE(owner.Timers().IsRunning(TToolButton::kRepeatTimer));
  EXPECT_FALSE(button.IsCaptured());
  test::ProcessEventsFor(1);
  // One command at the press and seven repeats make 8; letting go of a repeating button adds none.
  EXPECT_EQ(owner.commands.size(), 8u);

  // A plain button: released outside sends nothing and looks released.
  button.SetFlags(TToolButton::AutoRepeat, false);
  button.LButtonDown(&owner, 15, 10);
  button.MouseMove(80, 40);
  EXPECT_FALSE(button.ShowsPressed());
  button.LButtonUp(&owner, 80, 40);
  button.LButtonDown(&owner, 15, 10);
  button.LButtonUp(&owner, 15, 10);
  test::ProcessEventsFor(1);
  // The press released at (80, 40) sends nothing and the one released on the button sends one, so
  // 8 becomes 9.
  EXPECT_EQ(owner.commands.size(), 9u);
  EXPECT_FALSE(button.ShowsPressed());
  // With StayDown the button still looks pressed after a release inside, and it is in this state
  // when it is painted below.
  button.SetFlags(TToolButton::StayDown, true);
  button.LButtonDown(&owner, 15, 10);
  button.LButtonUp(&owner, 15, 10);
  EXPECT_TRUE(button.ShowsPressed());

  // Disabled: the glyph's dark parts turn red on the face.
  button.Enable(false);
  QImage canvas(100, 50, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  button.Paint(painter);
  painter.end();
  // The sample lies 8 pixels right of and 8 below the button's corner (10, 5). With the glyph
  // drawn 3 pixels in, that is its pixel (5, 5), a dark one on the diagonal.
  EXPECT_EQ(canvas.pixelColor(10 + 3 + 5, 5 + 3 + 5), QColor(192, 0, 0));
  ProgramResources().Clear();
}

// Spooler that merely reports whether it can be used. The answer is fixed when it is made, so
// changing usable in the services affects later spoolers alone.
class FakeSpooler : public TSpooler {
 public:
  explicit FakeSpooler(bool usable) : usable_(usable) {}
  bool IsUsable() const override { return usable_; }

 private:
  bool usable_;
};

// Print services that note the calls as short texts, so that a test can compare the choice and the
// order in one go. Window spoolers are made without a note.
class FakePrintServices : public TkrPrintServices {
 public:
  TSpooler* NewPrinterSpooler(const char*, const char* file, TkrPrinter*) override {
    // file must not be null, as it is appended to a std::string. Printing without a file is
    // expected to arrive as an empty string and gives "printer:".
    calls.push_back(std::string("printer:") + file);
    return new FakeSpooler(usable);
  }
  TSpooler* NewStreamSpooler(const char*, const char* file, int kind, TkrPrinter*) override {
    calls.push_back("stream:" + std::to_string(kind) + ":" + file);
    return new FakeSpooler(usable);
  }
  TkrMdiChild* NewPreviewWindow(TkrMdiClient* client, const char* title, int typeId) override {
    calls.push_back("preview:" + std::to_string(typeId));
    return new TkrMdiChild(client, title, nullptr, int16_t(typeId));
  }
  TSpooler* NewWindowSpooler(const char*, TkrMdiChild*, TkrPrinter*) override {
    return new FakeSpooler(usable);
  }
  std::vector<std::string> calls;
  bool usable = true;
};

TEST_F(MdiTest, SpoolersByDestinationAndFormat) {
  FakePrintServices services;
  // The services are a local variable, so the pointer is withdrawn at the end of the test, before
  // they go out of scope.
  SetPrintServices(&services);
  TestChild* child = NewChild("KUNDEN");

  // Destination 3 is a file, and the last argument picks the format: 9 gives a stream of kind 0, 4
  // one of kind 2, while 1 goes through the printer spooler with the file's name.
  EXPECT_NE(client->StartSpooler(3, "Liste", "/tmp/liste.txt", 9), nullptr);
  client->EndSpooler();
  EXPECT_NE(client->StartSpooler(3, "Liste", "/tmp/liste.htm", 4), nullptr);
  client->EndSpooler();
  EXPECT_NE(client->StartSpooler(1, "Liste", nullptr, 0), nullptr);
  client->EndSpooler();
  // The spooler is made first and asked afterwards, so the call is noted although StartSpooler
  // returns nullptr. No EndSpooler follows, because without a current spooler it asserts.
  services.usable = false;
  EXPECT_EQ(client->StartSpooler(3, "Liste", "/tmp/liste.prd", 1), nullptr);
  EXPECT_EQ(client->CurrentSpooler(), nullptr);
  services.usable = true;
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"stream:0:/tmp/liste.txt", "stream:2:/tmp/liste.htm",
                                      "printer:", "printer:/tmp/liste.prd"}));

  // File without a name: the preview, maximised, other children disabled.
  services.calls.clear();
  ASSERT_NE(client->StartSpooler(3, "Liste", "", 3), nullptr);
  test::ProcessEventsFor(10);
  EXPECT_EQ(services.calls, std::vector<std::string>{"preview:101"});
  TkrMdiChild* preview = client->PreviewWindow();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isMaximized());
  EXPECT_FALSE(child->isEnabled());
  // Ending the spooler closes the preview and undoes its effects: the other child is enabled and
  // active again, is not left maximised and gets its status bar layout back.
  client->EndSpooler();
  test::ProcessEventsFor(20);
  EXPECT_EQ(client->PreviewWindow(), nullptr);
  EXPECT_TRUE(child->isEnabled());
  EXPECT_EQ(client->subWindowList().size(), 1);
  EXPECT_EQ(client->GetActiveChild(), child);
  EXPECT_FALSE(child->isMaximized());
  EXPECT_STREQ(client->GetStatusBar()->GetLayout(), "99999:999|OVR|");

  // A preview whose spooler cannot start goes again.
  services.usable = false;
  EXPECT_EQ(client->StartSpooler(2, "Liste", nullptr, 0), nullptr);
  test::ProcessEventsFor(10);
  EXPECT_EQ(client->PreviewWindow(), nullptr);
  EXPECT_TRUE(child->isEnabled());
  EXPECT_EQ(client->subWindowList().size(), 1);
  SetPrintServices(nullptr);
}

TEST_F(MdiTest, EndSpoolerWithoutSpoolerAsserts) {
  // gtest runs the statement in a separate process and matches the text with its error output, so
  // the abort does not end the test program.
  EXPECT_DEATH(client->EndSpooler(), "Spooler != NULL");
}

TEST_F(MdiTest, HelpOpensTheContentsThenTheTopic) {
  std::vector<std::string> opened;
  bool exists = true;
  zem::ui::SetHelpOpener([&](const std::string& path) {
    opened.push_back(path);
    return exists;
  });
  std::vector<zem::ui::MessageBoxRequest> boxes;
  zem::ui::SetMessageBoxResponder([&](const zem::ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return zem::ui::IDOK;
  });
  test::TempDir dir;
  // The help base is given without an extension; the file that has to exist is the base with
  // ".html" added.
  test::WriteFile(dir.File("kernel.html"), "<html></html>");
  client->SetHelpBase(dir.File("kernel").c_str());
  EXPECT_TRUE(client->CallHelp(1, 42));
  // One call opens the help twice, the contents first and topic 42 after it.
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_TRUE(boxes.empty());

  auto* other = new TestClient;
  TkrMdiFrame second("Zwei", 0, other);
  other->SetHelpBase(dir.File("fehlt").c_str());
  // No file belongs to this base, so the call fails and shows exactly one message box.
  EXPECT_FALSE(other->CallHelp(1, 0));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Hilfedatei nicht gefunden.");
  EXPECT_EQ(boxes[0].caption, "Hilfe");

  // Without a help base the program's own help file beside it is asked.
  auto* third = new TestClient;
  TkrMdiFrame frame3("Drei", 0, third);
  const std::string own = TkrApplication::HelpFileForModule(TkrApplication::ModuleFileName());
  test::WriteFile(own, "<html></html>");
  opened.clear();
  EXPECT_TRUE(third->CallHelp(HELP_CONTEXT, 50000));
  // The file lies beside the test program and not in the temporary directory, so it is removed by
  // hand, and before the ASSERT, which would leave the test early on failure.
  std::remove(own.c_str());
  ASSERT_FALSE(opened.empty());
  for (const std::string& path : opened) EXPECT_EQ(path, own);
}

TEST_F(MdiTest, HelpContextFromApplicationFrameOrChild) {
  class HelpChild : public TestChild {
   public:
    using TestChild::TestChild;
    int32_t GetHelpContext() override { return 77; }
  };
  // 0 means that no context is set. The rest of the test adds sources in rising order of
  // precedence: the child's 77, the frame's 5, the application's 9.
  EXPECT_EQ(frame->GetHelpContext(), 0);
  auto* child = new HelpChild(client, "X", 2);
  client->CreateMdiChild(child);
  client->setActiveSubWindow(child);
  EXPECT_EQ(frame->GetHelpContext(), 77);
  frame->HelpContext = 5;
  EXPECT_EQ(frame->GetHelpContext(), 5);
  auto* app = dynamic_cast<TkrApplication*>(zem::ui::Application::Instance());
  app->HelpContext = 9;
  EXPECT_EQ(frame->GetHelpContext(), 9);
  // The application outlives the test; a context left at 9 would override those of frames and
  // children in later tests.
  app->HelpContext = 0;
}

TEST_F(MdiTest, FrameDoesNotTranslateAccelerators) {
  TestChild* child = NewChild("KUNDEN");
  // The table of type 2 maps Ctrl+N to 12002, yet the key pressed in the child must not turn into
  // a command.
  QTest::keyClick(child, Qt::Key_N, Qt::ControlModifier);
  test::ProcessEventsFor(5);
  EXPECT_TRUE(client->commands.empty());
  // The plain frame's pre-processing does.
  zem::ui::MdiFrame plain("Ohne", nullptr);
  // The same entry in the base class's frame is translated, which shows that the difference lies
  // in the frame and not in the table.
  plain.SetAccelerators(std::make_unique<zem::ui::AccTable>(
      zem::ui::AccTemplate{AccEntry{Qt::Key_N, Qt::ControlModifier, 12002}}));
  QKeyEvent key(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(plain.PreProcessKey(key));
}

}  // namespace
}  // namespace cvn
