// A second user on the same project: the program of user A runs on the
// sample; user B starts the program with a configuration folder of his own
// and a copy of A's private folder, the network settings as they come
// ("Auto": the tables of a folder on a local drive are held by the first
// program that opens them). B's program cannot open the tables: it says so
// in one box with the engine's reason and where the network directories are
// set, runs no close procedure of a project it never opened, and ends with
// a status that says it failed. It never crashes, however fast or slowly
// its boxes are answered.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_session.h"
#include "platform/registry.h"

namespace zem::gui {
namespace {

constexpr const char* kCannotOpen =
    "kann nicht ge\xC3\xB6"
    "ffnet werden";
constexpr const char* kOtherUsers = "Weitere Anwender im Netz";
constexpr const char* kClosed = "Projekt geschlossen";

class SecondUserGuiTest : public GuiSession {
 protected:
  // User B's program, prepared: bound to first's project, its private
  // folder a copy of first's.
  std::unique_ptr<GuiProgram> SecondUser(GuiProgram& first) {
    auto second = std::make_unique<GuiProgram>(x_, ZEM_CVNRUN_PATH, ZEM_EXAMPLES_DIR);
    EXPECT_TRUE(second->Prepare()) << second->Process().Error();
    testing::CvnrunProcess& process = second->Process();
    const std::string privat = process.WorkDir() + "/privat";
    std::error_code ec;
    std::filesystem::remove_all(privat, ec);
    std::filesystem::copy(first.Process().WorkDir() + "/privat", privat,
                          std::filesystem::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << ec.message();
    testing::ScopedEnv config("XDG_CONFIG_HOME", process.ConfigDir());
    const std::string program = ZEM_CVNRUN_PATH;
    EXPECT_TRUE(zem::sample::BindRuntimeToSample(program, first.Process().WorkDir()));
    EXPECT_TRUE(zem::platform::RegSetStringValue(
        "Software\\Pellworth\\" + program.substr(program.find_last_of('/') + 1), "PrivateDir",
        privat));
    return second;
  }

  // Starts the program on the display with its boxes shown, without
  // waiting for a frame it may never show; false (the test failed) when it
  // did not start.
  bool LaunchShowingBoxes(GuiProgram& program) {
    testing::CvnrunProcess& process = program.Process();
    process.SetEnvironment("QT_QPA_PLATFORM", "xcb");
    process.SetEnvironment("DISPLAY", x_.Display());
    process.SetEnvironment("CVN_TEST_UI_LOG", program.UiLogFile());
    process.SetEnvironment("CVN_TEST_MESSAGE_BOXES", "");
#ifdef ZEM_GUI_LSAN_SUPPRESSIONS
    process.SetEnvironment("LSAN_OPTIONS", std::string("suppressions=") +
                                               ZEM_GUI_LSAN_SUPPRESSIONS + ":print_suppressions=0");
#endif
    process.SetErrorFile(program.ErrorFile());
#ifdef ZEM_GUI_VALGRIND_SUPPRESSIONS
    if (UnderMemcheck())
      process.SetLauncher({"valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=no",
                           "--num-callers=40",
                           std::string("--suppressions=") + ZEM_GUI_VALGRIND_SUPPRESSIONS});
#endif
    if (process.Launch({}, Patience(60000))) return true;
    ADD_FAILURE() << process.Error() << "\n" << program.Errors();
    return false;
  }

  // The text of a box's labels.
  static std::string TextOf(const Shown& box) {
    std::string text;
    for (const Control& c : box.controls)
      if (c.kind == "QLabel") text += c.text + " ";
    return text;
  }

  // Starts the program with its boxes shown, answers every box with Enter
  // as it comes and waits for the end: the exit status (as
  // CvnrunProcess::Stop) and the texts of the boxes in turn.
  int RunAnsweringBoxes(GuiProgram& program, std::vector<std::string>& boxes) {
    testing::CvnrunProcess& process = program.Process();
    boxes.clear();
    if (!LaunchShowingBoxes(program)) return process.Stop();
    // The boxes come one after another: each is answered once the log
    // names it (a box answered before would go unlogged), until the window
    // that has its title is gone or another has it.
    auto deadline = Clock::now() + std::chrono::milliseconds(Patience(120000));
    while (process.Running() && Clock::now() < deadline) {
      std::vector<Shown> logged;
      for (Shown& shown : program.ShownSince(0))
        if (shown.kind == "QMessageBox" && !shown.controls.empty()) logged.push_back(shown);
      if (logged.size() == boxes.size()) {
        Sleep(100);
        continue;
      }
      for (size_t i = boxes.size(); i < logged.size(); ++i) boxes.push_back(TextOf(logged[i]));
      const std::string find = "xdotool search --onlyvisible --pid " +
                               std::to_string(process.Pid()) + " --name '^" + logged.back().title +
                               "$' 2>/dev/null";
      std::string box;
      for (int i = 0; i < 20 && process.Running(); ++i) {
        std::string id = x_.Tool(find);
        id = id.substr(0, id.find('\n'));
        if (id.empty() || (!box.empty() && id != box)) break;
        box = id;
        x_.Tool("xdotool windowactivate --sync " + id + " 2>/dev/null");
        program.Key("Return");
        Sleep(200);
      }
    }
    return process.WaitForExit(Patience(30000));
  }
};

// Ten times (under memcheck too): the second user's program is told once
// why the tables do not open and ends with a failure status, without a
// crash or a memory error and without running the close procedure.
TEST_F(SecondUserGuiTest, ASecondUserWithDefaultSettingsIsToldWhyAndTheProgramFails) {
  auto first = Started();
  ASSERT_TRUE(first);
  const std::string protocol = first->Process().WorkDir() + "/PROTOKOLL.TXT";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    auto second = SecondUser(*first);
    ASSERT_TRUE(second);
    const std::string before = ReadFile(protocol);
    std::vector<std::string> boxes;
    const int code = RunAnsweringBoxes(*second, boxes);
    EXPECT_EQ(code, 2) << "not ended as failed (99: a crash or a memory error)\n"
                       << second->Errors();
    EXPECT_FALSE(second->SanitizerReported()) << second->Errors();
    // One box in all: the tables' one, to its end (the settings file named).
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
    EXPECT_NE(boxes[0].find(kCannotOpen), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(kOtherUsers), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("Netzwerk einrichten"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("der Datei " + second->Process().WorkDir() + "/privat/"),
              std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[0].find(".INI)."), std::string::npos) << boxes[0];
    const std::string after = ReadFile(protocol);
    EXPECT_EQ(after.substr(before.size()).find(kClosed), std::string::npos) << after;
  }
  // User A's program goes on.
  EXPECT_TRUE(first->Running());
  EndCleanly(*first);
}

// The second user's box offers "Netzwerk einrichten...": once the first
// user's program has ended, the table folder set there as the network
// directory, the project opens with it, and the setting is stored.
TEST_F(SecondUserGuiTest, TheBoxSetsUpTheNetworkAndTheProjectOpens) {
  auto first = Started();
  ASSERT_TRUE(first);
  auto second = SecondUser(*first);
  ASSERT_TRUE(second);
  ASSERT_TRUE(LaunchShowingBoxes(*second));
  std::optional<Shown> box = second->WaitForBox(0, 60000);
  ASSERT_TRUE(box) << second->Errors();
  EXPECT_NE(TextOf(*box).find(".INI)."), std::string::npos) << TextOf(*box);
  const Control* setUp = box->Find("QPushButton", "Netzwerk einrichten...");
  ASSERT_TRUE(setUp) << "the box offers no network set-up";
  EndCleanly(*first);

  size_t mark = second->LogMark();
  second->Click(*setUp);
  std::optional<Shown> dialog = second->WaitForWindow(mark, "Netzwerk einrichten");
  ASSERT_TRUE(dialog) << "no network set-up dialog";
  const Control* shared = dialog->Find("QLineEdit", "", 3);
  const Control* ok = dialog->Find("QPushButton", "OK");
  ASSERT_TRUE(shared && ok);
  const std::string folder = first->Process().WorkDir();
  second->Click(*shared);
  second->Key("ctrl+a");
  second->Type(folder);
  second->Click(*ok);
  ASSERT_TRUE(second->Process().WaitForTopic("Kunden.Kundenkarte", Patience(60000)))
      << "the project did not open\n"
      << second->Process().BoxesLog() << second->Errors();
  ASSERT_TRUE(second->WaitForFrame());
  EXPECT_NE(ReadFile(second->Process().SettingsFile()).find("NetzVerz=" + folder),
            std::string::npos)
      << ReadFile(second->Process().SettingsFile());
  EndCleanly(*second);
}

// "Netzwerk einrichten" with a private folder that cannot be made: the
// dialog refuses it with a message naming it and stays; cancelled, the
// settings are as they were.
TEST_F(SecondUserGuiTest, TheNetworkDialogRefusesAPrivateFolderThatCannotBeMade) {
  auto program = Started();
  ASSERT_TRUE(program);
  const std::string settings = ReadFile(program->Process().SettingsFile());
  const std::string registry = ReadFile(program->Process().ConfigDir() + "/zemdra/registry.ini");
  size_t mark = program->LogMark();
  ASSERT_EQ(program->Command("alt+t", {"Netzwerk einrichten"}), "");
  std::optional<Shown> dialog = program->WaitForWindow(mark, "Netzwerk einrichten");
  ASSERT_TRUE(dialog) << "no network set-up dialog";
  const Control* privat = dialog->Find("QLineEdit", "", 2);
  const Control* ok = dialog->Find("QPushButton", "OK");
  ASSERT_TRUE(privat && ok);
  const std::string wrong = "/proc/nichtda/priv";
  program->Click(*privat);
  program->Key("ctrl+a");
  program->Type(wrong);
  const size_t boxes = program->Process().BoxesLog().size();
  program->Click(*ok);
  EXPECT_TRUE(WaitUntil([&] { return program->Process().BoxesLog().size() > boxes; }));
  EXPECT_EQ(program->Process().BoxesLog().substr(boxes),
            "Netzwerk einrichten|Das private Verzeichnis " + wrong +
                " kann nicht angelegt oder beschrieben werden.\n");
  // Still open: cancelled by Escape.
  EXPECT_TRUE(program->Synced(""));
  EXPECT_EQ(program->ActiveWindowName(), "Netzwerk einrichten");
  EXPECT_TRUE(program->BackToFrame());
  EXPECT_EQ(ReadFile(program->Process().SettingsFile()), settings);
  EXPECT_EQ(ReadFile(program->Process().ConfigDir() + "/zemdra/registry.ini"), registry);
  EndCleanly(*program);
}

}  // namespace
}  // namespace zem::gui
