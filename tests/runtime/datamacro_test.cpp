// The macro methods of a data window and its record view, run as macro text
// by the engine (the registered command table, the automation server, the
// argument blocks), and the macro text that DDE clients send to a window.
#include <gtest/gtest.h>

#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/messagebox.h"
#include "refreshcounter.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/maskdlg.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krwnds20.h"
#include "uitest.h"

namespace cvn {
namespace {

int16_t Columns(int16_t n, ZemFieldSpec* spec, int32_t) {
  static const char* names[] = {"Name", "Anzahl"};
  std::strcpy(spec->name, names[n - 1]);
  spec->type = n == 1 ? 1 : 2;
  spec->size = n == 1 ? 30 : 0;
  return 0;
}

// Tells how marked records were deleted.
class RecordingSource : public TZemDataSource {
 public:
  using TZemDataSource::TZemDataSource;
  int16_t DeleteMarkedRecs(ZemProgressProc progress, bool useTransaction) override {
    transactions.push_back(useTransaction);
    return TZemDataSource::DeleteMarkedRecs(progress, useTransaction);
  }
  std::vector<bool> transactions;
};

// The main frame's part: commands of class 230 go to the active data window.
class FrameStandIn : public TAutomatedObject {
 public:
  int16_t Invoke(int16_t group, int16_t id, ZemArgEntry* args) override {
    return window ? window->Invoke(group, id, args) : -3;
  }
  TDataFrame* window = nullptr;
};

class StatusClient : public TkrMdiClient {
 public:
  void RegisterWindowTemplates() override {
    Templates().Insert(new TWndTemplate(2, 0, 0, 0, 0, "*|99999:999|Auswahl|Sortierung|"));
  }
};

// Records the macro texts that reach the main window.
class MacroRunner : public TViewRequestHandler {
 public:
  int32_t EvRunMacro(int mode, TRunMacroRecord& record) override {
    modes.push_back(mode);
    texts.push_back(record.Text ? record.Text : "");
    senders.push_back(record.Sender);
    quiet.push_back(record.Quiet);
    if (mode & kMacroFreeText) delete[] record.Text;
    return answer;
  }
  std::vector<int> modes;
  std::vector<std::string> texts;
  std::vector<QWidget*> senders;
  std::vector<bool> quiet;
  int32_t answer = 0;
};

class DataMacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir.File("KUNDEN.DAT");
    ASSERT_EQ(ZemRltnCreate(path.c_str(), "", 0, 2, 2, Columns, 0, 0), 0);
    relation = ZemRltnOpen(path.c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", ("K" + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Anzahl", std::to_string(i).c_str()), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    ASSERT_EQ(ZemRltnCreateIndex(relation, "NAMEN.IND", "Name", 0, nullptr), 0);

    CreateAutomationServer();
    standIn = std::make_unique<FrameStandIn>();
    source = new RecordingSource(uint8_t(relation));
    form = new TZemMask(1, source);
    auto* input = new TInputField(nullptr, 0, ikText, TRect{100, 100, 600, 160}, "Name");
    form->InsertElement(0, -1, input);
    form->PreparePages();
    view = new TMaskDlg(nullptr, kMaskTemplate, "KUNDEN.Kunden", source, form, true);
    data = new TDataFrame(nullptr, view);
    standIn->window = data;
    client = new StatusClient;
    frame = std::make_unique<TkrMdiFrame>("Rahmen", 0, client);
    frame->resize(800, 600);
    frame->show();
    child = new TDataMdiFrame(client, "Kunden", "KUNDEN.Kunden", kDataWindowType, data);
    client->CreateMdiChild(child);
    client->setActiveSubWindow(child);
    data->Activate();
    test::ProcessEventsFor(10);
    GetAutomationServer()->Register();
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      if (answers.empty()) return zem::ui::IDOK;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    SetViewRequestHandler(nullptr);
    if (GetAutomationServer()) GetAutomationServer()->Unregister();
    frame.reset();
    standIn.reset();
    test::ProcessEventsFor(5);
    DeleteAutomationServer();
    if (relation > 0) ZemRltnClose(relation);
    ZemGetLastError(nullptr, 0);
  }

  // Runs macro text on the window's cursor: the engine's answer, the result
  // text in *result.
  int16_t Run(const std::string& text, std::string* result = nullptr) {
    uint8_t code[256] = {};
    int8_t cursor = source->GetTableHandle();
    int16_t tokenized = ZemTokenize(cursor, code, text.c_str());
    EXPECT_EQ(tokenized, 0) << text;
    if (tokenized != 0) return tokenized;
    char dest[256] = "";
    int16_t answer = ZemExecMacro(cursor, dest, code, 255, 0);
    if (result) *result = dest;
    return answer;
  }
  int32_t Record() { return source->GetRecNo(); }
  bool Marked(int32_t record) { return source->IsMarked(record); }
  void Mark(std::initializer_list<int> records) {
    for (int r : records)
      ZemTableMark(source->GetTableHandle(), ("Anzahl = " + std::to_string(r)).c_str(), 1, nullptr);
  }

  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<FrameStandIn> standIn;
  RecordingSource* source = nullptr;
  TZemMask* form = nullptr;
  TMaskDlg* view = nullptr;
  TDataFrame* data = nullptr;
  StatusClient* client = nullptr;
  TDataMdiFrame* child = nullptr;
  std::unique_ptr<TkrMdiFrame> frame;
  std::vector<std::string> boxes;
  std::deque<int> answers;
};

