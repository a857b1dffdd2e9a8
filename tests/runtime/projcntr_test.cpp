// The project controller over real tables and compiled modules: opening with
// its warnings, the procedure lists, the type model and the macro answers;
// the base window's open loop with scripted prompts and boxes; the password,
// engine-error and file-name dialogs.
#include "runtime/shell/projcntr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "runtime/krlib/automation.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/scriptcx.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "runtime/shell/project.h"
#include "runtime/shell/projopen.h"
#include "runtime/shell/settings.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn {
namespace {

// A name; with an auto number when the table has two columns.
int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  // n counts from 1. A table created with one column stops before the second branch, so ORTE.DAT
  // has a Name and no Nr.
  std::strcpy(spec->name, n == 1 ? "Name" : "Nr");
  spec->type = n == 1 ? 1 : 9;
  spec->size = n == 1 ? 30 : 1;
  if (n == 2) std::strcpy(spec->typeText, "Name");  // the ID index
  return 0;
}

int16_t CreateTable(const std::string& path, const char* password = "", int32_t key = 0,
                    int16_t columns = 1) {
  return ZemRltnCreate(path.c_str(), password, key, 2, columns, FillColumn, 0, 0);
}

// Records the boxes and answers them from a queue (OK when it is empty).
struct Boxes {
  // The responder keeps a pointer to this object, so a Boxes must stay where it was built and must
  // not be copied while it is in use.
  Boxes() {
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      shown.push_back(r);
      if (answers.empty()) return zem::ui::IDOK;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  // Removes the responder, which would otherwise write into a destroyed object at the next message
  // box.
  ~Boxes() { zem::ui::SetMessageBoxResponder({}); }
  std::vector<zem::ui::MessageBoxRequest> shown;
  std::deque<int> answers;
};

struct Answer {
  // nullopt presses Cancel, which keeps it apart from an empty password that is confirmed with OK.
  std::optional<std::string> password;
  std::string code;
};

// Answers the password dialogs in turn: a password and code typed and OK,
// or Cancel for nullopt; records each prompt.
struct PasswordAnswers {
  explicit PasswordAnswers(std::vector<Answer> list) : answers(list.begin(), list.end()) { Arm(); }
  // Serves one dialog and arms itself again while answers remain. With three answers it is armed
  // by the constructor and after the first and second dialog; the third leaves nothing waiting.
  // The object has to outlive the wait, since the callback uses it.
  void Arm() {
    test::WhenModalShown([this](QWidget* w) {
      auto* dialog = dynamic_cast<zem::ui::Dialog*>(w);
      if (!dialog) return;
      // The dialog's controls are found by number: 200 holds the prompt, 201 the password, 202 the
      // code, 1 is OK and 2 is Cancel.
      prompts.push_back(dialog->GetDlgItemText(200));
      Answer a = answers.empty() ? Answer{} : answers.front();
      if (!answers.empty()) answers.pop_front();
      bool more = !answers.empty();
      if (a.password) {
        QTest::keyClicks(dialog->Control(201), QString::fromStdString(*a.password));
        QTest::keyClicks(dialog->Control(202), QString::fromStdString(a.code));
        qobject_cast<QPushButton*>(dialog->Control(1))->click();
      } else {
        qobject_cast<QPushButton*>(dialog->Control(2))->click();
      }
      // Armed after the click, so that the wait is meant for the next dialog and not for the one
      // just answered.
      if (more) Arm();
    });
  }
  std::deque<Answer> answers;
  std::vector<std::string> prompts;
};

// A project folder with tables, modules and a private directory; the
// registry lives in a temporary configuration folder.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is kept as an optional, so that TearDown can tell a variable that was unset
    // from one that was empty and restore either.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) savedConfig = old;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::mkdir(dir.File("privat").c_str(), 0700);
    ASSERT_EQ(CreateTable(dir.File("KUNDEN.DAT"), "", 0, 2), 0);
    ASSERT_EQ(CreateTable(dir.File("ORTE.DAT")), 0);
    // The index can be added through an open handle only, so the table is opened for it and closed
    // again; the controller later opens its tables itself.
    int8_t h = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(h, 0);
    ASSERT_EQ(ZemRltnCreateIndex(h, "NAMEN.IND", "Name", 0, nullptr), 0);
    ZemRltnCloseAll();
    // One procedure with a parameter and one without, to show which of them the procedure list
    // takes. The module is compiled here because one that is not up to date changes the result of
    // Open from 1 to 2.
    test::WriteFile(dir.File("KUNDEN.MOD"),
                    "VARDEF x, y, z: REAL\r\nPROCEDURE Rechne(a: REAL)\r\nENDPROC\r\n"
                    "PROCEDURE Zeige\r\nENDPROC\r\n");
    ASSERT_EQ(ZemRltnCompileProgram(0, dir.File("KUNDEN.MOD").c_str()), 0);
    controller.Settings = TControllerSettings();
    std::strcpy(controller.Settings.PrivateDir, dir.File("privat").c_str());
  }
  void TearDown() override {
    // The controller lets go of its project before the engine closes whatever tables are still
    // open.
    controller.Close();
    ZemRltnCloseAll();
    if (savedConfig)
      setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    ZemGetLastError(nullptr, 0);
  }

  // Kunden (form, report, module, report) and Orte (modules as given).
  void WriteProject(const char* password, std::vector<const char*> orteModules = {}) {
    // Builds the project in memory and stores it as VERW.WPJ. A null password leaves it
    // unprotected; otherwise the code is 9. The objects' positions matter to the tests: Modul is
    // object 2 of Kunden. The form and report files are not created, and opening the project does
    // not need them.
    TZemProject p;
    p.Name = NewStringCopy("Verwaltung");
    if (password) SetMasterPassword(&p, password, 9);
    auto* kunden = new TZemFamily("Kunden", "KUNDEN.DAT");
    kunden->Insert(CreateProjectObject(kObjectForm, "Eingabe", "EINGABE.MSK", 0x1000));
    kunden->Insert(CreateProjectObject(kObjectReport, "Liste", "LISTE.RPT", 0));
    kunden->Insert(CreateProjectObject(kObjectModule, "Modul", "KUNDEN.MOD", 0));
    kunden->Insert(CreateProjectObject(kObjectReport, "Etiketten", "ETIK.RPT", 0));
    p.Insert(kunden);
    auto* orte = new TZemFamily("\xD6rte", "ORTE.DAT");
    // The module's file name serves as its object name too. These files are not created, so the
    // modules count as outdated.
    for (const char* m : orteModules) orte->Insert(CreateProjectObject(kObjectModule, m, m, 0));
    p.Insert(orte);
    TkrFileStream stream(dir.File("VERW.WPJ").c_str(), TkrFileStream::kCreate);
    p.Store(stream);
    ASSERT_EQ(stream.Status, 0);
  }

  test::TempDir dir, config;
  std::optional<std::string> savedConfig;
  TZemProjectController controller;
};

