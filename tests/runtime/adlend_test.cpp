// How an ADL entry ends besides its buttons, offscreen over a project of
// real tables (STADT with auto numbers, PERSON linked to it): the close
// request of the entry's window and of the main window accept the entry; a
// loop ended from outside (the program made to end) saves the record
// being entered and answers 0.
#include <QMdiSubWindow>
#include <QTimer>
#include <functional>
#include <memory>

#include "basewin_fixture.h"
#include "platform/ui/eventloop.h"
#include "runtime/datawin/adlentry.h"
#include "runtime/datawin/viewreq.h"
#include "testtables.h"

namespace cvn::basewin_test {
namespace {

// Forwards a request to run an entry to the base window and answers a macro request with 0 without
// running it. SetUp fills base before it registers the handler, because the pointer is used
// without a check.
struct EntryRequests : TViewRequestHandler {
  int32_t EvRunMacro(int, TRunMacroRecord&) override { return 0; }
  int32_t EvRunAdlEntry(TAdlEntry* entry) override { return base->RunAdlEntry(entry); }
  TZemBaseWindow* base = nullptr;
};

// 0x8000 is 32768, one more than int16_t can hold, so the cast is needed to get bit 15 alone,
// which reads as -32768.
constexpr int16_t kPanel = int16_t(0x8000);

class AdlEndTest : public BaseWindowTest {
 protected:
  void SetUp() override {
    BaseWindowTest::SetUp();
    boxes = std::make_unique<Boxes>();
    ASSERT_EQ(test::CreateTable(dir.File("STADT.DAT"), {{9, "Nr", 1, 0, "Name"}, {1, "Name", 30}}),
              0);
    ASSERT_EQ(test::CreateTable(
                  dir.File("PERSON.DAT"),
                  {{9, "Nr", 1, 0, "Name"}, {1, "Name", 30}, {10, "Wohnort", 0, 0, "STADT"}}),
              0);
    int8_t stadt = ZemRltnOpen(dir.File("STADT.DAT").c_str(), "", 0, -1);
    ASSERT_GT(stadt, 0);
    int8_t cursor = ZemTableCreate(stadt);
    // Only STADT gets records. PERSON stays empty, so each test starts with a person count of 0.
    for (const char* name : {"Aue", "Bonn"}) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", name), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    ZemRltnCloseAll();
    WriteForm(dir.File("STADT.DAT"), dir.File("STADT.MSK"));
    WriteForm(dir.File("PERSON.DAT"), dir.File("PERSON.MSK"));
    TZemProject p;
    p.Name = NewStringCopy("Adressen");
    // The flags combine to 0xF00F. Since kPanel is negative, the result is -4081 and still fits
    // int16_t.
    const int16_t options = kPanel | kData | kClosable | 0x0F | 0x2000;
    auto* personen = new TZemFamily("Personen", "PERSON.DAT");
    personen->Insert(CreateProjectObject(kObjectForm, "Personen", "PERSON.MSK", options));
    p.Insert(personen);
    auto* staedte = new TZemFamily("Staedte", "STADT.DAT");
    staedte->Insert(CreateProjectObject(kObjectForm, "Staedte", "STADT.MSK", options));
    p.Insert(staedte);
    {
      // The block ends the stream's life, so the project file is closed before Start opens it.
      TkrFileStream stream(dir.File("ADR.WPJ").c_str(), TkrFileStream::kCreate);
      p.Store(stream);
      ASSERT_EQ(stream.Status, 0);
    }
    Start(dir.File("ADR.WPJ"));
    requests.base = base;
    SetViewRequestHandler(&requests);
    // Indexes count from 0 in the order of insertion: family 1 is Staedte, object 0 its form.
    // Inserting the families the other way round would open the persons instead.
    ASSERT_TRUE(base->OpenProjectObject(1, 0));
    auto* child = dynamic_cast<TDataMdiFrame*>(base->GetActiveChild());
    ASSERT_NE(child, nullptr);
    staedte_ = child->GetDataFrame();
  }
  void TearDown() override {
    // The timer goes first because its callback uses base. The boxes go last, so that a message
    // shown while the frame is destroyed is still answered.
    poller_.reset();
    SetViewRequestHandler(nullptr);
    BaseWindowTest::TearDown();
    boxes.reset();
  }

