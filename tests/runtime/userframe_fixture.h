// The main frame's test fixture: the generated sample project in a
// temporary folder, bound to this program through a temporary configuration
// folder, and the frame opened the way the program opens it, with message
// boxes recorded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/shell/kernel.h"
#include "runtime/shell/userframe.h"
#include "runtime/shell/zembasew.h"
#include "sampleproject.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn::test {

// The frame with the seams of its later units recorded.
class RecordingFrame : public TUserFrame {
 public:
  using TUserFrame::TUserFrame;
  std::vector<TDataDlg*> viewCalls;
  int macroErrors = 0;

 protected:
  int16_t InvokeViewCommand(TDataDlg* view, int16_t, int16_t, ZemArgEntry*) override {
    viewCalls.push_back(view);
    return 0;
  }
  void ShowMacroError() override { ++macroErrors; }
};

// The generated sample in a temporary folder, bound to this program through
// a temporary configuration folder; the frame opened the way the program
// opens it. Message boxes are recorded and answered with boxAnswer (OK).
class SampleFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfig = old;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) savedCwd = cwd;
    std::string what;
    ASSERT_EQ(zem::sample::WriteSampleProject(ZEM_EXAMPLES_DIR, dir.path(), what), 0) << what;
    std::string program = TkrApplication::ModuleFileName();
    ASSERT_TRUE(zem::sample::BindRuntimeToSample(program, dir.path()));
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return boxAnswer;
    });
    CreateAutomationServer();
  }

  void TearDown() override {
    if (frame) {
      app()->SetMainWindow(nullptr);
      delete frame;
      frame = nullptr;
    }
    DeleteAutomationServer();
    ZemRltnCloseAll();
    zem::ui::SetMessageBoxResponder({});
    if (savedConfig)
      setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    if (!savedCwd.empty() && chdir(savedCwd.c_str()) != 0) {
    }
    ZemGetLastError(nullptr, 0);
  }

  static TkrApplication* app() {
    return dynamic_cast<TkrApplication*>(zem::ui::Application::Instance());
  }

  void Start(bool recording = false) {
    if (recording) {
      frame = new RecordingFrame(app()->Name().c_str(), 0, new TZemBaseWindow);
      app()->SetMainWindow(frame);
    } else {
      frame = CreateMainFrame(*app());
    }
    ASSERT_TRUE(test::RunWithTimeout([&] { frame->show(); }, 30000));
    test::ProcessEventsFor(50);
    base = frame->GetBaseWindow();
    ASSERT_NE(base, nullptr);
  }

  TDataFrame* DataWindow(const char* name) {
    TkrMdiChild* child = base->FindDataWindow(name);
    auto* mdi = dynamic_cast<TDataMdiFrame*>(child);
    return mdi ? mdi->GetDataFrame() : nullptr;
  }

  // The window popup ("&Fenster") of the frame's menu.
  QMenu* WindowPopup() {
    zem::ui::Menu* menu = frame->GetMenu();
    if (!menu) return nullptr;
    for (QAction* entry : menu->Bar()->actions())
      if (entry->menu() && entry->text() == QStringLiteral("&Fenster")) return entry->menu();
    return nullptr;
  }
  std::vector<QAction*> WindowEntries() {
    std::vector<QAction*> entries;
    if (QMenu* popup = WindowPopup())
      for (QAction* action : popup->actions())
        if (!action->isSeparator() && action->text().size() > 2 && action->text()[0] == '&' &&
            action->text()[1].isDigit())
          entries.push_back(action);
    return entries;
  }

  std::string Protocol() { return test::ReadFile(dir.File("PROTOKOLL.TXT")); }

  test::TempDir dir, config;
  std::optional<std::string> savedConfig;
  std::string savedCwd;
  std::vector<zem::ui::MessageBoxRequest> boxes;
  int boxAnswer = zem::ui::IDOK;
  TUserFrame* frame = nullptr;
  TZemBaseWindow* base = nullptr;
};

}  // namespace cvn::test
