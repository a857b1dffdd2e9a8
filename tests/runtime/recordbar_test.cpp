// The grid's record bar: its thumb stands where the current record lies
// among the records of the grid's order, between the arrows of the previous
// and the next row.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "include/zemcore.h"
#include "platform/ui/controls.h"
#include "platform/ui/messagebox.h"
#include "recedit_fixture.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/browsedl.h"
#include "runtime/forms/multimask.h"
#include "uitest.h"

namespace cvn {
namespace {

constexpr int kRecords = 100;

// KUNDEN: Name (index NAMEN) and Stufe; records "K1" .. "K100". In the
// order of NAMEN "K2" comes 13th: after K1, K10 .. K19 and K100.
class RecordBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDisplayResolution(96, 96);
    zem::ui::SetMessageBoxResponder(
        [](const zem::ui::MessageBoxRequest&) { return zem::ui::IDOK; });
    zem::ui::SetBeepHook([](int) {});
    relation = test::CreateTable(dir.File("KUNDEN.DAT"), {{1, "Name", 20}, {4, "Stufe", 0}});
    ASSERT_GT(relation, 0);
    ASSERT_EQ(ZemRltnCreateIndex(relation, "NAMEN", "Name", 0, nullptr), 0);
    int8_t cursor = ZemTableCreate(relation);
    for (int i = 1; i <= kRecords; i++) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", ("K" + std::to_string(i)).c_str()), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
    form = std::make_unique<TMultiMask>(source.get());
    form->SetDataSource(source.get());
    host = std::make_unique<test::StatusHost>();
    host->resize(800, 600);
    grid = new TBrowseDlg(host.get(), kMaskTemplate, "", source.get(), form.get(), false);
    grid->setGeometry(0, 0, 600, 500);
    host->show();
    grid->Create();
    grid->show();
    grid->SetAccessRights(0x0F);
    grid->SetActive(true);
    QCoreApplication::sendPostedEvents();
  }
  void TearDown() override {
    delete grid;
    grid = nullptr;
    host.reset();
    form.reset();
    source.reset();
    if (relation > 0) ZemRltnClose(relation);
    zem::ui::SetMessageBoxResponder({});
    zem::ui::SetBeepHook({});
    SetDisplayResolution(0, 0);
  }

  // The thumb's top, and where it would stand for the n-th record of the
  // hundred.
  int ThumbTop() { return grid->ThumbRect().top(); }
  int TopFor(int rank) {
    QRect track = grid->ThumbTrack(), thumb = grid->ThumbRect();
    int room = track.height() - 2 - thumb.height();
    return track.top() + 1 + room * (rank - 1) / (kRecords - 1);
  }

  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TMultiMask> form;
  std::unique_ptr<test::StatusHost> host;
  TBrowseDlg* grid = nullptr;
};

TEST_F(RecordBarTest, TheThumbRunsBetweenTheRowArrowsFromTheFirstToTheLastRecord) {
  ASSERT_NE(grid->NavigationStrip(), nullptr);
  QRect track = grid->ThumbTrack();
  ASSERT_FALSE(track.isEmpty());
  // Below the previous-row arrow, above the next-row arrow.
  EXPECT_GT(track.top(), grid->GetNavigationButton(2)->GetRect().top());
  EXPECT_LT(track.bottom(), grid->GetNavigationButton(3)->GetRect().bottom());

  ASSERT_EQ(grid->GotoRecord(-1), 1);
  QRect thumb = grid->ThumbRect();
  ASSERT_FALSE(thumb.isEmpty());
  EXPECT_TRUE(track.contains(thumb));
  EXPECT_EQ(thumb.top(), track.top() + 1);
  EXPECT_EQ(grid->ThumbRank, 1);
  EXPECT_EQ(grid->ThumbCount, kRecords);

  ASSERT_EQ(grid->GotoRecord(-4), kRecords);
  EXPECT_EQ(grid->ThumbRect().bottom(), track.bottom() - 1);

  // A page, a row and a jump move it with the record.
  ASSERT_EQ(grid->GotoRecord(-1), 1);
  grid->MoveRecordBy(grid->GetVisibleRows());
  EXPECT_EQ(ThumbTop(), TopFor(1 + grid->GetVisibleRows()));
  ASSERT_EQ(grid->GotoRecord(-2), grid->GetVisibleRows());
  EXPECT_EQ(ThumbTop(), TopFor(grid->GetVisibleRows()));
  ASSERT_EQ(grid->GotoRecord(50), 50);
  EXPECT_EQ(ThumbTop(), TopFor(50));
}

TEST_F(RecordBarTest, TheThumbFollowsThePlaceInTheSortOrderNotTheRecordNumber) {
  ASSERT_TRUE(grid->SetSortOrder("NAMEN.IND"));
  ASSERT_EQ(grid->GotoRecord(2), 2);
  EXPECT_EQ(grid->ThumbRank, 13);
  EXPECT_EQ(ThumbTop(), TopFor(13));
  ASSERT_EQ(grid->GotoRecord(-1), 1);
  EXPECT_EQ(ThumbTop(), TopFor(1));
  // K99 is the last name.
  ASSERT_EQ(grid->GotoRecord(-4), 99);
  EXPECT_EQ(ThumbTop(), TopFor(kRecords));
}

TEST_F(RecordBarTest, ANewRecordPutsTheThumbAtTheBottom) {
  ASSERT_EQ(grid->GotoRecord(10), 10);
  ASSERT_TRUE(grid->SetAppendMode(true));
  ASSERT_EQ(grid->GotoRecord(0), 0);
  EXPECT_EQ(grid->ThumbRect().bottom(), grid->ThumbTrack().bottom() - 1);
  grid->FinishEdit(false);
}

TEST_F(RecordBarTest, WithoutButtonsOrRoomThereIsNoThumb) {
  grid->resize(grid->width(), 60);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(grid->ThumbRect().isEmpty());
  grid->SetDisplayFlags(grid->GetDisplayFlags() & ~bfNavigation);
  EXPECT_TRUE(grid->ThumbTrack().isEmpty());
  EXPECT_TRUE(grid->ThumbRect().isEmpty());
}

}  // namespace
}  // namespace cvn
