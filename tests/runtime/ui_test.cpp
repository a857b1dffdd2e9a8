// The window layer under the offscreen platform: fonts, texts, dialogs,
// clipboard, timers, the MDI frame and posted calls.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/clock.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/menus.h"
#include "platform/ui/resources.h"
#include "platform/ui/textmetrics.h"
#include "platform/ui/uitext.h"
#include "platform/ui/window.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krprocess.h"
#include "uitest.h"

namespace cvn {
namespace {

// Parses name as a pattern, applies the configuration's substitutions and then the defaults, and
// asks for the best match. Both substitutions have to come before FcFontMatch, which expects a
// prepared pattern. The answer is empty when there is no match or the match carries no family.
std::string FontconfigFamily(const char* name) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* value = nullptr;
  // value points into match's own storage, so the text is copied into family before the pattern is
  // destroyed.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
    family = reinterpret_cast<const char*>(value);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

// Layouts must not depend on the machine: the metric-compatible fonts stand
// in for the faces that forms and reports name.
TEST(UiFontTest, FontconfigResolvesTheFormFonts) {
  EXPECT_EQ(FontconfigFamily("Arial"), "Liberation Sans");
  EXPECT_EQ(FontconfigFamily("Courier New"), "Liberation Mono");
  // QFontInfo tells which font is really used; QFont::family() would only repeat the requested
  // name and prove nothing.
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Arial"))).family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Courier New"))).family(),
            QStringLiteral("Liberation Mono"));
}

TEST(UiTextTest, StringTableTextsAreCp1252AndShowInQt) {
  TkrString bodyText(53540);
  EXPECT_STREQ(bodyText.c_str(), "Flie\xDFtext");
  // In CP1252 the sharp s is the single byte DF. A UTF-8 text would hold C3 9F instead, and this
  // search would find nothing.
  EXPECT_NE(std::strchr(bodyText.c_str(), '\xDF'), nullptr);
  QLabel label(zem::ui::ToQString(bodyText.c_str()));
  EXPECT_EQ(label.text(), QStringLiteral(u"Flie\u00DFtext"));
  EXPECT_EQ(zem::ui::FromQString(label.text()), "Flie\xDFtext");
}

TEST(UiTextTest, TextExtentAndEllipsis) {
  QFont font(QStringLiteral("Arial"), 10);
  QPixmap device(200, 50);
  QSize narrow = zem::ui::TextExtent(font, &device, "iii");
  QSize wide = zem::ui::TextExtent(font, &device, "WWW");
  EXPECT_GT(wide.width(), narrow.width());
  EXPECT_GT(narrow.height(), 0);

  // Half of the full width forces a cut, and the text is shortened in place. The limit of 63 is
  // one less than the array, which leaves room for the terminating zero.
  FontTextMeasure measure(font, &device);
  char text[64] = "Kundennummer des Auftraggebers";
  int32_t full = measure.TextWidth(text, int(std::strlen(text)));
  FitTextWithEllipsis(measure, text, 63, full / 2);
  std::string fitted = text;
  // Stops the test here if the text is shorter than the dots: size() - 3 would wrap around to a
  // huge position and substr would throw.
  ASSERT_GE(fitted.size(), 3u);
  EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
  EXPECT_LE(measure.TextWidth(text, int(fitted.size())), full / 2);
  char fits[16] = "Kurz";
  // The limit is the width of the 30-character text above, so the four letters fit and must come
  // back unchanged, without dots.
  FitTextWithEllipsis(measure, fits, 15, full);
  EXPECT_STREQ(fits, "Kurz");
}

TEST(UiDialogTest, FileFilters) {
  // Each description and its pattern become one Qt filter, with the semicolons between patterns
  // turned into spaces. The bar at the end closes the last pair and adds no empty third filter.
  QStringList filters = zem::ui::ConvertFileFilter("Bilder|*.BMP;*.PCX|Alle Dateien|*.*|");
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Bilder (*.BMP *.PCX)"),
                                  QStringLiteral("Alle Dateien (*.*)")}));
  EXPECT_TRUE(zem::ui::ConvertFileFilter("").isEmpty());
}

