// Multi-page frames and wizards offscreen: page switching and its history,
// the title, the keys of a page, help, finishing and cancelling. Every modal
// run is driven from a timer and ends within its time-out.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "runtime/krlib/win/krbmpbtn.h"
#include "runtime/krlib/win/krwizard.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::RunWithTimeout;

// Six small page templates 12800 .. 12805, each with one edit (id 100).
zem::ui::ResourceModule& WizardModule() {
  // Built at the first call and kept until the program ends, so the frames and pages can hold its
  // address. All tests share it and must leave it unchanged.
  static zem::ui::ResourceModule module = [] {
    zem::ui::ResourceModule m;
    for (int k = 0; k < 6; ++k) {
      zem::ui::DialogTemplate t;
      t.cx = 20;
      t.cy = 10;
      zem::ui::DialogItem edit;
      edit.kind = zem::ui::DialogItem::Kind::Edit;
      edit.id = 100;
      edit.x = 2;
      edit.y = 2;
      edit.cx = 14;
      edit.cy = 6;
      t.items.push_back(edit);
      m.AddDialog(12800 + k, t);
    }
    // The picture's width matters to the layout test: placed at x 15 it ends at 115, and the
    // template's edit has to start at 130 or later.
    QImage picture(100, 200, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    m.AddBitmap(12800, picture);
    return m;
  }();
  return module;
}

class Wizard : public TAssistentWnd {
 public:
  // At most six pages may be asked for, since there are six captions and six templates. Fewer
  // pages bring the last page closer, for the tests of finishing.
  explicit Wizard(int pages = 6) : TAssistentWnd(nullptr, "Import-Pfadfinder", &WizardModule()) {
    // The fifth caption is split into two literals because a hex escape takes every hex digit that
    // follows. Written in one piece, the f and e after \xFC would become part of the character's
    // number.
    static const char* const kCaptions[] = {"Quelle",
                                            "Spalten zuweisen",
                                            "Ziel",
                                            "Optionen",
                                            "Pr\xFC"
                                            "fen",
                                            "Fertig"};
    for (int k = 0; k < pages; ++k) {
      auto* page = new TAssistentDlg(this, 12800 + k, 12800, uint16_t(12800 + k), &WizardModule());
      AddPage(page, kCaptions[k]);
    }
    ShowHelpButtons(true);
  }
  // A test sets the rule to choose the page after the current one. Without a rule the base class
  // decides.
  int16_t GetNextPage() override {
    return rule ? rule(GetCurrentPage()) : TAssistentWnd::GetNextPage();
  }
  bool CanFinish() override {
    // Counted before the answer is given, so refused requests count as well and a test can tell
    // that the question was never asked.
    ++finishAsked;
    return finish;
  }
  // The base is not called, so a request ends here and only its context number is kept, in the
  // order of arrival.
  void EvHelp(zem::ui::HelpInfo& info) override { helps.push_back(info.dwContextId); }
  // The cast holds because the constructor adds pages of this class only.
  TAssistentDlg* Page(int i) const { return static_cast<TAssistentDlg*>(GetPage(i)); }

  std::function<int16_t(int16_t)> rule;
  bool finish = true;
  int finishAsked = 0;
  std::vector<uint32_t> helps;
};

// Runs the frame modally; steps run one after another once it shows.
int RunModal(TMultiDlg& frame, std::function<void()> steps) {
  // The -1 remains when the run does not come back with a result of its own.
  int result = -1;
  // Queued before Execute starts, so the steps run inside the modal loop. They have to close the
  // frame themselves, by cancelling or finishing. Otherwise the run lasts until the limit of 10000
  // and the expectation fails.
  QTimer::singleShot(0, [&] { steps(); });
  EXPECT_TRUE(RunWithTimeout([&] { result = frame.Execute(); }, 10000));
  return result;
}

TEST(WizardTest, BackReturnsAlongTheHistoryAndTheBackButtonIsOffOnlyOnTheFirstPage) {
  Wizard wizard;
  // The rule skips page 2, so the path is 0, 1, 3. Going back from 3 must lead to 1, which tells a
  // real history from simply counting down.
  wizard.rule = [](int16_t current) -> int16_t { return current == 1 ? 3 : current + 1; };
  int result = RunModal(wizard, [&] {
    EXPECT_EQ(wizard.GetCurrentPage(), 0);
    EXPECT_FALSE(wizard.Page(0)->BackButton()->isEnabled());
    EXPECT_EQ(wizard.GetCaption(), "Import-Pfadfinder: Quelle");
    wizard.EvCommand(kIdWizardNext);
    EXPECT_EQ(wizard.GetCaption(), "Import-Pfadfinder: Spalten zuweisen");
    wizard.EvCommand(kIdWizardNext);
    EXPECT_EQ(wizard.GetCurrentPage(), 3);
    EXPECT_TRUE(wizard.Page(3)->BackButton()->isEnabled());
    EXPECT_EQ(wizard.GetCaption(), "Import-Pfadfinder: Optionen");
    wizard.EvCommand(kIdWizardBack);
    EXPECT_EQ(wizard.GetCurrentPage(), 1);
    EXPECT_TRUE(wizard.Page(1)->BackButton()->isEnabled());
    wizard.EvCommand(kIdWizardBack);
    EXPECT_EQ(wizard.GetCurrentPage(), 0);
    // Two steps forward stored pages 0 and 1, and two steps back took them out again. A top of -1
    // is the empty history.
    EXPECT_EQ(wizard.GetHistoryTop(), -1);
    wizard.EvCommand(kIdWizardBack);  // nothing left to go back to
    EXPECT_EQ(wizard.GetCurrentPage(), 0);
    // Only the current page is shown. A page that was left is hidden and disabled too, so it
    // cannot take keys.
    EXPECT_TRUE(wizard.Page(0)->isVisible());
    EXPECT_FALSE(wizard.Page(1)->isVisible());
    EXPECT_FALSE(wizard.Page(1)->isEnabled());
    wizard.EvCommand(kIdWizardCancel);
  });
  EXPECT_EQ(result, zem::ui::kIdCancel);
  // Cancelling does not go through the finish test.
  EXPECT_EQ(wizard.finishAsked, 0);
}

// With two pages, page 1 is the last. Next there asks CanFinish instead of switching: a refusal
// leaves page and frame as they are, and consent closes the frame with OK.
TEST(WizardTest, NextOnTheLastPageAsksTheFinishTest) {
  Wizard wizard(2);
  wizard.finish = false;
  int result = RunModal(wizard, [&] {
    wizard.EvCommand(kIdWizardNext);
    EXPECT_EQ(wizard.GetCurrentPage(), 1);
    wizard.EvCommand(kIdWizardNext);  // refused: stays
    EXPECT_EQ(wizard.finishAsked, 1);
    EXPECT_EQ(wizard.GetCurrentPage(), 1);
    EXPECT_TRUE(wizard.isVisible());
    // The second request comes from a click on the button rather than a direct command, so both
    // ways are seen to reach the same test. The count then stands at 2.
    wizard.finish = true;
    // The page's Next button.
    QTest::mouseClick(wizard.Page(1)->NextButton(), Qt::LeftButton);
  });
  EXPECT_EQ(result, zem::ui::kIdOk);
  EXPECT_EQ(wizard.finishAsked, 2);
}

TEST(WizardTest, KeysOfAPage) {
  Wizard wizard;
  QTextEdit* memo = nullptr;
  int result = RunModal(wizard, [&] {
    auto* edit = static_cast<QLineEdit*>(wizard.Page(0)->Control(100));
    // A failed ASSERT inside the lambda leaves only the lambda, not the test. The modal run would
    // then go on until its time limit.
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);  // Enter in an edit: Next
    EXPECT_EQ(wizard.GetCurrentPage(), 1);
    // The memo is a child of the page, which deletes it. It needs its own show because a child
    // added to a visible parent stays hidden.
    memo = new QTextEdit(wizard.Page(1));
    memo->show();
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Return);  // the multi-line edit keeps Enter
    EXPECT_EQ(wizard.GetCurrentPage(), 1);
    // The Enter made a second, empty paragraph, which the plain text gives as a single line feed.
    EXPECT_EQ(memo->toPlainText(), "\n");
    QTest::keyClick(memo, Qt::Key_Tab, Qt::ControlModifier);  // Ctrl+Tab: Next
    EXPECT_EQ(wizard.GetCurrentPage(), 2);
    // Qt reports Shift+Tab as Key_Backtab, so the way back is sent with that key and both
    // modifiers.
    QTest::keyClick(wizard.Page(2), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(wizard.GetCurrentPage(), 1);
    // Escape ends the run like the Cancel button, hence the result checked below.
    QTest::keyClick(wizard.Page(1), Qt::Key_Escape);
  });
  EXPECT_EQ(result, zem::ui::kIdCancel);
}