TEST_F(ControllerTest, OpenWarnsWithoutConfigurationAndReadsProcedures) {
  WriteProject(nullptr);
  std::string path = dir.File("VERW.WPJ");
  // Positive results are warnings and leave the project open: 1 for the missing configuration, 2
  // for an outdated module. Negative results are failures and leave Project null.
  EXPECT_EQ(controller.Open(path.c_str(), "", 0, true), 1);
  EXPECT_STREQ(controller.Message.c_str(), "Konfigurationsdatei (*.CFG) kann nicht geladen werden");
  ASSERT_NE(controller.Project, nullptr);
  EXPECT_STREQ(controller.ProjectPath.c_str(), path.c_str());
  EXPECT_NE(controller.Project->FileTime, 0);
  auto* module = static_cast<TModuleObject*>(controller.Project->FamilyAt(0)->ObjectAt(2));
  ASSERT_EQ(module->Procedures.Count, 1);  // the procedure with a parameter is left out
  EXPECT_STREQ(module->Procedures.ItemAt(0), "Zeige");
  char cfg[300];
  controller.GetConfigurationPath(cfg, 299);
  // The path is made of the private directory, a backslash and the project's base name with CFG as
  // extension: VERW.WPJ gives VERW.CFG.
  EXPECT_EQ(std::string(cfg), dir.File("privat") + "\\VERW.CFG");
  // The station's work directory is the private one.
  ZemNetParams params;
  ZemGetDefaultNetParams(&params);
  controller.Close();
  // Close clears the path along with the project.
  EXPECT_EQ(controller.Project, nullptr);
  EXPECT_STREQ(controller.ProjectPath.c_str(), "");

  EXPECT_EQ(controller.Open(dir.File("NICHTDA.WPJ").c_str(), "", 0, false), -1);
  EXPECT_EQ(std::string(controller.Message.c_str()),
            "Could not open project file " + dir.File("NICHTDA.WPJ") + ".");
  // The file exists but does not start as a project does, which gives -3 where a file that is not
  // there gives -1.
  test::WriteFile(dir.File("KAPUTT.WPJ"), "WZEMPX");
  EXPECT_EQ(controller.Open(dir.File("KAPUTT.WPJ").c_str(), "", 0, false), -3);
  EXPECT_STREQ(controller.Message.c_str(), "Could not open project");
  EXPECT_EQ(controller.Project, nullptr);
}