// The answers are taken in the order they were queued, whichever dialog asks: the file dialog gets
// the path, the folder dialog the refusal, the font dialog the font. The calls below must
// therefore keep the order of the queueing. The queue is emptied first so that an answer left by
// another test cannot shift them.
TEST(UiDialogTest, QueuedAnswers) {
  zem::ui::ClearDialogAnswers();
  zem::ui::DialogAnswer open;
  open.text = "/srv/bilder/b\xE4r.bmp";
  open.filterIndex = 2;
  zem::ui::QueueDialogAnswer(open);
  zem::ui::DialogAnswer cancel;
  cancel.ok = false;
  zem::ui::QueueDialogAnswer(cancel);
  zem::ui::DialogAnswer font;
  font.font.faceName = "Courier New";
  font.font.pointSize = 12;
  font.font.weight = 700;
  zem::ui::QueueDialogAnswer(font);

  zem::ui::FileDialogRequest request{"Bild laden", "Bilder|*.BMP|Alle|*.*|", 1, "", "BMP"};
  std::string path;
  EXPECT_TRUE(zem::ui::ShowOpenFileDialog(nullptr, request, path));
  EXPECT_EQ(path, "/srv/bilder/b\xE4r.bmp");
  // The request is also an output: it went in with filter 1 and comes back with the filter from
  // the answer.
  EXPECT_EQ(request.filterIndex, 2);
  std::string folder = "/srv";
  EXPECT_FALSE(zem::ui::ShowFolderDialog(nullptr, "Ordner", folder));
  // A cancelled dialog leaves the caller's folder as it was.
  EXPECT_EQ(folder, "/srv");
  zem::ui::FontChoice chosen;
  EXPECT_TRUE(zem::ui::ShowFontDialog(nullptr, chosen));
  EXPECT_EQ(chosen.faceName, "Courier New");
  EXPECT_EQ(chosen.weight, 700);
}

