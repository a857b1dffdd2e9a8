// The DDE client's handling of a service's answers: a service that sends the
// input as its byte stream, whatever the client asked. The client connects,
// requests, executes, pokes and takes advise data; it never waits beyond its
// time-outs (a clock that runs fast) and a request's data, when there is
// one, is what a message carried.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dde.h"

using namespace zem::fuzz;
namespace dde = zem::dde;

namespace {

// The service: accepts the client's connection and sends the input, then
// ends its side; what the client sends is read and dropped.
class Service : public dde::Waiter {
 public:
  // Borrows both arguments: the bytes must outlive the service, and the listener stays open for
  // the caller to close.
  Service(int listener, std::string_view bytes) : listener_(listener), bytes_(bytes) {}
  ~Service() override {
    if (peer_ >= 0) close(peer_);
  }
  // Each reading moves the clock on by a second, so a 5000 ms time-out is used up after about five
  // readings without real waiting.
  int64_t NowMs() override { return clock_ += 1000; }
  // Client and service share one thread, so the service does its work whenever the client waits.
  // The time-out is ignored: the final poll only tells whether fd is readable now, and time passes
  // through NowMs alone.
  bool WaitReadable(int fd, int) override {
    if (peer_ < 0) {
      peer_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (peer_ < 0) return false;
    }
    char sink[4096];
    // The socket does not block, so this stops once nothing is pending. Draining keeps the
    // client's own sends from filling the buffer.
    while (read(peer_, sink, sizeof sink) > 0) {
    }
    while (sent_ < bytes_.size()) {
      ssize_t n = send(peer_, bytes_.data() + sent_, bytes_.size() - sent_, MSG_NOSIGNAL);
      // A full buffer ends the loop; the next wait resumes at sent_.
      if (n <= 0) break;
      sent_ += size_t(n);
    }
    // Closing only the sending side lets the client read the remaining bytes and then the end of
    // the stream. An empty input gets here on the first accepted wait.
    if (sent_ == bytes_.size() && !ended_) {
      shutdown(peer_, SHUT_WR);
      ended_ = true;
    }
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int listener_;
  std::string_view bytes_;
  int peer_ = -1;
  size_t sent_ = 0;
  bool ended_ = false;
  int64_t clock_ = 0;
};

int Listen() {
  static bool once = [] {
    setenv("XDG_RUNTIME_DIR", ScratchDir().c_str(), 1);
    return true;
  }();
  (void)once;
  std::string path = dde::ServicePath("FUZZ");
  if (path.empty()) std::abort();
  // Closing a Unix socket leaves its file behind, and bind would fail on the one from the previous
  // input.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // With the listener ready, the client's connect can complete from the backlog before
  // WaitReadable accepts it.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0)
    std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int listener = Listen();
  {
    Service service(listener, std::string_view(reinterpret_cast<const char*>(data), size));
    dde::SetWaiter(&service);
    dde::Client client;
    if (client.Connect("FUZZ", "KUNDEN.Liste", 5000)) {
      std::optional<std::string> value = client.Request("Name", dde::kFormatText, 5000);
      // The data must have come out of the stream, so it can never exceed the input's size.
      if (value && value->size() > size) {
        std::cerr << "a request's data is longer than the stream\n";
        std::abort();
      }
      std::string refusal;
      // The explicit length keeps the closing zero: 12 characters and the zero make 13.
      client.Execute(std::string("[ShowRec(3)]\0", 13), 5000, &refusal);
      client.StartAdvise("Name", dde::kFormatText, 5000);
      for (int i = 0; i < 3; ++i)
        if (!client.NextAdvise(0)) break;
      client.Poke("Name", dde::kFormatText, std::string("x\0", 2), 5000);
      client.StopAdvise("Name", dde::kFormatText, 5000);
      client.Disconnect();
    }
    // The waiter is a pointer to a local, so it is unset before service is destroyed.
    dde::SetWaiter(nullptr);
  }
  close(listener);
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  auto answer = [](uint8_t kind, uint8_t status, uint32_t sequence, std::string item,
                   std::string data) {
    return dde::EncodeMessage(
        dde::Message{uint8_t(dde::kAnswer | kind), status, dde::kFormatText, sequence, item, data});
  };
  std::string advise = dde::EncodeMessage(
      dde::Message{dde::kAdviseData, 1, dde::kFormatText, 0, "Name", std::string("Zorn\0", 5)});
  std::string all;
  uint32_t sequence = 0;
  // Answers are numbered in the order the client above makes its calls: connect 1, request 2,
  // execute 3, up to advise stop 6. Advise data carries 0 and uses up no number.
  all += answer(dde::kConnect, 1, ++sequence, "", "");
  all += advise;
  all += answer(dde::kRequest, 1, ++sequence, "Name", std::string("M\xFCller\0", 7));
  all += answer(dde::kExecute, 0, ++sequence, "", std::string("Could not execute Macro.\0", 25));
  all += answer(dde::kAdviseStart, 1, ++sequence, "Name", "");
  all += advise + advise;
  all += answer(dde::kPoke, 0, ++sequence, "Name", "");
  all += answer(dde::kAdviseStop, 1, ++sequence, "Name", "");
  seeds.Add("conversation", all);
  // By that numbering the request is 2, so an answer numbered 9 arrives ahead of the matching one,
  // which is empty.
  seeds.Add("late", answer(dde::kConnect, 1, 1, "", "") + answer(dde::kRequest, 1, 9, "", "x") +
                        answer(dde::kRequest, 1, 2, "", ""));
  seeds.Add("refused", answer(dde::kConnect, 0, 1, "", ""));
}
