// Drive types and the page cache of shared files. Windows asked a drive
// letter or share root for its type ("remote"); on Linux the file-system type
// of the directory tells: NFS, SMB/CIFS and their kin are network drives.
#pragma once

#include <string>

namespace zem::platform {

// True when the directory (native path) lies on a network file system. A path
// that cannot be examined counts as local.
bool IsRemoteDirectory(const std::string& nativePath);

// Asks the kernel to forget the cached pages of a file, so that the next read
// fetches what another client of a network share wrote. Failures are ignored.
void DropFileCache(int fd);

// Writes a file's data (not necessarily its times) to the disk or server;
// answers 0 or -1 with errno.
int SyncFileData(int fd);

}  // namespace zem::platform
