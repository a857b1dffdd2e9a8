// The driver's own waits against the real program: a look through a menu
// that did not open answers nothing, and an action whose keys the program
// dropped is sent again whole, so that a wait met proves that the program
// acted.
#include "gui_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace zem::gui {
namespace {

using GuiSessionTest = GuiSession;

// Alt+Q opens no menu of the customers' window: the looks through it are
// no answer. A wait for no window of a title is not met, and the helpers
// that need a look fail the test.
TEST_F(GuiSessionTest, AMenuThatDoesNotOpenIsNoAnswer) {
  auto program = Started();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->WaitForWindowsTitled("Kundenkarte", 0, 3000, "alt+q"), GuiProgram::kNoLook);
  EXPECT_NONFATAL_FAILURE(program->Windows("alt+q"), "did not open");
  EXPECT_NONFATAL_FAILURE(program->Fields("alt+q"), "did not open");
  EXPECT_NONFATAL_FAILURE(program->ActiveTitle("alt+q"), "did not open");
  EXPECT_EQ(program->Enabled("alt+q", "Beenden"), std::nullopt);
  // The same waits through a menu that opens are met.
  EXPECT_EQ(program->WaitForWindowsTitled("Kundenkarte", 1), 1u);
  EndCleanly(*program);
}

// The program drops the keys of an action as a window a modal dialog blocks
// does (the first sync key, Alt and T), then takes the keys again: the
// action's answer comes only once its keys were sent again and the menu
// opened.
TEST_F(GuiSessionTest, AnActionWhoseKeysWereDroppedIsSentAgainWhole) {
  std::string drop;
  auto program = Started(false, [&](GuiProgram& p) {
    drop = p.Process().WorkDir() + "/../drop-keys";
    p.Process().SetEnvironment("CVN_TEST_DROP_KEYS", drop);
  });
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->TakesKeys());
  std::ofstream(drop) << 3 << '\n';
  const size_t mark = program->LogMark();
  ASSERT_TRUE(program->Synced("xdotool key --delay 40 alt+t"));
  EXPECT_FALSE(std::filesystem::exists(drop)) << "the keys were not dropped";
  // Answered: the popup was shown before the answer.
  std::optional<Popup> popup = program->WaitForPopup(mark, 0);
  ASSERT_TRUE(popup) << "answered without the menu open:\n" << program->LogSince(mark);
  EXPECT_TRUE(popup->Find("Beenden"));
  program->CloseMenu();
  // Keys that are never taken are no answer.
  std::ofstream(drop) << 1000 << '\n';
  EXPECT_FALSE(program->Synced("xdotool key --delay 40 alt+t", 3000));
  std::filesystem::remove(drop);
  EndCleanly(*program);
}

}  // namespace
}  // namespace zem::gui
