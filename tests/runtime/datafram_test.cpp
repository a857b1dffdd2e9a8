// The data window and its MDI child over a real table: record commands, marks,
// the progress work and its input isolation, searching, replacing, copying,
// exporting, the index-search menu, closing, status panes and the table
// information dialog.
#include "runtime/datawin/datafram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/dialer.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/datawin/filterapply.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/filters.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/imaging/krdib.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krtoolbar.h"
#include "runtime/krlib/win/krwnds20.h"
#include "uitest.h"

namespace cvn {
namespace {

// One row of kColumns. The type codes go to the engine as they are; in this table the type 1
// columns hold text and carry a length, while the type 2 column holds numbers and has size 0.
struct Column {
  int16_t type;
  const char* name;
  int16_t size;
};
// The column count is repeated as the literal 3 in Open, so a new column must be added there too.
// The order matters as well: the copy test expects the names in this order, and the table
// information test expects the figure 3.
const std::vector<Column> kColumns = {{1, "Name", 30}, {2, "Anzahl", 0}, {1, "Ort", 20}};

// Callback for ZemRltnCreate. Columns are numbered from 1, so n = 2 reads kColumns[1], which is
// "Anzahl". Returning 0 lets the creation go on.
int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = kColumns[size_t(n - 1)];
  std::strncpy(spec->name, c.name, 40);
  spec->type = c.type;
  spec->size = c.size;
  return 0;
}

// Columns with the extras of auto-number and n:m columns.
struct Spec {
  int16_t type;
  const char* name;
  int16_t size = 0;
  const char* typeText = "";
};
// FillSpec gets no pointer of its own from its caller, so the specs reach it through this
// variable. CreateAndOpen sets it just before the creation, and the vector must live until
// ZemRltnCreate has returned.
const std::vector<Spec>* currentSpecs = nullptr;

int16_t FillSpec(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Spec& c = (*currentSpecs)[size_t(n - 1)];
  std::strncpy(spec->name, c.name, 40);
  std::strncpy(spec->typeText, c.typeText, 255);
  spec->type = c.type;
  spec->size = c.size;
  return 0;
}

// Gives 0 when the creation fails and otherwise the result of the opening, so a single check for a
// value above 0 covers both steps.
int8_t CreateAndOpen(const std::string& path, const std::vector<Spec>& specs) {
  currentSpecs = &specs;
  if (ZemRltnCreate(path.c_str(), "", 0, 2, int16_t(specs.size()), FillSpec, 0, 0) != 0) return 0;
  return ZemRltnOpen(path.c_str(), "", 0, -1);
}

// Supplies the status bar layouts the frame needs in these tests. In the second template the parts
// between the bars become panes counted from 0: pane 1 shows record and count, such as "3:3", and
// pane 2 the selection text.
class StatusClient : public TkrMdiClient {
 public:
  void RegisterWindowTemplates() override {
    Templates().Insert(new TWndTemplate(0, 0, 0, 0, 0, "Bereit|"));
    Templates().Insert(new TWndTemplate(2, 0, 0, 0, 0, "*|99999:999|Auswahl|Sortierung|"));
  }
};

// Counts the progress dialogs shown and lets a test act on each.
class ProgressWatcher : public QObject {
 public:
  ProgressWatcher() { qApp->installEventFilter(this); }
  ~ProgressWatcher() override { qApp->removeEventFilter(this); }
  // Installed on the application, so it sees events for all objects in the main thread before
  // their receivers do. It returns false to let each event go on to its receiver; true would
  // swallow it and the dialog would not be shown properly.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* dialog = dynamic_cast<TProgressDlg*>(watched)) {
        ++shown;
        // Runs inside the delivery of the show event, before the dialog has handled it. A handler
        // should therefore post its input rather than send it, so that it arrives once the dialog
        // is up.
        if (onShow) onShow(dialog);
      }
    return false;
  }
  int shown = 0;
  std::function<void(TProgressDlg*)> onShow;
};

// Queues a press and a release at the centre of the target. Posted events wait until an event loop
// or a processEvents call picks them up, which lets a test place input that is handled in the
// middle of a running command. The queue owns the two events and deletes them.
void PostClick(QWidget* target) {
  QPointF at(target->width() / 2.0, target->height() / 2.0);
  QPointF global = target->mapToGlobal(at);
  QCoreApplication::postEvent(
      target, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier));
  QCoreApplication::postEvent(
      target, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                              Qt::NoModifier));
}

// A table-tool provider that answers with prepared records.
class FakeTools : public TTableToolDialogs {
 public:
  bool Provides(int) const override { return true; }
  // Hands out the prepared conditions one by one and answers 1 for each. With none left it answers
  // 2 and leaves the record untouched. searchRuns counts both kinds of call, so a test can tell
  // how often the dialog was asked for.
  int RunConditionSearch(QWidget*, TDataSource*, TSeqSearchRecord& record) override {
    ++searchRuns;
    if (conditions.empty()) return 2;
    std::strcpy(record.Condition, conditions.front().c_str());
    conditions.pop_front();
    return 1;
  }
  // Keeps the offered index names for the test to check, then picks one by its position, counted
  // from 0, and fills in the query. It shows no window, so the first modal dialog seen in a test
  // is one of the program's own.
  int RunFullTextSearch(QWidget*, TFullTextSearchRecord& record) override {
    offered = record.Indexes;
    record.Selected = select;
    std::strcpy(record.Condition, query.c_str());
    return 1;
  }
  std::deque<std::string> conditions;
  int searchRuns = 0;
  std::vector<std::string> offered;
  int select = 0;
  std::string query;
};