TEST_F(ControllerTest, OnlyTheFirstOutdatedModuleIsNamed) {
  WriteProject(nullptr, {"ALT1.MOD", "ALT2.MOD"});
  // The configuration file is missing here too, yet the outdated module decides the result: 2 and
  // its message take the place of 1.
  EXPECT_EQ(controller.Open(dir.File("VERW.WPJ").c_str(), "", 0, false), 2);
  EXPECT_STREQ(controller.Message.c_str(),
               "Program file ALT1.MOD is not up to date. Please select Project/Compile All "
               "Modules in the Project ");
}

TEST_F(ControllerTest, BoundPasswordThenTypedOnesThenCancel) {
  WriteProject("Geheim");
  char stored[41];
  // The bound password is wrong although its code, 9, is right. It is tried without a prompt, and
  // its failure leads to the first dialog.
  ScramblePassword("Falsch", stored);
  ASSERT_TRUE(SetBoundProject(TkrApplication::ModuleFileName().c_str(), "", stored, 9));
  struct stat st;
  ASSERT_EQ(::stat(zem::platform::RegistryFilePath().c_str(), &st), 0);
  // The registry file holds the bound password, so it has to be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Boxes boxes;
  // Two wrong entries and a Cancel make three prompts. The single box expected below appears after
  // the Cancel, not after each wrong entry.
  PasswordAnswers answers({Answer{"eins", ""}, Answer{"zwei", "5"}, Answer{std::nullopt, ""}});
  bool opened = true;
  std::string path = dir.File("VERW.WPJ");
  // OpenProject runs modal dialogs. If one stays unanswered, the timeout ends the wait and the
  // test fails instead of hanging.
  EXPECT_TRUE(test::RunWithTimeout(
      [&] { opened = OpenProject(controller, nullptr, "Haupt", path.c_str()); }, 20000));
  EXPECT_FALSE(opened);
  ASSERT_EQ(answers.prompts.size(), 3u);
  EXPECT_EQ(answers.prompts[0],
            path + " ist gesch\xFCtzt. Bitte geben Sie Passwort und Schl\xFCssel ein.");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Lesen/Schreiben nicht m\xF6glich.");
  EXPECT_EQ(boxes.shown[0].text, "Fehler beim Lesen aus Datei VERW.WPJ im Verzeichnis\r\n" +
                                     dir.path() + "/ (Projekt).");

  // The right password typed: the project and its tables open.
  PasswordAnswers right({Answer{"Geheim", "9"}});
  EXPECT_TRUE(test::RunWithTimeout(
      [&] { opened = OpenProject(controller, nullptr, "Haupt", path.c_str()); }, 20000));
  EXPECT_TRUE(opened);
  ASSERT_NE(controller.Project, nullptr);
  // OpenProject also opens the families' tables, which Open of the controller leaves to its
  // caller.
  EXPECT_GT(controller.Project->FamilyAt(0)->Handle, 0);
  EXPECT_GT(controller.Project->FamilyAt(1)->Handle, 0);
  // The warning of the missing configuration file.
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, "Konfigurationsdatei (*.CFG) kann nicht geladen werden");
  EXPECT_EQ(boxes.shown[1].caption, "Projekt");
  // A second open takes the bound password again.
  ScramblePassword("Geheim", stored);
  ASSERT_TRUE(SetBoundProject(TkrApplication::ModuleFileName().c_str(), "", stored, 9));
  // No helper is waiting now, so a password prompt would run into the timeout. Opening in time
  // shows that the bound password was enough.
  EXPECT_TRUE(
      test::RunWithTimeout([&] { opened = ReopenProject(controller, nullptr, "Haupt"); }, 20000));
  EXPECT_TRUE(opened);
  EXPECT_EQ(answers.prompts.size(), 3u);
  EXPECT_STREQ(controller.ProjectPath.c_str(), path.c_str());
}

