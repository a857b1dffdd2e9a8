// Descriptors watched by the window layer's event loop: a handler runs on the
// window thread whenever a watched descriptor can be read or written. The
// local DDE service is driven this way.
#pragma once

#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace zem::ui {

class SocketWatch {
 public:
  // writable: false when the descriptor can be read, true when written.
  using Handler = std::function<void(int fd, bool writable)>;

  explicit SocketWatch(Handler handler);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Sets what is watched on fd; (fd, false, false) ends its watch.
  void Watch(int fd, bool read, bool write);
  bool IsWatched(int fd) const { return notifiers_.count(fd) != 0; }

 private:
  struct Notifiers;
  Handler handler_;
  std::map<int, std::unique_ptr<Notifiers>> notifiers_;
};

}  // namespace zem::ui
