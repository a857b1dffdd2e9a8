// A second station for multi-process tests. Reads one command per line from
// standard input and answers one line on standard output:
//   open SLOT NAME MODE     OpenPoolFile (MODE in hex, e.g. 22)   -> "<status>"
//   create SLOT NAME MODE   CreatePoolFile                         -> "<status>"
//   close SLOT              ClosePoolFile                          -> "<status>"
//   read SLOT OFFSET COUNT  ReadPoolBlock, bytes as text           -> "<status> <text>"
//   write SLOT OFFSET TEXT  WritePoolBlock                         -> "<status>"
//   lock SLOT OFFSET LEN    pins the file, exclusive range lock    -> "<status>"
//   unlock SLOT OFFSET LEN  unlocks the range                      -> "<status>"
//   quit                    ends the process                       -> "bye"
// Slots 0..15 are independent pool files. Unknown commands answer "?".
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "platform/files.h"

using namespace zem;

int main() {
  std::ios::sync_with_stdio(false);
  static TPoolFile files[16];
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    int slot = 0;
    in >> cmd;
    if (cmd == "quit") {
      std::cout << "bye" << std::endl;
      break;
    }
    in >> slot;
    if (slot < 0 || slot >= 16) slot = 0;
    TPoolFile& f = files[slot];
    std::ostringstream out;
    if (cmd == "open" || cmd == "create") {
      std::string name, mode;
      in >> name >> mode;
      uint8_t m = uint8_t(std::stoi(mode, nullptr, 16));
      int s =
          cmd == "open" ? OpenPoolFile(f, ShortStr(name), m) : CreatePoolFile(f, ShortStr(name), m);
      out << s;
    } else if (cmd == "close") {
      out << ClosePoolFile(f, false);
    } else if (cmd == "read") {
      int32_t offset = 0;
      int count = 0;
      in >> offset >> count;
      std::string buf(size_t(count < 0 ? 0 : count), '\0');
      int s = ReadPoolBlock(f, offset, uint16_t(buf.size()), 0, buf.data());
      out << s << ' ' << (s == 0 ? buf : "");
    } else if (cmd == "write") {
      int32_t offset = 0;
      std::string text;
      in >> offset >> text;
      out << WritePoolBlock(f, offset, uint16_t(text.size()), 0, text.data());
    } else if (cmd == "lock" || cmd == "unlock") {
      int64_t offset = 0, len = 0;
      in >> offset >> len;
      if (cmd == "lock") {
        int s = PinPoolFile(f);
        if (s == 0) s = platform::LockRange(f.file.handle, offset, len);
        out << s;
      } else {
        int fd = PoolFileDescriptor(f);
        out << (fd < 0 ? PoolStatus() : platform::UnlockRange(fd, offset, len));
      }
    } else {
      out << '?';
    }
    std::cout << out.str() << std::endl;
  }
  for (auto& f : files)
    if (f.registered) ClosePoolFile(f, false);
  return 0;
}