TEST_F(ControllerTest, FamilyRelationRetries) {
  WriteProject(nullptr);
  ASSERT_EQ(CreateTable(dir.File("GESCH.DAT"), "tabpw", 3), 0);
  // The project is opened only to put the controller into its normal state; the families below are
  // separate objects and not part of it.
  ASSERT_EQ(controller.Open(dir.File("VERW.WPJ").c_str(), "", 0, false), 1);
  Boxes boxes;

  // A relation in the setup directory that is missing: asked until Cancel.
  TZemFamily setup("Setup", "FEHLT.DAT");
  setup.LocationMode = 2;
  // OK tries again and fails again, Cancel gives up with -1, which makes two boxes with two
  // attempts.
  boxes.answers = {zem::ui::IDOK, zem::ui::IDCANCEL};
  EXPECT_EQ(OpenFamilyRelation(controller, nullptr, "Haupt", &setup), -1);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text,
            "Legen Sie den Datentr\xE4ger mit den Installations-Dateien f\xFCr Haupt ein. "
            "Korrigieren Sie bei Bedarf den angegebenen Pfad.");
  // The literal is split because f is a hexadecimal digit: written in one piece, the escape would
  // run on into the following letters.
  EXPECT_EQ(boxes.shown[0].caption,
            "Tabelle \xF6"
            "ffnen");
  EXPECT_EQ(setup.Handle, 0);

  // A protected table asks for its password.
  TZemFamily protectedFamily("Gesch", dir.File("GESCH.DAT").c_str());
  // The entries have to match the password and key GESCH.DAT was created with, tabpw and 3.
  PasswordAnswers answers({Answer{"tabpw", "3"}});
  int16_t result = -99;
  EXPECT_TRUE(test::RunWithTimeout(
      [&] { result = OpenFamilyRelation(controller, nullptr, "Haupt", &protectedFamily); }, 20000));
  EXPECT_EQ(result, 0);
  EXPECT_GT(protectedFamily.Handle, 0);
  ASSERT_EQ(answers.prompts.size(), 1u);
  EXPECT_EQ(answers.prompts[0],
            "Die Tabelle Gesch ist gesch\xFCtzt. Bitte geben Sie Passwort "
            "und Schl\xFCssel ein.");
  // The typed password is kept in its stored form only.
  char stored[41];
  // Scrambling the same text again gives the same stored form, so the two can be compared without
  // decoding.
  ScramblePassword("tabpw", stored);
  EXPECT_STREQ(protectedFamily.Password, stored);
  EXPECT_EQ(protectedFamily.CodeUsed, 3);

  // Any other failure names the relation file and the engine's reason.
  const std::string file = dir.File("FEHLT.DAT");
  TZemFamily missing("Fehlt", file.c_str());
  // Drops the two boxes of the setup case, so that the count below covers this call alone.
  boxes.shown.clear();
  EXPECT_EQ(OpenFamilyRelation(controller, nullptr, "Haupt", &missing), -1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  // Without the setup location there is no second attempt: one box, then -1. The engine's reason
  // gives the file name and its folder separately, the folder with its closing slash.
  EXPECT_EQ(boxes.shown[0].text, "Tabelle " + file +
                                     " kann nicht ge\xF6"
                                     "ffnet werden.\r\nDatei nicht gefunden oder Zugriff "
                                     "verweigert: FEHLT.DAT " +
                                     file.substr(0, file.rfind('/') + 1));
}