class DataWindowTest : public ::testing::Test {
 protected:
  // A fixed resolution keeps the form layout independent of the display the tests run on; TearDown
  // sets it back to 0, 0.
  void SetUp() override { SetDisplayResolution(96, 96); }
  // Record i gets the name "K" with i, the number i and a place that is "Wien" for odd i and
  // "Linz" for even i, so the tests can work out their matches from the number alone. At most six
  // indexes can be asked for, as there are six key lists. A failed ASSERT here leaves only this
  // helper, while the test itself goes on.
  void Open(int records, int indexes = 0) {
    path = dir.File("KUNDEN.DAT");
    ASSERT_EQ(ZemRltnCreate(path.c_str(), "", 0, 2, 3, FillColumn, 0, 0), 0);
    // Kept in the fixture so that TearDown closes the relation after the window is gone.
    relation = ZemRltnOpen(path.c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    for (int i = 1; i <= records; ++i) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", ("K" + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Anzahl", std::to_string(i).c_str()), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Ort", i % 2 ? "Wien" : "Linz"), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    // The indexes are named IDX0.IND, IDX1.IND and so on in this order. The menu tests rely on it:
    // the fourth key list, "Name,Ort", is what appears there as "Nach Name, Ort...".
    const char* keys[] = {"Name", "Anzahl", "Ort", "Name,Ort", "Ort,Name", "Anzahl,Name"};
    for (int i = 0; i < indexes; ++i)
      ASSERT_EQ(ZemRltnCreateIndex(relation, ("IDX" + std::to_string(i) + ".IND").c_str(), keys[i],
                                   0, nullptr),
                0);
    ShowWindow(relation);
  }
  // The data window over the relation, in an MDI child of a frame.
  void ShowWindow(int8_t shown, const char* column = "Name") {
    // The source goes into the form, the form into the view, the view into the data window and
    // that into the MDI child. TearDown deletes just the frame, so the raw pointers kept in the
    // fixture must not be used after that.
    source = new TZemDataSource(uint8_t(shown));
    auto* form = new TZemMask(1, source);
    auto* input = new TInputField(nullptr, 0, ikText, TRect{100, 100, 600, 160}, column);
    form->InsertElement(0, -1, input);
    input->SetName("Name");
    form->PreparePages();
    view = new TMaskDlg(nullptr, kMaskTemplate, "KUNDEN.Kunden", source, form, true);
    data = new TDataFrame(nullptr, view);
    // The options are in place before the MDI child is built around the data window. A test that
    // wants other options has to change flags before it calls Open.
    data->OptionFlags = flags;
    client = new StatusClient;
    frame = std::make_unique<TkrMdiFrame>("Rahmen", 0, client);
    frame->resize(800, 600);
    frame->show();
    child = new TDataMdiFrame(client, "Kunden", "KUNDEN.Kunden", kDataWindowType, data);
    child->resize(600, 400);
    client->CreateMdiChild(child);
    client->setActiveSubWindow(child);
    data->Activate();
    view->RefreshLayout();
    test::ProcessEventsFor(10);
    // Stands in for the user: each box is noted as "caption: text" and gets the next prepared
    // answer, or OK when none is left. Without it a message box would wait for input and block the
    // test.
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.caption + ": " + r.text);
      if (answers.empty()) return zem::ui::IDOK;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  // The responder goes first because it captures this fixture, and the tool provider because it
  // was a local object of the test and no longer exists. The frame is then deleted and its pending
  // events processed before the relation closes, since the window still works on the table until
  // then.
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    SetTableToolDialogs(nullptr);
    frame.reset();
    test::ProcessEventsFor(5);
    if (relation > 0) ZemRltnClose(relation);
    ZemGetLastError(nullptr, 0);
    SetDisplayResolution(0, 0);
  }

  // Asks the window about a command as a menu would before showing it. The enabler comes back by
  // value, so a test can read both the enabled state and the check mark from one call.
  zem::ui::CommandEnabler Ask(int id) {
    zem::ui::CommandEnabler enabler(id);
    data->EvCommandEnable(enabler);
    return enabler;
  }
  // Marks by the value of "Anzahl", not by position, with one condition per record. The marks add
  // up from call to call, so MarkFirst(3) leaves records 1, 2 and 3 marked.
  void MarkFirst(int n) {
    int8_t cursor = source->GetTableHandle();
    for (int i = 1; i <= n; ++i)
      ZemTableMark(cursor, ("Anzahl = " + std::to_string(i)).c_str(), 1, nullptr);
  }
  // Runs the command; the first modal dialog it opens gets `act`.
  void RunWithDialog(int command, std::function<void(zem::ui::Dialog*)> act) {
    // The hook must be set before the command, because EvCommand does not return while the dialog
    // is open. The cast gives null when another kind of window comes up. The action has to close
    // the dialog, or the run ends in the timeout and the test fails.
    test::WhenModalShown([act](QWidget* w) { act(dynamic_cast<zem::ui::Dialog*>(w)); });
    EXPECT_TRUE(test::RunWithTimeout([&] { data->EvCommand(command); }, 10000));
  }
  // Hands over the noted boxes and empties the list, so each check sees only what came up since
  // the previous one.
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    out.swap(boxes);
    return out;
  }

  test::TempDir dir;
  std::string path;
  int8_t relation = 0;
  uint32_t flags = 0xFFFF;
  TZemDataSource* source = nullptr;
  TMaskDlg* view = nullptr;
  TDataFrame* data = nullptr;
  StatusClient* client = nullptr;
  TDataMdiFrame* child = nullptr;
  std::unique_ptr<TkrMdiFrame> frame;
  std::vector<std::string> boxes;
  std::deque<int> answers;
};

TEST_F(DataWindowTest, MoveCommandsFollowTheAccessRights) {
  Open(5);
  struct Case {
    int command;
    // The record expected after the command. Each step starts where the one before ended: with 5
    // records the path is 5, 4, 1, 2.
    int32_t record;
  } cases[] = {{CM_GOLAST, 5}, {CM_GOPREV, 4}, {CM_GOFIRST, 1}, {CM_GONEXT, 2}};
  for (const Case& c : cases) {
    EXPECT_TRUE(Ask(c.command).Enabled());
    data->EvCommand(c.command);
    EXPECT_EQ(source->GetRecNo(), c.record) << c.command;
  }
  // With the editing right alone, moving is no longer offered. The test of the edit modes checks
  // the opposite case with arMove.
  view->SetAccessRights(arEdit);
  EXPECT_FALSE(Ask(CM_GONEXT).Enabled());
}

TEST_F(DataWindowTest, MarkToggleCarriesTheCheckMarkAndRemovingAllAsks) {
  Open(5);
  EXPECT_EQ(Ask(CM_MARKCURRENT).Check(), 0);
  data->EvCommand(CM_MARKCURRENT);
  EXPECT_EQ(Ask(CM_MARKCURRENT).Check(), 1);
  EXPECT_EQ(source->GetNumMarks(), 1);
  data->EvCommand(CM_MARKCURRENT);
  EXPECT_EQ(source->GetNumMarks(), 0);
  EXPECT_FALSE(Ask(CM_UNMARKALL).Enabled());

  MarkFirst(3);
  // The first answer cancels and must leave all three marks; the second confirms and clears them.
  // Two noted boxes show that the question comes up each time.
  answers = {zem::ui::IDCANCEL, zem::ui::IDOK};
  data->EvCommand(CM_UNMARKALL);
  EXPECT_EQ(source->GetNumMarks(), 3);
  data->EvCommand(CM_UNMARKALL);
  EXPECT_EQ(source->GetNumMarks(), 0);
  std::vector<std::string> asked = Boxes();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "Alle Markierungen entfernen: Alle Markierungen werden entfernt.");
}

