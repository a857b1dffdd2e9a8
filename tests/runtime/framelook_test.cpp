// What a user reads of the main frame over the sample: the tool-bar buttons'
// pictures, tips and status hints, the menu entries' hints, Qt's standard
// texts in German, and the labels and buttons of every dialog (mnemonics
// underlined, texts whole).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QToolTip>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/win/krstatus.h"
#include "runtime/krlib/win/krtoolbar.h"
#include "runtime/krlib/win/krwizard.h"
#include "runtime/shell/zembasew.h"
#include "runtime/tools/tooldlgs.h"
#include "uitest.h"
#include "userframe_fixture.h"

namespace cvn {
namespace {

using test::SampleFrameTest;

std::string Utf8(const QString& text) {
  return text.toStdString();
}

void MoveMouse(QWidget* widget, const QPoint& at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &move);
}

class FrameLookTest : public SampleFrameTest {
 protected:
  void StartOnCustomers() {
    Start();
    base->setActiveSubWindow(base->FindDataWindow("Kunden.Kundenkarte"));
    test::ProcessEventsFor(20);
  }
  std::string Hint() { return base->GetStatusBar()->MessageArea()->Text(); }
};

TEST_F(FrameLookTest, ToolBarButtonsShowTipHintAndAPictureOfTheirOwn) {
  StartOnCustomers();
  TToolbar* bar = base->GetToolbar();
  ASSERT_NE(bar, nullptr);
  std::map<int, QImage> pictures;
  for (int i = 0; i < bar->GadgetCount(); ++i) {
    auto* button = dynamic_cast<TkrButtonGadget*>(bar->GadgetAt(i));
    if (!button) continue;
    QPoint centre = button->Bounds().center();
    MoveMouse(bar, centre);
    EXPECT_FALSE(Hint().empty()) << "no status hint for " << button->Id();
    QHelpEvent help(QEvent::ToolTip, centre, bar->mapToGlobal(centre));
    QCoreApplication::sendEvent(bar, &help);
    EXPECT_FALSE(QToolTip::text().isEmpty()) << "no tip for " << button->Id();
    pictures[button->Id()] = button->Glyph();
  }
  QToolTip::hideText();
  EXPECT_EQ(pictures.size(), 23u);
  // The pointer leaves the bar: the hint goes.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(bar, &leave);
  EXPECT_EQ(Hint(), "");

  // The tip of a command is its hint from the string table; the first button
  // ends the program.
  char tip[256];
  ASSERT_GT(frame->GetHintText(10510, tip, 256, 2), 0);
  EXPECT_STREQ(tip,
               "Eingabe neuer Datens\xE4tze beginnen/abschlie\xDF"
               "en");
  EXPECT_EQ(bar->ToolTipAt(bar->GadgetAt(0)->Bounds().center()), "Programm beenden");

  // Pictures of the icon theme (drawn on a transparent ground, unlike the
  // stand-in tiles), no two commands with the same one.
  for (const auto& [command, picture] : pictures) {
    EXPECT_FALSE(picture.isNull()) << command;
    EXPECT_TRUE(picture.hasAlphaChannel()) << "stand-in picture for " << command;
  }
  for (auto a = pictures.begin(); a != pictures.end(); ++a)
    for (auto b = std::next(a); b != pictures.end(); ++b)
      EXPECT_NE(a->second, b->second) << a->first << " and " << b->first << " look alike";
}

TEST_F(FrameLookTest, MenuEntriesWriteTheirHintIntoTheStatusBar) {
  InstallTableToolDialogs();
  StartOnCustomers();
  QMenu* search = nullptr;
  for (QAction* entry : frame->GetMenu()->Bar()->actions())
    if (entry->menu() && entry->text() == QStringLiteral("&Suchen")) search = entry->menu();
  ASSERT_NE(search, nullptr);
  search->popup(frame->mapToGlobal(QPoint(10, 10)));
  test::ProcessEventsFor(20);
  search->setActiveAction(frame->GetMenu()->FindItem(10522));
  EXPECT_EQ(Hint(),
            "Dialog f\xFCr die sequentielle Suche mit Bedingung \xF6"
            "ffnen");
  // A popup has no hint: the pane is cleared.
  QAction* gotoPopup = nullptr;
  for (QAction* entry : search->actions())
    if (entry->menu()) gotoPopup = entry;
  ASSERT_NE(gotoPopup, nullptr);
  search->setActiveAction(gotoPopup);
  EXPECT_EQ(Hint(), "");
  search->setActiveAction(frame->GetMenu()->FindItem(10516));
  EXPECT_EQ(Hint(), "Markierung des aktuellen Datensatzes setzen/entfernen");
  search->hide();
  test::ProcessEventsFor(20);
  EXPECT_EQ(Hint(), "");
}

TEST(GermanStandardTexts, MessageBoxButtonsSpeakGerman) {
  zem::ui::SetMessageBoxResponder({});
  std::vector<std::string> buttons;
  test::WhenModalShown([&](QWidget* box) {
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
      buttons.push_back(Utf8(button->text().remove(QLatin1Char('&'))));
    static_cast<QDialog*>(box)->reject();
  });
  zem::ui::MessageBoxRequest request;
  request.text = "Datensatz speichern?";
  request.style = zem::ui::MB_YESNOCANCEL | zem::ui::MB_ICONQUESTION;
  int answer = 0;
  EXPECT_TRUE(test::RunWithTimeout([&] { answer = zem::ui::RunMessageBox(request); }, 10000));
  EXPECT_EQ(answer, zem::ui::IDCANCEL);
  EXPECT_EQ(buttons, (std::vector<std::string>{"Ja", "Nein", "Abbrechen"}));
}

// The faults of the labels and buttons that a window shows, one line each: a
// mnemonic shown as "&", a text wider than its box, two texts over each
// other.
std::vector<std::string> TextFaults(QWidget* window) {
  std::vector<std::string> faults;
  auto isText = [](QWidget* w) {
    return !w->isHidden() && !zem::ui::ShownControlText(w).isEmpty() &&
           (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
            qobject_cast<QGroupBox*>(w));
  };
  std::string where = " in \"" + Utf8(window->windowTitle()) + "\"";
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!isText(w) || !w->isVisibleTo(window)) continue;
    std::string text = "\"" + Utf8(zem::ui::ShownControlText(w)) + "\"";
    auto* label = qobject_cast<QLabel*>(w);
    if (label && !label->buddy() && label->text().contains(QLatin1Char('&')))
      faults.push_back("shows its & " + text + where);
    if (int cut = zem::ui::TextWidthShortfall(w))
      faults.push_back("cut by " + std::to_string(cut) + " px " + text + where);
    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other <= w || !isText(other)) continue;
      QRect a = w->geometry(), b = other->geometry();
      if (a.intersects(b) && !a.contains(b) && !b.contains(a))
        faults.push_back("overlaps \"" + Utf8(zem::ui::ShownControlText(other)) + "\": " + text +
                         where);
    }
  }
  return faults;
}