// The file dialog's list speaks the program's language whatever the
// desktop's: sizes, dates and type names (the shared MIME database's German
// names) in German.
TEST(UiDialogTest, TheFileListShowsGermanDetails) {
  test::TempDir dir;
  test::WriteFile(dir.File("liste.csv"), "a;b\r\n");
  QFileDialog dialog(nullptr, QString(), QString::fromStdString(dir.path()));
  // Only Qt's own dialog is built from the models that are read below; a native one would not show
  // their texts.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  zem::ui::ShowFileDetailsInProgramLocale(dialog);
  // The test sets no proxy itself, so a null pointer here means the call above did not install
  // one.
  auto* proxy = dialog.proxyModel();
  ASSERT_NE(proxy, nullptr);
  auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
  ASSERT_NE(files, nullptr);
  const QString file = QString::fromStdString(dir.File("liste.csv"));
  // QFileSystemModel reads file details in the background, so the size is 0 at first. The loop
  // runs events in 20 ms steps for about 5 seconds at most. The file holds five bytes, a ; b CR
  // LF, hence "5 Bytes" below.
  for (int waited = 0; waited < 5000 && files->size(files->index(file)) == 0; waited += 20)
    test::ProcessEventsFor(20);
  // The source index is mapped through the proxy, because the German texts are expected from the
  // proxy and not from the file system model. Columns 1, 2 and 3 are size, type and date.
  auto shown = [&](int column) {
    return proxy->mapFromSource(files->index(file, column)).data().toString().toStdString();
  };
  EXPECT_EQ(shown(1), "5 Bytes");
  EXPECT_EQ(shown(2), "CSV-Dokument");
  const QDateTime modified = files->lastModified(files->index(file));
  EXPECT_EQ(shown(3), QLocale(QLocale::German, QLocale::Germany)
                          .toString(modified, QLocale::ShortFormat)
                          .toStdString());
  // The German short format consists of digits and punctuation; a month name or an am/pm mark
  // would bring in small letters.
  EXPECT_EQ(shown(3).find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << shown(3);
}

// A file dialog given no folder starts in the folder of the file the user
// chose last (a file name alone is looked for there), one given a folder in
// that folder; its detail columns are as wide as their texts.
TEST(UiDialogTest, AFileDialogStartsWhereTheUserLastChose) {
  // With no answer queued, the real dialog opens, which the callbacks below need to find.
  zem::ui::ClearDialogAnswers();
  test::TempDir dir;
  test::WriteFile(dir.File("bild.bmp"), "BM");
  std::filesystem::create_directory(dir.File("Unterordner"));
  const QString folder = QDir(QString::fromStdString(dir.path())).absolutePath();
  // Runs a file dialog whose request gives initialPath; act sees the shown
  // dialog and answers it.
  auto run = [](const std::string& initialPath, const std::function<void(QFileDialog&)>& act) {
    // Queued before the dialog call, because that call returns only once the dialog is closed. The
    // callback then runs inside the dialog's own event loop and polls until the dialog is the
    // active modal widget.
    QTimer::singleShot(0, [act] {
      for (int waited = 0; waited < 5000; waited += 20) {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
          act(*dialog);
          return;
        }
        test::ProcessEventsFor(20);
      }
    });
    zem::ui::FileDialogRequest request{"Bild laden", "Alle|*.*|", 1, initialPath, ""};
    std::string path;
    // A cancelled dialog gives an empty string, so callers can tell it from a chosen path.
    return zem::ui::ShowOpenFileDialog(nullptr, request, path) ? path : std::string();
  };
  const std::string chosen = run(dir.File("bild.bmp"), [&](QFileDialog& dialog) {
    dialog.selectFile(folder + QStringLiteral("/bild.bmp"));
    // accept() is protected in QFileDialog but public in QDialog. The cast makes it callable, and
    // since it is virtual, QFileDialog's version still runs and checks the selection.
    static_cast<QDialog&>(dialog).accept();
  });
  EXPECT_EQ(chosen, dir.File("bild.bmp"));

  QString startedIn;
  bool columnsWhole = false;
  // Nothing in this request names a folder, so the dialog can only know it from the choice made in
  // the run before.
  run("", [&](QFileDialog& dialog) {
    startedIn = dialog.directory().absolutePath();
    auto* tree = dialog.findChild<QTreeView*>();
    QAbstractItemView* view = tree;
    // The folder is listed in the background; two rows are expected, the bitmap and the subfolder.
    // Column widths measured before that would not cover the real texts.
    for (int waited = 0; view && waited < 5000 && view->model()->rowCount(view->rootIndex()) < 2;
         waited += 20)
      test::ProcessEventsFor(20);
    test::ProcessEventsFor(50);
    // Starts as false when no tree was found, since the loop below would then compare nothing.
    // Column 0, the name, is not checked.
    columnsWhole = view != nullptr;
    for (int column = 1; tree && column < tree->header()->count(); ++column)
      if (tree->header()->sectionSize(column) < view->sizeHintForColumn(column)) {
        ADD_FAILURE() << "column " << column << " cut: " << tree->header()->sectionSize(column)
                      << " < " << view->sizeHintForColumn(column);
        columnsWhole = false;
      }
    dialog.reject();
  });
  EXPECT_EQ(startedIn, folder);
  EXPECT_TRUE(columnsWhole);

  // A bare file name carries no folder either, so the remembered one is used again.
  run("liste.txt", [&](QFileDialog& dialog) {
    startedIn = dialog.directory().absolutePath();
    dialog.reject();
  });
  EXPECT_EQ(startedIn, folder);

  run("/", [&](QFileDialog& dialog) {
    startedIn = dialog.directory().absolutePath();
    dialog.reject();
  });
  EXPECT_EQ(startedIn, QStringLiteral("/"));
}

