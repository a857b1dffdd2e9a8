// The data windows of the sample project used as a user uses them, through
// the frame's commands, keys and the mouse: marks-only mode with and without
// edit mode, the table view's grid (wheel, pages, arrows, row markers, values
// too wide for their column, filling the window) and read-only editors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QWheelEvent>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/uitext.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/krlib/win/krstatus.h"
#include "uitest.h"
#include "userframe_fixture.h"
#include "viewprobe.h"
#include "zemcore.h"

namespace cvn {
namespace {

class DataWindowUseTest : public test::SampleFrameTest {
 protected:
  void SetUp() override {
    SampleFrameTest::SetUp();
    zem::ui::SetBeepHook([this](int) { ++beeps; });
    BeforeStart();
    Start();
    data = DataWindow("Kunden.Kundenkarte");
    ASSERT_NE(data, nullptr);
    view = data->GetRecordView();
    source = view->GetDataSource();
    base->setActiveSubWindow(base->FindDataWindow("Kunden.Kundenkarte"));
    test::ProcessEventsFor(20);
  }
  void TearDown() override {
    zem::ui::SetBeepHook({});
    SampleFrameTest::TearDown();
  }
  // Changes the sample's tables before the program opens them.
  virtual void BeforeStart() {}

  void Command(int id) {
    data->EvCommand(id);
    test::ProcessEventsFor(5);
  }
  bool Enabled(int id) {
    zem::ui::CommandEnabler enabler(id);
    data->EvCommandEnable(enabler);
    return enabler.Enabled();
  }
  int Check(int id) {
    zem::ui::CommandEnabler enabler(id);
    data->EvCommandEnable(enabler);
    return enabler.Check();
  }
  // Pane n (from 1) of the frame's status bar.
  std::string Pane(int n) {
    TkrStatusBar* bar = base->GetStatusBar();
    auto* gadget = bar ? dynamic_cast<zem::ui::TextGadget*>(bar->GadgetAt(n - 1)) : nullptr;
    return gadget ? gadget->Text() : std::string("<none>");
  }
  // Marks the records of these numbers.
  void Mark(const std::vector<int32_t>& records) {
    for (int32_t r : records) {
      ASSERT_GE(source->MoveTo(r), 0);
      source->MarkCurrent();
    }
    ASSERT_GE(source->MoveTo(1), 0);
  }
  QWidget* Grid() { return test::GridWindow(view); }
  std::vector<int32_t> GridRecords() {
    std::vector<int32_t> records;
    for (const test::GridRow& row : test::GridRows(view)) records.push_back(row.record);
    return records;
  }
  int32_t CurrentRow() {
    std::vector<test::GridRow> rows = test::GridRows(view);
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].current) return int32_t(i);
    return -1;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.caption + ": " + b.text);
    boxes.clear();
    return out;
  }

  TDataFrame* data = nullptr;
  TDataDlg* view = nullptr;
  TDataSource* source = nullptr;
  int beeps = 0;
};

// Marks-only mode walks the marked records in the form view and the table
// view alike, whether edit mode is on or off; leaving it shows every record
// again from the current one.
TEST_F(DataWindowUseTest, MarksOnlyModeWalksTheMarksWithEditModeOnAndOff) {
  const std::vector<int32_t> marked = {3, 7, 12, 20};
  for (bool editing : {false, true}) {
    SCOPED_TRACE(editing ? "edit mode on" : "edit mode off");
    Mark(marked);
    if (editing) Command(CM_EDITRECORDS);
    ASSERT_EQ(view->EditMode, editing ? 1 : 0);
    EXPECT_EQ(std::pair(Check(CM_MARKEDONLY), Check(CM_ALLRECORDS)), std::pair(0, 1));
    Command(CM_MARKEDONLY);
    ASSERT_EQ(view->MarksOnly, 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    // The Ansicht menu checks the mode in force.
    EXPECT_EQ(std::pair(Check(CM_MARKEDONLY), Check(CM_ALLRECORDS)), std::pair(1, 0));

    // The form view: the first mark, then each next one, each in the edit
    // state when edit mode is on; the status names it and its mark.
    std::vector<int32_t> walked = {source->GetRecNo()};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(source->GetState(), editing ? kStateEdit : kStateBrowse);
      EXPECT_EQ(Pane(1), "*");
      EXPECT_EQ(Pane(2), std::to_string(source->GetRecNo()) + ":4");
      EXPECT_EQ(Pane(3), "Auswahl");
      Command(CM_GONEXT);
      walked.push_back(source->GetRecNo());
    }
    EXPECT_EQ(walked, (std::vector<int32_t>{3, 7, 12, 20, 20}));
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(beeps, 1);  // past the last mark
    beeps = 0;
    Command(CM_GOFIRST);
    EXPECT_EQ(source->GetRecNo(), 3);

    // The table view: the four marked records, each once, all starred, the
    // current one at its row; edit mode can still be switched there.
    data->SetView(2);
    test::ProcessEventsFor(10);
    ASSERT_NE(Grid(), nullptr);
    EXPECT_EQ(GridRecords(), marked);
    for (const test::GridRow& row : test::GridRows(view)) EXPECT_TRUE(row.marked) << row.record;
    Command(CM_GONEXT);
    EXPECT_EQ(source->GetRecNo(), 7);
    EXPECT_EQ(CurrentRow(), 1);
    EXPECT_TRUE(Enabled(CM_EDITRECORDS));
    EXPECT_EQ(Check(CM_EDITRECORDS), editing ? 1 : 0);
    if (editing) {
      Command(CM_EDITRECORDS);
      EXPECT_EQ(view->EditMode, 0);
      EXPECT_EQ(source->GetState(), kStateBrowse);
    }

    // All records again, from the current one.
    Command(CM_ALLRECORDS);
    EXPECT_EQ(view->MarksOnly, 0);
    EXPECT_EQ(std::pair(Check(CM_MARKEDONLY), Check(CM_ALLRECORDS)), std::pair(0, 1));
    EXPECT_EQ(source->GetRecNo(), 7);
    EXPECT_EQ(Pane(2), "7:" + std::to_string(source->RecordCount()));
    std::vector<int32_t> rows = GridRecords();
    ASSERT_GT(rows.size(), 4u);
    ASSERT_GE(CurrentRow(), 0);
    EXPECT_EQ(rows[size_t(CurrentRow())], 7);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], rows[i - 1] + 1);
    EXPECT_TRUE(test::GridRows(view)[size_t(CurrentRow())].marked);
    EXPECT_EQ(source->GetNumMarks(), 4);

    data->SetView(1);
    source->UnmarkAll();
    test::ProcessEventsFor(5);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
  }
}