TEST_F(ControllerTest, ReadOnlyTableOpensWithReducedRights) {
  // File permissions do not hold root back, so the table would open with full rights and the test
  // would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to any file";
  WriteProject(nullptr);
  ASSERT_EQ(CreateTable(dir.File("LESEN.DAT")), 0);
  ::chmod(dir.File("LESEN.DAT").c_str(), 0444);
  ASSERT_EQ(controller.Open(dir.File("VERW.WPJ").c_str(), "", 0, false), 1);
  TZemFamily family("Lesen", dir.File("LESEN.DAT").c_str());
  Boxes boxes;
  EXPECT_EQ(OpenFamilyRelation(controller, nullptr, "Haupt", &family), 0);
  EXPECT_GT(family.Handle, 0);
  // The file has mode 0444. The table still opens and no box appears; the low four bits of Rights
  // being clear is the sign of the reduced access.
  EXPECT_EQ(family.Rights & 0x0F, 0);
  EXPECT_TRUE(boxes.shown.empty());
}

// An argument block of the engine: result, object id, one parameter.
struct Block {
  // Entry 0 points to the text for result type S and to the number otherwise; entries 1 and 2
  // point to the object and the parameter. The pointers lead into the block itself, so it must not
  // be copied or moved. The parameters hide the members of the same name, hence this->.
  explicit Block(char resultType, double object = 0, double parameter = 0)
      : object(object), parameter(parameter) {
    std::memset(entries, 0, sizeof entries);
    entries[0] = {' ', resultType, resultType == 'S' ? static_cast<void*>(text) : &result};
    entries[1] = {' ', 'R', &this->object};
    entries[2] = {' ', 'R', &this->parameter};
  }
  ZemArgEntry entries[ZEM_ARG_BLOCK_ENTRIES];
  // Text and result start with marks, so that a refused call can be seen to have left them alone.
  char text[256] = "unber\xFChrt";
  double result = -1;
  double object, parameter;
};

