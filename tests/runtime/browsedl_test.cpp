// The browse grid over a real table with its sub-form layout: the buffered
// rows as the source moves (keys, wheel, jumps, pages), new records and
// edits that the grid must not disturb, saving in both orders, marks, the
// column handlers, the navigation buttons and their repeat; and the sub-form
// control that embeds the grid in a form.
#include "runtime/datawin/browsedl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWheelEvent>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/messagebox.h"
#include "recedit_fixture.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/maskbrw.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/forms/connfld.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/multimask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/win/krctrls.h"
#include "shared_table.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::CreateTable;
using test::StatusHost;

// The height GridTest gives its grid unless a test calls SizeFor. Half a row more is visible
// below, so a full grid buffers 21 lines.
constexpr int kVisibleRows = 20;

// Takes off trailing blanks only; a text of nothing but blanks becomes empty. The tests use it on
// both sides of a comparison, so that padding of a column to its size does not count as a
// difference.
std::string Trimmed(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The columns of a test table, given to ZemRltnCreate by FillColumnOf.
struct TableColumn {
  int16_t type;
  const char* name;
  int16_t size;
  uint8_t flags;
  // Depends on the column: the ID key for an auto number ("Name"), the linked table for a link
  // ("STADT"), otherwise empty.
  const char* typeText;
};

// The callback has no parameter for a column list, so the list is a template argument: each table
// gets a plain function of its own that can be passed to ZemRltnCreate.
template <const TableColumn* columns>
int16_t FillColumnOf(int16_t n, ZemFieldSpec* spec, int32_t) {
  // Columns are counted from 1: with kKundenColumns, n = 3 fills in Stufe.
  const TableColumn& c = columns[n - 1];
  std::strncpy(spec->name, c.name, 40);
  spec->type = c.type;
  spec->size = c.size;
  spec->flags = c.flags;
  std::strncpy(spec->typeText, c.typeText, 255);
  return 0;
}

// KUNDEN: Nr (auto number, its ID key Name), Name, Stufe.
const TableColumn kKundenColumns[] = {
    {9, "Nr", 1, 8, "Name"}, {1, "Name", 20, 0, ""}, {4, "Stufe", 0, 0, ""}};

// A source whose continuous read or moves give way as the engine's do when
// a read lock cannot be had.
class LockedGridSource : public TZemDataSource {
 public:
  using TZemDataSource::TZemDataSource;
  // The flag is looked at on each call, so a test can take the lock away and give it back while
  // the grid lives. When it is set the real read is not started at all.
  int16_t StartContinousRead() override {
    return startLocked ? kDsLockError : TZemDataSource::StartContinousRead();
  }
  // Gives up before the base class is reached, so a refused move leaves the source on its record.
  // MoveTo follows the same flag.
  int16_t MoveBy(int32_t count) override {
    return movesLocked ? kDsLockError : TZemDataSource::MoveBy(count);
  }
  int16_t MoveTo(int32_t target) override {
    return movesLocked ? kDsLockError : TZemDataSource::MoveTo(target);
  }
  bool startLocked = false;
  bool movesLocked = false;
};

// Records "K1" .. "K<n>" with Stufe = n % 100.
class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed resolution makes the conversion between form units and pixels the same on each
    // machine; the drag test relies on it.
    SetDisplayResolution(96, 96);
    // Boxes are noted and answered with OK at once. Otherwise a box would wait for a user, and a
    // test could not check that none came up.
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.caption + ": " + r.text);
      return zem::ui::IDOK;
    });
    zem::ui::SetBeepHook([](int) {});
  }
  void TearDown() override {
    // The grid goes first because it uses the form and the source. It is also a child window of
    // the host, which would delete it along with itself and leave this pointer dangling.
    delete grid;
    grid = nullptr;
    host.reset();
    form.reset();
    source.reset();
    if (relation > 0) ZemRltnClose(relation);
    zem::ui::SetMessageBoxResponder({});
    zem::ui::SetBeepHook({});
    zem::ui::SetClock({});
    ZemGetLastError(nullptr, 0);
    SetDisplayResolution(0, 0);
  }

  void Open(int records, bool withGrid = true) {
    std::string file = dir.File("KUNDEN.DAT");
    ASSERT_EQ(ZemRltnCreate(file.c_str(), "", 0, 2, 3, FillColumnOf<kKundenColumns>, 0, 0), 0);
    relation = ZemRltnOpen(file.c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    // The index exists before the first record is added, so it is filled as the records are
    // appended.
    ASSERT_EQ(ZemRltnCreateIndex(relation, "NAMEN", "Name", 0, nullptr), 0);
    int8_t cursor = ZemTableCreate(relation);
    // In a new table record i has number i and Nr i. Record 7 is "K7" with Stufe 7, record 100 is
    // "K100" with Stufe 0.
    for (int i = 1; i <= records; i++) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", ("K" + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Stufe", std::to_string(i % 100).c_str()), 0);
      ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    ShowGrid(withGrid);
  }
  // The grid over the relation, kVisibleRows high (withGrid false: only the
  // source, its form and the host).
  void ShowGrid(bool withGrid = true) {
    // lockedSource has to be set before Open or ShowGrid is called; later it has no effect.
    if (lockedSource)
      source = std::make_unique<LockedGridSource>(uint8_t(relation));
    else
      source = std::make_unique<TZemDataSource>(uint8_t(relation));
    form = std::make_unique<TMultiMask>(source.get());
    form->SetDataSource(source.get());
    host = std::make_unique<StatusHost>();
    host->resize(800, 900);
    if (!withGrid) {
      host->show();
      return;
    }
    grid = new TBrowseDlg(host.get(), kMaskTemplate, "", source.get(), form.get(), false);
    grid->setGeometry(0, 0, 700, 300);
    host->show();
    grid->Create();
    grid->show();
    SizeFor(kVisibleRows);
    grid->SetActive(true);
  }
  // The grid as high as that many rows and half of one more.
  void SizeFor(int rows) {
    // What the window needs besides its client area is measured first and added again. The half
    // row is there because the grid must buffer a line that is only partly visible, yet not count
    // it among the visible rows.
    int frame = grid->height() - grid->GridClientRect().height();
    grid->resize(grid->width(), frame + grid->HeaderHeightPixels() +
                                    rows * grid->RowHeightPixels() + grid->RowHeightPixels() / 2);
  }
  // -1 means that the buffer has no such line, while 0 is the number of a new record that is not
  // stored yet.
  int32_t LineRecord(int row) {
    const TBrowserLine* line = grid->GetLine(row);
    return line ? line->Record : -1;
  }
  // A column of -1, as ColumnOf gives for an unknown name, becomes a huge index, and at() throws
  // instead of reading beyond the texts.
  std::string LineText(int row, int column) {
    const TBrowserLine* line = grid->GetLine(row);
    return line ? Trimmed(line->Texts.at(size_t(column))) : "<none>";
  }
  // Reads the source's current record, including values that are set but not posted. OnDisk is its
  // counterpart for what is stored.
  std::string Str(const char* column) {
    char text[256] = "";
    source->GetStr(column, text, 255);
    return Trimmed(text);
  }
  // A record read through a cursor of its own.
  std::string OnDisk(int32_t record, const char* column) {
    // A separate cursor neither moves the source nor sees its pending values. If the record cannot
    // be reached the result is empty.
    int8_t c = ZemTableCreate(relation);
    char text[256] = "";
    if (ZemTableSetRecNo(c, record) >= 0) ZemTableGetStr(c, column, text, 255);
    ZemTableDelete(c);
    return Trimmed(text);
  }
  // The index is the column's place in the row page, so it changes when columns are moved and has
  // to be asked for again afterwards.
  int ColumnOf(const char* name) {
    TMaskPage* row = grid->RowPage();
    for (int i = 0; i < row->Count; ++i)
      if (auto* f = dynamic_cast<TMaskField*>(row->ElementAt(i));
          f && f->ColumnName && std::strcmp(f->ColumnName, name) == 0)
        return i;
    return -1;
  }
  // In client coordinates, with row 0 directly below the header: the centre of row 2 lies two and
  // a half row heights under it. The row need not have a record, which lets a test click into the
  // empty area.
  QPoint CellCentre(int column, int row) {
    int32_t l, r;
    grid->GetColumnBounds(column, l, r);
    return QPoint((l + r) / 2, grid->HeaderHeightPixels() + row * grid->RowHeightPixels() +
                                   grid->RowHeightPixels() / 2);
  }
  // The grid posts some of its work, such as button commands and error boxes, to be done later. No
  // event loop runs in a test, so this carries it out at a known point.
  void Deliver() { QCoreApplication::sendPostedEvents(); }
  // Every line shows its record as stored and marked, the lines follow the
  // source's order without a gap, and the current line is the source's
  // record, which the source still holds.
  void ExpectRowsAsStored(const std::vector<const char*>& columns) {
    char access[64] = "";
    source->GetAccess(access, 63);
    int8_t c = ZemTableCreate(relation);
    // The checking cursor takes over the source's order, starts at the record of the first line
    // and steps once per line. A line that was skipped, doubled or left over from an earlier
    // scroll then disagrees with it.
    ASSERT_EQ(ZemTableSetAccess(c, access, 0), 0);
    ASSERT_GT(grid->GetLineCount(), 0);
    ASSERT_GE(ZemTableSetRecNo(c, LineRecord(0)), 0);
    for (int i = 0; i < grid->GetLineCount(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      if (i > 0) ASSERT_GE(ZemTableMoveBy(c, 1), 0);
      int32_t record = ZemTableGetRecNo(c);
      EXPECT_EQ(LineRecord(i), record);
      EXPECT_EQ(grid->GetLine(i)->Marked != 0, source->IsMarked(record));
      for (const char* column : columns) {
        char text[256] = "";
        ZemTableGetStr(c, column, text, 255);
        EXPECT_EQ(LineText(i, ColumnOf(column)), Trimmed(text)) << column;
      }
    }
    ZemTableDelete(c);
    int32_t row = grid->GetCurrentRow();
    // Compared with the source itself and not with the cursor: reading the rows must leave the
    // source on its record with that record's values.
    EXPECT_EQ(LineRecord(row), source->GetRecNo());
    for (const char* column : columns) EXPECT_EQ(LineText(row, ColumnOf(column)), Str(column));
  }
  void SaveBesideAnotherChange(const char* order, bool othersReread);

  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TMultiMask> form;
  std::unique_ptr<StatusHost> host;
  TBrowseDlg* grid = nullptr;
  std::vector<std::string> boxes;
  bool lockedSource = false;  // the source is a LockedGridSource
};