TEST(WizardTest, HelpOfTheFirstPageAndOfTheFrame) {
  Wizard wizard;
  RunModal(wizard, [&] {
    EXPECT_TRUE(wizard.Page(0)->HelpButton()->isVisibleTo(wizard.Page(0)));
    // The page was built with the number 12800 and asks for help with 12800 + 10000 = 22800. This
    // request comes first in the list and the frame's second.
    QTest::mouseClick(wizard.Page(0)->HelpButton(), Qt::LeftButton);
    wizard.EvCommand(zem::ui::kIdHelp);
    wizard.EvCommand(kIdWizardCancel);
  });
  // The frame's own request is forwarded with context 0 and filled in by
  // the base; this wizard records what reaches it.
  EXPECT_EQ(wizard.helps, (std::vector<uint32_t>{12800 + 10000, 0}));
}

TEST(WizardTest, LayoutOfAWizardPage) {
  Wizard wizard(1);
  RunModal(wizard, [&] {
    TAssistentDlg* page = wizard.Page(0);
    // Ten characters wide, wider where a text needs it.
    const int w = std::max({WizardButtonWidth(), zem::ui::NeededTextWidth(page->CancelButton()),
                            zem::ui::NeededTextWidth(page->HelpButton())});
    // The gap is a tenth of the button width. With w = 80 it is 8, and Next starts 2 * 88 = 176
    // pixels from the right edge. That leaves 96 pixels beyond it, room for one more button with a
    // gap on either side.
    const int h = WizardButtonHeight(), g = w / 10;
    EXPECT_GE(page->CancelButton()->width(),
              QFontMetrics(page->CancelButton()->font()).horizontalAdvance("Abbrechen"));
    EXPECT_EQ(page->geometry(), wizard.rect());
    EXPECT_EQ(page->NextButton()->geometry(),
              QRect(page->width() - 2 * (w + g), page->height() - h - 7, w, h));
    EXPECT_EQ(page->HelpButton()->x(), 15);
    EXPECT_EQ(page->Picture()->size(), QSize(100, 200));
    EXPECT_EQ(page->Picture()->x(), 15);
    EXPECT_NE(page->Picture()->Bitmap(), nullptr);
    // The template's edit moved right of the picture.
    QWidget* edit = page->Control(100);
    EXPECT_GE(edit->x(), 130);
    // The frame: at least 100 x 100 before the wizard's additions.
    EXPECT_GE(wizard.width(), 100 + 130);
    EXPECT_GE(wizard.height(), 100 + h + 30);
    EXPECT_FALSE(page->BackButton()->isEnabled());
    // Back and Next show their texts, whole inside the buttons.
    EXPECT_EQ(page->BackButton()->text(), "< &Zurueck");
    EXPECT_EQ(page->NextButton()->text(), "&Weiter >");
    for (TBitmapButton* button : {page->BackButton(), page->NextButton()}) {
      ASSERT_NE(button->Bitmap(), nullptr);
      // The text is a copy, so taking out the mnemonic mark leaves the button unchanged. The mark
      // is not drawn and must not count in the width.
      QString shown = button->text().remove(QLatin1Char('&'));
      EXPECT_GE(button->Bitmap()->width(), QFontMetrics(page->font()).horizontalAdvance(shown));
      // Four pixels of the button's width have to stay free beside the drawn text.
      EXPECT_LE(button->Bitmap()->width(), button->width() - 4);
    }
    wizard.EvCommand(kIdWizardCancel);
  });
}

