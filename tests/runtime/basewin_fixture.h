// The base window's test fixture: a project of two families over real tables
// with compiled modules whose start and end procedures write a log, the
// registry and settings in a temporary configuration folder, scripted boxes
// and dialogs, and a frame with a base window bound to a project; for the
// data windows a project of three families with forms, reports, a list, a
// job and modules.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/station_process.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krtoolbar.h"
#include "runtime/shell/projcntr.h"
#include "runtime/shell/project.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/zembasew.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn::basewin_test {

namespace zp = zem::platform;

inline int16_t NameColumn(int16_t, ZemFieldSpec* spec, int32_t) {
  std::strcpy(spec->name, "Name");
  spec->type = 1;
  spec->size = 30;
  return 0;
}

// Records the boxes and answers them from a queue (OK when it is empty).
struct Boxes {
  Boxes() {
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      shown.push_back(r);
      if (answers.empty()) return zem::ui::IDOK;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  ~Boxes() { zem::ui::SetMessageBoxResponder({}); }
  bool Has(const std::string& text) const {
    for (const auto& box : shown)
      if (box.text == text) return true;
    return false;
  }
  std::vector<zem::ui::MessageBoxRequest> shown;
  std::deque<int> answers;
};

// Answers modal dialogs in turn with the action given for each.
struct ModalAnswers {
  explicit ModalAnswers(std::vector<std::function<void(QWidget*)>> list)
      : actions(list.begin(), list.end()) {
    Arm();
  }
  void Arm() {
    if (actions.empty()) return;
    test::WhenModalShown([this](QWidget* w) {
      auto action = actions.front();
      actions.pop_front();
      action(w);
      Arm();
    });
  }
  std::deque<std::function<void(QWidget*)>> actions;
};

// The password dialog answered with a password and code (OK), or Cancel.
inline std::function<void(QWidget*)> Password(std::optional<std::string> password, std::string code,
                                              std::vector<std::string>* prompts) {
  return [=](QWidget* w) {
    auto* dialog = dynamic_cast<zem::ui::Dialog*>(w);
    if (!dialog) return;
    prompts->push_back(dialog->GetDlgItemText(200));
    if (password) {
      QTest::keyClicks(dialog->Control(201), QString::fromStdString(*password));
      QTest::keyClicks(dialog->Control(202), QString::fromStdString(code));
      qobject_cast<QPushButton*>(dialog->Control(1))->click();
    } else {
      qobject_cast<QPushButton*>(dialog->Control(2))->click();
    }
  };
}

// A module whose start and end procedures add a line to LOG.TXT in the
// project's directory (the current one while the project is open).
inline std::string LoggingModule(const char* family) {
  std::string f = family;
  return "VARDEF h: REAL\r\n"
         "PROCEDURE OnOpenProject\r\n"
         "h := TAppend(\"LOG.TXT\")\r\n"
         "Writeln(h, \"open " +
         f +
         "\")\r\n"
         "Close(h)\r\n"
         "ENDPROC\r\n"
         "PROCEDURE OnCloseProject\r\n"
         "h := TAppend(\"LOG.TXT\")\r\n"
         "Writeln(h, \"close " +
         f +
         "\")\r\n"
         "Close(h)\r\n"
         "ENDPROC\r\n";
}

// A project "Verwaltung" of two families, each with a logging module; the
// registry and settings live in a temporary configuration folder, with a
// private directory named there.
class BaseWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) savedConfig = old;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::mkdir(dir.File("privat").c_str(), 0700);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) savedCwd = cwd;
    for (const char* table : {"KUNDEN.DAT", "ORTE.DAT"})
      ASSERT_EQ(ZemRltnCreate(dir.File(table).c_str(), "", 0, 2, 1, NameColumn, 0, 0), 0);
    test::WriteFile(dir.File("KUNDEN.MOD"), LoggingModule("Kunden"));
    test::WriteFile(dir.File("ORTE.MOD"), LoggingModule("Orte"));
    ASSERT_EQ(ZemRltnCompileProgram(0, dir.File("KUNDEN.MOD").c_str()), 0);
    ASSERT_EQ(ZemRltnCompileProgram(0, dir.File("ORTE.MOD").c_str()), 0);
    test::WriteFile(dir.File("LOG.TXT"), "");
    UsePrivateDirectory(dir.File("privat"));
  }
  void TearDown() override {
    frame.reset();
    ZemRltnCloseAll();
    BaseWindowEnvironment() = TBaseWindowEnvironment();
    if (savedConfig)
      setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    if (!savedCwd.empty() && chdir(savedCwd.c_str()) != 0) {
    }
    ZemGetLastError(nullptr, 0);
  }

  std::string Program() const { return zp::Utf8ToCp1252(TkrApplication::ModuleFileName()); }
  std::string ProgramKey() const {
    char name[261];
    SplitPathFileName(name, Program().c_str(), 260);
    if (char* dot = std::strrchr(name, '.')) *dot = 0;
    return std::string("Software\\Pellworth\\") + name;
  }
  void UsePrivateDirectory(const std::string& path) {
    ASSERT_TRUE(zp::RegSetStringValue(ProgramKey(), "PrivateDir", path));
  }
  std::string SettingsFile() const {
    char name[261];
    SplitPathFileName(name, Program().c_str(), 260);
    if (char* dot = std::strrchr(name, '.')) *dot = 0;
    return dir.File("privat") + "/" + name + ".INI";
  }

  void WriteProject(std::vector<int16_t> kundenForms = {}) {
    TZemProject p;
    p.Name = NewStringCopy("Verwaltung");
    auto* kunden = new TZemFamily("Kunden", "KUNDEN.DAT");
    kunden->Insert(CreateProjectObject(kObjectModule, "Modul", "KUNDEN.MOD", 0));
    p.Insert(kunden);
    auto* orte = new TZemFamily("Orte", "ORTE.DAT");
    orte->Insert(CreateProjectObject(kObjectModule, "Modul", "ORTE.MOD", 0));
    p.Insert(orte);
    TkrFileStream stream(dir.File("VERW.WPJ").c_str(), TkrFileStream::kCreate);
    p.Store(stream);
    ASSERT_EQ(stream.Status, 0);
  }

  // The frame with a base window bound to path (none when empty), shown.
  void Start(const std::string& path, std::function<void(TZemBaseWindow&)> prepare = {}) {
    base = new TZemBaseWindow();
    base->SetBoundProjectPath(path.c_str());
    if (prepare) prepare(*base);
    frame = std::make_unique<TkrMdiFrame>("CVN", 0, base);
    ASSERT_TRUE(test::RunWithTimeout([&] { frame->show(); }, 20000));
    test::ProcessEventsFor(20);
  }

  std::string Log() { return test::ReadFile(dir.File("LOG.TXT")); }

  test::TempDir dir, config;
  std::optional<std::string> savedConfig;
  std::string savedCwd;
  TZemBaseWindow* base = nullptr;
  std::unique_ptr<TkrMdiFrame> frame;
};

