// The print preview with its spooler: paging forwards and backwards (which
// runs the print again), the last page, beeps where a command cannot go,
// zooming, closing the preview while a page waits, and the progress of a
// jump, which the close stops too.
#include "runtime/reports/win/spoolwnd.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QScrollArea>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/krlib/win/krstatus.h"
#include "runtime/reports/win/spooler.h"
#include "uitest.h"

namespace cvn {
namespace {

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallReportPrintServices();
    client = new TkrMdiClient;
    // The preview's window type with its one status pane, as the program has it.
    client->Templates().Insert(new TWndTemplate(kPrintPreviewWindowType, 0, 0, 0, 0, "Seite 99|"));
    frame = std::make_unique<TkrMdiFrame>("Rahmen", 0, client);
    frame->resize(800, 600);
    frame->show();
    test::ProcessEventsFor(10);
    zem::ui::SetBeepHook([this](int) { beeps++; });
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return zem::ui::IDOK;
    });
  }
  void TearDown() override {
    if (client->CurrentSpooler()) client->EndSpooler();
    frame.reset();
    zem::ui::SetBeepHook({});
    zem::ui::SetMessageBoxResponder({});
    SetPrintServices(nullptr);
    zem::ui::ProgramResources().Clear();
  }

  TSpoolWnd* Preview() const { return dynamic_cast<TSpoolWnd*>(client->PreviewWindow()); }

  // Prints `pages` pages ("Seite n" at the top) as report printing does:
  // again while the spooler asks for another run. Each wait for an answer
  // calls the next step with the page shown. Answers the last run's result.
  int16_t Print(int pages, std::deque<std::function<void(TSpoolWnd&)>> steps) {
    TSpooler* spooler = client->StartSpooler(2, "Liste", nullptr, 0);
    EXPECT_NE(spooler, nullptr);
    if (!spooler) return -1;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      TSpoolWnd* preview = Preview();
      if (!preview || preview->Page()->State() != TSpoolPage::kWaiting) return;
      shown.push_back(preview->Page()->PageNumber());
      auto* pane = dynamic_cast<zem::ui::TextGadget*>(client->GetStatusBar()->GadgetAt(0));
      statusTexts.push_back(pane ? pane->Text() : "");
      if (steps.empty()) {
        preview->Page()->Cancel();
        return;
      }
      auto step = steps.front();
      steps.pop_front();
      step(*preview);
    });
    poll.start();
    int16_t result = 0;
    EXPECT_TRUE(test::RunWithTimeout(
        [&] {
          do {
            runs++;
            spooler->SetMapping(0);
            result = int16_t(spooler->StartDoc());
            for (int page = 1; page <= pages && result >= 0; ++page) {
              spooler->StartPage();
              if (TSgmlContext* context = spooler->GetContext()) {
                context->AddFormat(new TkrFormat);
                context->BeginPage();
                std::string text = "Seite " + std::to_string(page);
                context->DrawAlignedText(100, 100, 1500, 300, 0, 0, 0, text.c_str());
                context->EndPage();
              }
              drawn.push_back(page);
              result = spooler->EndPage(page == pages ? 1 : 0);
              if (afterPage) afterPage(page);
            }
            spooler->EndDoc();
          } while (result == -3 && spooler->Restart);
        },
        10000));
    return result;
  }

  TkrMdiClient* client = nullptr;
  std::unique_ptr<TkrMdiFrame> frame;
  int beeps = 0;
  int runs = 0;
  std::vector<std::string> boxes;
  std::vector<int> shown, drawn;
  std::vector<std::string> statusTexts;
  // Called after each page the print ends.
  std::function<void(int)> afterPage;

  std::string StatusText() const {
    auto* pane = dynamic_cast<zem::ui::TextGadget*>(client->GetStatusBar()->GadgetAt(0));
    return pane ? pane->Text() : "";
  }
};

