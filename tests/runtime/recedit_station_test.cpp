// Record editing with another station on the same table (a separate
// process): the lock wait through the network monitor, and a record that
// the other station edits.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <cstring>
#include <string>
#include <vector>

#include "recedit_fixture.h"
#include "runtime/datawin/netmon.h"
#include "shared_table.h"

namespace cvn::test {
namespace {

// Runs the record view against a table that a second process, reached through other.Ask, locks and
// unlocks on command. A test opens an edit, has the other station take a lock and then saves or
// edits, so the order of these steps decides what is tested. FinishEdit blocks while the network
// monitor is shown; the callback given to WhenModalShown acts during that time. What was really
// stored is read back through the other station, not through the view.
class RecordEditStationTest : public SharedTableTest {
 protected:
  void SetUp() override {
    SharedTableTest::SetUp();
    // A fatal failure in the base SetUp returns only from there; without this check the source
    // would be built on an unusable relation.
    if (HasFatalFailure()) return;
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
    form = std::make_unique<TZemMask>(1, source.get());
    host = std::make_unique<StatusHost>();
    view = new PlainView(host.get(), source.get(), form.get());
    host->show();
    view->show();
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.caption + ": " + r.text);
      return zem::ui::IDOK;
    });
  }
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    delete view;
    host.reset();
    form.reset();
    source.reset();
    SharedTableTest::TearDown();
  }
  // Leaves the change pending, so that the next FinishEdit has something to write.
  void EditText(const char* text) {
    ASSERT_TRUE(view->SetEditMode(true));
    ASSERT_EQ(view->GetEditState(), kStateEdit);
    char message[256];
    ASSERT_EQ(source->SetStr("Text", text, message, 255), 0);
  }

  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TZemMask> form;
  std::unique_ptr<StatusHost> host;
  PlainView* view = nullptr;
  std::vector<std::string> boxes;
};

TEST_F(RecordEditStationTest, ALockedSaveWaitsInTheMonitorUntilTheLockIsReleased) {
  EditText("b");
  ASSERT_EQ(other.Ask("lockwrite 1").substr(0, 1), "1");
  bool openAfterFirstRetry = false;
  std::string users;
  TNetMonitor* seen = nullptr;
  WhenModalShown([&](QWidget*) {
    // The view has a monitor only during the wait. The pointer is kept for the null check after
    // the save and must not be followed then.
    seen = view->NetMonitor;
    if (!seen) return;
    EXPECT_TRUE(seen->IsWaiting);
    // The first retry meets the lock and must leave the monitor open; the second, after the
    // unlock, lets the save through.
    view->RefreshIfModified();
    openAfterFirstRetry = seen->isVisible();
    if (auto* edit = qobject_cast<QLineEdit*>(seen->Control(201)))
      users = edit->text().toStdString();
    other.Ask("unlockwrite 1");
    view->RefreshIfModified();
  });
  EXPECT_TRUE(view->FinishEdit(true));
  EXPECT_NE(seen, nullptr);
  EXPECT_TRUE(openAfterFirstRetry);
  EXPECT_EQ(users, "2");
  EXPECT_EQ(view->NetMonitor, nullptr);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(other.Ask("texts 1"), "1 b");
}

TEST_F(RecordEditStationTest, CancellingTheWaitKeepsTheRecordAndSaysSo) {
  EditText("c");
  ASSERT_EQ(other.Ask("lockwrite 1").substr(0, 1), "1");
  WhenModalShown([&](QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
  });
  EXPECT_FALSE(view->FinishEdit(true));
  EXPECT_EQ(boxes, (std::vector<std::string>{
                       "Speichern nicht m\xF6glich: Der Schreibvorgang wurde abgebrochen."}));
  EXPECT_EQ(view->GetEditState(), kStateEdit);
  // The edit survived the cancel, so the same text can be saved once the lock is gone.
  ASSERT_EQ(other.Ask("unlockwrite 1"), "ok");
  EXPECT_TRUE(view->FinishEdit(true));
  EXPECT_EQ(other.Ask("texts 1"), "1 c");
}

TEST_F(RecordEditStationTest, ARecordAnotherStationEditsStaysInBrowse) {
  ASSERT_EQ(other.Ask("current 1 1"), "ok");
  ASSERT_NE(other.Ask("lockrecord 1"), "");
  EXPECT_FALSE(view->SetEditMode(true));
  EXPECT_EQ(view->GetEditState(), kStateBrowse);
  ASSERT_EQ(boxes.size(), 1u);
  // rfind from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(boxes[0].rfind("Editieren nicht m\xF6glich: ", 0), 0u);
  other.Ask("unlockrecord 1");
}

}  // namespace
}  // namespace cvn::test