TEST_F(DataWindowTest, NewRecordAndEditModesToggleWithTheirCheckMarks) {
  Open(3);
  EXPECT_EQ(Ask(CM_NEWRECORDS).Check(), 0);
  data->EvCommand(CM_NEWRECORDS);
  EXPECT_EQ(view->AppendMode, 1);
  EXPECT_EQ(Ask(CM_NEWRECORDS).Check(), 1);
  EXPECT_EQ(source->GetState(), kStateAppend);
  // The same command switches the mode off again, and the source returns from the append state to
  // browsing.
  data->EvCommand(CM_NEWRECORDS);
  EXPECT_EQ(view->AppendMode, 0);
  EXPECT_EQ(source->GetState(), kStateBrowse);
  EXPECT_EQ(source->RecordCount(), 3);  // the untouched new record was not kept

  data->EvCommand(CM_EDITRECORDS);
  EXPECT_EQ(view->EditMode, 1);
  EXPECT_EQ(Ask(CM_EDITRECORDS).Check(), 1);
  data->EvCommand(CM_EDITRECORDS);
  EXPECT_EQ(view->EditMode, 0);
  EXPECT_EQ(Ask(CM_EDITRECORDS).Check(), 0);
  view->SetAccessRights(arMove);
  EXPECT_FALSE(Ask(CM_NEWRECORDS).Enabled());
  EXPECT_FALSE(Ask(CM_EDITRECORDS).Enabled());
}

TEST_F(DataWindowTest, DeletingMarkedRecordsShowsProgressOnlyAboveOneHundred) {
  Open(250);
  ProgressWatcher watcher;
  auto confirm = [](zem::ui::Dialog* d) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetDlgItemText(200),
              "Es sind 100 Datans\xE4tze markiert.\r\nWollen Sie wirklich alle l\xF6schen?");
    d->CmOk();
  };
  // Exactly 100 marks is the highest number that still runs without a progress dialog. Deleting
  // them leaves the records with "Anzahl" 101 to 250.
  MarkFirst(100);
  RunWithDialog(CM_DELETEMARKED, confirm);
  EXPECT_EQ(watcher.shown, 0);
  EXPECT_EQ(source->RecordCount(), 150);

  int8_t cursor = source->GetTableHandle();
  // Marks the numbers 150 to 250, which is 101 records and just over the limit. The 49 that stay
  // are the numbers 101 to 149.
  ZemTableMark(cursor, "Anzahl > 149", 1, nullptr);
  ASSERT_EQ(source->GetNumMarks(), 101);
  RunWithDialog(CM_DELETEMARKED, [](zem::ui::Dialog* d) { d->CmOk(); });
  EXPECT_EQ(watcher.shown, 1);
  EXPECT_EQ(source->RecordCount(), 49);
  // The frame is blocked while the records are walked, so it must be usable again once the command
  // has returned.
  EXPECT_TRUE(frame->isEnabled());

  // Without marks the command says so.
  data->DeleteMarkedRecords(true, false);
  EXPECT_EQ(Boxes().back(),
            "Markierte Datens\xE4tze l\xF6schen: Es sind keine Datens\xE4tze markiert.");
}

TEST_F(DataWindowTest, DuringTheWalkOnlyTheProgressDialogTakesInput) {
  Open(300);
  QPushButton other("Anderes Fenster");
  int otherClicks = 0;
  QObject::connect(&other, &QPushButton::clicked, [&] { ++otherClicks; });
  other.show();
  ProgressWatcher watcher;
  // Posted events of equal priority are delivered in the order they were queued. The click on the
  // other window and the close request therefore arrive before Cancel, while the walk is still
  // running and has to keep them out.
  watcher.onShow = [&](TProgressDlg* dialog) {
    PostClick(&other);
    QCoreApplication::postEvent(child, new QCloseEvent);
    PostClick(dialog->Control(2));  // Cancel
  };
  int8_t cursor = source->GetTableHandle();
  // Marks all 300 records. A full walk would leave none, so more than 200 remaining means that
  // fewer than 100 were deleted before Cancel took effect.
  ZemTableMark(cursor, "Anzahl > 0", 1, nullptr);
  int16_t r = 0;
  EXPECT_TRUE(test::RunWithTimeout([&] { r = data->DeleteMarkedRecords(false, false); }, 10000));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(watcher.shown, 1);
  EXPECT_EQ(otherClicks, 0);
  EXPECT_TRUE(child->isVisible());
  EXPECT_GT(source->RecordCount(), 200);  // Cancel stopped the walk early
  // Afterwards the other window works again.
  PostClick(&other);
  test::ProcessEventsFor(20);
  EXPECT_EQ(otherClicks, 1);
}

TEST_F(DataWindowTest, CopiedFieldValuesEndWithCrLf) {
  Open(3);
  // Moves to record 2, so the copied text should be "K2" and "Linz", each followed by a carriage
  // return and a line feed.
  data->EvCommand(CM_GONEXT);
  EXPECT_EQ(data->CopyableFields(), (std::vector<std::string>{"Name", "Anzahl", "Ort"}));
  RunWithDialog(CM_COPYFIELDS, [](zem::ui::Dialog* d) {
    auto* list = d->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    list->item(2)->setSelected(true);  // the first is preset
    d->CmOk();
  });
  char name[64] = "", place[64] = "";
  source->GetStr("Name", name, 40);
  source->GetStr("Ort", place, 40);
  EXPECT_EQ(zem::ui::GetClipboardText(), std::string(name) + "\r\n" + place + "\r\n");
  // At most 500 characters go to the clipboard.
  source->Edit();
  char message[256];
  ASSERT_EQ(source->SetStr("Name", std::string(28, 'x').c_str(), message, 255), 0);
  // Each value is 28 letters plus the line end, 30 characters, so 40 of them would make 1200. The
  // limit cuts this to 500, which is 16 whole values and 20 characters of the next. The stored
  // "K2" would give only 160 and never reach the limit, which is why the field is edited first.
  std::string many = data->FieldValuesText(std::vector<std::string>(40, "Name"));
  EXPECT_EQ(many.size(), 500u);
  // Drops the edit, so the long name is not written to the record.
  source->Cancel();
}