TEST(UiClipboardTest, TextIsCp1252) {
  // The literal is split because e is a hex digit: written together, \xDFe would be read as one
  // escape that does not fit in a char.
  zem::ui::SetClipboardText(
      "Gr\xFC\xDF"
      "e");
  EXPECT_TRUE(zem::ui::ClipboardHasText());
  EXPECT_EQ(zem::ui::GetClipboardText(),
            "Gr\xFC\xDF"
            "e");
  // Reads the clipboard through Qt as well. The round trip above would also succeed if both
  // directions made the same mistake.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(u"Gr\u00FC\u00DFe"));
}

TEST(UiClockTest, Replaceable) {
  QDateTime fixed(QDate(2001, 2, 3), QTime(4, 5, 6));
  zem::ui::SetClock([&] { return fixed; });
  EXPECT_EQ(zem::ui::Now(), fixed);
  // An empty function brings the real clock back. This must happen before the test ends, because
  // the installed function refers to the local variable fixed. The year check below then shows
  // that 2001 is gone.
  zem::ui::SetClock({});
  EXPECT_GT(zem::ui::Now().date().year(), 2020);
}

TEST(UiTimerTest, TimersById) {
  zem::ui::Window window;
  int ticks1 = 0, ticks2 = 0;
  // Two timers with the same interval are told apart by their id alone. Timer 2 stops itself in
  // its third tick while timer 1 goes on, which shows that ending a timer inside its own callback
  // does not disturb the other.
  window.Timers().SetTimer(1, 5, [&](int id) {
    EXPECT_EQ(id, 1);
    ticks1++;
  });
  window.Timers().SetTimer(2, 5, [&](int id) {
    if (++ticks2 == 3) window.Timers().KillTimer(id);  // from its own callback
  });
  EXPECT_TRUE(test::WaitUntil([&] { return ticks1 >= 5 && ticks2 >= 3; }, 5000));
  EXPECT_FALSE(window.Timers().IsRunning(2));
  // 30 ms is several intervals of 5 ms, so a timer that was still alive would raise its count
  // here.
  test::ProcessEventsFor(30);
  EXPECT_EQ(ticks2, 3);
  window.Timers().KillTimer(1);
  int after = ticks1;
  test::ProcessEventsFor(30);
  EXPECT_EQ(ticks1, after);
}

TEST(UiTimerTest, HeldClockRunsTimersAsItMovesOn) {
  // From here on timers follow a clock that moves only through AdvanceTimers, so the ticks and
  // their order are exact. The hold is not tied to a window and lasts until it is released at the
  // end of the test.
  zem::ui::HoldTimerClock(true);
  std::vector<std::string> ticks;
  {
    zem::ui::Window window;
    window.Timers().SetTimer(1, 100, [&](int id) { ticks.push_back("a" + std::to_string(id)); });
    window.Timers().SetTimer(2, 250, [&](int id) {
      ticks.push_back("b");
      window.Timers().KillTimer(id);
    });
    // 120 ms of real time is longer than timer 1's interval, so a tick here would mean that real
    // time still drives it.
    test::ProcessEventsFor(120);
    EXPECT_TRUE(ticks.empty());  // nothing runs by itself
    // One millisecond short of the first tick; the next step reaches exactly 100.
    zem::ui::AdvanceTimers(99);
    EXPECT_TRUE(ticks.empty());
    zem::ui::AdvanceTimers(1);
    EXPECT_EQ(ticks, (std::vector<std::string>{"a1"}));
    // Goes from 100 to 400 in one step, yet each due tick runs singly and in order of its time, so
    // b at 250 falls between two ticks of timer 1.
    zem::ui::AdvanceTimers(300);  // 200, 250, 300, 400
    EXPECT_EQ(ticks, (std::vector<std::string>{"a1", "a1", "b", "a1", "a1"}));
    EXPECT_FALSE(window.Timers().IsRunning(2));
    EXPECT_EQ(window.Timers().Interval(1), 100);
  }
  // The inner block has destroyed the window. A timer that outlived it would add to ticks, so the
  // count must stay at five.
  zem::ui::AdvanceTimers(1000);  // the window and its timers are gone
  EXPECT_EQ(ticks.size(), 5u);

  // Let go, a held timer runs in real time again.
  zem::ui::Window window;
  int real = 0;
  window.Timers().SetTimer(3, 5, [&](int) { real++; });
  // The timer was set while the clock was held and must start to tick without being set again.
  // Releasing the clock also keeps the hold from reaching later tests in the same process.
  zem::ui::HoldTimerClock(false);
  EXPECT_TRUE(test::WaitUntil([&] { return real >= 2; }, 5000));
}