TEST_F(ControllerTest, TypeModelAndMacroAnswers) {
  WriteProject(nullptr);
  ASSERT_EQ(controller.Open(dir.File("VERW.WPJ").c_str(), "", 0, false), 1);
  // Opening the project does not open its tables, and the index names asked for below come from
  // open tables.
  for (int32_t f = 0; f < controller.Project->Count; ++f)
    ASSERT_EQ(controller.Project->FamilyAt(f)->OpenRelation("", 0), 0);

  // The model belongs to the caller.
  std::unique_ptr<TScriptContext> model(controller.CreateTypeModel());
  ASSERT_NE(model, nullptr);
  TScriptClass* application = model->FindClass(1000);
  ASSERT_NE(application, nullptr);
  EXPECT_STREQ(application->Name, "Application");
  // Class 1000 has a member for each family, with its name in capitals, the umlaut included. The
  // type is 1000 plus the family's position counted from 1, so the second family is 1002.
  EXPECT_STREQ(application->MemberAt(2)->Name, "\xD6RTE");
  EXPECT_EQ(application->MemberAt(2)->Type, 1002);
  EXPECT_STREQ(application->MemberAt(1)->Help, "Doofe Tabelle");
  // Two families and 91 constants, each under an English and a German name: 184 members. Cancel
  // and Abbruch are such a pair, standing side by side.
  EXPECT_EQ(application->Members.Collection.Count, 2 + 2 * 91);
  EXPECT_STREQ(application->MemberAt(3)->Name, "Cancel");
  EXPECT_STREQ(application->MemberAt(4)->Name, "Abbruch");
  TScriptClass* kunden = model->FindClass(1001);
  ASSERT_NE(kunden, nullptr);
  EXPECT_EQ(kunden->BaseId, 1000);
  // Member n stands for object n - 1. Member 1 would be the form Eingabe, which has no entry;
  // member 2 is the report Liste.
  EXPECT_EQ(kunden->MemberAt(1), nullptr);
  EXPECT_STREQ(kunden->MemberAt(2)->Name, "Liste");
  EXPECT_EQ(kunden->MemberAt(2)->Type, 2000);
  EXPECT_EQ(kunden->MemberAt(99), nullptr);
  std::vector<std::string> indexes;
  // Index members start at 100 and have no gaps, so the first null ends the list.
  for (int32_t m = 100; kunden->MemberAt(m); ++m) indexes.push_back(kunden->MemberAt(m)->Name);
  EXPECT_EQ(indexes, (std::vector<std::string>{"Index_RecordId", "Index_Standard", "Index_NAMEN"}));
  EXPECT_NE(model->FindClass(2000), nullptr);
  EXPECT_EQ(model->Objects.Collection.Count, 3);

  char names[700] = {};
  ZemRltnGetIndexNames(int8_t(controller.Project->FamilyAt(0)->Handle), names, 656);
  // The engine returns the names separated by commas. From A,B,C the first cut leaves B,C and the
  // second leaves B. The case table keeps a pointer into this string, so it must not change before
  // the loop is done.
  std::string second = std::string(names).substr(std::string(names).find(',') + 1);
  second = second.substr(0, second.find(','));

  // Ids carry a family and a position counted from 0. Objects are 50000 + 83 * family + object, so
  // 50002 is Modul in Kunden. Indexes are 2000 + 30 * family + index, so member 101 of class 1002
  // gives 2000 + 30 + 1 = 2031. Id 2500 would belong to family 16, which does not exist.
  struct Case {
    int16_t group, member;
    char type;
    double object, parameter;
    // With 0 the result was filled in. The calls refused with -3 or -4 have to leave the block's
    // text or number as it was.
    int16_t answer;
    const char* text;  // null: a real result
    double real;
  } cases[] = {
      {230, 80, 'S', 0, 50000 + 83 + 2, 0, "", 0},  // Örte has no third object
      {230, 80, 'S', 0, 50000 + 2, 0, "KUNDEN.Modul", 0},
      {230, 81, 'S', 0, 50000 + 2, 0, "KUNDEN.MOD", 0},
      {230, 80, 'S', 0, 2002, 0, "Kunden.Index_NAMEN", 0},
      {230, 81, 'S', 0, 2001, 0, second.c_str(), 0},
      {230, 80, 'S', 0, 1999, -4, "unber\xFChrt", 0},
      {230, 81, 'S', 0, 2500, -3, "unber\xFChrt", 0},
      {230, 80, 'S', 0, 50000 + 83 * 5, -4, "unber\xFChrt", 0},
      {230, 82, 'S', 0, 50000, -3, "unber\xFChrt", 0},
      {233, 3, 'R', 1000, 0, 0, nullptr, 1003},
      {233, 2, 'R', 1001, 0, 0, nullptr, 50001},
      {233, 101, 'R', 1002, 0, 0, nullptr, 2031},
      {233, 200, 'R', 1001, 0, -3, nullptr, -1},
      {233, 7, 'S', 2000, 0, 0, "x", 0},
      {233, 1, 'S', 50000 + 2, 0, 0, "", 0},
      {233, 2, 'S', 50000 + 2, 0, -3, "unber\xFChrt", 0},
      {233, 1, 'R', 999, 0, -3, nullptr, -1},
      {234, 1, 'R', 1000, 0, -3, nullptr, -1},
      {235, 8, 'R', 1000, 0, 0, nullptr, -1},
      {235, 9, 'R', 1000, 0, -3, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.member) + " " +
                 std::to_string(c.object + c.parameter));
    // A new block for each case, so that no answer of an earlier call can pass for this one's.
    Block block(c.type, c.object, c.parameter);
    EXPECT_EQ(controller.Invoke(c.group, c.member, block.entries), c.answer);
    // The text x and member 1 of group 233 are left out: their expected values depend on the
    // engine's names and the temporary folder, and are compared after the loop.
    if (c.text && std::strcmp(c.text, "x") != 0 && !(c.group == 233 && c.member == 1)) {
      EXPECT_STREQ(block.text, c.text);
    }
    if (!c.text) {
      EXPECT_EQ(block.result, c.real);
    }
  }
  // The index id of a member query names the index file; an object's path.
  Block file('S', 2000);
  EXPECT_EQ(controller.Invoke(233, 7, file.entries), 0);
  EXPECT_STREQ(file.text, std::string(names).substr(0, std::string(names).find(',')).c_str());
  Block path('S', 50000 + 2);
  EXPECT_EQ(controller.Invoke(233, 1, path.entries), 0);
  // The project stores just KUNDEN.MOD; this query answers with the full path, while group 230,
  // member 81 gives the bare name.
  EXPECT_EQ(std::string(path.text), dir.File("KUNDEN.MOD"));
}