TEST(WizardTest, TheTitleIsCutAtItsLastColon) {
  Wizard wizard(2);
  wizard.Page(0)->ReplaceCaption("Quelle: Datei");
  RunModal(wizard, [&] {
    EXPECT_EQ(wizard.GetCaption(), "Import-Pfadfinder: Quelle: Datei");
    wizard.EvCommand(kIdWizardNext);
    // The old title is cut at its last colon and the new caption is put after it. Since "Quelle:
    // Datei" has a colon of its own, only "Datei" goes and "Quelle" stays in the title.
    EXPECT_EQ(wizard.GetCaption(), "Import-Pfadfinder: Quelle: Spalten zuweisen");
    wizard.EvCommand(kIdWizardCancel);
  });
}

TEST(WizardTest, APageWithoutACaptionIsNamedByItsPlace) {
  Wizard wizard(3);
  // A null caption makes the title count the page from one: index 1 of three pages reads "Schritt
  // 2 von 3".
  wizard.Page(1)->ReplaceCaption(nullptr);
  RunModal(wizard, [&] {
    wizard.EvCommand(kIdWizardNext);
    EXPECT_EQ(wizard.GetCaption(), "Import-Pfadfinder: Schritt 2 von 3");
    wizard.EvCommand(kIdWizardNext);
    EXPECT_EQ(wizard.GetCaption(), "Import-Pfadfinder: Ziel");
    wizard.EvCommand(kIdWizardCancel);
  });
}