TEST_F(DataWindowTest, DialTakesTheFocusedFieldsText) {
  Modem().SetPort("", true);  // no port: nothing reaches a device
  Open(2);
  data->EvCommand(CM_GOLAST);
  EXPECT_TRUE(Ask(CM_DIAL).Enabled());
  // The form has a single input field, bound to "Name", so the line edit found here is the one
  // that shows the record's name.
  auto* edit = view->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  // A widget gets the keyboard focus only in the active window, and that may take a few events, so
  // the test waits for it. The dialog takes its number from the focused field and would miss the
  // text if the command ran too early.
  QApplication::setActiveWindow(edit->window());
  edit->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return QApplication::focusWidget() == edit; }, 2000));
  std::string number, party;
  RunWithDialog(CM_DIAL, [&](zem::ui::Dialog* d) {
    auto* dial = dynamic_cast<TDialDlg*>(d);
    ASSERT_NE(dial, nullptr);
    // The values are copied out while the dialog is open and checked after the command has
    // returned, as the dialog may be gone by then.
    number = dial->GetDlgItemText(kDialNumberEdit);
    party = dial->Party;
    dial->CmCancel();
  });
  EXPECT_EQ(number, "K2");
  EXPECT_EQ(party, kDefaultParty);
  // The modem object is shared by the whole program, so the port is set again for whatever runs
  // after this test.
  Modem().SetPort("COM1", true);
}

TEST_F(DataWindowTest, GoToTheTypedRecordNumber) {
  Open(5);
  RunWithDialog(CM_GOTONUMBER, [](zem::ui::Dialog* d) {
    EXPECT_EQ(d->GetDlgItemText(200), "1");
    d->SetDlgItemText(200, "4");
    d->CmOk();
  });
  EXPECT_EQ(source->GetRecNo(), 4);
  // Outside 1 .. the record count the dialog stays open.
  RunWithDialog(CM_GOTONUMBER, [](zem::ui::Dialog* d) {
    // One past the last of the 5 records. CmOk must refuse it and leave the dialog open, so the
    // action closes it with CmCancel; otherwise the command would not return before the timeout.
    d->SetDlgItemText(200, "6");
    d->CmOk();
    EXPECT_TRUE(d->isVisible());
    d->CmCancel();
  });
  EXPECT_EQ(source->GetRecNo(), 4);
}

TEST_F(DataWindowTest, MarkedOnlyWithoutMarksSaysSo) {
  Open(3);
  EXPECT_FALSE(Ask(CM_MARKEDONLY).Enabled());
  // EvCommand does not depend on the enabled state asked for above, so the command has to handle
  // the case without marks by itself.
  data->EvCommand(CM_MARKEDONLY);
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Nur markierte Datens\xE4tze: Es sind keine Datens\xE4tze markiert."});
  EXPECT_EQ(view->MarksOnly, 0);
}

// The ids and texts of a popup after AdjustSearchMenu.
std::vector<std::pair<int, std::string>> AdjustedMenu(TDataFrame* data) {
  QMenu menu;
  // The menu starts with two index items, the item for the other indexes and a foreign command
  // behind them. The adjustment must fit the number of index items to the table and leave the
  // foreign command in place at the end. The text "x" shows whether a caption was replaced.
  for (int id : {CM_INDEXSEARCH, CM_INDEXSEARCH + 1, CM_DIRECTSEARCH, CM_GOFIRST}) {
    QAction* a = menu.addAction(QStringLiteral("x"));
    a->setData(id);
  }
  data->AdjustSearchMenu(&menu);
  std::vector<std::pair<int, std::string>> items;
  for (QAction* a : menu.actions())
    items.emplace_back(a->data().toInt(), zem::ui::FromQString(a->text()));
  return items;
}