TEST(ProjectControllerIds, TenFamiliesAndIndexIdOfAMissingFamily) {
  TZemProjectController controller;
  // The project is set directly, without Open, since the query needs families but no files.
  controller.Project = new TZemProject();
  for (int i = 0; i < 10; ++i) controller.Project->Insert(new TZemFamily("F", "F.DAT"));
  Block block('S', 0, 2500);
  // The id leads to (2500 - 2000) / 30 = 16, past the ten families, and must be refused before
  // anything is looked up there.
  EXPECT_EQ(controller.Invoke(230, 81, block.entries), -3);
  delete controller.Project;
  // The test has deleted the project itself, so the controller must not keep the old pointer into
  // its own destruction.
  controller.Project = nullptr;
}

TEST(ShellDialogs, PasswordAndCode) {
  struct Case {
    const char* code;
    // A typed 0 comes back as INT32_MIN and an empty field as 0, so the caller can tell a code of
    // zero from none. The last case is the largest 32-bit value.
    int32_t expected;
  } cases[] = {{"", 0}, {"0", INT32_MIN}, {"-17", -17}, {"2147483647", 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    PasswordAnswers answers({Answer{"Geheim", c.code}});
    // The old content must not turn up in the result: typing Geheim gives Geheim, not altGeheim.
    // The array has room for the 40 characters and the closing zero.
    char password[41] = "alt";
    int32_t code = 99;
    bool ok = false;
    EXPECT_TRUE(test::RunWithTimeout(
        [&] { ok = AskPasswordAndCode(nullptr, "Bitte:", password, 40, &code); }, 10000));
    EXPECT_TRUE(ok);
    EXPECT_STREQ(password, "Geheim");
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(answers.prompts, std::vector<std::string>{"Bitte:"});
  }
  PasswordAnswers cancel({Answer{std::nullopt, ""}});
  char password[41] = "alt";
  int32_t code = 99;
  bool ok = true;
  EXPECT_TRUE(test::RunWithTimeout(
      [&] { ok = AskPasswordAndCode(nullptr, "Bitte:", password, 40, &code); }, 10000));
  EXPECT_FALSE(ok);
  // Cancel leaves both outputs as the caller set them.
  EXPECT_STREQ(password, "alt");
  EXPECT_EQ(code, 99);
}

TEST(ShellDialogs, EngineErrorAndFileNameCharacters) {
  Boxes boxes;
  ZemGetLastError(nullptr, 0);
  // No table has handle 99. The failed close leaves an engine message, which the first box then
  // shows.
  EXPECT_EQ(ZemRltnClose(99), -17);
  ShowEngineError(nullptr, "Titel");
  // Reading with a null buffer discards the message, so the second box falls back to the general
  // text.
  ZemGetLastError(nullptr, 0);
  ShowEngineError(nullptr, "Leer");
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].caption, "Titel");
  EXPECT_FALSE(boxes.shown[0].text.empty());
  EXPECT_EQ(boxes.shown[1].text, "Der Vorgang konnte nicht ausgef\xFChrt werden.");
  EXPECT_EQ(boxes.shown[1].Icon(), zem::ui::MB_ICONEXCLAMATION);
  // No message shows a bare code; a bare word where a text was meant says
  // how a text is written.
  struct Case {
    // The code appears in the text only when the message is empty. The hint about quotation marks
    // is added for -50 with a plain word after the colon; with nothing there, or a name starting
    // with $, the message stays as it is.
    int16_t code;
    const char* message;
    const char* text;
  } cases[] = {
      {-7, "", "Der Vorgang ist fehlgeschlagen (Fehler -7)."},
      {-46, "Illegale Zahlenkonstante", "Illegale Zahlenkonstante"},
      {-50, "Unbekannter Bezeichner: M\xFCnchen",
       "Unbekannter Bezeichner: M\xFCnchen\r\nEin Text steht in Anf\xFChrungszeichen: "
       "\"M\xFCnchen\""},
      {-50, "Unbekannter Bezeichner: ", "Unbekannter Bezeichner: "},
      {-50, "Unbekannter Bezeichner: $Ortt", "Unbekannter Bezeichner: $Ortt"},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineErrorText(c.code, c.message), c.text) << c.message;

  boxes.shown.clear();
  // Drive colon, backslash, underscore and dot are accepted without a question.
  EXPECT_TRUE(ConfirmFileNameChars(nullptr, "C:\\DATEN\\KUNDEN_1.DAT", "Datei"));
  EXPECT_TRUE(boxes.shown.empty());
  boxes.answers = {zem::ui::IDNO, zem::ui::IDYES};
  // The name has both a blank and an ampersand, but one box appears and names the first of them.
  // The queued No makes the answer false; the Yes for the next call makes it true.
  EXPECT_FALSE(ConfirmFileNameChars(nullptr, "Kunden Liste&.DAT", "Datei"));
  EXPECT_TRUE(ConfirmFileNameChars(nullptr, "#", "Datei"));
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text,
            "Der angegebene Datei- oder Verzeichnisname enth\xE4lt das Zeichen ' '.\nDie "
            "Verwendung dieses Zeichens kann zu Problemen im Netzwerk oder Internet f\xFChren.\n"
            "Trotzdem fortfahren?");
  EXPECT_EQ(boxes.shown[0].Buttons(), zem::ui::MB_YESNO);
  EXPECT_NE(boxes.shown[1].text.find("'#'"), std::string::npos);
}