TEST(WizardTest, AHistoryDeeperThanTwentyKeepsTheNewestEntries) {
  Wizard wizard(2);
  // The rule swaps between pages 0 and 1, so Next never finishes, not even on the last page.
  wizard.rule = [](int16_t current) -> int16_t { return 1 - current; };
  RunModal(wizard, [&] {
    // Odd steps leave page 0 and even ones page 1. The 25th therefore goes from 0 to 1, the newest
    // entry is 0, and one step back leads there. The top stays at its limit while older entries
    // drop out.
    for (int i = 0; i < 25; ++i) wizard.EvCommand(kIdWizardNext);
    EXPECT_EQ(wizard.GetHistoryTop(), kWizardHistoryDepth - 1);
    EXPECT_EQ(wizard.GetHistory(kWizardHistoryDepth - 1), 0);  // left page 0 last
    wizard.EvCommand(kIdWizardBack);
    EXPECT_EQ(wizard.GetCurrentPage(), 0);
    wizard.EvCommand(kIdWizardCancel);
  });
}

// ---- plain multi-page ----

class Plain : public TMultiDlg {
 public:
  Plain() : TMultiDlg(nullptr, "Seiten", &WizardModule()) {
    for (int k = 0; k < 3; ++k)
      AddPage(new TPageDlg(this, 12800 + k, nullptr, 0, &WizardModule()), "");
  }
};

// Unlike the wizard, a plain frame goes round at both ends: back from page 0 leads to page 2, and
// forward from 2 to 0.
TEST(MultiDlgTest, CtrlTabWrapsAroundAndTheFrameStaysAtLeastHundredSquare) {
  Plain frame;
  EXPECT_EQ(frame.GetPageCount(), 3);
  EXPECT_EQ(frame.GetPage(0)->GetCaption(), nullptr);  // an empty caption is none
  int result = RunModal(frame, [&] {
    EXPECT_EQ(frame.size(), QSize(100, 100));
    EXPECT_EQ(frame.GetCurrentPage(), 0);
    QTest::keyClick(frame.GetPage(0), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(frame.GetCurrentPage(), 2);
    QTest::keyClick(frame.GetPage(2), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(frame.GetCurrentPage(), 0);
    QTest::keyClick(frame.GetPage(0), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(frame.GetCurrentPage(), 1);
    QTest::keyClick(frame.GetPage(1), Qt::Key_Return);  // OK closes with 1
  });
  EXPECT_EQ(result, zem::ui::kIdOk);
}

TEST(MultiDlgTest, MoveRightShiftsWithinTheParent) {
  QWidget parent;
  QWidget child(&parent);
  child.setGeometry(10, 20, 30, 40);
  // The distance is added to the child's x within its parent, 10 + 130 = 140, while y and size
  // stay.
  EXPECT_TRUE(MoveRight(&child, 130));
  EXPECT_EQ(child.geometry(), QRect(140, 20, 30, 40));
  EXPECT_TRUE(MoveRight(&child, 0x1FFFF));  // taken as 16 bits: -1
  // The low 16 bits of 0x1FFFF are 0xFFFF, which is -1 as a signed number, so the child goes from
  // 140 to 139.
  EXPECT_EQ(child.x(), 139);
}

}  // namespace
}  // namespace cvn
