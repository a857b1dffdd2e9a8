// A pseudo-terminal pair for the serial-port tests: the engine opens the
// slave device as its port, the test plays the device on the master side,
// which passes bytes unchanged.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace zem::testing {

struct PtyPair {
  int master = -1;
  std::string device;  // the slave's path

  bool Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    device = ptsname(master);
    termios t;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    return true;
  }
  // Plays bytes arriving from the device, and gives the line a moment.
  bool Send(const std::string& bytes) {
    bool sent = write(master, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    usleep(20000);
    return sent;
  }
  PtyPair() = default;
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair() {
    if (master >= 0) close(master);
  }
};

}  // namespace zem::testing
