// ADL entries offscreen over a project of real tables: STADT (auto numbers,
// ID key Name) and PERSON with a link column to STADT and an n:m column to
// STADT. The base window runs the entries in data windows of their own; the
// tests act on each panel as it runs. Covered: the entries' prompts and
// states, the base window's refusals, the link edit's typed texts and its
// panel, the relation control's rows, keys and stores, the panels by kind,
// modal executions and the lookup of values.
#include <QMdiSubWindow>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

#include "basewin_fixture.h"
#include "platform/ui/controls.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/adlentry.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/linkedit.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/shell/userframe.h"
#include "testtables.h"

namespace cvn::basewin_test {
namespace {

void Create(const std::string& path, const std::vector<test::Column>& columns) {
  ASSERT_EQ(test::CreateTable(path, columns), 0);
}

// The main window's answer to the requests of views and controls.
struct Requests : TViewRequestHandler {
  int32_t EvRunMacro(int, TRunMacroRecord&) override { return 0; }
  int32_t EvRunAdlEntry(TAdlEntry* entry) override {
    kinds.push_back(entry ? entry->Kind : 0);
    return base->RunAdlEntry(entry);
  }
  TZemBaseWindow* base = nullptr;
  std::vector<int16_t> kinds;
};

constexpr int16_t kRights = 0x0F;
constexpr int16_t kPanel = int16_t(0x8000);

class AdlTest : public BaseWindowTest {
 protected:
  void SetUp() override {
    BaseWindowTest::SetUp();
    Create(dir.File("STADT.DAT"), {{9, "Nr", 1, 0, "Name"}, {1, "Name", 30}});
    Create(dir.File("PERSON.DAT"), {{9, "Nr", 1, 0, "Name"},
                                    {1, "Name", 30},
                                    {10, "Wohnort", 0, 0, "STADT"},
                                    {12, "Ziele", 0, 0, "STADT"}});
    int8_t stadt = ZemRltnOpen(dir.File("STADT.DAT").c_str(), "", 0, -1);
    int8_t person = ZemRltnOpen(dir.File("PERSON.DAT").c_str(), "", 0, -1);
    ASSERT_GT(stadt, 0);
    ASSERT_GT(person, 0);
    Fill(stadt, {"Aue", "Bonn", "Celle", "Dorf"});
    Fill(person, {"Anna", "Bert"});
    ZemRltnCloseAll();
    WriteForm(dir.File("STADT.DAT"), dir.File("STADT.MSK"));
    WriteForm(dir.File("PERSON.DAT"), dir.File("PERSON.MSK"));
  }
  void TearDown() override {
    poller.reset();
    SetViewRequestHandler(nullptr);
    BaseWindowTest::TearDown();
  }
  static void Fill(int8_t relation, std::vector<const char*> names) {
    int8_t cursor = ZemTableCreate(relation);
    for (const char* name : names) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", name), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
  }
  // The project: Personen over PERSON, Staedte over STADT; the options of
  // each family's one form.
  void StartProject(int16_t personOptions = kData | kClosable | kRights | 0x2000,
                    int16_t stadtOptions = kPanel | kData | kClosable | kRights,
                    bool mainFrame = false) {
    TZemProject p;
    p.Name = NewStringCopy("Adressen");
    auto* personen = new TZemFamily("Personen", "PERSON.DAT");
    personen->Insert(CreateProjectObject(kObjectForm, "Personen", "PERSON.MSK", personOptions));
    p.Insert(personen);
    auto* staedte = new TZemFamily("Staedte", "STADT.DAT");
    staedte->Insert(CreateProjectObject(kObjectForm, "Staedte", "STADT.MSK", stadtOptions));
    p.Insert(staedte);
    {
      TkrFileStream stream(dir.File("ADR.WPJ").c_str(), TkrFileStream::kCreate);
      p.Store(stream);
      ASSERT_EQ(stream.Status, 0);
    }
    if (mainFrame) {
      base = new TZemBaseWindow();
      base->SetBoundProjectPath(dir.File("ADR.WPJ").c_str());
      frame = std::make_unique<TUserFrame>("CVN", 0, base);
      ASSERT_TRUE(test::RunWithTimeout([&] { frame->show(); }, 20000));
      test::ProcessEventsFor(20);
    } else {
      Start(dir.File("ADR.WPJ"));
    }
    ASSERT_NE(base->GetController()->Project, nullptr);
    requests.base = base;
    SetViewRequestHandler(&requests);
  }
  // The data window of a family's form, opened.
  TDataFrame* OpenWindow(int32_t family) {
    EXPECT_TRUE(base->OpenProjectObject(family, 0));
    auto* child = dynamic_cast<TDataMdiFrame*>(base->GetActiveChild());
    return child ? child->GetDataFrame() : nullptr;
  }
  // The project started with its usual options, the message boxes of the
  // start dropped, and Personen's data window open.
  void OpenPersonen(Boxes& boxes) {
    StartProject();
    boxes.shown.clear();
    personen = OpenWindow(0);
    ASSERT_NE(personen, nullptr);
  }
  // The same with Personen's record view in edit mode.
  void EditPersonen(Boxes& boxes) {
    ASSERT_NO_FATAL_FAILURE(OpenPersonen(boxes));
    view = personen->GetRecordView();
    ASSERT_TRUE(view->SetEditMode(true));
  }
  // The element of the view's form that shows the column.
  static TMaskElement* ElementOf(TDataDlg* view, const char* column) {
    TZemMask* form = view->GetForm();
    for (int32_t p = 0; p < form->Count; ++p) {
      TMaskPage* page = form->PageAt(p);
      for (int32_t i = 0; i < page->Count; ++i)
        if (auto* field = dynamic_cast<TMaskField*>(page->ElementAt(i));
            field && field->ColumnName && std::strcmp(field->ColumnName, column) == 0)
          return field;
    }
    return nullptr;
  }
  template <class Control>
  static Control* ControlOf(TDataDlg* view, const char* column) {
    TMaskElement* element = ElementOf(view, column);
    if (!element || !view->ChangeCurrentElement(element)) return nullptr;
    return dynamic_cast<Control*>(view->GetCurrentControl());
  }

