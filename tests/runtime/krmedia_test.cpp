// The media player over the silent backend: which commands reach the device
// and in which order, and what the player remembers of them.
#include "runtime/krlib/win/krmedia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/media.h"
#include "uitest.h"

namespace cvn {
namespace {

using Commands = std::vector<std::string>;

// Each test gets its own silent device, whose Commands log is compared entry by entry. The two
// files hold just four bytes, which is enough for Open to succeed, while fehlt.wav is not created
// and so cannot be opened.
class MediaPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zem::ui::SetMediaBackend(&silent);
    test::WriteFile(dir.File("a.wav"), "RIFF");
    test::WriteFile(dir.File("b.avi"), "RIFF");
  }
  // Runs before the fixture's members are destroyed, so the installed pointer does not outlive
  // silent. Players local to a test body are already gone by then and could still close their
  // devices on it.
  void TearDown() override { zem::ui::SetMediaBackend(nullptr); }

  zem::ui::SilentMediaBackend silent;
  test::TempDir dir;
};

TEST_F(MediaPlayerTest, ClosedPlayerSendsNothing) {
  TMediaPlayer player;
  player.LastError = 7;
  player.Play();
  player.Stop();
  player.Resume();
  EXPECT_TRUE(silent.Commands.empty());
  EXPECT_EQ(player.LastError, 7);
  // Asking the mode goes to the device even then; the answer is "not ready".
  EXPECT_EQ(player.GetMode(), 0);
  // A closed player has device id 0 and the status query carries it, so LastError changes from 7
  // only here.
  EXPECT_EQ(silent.Commands, (Commands{"status 0"}));
  EXPECT_EQ(player.LastError, zem::ui::kMediaInvalidDevice);
  // Without a name nothing opens and no command goes out.
  player.SetFileName("");
  EXPECT_NE(player.Open(), 0);
  EXPECT_EQ(silent.Commands.size(), 1u);
}

TEST_F(MediaPlayerTest, UnopenableFileLeavesThePlayerClosed) {
  TMediaPlayer player;
  player.SetFileName(dir.File("fehlt.wav").c_str());
  EXPECT_EQ(player.Open(), zem::ui::kMediaCannotOpen);
  EXPECT_FALSE(player.IsOpen);
  EXPECT_EQ(player.DeviceId, 0u);
  player.Play();
  // The failed open is logged too, but Play adds nothing because no device is held.
  EXPECT_EQ(silent.Commands, (Commands{"open " + dir.File("fehlt.wav")}));
}

TEST_F(MediaPlayerTest, PlayPauseResumeAndTheOpenOfASecondFile) {
  TMediaPlayer player;
  player.SetFileName(dir.File("a.wav").c_str());
  ASSERT_EQ(player.Open(), 0);
  uint32_t first = player.DeviceId;
  player.SetWindow(nullptr);
  player.Play();
  EXPECT_EQ(player.GetMode(), zem::ui::kMediaPlaying);
  player.TogglePause();
  EXPECT_EQ(player.GetMode(), zem::ui::kMediaPaused);
  player.TogglePause();
  EXPECT_EQ(player.GetMode(), zem::ui::kMediaPlaying);
  player.SetFileName(dir.File("b.avi").c_str());
  ASSERT_EQ(player.Open(), 0);
  EXPECT_NE(player.DeviceId, first);
  std::string d = std::to_string(first);
  // Status appears twice in a row because GetMode sends the first and TogglePause the second, to
  // choose between pause and resume. The second Open closes the old device before opening b.avi.
  EXPECT_EQ(silent.Commands,
            (Commands{"open " + dir.File("a.wav"), "window " + d, "play " + d, "status " + d,
                      "status " + d, "pause " + d, "status " + d, "status " + d, "resume " + d,
                      "status " + d, "close " + d, "open " + dir.File("b.avi")}));
  // Stopping keeps the device open; closing ends it.
  player.Stop();
  EXPECT_TRUE(player.IsOpen);
  player.Close();
  EXPECT_FALSE(player.IsOpen);
  EXPECT_TRUE(silent.Devices.empty());
}

TEST_F(MediaPlayerTest, RefusedResumePlaysInstead) {
  silent.ResumeUnsupported = true;
  TMediaPlayer player;
  player.SetFileName(dir.File("a.wav").c_str());
  ASSERT_EQ(player.Open(), 0);
  player.SetWait(true);
  // Drops the open entry, so the log below holds only what Resume sends.
  silent.Commands.clear();
  player.Resume();
  std::string d = std::to_string(player.DeviceId);
  EXPECT_EQ(silent.Commands, (Commands{"resume wait " + d, "play wait " + d}));
  EXPECT_EQ(player.LastError, 0);
}

TEST_F(MediaPlayerTest, DestructionClosesTheDevice) {
  {
    // The inner scope destroys the player while silent is still installed, so the device list can
    // be checked afterwards.
    TMediaPlayer player;
    player.SetFileName(dir.File("a.wav").c_str());
    ASSERT_EQ(player.Open(), 0);
  }
  EXPECT_TRUE(silent.Devices.empty());
}

}  // namespace
}  // namespace cvn