  // The window whose entry runs; null when none does.
  TDataMdiFrame* EntryWindow() {
    for (QMdiSubWindow* w : base->subWindowList())
      if (auto* child = dynamic_cast<TDataMdiFrame*>(w);
          child && child->GetTypeId() == kAdlWindowType && child->GetDataFrame()->AdlKind != 0)
        return child;
    return nullptr;
  }

  // Enters one person for the current town (kind 12), acting on the entry's
  // window once it runs; the entry's answer.
  int32_t EnterPerson(const char* name, std::function<void(TDataMdiFrame*)> end) {
    // AppendLinkedRecords returns only when the entry has ended, so whatever ends it must come
    // from a timer firing inside the entry's own event loop.
    poller_ = std::make_unique<QTimer>();
    poller_->setInterval(10);
    QObject::connect(poller_.get(), &QTimer::timeout, [this, name, end] {
      TDataMdiFrame* window = EntryWindow();
      if (!window) return;
      // Ticks before the window exists do nothing. Once it does, the timer stops before end runs,
      // so an action that processes events cannot be started twice.
      poller_->stop();
      char message[256];
      window->GetDataFrame()->GetDataSource()->SetStr("Name", name, message, 255);
      // SetStr writes to the data source and bypasses the view's fields, so the view's changed
      // flag is set by hand.
      window->GetDataFrame()->GetRecordView()->RecordChanged = true;
      end(window);
    });
    poller_->start();
    // No test expects -100, so a call that never delivers an answer cannot pass for 0 or for a
    // record number.
    int32_t result = -100;
    EXPECT_TRUE(test::RunWithTimeout(
        [&] { result = staedte_->AppendLinkedRecords("PERSON", nullptr, nullptr, false); }, 20000));
    return result;
  }

  int32_t PersonCount() { return ZemRltnRecordCount(ZemGetRltnHdl("PERSON")); }

  std::unique_ptr<Boxes> boxes;
  EntryRequests requests;
  TDataFrame* staedte_ = nullptr;
  std::unique_ptr<QTimer> poller_;
};

TEST_F(AdlEndTest, TheEntryWindowsCloseRequestAcceptsTheEntry) {
  int32_t before = PersonCount();
  // The new record's auto number, as Ok answers.
  EXPECT_EQ(EnterPerson("Doris", [](TDataMdiFrame* window) { window->close(); }), before + 1);
  EXPECT_EQ(PersonCount(), before + 1);
  EXPECT_FALSE(boxes->Has(TkrString(50560).c_str()));
  EXPECT_EQ(EntryWindow(), nullptr);
}

TEST_F(AdlEndTest, ClosingTheMainWindowAcceptsTheRunningEntry) {
  int32_t before = PersonCount();
  // Starts as true so that the check below also fails if the action never ran.
  bool closed = true;
  EXPECT_EQ(EnterPerson("Erika", [&](TDataMdiFrame*) { closed = base->CanClose(); }), before + 1);
  EXPECT_FALSE(closed) << "the program would have ended with the entry";
  EXPECT_EQ(PersonCount(), before + 1);
  EXPECT_FALSE(boxes->Has(TkrString(50560).c_str()));
}

TEST_F(AdlEndTest, ALoopEndedFromOutsideSavesTheRecordAndAnswersNothing) {
  int32_t before = PersonCount();
  // The answer and the count part here: the count goes from 0 to 1, yet the answer is 0 and not
  // the new record's number.
  EXPECT_EQ(EnterPerson("Frieda", [](TDataMdiFrame*) { zem::ui::NestedLoop::QuitAll(0); }), 0);
  EXPECT_EQ(PersonCount(), before + 1);
  EXPECT_EQ(EntryWindow(), nullptr);
}

}  // namespace
}  // namespace cvn::basewin_test