TEST_F(DataWindowTest, SearchMenuWithFiveIndexesHasNoOtherItem) {
  Open(3, 5);
  auto items = AdjustedMenu(data);
  // Five index items and the untouched CM_GOFIRST. As all five indexes fit, the item for the
  // others is removed.
  ASSERT_EQ(items.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(items[size_t(i)].first, CM_INDEXSEARCH + i);
  EXPECT_EQ(items[0].second, "Nach Name...");
  EXPECT_EQ(items[3].second, "Nach Name, Ort...");
  EXPECT_EQ(items[5].first, CM_GOFIRST);
}

TEST_F(DataWindowTest, SearchMenuWithSixIndexesEndsWithOthers) {
  Open(3, 6);
  auto items = AdjustedMenu(data);
  // Only five of the six indexes get an item of their own. The item for the others follows them,
  // and with CM_GOFIRST that makes seven.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[4].first, CM_INDEXSEARCH + 4);
  EXPECT_EQ(items[5], std::make_pair(CM_DIRECTSEARCH, std::string("&Andere...")));
}

TEST_F(DataWindowTest, SearchByConditionWithEachAction) {
  Open(10);
  // The second argument picks the action: 0 goes to the first match, 1 marks the matches, 2 adds
  // marks and 3 takes them away. The last argument 2 keeps the message boxes away, as the check
  // for an empty list further down confirms.
  EXPECT_EQ(data->SearchByCondition("Anzahl > 7", 0, 2), 1);
  EXPECT_EQ(source->GetRecNo(), 8);
  EXPECT_EQ(data->SearchByCondition("Anzahl > 7", 1, 2), 3);
  EXPECT_EQ(source->GetNumMarks(), 3);
  // Returns the number of matches, not of all marks: records 1 and 2 join 8, 9 and 10, so the
  // result is 2 while five are marked.
  EXPECT_EQ(data->SearchByCondition("Anzahl < 3", 2, 2), 2);
  EXPECT_EQ(source->GetNumMarks(), 5);
  // Unmarks 9 and 10, which leaves 1, 2 and 8.
  data->SearchByCondition("Anzahl > 8", 3, 2);
  EXPECT_EQ(source->GetNumMarks(), 3);
  EXPECT_TRUE(Boxes().empty());
  // Asked whether to show the marked ones.
  answers = {zem::ui::IDYES};
  // With 0 as the last argument the result is reported in a box. Answering Yes switches the view
  // to the marked records, which is undone before the next search.
  EXPECT_EQ(data->SearchByCondition("Anzahl > 5", 1, 0), 5);
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Suchen: 5 Datens\xE4tze gefunden. Nur die markierten anzeigen?"});
  EXPECT_EQ(view->MarksOnly, 1);
  view->SetMarksOnly(false);
  EXPECT_EQ(data->SearchByCondition("Anzahl > 50", 0, 0), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Suchen: Kein passender Datensatz gefunden."});
  // A faulty condition shows the expression error dialog.
  bool sawErrorDialog = false;
  test::WhenModalShown([&](QWidget* w) {
    sawErrorDialog = dynamic_cast<TZemExprErrDlg*>(w) != nullptr;
    dynamic_cast<zem::ui::Dialog*>(w)->CmCancel();
  });
  int32_t r = 0;
  EXPECT_TRUE(test::RunWithTimeout([&] { r = data->SearchByCondition("Anzahl >", 1, 2); }, 5000));
  // A condition that cannot be evaluated gives -2, distinct from the 0 of a search that found
  // nothing.
  EXPECT_EQ(r, -2);
  EXPECT_TRUE(sawErrorDialog);
}

TEST_F(DataWindowTest, ConditionSearchDialogOpensAgainAfterAFaultyCondition) {
  Open(10);
  EXPECT_FALSE(Ask(CM_CONDITIONSEARCH).Enabled());  // no dialog provider yet
  FakeTools tools;
  // The first condition lacks its right side, so it leads to the error dialog, and the search
  // dialog is asked for again. The second marks the records 9 and 10.
  tools.conditions = {"Anzahl >", "Anzahl > 8"};
  SetTableToolDialogs(&tools);
  EXPECT_TRUE(Ask(CM_CONDITIONSEARCH).Enabled());
  // The search settings live in the window and not in the fake, which fills in only the condition.
  // They are set here so that the matches get marked.
  data->SearchRecord.MarkAll = 0;
  data->SearchRecord.SetMarks = 1;
  test::WhenModalShown([](QWidget* w) { dynamic_cast<zem::ui::Dialog*>(w)->CmCancel(); });
  EXPECT_TRUE(test::RunWithTimeout([&] { data->EvCommand(CM_CONDITIONSEARCH); }, 5000));
  EXPECT_EQ(tools.searchRuns, 2);
  EXPECT_EQ(source->GetNumMarks(), 2);
}

// DOKU has two full-text indexes: WORT over the titles, BEGRIFF over the
// places.
TEST_F(DataWindowTest, FullTextSearchUsesTheChosenIndex) {
  // Both word tables share this layout. They are created before DOKU, whose type 12 columns name
  // them in their type text.
  std::vector<Spec> word = {{1, "Wort", 30}, {2, "Anzahl"}, {9, "Nr", 1, "Wort"}};
  relation = CreateAndOpen(dir.File("WORT.DAT"), word);
  ASSERT_GT(relation, 0);
  ASSERT_GT(CreateAndOpen(dir.File("BEGRIFF.DAT"), word), 0);
  std::vector<Spec> doku = {
      {9, "Nr", 1, "Titel"},          {1, "Titel", 60}, {1, "Ort", 30}, {12, "Woerter", 0, "WORT"},
      {12, "Begriffe", 0, "BEGRIFF"}, {2, "Wert"}};
  int8_t documents = CreateAndOpen(dir.File("DOKU.DAT"), doku);
  ASSERT_GT(documents, 0);
  int8_t cursor = ZemTableCreate(documents);
  const char* rows[][2] = {{"Wien Linz", "Graz"}, {"Graz", "Wien"}, {"Salzburg", "Wien"}};
  for (auto& row : rows) {
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Titel", row[0]), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Ort", row[1]), 0);
    ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
  }
  ZemTableDelete(cursor);
  // The zero written at the end of each field literal, together with the one the language adds,
  // ends the name list with two zero bytes. The tuple turns the literals into plain pointers, so
  // both entries have the same type whatever their lengths.
  for (auto [wordRelation, link, field] : {std::tuple{"WORT.DAT", "Woerter", "Titel\0"},
                                           std::tuple{"BEGRIFF.DAT", "Begriffe", "Ort\0"}}) {
    ZemFullTextIndexSpec d{};
    d.wordRelation = wordRelation;
    d.linkField = link;
    d.fieldNames = field;
    d.wordChars = "";
    d.stopWordFile = "";
    d.valueField = "Wert";
    d.newWordsAllowed = 1;
    ASSERT_EQ(ZemRltnCreateFullTextIndex(documents, &d, nullptr), 0) << link;
  }
  // DOKU has no "Name" column, so the input field is bound to "Titel" instead.
  ShowWindow(documents, "Titel");
  FakeTools tools;
  SetTableToolDialogs(&tools);
  tools.query = "Wien";
  // The larger result comes first on purpose. Index 1, BEGRIFF, marks the second and third
  // documents, and index 0, WORT, only the first. A mark count of 1 after the second pass shows
  // that a new search replaces the old marks; adding them up would give 3.
  for (int chosen : {1, 0}) {
    tools.select = chosen;
    // Answering No keeps the view on all records, so the second pass starts from the same state as
    // the first.
    answers = {zem::ui::IDNO};
    data->EvCommand(CM_FULLTEXTSEARCH);
    EXPECT_EQ(tools.offered, (std::vector<std::string>{"WORT", "BEGRIFF"}));
    // "Wien" is the place of two documents and in the title of one.
    std::string expected = chosen == 1 ? "2" : "1";
    const char* found = chosen == 1 ? " Datens\xE4tze gefunden." : " Datensatz gefunden.";
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Suchen: " + expected + found +
                                                " Nur die markierten anzeigen?"});
    EXPECT_EQ(source->GetNumMarks(), std::stoi(expected));
  }
}

TEST_F(DataWindowTest, FullTextSearchWithoutAnIndexSaysSo) {
  Open(2);
  FakeTools tools;
  SetTableToolDialogs(&tools);
  data->EvCommand(CM_FULLTEXTSEARCH);
  // The literal is split after the escape because a hex escape takes in all hex digits that
  // follow, and the "c" of the next letters would become part of the character. The same split
  // appears in other texts here.
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{"Suchen: Sie m\xFCssen zun\xE4"
                                     "chst einen Volltext-Index f\xFCr die Tabelle erstellen."});
  // The list is still empty, so the box came up without the search dialog being run.
  EXPECT_TRUE(tools.offered.empty());
}

TEST_F(DataWindowTest, ReplaceReportsTheCount) {
  Open(10);
  // Matches the numbers 7 to 10, so 4 replacements are reported. Open writes only "Wien" and
  // "Linz", so every "Graz" counted afterwards comes from this call.
  EXPECT_EQ(data->ReplaceRecords("Anzahl > 6", "Ort := \"Graz\"", false), 4);
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Suchen und Ersetzen: Ersetzung in 4 Datens\xE4tzen vorgenommen."});
  int8_t cursor = source->GetTableHandle();
  EXPECT_EQ(ZemTableMark(cursor, "Ort = \"Graz\"", 1, nullptr), 4);
}