// The table view: the focus is in the grid, whose keys and wheel move the
// current record in every edit mode; Bild ab/auf page through the records
// though the data window's accelerators name them for its pages.
TEST_F(DataWindowUseTest, TheTableViewMovesByKeysPagesAndTheWheelInEveryMode) {
  TkrMdiChild* child = base->FindDataWindow("Kunden.Kundenkarte");
  child->resize(500, 300);
  data->SetView(2);
  test::ProcessEventsFor(20);
  QWidget* grid = Grid();
  ASSERT_NE(grid, nullptr);
  int32_t visible = test::GridVisibleRows(view);
  ASSERT_GT(visible, 2);
  ASSERT_LT(visible, 15);
  auto key = [&](int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus == grid || grid->isAncestorOf(focus)) << focus->metaObject()->className();
    QTest::keyClick(focus, Qt::Key(k), modifiers);
    test::ProcessEventsFor(5);
  };
  auto wheel = [&](int delta) {
    QPoint at = grid->rect().center();
    QWidget* target = grid->childAt(at) ? grid->childAt(at) : grid;
    QPoint local = target->mapFrom(grid, at);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    test::ProcessEventsFor(5);
  };
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "edit mode off" : "edit mode on");
    if (mode == 1) {
      Command(CM_EDITRECORDS);
      // The table view shown again with edit mode on: its grid takes no
      // input there, but the keys all the same.
      data->SetView(1);
      test::ProcessEventsFor(10);
      data->SetView(2);
      test::ProcessEventsFor(20);
    }
    Command(CM_GOFIRST);
    key(Qt::Key_Down);
    EXPECT_EQ(source->GetRecNo(), 2);
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    EXPECT_EQ(source->GetRecNo(), 2);
    key(Qt::Key_PageDown);
    EXPECT_EQ(source->GetRecNo(), 2 + visible);
    EXPECT_TRUE(test::ShowsTablePage(view));
    key(Qt::Key_PageUp);
    EXPECT_EQ(source->GetRecNo(), 2);
    wheel(-120);
    wheel(-120);
    EXPECT_EQ(source->GetRecNo(), 4);
    wheel(120);
    EXPECT_EQ(source->GetRecNo(), 3);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(source->GetRecNo(), source->RecordCount());
    ASSERT_GE(CurrentRow(), 0);
    EXPECT_EQ(GridRecords()[size_t(CurrentRow())], source->RecordCount());
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(source->GetRecNo(), 1);
    EXPECT_EQ(source->GetState(), mode == 1 ? kStateEdit : kStateBrowse);
  }
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

// The grid fills the table view as its window grows and shrinks.
TEST_F(DataWindowUseTest, TheTableViewFillsItsWindow) {
  TkrMdiChild* child = base->FindDataWindow("Kunden.Kundenkarte");
  data->SetView(2);
  test::ProcessEventsFor(20);
  QWidget* grid = Grid();
  ASSERT_NE(grid, nullptr);
  for (QSize size : {QSize(900, 700), QSize(400, 260), QSize(700, 500)}) {
    child->resize(size);
    test::ProcessEventsFor(20);
    QRect inView(grid->mapTo(view, QPoint(0, 0)), grid->size());
    QRect client = view->ClientRect();
    EXPECT_LE(client.right() - inView.right(), 12) << size.width();
    EXPECT_LE(client.bottom() - inView.bottom(), 12) << size.height();
    EXPECT_LE(inView.right(), client.right()) << size.width();
    EXPECT_LE(inView.bottom(), client.bottom()) << size.height();
  }
  EXPECT_GE(int32_t(GridRecords().size()), test::GridVisibleRows(view));
}