// Walks every dialog: those that the frame's and the data window's commands
// open, then every dialog template of the program on its own. Run at 96 dpi
// and, by a second test run with QT_FONT_DPI=120, at 120 dpi.
TEST_F(FrameLookTest, DialogsShowWholeLabelsWithUnderlinedMnemonics) {
  InstallTableToolDialogs();
  StartOnCustomers();
  SCOPED_TRACE("logical dpi " +
               std::to_string(int(QGuiApplication::primaryScreen()->logicalDotsPerInch())));
  std::vector<std::string> faults;
  std::vector<std::string> seen;
  const int commands[] = {12001, 12009, 10503, 10502, 10522, 10532, 10520,
                          10528, 10515, 10518, 10554, 10553, 12011};
  for (int command : commands) {
    bool opened = false;
    test::WhenModalShown(
        [&](QWidget* modal) {
          opened = true;
          seen.push_back(Utf8(modal->windowTitle()));
          for (const std::string& fault : TextFaults(modal)) faults.push_back(fault);
          // A wizard: each of its pages.
          if (auto* wizard = dynamic_cast<TMultiDlg*>(modal))
            for (int page = 1; page < wizard->GetPageCount(); ++page) {
              wizard->SelectPage(int16_t(page));
              test::ProcessEventsFor(10);
              for (const std::string& fault : TextFaults(modal)) faults.push_back(fault);
            }
          static_cast<QDialog*>(modal)->reject();
        },
        3000);
    EXPECT_TRUE(test::RunWithTimeout([&] { frame->EvCommand(command); }, 15000)) << command;
    test::WaitUntil([&] { return opened; }, 3000);
    test::ProcessEventsFor(20);
    if (!opened) ADD_FAILURE() << "command " << command << " opened no dialog";
  }
  zem::ui::ResourceModule& module = zem::ui::ProgramResources();
  for (const zem::ui::ResourceId& id : module.DialogIds()) {
    zem::ui::Dialog dialog(frame, id);
    dialog.show();
    test::ProcessEventsFor(5);
    for (const std::string& fault : TextFaults(&dialog)) faults.push_back(fault);
    dialog.hide();
  }
  EXPECT_GT(seen.size(), 10u);
  std::string all;
  for (const std::string& fault : faults) all += fault + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
}

}  // namespace
}  // namespace cvn