TEST_F(GridTest, EmptyTableHasNoRowAndAClickInAppendModeStartsARecord) {
  Open(0);
  EXPECT_EQ(grid->GetCurrentRow(), -1);
  EXPECT_EQ(grid->GetLineCount(), 0);
  TRect r;
  grid->GetElementRect(grid->RowPage()->ElementAt(0), r);
  // Without a current row an element has no place in the window, so its rectangle is empty.
  EXPECT_TRUE(r.right <= r.left || r.bottom <= r.top);

  ASSERT_TRUE(grid->SetAppendMode(true));
  QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(1, 2));
  EXPECT_EQ(source->GetState(), kStateAppend);
  ASSERT_EQ(grid->GetLineCount(), 1);
  EXPECT_EQ(LineRecord(0), 0);
  EXPECT_EQ(grid->GetCurrentRow(), 0);
  EXPECT_EQ(grid->GetCurrentElement(), grid->RowPage()->ElementAt(1));
  grid->GetElementRect(grid->RowPage()->ElementAt(1), r);
  EXPECT_GT(r.right, r.left);
}

// Rows are read while the grid paints: a read whose lock gave way (the
// continuous read, or a move of the reader) ends no table. The grid keeps
// its rows, and the engine's error is shown after the paint, once for the
// reads until then; a grid made taller keeps its rows too.
TEST_F(GridTest, ARowReadWhoseLockGaveWayKeepsTheRowsAndShowsTheErrorOnceAfterwards) {
  // Has to come before Open, which creates the source; only then is the static_cast below valid.
  lockedSource = true;
  Open(100);
  auto* locked = static_cast<LockedGridSource*>(source.get());
  ASSERT_EQ(grid->GetLineCount(), kVisibleRows + 1);
  struct Case {
    const char* what;
    bool start, moves;
    std::function<void()> read;
  } cases[] = {
      {"the continuous read gives way", true, false, [this] { grid->Refresh(); }},
      {"the moves give way", false, true, [this] { grid->Refresh(); }},
      {"the missing rows of a taller grid", false, true, [this] { SizeFor(kVisibleRows + 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    locked->startLocked = c.start;
    locked->movesLocked = c.moves;
    c.read();
    // A second failing read before the events are delivered: two failures must still end in one
    // box.
    grid->Refresh();
    EXPECT_TRUE(boxes.empty()) << "a box while the rows are read";
    // Also holds for the taller grid: 24 rows would fit, but no further row could be read, so the
    // 21 lines stay.
    EXPECT_EQ(grid->GetLineCount(), kVisibleRows + 1);
    EXPECT_EQ(grid->GetCurrentRow(), 0);
    for (int i = 0; i < grid->GetLineCount(); ++i) EXPECT_EQ(LineRecord(i), i + 1);
    // The box comes with the posted events, after the reads are over.
    Deliver();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Datenbank-Fehler: ", 0), 0u) << boxes[0];
    // The locks are given back and the old height restored, so that each case starts with 21 lines
    // read properly.
    locked->startLocked = locked->movesLocked = false;
    SizeFor(kVisibleRows);
    grid->Refresh();
  }
  // With its locks the grid reads its rows again.
  boxes.clear();
  grid->Refresh();
  Deliver();
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  ExpectRowsAsStored({"Name"});
}

TEST_F(GridTest, RowsFollowTheSourceThroughKeysJumpsPagesAndTheWheel) {
  Open(100);
  ASSERT_EQ(grid->GetVisibleRows(), kVisibleRows);
  EXPECT_EQ(grid->GetLineCount(), kVisibleRows + 1);
  EXPECT_EQ(grid->GetCurrentRow(), 0);
  EXPECT_EQ(LineRecord(0), 1);
  EXPECT_EQ(LineText(0, ColumnOf("Name")), "K1");

  // key and wheel do nothing by themselves; they return an action for the table of steps, which
  // runs it later. That is why the arguments are captured by value.
  auto key = [this](int k) { return [this, k] { QTest::keyClick(grid, Qt::Key(k)); }; };
  auto wheel = [this](int delta) {
    return [this, delta] {
      // The angle delta is 120 for one notch, and a negative one turns the wheel towards the user.
      // One notch moves by one record.
      QWheelEvent e(QPointF(50, 50), grid->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(grid, &e);
    };
  };
  // The steps build on each other, so their order matters. As the records are consecutive,
  // firstLine + row equals record in each: the jump to 80 puts it in row 10 under a first line of
  // 70, and page down goes 20 records on to 100, the last, in row 19 under 81.
  struct Step {
    const char* what;
    std::function<void()> action;
    int32_t record, row, firstLine;
  } steps[] = {
      {"19 x down",
       [this] {
         for (int i = 0; i < 19; ++i) grid->GotoRecord(kMoveNext);
       },
       20, 19, 1},
      {"down at the last visible row scrolls by one", key(Qt::Key_Down), 21, 19, 2},
      {"a longer move shows the record last", [this] { grid->MoveRecordBy(5); }, 26, 19, 7},
      {"up inside the rows", key(Qt::Key_Up), 25, 18, 7},
      {"to the first record", [this] { grid->GotoRecord(kMoveFirst); }, 1, 0, 1},
      {"a jump shows the record in the middle", [this] { grid->GotoRecord(80); }, 80, 10, 70},
      {"page down", key(Qt::Key_PageDown), 100, 19, 81},
      {"page up", key(Qt::Key_PageUp), 80, 0, 80},
      {"wheel down", wheel(-120), 81, 1, 80},
      {"wheel up", wheel(120), 80, 0, 80},
      {"up above the first line", key(Qt::Key_Up), 79, 0, 79},
      {"ctrl+end", [this] { QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier); }, 100, 10,
       90},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.action();
    EXPECT_EQ(source->GetRecNo(), s.record);
    EXPECT_EQ(grid->GetCurrentRow(), s.row);
    EXPECT_EQ(LineRecord(0), s.firstLine);
    EXPECT_EQ(LineRecord(grid->GetCurrentRow()), s.record);
    // The buffer holds consecutive records.
    for (int i = 1; i < grid->GetLineCount(); ++i) EXPECT_EQ(LineRecord(i), LineRecord(i - 1) + 1);
  }
}

TEST_F(GridTest, RowsShowTheirRecordsAfterScrollingPastTheEndOfTheRowsAndBack) {
  Open(100);
  SizeFor(5);
  // Marks records 3, 10, 17 and so on up to 94. ExpectRowsAsStored compares the marks too, so a
  // line that kept its old mark while scrolling is noticed.
  for (int32_t record = 3; record <= 100; record += 7) {
    ASSERT_EQ(source->MoveTo(record), record);
    source->MarkCurrent();
  }
  // The counts used below exceed the 5 visible rows, so each run leaves the buffered lines and
  // makes the grid scroll.
  auto times = [this](int n, int32_t move) {
    return [this, n, move] {
      for (int i = 0; i < n; ++i) grid->GotoRecord(move);
    };
  };
  auto key = [this](int k, Qt::KeyboardModifiers modifiers = {}) {
    return [this, k, modifiers] { QTest::keyClick(grid, Qt::Key(k), modifiers); };
  };
  struct Move {
    const char* what;
    std::function<void()> action;
  } const moves[] = {
      {"down past the last visible row", times(12, kMoveNext)},
      {"page down", key(Qt::Key_PageDown)},
      {"up past the first visible row", times(14, kMovePrevious)},
      {"page up", key(Qt::Key_PageUp)},
      {"a jump and down again",
       [&] {
         grid->GotoRecord(50);
         times(7, kMoveNext)();
       }},
      {"to the last record and up",
       [&] {
         key(Qt::Key_End, Qt::ControlModifier)();
         times(8, kMovePrevious)();
       }},
      {"to the first record and up",
       [&] {
         key(Qt::Key_Home, Qt::ControlModifier)();
         times(2, kMovePrevious)();
       }},
  };
  // In record order the numbers of neighbouring lines differ by one. In the index they jump, as K1
  // is followed by K10 and K100, so a grid that counted on instead of reading would fail only
  // there.
  for (const char* order : {"Nummer", "NAMEN.IND"}) {
    SCOPED_TRACE(order);
    ASSERT_TRUE(grid->SetSortOrder(order));
    grid->GotoRecord(kMoveFirst);
    for (const Move& m : moves) {
      SCOPED_TRACE(m.what);
      m.action();
      ExpectRowsAsStored({"Name", "Stufe"});
      // Five rows and the partly visible one: the buffer stays full even at the first and the last
      // record.
      EXPECT_EQ(grid->GetLineCount(), 6);
    }
  }
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// STADT: Nr (auto number, ID key Name), Name; PERSON: Nr, Name, Wohnort (a
// link to STADT).
const TableColumn kStadtColumns[] = {{9, "Nr", 1, 8, "Name"}, {1, "Name", 20, 0, ""}};
const TableColumn kPersonColumns[] = {
    {9, "Nr", 1, 8, "Name"}, {1, "Name", 20, 0, ""}, {10, "Wohnort", 0, 0, "STADT"}};

TEST_F(GridTest, TheCurrentRecordKeepsItsLinkedRecordsWhileTheRowsAreRead) {
  const char* const cities[] = {"Aue", "Bonn", "Celle", "Dorf"};
  std::string stadtFile = dir.File("STADT.DAT"), personFile = dir.File("PERSON.DAT");
  ASSERT_EQ(ZemRltnCreate(stadtFile.c_str(), "", 0, 2, 2, FillColumnOf<kStadtColumns>, 0, 0), 0);
  ASSERT_EQ(ZemRltnCreate(personFile.c_str(), "", 0, 2, 3, FillColumnOf<kPersonColumns>, 0, 0), 0);
  int8_t stadt = ZemRltnOpen(stadtFile.c_str(), "", 0, -1);
  // STADT is a second relation that the fixture does not know, so the test closes it itself at the
  // end.
  ASSERT_GT(stadt, 0);
  relation = ZemRltnOpen(personFile.c_str(), "", 0, -1);
  ASSERT_GT(relation, 0);
  int8_t cursor = ZemTableCreate(stadt);
  for (const char* city : cities) {
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Name", city), 0);
    ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
  }
  ZemTableDelete(cursor);
  // Person i lives in city i % 4 (the next one in the next row).
  cursor = ZemTableCreate(relation);
  for (int i = 1; i <= 60; i++) {
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Name", ("P" + std::to_string(i)).c_str()), 0);
    // A link holds the number of the linked record, counted from 1. Person 1 gets "2", which is
    // Bonn, and city(1) gives cities[1], Bonn as well.
    ASSERT_EQ(ZemTableSetStr(cursor, "Wohnort", std::to_string(i % 4 + 1).c_str()), 0);
    ASSERT_GE(ZemTableAppendConfirm(cursor), 0);
  }
  ZemTableDelete(cursor);
  ShowGrid();
  SizeFor(5);
  auto city = [&](int32_t person) { return std::string(cities[person % 4]); };
  ASSERT_EQ(Str("STADT.Name"), city(1));
  ASSERT_GE(ColumnOf("Wohnort"), 0);
  // Checks both sides of the reading: the linked record reached through the source must belong to
  // the current person, and each line must show its own person's city. Neighbouring persons live
  // in different cities, so a linked record left behind by another row is noticed.
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    ASSERT_GT(source->GetRecNo(), 0);
    EXPECT_EQ(Str("STADT.Name"), city(source->GetRecNo()));
    for (int i = 0; i < grid->GetLineCount(); ++i)
      EXPECT_EQ(LineText(i, ColumnOf("Wohnort")), city(LineRecord(i))) << i;
  };
  for (int i = 0; i < 9; ++i) grid->GotoRecord(kMoveNext);
  check("down past the last visible row");
  QTest::keyClick(grid, Qt::Key_PageDown);
  check("page down");
  for (int i = 0; i < 8; ++i) grid->GotoRecord(kMovePrevious);
  check("up past the first visible row");
  grid->GotoRecord(40);
  check("a jump");
  grid->Refresh();
  check("a refresh");
  ZemRltnClose(stadt);
}

TEST_F(GridTest, ANewRecordInAFullGridKeepsItsValuesAndLeavesTheLastOneAlone) {
  Open(100);
  source->SetInitValue("Stufe", "7");
  ASSERT_TRUE(grid->SetAppendMode(true));
  // Moving to record 0 starts a new record in append mode; the result 0 is its number until it is
  // stored.
  ASSERT_EQ(grid->GotoRecord(0), 0);
  ASSERT_EQ(source->GetState(), kStateAppend);
  int32_t row = grid->GetCurrentRow();
  ASSERT_EQ(LineRecord(row), 0);
  // The new record takes the last line, and that line must be a fully visible row and not the
  // cut-off one at index 20. Record 100 stands directly above it.
  EXPECT_EQ(row, grid->GetLineCount() - 1);
  EXPECT_LT(row, kVisibleRows);
  EXPECT_EQ(LineRecord(row - 1), 100);
  EXPECT_EQ(LineText(row, ColumnOf("Stufe")), "7");
  // The auto number is given out at the append already, before anything is saved.
  EXPECT_EQ(LineText(row, ColumnOf("Nr")), "101");
  // The pending record is still the new one.
  EXPECT_EQ(Str("Stufe"), "7");
  EXPECT_EQ(Str("Nr"), "101");

  char message[256];
  // The value goes through the source and not through the grid, whose line must follow without a
  // refresh.
  ASSERT_EQ(source->SetStr("Name", "Neu", message, 255), 0);
  EXPECT_EQ(LineText(row, ColumnOf("Name")), "Neu");
  ASSERT_TRUE(grid->FinishEdit(true));
  EXPECT_EQ(source->RecordCount(), 101);
  EXPECT_EQ(OnDisk(101, "Name"), "Neu");
  EXPECT_EQ(OnDisk(101, "Stufe"), "7");
  EXPECT_EQ(OnDisk(101, "Nr"), "101");
  // The grid scrolled to make room while the append was pending. The new values must not have
  // ended up in the record that was last before; its Stufe is 0 because 100 % 100 is 0.
  EXPECT_EQ(OnDisk(100, "Name"), "K100");
  EXPECT_EQ(OnDisk(100, "Stufe"), "0");
  EXPECT_EQ(LineRecord(row), 101);
  EXPECT_EQ(LineText(row, ColumnOf("Name")), "Neu");
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// A new record counts as untouched while it holds only what its append put
// there, initial values included: a value written through the source ends
// that, and a duplicate holds the user's values from the start.
TEST_F(GridTest, ANewRecordIsUntouchedUntilAValueIsWritten) {
  Open(3, /*withGrid=*/false);
  source->SetInitValue("Stufe", "7");
  source->MoveTo(kMoveFirst);
  ASSERT_EQ(source->GetRecNo(), 1);
  EXPECT_FALSE(source->IsUntouchedNew()) << "a stored record";
  ASSERT_EQ(source->Append(), 0);
  ASSERT_EQ(Str("Stufe"), "7");
  EXPECT_TRUE(source->IsUntouchedNew());
  char message[256];
  ASSERT_EQ(source->SetStr("Name", "Neu", message, 255), 0);
  EXPECT_FALSE(source->IsUntouchedNew());
  // Each append is cancelled before the source moves on, so that the next check starts from stored
  // record 1 again.
  source->Cancel();
  source->MoveTo(kMoveFirst);
  ASSERT_EQ(source->GetRecNo(), 1);
  ASSERT_EQ(source->AppendDuplicate(), 0);
  EXPECT_FALSE(source->IsUntouchedNew()) << "a duplicate";
  source->Cancel();
}

TEST_F(GridTest, ResizingWhileARecordIsEditedKeepsTheTypedValues) {
  Open(100);
  SizeFor(5);
  grid->Refresh();
  ASSERT_EQ(grid->GetLineCount(), 6);
  ASSERT_TRUE(grid->SetEditMode(true));
  // In edit mode a move opens the record it arrives at for editing, which the next line checks.
  grid->GotoRecord(3);
  ASSERT_EQ(source->GetState(), kStateEdit);
  char message[256];
  ASSERT_EQ(source->SetStr("Name", "Geaendert", message, 255), 0);
  int before = grid->GetLineCount();
  // The taller grid has to read more rows while the source holds unsaved values. Reading them must
  // neither move the source nor post or drop the edit.
  SizeFor(kVisibleRows);
  QCoreApplication::processEvents();
  EXPECT_GT(grid->GetLineCount(), before);
  EXPECT_EQ(source->GetState(), kStateEdit);
  EXPECT_EQ(source->GetRecNo(), 3);
  EXPECT_EQ(Str("Name"), "Geaendert");
  // The record is still held for the edit.
  int8_t other = ZemTableCreate(relation);
  ASSERT_GE(ZemTableSetRecNo(other, 3), 0);
  // A second cursor is refused the edit, which shows that the lock was not lost while the rows
  // were read.
  EXPECT_EQ(ZemTableEdit(other), -1);
  ZemTableDelete(other);
  // The rows read meanwhile are the ones after it.
  int32_t row = grid->GetCurrentRow();
  EXPECT_EQ(LineRecord(row), 3);
  EXPECT_EQ(LineText(row, ColumnOf("Name")), "Geaendert");
  EXPECT_EQ(LineRecord(row + 1), 4);
  // The last line is one of those read after the resize; its name must fit its own record number.
  EXPECT_EQ(LineText(grid->GetLineCount() - 1, ColumnOf("Name")),
            "K" + std::to_string(LineRecord(grid->GetLineCount() - 1)));
  ASSERT_TRUE(grid->FinishEdit(true));
  EXPECT_EQ(OnDisk(3, "Name"), "Geaendert");
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// Another cursor changes the record in the third row, then the grid's
// record is saved: whether the third row shows the change.
void GridTest::SaveBesideAnotherChange(const char* order, bool othersReread) {
  Open(10);
  ASSERT_TRUE(grid->SetSortOrder(order));
  grid->GotoRecord(kMoveFirst);
  // K1, K10, K2, ... in the index; record 1 first either way.
  ASSERT_EQ(LineRecord(0), 1);
  // Record 2 in the index order (K1, K10, K2) and record 3 in record order.
  int32_t other = LineRecord(2);
  int8_t cursor = ZemTableCreate(relation);
  ASSERT_GE(ZemTableSetRecNo(cursor, other), 0);
  ASSERT_EQ(ZemTableEdit(cursor), 0);
  // Changed behind the source's back through a cursor, so the line in the grid keeps its old text
  // until the grid reads that row again.
  ASSERT_EQ(ZemTableSetStr(cursor, "Stufe", "55"), 0);
  ASSERT_GE(ZemTableEditConfirm(cursor), 0);
  ZemTableDelete(cursor);

  ASSERT_EQ(source->Edit(), 0);
  char message[256];
  ASSERT_EQ(source->SetStr("Stufe", "44", message, 255), 0);
  ASSERT_EQ(source->Post(), 0);
  EXPECT_EQ(LineText(0, ColumnOf("Stufe")), "44");
  // "55" shows only if the save made the grid read the third row anew.
  EXPECT_EQ(LineText(2, ColumnOf("Stufe")) == "55", othersReread);
}

TEST_F(GridTest, SavingInAnIndexOrderRereadsEveryRow) {
  SaveBesideAnotherChange("NAMEN.IND", true);
}

TEST_F(GridTest, SavingInRecordOrderRebuildsOnlyItsRow) {
  SaveBesideAnotherChange("Nummer", false);
}

TEST_F(GridTest, DoubleClickOnTheIndicatorTogglesTheMarkAndDrawsTheStar) {
  Open(30);
  grid->GotoRecord(3);
  int32_t row = grid->GetCurrentRow();
  // A point in the indicator column at the height of the current row; a double click there is
  // meant for the record and not for a cell.
  QPoint at(grid->IndicatorWidthPixels() / 2, CellCentre(0, row).y());
  QRect box(0, CellCentre(0, row).y() - grid->RowHeightPixels() / 2, grid->IndicatorWidthPixels(),
            grid->RowHeightPixels());
  // Only the indicator cell is grabbed, so the pictures can differ only by what is drawn in it.
  // Without the mark the cell must look exactly as before.
  QImage before = grid->grab(box).toImage();
  QTest::mouseDClick(grid, Qt::LeftButton, {}, at);
  // -1 asks for the current record.
  EXPECT_TRUE(source->IsMarked(-1));
  EXPECT_EQ(grid->GetLine(row)->Marked, 1);
  QImage after = grid->grab(box).toImage();
  EXPECT_NE(before, after);
  QTest::mouseDClick(grid, Qt::LeftButton, {}, at);
  EXPECT_FALSE(source->IsMarked(-1));
  EXPECT_EQ(grid->GetLine(row)->Marked, 0);
  EXPECT_EQ(grid->grab(box).toImage(), before);
}

TEST_F(GridTest, ColumnsAreResizedAndMovedByTheMouse) {
  Open(30);
  grid->SetDisplayFlags(grid->GetDisplayFlags() | bfColumnSizing);
  TMaskPage* header = grid->HeaderPage();
  int32_t l, r;
  // Border drags: a width, and one narrower than the indicator.
  struct Drag {
    int dx;
    bool quirk;
  } drags[] = {{-20, false}, {-1000, true}};
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.dx);
    int32_t cellLeft, cellRight;
    grid->GetColumnBounds(0, l, r);
    // The bounds include half of the 8-pixel gap on either side, so the cell itself lies 4 pixels
    // further in. One pixel right of the cell is inside the gap, where the mouse takes hold of
    // column 0's border.
    cellLeft = l + 4;  // half the gap
    cellRight = r - 4;
    QPoint border(cellRight + 1, 5);
    ASSERT_EQ(grid->BorderAt(border.x()), 0);
    // The mouse handlers are called directly. Pressing the button installs a handler that follows
    // the drag, and releasing it must remove the handler again.
    grid->EvLButtonDown(1, border);
    ASSERT_NE(grid->GetHandler(), nullptr);
    QPoint end(border.x() + d.dx, 5);
    grid->EvMouseMove(1, end);
    grid->EvLButtonUp(0, end);
    EXPECT_EQ(grid->GetHandler(), nullptr);
    int32_t width = header->ElementAt(0)->Rect.right - header->ElementAt(0)->Rect.left;
    int32_t rowWidth =
        grid->RowPage()->ElementAt(0)->Rect.right - grid->RowPage()->ElementAt(0)->Rect.left;
    // Header and rows are separate pages with elements of their own; a drag has to resize both or
    // the captions no longer stand over their columns.
    EXPECT_EQ(width, rowWidth);
    // 4 pixels are 10 form units here.
    if (d.quirk)
      EXPECT_EQ(width, grid->IndicatorWidthPixels());
    else
      EXPECT_NEAR(width, (end.x() - cellLeft) * 2.5, 2);
  }

  auto names = [&] {
    std::string s;
    for (int i = 0; i < grid->RowPage()->Count; ++i)
      s += std::string(dynamic_cast<TMaskField*>(grid->RowPage()->ElementAt(i))->ColumnName) + " ";
    return s;
  };
  std::string start = names();
  ASSERT_EQ(start, "Nr Name Stufe ");
  int y = grid->HeaderHeightPixels() / 2;
  // Dropped below the header: nothing changes.
  QPoint from(CellCentre(0, 0).x(), y);
  grid->EvLButtonDown(1, from);
  ASSERT_NE(grid->GetHandler(), nullptr);
  // The point lies on the third column but below the header, so the drop does not count.
  grid->EvMouseMove(1, QPoint(CellCentre(2, 0).x(), grid->HeaderHeightPixels() + 40));
  grid->EvLButtonUp(0, QPoint(CellCentre(2, 0).x(), grid->HeaderHeightPixels() + 40));
  EXPECT_EQ(names(), start);
  // Dropped in the header on the third column.
  grid->EvLButtonDown(1, from);
  grid->EvMouseMove(1, QPoint(CellCentre(2, 0).x(), y));
  grid->EvLButtonUp(0, QPoint(CellCentre(2, 0).x(), y));
  // Nr is taken out of the first place and put in the third; the other two move up by one.
  EXPECT_EQ(names(), "Name Stufe Nr ");
  // The buffered texts are in the new order too: the name now stands in column 0 and the number in
  // column 2.
  EXPECT_EQ(LineText(0, 0), "K1");
  EXPECT_EQ(LineText(0, 2), "1");
}

TEST_F(GridTest, NavigationButtonsComeWithTheirFlag) {
  Open(30);
  EXPECT_NE(grid->NavigationStrip(), nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_NE(grid->GetNavigationButton(i), nullptr) << i;
  EXPECT_EQ(grid->GetVerticalRange(), 32767);
  int withButtons = grid->GridClientRect().width();

  // The flag for the navigation buttons is left out here. Strip, buttons and scroll range go with
  // it, and the rows gain the strip's width.
  grid->SetDisplayFlags(bfHeader | bfIndicator);
  EXPECT_EQ(grid->NavigationStrip(), nullptr);
  EXPECT_EQ(grid->GetNavigationButton(0), nullptr);
  EXPECT_EQ(grid->GetVerticalRange(), 0);
  EXPECT_GT(grid->GridClientRect().width(), withButtons);
}

TEST_F(GridTest, AHeldButtonRepeatsUntilReleasedOrTheGrabIsLost) {
  Open(100);
  int64_t now = 1000000;
  // The idle repeat reads this clock, so the test decides how much time has passed and does not
  // wait. The clock refers to now, a local variable, and TearDown replaces it.
  zem::ui::SetClock([&now] { return QDateTime::fromMSecsSinceEpoch(now); });
  TNCToolButton* next = grid->GetNavigationButton(3);
  ASSERT_NE(next, nullptr);
  auto* strip = static_cast<zem::ui::Window*>(grid->NavigationStrip());
  QPoint inside = next->GetRect().center();

  grid->EvNcLButtonDown(inside);
  ASSERT_EQ(grid->GetPressedButton(), next);
  Deliver();
  // The press only posts its command; the record moves when the events are delivered.
  EXPECT_EQ(source->GetRecNo(), 2);
  EXPECT_EQ(strip->Timers().Interval(TToolButton::kRepeatTimer), 400);
  // The timer handler is called by hand. The interval shrinks with the repeats: 400 ms after the
  // press, 200 after the first repeat and 40 after six.
  grid->EvTimer(TToolButton::kRepeatTimer);
  EXPECT_EQ(strip->Timers().Interval(TToolButton::kRepeatTimer), 200);
  for (int i = 0; i < 5; ++i) grid->EvTimer(TToolButton::kRepeatTimer);
  EXPECT_EQ(strip->Timers().Interval(TToolButton::kRepeatTimer), 40);
  Deliver();
  // Record 1, one step for the press and one for each of the six timer calls.
  EXPECT_EQ(source->GetRecNo(), 8);
  // The idle repeat begins 450 ms after the press, then every 50 ms.
  now += 400;
  // 400 ms after the press is too early, so the record stays. At 510 ms one step is due, and 30 ms
  // later the next one is not.
  EXPECT_TRUE(grid->IdleAction());
  Deliver();
  EXPECT_EQ(source->GetRecNo(), 8);
  now += 110;
  EXPECT_TRUE(grid->IdleAction());
  Deliver();
  EXPECT_EQ(source->GetRecNo(), 9);
  now += 30;
  grid->IdleAction();
  Deliver();
  EXPECT_EQ(source->GetRecNo(), 9);

  grid->EvNcLButtonUp(inside);
  EXPECT_EQ(grid->GetPressedButton(), nullptr);
  EXPECT_FALSE(strip->Timers().IsRunning(TToolButton::kRepeatTimer));
  now += 1000;
  // false tells that no button is held and nothing is left to repeat.
  EXPECT_FALSE(grid->IdleAction());
  Deliver();
  EXPECT_EQ(source->GetRecNo(), 9);

  // Held again; another window takes the mouse.
  grid->EvNcLButtonDown(inside);
  Deliver();
  EXPECT_EQ(source->GetRecNo(), 10);
  QWidget other(host.get());
  other.show();
  other.grabMouse();
  now += 1000;
  // A second has passed, yet no step follows: the idle call notices that the mouse now belongs to
  // another window, and lets the button go instead of repeating it.
  EXPECT_FALSE(grid->IdleAction());
  other.releaseMouse();
  EXPECT_EQ(grid->GetPressedButton(), nullptr);
  EXPECT_FALSE(strip->Timers().IsRunning(TToolButton::kRepeatTimer));
  Deliver();
  EXPECT_EQ(source->GetRecNo(), 10);
}

// ---- Another station on the grid's table (a separate process) ----

// ZAHLEN.DAT with "a", "t2" .. "t30", written by the other station; the grid
// shows five rows and half of one more.
class GridStationTest : public test::SharedTableTest {
 protected:
  void SetUp() override {
    SharedTableTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this has to stop here
    // before relation and other are used.
    if (HasFatalFailure()) return;
    SetDisplayResolution(96, 96);
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.caption + ": " + r.text);
      return zem::ui::IDOK;
    });
    // The other station's table already holds "a" as record 1, so the numbers in the texts agree
    // with the record numbers.
    for (int i = 2; i <= 30; ++i)
      ASSERT_EQ(other.Ask("append 1 t" + std::to_string(i)).substr(0, 1), "0");
    source = std::make_unique<TZemDataSource>(uint8_t(relation));
    form = std::make_unique<TMultiMask>(source.get());
    form->SetDataSource(source.get());
    host = std::make_unique<StatusHost>();
    host->resize(800, 900);
    grid = new TBrowseDlg(host.get(), kMaskTemplate, "", source.get(), form.get(), false);
    grid->setGeometry(0, 0, 700, 300);
    host->show();
    grid->Create();
    grid->show();
    int frame = grid->height() - grid->GridClientRect().height();
    grid->resize(grid->width(), frame + grid->HeaderHeightPixels() + 5 * grid->RowHeightPixels() +
                                    grid->RowHeightPixels() / 2);
    grid->SetActive(true);
  }
  void TearDown() override {
    // The same order as in GridTest; the base class comes last because the source works on its
    // relation.
    delete grid;
    host.reset();
    form.reset();
    source.reset();
    zem::ui::SetMessageBoxResponder({});
    SetDisplayResolution(0, 0);
    SharedTableTest::TearDown();
  }
  // The line's text, and the record's text as this station reads it now.
  std::string LineText(int row) {
    const TBrowserLine* line = grid->GetLine(row);
    if (!line) return "<none>";
    for (int i = 0; i < grid->RowPage()->Count; ++i)
      if (auto* f = dynamic_cast<TMaskField*>(grid->RowPage()->ElementAt(i));
          f && f->ColumnName && std::strcmp(f->ColumnName, "Text") == 0)
        return Trimmed(line->Texts.at(size_t(i)));
    return "<no column>";
  }
  // Reads through a new cursor each time, so the result is the present state of the table and not
  // what the grid has buffered.
  std::string Stored(int32_t record) {
    int8_t c = ZemTableCreate(relation);
    char text[256] = "";
    if (ZemTableSetRecNo(c, record) >= 0) ZemTableGetStr(c, "Text", text, 255);
    ZemTableDelete(c);
    return Trimmed(text);
  }
  // The grid is in record order here, so the lines must carry consecutive numbers beginning with
  // that of the first line.
  void ExpectRowsAsStored() {
    int32_t first = grid->GetLine(0) ? grid->GetLine(0)->Record : 0;
    ASSERT_GT(first, 0);
    for (int i = 0; i < grid->GetLineCount(); ++i) {
      EXPECT_EQ(grid->GetLine(i)->Record, first + i) << i;
      EXPECT_EQ(LineText(i), Stored(first + i)) << i;
    }
    EXPECT_EQ(grid->GetLine(grid->GetCurrentRow())->Record, source->GetRecNo());
  }

  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TMultiMask> form;
  std::unique_ptr<test::StatusHost> host;
  TBrowseDlg* grid = nullptr;
  std::vector<std::string> boxes;
};

TEST_F(GridStationTest, RowsShowAnotherStationsChangesAndDeletionsAfterAScroll) {
  ASSERT_EQ(grid->GetLineCount(), 6);
  for (int i = 0; i < 12; ++i) grid->GotoRecord(kMoveNext);
  ASSERT_EQ(source->GetRecNo(), 13);
  // Twelve steps lead from record 1 to 13. With 13 in the last of the 5 full rows, the first line
  // is 9, so records 2 and 3 are out of view.
  ASSERT_EQ(grid->GetLine(0)->Record, 9);
  // Out of view: record 3 changes; record 2 goes, the last record (30)
  // takes its number.
  ASSERT_EQ(other.Ask("goto 1 3").substr(0, 1), "0");
  ASSERT_EQ(other.Ask("update 1 neu"), "0");
  ASSERT_EQ(other.Ask("erase 1 2").substr(0, 1), "0");
  for (int i = 0; i < 12; ++i) grid->GotoRecord(kMovePrevious);
  ASSERT_EQ(source->GetRecNo(), 1);
  // Record 2 now holds "t30", moved there from the end. A line buffered before the scroll would
  // still show "t2".
  ExpectRowsAsStored();
  EXPECT_EQ(LineText(1), "t30");
  EXPECT_EQ(LineText(2), "neu");

  // A shown record goes: the record that takes its number shows once the
  // network clock has the change replayed and the grid refreshed, and
  // scrolling to the end shows no record past the last.
  ASSERT_EQ(other.Ask("erase 1 4").substr(0, 1), "0");
  // Until the change is replayed the grid keeps showing the old text. The erase has put the last
  // record, now number 29, in place of 4, and 28 records remain.
  EXPECT_EQ(LineText(3), "t4");
  ZemRegisterModifications();
  EXPECT_TRUE(source->RefreshIfDirty());
  ExpectRowsAsStored();
  EXPECT_EQ(LineText(3), "t29");
  // More steps than there are records, so the last ones run against the end of the table.
  for (int i = 0; i < 40; ++i) grid->GotoRecord(kMoveNext);
  EXPECT_EQ(source->GetRecNo(), 28);
  ExpectRowsAsStored();
  EXPECT_EQ(grid->GetLine(grid->GetLineCount() - 1)->Record, 28);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// ---- The sub-form control ----

// A record view that shows its page's elements where they stand.
class OuterView : public test::PlainView {
 public:
  using PlainView::PlainView;
  // Takes the window down here, while the tests' form and source still exist; TearDown deletes the
  // view before both.
  ~OuterView() override { Destroy(); }
};

class SubFormControlTest : public GridTest {
 protected:
  // A form over KUNDEN with an input field, the sub-form element and another
  // input field; the sub-form shows tableName.
  void Build(const char* tableName, int16_t options, int16_t outerRights) {
    // Without a grid of its own: the tests use the one that the sub-form control creates. The
    // inherited grid stays null.
    Open(10, false);
    outerForm = std::make_unique<TZemMask>(1, nullptr);
    TRect first{10, 10, 300, 60};
    outerForm->InsertElement(0, -1, new TInputField(nullptr, 1, ikText, first, "Name"));
    auto* field = new TConnectionField(nullptr, 10, 100, 1500, 800, options, tableName);
    outerForm->InsertElement(0, -1, field);
    TRect last{10, 900, 300, 950};
    outerForm->InsertElement(0, -1, new TInputField(nullptr, 1, ikText, last, "Stufe"));
    outerForm->SetDataSource(source.get());
    // A connection to another table brings a source of its own. If there is none, as for the same
    // table, the sub-form works on the outer source.
    field->SetSubForm(
        new TMultiMask(field->GetSubFormSource() ? field->GetSubFormSource() : source.get()));
    field->AttachDataSource();
    connection = field;
    outer = new OuterView(host.get(), source.get(), outerForm.get());
    outer->setGeometry(0, 0, 760, 600);
    outer->SetAccessRights(outerRights);
    outer->Create();
    outer->show();
    outer->SetActive(true);
    // Null if the view made no such control, so the tests check it before they rely on it.
    control = dynamic_cast<TMaskBrowser*>(outer->FindControlOfElement(field));
  }
  void TearDown() override {
    // The view goes before the form it shows, then the base fixture takes down the source. The
    // second table is closed last, after the elements that may have it open.
    delete outer;
    outer = nullptr;
    outerForm.reset();
    GridTest::TearDown();
    if (posten > 0) ZemRltnClose(posten);
  }

  std::unique_ptr<TZemMask> outerForm;
  OuterView* outer = nullptr;
  TConnectionField* connection = nullptr;
  TMaskBrowser* control = nullptr;
  int8_t posten = 0;
};

TEST_F(SubFormControlTest, AnElementWithoutRightsStillMoves) {
  Build("#", cfHeader | cfNavigation | cfRowIndicator, -1);
  ASSERT_NE(control, nullptr);
  TBrowseDlg* inner = control->GetBrowseDlg();
  ASSERT_NE(inner, nullptr);
  // The outer view has all rights with -1, but the element's options grant none for new records,
  // editing or deleting. Moving is always left.
  EXPECT_EQ(inner->GetAccessRights(), arMove);
  EXPECT_EQ(inner->GetDisplayFlags(), bfHeader | bfNavigation | bfIndicator);
  // With "#" the sub-form shares the outer view's cursor, so moving in the grid also moves the
  // outer record.
  EXPECT_EQ(control->GetTableHandle(), source->GetTableHandle());
  EXPECT_EQ(inner->GotoRecord(kMoveNext), 2);
  EXPECT_EQ(inner->GetCurrentRow(), 1);
  EXPECT_EQ(control->Invoke(230, 1, nullptr), -3);
  // Macros that address the control move its grid (BottomOfTable).
  EXPECT_EQ(control->Invoke(230, 45, nullptr), 0);
  EXPECT_EQ(inner->GetDataSource()->GetRecNo(), 10);
  EXPECT_STREQ(control->GetClassName(), "x&qMaskBrowser");
}

TEST_F(SubFormControlTest, AnOwnTableSubFormNeverGetsMoreRightsThanTheOuterView) {
  Build("#", cfNewRecords | cfEditing | cfDeleting, arMove | arEdit);
  TBrowseDlg* inner = control->GetBrowseDlg();
  // The element would allow new records and deleting too, but the outer view grants only moving
  // and editing, so only what both permit remains.
  EXPECT_EQ(inner->GetAccessRights(), arMove | arEdit);
  outer->SetAccessRights(arMove);
  EXPECT_EQ(inner->GetAccessRights(), arMove);
  outer->SetAccessRights(-1);
  // With -1 the outer view limits nothing, and the element's three options apply in full. Changes
  // of the outer rights reach the grid that already exists.
  EXPECT_EQ(inner->GetAccessRights(), arMove | arEdit | arNew | arDelete);
  // Its modes do not follow the outer view's.
  control->SetMode(kStateEdit);
  EXPECT_EQ(inner->EditMode, 0);
  EXPECT_EQ(inner->AppendMode, 0);
}

TEST_F(SubFormControlTest, AnOwnTableGridLeavesTheOuterRecordPendingWhenItGoes) {
  Build("#", 0, -1);
  ASSERT_EQ(source->Edit(), 0);
  // The grid shares the outer source. Posting or cancelling as it closes would end an edit that
  // belongs to the outer view.
  outer->DestroyControls();
  EXPECT_EQ(source->GetState(), kStateEdit);
  source->Cancel();
}

TEST_F(SubFormControlTest, AnotherTableFollowsTheOuterMode) {
  posten = CreateTable(dir.File("POSTEN.DAT"), {{1, "Text", 20}});
  ASSERT_GT(posten, 0);
  Build("POSTEN", cfNewRecords | cfEditing, -1);
  ASSERT_NE(control, nullptr);
  TBrowseDlg* inner = control->GetBrowseDlg();
  EXPECT_EQ(inner->GetAccessRights(), arMove | arEdit | arNew);
  control->SetMode(kStateEdit);
  // The outer edit mode switches on both modes here, since the element grants editing as well as
  // new records. Back in browse mode the grid stops editing.
  EXPECT_EQ(inner->EditMode, 1);
  EXPECT_EQ(inner->AppendMode, 1);
  control->SetMode(kStateBrowse);
  EXPECT_EQ(inner->EditMode, 0);
}

// Attaching the element again replaces its linked source: the grid that shows
// it follows to the new one and never touches the old one after it went.
TEST_F(SubFormControlTest, AttachingTheElementAgainMovesTheGridToTheNewSource) {
  posten = CreateTable(dir.File("POSTEN.DAT"), {{1, "Text", 20}});
  ASSERT_GT(posten, 0);
  Build("POSTEN", cfNewRecords | cfEditing | cfHeader, -1);
  ASSERT_NE(control, nullptr);
  TBrowseDlg* inner = control->GetBrowseDlg();
  // Build has already attached the element once, so even the first round replaces a source that
  // the grid is using.
  for (int round = 0; round < 2; ++round) {
    connection->AttachDataSource();
    ASSERT_NE(connection->GetSubFormSource(), nullptr);
    EXPECT_EQ(inner->GetDataSource(), connection->GetSubFormSource());
    // The grid hears the new source's notifications.
    EXPECT_TRUE(connection->GetSubFormSource()->HasView(&inner->DataView));
    EXPECT_EQ(control->GetTableHandle(), connection->GetSubFormSource()->GetTableHandle());
    // Reads, moves and paints through the new source; a pointer to the old one kept anywhere in
    // the grid would be used here.
    inner->Refresh();
    inner->GotoRecord(kMoveNext);
    inner->repaint();
    Deliver();
  }
  // Mode changes and the taking down of the controls reach for the grid's source too, so they are
  // run after the last exchange.
  control->SetMode(kStateEdit);
  control->SetMode(kStateBrowse);
  outer->DestroyControls();
}

TEST_F(SubFormControlTest, F6InsideTheGridMovesToTheNextControlOfTheOuterForm) {
  Build("#", cfHeader, -1);
  TMaskPage* page = outerForm->PageAt(0);
  ASSERT_TRUE(outer->ChangeCurrentElement(connection));
  TBrowseDlg* inner = control->GetBrowseDlg();
  QTest::keyClick(inner, Qt::Key_F6);
  // The change of control is posted by the grid and takes place only when the events are
  // delivered.
  Deliver();
  // The sub-form is element 1 of the page. F6 leads on to the input field for Stufe, element 2,
  // and with Ctrl back to the one for Name, element 0.
  EXPECT_EQ(outer->GetCurrentElement(), page->ElementAt(2));
  ASSERT_TRUE(outer->ChangeCurrentElement(connection));
  QTest::keyClick(inner, Qt::Key_F6, Qt::ControlModifier);
  Deliver();
  EXPECT_EQ(outer->GetCurrentElement(), page->ElementAt(0));
}

}  // namespace
}  // namespace cvn