// A form file with the default layout of the table.
inline void WriteForm(const std::string& table, const std::string& file) {
  int8_t relation = ZemRltnOpen(table.c_str(), "", 0, -1);
  ASSERT_GT(relation, 0);
  {
    TZemDataSource source{uint8_t(relation)};
    TZemMask layout(nullptr);
    layout.BuildDefaultLayout(&source, false);
    TkrFileStream out(file.c_str(), TkrFileStream::kCreate);
    ASSERT_EQ(layout.Write(out), 0);
  }
  ZemRltnClose(relation);
}

struct FormSpec {
  const char* name;
  int16_t options;
};

// Kunden: forms, a report, a job and the logging module; Orte: forms and a
// module without procedures; Artikel: two forms that both open at start.
class ProjectWindowTest : public BaseWindowTest {
 protected:
  void SetUp() override {
    BaseWindowTest::SetUp();
    ASSERT_EQ(ZemRltnCreate(dir.File("ARTIKEL.DAT").c_str(), "", 0, 2, 1, NameColumn, 0, 0), 0);
    test::WriteFile(dir.File("LEER.MOD"),
                    "VARDEF h: REAL\r\nPROCEDURE Mit(a: REAL)\r\nENDPROC\r\n");
    ASSERT_EQ(ZemRltnCompileProgram(0, dir.File("LEER.MOD").c_str()), 0);
    WriteForm(dir.File("KUNDEN.DAT"), dir.File("KUNDEN.MSK"));
    WriteForm(dir.File("ORTE.DAT"), dir.File("ORTE.MSK"));
    WriteForm(dir.File("ARTIKEL.DAT"), dir.File("ARTIKEL.MSK"));
  }

  void WriteDataProject(std::vector<FormSpec> kunden, std::vector<FormSpec> orte,
                        std::vector<FormSpec> artikel) {
    TZemProject p;
    p.Name = NewStringCopy("Verwaltung");
    auto add = [&](const char* name, const char* table, const char* formFile,
                   const std::vector<FormSpec>& forms, const char* module) {
      auto* family = new TZemFamily(name, table);
      for (const FormSpec& f : forms)
        family->Insert(CreateProjectObject(kObjectForm, f.name, formFile, f.options));
      if (std::strcmp(name, "Kunden") == 0) {
        family->Insert(CreateProjectObject(kObjectReport, "Bericht", "BERICHT.RPT", 0));
        family->Insert(CreateProjectObject(kObjectList, "Alte_Liste", "ALT.LST", 0));
        family->Insert(CreateProjectObject(kObjectJob, "Serienbrief", "BRIEF.JOB", 0));
      }
      if (module) family->Insert(CreateProjectObject(kObjectModule, "Modul", module, 0));
      p.Insert(family);
    };
    add("Kunden", "KUNDEN.DAT", "KUNDEN.MSK", kunden, "KUNDEN.MOD");
    add("Orte", "ORTE.DAT", "ORTE.MSK", orte, "LEER.MOD");
    add("Artikel", "ARTIKEL.DAT", "ARTIKEL.MSK", artikel, nullptr);
    TkrFileStream stream(dir.File("VERW.WPJ").c_str(), TkrFileStream::kCreate);
    p.Store(stream);
    ASSERT_EQ(stream.Status, 0);
  }

  std::vector<std::string> OpenWindows() {
    std::vector<std::string> names;
    for (QMdiSubWindow* w : base->subWindowList())
      if (auto* child = dynamic_cast<TkrMdiChild*>(w); child && child->isVisible())
        names.push_back(child->Name() ? child->Name() : "");
    return names;
  }
  TZemProject* Project() { return base->GetController()->Project; }
};

inline constexpr int16_t kData = 0x1000;
inline constexpr int16_t kClosable = 0x4000;

}  // namespace cvn::basewin_test
