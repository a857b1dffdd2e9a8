// The shared memory segment beside a station file on a machine whose
// /dev/shm another user fills: no station dies of it. The stations run in a
// mount namespace of this test's own with a small memory file system as
// /dev/shm (the test needs to be root; elsewhere it is skipped, under CI it
// fails).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/storage/netlock.h"
#include "engine/storage/netlock_internal.h"
#include "helpers/needs_root.h"
#include "helpers/station_fixture.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::Words;

class ChangeSegmentTest : public testing::StationTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZEM_SKIP_WITHOUT_ROOT("a mount of our own needs root");
    // Mounts made here stay in this process's namespace: never the machine's.
    if (unshare(CLONE_NEWNS) != 0)
      ZEM_SKIP_WITHOUT_ROOT(std::string("no mount namespace: ") + std::strerror(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ZEM_SKIP_WITHOUT_ROOT(std::string("mounts not private: ") + std::strerror(errno));
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=1777") != 0)
      ZEM_SKIP_WITHOUT_ROOT(std::string("no memory file system: ") + std::strerror(errno));
    mounted_ = true;
  }
  void TearDown() override {
    stations_.clear();
    if (mounted_) umount2("/dev/shm", MNT_DETACH);
  }
  // A station of user "anna" (every station here is of one user) on table
  // name of the folder, opened as relation h, its syncs off.
  StationProcess& Station(int id, const std::string& name = "LISTE.DAT", int h = 1) {
    stations_.push_back(std::make_unique<StationProcess>());
    StationProcess& s = *stations_.back();
    testing::Share(s, id, "anna", dir_.path());
    EXPECT_EQ(s.Ask("durable 0"), "ok");
    EXPECT_EQ(s.Ask("relopen " + dir_.path() + " " + name), std::to_string(h) + " 0");
    return s;
  }
  // Appends count records through station s into relation h; false at the
  // first that fails (a station that died answers no more).
  static bool Append(StationProcess& s, int count, const std::string& prefix, int h = 1) {
    for (int i = 0; i < count; ++i) {
      const std::string reply =
          s.Ask("append " + std::to_string(h) + " " + prefix + std::to_string(i));
      if (reply.substr(0, 2) != "0 ") {
        ADD_FAILURE() << "append " << prefix << i << ": " << reply;
        return false;
      }
    }
    return true;
  }
  // The segment of the table's station file ("/dev/shm/zem-<device>-<inode>").
  std::string Segment(const std::string& table = "LISTE") {
    struct stat st;
    if (stat(dir_.File(table + ".NET").c_str(), &st) != 0) return "no station file";
    char name[96];
    std::snprintf(name, sizeof name, "/dev/shm/zem-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return name;
  }
  // Whether station s has a segment of the table mapped (a segment erased
  // meanwhile counts too).
  std::string MappedSegment(StationProcess& s) {
    std::ifstream maps("/proc/" + s.Ask("pid") + "/maps");
    std::string line;
    while (std::getline(maps, line))
      if (line.find("/dev/shm/zem-") != std::string::npos) return line.substr(line.find('/'));
    return "";
  }
  // Another user fills /dev/shm to the last block.
  static void FillAsAnotherUser() {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      const int fd = open("/dev/shm/fill", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) _exit(3);
      static char block[4096];
      while (write(fd, block, sizeof block) > 0) {
      }
      _exit(errno == ENOSPC ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct statvfs fs;
    ASSERT_EQ(statvfs("/dev/shm", &fs), 0);
    ASSERT_EQ(fs.f_bavail, 0u) << "/dev/shm not full";
  }

  bool mounted_ = false;
  std::vector<std::unique_ptr<StationProcess>> stations_;
};

// Two stations append to a shared table and make its segment; another user
// fills /dev/shm; both go on appending round the whole ring, and a third
// joins. A segment another's maker only sized (no pages of its own) while
// /dev/shm is full is not used, and nor is one that cannot be made: the
// stations read from the files, and none dies.
TEST_F(ChangeSegmentTest, AFullSharedMemoryFolderKillsNoStation) {
  StationProcess& anna = Station(1);
  StationProcess& bert = Station(2);
  ASSERT_TRUE(Append(anna, 5, "a"));
  ASSERT_TRUE(Append(bert, 5, "b"));
  // The segment is there, every page of it taken.
  struct stat seg;
  ASSERT_EQ(stat(Segment().c_str(), &seg), 0) << Segment();
  EXPECT_GE(seg.st_size, off_t(netlock_detail::kSegmentBytes));
  EXPECT_GE(uint64_t(seg.st_blocks) * 512, uint64_t(netlock_detail::kSegmentBytes));
  EXPECT_EQ(MappedSegment(anna), Segment());

  ASSERT_NO_FATAL_FAILURE(FillAsAnotherUser());
  // Each append writes the ring's next record: past kChangeRingRecords
  // every page of the ring was written since /dev/shm became full.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Append(anna, kChangeRingRecords / 2, "a" + std::to_string(round) + "-"));
    ASSERT_TRUE(Append(bert, kChangeRingRecords / 2, "b" + std::to_string(round) + "-"));
  }
  StationProcess& carla = Station(3);
  ASSERT_TRUE(Append(carla, 10, "c"));
  EXPECT_EQ(MappedSegment(carla), Segment());

  // Another maker's segment that has no pages: erased and made again at the
  // full size only. A station that joins now finds it and leaves it alone.
  ASSERT_EQ(unlink(Segment().c_str()), 0);
  {
    const int fd = open(Segment().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(netlock_detail::kSegmentBytes)), 0);
    close(fd);
  }
  StationProcess& dora = Station(4);
  ASSERT_TRUE(Append(dora, kChangeRingRecords + 10, "d"));
  EXPECT_EQ(MappedSegment(dora), "");

  // A table whose segment cannot be made at all.
  StationProcess& emil = Station(5, "NEU.DAT");
  StationProcess& fritz = Station(6, "NEU.DAT");
  ASSERT_TRUE(Append(emil, 20, "e"));
  ASSERT_TRUE(Append(fritz, 20, "f"));
  EXPECT_EQ(MappedSegment(emil), "");

  // Every station lives and counts every record (caught up under the lock).
  const int liste = 10 + 2 * kChangeRingRecords + 10 + kChangeRingRecords + 10;
  for (StationProcess* s : {&anna, &bert, &carla, &dora, &emil, &fritz}) {
    EXPECT_NE(Words(s->Ask("where 1")).size(), 0u);
    EXPECT_EQ(s->Ask("count 1"), std::to_string(s == &emil || s == &fritz ? 40 : liste));
  }
}

}  // namespace
}  // namespace zem
