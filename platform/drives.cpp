#include "platform/drives.h"

#include <fcntl.h>
#include <sys/vfs.h>

#include <cstdint>

#include "platform/osfiles.h"

namespace zem::platform {

namespace {

// File-system magic numbers (statfs f_type) of network file systems.
constexpr uint32_t kRemoteTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x564C,      // NCP (NetWare)
    0x73757245,  // Coda
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x47504653,  // GPFS
    0x0BD00BD0,  // Lustre
};

}  // namespace

bool IsRemoteDirectory(const std::string& nativePath) {
  struct statfs st;
  if (statfs(nativePath.empty() ? "." : nativePath.c_str(), &st) != 0) return false;
  uint32_t type = uint32_t(st.f_type);
  for (uint32_t t : kRemoteTypes)
    if (t == type) return true;
  return false;
}

void DropFileCache(int fd) {
  if (fd >= 0) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

int SyncFileData(int fd) {
  return Os().Fdatasync(fd);
}

}  // namespace zem::platform