TEST_F(DataMacroTest, RecordMovementsAnswerThroughTheEngine) {
  std::string result;
  EXPECT_EQ(Run("ShowRec(3)", &result), 0);
  EXPECT_EQ(Record(), 3);
  EXPECT_EQ(result, "3");
  struct Case {
    const char* text;
    int32_t record;
  } cases[] = {{"BottomOfTable", 5},
               {"PrevRecord", 4},
               {"AnfangDerTabelle", 1},
               {"NextRecord", 2},
               {"ShowRec(4.9)", 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.text), 0) << c.text;
    EXPECT_EQ(Record(), c.record) << c.text;
  }
  Mark({2, 5});
  EXPECT_EQ(Run("NextStar"), 0);
  EXPECT_EQ(Record(), 5);
  EXPECT_EQ(Run("PrevStar"), 0);
  EXPECT_EQ(Record(), 2);

  // Neither the view nor the window knows the command: -3, and the engine
  // hears -1003; Coupling without a current element is not the view's
  // either.
  EXPECT_EQ(standIn->Invoke(230, 25, nullptr), -3);
  EXPECT_EQ(Run("HideWait"), -1003);
  view->SetCurrentElement(nullptr);
  EXPECT_EQ(view->InvokeCommand(230, 47, nullptr), -3);
  EXPECT_EQ(Run("Coupling"), -1003);
  EXPECT_EQ(view->InvokeCommand(231, 31, nullptr), -3);
}

TEST_F(DataMacroTest, ShowRecReportsARecordThatCannotBeSaved) {
  ASSERT_TRUE(view->SetEditMode(true));
  ReplaceNewString(&form->ValidityCondition, "Anzahl > 100");
  ASSERT_EQ(source->GetState(), kStateEdit);
  std::string result;
  EXPECT_EQ(Run("ShowRec(3)", &result), 0);
  EXPECT_EQ(result, "-2");
  EXPECT_EQ(Record(), 1);
  ReplaceNewString(&form->ValidityCondition, "");
  // Edit mode stays on after the post: the mode is 1.
  EXPECT_EQ(Run("ShowRec(2)"), 0);
  EXPECT_EQ(source->GetState(), kStateEdit);
  ASSERT_TRUE(view->FinishEdit(true));
  ASSERT_EQ(source->GetState(), kStateBrowse);
  EXPECT_EQ(Run("GetMode", &result), 0);
  EXPECT_EQ(result, "1");
  view->SetEditMode(false);
  EXPECT_EQ(Run("GibModus", &result), 0);
  EXPECT_EQ(result, "0");
}

TEST_F(DataMacroTest, SortOrdersByNameWithoutRegardToCase) {
  char order[256];
  EXPECT_EQ(Run("SetSortOrder('XYZ')"), -1004);
  EXPECT_EQ(Run("SetSortOrder('namen.ind')"), 0);
  view->GetSortOrder(order, 255);
  EXPECT_STREQ(order, "namen.ind");
  EXPECT_EQ(Run("Sortierung('nummer')"), 0);
  view->GetSortOrder(order, 255);
  EXPECT_STREQ(order, "Nummer");
}

TEST_F(DataMacroTest, MarksAreSetAndRemovedOnlyWhenThatChangesThem) {
  Run("ShowRec(2)");
  EXPECT_EQ(Run("RemoveStar"), 0);
  EXPECT_FALSE(Marked(2));
  EXPECT_EQ(Run("PutStar"), 0);
  EXPECT_TRUE(Marked(2));
  EXPECT_EQ(Run("PutStar"), 0);
  EXPECT_TRUE(Marked(2));
  EXPECT_EQ(Run("RemoveStar"), 0);
  EXPECT_FALSE(Marked(2));

  Mark({1, 3});
  EXPECT_EQ(Run("RemoveAllStars(1)"), 0);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(source->GetNumMarks(), 0);
  Mark({4});
  answers = {zem::ui::IDNO};
  EXPECT_EQ(Run("RemoveAllStars"), 0);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(source->GetNumMarks(), 1);
}