// Keeps every activation in order, so the last entry is the latest one. The pointers are only
// compared, not owned.
class RecordingClient : public zem::ui::MdiClient {
 public:
  void ChildActivated(zem::ui::MdiChild* child) override { activated.push_back(child); }
  std::vector<zem::ui::MdiChild*> activated;
};

// Refuses to close until allowClose is set, so one child can show both outcomes of close().
class StubbornChild : public zem::ui::MdiChild {
 public:
  using MdiChild::MdiChild;
  bool CanClose() override { return allowClose; }
  bool allowClose = false;
};

TEST(UiMdiTest, FrameClientAndChildren) {
  auto* client = new RecordingClient;
  zem::ui::MdiFrame frame("Rahmen", client);
  frame.show();
  EXPECT_EQ(frame.windowTitle(), QStringLiteral("Rahmen"));
  auto* first = new zem::ui::MdiChild("Kunden");
  auto* second = new StubbornChild(
      "Artikel \xDC"
      "bersicht");
  client->AddChild(first);
  client->AddChild(second);
  // second was added last, so first is activated explicitly, and events run before the record is
  // read.
  client->setActiveSubWindow(first);
  test::ProcessEventsFor(20);
  // Has to stop the test on failure, since back() on an empty vector is undefined.
  ASSERT_FALSE(client->activated.empty());
  EXPECT_EQ(client->activated.back(), first);
  EXPECT_EQ(client->ActiveChild(), first);
  EXPECT_EQ(first->Client(), client);
  EXPECT_EQ(second->windowTitle(), QStringLiteral(u"Artikel \u00DCbersicht"));

  EXPECT_FALSE(second->close());  // CanClose refuses
  EXPECT_EQ(client->subWindowList().size(), 2);
  second->allowClose = true;
  EXPECT_TRUE(second->close());
  // Lets work that the close has queued, such as a deferred deletion, finish before the windows
  // are counted.
  test::ProcessEventsFor(20);
  EXPECT_EQ(client->subWindowList().size(), 1);
  frame.close();
}