  // The data window whose entry runs now; null when none does.
  TDataFrame* Panel() {
    for (QMdiSubWindow* w : base->subWindowList())
      if (auto* child = dynamic_cast<TDataMdiFrame*>(w);
          child && child->GetTypeId() == kAdlWindowType && child->GetDataFrame()->AdlKind != 0)
        return child->GetDataFrame();
    return nullptr;
  }
  // Acts on the panels in turn, each as it runs.
  void OnPanels(std::vector<std::function<void(TDataFrame*)>> acts) {
    pending.assign(acts.begin(), acts.end());
    if (!poller) {
      poller = std::make_unique<QTimer>();
      poller->setInterval(10);
      QObject::connect(poller.get(), &QTimer::timeout, [this] { Poll(); });
    }
    poller->start();
  }
  void Poll() {
    if (pending.empty()) {
      poller->stop();
      return;
    }
    TDataFrame* panel = Panel();
    if (!panel) {
      // A modal execution runs in a window of type 2.
      for (QMdiSubWindow* w : base->subWindowList())
        if (auto* child = dynamic_cast<TDataMdiFrame*>(w);
            child && child->GetDataFrame()->AdlKind != 0)
          panel = child->GetDataFrame();
    }
    if (!panel) return;
    auto act = pending.front();
    pending.pop_front();
    act(panel);
  }
  // Runs the body with a time limit; the panels left are dropped.
  void Run(const std::function<void()>& body) {
    EXPECT_TRUE(test::RunWithTimeout(body, 20000));
    EXPECT_TRUE(pending.empty());
    pending.clear();
  }

  static std::vector<std::pair<int, std::string>> Buttons(TDataFrame* panel) {
    std::vector<std::pair<int, std::string>> out;
    QList<zem::ui::Button*> buttons = panel->findChildren<zem::ui::Button*>();
    std::sort(buttons.begin(), buttons.end(),
              [](auto* a, auto* b) { return a->geometry().x() < b->geometry().x(); });
    for (zem::ui::Button* b : buttons) out.emplace_back(b->Id(), zem::ui::FromQString(b->text()));
    return out;
  }
  static std::string Prompt(TDataFrame* panel) {
    for (auto* s : panel->findChildren<zem::ui::Static*>())
      if (s->Id() == kAdlPromptId) return s->Text();
    return "(none)";
  }
  // Goes to the record and accepts.
  static std::function<void(TDataFrame*)> Choose(int32_t record) {
    return [record](TDataFrame* panel) {
      panel->GetRecordView()->GotoRecord(record);
      panel->EvCommand(CM_ADLACCEPT);
    };
  }
  static void Cancel(TDataFrame* panel) { panel->EvCommand(CM_ADLCANCEL); }

