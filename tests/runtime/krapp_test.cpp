/*
 * Tests message boxes, help lookup, event handling and window lookup against the one application
 * object of the process. In the fixture tests a responder replaces the real box: it records each
 * request with the help context at that moment and returns a preset answer, so nothing blocks. The
 * real box gets its own test, which clicks its buttons from callbacks. Responder, help opener,
 * help context, string table and decimal separator outlive a single test, so whatever changes them
 * has to put them back.
 */
#include "runtime/krlib/win/krapp.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEvent>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/help.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/win/krprocess.h"
#include "uitest.h"

namespace cvn {
namespace {

using zem::ui::MessageBoxRequest;

// The cast gives null for any other application type, so a TkrApplication must exist before the
// first test calls this.
TkrApplication& App() {
  return *dynamic_cast<TkrApplication*>(zem::ui::Application::Instance());
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda holds this, so the responder must be removed before the fixture dies. Both
    // vectors grow together: contextDuringBox[i] belongs to seen[i].
    zem::ui::SetMessageBoxResponder([this](const MessageBoxRequest& r) {
      seen.push_back(r);
      contextDuringBox.push_back(App().HelpContext);
      return answer;
    });
  }
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    // Clears the opener too, since a test may have installed one that refers to its own locals.
    zem::ui::SetHelpOpener({});
  }

  std::vector<MessageBoxRequest> seen;
  std::vector<int16_t> contextDuringBox;
  // Read when the box is requested, so a test can change it after SetUp.
  int answer = zem::ui::IDOK;
};

TEST_F(MessageBoxTest, HelpFileNotFoundMessage) {
  EXPECT_EQ(ShowMessageBox(nullptr, 51300, 51301, 0x30, 0), zem::ui::IDOK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Hilfedatei nicht gefunden.");
  EXPECT_EQ(seen[0].caption, "Hilfe");
  EXPECT_EQ(seen[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
  EXPECT_FALSE(seen[0].HasHelpButton());
  // The caller passed only the icon bits 0x30; the task-modal bit is added on the way.
  EXPECT_TRUE(seen[0].style & zem::ui::MB_TASKMODAL);
  EXPECT_EQ(seen[0].Buttons(), zem::ui::MB_OK);
}

TEST_F(MessageBoxTest, HelpIdHoldsTheHelpContextWhileShown) {
  App().HelpContext = 5;
  answer = zem::ui::IDNO;
  // The nonzero help id 12 brings the Help button and replaces context 5 while the box is up;
  // afterwards 5 must be back.
  EXPECT_EQ(ShowMessageBox(nullptr, "Speichern?", "Frage", zem::ui::MB_YESNO | 0x20, 12),
            zem::ui::IDNO);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].HasHelpButton());
  EXPECT_EQ(seen[0].helpId, 12);
  EXPECT_EQ(contextDuringBox[0], 12);
  EXPECT_EQ(App().HelpContext, 5);
  App().HelpContext = 0;
}

TEST_F(MessageBoxTest, HelpContextComesBackAfterAnException) {
  zem::ui::SetMessageBoxResponder(
      [](const MessageBoxRequest&) -> int { throw std::runtime_error("responder failed"); });
  // The context is 33 when the responder throws, so the 0 below shows that unwinding restores it
  // too.
  EXPECT_THROW(ShowMessageBox(nullptr, "x", "y", 0, 33), std::runtime_error);
  EXPECT_EQ(App().HelpContext, 0);
}

TEST_F(MessageBoxTest, LengthLimits) {
  std::string text600(600, 't'), caption50(50, 'c'), text300(300, 's');
  ShowMessageBox(nullptr, text600.c_str(), caption50.c_str(), 0, 0);
  ASSERT_EQ(seen.size(), 1u);
  // Text passed directly is cut at 511 characters, text loaded by id at 255; captions end at 40
  // either way.
  EXPECT_EQ(seen[0].text, std::string(511, 't'));
  EXPECT_EQ(seen[0].caption, std::string(40, 'c'));

  const StringTableEntry entries[] = {{1, 300, text300.c_str()}, {2, 50, caption50.c_str()}};
  const StringTable table{entries, 2};
  const StringTable* saved = DefaultStringModule();
  SetDefaultStringModule(&table);
  ShowMessageBox(nullptr, 1, 2, 0, 0);
  // Restored before the next assertion, which would leave the test on failure with the global
  // still pointing at these locals.
  SetDefaultStringModule(saved);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].text, std::string(255, 's'));
  EXPECT_EQ(seen[1].caption, std::string(40, 'c'));

  // An id and a text mix; a null text is empty.
  ShowMessageBox(nullptr, static_cast<const char*>(nullptr), 51301, 0, 0);
  EXPECT_EQ(seen[2].text, "");
  EXPECT_EQ(seen[2].caption, "Hilfe");
}