TEST(ShellDialogs, FileErrorTexts) {
  Boxes boxes;
  // Code 0 means success and shows nothing.
  ShowFileError(nullptr, 0, "Projekt", "/a/B.WPJ");
  EXPECT_TRUE(boxes.shown.empty());
  struct Case {
    // The path is split after its last slash: /a/B.WPJ appears as file B.WPJ in folder /a/. Each
    // code has its own sentence, while the caption is the same for all of these.
    int16_t code;
    const char* text;
  } cases[] = {
      {-1,
       "Datei B.WPJ im Verzeichnis\r\n/a/ kann nicht ge\xF6"
       "ffnet werden."},
      {-3, "Datei B.WPJ im Verzeichnis\r\n/a/ hat nicht den richtigen Typ f\xFCr Projekt."},
      {-4, "Unbekannte Dateiversion in Datei B.WPJ im Verzeichnis\r\n/a/."},
      {-5,
       "Fehler beim Lesen aus Datei B.WPJ im Verzeichnis\r\n/a/: Nicht genug Speicher f\xFCr "
       "Projekt."},
      {-2, "Fehler beim Lesen aus Datei B.WPJ im Verzeichnis\r\n/a/ (Projekt)."},
  };
  for (const Case& c : cases) {
    ShowFileError(nullptr, c.code, "Projekt", "/a/B.WPJ");
    ASSERT_FALSE(boxes.shown.empty());
    // The boxes pile up over the loop, so the last one belongs to the current case.
    EXPECT_EQ(boxes.shown.back().text, c.text);
    EXPECT_EQ(boxes.shown.back().caption, "Lesen/Schreiben nicht m\xF6glich.");
  }
}

}  // namespace
}  // namespace cvn