  // The targets of PERSON's first record's n:m entries, in link order.
  std::vector<int32_t> Ziele(TDataFrame* window) {
    std::vector<int32_t> out;
    int8_t cursor = ZemTableCreate(window->GetDataSource()->GetRltnHdl());
    ZemTableSetRecNo(cursor, 1);
    int8_t rel = ZemTableCreateRelTable(cursor, "Ziele");
    if (rel > 0) {
      for (int32_t r = ZemTableFirst(rel); r >= 0 && ZemTableGetRecNo(rel) > 0;
           r = ZemTableMoveBy(rel, 1)) {
        char text[16] = "";
        ZemTableGetStr(rel, "2", text, 15);
        out.push_back(std::atoi(text));
      }
      ZemTableDelete(rel);
    }
    ZemTableDelete(cursor);
    return out;
  }

  Requests requests;
  std::deque<std::function<void(TDataFrame*)>> pending;
  std::unique_ptr<QTimer> poller;
  TDataFrame* personen = nullptr;
  TDataDlg* view = nullptr;
};

// ---- Entries ----

TEST_F(AdlTest, EntriesGivePromptsAndStates) {
  Boxes boxes;
  ASSERT_NO_FATAL_FAILURE(OpenPersonen(boxes));
  TDataSource* master = personen->GetDataSource();
  char prompt[256];
  auto promptOf = [&](TAdlEntry& entry) {
    std::strcpy(prompt, "(unchanged)");
    entry.GetPrompt(prompt, 255);
    return std::string(prompt);
  };
  TLinkEntry link(kAdlLinkLookup, master, "Wohnort", "STADT", "", nullptr);
  TRelationEntry rows(kAdlRelationLookup, master, "Ziele", "STADT", "", nullptr);
  TAdlLinkedView view(kAdlLinkedView, master, "STADT", "");
  TAdlLinkedView append(kAdlLinkedAppend, master, "STADT", "");
  TModalExecution modal(kAdlModal, "STADT", "Staedte", nullptr);
  TAdlEntry plain(kAdlModal, master, "STADT", "");
  EXPECT_EQ(promptOf(link),
            "Datensatz f\xFCr 'PERSON.Wohnort' selektieren oder neu eingeben und \xFC"
            "bernehmen.");
  EXPECT_EQ(promptOf(rows),
            "Datens\xE4tze f\xFCr 'PERSON.Ziele' markieren oder neu eingeben und \xFC"
            "bernehmen.");
  EXPECT_EQ(promptOf(view), "Verkn\xFCpfte Datens\xE4tze f\xFCr PERSON.");
  EXPECT_EQ(promptOf(append), "Neue mit PERSON verkn\xFCpfte Datens\xE4tze eingeben.");
  EXPECT_EQ(promptOf(modal), "");
  EXPECT_EQ(promptOf(plain), "(unchanged)");
  link.SetCaption("Wohnort w\xE4hlen");
  EXPECT_EQ(promptOf(link), "Wohnort w\xE4hlen");
  link.SetCaption("");
  EXPECT_EQ(promptOf(link).rfind("Datensatz f\xFCr 'PERSON.Wohnort'", 0), 0u);

  // Entry classes, masks and states.
  EXPECT_EQ(append.EntryClass, 1);
  EXPECT_EQ(append.GetActionMask(), 9);
  EXPECT_EQ(TAdlLinkedView(kAdlLinkedAppendOne, master, "STADT", "").GetActionMask(), 1);
  EXPECT_EQ(view.EntryClass, 2);
  EXPECT_EQ(link.State, kAdlReady);
  EXPECT_EQ(TLinkEntry(kAdlLinkText, master, "Wohnort", "FEHLT", "", nullptr).State,
            kAdlTableNotOpen);
  EXPECT_EQ(TSTableEntry(kAdlValueText, master, "Name", "STADT", "", "", nullptr).State,
            kAdlNoSearchColumn);
  Create(dir.File("LAGER.DAT"), {{1, "Name", 20}});
  int8_t lager = ZemRltnOpen(dir.File("LAGER.DAT").c_str(), "", 0, -1);
  ASSERT_GT(lager, 0);
  EXPECT_EQ(TLinkEntry(kAdlLinkText, master, "Wohnort", "LAGER", "", nullptr).State,
            kAdlNoAutoNumber);

  // A source in the ID order; a linked view's source over the master's
  // linked records.
  std::unique_ptr<TDataSource> source(link.OpenDataSource());
  ASSERT_NE(source, nullptr);
  char order[64] = "";
  source->GetAccess(order, 63);
  EXPECT_STREQ(order, "STADT.ID");
  EXPECT_EQ(source->GetRecNo(), 1);
}

TEST_F(AdlTest, TheBaseWindowRefusesWhatItCannotRun) {
  Boxes boxes;
  ASSERT_NO_FATAL_FAILURE(OpenPersonen(boxes));
  TDataSource* master = personen->GetDataSource();
  TAdlEntry missing(kAdlModal, master, "FEHLT", "");
  TLinkEntry noAutoNumbers(kAdlLinkText, master, "Wohnort", "STADT", "", nullptr);
  noAutoNumbers.State = kAdlNoAutoNumber;
  TSTableEntry noColumn(kAdlValueText, master, "Name", "STADT", "", "", nullptr);
  Create(dir.File("LAGER.DAT"), {{1, "Name", 20}});
  ASSERT_GT(ZemRltnOpen(dir.File("LAGER.DAT").c_str(), "", 0, -1), 0);
  TAdlEntry outside(kAdlModal, master, "LAGER", "");
  TAdlEntry noForm(kAdlModal, master, "STADT", "ANDERS");
  struct Case {
    TAdlEntry* entry;
    const char* caption;
    const char* text;
  } cases[] = {
      {nullptr, "Nicht genug Speicher.", "ADL-System kann nicht gestartet werden."},
      {&missing, "ADL-System", "Angekoppelte Tabelle nicht gefunden."},
      {&noAutoNumbers, "ADL-System",
       "Angekoppelte Tabelle besitzt keine Spalte f\xFCr Auto-Nummern."},
      {&noColumn, "Nicht genug Speicher.", "ADL-System kann nicht gestartet werden."},
      {&outside, "ADL-Eingabe", "Angekoppelte Tabelle nicht gefunden."},
      {&noForm, "ADL-Eingabe", "Angekoppeltes Formular nicht gefunden."},
  };
  for (const Case& c : cases) {
    boxes.shown.clear();
    EXPECT_EQ(base->RunAdlEntry(c.entry), -1) << c.text;
    ASSERT_EQ(boxes.shown.size(), 1u) << c.text;
    EXPECT_EQ(boxes.shown[0].caption, c.caption);
    EXPECT_EQ(boxes.shown[0].text, c.text);
  }
  EXPECT_TRUE(personen->isEnabled());

  // "@": the master's own table, run in its own family's form.
  TAdlEntry own(kAdlModalOne, master, "@", "PERSON");
  std::string family;
  OnPanels({[&](TDataFrame* panel) {
    family = panel->GetMdiFrame()->Name();
    Choose(2)(panel);
  }});
  int32_t result = 0;
  Run([&] { result = base->RunAdlEntry(&own); });
  EXPECT_EQ(family, "Personen.Personen");
  EXPECT_EQ(result, 2);
}

TEST_F(AdlTest, TheMainFrameAnswersWithThePanelsAnswer) {
  Boxes boxes;
  StartProject(kData | kClosable | kRights, kPanel | kData | kClosable | kRights, true);
  auto* main = dynamic_cast<TUserFrame*>(frame.get());
  ASSERT_NE(main, nullptr);
  TDataFrame* personen = OpenWindow(0);
  TLinkEntry entry(kAdlLinkLookup, personen->GetDataSource(), "Wohnort", "STADT", "", nullptr);
  OnPanels({Choose(3)});
  int32_t result = 0;
  Run([&] { result = main->EvRunAdlEntry(&entry); });
  EXPECT_EQ(result, 3);
  boxes.shown.clear();
  EXPECT_EQ(main->EvRunAdlEntry(nullptr), -1);
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// ---- Link edits ----

TEST_F(AdlTest, LinkEditResolvesTypedTexts) {
  Boxes boxes;
  ASSERT_NO_FATAL_FAILURE(EditPersonen(boxes));
  auto* edit = ControlOf<TLinkEdit>(view, "Wohnort");
  ASSERT_NE(edit, nullptr);
  TDataSource* source = personen->GetDataSource();
  auto linkValue = [&] {
    char text[32] = "";
    source->GetStr("Wohnort", text, 31);
    return std::atoi(text);
  };

  // A text that is a record's ID key is stored without a panel.
  edit->SetText("Bonn");
  edit->SetModified(true);
  EXPECT_TRUE(edit->Transfer(kTransferStore));
  EXPECT_EQ(linkValue(), 2);
  EXPECT_TRUE(requests.kinds.empty());

  // Another opens the kind-3 panel; the chosen record's auto number is
  // stored.
  edit->SetText("Xanten");
  edit->SetModified(true);
  std::vector<std::pair<int, std::string>> buttons;
  std::string prompt;
  OnPanels({[&](TDataFrame* panel) {
    buttons = Buttons(panel);
    prompt = Prompt(panel);
    Choose(3)(panel);
  }});
  bool stored = false;
  Run([&] { stored = edit->Transfer(kTransferStore); });
  EXPECT_TRUE(stored);
  EXPECT_EQ(requests.kinds, std::vector<int16_t>{kAdlLinkText});
  EXPECT_EQ(buttons, (std::vector<std::pair<int, std::string>>{
                         {kAdlAcceptId, "Ok"}, {2, "Abbrechen"}, {kAdlNewId, "Neu"}}));
  EXPECT_EQ(prompt,
            "Eintrag f\xFCr 'Xanten' selektieren oder neu eingeben und \xFC"
            "bernehmen.");
  EXPECT_EQ(linkValue(), 3);
  EXPECT_EQ(edit->GetText(), "Celle");
  EXPECT_TRUE(personen->isEnabled());

  // A cancelled panel keeps the text and the old link.
  edit->SetText("Ypsilon");
  edit->SetModified(true);
  OnPanels({Cancel});
  Run([&] { stored = edit->Transfer(kTransferStore); });
  EXPECT_FALSE(stored);
  EXPECT_EQ(linkValue(), 3);
  EXPECT_EQ(edit->GetText(), "Ypsilon");

  // F4's panel starts on the linked record (the ".INR" index).
  edit->Transfer(kTransferLoad);
  int32_t shown = 0;
  OnPanels({[&](TDataFrame* panel) {
    shown = panel->GetDataSource()->GetAutoNo();
    Choose(4)(panel);
  }});
  Run([&] { edit->OpenLookup(); });
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(edit->GetText(), "Dorf");
  EXPECT_EQ(edit->GetLinkValue(), 4);
  EXPECT_TRUE(edit->Transfer(kTransferStore));
  EXPECT_EQ(linkValue(), 4);

  // An empty text clears the link.
  edit->SetText("");
  edit->SetModified(true);
  EXPECT_TRUE(edit->Transfer(kTransferStore));
  EXPECT_EQ(linkValue(), 0);
}

// A new record begun in the lookup's panel and accepted untouched is
// dropped: nothing was chosen, so the answer is 0 and the link keeps its
// record, whichever record the panel's cursor goes back to.
TEST_F(AdlTest, AnUntouchedNewRecordOfALookupLeavesTheLinkAsItWas) {
  Boxes boxes;
  ASSERT_NO_FATAL_FAILURE(EditPersonen(boxes));
  auto* edit = ControlOf<TLinkEdit>(view, "Wohnort");
  ASSERT_NE(edit, nullptr);
  edit->SetText("Bonn");
  edit->SetModified(true);
  ASSERT_TRUE(edit->Transfer(kTransferStore));
  ASSERT_TRUE(edit->Transfer(kTransferLoad));
  ASSERT_EQ(edit->GetLinkValue(), 2);
  int32_t towns = ZemRltnRecordCount(ZemGetRltnHdl("STADT"));
  bool appending = false;
  OnPanels({[&](TDataFrame* panel) {
    panel->GetRecordView()->GotoRecord(4);  // Dorf
    panel->EvCommand(CM_NEWRECORDS);
    appending = panel->GetDataSource()->GetState() == kStateAppend;
    panel->EvCommand(CM_ADLACCEPT);
  }});
  int32_t answer = -100;
  TLinkEntry entry(kAdlLinkLookup, personen->GetDataSource(), "Wohnort", "STADT", "", edit);
  Run([&] { answer = base->RunAdlEntry(&entry); });
  EXPECT_TRUE(appending);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(edit->GetLinkValue(), 2);
  EXPECT_EQ(edit->GetText(), "Bonn");
  EXPECT_TRUE(edit->Transfer(kTransferStore));
  char text[32] = "";
  personen->GetDataSource()->GetStr("Wohnort", text, 31);
  EXPECT_STREQ(text, "2");
  EXPECT_EQ(ZemRltnRecordCount(ZemGetRltnHdl("STADT")), towns);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(AdlTest, LinkEditWithoutItsLinkedTableSaysSo) {
  Boxes boxes;
  ASSERT_NO_FATAL_FAILURE(EditPersonen(boxes));
  // A link field over a column that links to no table.
  TLinkField field(nullptr, 0, TRect{0, 0, 100, 30}, "Name");
  field.Page = view->GetCurrentPage();
  TLinkEdit edit(view, &field);
  edit.SetText("Irgendwo");
  edit.SetModified(true);
  EXPECT_FALSE(edit.Transfer(kTransferStore));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Kopplung");
  EXPECT_EQ(boxes.shown[0].text, "Angekoppelte Tabelle nicht gefunden");
  EXPECT_EQ(edit.GetText(), "Irgendwo");
}

// ---- Relation controls ----

class RelationTest : public AdlTest {
 protected:
  // Anna's stored entries: Aue and Bonn.
  void OpenAnna() {
    StartProject();
    personen = OpenWindow(0);
    ASSERT_NE(personen, nullptr);
    int8_t cursor = personen->GetDataSource()->GetTableHandle();
    int8_t rel = ZemTableCreateRelTable(cursor, "Ziele");
    ASSERT_GT(rel, 0);
    ASSERT_EQ(ZemTableChangeRelEntry(rel, 1, -1, 1), 0);
    ASSERT_EQ(ZemTableChangeRelEntry(rel, 1, -1, 2), 0);
    ZemTableDelete(rel);
    view = personen->GetRecordView();
    view->GotoRecord(1);
    ASSERT_TRUE(view->SetEditMode(true));
    control = ControlOf<TRelationEdit>(view, "Ziele");
    ASSERT_NE(control, nullptr);
    control->Transfer(kTransferLoad);
  }
  std::vector<std::string> RowTexts() {
    std::vector<std::string> out;
    char text[256];
    for (int32_t i = 0; control->GetRowText(i, text, 255); ++i) out.push_back(text);
    return out;
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(control->EditLine(), Qt::Key(key), modifiers);
    test::ProcessEventsFor(5);
  }

  TRelationEdit* control = nullptr;
};

TEST_F(RelationTest, RowsMoveWithTheKeys) {
  Boxes boxes;
  OpenAnna();
  boxes.shown.clear();
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Aue", "Bonn"}));
  EXPECT_EQ(control->CurrentRow, 0);
  EXPECT_EQ(control->State, 0);
  Key(Qt::Key_Up);
  EXPECT_EQ(control->CurrentRow, 0);
  Key(Qt::Key_Down);
  EXPECT_EQ(control->CurrentRow, 1);
  Key(Qt::Key_Down);
  EXPECT_EQ(control->CurrentRow, 1);
  EXPECT_EQ(zem::ui::FromQString(control->EditLine()->text()), "Bonn");
  // Ctrl+Enter reaches the new-row line; a typed row is committed by the
  // next one.
  Key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(control->CurrentRow, 2);
  EXPECT_TRUE(control->EditLine()->text().isEmpty());
  QTest::keyClicks(control->EditLine(), "Celle");
  Key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(control->CurrentRow, 3);
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Aue", "Bonn", "Celle"}));
  EXPECT_EQ(control->FindRow(2)->Target, -1);
  EXPECT_EQ(control->State, 2);

  // A relation field without its own source loads nothing.
  TRelationField loose(nullptr, 0, TRect{0, 0, 100, 60}, "Ziele");
  TRelationEdit empty(view, &loose);
  EXPECT_FALSE(empty.Transfer(kTransferLoad));
  EXPECT_EQ(empty.CountRows(), 0);
}

TEST_F(RelationTest, ChangedRowsAreStoredEntryByEntry) {
  Boxes boxes;
  OpenAnna();
  boxes.shown.clear();
  control->AddRow(3, "Celle");
  control->AddRow(4, "Dorf");
  control->AddRow(2, "Bonn");  // added and removed again: never written
  control->DeleteRow(4);
  control->DeleteRow(0);  // Aue
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Bonn", "Celle", "Dorf"}));
  EXPECT_TRUE(control->Leave(true));
  EXPECT_EQ(control->State, 0);
  EXPECT_EQ(Ziele(personen), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_TRUE(requests.kinds.empty());
  EXPECT_TRUE(boxes.shown.empty());
  // Stored once: a further change writes only itself.
  control->DeleteRow(1);
  EXPECT_TRUE(control->Leave(true));
  EXPECT_EQ(Ziele(personen), (std::vector<int32_t>{2, 4}));
}

TEST_F(RelationTest, AFailedEntryWriteKeepsTheRowsAndTheFocus) {
  Boxes boxes;
  OpenAnna();
  boxes.shown.clear();
  // The entry for Aue goes behind the control's back.
  int8_t rel = ZemTableCreateRelTable(personen->GetDataSource()->GetTableHandle(), "Ziele");
  ASSERT_EQ(ZemTableChangeRelEntry(rel, 1, 1, 0), 0);
  ZemTableDelete(rel);
  control->AddRow(3, "Celle");
  control->DeleteRow(0);
  EXPECT_FALSE(control->Leave(true));
  EXPECT_EQ(control->State, 2);
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Bonn", "Celle"}));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Kopplung");
  EXPECT_FALSE(view->StoreCurrentControl(true));
  EXPECT_EQ(view->GetCurrentControl(), control);
}

TEST_F(RelationTest, PanelsAddAndResolveRows) {
  Boxes boxes;
  OpenAnna();
  boxes.shown.clear();
  // Kind 2: the marked records become rows; the answer is 1.
  OnPanels({[](TDataFrame* panel) {
    TDataSource* source = panel->GetDataSource();
    for (int32_t n : {3, 4}) {
      panel->GetRecordView()->GotoRecord(n);
      source->MarkCurrent();
    }
    panel->EvCommand(CM_ADLACCEPT);
  }});
  Run([&] { control->OpenLookup(); });
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Aue", "Bonn", "Celle", "Dorf"}));
  EXPECT_EQ(control->FindRow(3)->Target, 4);

  // Kind 4: three typed rows, the second cancelled: the first is bound,
  // the walk stops and the leave fails.
  for (const char* text : {"Xanten", "Ypsilon", "Zell"}) control->AddRow(-1, text);
  std::vector<std::string> prompts;
  OnPanels({[&](TDataFrame* panel) {
              prompts.push_back(Prompt(panel));
              Choose(1)(panel);
            },
            [&](TDataFrame* panel) {
              prompts.push_back(Prompt(panel));
              Cancel(panel);
            }});
  bool left = true;
  Run([&] { left = control->Leave(true); });
  EXPECT_FALSE(left);
  EXPECT_EQ(requests.kinds.back(), kAdlRelationRows);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1],
            "Eintrag f\xFCr 'Ypsilon' selektieren oder neu eingeben und \xFC"
            "bernehmen.");
  EXPECT_EQ(control->FindRow(4)->Target, 1);
  EXPECT_EQ(control->FindRow(4)->Text, "Aue");
  EXPECT_EQ(control->FindRow(5)->Target, -1);
  EXPECT_EQ(control->FindRow(6)->Target, -1);
  EXPECT_EQ(control->State, 2);
  EXPECT_EQ(Ziele(personen), (std::vector<int32_t>{1, 2}));
}

// ---- Panels by kind and modal executions ----

TEST_F(AdlTest, LinkedRecordsEnteredAnswerTheNewAutoNumber) {
  Boxes boxes;
  StartProject(kPanel | kData | kClosable | kRights | 0x2000);
  TDataFrame* staedte = OpenWindow(1);
  ASSERT_NE(staedte, nullptr);
  staedte->GetRecordView()->GotoRecord(2);  // Bonn
  for (bool several : {false, true}) {
    bool appending = false;
    std::vector<std::pair<int, std::string>> buttons;
    OnPanels({[&](TDataFrame* panel) {
      appending = panel->GetRecordView()->AppendMode != 0;
      buttons = Buttons(panel);
      char message[256];
      panel->GetDataSource()->SetStr("Name", several ? "Carla" : "Doris", message, 255);
      panel->EvCommand(CM_ADLACCEPT);
    }});
    int32_t result = 0;
    Run([&] { result = staedte->AppendLinkedRecords("PERSON", nullptr, nullptr, several); });
    EXPECT_TRUE(appending);
    // One record: its auto number; several: 1.
    EXPECT_EQ(result, several ? 1 : 3);
    if (several)
      EXPECT_EQ(buttons, (std::vector<std::pair<int, std::string>>{{1, "Ok"}}));
    else
      EXPECT_EQ(buttons, (std::vector<std::pair<int, std::string>>{{1, "Ok"}, {2, "Abbrechen"}}));
  }
  int8_t cursor = ZemTableCreate(ZemGetRltnHdl("PERSON"));
  ZemTableSetRecNo(cursor, 3);
  char text[32] = "";
  ZemTableGetStr(cursor, "Wohnort", text, 31);
  EXPECT_STREQ(text, "2");
  ZemTableDelete(cursor);
}

TEST_F(AdlTest, ModalExecutionsDisableTheOtherWindows) {
  Boxes boxes;
  ASSERT_NO_FATAL_FAILURE(OpenPersonen(boxes));
  TDataFrame* staedte = OpenWindow(1);
  ASSERT_NE(staedte, nullptr);
  // Choose a record (kind 10): the record number; a second run answers -2.
  int32_t nested = 0;
  bool othersEnabled = true, closed = true;
  std::vector<std::pair<int, std::string>> buttons;
  OnPanels({[&](TDataFrame* panel) {
    othersEnabled = personen->GetMdiFrame()->isEnabled();
    buttons = Buttons(panel);
    nested = panel->RunModalExecution(mrRun, nullptr);
    closed = panel->CanClose();
    Choose(3)(panel);
  }});
  int32_t result = 0;
  Run([&] { result = staedte->RunModalExecution(mrChoose, "W\xE4hlen"); });
  EXPECT_EQ(result, 3);
  EXPECT_EQ(nested, -2);
  EXPECT_FALSE(othersEnabled);
  EXPECT_FALSE(closed);
  EXPECT_EQ(buttons, (std::vector<std::pair<int, std::string>>{{1, "Ok"}, {2, "Abbrechen"}}));
  EXPECT_TRUE(personen->GetMdiFrame()->isEnabled());

  // Without panel (kind 11): no buttons, still no closing until it ends.
  OnPanels({[&](TDataFrame* panel) {
    buttons = Buttons(panel);
    closed = panel->CanClose();
    panel->EndAdlEntry(true);
  }});
  Run([&] { result = staedte->RunModalExecution(mrRunNoPanel, nullptr); });
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(buttons.empty());
  EXPECT_FALSE(closed);
  EXPECT_TRUE(staedte->CanClose());

  // A window without flag 0x80 shows no panel either; kind 9 answers the
  // record number.
  OnPanels({[&](TDataFrame* panel) {
    buttons = Buttons(panel);
    panel->GetRecordView()->GotoRecord(2);
    panel->EndAdlEntry(true);
  }});
  Run([&] { result = personen->RunModalExecution(mrRun, nullptr); });
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(buttons.empty());
}

// Ok on a new record nothing was entered into drops it: a modal execution
// then answers the record entered last in it, or 0 when none was, never the
// record the cursor goes back to.
TEST_F(AdlTest, ADroppedNewRecordOfAModalExecutionAnswersOnlyWhatWasEntered) {
  Boxes boxes;
  StartProject();
  boxes.shown.clear();
  TDataFrame* staedte = OpenWindow(1);
  ASSERT_NE(staedte, nullptr);
  struct Case {
    int16_t request;  // kind 10 for one record, 9 for the others
    bool startNew;    // the user starts the new record
    const char* entered;
    int32_t answer;
    int32_t towns;
  };
  const Case cases[] = {
      {mrAppendOne, false, nullptr, 0, 4},
      {mrAppend, false, nullptr, 0, 4},
      {mrRun, true, nullptr, 0, 4},
      {mrAppend, false, "Erfurt", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    staedte->GetRecordView()->SetAppendMode(false);
    staedte->GetRecordView()->GotoRecord(3);  // Celle
    bool appending = false;
    OnPanels({[&](TDataFrame* panel) {
      TDataDlg* view = panel->GetRecordView();
      if (c.startNew) {
        view->GotoRecord(4);  // Dorf
        panel->EvCommand(CM_NEWRECORDS);
      }
      if (c.entered) {
        char message[256];
        panel->GetDataSource()->SetStr("Name", c.entered, message, 255);
        view->FinishEdit(true);
        view->GotoRecord(0);
      }
      appending = panel->GetDataSource()->GetState() == kStateAppend;
      panel->EvCommand(CM_ADLACCEPT);
    }});
    int32_t result = -100;
    Run([&] { result = staedte->RunModalExecution(c.request, nullptr); });
    EXPECT_TRUE(appending);
    EXPECT_EQ(result, c.answer);
    EXPECT_EQ(ZemRltnRecordCount(ZemGetRltnHdl("STADT")), c.towns);
  }
  EXPECT_TRUE(boxes.shown.empty());
}

// ---- Lookups ----

TEST_F(AdlTest, ALookupValueNotFoundIsChosenInItsPanel) {
  Boxes boxes;
  ASSERT_NO_FATAL_FAILURE(EditPersonen(boxes));
  auto* field = dynamic_cast<TInputField*>(ElementOf(view, "Name"));
  ASSERT_NE(field, nullptr);
  field->SetLookupList("STADT", "STADT", "Name", false);
  auto* edit = ControlOf<TMaskEdit>(view, "Name");
  ASSERT_NE(edit, nullptr);
  edit->SetText("Zell");
  edit->SetModified(true);
  std::string prompt;
  OnPanels({[&](TDataFrame* panel) {
    prompt = Prompt(panel);
    Choose(4)(panel);
  }});
  bool stored = false;
  Run([&] { stored = edit->Transfer(kTransferStore); });
  EXPECT_TRUE(stored);
  EXPECT_EQ(requests.kinds, std::vector<int16_t>{kAdlValueText});
  EXPECT_EQ(prompt,
            "Eintrag f\xFCr 'Zell' selektieren oder neu eingeben und \xFC"
            "bernehmen.");
  char text[64] = "";
  personen->GetDataSource()->GetStr("Name", text, 63);
  EXPECT_EQ(std::string(text).substr(0, 4), "Dorf");
  // A value the table holds needs no panel.
  edit->SetText("Bonn");
  edit->SetModified(true);
  EXPECT_TRUE(edit->Transfer(kTransferStore));
  EXPECT_EQ(requests.kinds.size(), 1u);
}

}  // namespace
}  // namespace cvn::basewin_test