TEST_F(DataWindowTest, ExportWritesTextAndTableFilesAndSparesOpenTables) {
  Open(4);
  TExportRecord text;
  std::strcpy(text.FileName, dir.File("AUS.TXT").c_str());
  EXPECT_EQ(data->Export(text), 0);
  std::string written = test::ReadFile(dir.File("AUS.TXT"));
  EXPECT_NE(written.find("K3"), std::string::npos);
  // The box says what went where.
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Export: 4 Datens\xE4tze wurden in die Datei " +
                                              dir.File("AUS.TXT") + " geschrieben."});
  // A file that cannot be written is told in words (the engine's), with why.
  std::strcpy(text.FileName, dir.File("fehlt/AUS.TXT").c_str());
  EXPECT_NE(data->Export(text), 0);
  std::vector<std::string> told = Boxes();
  ASSERT_EQ(told.size(), 1u);
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // beginning of the message without scanning the rest.
  EXPECT_EQ(told[0].rfind("Fehler beim Import/Export: Schreibfehler", 0), 0u) << told[0];
  const std::string why = "\r\nDie Datei \"" + dir.File("fehlt/AUS.TXT") +
                          "\" kann nicht geschrieben werden.\r\nDie Datei oder ihr Verzeichnis "
                          "ist nicht vorhanden.";
  // Guards the subtraction in the next check: sizes are unsigned, and a message shorter than the
  // expected ending would wrap around and make substr throw.
  ASSERT_GE(told[0].size(), why.size());
  EXPECT_EQ(told[0].substr(told[0].size() - why.size()), why);

  TExportRecord table;
  table.TableFile = 1;
  table.TextFile = 0;
  std::strcpy(table.FileName, dir.File("KOPIE.TXT").c_str());
  EXPECT_EQ(data->Export(table), 0);
  EXPECT_EQ(Boxes(),
            (std::vector<std::string>{"Import/Export: Dateiendung wird zu 'DAT' ge\xE4ndert.",
                                      "Export: 4 Datens\xE4tze wurden in die Datei " +
                                          dir.File("KOPIE.DAT") + " geschrieben."}));
  int8_t copy = ZemRltnOpen(dir.File("KOPIE.DAT").c_str(), "", 0, -1);
  ASSERT_GT(copy, 0);
  ZemRltnInfo info{};
  ZemRltnGetInfo(copy, &info);
  EXPECT_EQ(info.recordCount, 4);
  // Closed before the next exports write to the same file, since a table in use is refused as a
  // target, as the end of this test shows for the one in the window.
  ZemRltnClose(copy);

  // An existing target: Cancel keeps it, OK replaces it.
  answers = {zem::ui::IDCANCEL};
  // The record still carries the name from the export before, with its ending already changed to
  // DAT. That is why only the overwrite question comes up this time, without the notice about the
  // ending. Cancel gives 1 instead of 0.
  EXPECT_EQ(data->Export(table), 1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Export: Datei existiert schon, \xFC"
                                              "berschreiben?"});
  EXPECT_EQ(data->Export(table), 0);
  // No answer is prepared for this run, so the responder confirms the overwrite question with OK;
  // the second box is the report.
  EXPECT_EQ(Boxes().size(), 2u);

  // The table being shown is refused and stays whole.
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Tries both formats, as a text export onto the table's own file would destroy it just as a
  // table export would. The size before and after, the record count and a move to the last record
  // then show that the table is unharmed.
  for (uint16_t tableFile : {uint16_t(1), uint16_t(0)}) {
    TExportRecord onto;
    onto.TableFile = tableFile;
    onto.TextFile = uint16_t(1 - tableFile);
    std::strcpy(onto.FileName, path.c_str());
    EXPECT_EQ(data->Export(onto), 1);
    EXPECT_EQ(Boxes().back(), "Export: Datei kann nicht gel\xF6scht werden.");
  }
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(source->RecordCount(), 4);
  data->EvCommand(CM_GOLAST);
  EXPECT_EQ(source->GetRecNo(), 4);
}

TEST_F(DataWindowTest, WithoutFlag0x40TheWindowRefusesToClose) {
  // The child is built from these options, so the bit has to be cleared before Open.
  flags = 0xFFFF & ~dfMayClose;
  Open(2);
  EXPECT_FALSE(child->CloseEnabled());
  EXPECT_FALSE(child->windowFlags() & Qt::WindowCloseButtonHint);
  // close() returns false when the close event is refused, and the child stays visible.
  EXPECT_FALSE(child->close());
  EXPECT_TRUE(child->isVisible());
  // The program still closes it: accepting without an entry.
  QPointer<TDataMdiFrame> watch(child);
  EXPECT_TRUE(data->EndAdlEntry(true));
  test::ProcessEventsFor(10);
  // The child may have been deleted or merely hidden by now. The guarded pointer turns null on
  // deletion, so both outcomes can be checked without touching a deleted object.
  EXPECT_TRUE(watch.isNull() || !watch->isVisible());
}

TEST_F(DataWindowTest, FormFiltersReshapeMenuAndAccelerators) {
  Open(3, 2);
  using zem::ui::MenuItem;
  zem::ui::Menu menu({MenuItem::Popup("&Satz", {MenuItem::Command("&N\xE4"
                                                                  "chster",
                                                                  CM_GONEXT),
                                                MenuItem::Command("&Letzter", CM_GOLAST)}),
                      MenuItem::Popup("&Suchen", {MenuItem::Command("a", CM_INDEXSEARCH),
                                                  MenuItem::Command("b", CM_INDEXSEARCH + 1)})});
  auto* form = dynamic_cast<TZemMask*>(view->GetForm());
  auto* popup = new TSubFilterItem("&Eigenes");
  // Clearing Off switches the filter on.
  popup->Filter.Off = 0;
  // An item with a command but no text takes its caption from the standard menu, an item with
  // command 0 becomes a separator, and an additional item brings its own caption and the name of a
  // procedure.
  popup->Filter.Insert(new TFilterItem(CM_GONEXT, nullptr));
  popup->Filter.Insert(new TFilterItem(0, nullptr));
  popup->Filter.Insert(new TAdditionalFilterItem("&Start", "Starten"));
  form->MenuFilter.Insert(popup);
  form->MenuFilter.Off = 0;
  // The command -2 stands for a procedure given by name. The window looks the name up in
  // UserCommands and adds its position to UserCommandBase: "Starten" is at position 1, so the key
  // sends 55000 + 1 = 55001.
  form->AccelFilter.Insert(new TAccelDef(-2, 'S', kAccelVirtKey | kAccelControl, "Starten"));
  form->AccelFilter.Off = 0;
  TkrStringList commands(2, 2);
  commands.Insert(NewStringCopy("Vorher"));
  commands.Insert(NewStringCopy("Starten"));
  data->UserCommands = &commands;
  data->UserCommandBase = 55000;
  zem::ui::AccTable accelerators;

  // Without the form-filters flag only the index items change.
  data->AdjustDecorations(&menu, &accelerators, nullptr);
  EXPECT_EQ(menu.Count(), 2);
  EXPECT_NE(menu.FindItem(CM_INDEXSEARCH + 1), nullptr);

  data->FormFilters = 1;
  data->AdjustDecorations(&menu, &accelerators, nullptr);
  // The form's filter replaces the whole menu bar, so of the two standard popups only the one from
  // the filter remains, and commands it does not list cannot be found any more.
  ASSERT_EQ(menu.Count(), 1);
  QMenu* own = menu.Bar()->actions()[0]->menu();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(zem::ui::FromQString(menu.Bar()->actions()[0]->text()), "&Eigenes");
  QList<QAction*> items = own->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(zem::ui::FromQString(items[0]->text()),
            "&N\xE4"
            "chster");  // the standard caption
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->data().toInt(), 55001);
  EXPECT_EQ(menu.FindItem(CM_GOLAST), nullptr);
  EXPECT_EQ(accelerators.Translate(Qt::Key_S, Qt::ControlModifier), 55001);
  // The list is a local of this test, while the window lives on until TearDown, so the pointer
  // must not stay behind.
  data->UserCommands = nullptr;
}

