// The main frame over the sample in this process: the window that a macro
// text's commands address, and the frame's DDE client commands, run as macro
// text by the engine, talking to another cvnrun process on its own copy of
// the sample: conversations numbered by their slots, executes, requests and
// pokes, and numbers that name no conversation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "helpers/cvnrun_process.h"
#include "platform/ui/messagebox.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/kernel.h"
#include "runtime/shell/userframe.h"
#include "runtime/shell/zembasew.h"
#include "sampleproject.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn {
namespace {

using zem::testing::CvnrunProcess;
using zem::testing::ScopedEnv;

// The main frame over a sample of its own in this process; on request
// another cvnrun serving "CVN".
class FrameDdeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.emplace("XDG_CONFIG_HOME", configDir.path());
    // Opening the project makes its folder the working directory.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) savedCwd = cwd;
    std::string what;
    ASSERT_EQ(zem::sample::WriteSampleProject(ZEM_EXAMPLES_DIR, sampleDir.path(), what), 0) << what;
    ASSERT_TRUE(
        zem::sample::BindRuntimeToSample(TkrApplication::ModuleFileName(), sampleDir.path()));
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return zem::ui::IDOK;
    });
    CreateAutomationServer();
    frame = CreateMainFrame(*App());
    ASSERT_TRUE(test::RunWithTimeout([&] { frame->show(); }, 30000));
    test::ProcessEventsFor(50);
    TDataFrame* customers = Window("Kunden.Kundenkarte");
    ASSERT_NE(customers, nullptr);
    cursor = customers->GetDataSource()->GetTableHandle();
  }
  // Starts the other program; from then on this process's clients find it.
  void ServeFromAnotherProgram() {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.WaitForTopic("Kunden.Kundenkarte"));
    otherRuntime.emplace("XDG_RUNTIME_DIR", server.RuntimeDir());
  }
  void TearDown() override {
    otherRuntime.reset();
    if (frame) {
      App()->SetMainWindow(nullptr);
      delete frame;
      frame = nullptr;
    }
    DeleteAutomationServer();
    ZemRltnCloseAll();
    zem::ui::SetMessageBoxResponder({});
    config.reset();
    ZemGetLastError(nullptr, 0);
    if (!savedCwd.empty() && chdir(savedCwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
    if (server.Running()) {
      EXPECT_EQ(server.Stop(), 0) << server.BoxesLog();
    }
  }

  TDataFrame* Window(const char* name) {
    auto* child = dynamic_cast<TDataMdiFrame*>(frame->GetBaseWindow()->FindDataWindow(name));
    return child ? child->GetDataFrame() : nullptr;
  }
  static TkrApplication* App() {
    return dynamic_cast<TkrApplication*>(zem::ui::Application::Instance());
  }

  // Runs macro text through the engine: its result text; the engine's
  // answer in *answer.
  std::string Run(const std::string& text, int16_t* answer = nullptr) {
    uint8_t code[256] = {};
    EXPECT_EQ(ZemTokenize(cursor, code, text.c_str()), 0) << text;
    char result[300] = "";
    int16_t r = ZemExecMacro(cursor, result, code, 255, 0);
    if (answer) *answer = r;
    return result;
  }

  CvnrunProcess server{ZEM_CVNRUN_PATH, ZEM_EXAMPLES_DIR};
  test::TempDir configDir, sampleDir;
  std::optional<ScopedEnv> config, otherRuntime;
  std::vector<std::string> boxes;
  std::string savedCwd;
  TUserFrame* frame = nullptr;
  int8_t cursor = 0;
};

// A macro text runs for its view: its window commands address that view's
// window even while another one is active (a DDE client's text for its
// topic, say); a text without a view goes to the active window.
TEST_F(FrameDdeTest, MacroTextsAddressTheirViewsWindow) {
  TDataFrame* customers = Window("Kunden.Kundenkarte");
  TDataFrame* orders = Window("Auftr\xE4ge.Auftragsliste");
  ASSERT_NE(orders, nullptr);
  TZemBaseWindow* base = frame->GetBaseWindow();
  base->setActiveSubWindow(base->FindDataWindow("Auftr\xE4ge.Auftragsliste"));
  test::ProcessEventsFor(20);
  ASSERT_EQ(frame->GetCurrentView(), orders->GetRecordView());
  int32_t order = orders->GetDataSource()->GetRecNo();
  ASSERT_EQ(customers->GetDataSource()->GetRecNo(), 1);

  EXPECT_TRUE(customers->ExecuteMacroText("[NextRecord][NextRecord]"));
  EXPECT_EQ(customers->GetDataSource()->GetRecNo(), 3);
  EXPECT_EQ(orders->GetDataSource()->GetRecNo(), order);

  char* text = new char[11];
  std::strcpy(text, "NextRecord");
  EXPECT_EQ(SendRunMacro(kMacroFreeText, nullptr, text), 0);
  EXPECT_NE(orders->GetDataSource()->GetRecNo(), order);
  EXPECT_EQ(customers->GetDataSource()->GetRecNo(), 3);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FrameDdeTest, ConversationsKeepTheirNumbersUntilTerminated) {
  ServeFromAnotherProgram();
  int16_t answer = 99;
  EXPECT_EQ(Run("DdeInitiate('CVN', 'Kunden.Kundenkarte')", &answer), "1");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Run("DdeInitiate('CVN', 'Kunden.Kundenkarte')"), "2");
  EXPECT_EQ(Run("DdeRequest(1, 'Firma')"),
            "B\xE4"
            "ckerei Gro\xDF");

  // The other program's window moves; pokes are refused there, but the
  // conversation exists, which is what the command answers.
  EXPECT_EQ(Run("DdeExecute(2, '[NextRecord]')"), "1");
  EXPECT_EQ(Run("DdeRequest(1, 'Firma')"), "Schreinerei K\xF6hler");
  EXPECT_EQ(Run("DdePoke(1, 'Firma', 'Otto')", &answer), "1");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Run("DdeRequest(1, 'Firma')"), "Schreinerei K\xF6hler");

  // A terminated conversation's number goes to the next one; the others keep
  // theirs.
  Run("DdeTerminate(1)", &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Run("DdeRequest(1, 'Firma')"), "");
  EXPECT_EQ(Run("DdeInitiate('CVN', 'Kunden.Kundenkarte')"), "1");
  EXPECT_EQ(Run("DdeRequest(2, 'Ort')"), "Kempten");

  // A topic nobody serves: the command fails with -1, and no slot is taken.
  Run("DdeInitiate('CVN', 'Kunden.Fehlt')", &answer);
  EXPECT_EQ(answer, -1001);
  EXPECT_EQ(Run("DdeInitiate('CVN', 'Kunden.Kundenkarte')"), "3");

  // Numbers that name no conversation: -1 (the empty text) without an error.
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {{"DdeExecute(0, '[NextRecord]')", "-1"},
               {"DdeExecute(4, '[NextRecord]')", "-1"},
               {"DdePoke(0, 'Firma', 'Otto')", "-1"},
               {"DdePoke(9, 'Firma', 'Otto')", "-1"},
               {"DdeRequest(0, 'Firma')", ""},
               {"DdeRequest(4, 'Firma')", ""},
               {"DdeTerminate(7)", ""}};
  for (const Case& c : cases) {
    answer = 99;
    EXPECT_EQ(Run(c.text, &answer), c.result) << c.text;
    EXPECT_EQ(answer, 0) << c.text;
  }
  EXPECT_EQ(Run("DdeRequest(2, 'Firma')"), "Schreinerei K\xF6hler");
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace cvn