TEST_F(DataMacroTest, DeleteStarsTakesTransactionModeFromASecondParameter) {
  Mark({1, 2});
  EXPECT_EQ(Run("DeleteStars(1, 0)"), 0);
  EXPECT_EQ(source->RecordCount(), 3);
  // The engine hands a parameter left out of macro text as 0, so the window
  // sees a second parameter here too and deletes in transaction mode.
  Mark({3});
  EXPECT_EQ(Run("DeleteStars(1)"), 0);
  // Only a host's block without the entry (a null value) has none.
  Mark({4});
  double suppress = 1;
  ZemArgBlock block = {};
  block[2] = {' ', 'R', &suppress};
  block[3] = {' ', 'R', nullptr};
  EXPECT_EQ(data->Invoke(230, 48, block), 0);
  EXPECT_EQ(source->transactions, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(source->RecordCount(), 1);
}

// A program that writes through the window's table and attaches it again:
// every view of the data source is refreshed (advise links of other programs
// hang on such views), not only the window.
TEST_F(DataMacroTest, AttachAfterAProgramWriteRefreshesEveryViewOfTheSource) {
  test::RefreshCounter link;
  source->AttachView(&link);
  Run("ShowRec(2)");
  EXPECT_EQ(Run("Use; SetField(KUNDEN, 1, 'Neu'); WriteRec(KUNDEN, RecNo(KUNDEN)); Attach"), 0);
  EXPECT_GE(link.refreshes, 1);
  char name[64];
  EXPECT_STREQ(source->GetStr("Name", name, 63), "Neu");
  source->DetachView(&link);
}

TEST_F(DataMacroTest, WindowCommandsAndTheirResults) {
  std::string result;
  // Page 0 changes nothing and answers the current page.
  EXPECT_EQ(Run("ViewPage(0)", &result), 0);
  EXPECT_EQ(result, "1");
  EXPECT_EQ(Run("ViewPage(-9)", &result), 0);
  EXPECT_EQ(result, "1");
  EXPECT_EQ(Run("GetView", &result), 0);
  EXPECT_EQ(result, "1");
  EXPECT_EQ(Run("GetCompleteName", &result), 0);
  EXPECT_EQ(result, "KUNDEN.Kunden");
  EXPECT_EQ(Run("Find('NAMEN.IND', 'K4')"), 0);
  EXPECT_EQ(Record(), 4);
  EXPECT_EQ(Run("BySelection('Anzahl > 3', 1, 2)", &result), 0);
  EXPECT_EQ(result, "2");
  EXPECT_EQ(source->GetNumMarks(), 2);
  EXPECT_EQ(Run("DeleteRecord(1)"), 0);
  EXPECT_EQ(source->RecordCount(), 4);
  // A search that cannot start (the pending record is not valid) fails.
  ASSERT_TRUE(view->SetEditMode(true));
  ReplaceNewString(&form->ValidityCondition, "Anzahl > 100");
  EXPECT_EQ(Run("MitBedingung('Anzahl > 1', 0, 2)", &result), -1004);
  EXPECT_EQ(result, "");  // the engine gives no result text for a failed command
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DataMacroTest, ExecModalWithANegativeModeShowsNoPanelButHoldsTheWindow) {
  bool closable = true;
  size_t buttons = 99;
  int16_t kind = 0;
  QTimer::singleShot(50, data, [&] {
    kind = data->AdlKind;
    buttons = data->findChildren<QPushButton*>().size();
    closable = data->CanClose();
    // A second modal run is refused while this one runs.
    EXPECT_EQ(Run("ViewRec('x')"), -1002);
    data->EndAdlEntry(true);
  });
  std::string result;
  EXPECT_EQ(Run("ExecModal('Titel', -1)", &result), 0);
  EXPECT_EQ(kind, 11);
  EXPECT_EQ(buttons, 0u);
  EXPECT_FALSE(closable);
  EXPECT_EQ(result, "1");
  EXPECT_EQ(data->AdlKind, 0);
  EXPECT_TRUE(data->CanClose());
}

TEST_F(DataMacroTest, MacroTextFromAClientRunsInTheWindow) {
  MacroRunner runner;
  SetViewRequestHandler(&runner);
  EXPECT_TRUE(data->ExecuteMacroText("[ShowRec(3)][PutStar]"));
  ASSERT_EQ(runner.texts.size(), 1u);
  EXPECT_EQ(runner.texts[0], "ShowRec(3);PutStar;");
  EXPECT_EQ(runner.modes[0], kMacroLoadProgram | kMacroFreeText);
  EXPECT_EQ(runner.senders[0], view);
  EXPECT_TRUE(runner.quiet[0]);  // a client's failure is not shown here
  // Nothing to run is done at once.
  EXPECT_TRUE(data->ExecuteMacroText(""));
  EXPECT_TRUE(data->ExecuteMacroText(nullptr));
  EXPECT_EQ(runner.texts.size(), 1u);
  runner.answer = -41;
  EXPECT_FALSE(data->ExecuteMacroText("Fehler("));
}

}  // namespace
}  // namespace cvn