TEST_F(PreviewTest, PagingRunsTheReportAgainWhereNeeded) {
  std::vector<int> second;
  bool inked = false;
  int16_t result = Print(3, {[&](TSpoolWnd& w) {
                               // The page shows what was drawn on it.
                               QImage image = w.Page()->grab().toImage();
                               for (int y = 0; y < image.height() && !inked; ++y)
                                 for (int x = 0; x < image.width() && !inked; ++x)
                                   inked = qGray(image.pixel(x, y)) < 100 && x > 2 && y > 2 &&
                                           x < image.width() - 3 && y < image.height() - 3;
                               // Backwards on page 1 only beeps.
                               w.EvCommand(kCmPreviousPage);
                               w.EvCommand(kCmFirstPage);
                               EXPECT_EQ(w.Page()->State(), TSpoolPage::kWaiting);
                               w.EvCommand(kCmNextPage);
                             },
                             [&](TSpoolWnd& w) {
                               // A second page while one waits answers at once.
                               EXPECT_EQ(w.Page()->ShowPage(nullptr, 9, false), 0);
                               w.EvCommand(kCmPreviousPage);
                             },
                             [&](TSpoolWnd& w) { w.EvCommand(kCmLastPage); },
                             [&](TSpoolWnd& w) {
                               EXPECT_TRUE(w.Page()->IsLastPage());
                               w.EvCommand(kCmNextPage);
                               w.EvCommand(kCmLastPage);
                               EXPECT_EQ(w.Page()->State(), TSpoolPage::kWaiting);
                               w.EvCommand(kCmFirstPage);
                             },
                             [&](TSpoolWnd& w) { w.Page()->Answer(kPageNext); },
                             [&](TSpoolWnd& w) { w.Page()->Answer(kPageNext); },
                             [&](TSpoolWnd& w) { w.Page()->Answer(kPageNext); }});
  EXPECT_TRUE(inked);
  // Page 2 back to 1 runs the print again; "last" draws page 2 and drops it;
  // "first" from page 3 runs it a third time.
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 1, 3, 1, 2, 3}));
  // The status bar names the page shown.
  EXPECT_EQ(statusTexts, (std::vector<std::string>{"Seite 1", "Seite 2", "Seite 1", "Seite 3",
                                                   "Seite 1", "Seite 2", "Seite 3"}));
  EXPECT_EQ(drawn, (std::vector<int>{1, 2, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(beeps, 4);
  // After the last page the run ends normally.
  EXPECT_EQ(result, 0);
  client->EndSpooler();
  EXPECT_EQ(client->PreviewWindow(), nullptr);
}

TEST_F(PreviewTest, ClosingWhileAPageWaitsStopsTheRun) {
  QPointer<TSpoolWnd> window;
  int16_t result = Print(3, {[&](TSpoolWnd& w) {
                           window = &w;
                           // The frame may not close the waiting preview.
                           EXPECT_FALSE(w.CanClose());
                           w.EvCommand(kCmClosePreview);
                         }});
  EXPECT_EQ(result, -3);
  EXPECT_EQ(drawn, (std::vector<int>{1}));
  ASSERT_FALSE(window.isNull());
  EXPECT_EQ(window->Page()->State(), TSpoolPage::kEnded);
  // Once cancelled, every page answers at once.
  EXPECT_EQ(window->Page()->ShowPage(nullptr, 2, false), 0);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Beenden Sie zuerst die Druckvorschau."}));
  client->EndSpooler();
  test::ProcessEventsFor(20);
  EXPECT_TRUE(window.isNull());
}

// The jump to the last page makes the pages before it without showing
// them: the status bar and the page name each page being made, and the last
// page is shown as usual.
TEST_F(PreviewTest, AJumpShowsThePageBeingMade) {
  std::vector<std::string> made;
  afterPage = [&](int page) {
    if (page == 1 || page == 6) return;
    made.push_back(StatusText());
    EXPECT_EQ(Preview()->Page()->PageInMaking(), page);
  };
  int16_t result = Print(6, {[&](TSpoolWnd& w) { w.EvCommand(kCmLastPage); },
                             [&](TSpoolWnd& w) {
                               EXPECT_EQ(w.Page()->PageInMaking(), 0);
                               w.EvCommand(kCmClosePreview);
                             }});
  EXPECT_EQ(made, (std::vector<std::string>{"Seite 2 wird erstellt", "Seite 3 wird erstellt",
                                            "Seite 4 wird erstellt", "Seite 5 wird erstellt"}));
  EXPECT_EQ(shown, (std::vector<int>{1, 6}));
  EXPECT_EQ(statusTexts, (std::vector<std::string>{"Seite 1", "Seite 6"}));
  EXPECT_EQ(result, -3);
}

// Closing the preview during a jump stops the run at the page being made;
// the window closes when the run has ended.
TEST_F(PreviewTest, ClosingDuringAJumpStopsTheRun) {
  QPointer<TSpoolWnd> window;
  afterPage = [&](int page) {
    // The user's close waits among the events until the run lets them in.
    if (page == 3)
      QMetaObject::invokeMethod(
          Preview(), [this] { Preview()->EvCommand(kCmClosePreview); }, Qt::QueuedConnection);
  };
  int16_t result = Print(20, {[&](TSpoolWnd& w) {
                           window = &w;
                           w.EvCommand(kCmLastPage);
                         }});
  EXPECT_EQ(result, -3);
  EXPECT_EQ(drawn, (std::vector<int>{1, 2, 3, 4}));
  ASSERT_FALSE(window.isNull());
  EXPECT_EQ(window->Page()->State(), TSpoolPage::kEnded);
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  client->EndSpooler();
  test::ProcessEventsFor(20);
  EXPECT_TRUE(window.isNull());
}

TEST_F(PreviewTest, Zooming) {
  Print(1, {[&](TSpoolWnd& w) {
          TSpoolPage& page = *w.Page();
          EXPECT_TRUE(w.IsZoomChecked(kCmFitWidth));
          zem::ui::CommandEnabler fitWidth(kCmFitWidth), zoom100(kCmZoom100);
          w.EvCommandEnable(fitWidth);
          w.EvCommandEnable(zoom100);
          EXPECT_FALSE(fitWidth.Enabled());
          EXPECT_EQ(fitWidth.Check(), 1);
          EXPECT_TRUE(zoom100.Enabled());
          EXPECT_EQ(zoom100.Check(), 0);
          // Fit width keeps the paper's proportions.
          EXPECT_NEAR(double(page.height()) / page.width(),
                      double(page.PaperHeight()) / page.PaperWidth(), 0.01);
          w.EvCommand(kCmZoom100);
          EXPECT_EQ(page.Zoom(), 100);
          EXPECT_TRUE(w.IsZoomChecked(kCmZoom100));
          EXPECT_FALSE(w.IsZoomChecked(kCmFitWidth));
          w.EvCommand(kCmZoomIn);
          EXPECT_EQ(beeps, 1);
          EXPECT_EQ(page.Zoom(), 100);
          // Zoom out takes the largest preset below, zoom in the smallest above.
          const int full = page.height();
          w.EvCommand(kCmZoomOut);
          EXPECT_LT(page.height(), full);
          for (int16_t preset : {-2, -1, 25, 50, 100}) {
            const int h = page.SizeForZoom(preset).height();
            if (h < full) EXPECT_LE(h, page.height()) << preset;
          }
          w.EvCommand(kCmZoom25);
          const int small = page.height();
          w.EvCommand(kCmZoomIn);
          EXPECT_GT(page.height(), small);
          for (int16_t preset : {-2, -1, 25, 50, 100}) {
            const int h = page.SizeForZoom(preset).height();
            if (h > small) EXPECT_GE(h, page.height()) << preset;
          }
          EXPECT_EQ(beeps, 1);
          w.EvCommand(kCmFitHeight);
          EXPECT_LE(page.height(), w.Scroller()->viewport()->height());
          w.Page()->Answer(kPageNext);
        }});
}

}  // namespace
}  // namespace cvn