// The rows show which record is current and which are marked, also in a
// grid without the indicator column; a value that does not fit its column
// is never shown cut without a sign.
TEST_F(DataWindowUseTest, GridRowsShowCurrentAndMarkedAndNoValueIsCutSilently) {
  TkrMdiChild* child = base->FindDataWindow("Kunden.Kundenkarte");
  child->resize(700, 400);
  Mark({2});
  data->SetView(2);
  test::ProcessEventsFor(20);
  QWidget* grid = Grid();
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(source->GetRecNo(), 1);
  ASSERT_EQ(CurrentRow(), 0);

  // How much of a row's cells has the colour.
  auto share = [&](const QImage& image, int row, QColor color) {
    QRect band = test::GridRowBand(view, row);
    int hits = 0, all = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
      for (int x = band.left(); x <= band.right(); ++x, ++all)
        if (image.pixelColor(x, y) == color) ++hits;
    return all ? double(hits) / all : 0.0;
  };
  const QColor current(198, 222, 255), marked(255, 240, 170), both(200, 235, 170);
  // Shown as current, as marked, as both.
  auto shown = [&](int row) {
    QImage image = grid->grab().toImage();
    return std::tuple(share(image, row, current) > 0.5, share(image, row, marked) > 0.5,
                      share(image, row, both) > 0.5);
  };
  if (!test::GridHasIndicator(view)) {
    EXPECT_EQ(shown(0), std::tuple(true, false, false));
    EXPECT_EQ(shown(1), std::tuple(false, true, false));
    EXPECT_EQ(shown(2), std::tuple(false, false, false));
    Command(CM_GONEXT);
    EXPECT_EQ(shown(0), std::tuple(false, false, false));
    EXPECT_EQ(shown(1), std::tuple(false, false, true));
  }

  // Narrow columns: the amount fills its cell with "#", the company name
  // ends in an ellipsis.
  EXPECT_EQ(test::GridCellText(view, 0, "Umsatz", true).trimmed(),
            test::GridCellText(view, 0, "Umsatz", false).trimmed());
  test::SetGridColumnWidth(view, "Umsatz", 80);
  test::SetGridColumnWidth(view, "Firma", 80);
  test::ProcessEventsFor(5);
  for (int32_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    QString hashes = test::GridCellText(view, row, "Umsatz", true);
    EXPECT_FALSE(hashes.isEmpty());
    EXPECT_EQ(hashes, QString(hashes.size(), QLatin1Char('#')));
    QString name = test::GridCellText(view, row, "Firma", true);
    EXPECT_TRUE(name.endsWith(QChar(0x2026))) << name.toStdString();
  }
}

// The customers grown to 100,000 records: the last record's number shows
// whole in the form's number field, in the status bar and in the grid.
class LargeTableTest : public DataWindowUseTest {
 protected:
  void BeforeStart() override {
    int8_t relation = int8_t(ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1));
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    for (int32_t n = ZemTableRecordCount(cursor); n < kRecords; ++n) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      // The firm names the customer: its index is unique.
      const std::string firm = "Kunde " + std::to_string(n);
      ASSERT_EQ(ZemTableSetStr(cursor, "Firma", firm.c_str()), 0);
      ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
    }
    EXPECT_EQ(ZemTableRecordCount(cursor), kRecords);
    ZemTableDelete(cursor);
    ZemRltnClose(relation);
  }
  static constexpr int32_t kRecords = 100000;
};

TEST_F(LargeTableTest, TheLastRecordNumberShowsWhole) {
  Command(CM_GOLAST);
  ASSERT_EQ(source->GetRecNo(), kRecords);
  const std::string last = std::to_string(kRecords);
  bool whole = false;
  EXPECT_EQ(test::FieldEditText(view, "Nr", &whole).toStdString(), last);
  EXPECT_TRUE(whole);

  // The status pane grows for the record number and the count.
  EXPECT_EQ(Pane(2), last + ":" + last);
  auto* pane = dynamic_cast<zem::ui::TextGadget*>(base->GetStatusBar()->GadgetAt(1));
  ASSERT_NE(pane, nullptr);
  EXPECT_GE(pane->InnerRect().width(), QFontMetrics(base->GetStatusBar()->font())
                                           .horizontalAdvance(QString::fromStdString(Pane(2))));

  // The grid's number column widens where the window has room.
  data->SetView(2);
  test::ProcessEventsFor(20);
  ASSERT_NE(Grid(), nullptr);
  ASSERT_GE(CurrentRow(), 0);
  EXPECT_EQ(test::GridCellText(view, CurrentRow(), "Nr", true).trimmed().toStdString(), last);
  EXPECT_EQ(GridRecords().back(), kRecords);
}

}  // namespace
}  // namespace cvn