// Notes the macros the window runs.
class MacroRecorder : public TViewRequestHandler {
 public:
  MacroRecorder() { SetViewRequestHandler(this); }
  ~MacroRecorder() override { SetViewRequestHandler(nullptr); }
  // With kMacroFreeText set, the handler takes over the text and has to free it as an array. The
  // name is copied into the list first, since the pointer is invalid after that.
  int32_t EvRunMacro(int mode, TRunMacroRecord& record) override {
    ran.push_back(record.Text ? record.Text : "");
    if (mode & kMacroFreeText) delete[] record.Text;
    return 1;
  }
  std::vector<std::string> ran;
};

TEST_F(DataWindowTest, FormFiltersKeepTheirCommandsAndRunProcedures) {
  Open(3);
  using zem::ui::MenuItem;
  zem::ui::Menu menu({MenuItem::Popup("&Satz", {MenuItem::Command("&Erster", CM_GOFIRST),
                                                MenuItem::Command("&N\xE4"
                                                                  "chster",
                                                                  CM_GONEXT),
                                                MenuItem::Command("&Letzter", CM_GOLAST),
                                                MenuItem::Command("&Vorheriger", CM_GOPREV)})});
  auto* form = dynamic_cast<TZemMask*>(view->GetForm());
  form->MenuFilter.Off = 0;
  // Deliberately not the order of the standard menu, to show that the filter decides the order.
  for (int id : {CM_GOLAST, CM_GOFIRST, CM_GONEXT})
    form->MenuFilter.Insert(new TFilterItem(int16_t(id), nullptr));
  form->MenuFilter.Insert(new TAdditionalFilterItem("&Rechnen", "Rechnen"));
  // This name is not in UserCommands, so the item keeps its command -2. In the menu it appears as
  // 0xFFFE, the same 16 bits read without a sign.
  form->MenuFilter.Insert(new TAdditionalFilterItem("&Fehlt", "Unbekannt"));
  // No standard item has this command, so there is no caption to take over and the entry stays
  // empty.
  form->MenuFilter.Insert(new TFilterItem(12345, nullptr));
  // A glyph entry, a standard button, a separator and a button the bar lacks.
  form->ToolbarFilter.Off = 0;
  QImage picture(16, 15, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // The raw pointer is released from its owner because the tool definition below takes the glyph.
  TkrDib* glyph = ImageToDib(picture).release();
  ASSERT_GT(glyph->Status, 0);
  form->ToolbarFilter.Insert(new TToolDef(-2, glyph, "Rechnen"));
  form->ToolbarFilter.Insert(new TToolDef(0, nullptr, nullptr));
  form->ToolbarFilter.Insert(new TToolDef(int16_t(CM_GONEXT), nullptr, nullptr));
  form->ToolbarFilter.Insert(new TToolDef(int16_t(CM_GOPREV), nullptr, nullptr));
  form->AccelFilter.Off = 0;
  // The key codes are Windows virtual keys: 0x23 is End and 0x71 is F2, as the translations
  // checked below confirm.
  form->AccelFilter.Insert(new TAccelDef(int16_t(CM_GOLAST), 0x23, kAccelVirtKey, nullptr));
  form->AccelFilter.Insert(new TAccelDef(-2, 0x71, kAccelVirtKey | kAccelShift, "Rechnen"));
  TkrStringList commands(2, 2);
  commands.Insert(NewStringCopy("Vorher"));
  commands.Insert(NewStringCopy("Rechnen"));
  data->UserCommands = &commands;
  data->UserCommandBase = 55000;
  data->FormFilters = 1;
  // F2 alone starts out as "next" and must be gone afterwards, while the filter's own F2 with
  // Shift has to work.
  zem::ui::AccTable accelerators({{Qt::Key_F2, Qt::NoModifier, CM_GONEXT}});
  TToolbar toolbar(nullptr);
  // The bar has no button for CM_GOPREV, so the filter entry for it has nothing to move and is
  // left out of the result.
  for (int id : {CM_GOFIRST, CM_GONEXT, CM_GOLAST})
    toolbar.Insert(new TkrButtonGadget(nullptr, id, zem::ui::ButtonGadget::Type::Command, true,
                                       zem::ui::ButtonGadget::State::Up, false));

  data->AdjustDecorations(&menu, &accelerators, &toolbar);
  ASSERT_EQ(menu.Count(), 6);
  std::vector<std::pair<int, std::string>> items;
  for (QAction* action : menu.Bar()->actions())
    items.emplace_back(action->data().toInt(), zem::ui::FromQString(action->text()));
  using Item = std::pair<int, std::string>;
  EXPECT_EQ(items, (std::vector<Item>{{CM_GOLAST, "&Letzter"},
                                      {CM_GOFIRST, "&Erster"},
                                      {CM_GONEXT,
                                       "&N\xE4"
                                       "chster"},
                                      {55001, "&Rechnen"},
                                      {0xFFFE, "&Fehlt"},
                                      {12345, ""}}));
  EXPECT_EQ(dynamic_cast<TAdditionalFilterItem*>(form->MenuFilter.At(4))->Id, -2);

  MacroRecorder macros;
  // The way back from command to procedure: 55001 less the base 55000 is position 1, so "Rechnen"
  // is run as a macro.
  data->EvCommand(55001);
  EXPECT_EQ(macros.ran, std::vector<std::string>{"Rechnen"});

  // The accelerators are the filter's alone.
  EXPECT_EQ(accelerators.Translate(Qt::Key_F2, Qt::NoModifier), 0);
  EXPECT_EQ(accelerators.Translate(Qt::Key_End, Qt::NoModifier), CM_GOLAST);
  EXPECT_EQ(accelerators.Translate(Qt::Key_F2, Qt::ShiftModifier), 55001);

  // Glyph button, separator, the standard "next" moved; "previous" is not
  // on the bar and the other standard buttons went.
  ASSERT_EQ(toolbar.GadgetCount(), 3);
  EXPECT_EQ(toolbar.GadgetAt(0)->Id(), 55001);
  EXPECT_NE(dynamic_cast<TkrSeparatorGadget*>(toolbar.GadgetAt(1)), nullptr);
  EXPECT_EQ(toolbar.GadgetAt(2)->Id(), CM_GONEXT);
  // The button keeps its own glyph when the form's filter goes.
  form->ToolbarFilter.FreeAllItems();
  zem::ui::Gadget* button = toolbar.GadgetAt(0);
  EXPECT_GE(button->DesiredSize().height(), 15);
  data->UserCommands = nullptr;
}

TEST(AccelFilterTable, EntriesInOrderWithTheLastMarked) {
  TAccelFilter filter;
  filter.Off = 0;
  filter.Insert(new TAccelDef(10, 'S', kAccelVirtKey | kAccelControl, nullptr));
  filter.Insert(new TAccelDef(11, 0x2E, kAccelVirtKey, nullptr));
  TAccTable table(nullptr, false);
  filter.ApplyToTable(table);
  ASSERT_EQ(table.EntryCount(), 2);
  EXPECT_EQ(table.Entries()[0], (TAccelEntry{kAccelVirtKey | kAccelControl, 'S', 10}));
  // Only the final entry carries the end mark, which is how a reader of such a table finds its
  // end. The first entry keeps just its own flags.
  EXPECT_EQ(table.Entries()[1], (TAccelEntry{kAccelVirtKey | kAccelLast, 0x2E, 11}));
  zem::ui::AccTemplate layer = LayerAccelerators(table);
  ASSERT_EQ(layer.size(), 2u);
  EXPECT_EQ(layer[0].key, int(Qt::Key_S));
  EXPECT_EQ(layer[0].modifiers, Qt::ControlModifier);
  EXPECT_EQ(layer[1].key, int(Qt::Key_Delete));
  // The flag decides how a code is read: 0x61 is the 1 of the number pad as a virtual key, but as
  // a character the same number is "a" and gives the A key. A code without a counterpart gives 0.
  struct Case {
    uint16_t key;
    bool virtualKey;
    int expected;
  } cases[] = {{0x70, true, Qt::Key_F1},     {0x7B, true, Qt::Key_F12}, {0x61, true, Qt::Key_0 + 1},
               {0x0D, true, Qt::Key_Return}, {'a', false, Qt::Key_A},   {0xFF, true, 0}};
  for (const Case& c : cases) EXPECT_EQ(LayerKeyOf(c.key, c.virtualKey), c.expected) << c.key;
}

TEST_F(DataWindowTest, ModalExecutionLeavesOnlyItsOwnChildEnabled) {
  Open(2);
  auto* other = new TkrMdiChild(client, "Andere", "Andere", 9);
  client->CreateMdiChild(other);
  child->EvModalExecution(true);
  EXPECT_FALSE(other->isEnabled());
  EXPECT_TRUE(child->isEnabled());
  child->EvModalExecution(false);
  EXPECT_TRUE(other->isEnabled());
  EXPECT_TRUE(child->isEnabled());
  // The calls with true and false are counted, so the pair must bring the count back to 0; a
  // leftover would show that the child is still held disabled.
  EXPECT_EQ(child->DisableCount(), 0);
}

TEST_F(DataWindowTest, StatusTextsReachThePanesOfTheActiveChild) {
  Open(3);
  data->EvCommand(CM_GOLAST);
  TkrStatusBar* bar = client->GetStatusBar();
  ASSERT_NE(bar, nullptr);
  // Reads a pane by its position, counted from 0. A gadget that is not a text pane gives "?", so a
  // wrong layout shows up as a failed comparison and not as a crash.
  auto pane = [bar](int i) {
    auto* gadget = dynamic_cast<zem::ui::TextGadget*>(bar->GadgetAt(i));
    return gadget ? gadget->Text() : std::string("?");
  };
  EXPECT_EQ(pane(1), "3:3");
  // The pane number passed here counts from 1, so the text for 3 arrives in the gadget at position
  // 2.
  data->EvStatusText(view, 3, "Auswahl");
  EXPECT_EQ(pane(2), "Auswahl");
}

TEST_F(DataWindowTest, TableInformationShowsTheFiguresOfTableAndOrder) {
  Open(7, 1);
  MarkFirst(2);
  // Collects the 13 fields in a fixed order and closes the dialog. Positions 0 to 6 are the
  // figures of the table, and 7 to 12, from the ids 210 to 215, those of the current order.
  auto readAll = [](zem::ui::Dialog* d, std::vector<std::string>& out) {
    for (int id : {200, 201, 202, 203, 204, 205, 206, 210, 211, 212, 213, 214, 215})
      out.push_back(d->GetDlgItemText(id));
    d->CmCancel();
  };
  std::vector<std::string> shown;
  RunWithDialog(CM_TABLEINFO, [&](zem::ui::Dialog* d) { readAll(d, shown); });
  ASSERT_EQ(shown.size(), 13u);
  EXPECT_EQ(shown[0], path);
  // Columns, then records, then marks: 3, 7 and 2.
  EXPECT_EQ(shown[1], "3");
  EXPECT_EQ(shown[2], "7");
  EXPECT_EQ(shown[3], "2");
  struct stat dat;
  ASSERT_EQ(::stat(path.c_str(), &dat), 0);
  // The size is given in whole kilobytes, rounded down, so a file of 5000 bytes would show 4.
  EXPECT_EQ(shown[5], std::to_string(dat.st_size / 1024));
  EXPECT_GE(std::stol(shown[6]), std::stol(shown[5]));
  EXPECT_EQ(shown[7], "Nummer");
  EXPECT_EQ(shown[8], "0");

  // In mark order: the name and zeros.
  ASSERT_TRUE(view->SetMarksOnly(true));
  shown.clear();
  RunWithDialog(CM_TABLEINFO, [&](zem::ui::Dialog* d) { readAll(d, shown); });
  EXPECT_EQ(shown[7], "Markierung");
  for (int i = 8; i < 13; ++i) EXPECT_EQ(shown[size_t(i)], "0") << i;

  // An index order has its figures.
  ASSERT_TRUE(view->SetMarksOnly(false));
  // The first index Open created; its file name is also the name the dialog shows for the order.
  ASSERT_TRUE(view->SetSortOrder("IDX0.IND"));
  shown.clear();
  RunWithDialog(CM_TABLEINFO, [&](zem::ui::Dialog* d) { readAll(d, shown); });
  EXPECT_EQ(shown[7], "IDX0.IND");
  EXPECT_NE(shown[8], "0");
}

}  // namespace
}  // namespace cvn