TEST_F(MessageBoxTest, MissingHelpFileShowsTheMessage) {
  int opened = 0;
  // Would count and report success, so a count of 0 proves the missing file was noticed before the
  // opener was reached.
  zem::ui::SetHelpOpener([&](const std::string&) { return ++opened > 0; });
  App().HelpUsed = false;
  EXPECT_FALSE(App().ShowHelp(HELP_CONTENTS, 0));  // no help file beside the test program
  EXPECT_TRUE(App().HelpUsed);
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Hilfedatei nicht gefunden.");
  EXPECT_EQ(seen[0].caption, "Hilfe");
  EXPECT_EQ(seen[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
}

TEST(HelpTest, HelpFileNames) {
  EXPECT_EQ(TkrApplication::HelpFileForModule("C:\\APP\\PROG.EXE"), "C:\\APP\\PROG.html");
  EXPECT_EQ(TkrApplication::HelpFileForModule("/opt/zem/cvnrun"), "/opt/zem/cvnrun.html");
  // The dot in the directory name must not be taken for the start of an extension.
  EXPECT_EQ(TkrApplication::HelpFileForModule("/opt/zem.d/cvnrun"), "/opt/zem.d/cvnrun.html");
  EXPECT_NE(TkrApplication::ModuleFileName().find("zem_runtime_tests"), std::string::npos);

  test::TempDir dir;
  std::string file = dir.File("prog.html");
  test::WriteFile(file, "<html></html>");
  std::string openedPath;
  zem::ui::SetHelpOpener([&](const std::string& p) {
    openedPath = p;
    return true;
  });
  EXPECT_TRUE(zem::ui::ShowHelpFile(file));
  EXPECT_EQ(openedPath, file);
  EXPECT_FALSE(zem::ui::ShowHelpFile(dir.File("missing.html")));
  zem::ui::SetHelpOpener({});
}

// The real box, offscreen: its texts, buttons and the Help button that leaves
// it open.
TEST(RealMessageBoxTest, ShowsTextsAndAnswersTheClickedButton) {
  int helpCalls = 0;
  int result = 0;
  QString text, caption;
  bool hadHelp = false;
  // Registered beforehand because RunMessageBox returns only once the box is answered.
  test::WhenModalShown([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    text = box->text();
    caption = box->windowTitle();
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    QAbstractButton* help = nullptr;
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QMessageBox::HelpRole) help = b;
    hadHelp = help != nullptr;
    if (help) help->click();
    // Clicking Help must not close the box, so a second callback finds it still open and answers
    // No.
    test::WhenModalShown([](QWidget* again) {
      auto* box = qobject_cast<QMessageBox*>(again);
      ASSERT_NE(box, nullptr);
      box->button(QMessageBox::No)->click();
    });
  });
  // The escapes are single-byte codes for the umlaut and sharp s. The literal is split because a
  // following "e" would be read as another hex digit.
  zem::ui::MessageBoxRequest request{
      "Gr\xFC\xDF"
      "e",
      "Titel", uint16_t(zem::ui::MB_YESNO | zem::ui::MB_ICONEXCLAMATION | zem::ui::MB_HELP), 12};
  EXPECT_TRUE(test::RunWithTimeout(
      [&] { result = zem::ui::RunMessageBox(request, [&](uint16_t id) { helpCalls += id; }); },
      10000));
  EXPECT_EQ(text, QStringLiteral(u"Gr\u00FC\u00DFe"));
  EXPECT_EQ(caption, QStringLiteral("Titel"));
  EXPECT_TRUE(hadHelp);
  // The callback adds the id, so 12 means exactly one call; two would give 24.
  EXPECT_EQ(helpCalls, 12);
  EXPECT_EQ(result, zem::ui::IDNO);
}

TEST(ApplicationTest, ExceptionsStopAtTheEventDispatch) {
  testing::internal::CaptureStderr();
  QTimer::singleShot(0, [] { throw std::runtime_error("Fehler im Zeitgeber"); });
  test::ProcessEventsFor(30);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Fehler im Zeitgeber"), std::string::npos);
}

TEST(ApplicationTest, LocaleChangeReadsTheDecimalSeparator) {
  // A marker that stays visible if the event is ignored.
  SetDecimalSeparator('x');
  QEvent change(QEvent::LocaleChange);
  QCoreApplication::sendEvent(&App(), &change);
  std::string expected = zem::ui::FromQString(QLocale::system().decimalPoint());
  EXPECT_EQ(DecimalSeparator, expected.empty() ? '.' : expected[0]);
  SetDecimalSeparator('.');
}

TEST(ApplicationTest, TopmostWindow) {
  QWidget top;
  QWidget middle(&top);
  QWidget inner(&middle);
  EXPECT_EQ(GetTopmostWindowObject(&inner), &top);
  EXPECT_EQ(GetTopmostWindowObject(&top), &top);
  EXPECT_EQ(GetTopmostWindowObject(nullptr), nullptr);
}

}  // namespace
}  // namespace cvn