// A menu closed with Escape leaves its bar selected, which takes the keys:
// the next Escape leaves the bar and gives them back to the window, though
// the window's accelerators name Escape (there it is still the
// accelerator).
TEST(UiMdiTest, TheMenuBarSelectedWithTheKeysTakesEscapeBeforeTheAccelerators) {
  constexpr int kUndo = 10570;
  // Records each command that reaches the frame and reports it as handled, so an accelerator shows
  // up as its id in commands.
  struct Frame : zem::ui::MdiFrame {
    using MdiFrame::MdiFrame;
    bool EvCommand(int id) override {
      commands.push_back(id);
      return true;
    }
    std::vector<int> commands;
  };
  // No client is passed in; the frame provides the one that Client() answers below.
  Frame frame("Rahmen", nullptr);
  frame.SetMenu(std::make_unique<zem::ui::Menu>(zem::ui::MenuTemplate{
      zem::ui::MenuItem::Popup("&Datei", {zem::ui::MenuItem::Command("&Beenden", 24310)})}));
  frame.SetAccelerators(std::make_unique<zem::ui::AccTable>(
      zem::ui::AccTemplate{zem::ui::AccEntry{Qt::Key_Escape, Qt::NoModifier, kUndo}}));
  auto* child = new zem::ui::MdiChild("Kunden");
  auto* edit = new QLineEdit;
  child->setWidget(edit);
  frame.Client()->addSubWindow(child);
  frame.show();
  frame.activateWindow();
  frame.Client()->setActiveSubWindow(child);
  edit->setFocus();
  test::ProcessEventsFor(20);
  ASSERT_TRUE(edit->hasFocus());
  // With the focus in the edit, Escape is the accelerator and sends kUndo once. The record is then
  // cleared, so the later check covers only the Escapes sent to the menu.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(frame.commands, std::vector<int>{kUndo});
  frame.commands.clear();

  QMenuBar* bar = frame.GetMenu()->Bar();
  // Making the entry active opens its popup, as the keys would. value(0) gives a null action when
  // the bar is empty instead of reading past the list.
  bar->setActiveAction(bar->actions().value(0));
  test::ProcessEventsFor(20);
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(popup, nullptr);
  QTest::keyClick(popup, Qt::Key_Escape);
  test::ProcessEventsFor(20);
  // State after the first Escape: the popup is closed, but the bar still has the focus and a
  // selected entry. Without it the second Escape would not test the bar.
  ASSERT_EQ(QApplication::focusWidget(), bar);
  ASSERT_NE(bar->activeAction(), nullptr);
  QTest::keyClick(bar, Qt::Key_Escape);
  test::ProcessEventsFor(20);
  // Neither Escape may have reached the accelerator table, otherwise kUndo would be recorded here.
  EXPECT_EQ(frame.commands, std::vector<int>{});
  EXPECT_EQ(bar->activeAction(), nullptr);
  EXPECT_NE(QApplication::focusWidget(), bar);
  frame.close();
}

// The 1 is added after the posts and still comes first, so PostCall only queues. The throwing call
// sits between 2 and 3 to show that an exception does not keep later calls from running.
TEST(UiPostTest, PostedCallsRunLaterAndExceptionsStayInside) {
  QObject receiver;
  std::vector<int> order;
  zem::ui::PostCall(&receiver, [&] { order.push_back(2); });
  zem::ui::PostCall(&receiver, [] { throw std::runtime_error("posted"); });
  zem::ui::PostCall(&receiver, [&] { order.push_back(3); });
  order.push_back(1);
  // The capture starts before the events run, because the error text is written when the posted
  // call is carried out, not when it is posted.
  testing::internal::CaptureStderr();
  test::ProcessEventsFor(20);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_NE(err.find("posted"), std::string::npos);
}

// A window that keeps refusing to close does not keep the program alive after
// a termination request: ten seconds on, it ends with the status that says not
// everything was kept. (The request stays in force for the rest of the
// process; CTest runs each test in a process of its own.)
TEST(UiTerminationTest, AWindowThatKeepsRefusingEndsTheRunWithStatusThree) {
  // Closing a QDialog goes through reject(), and the close is ignored if the dialog is still
  // visible afterwards. With both methods empty, the window refuses every attempt.
  class Stubborn : public QDialog {
   public:
    void done(int) override {}
    void reject() override {}
  };
  Stubborn dialog;
  dialog.show();
  zem::ui::RequestTermination();
  QElapsedTimer clock;
  clock.start();
  // Nothing in the test ends this loop; it returns only because the termination request gives up
  // on the window.
  const int result = QCoreApplication::exec();
  EXPECT_EQ(result, zem::ui::kExitInputGivenUp);
  EXPECT_EQ(zem::ui::ExitStatus(result), 3);
  // The lower bound shows that the window was given its time and the run did not end at once.
  EXPECT_GE(clock.elapsed(), 10000);
  EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace cvn
