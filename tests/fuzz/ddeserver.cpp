// The DDE service's dispatch of a client's requests: a client connection
// whose bytes are the input, answered by a service with one topic whose
// items have values, that takes executes of known texts and holds advise
// links (their data is pushed after every message). The service answers
// within its polls, ends the conversation on broken bytes, and its callback
// sees only the transactions a conversation may carry.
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

void Check(bool ok, const char* what) {
  if (ok) return;
  std::cerr << what << "\n";
  std::abort();
}

uintptr_t Answer(dde::Transaction& t) {
  switch (t.type) {
    case dde::XTYP_CONNECT:
      return t.text1 == "KUNDEN.Liste" || t.text1 == "ORTE" ? 1 : 0;
    case dde::XTYP_CONNECT_CONFIRM:
    case dde::XTYP_DISCONNECT:
    case dde::XTYP_ADVSTOP:
      return 1;
    case dde::XTYP_REQUEST:
    case dde::XTYP_ADVREQ:
      Check(t.conversation != 0, "a request without a conversation");
      if (t.text1.empty()) return 0;
      // The zero is appended as a string of its own, since a literal would end at it. Item "Name"
      // gives 9 + 4 + 1 = 14 bytes.
      t.answer = "Wert von " + t.text1 + std::string(1, '\0');
      return 1;
    case dde::XTYP_ADVSTART:
      return t.text1 == "Name" ? 1 : 0;
    case dde::XTYP_EXECUTE:
      Check(t.data.size() < 256, "execute data of 256 bytes or more");
      // Searching backwards from position 0 makes this a prefix test, so further commands may
      // follow the first.
      if (t.data.rfind("[ShowRec", 0) == 0) return dde::DDE_FACK;
      t.answer = std::string("Could not execute Macro.\0", 25);
      return 0;
    case dde::XTYP_POKE:
      return 0;
    default:
      // A transaction type without a case above counts as a failure, so a new one the service may
      // pass on needs its case here.
      Check(false, "an unknown transaction");
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    setenv("XDG_RUNTIME_DIR", ScratchDir().c_str(), 1);
    return true;
  }();
  (void)once;
  dde::Server server(&Answer);
  if (!server.Listen("CVN")) std::abort();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, server.Path().c_str(), sizeof address.sun_path - 1);
  // The connection waits in the backlog until the server's first Poll, as both ends run in this
  // thread.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    std::abort();
  size_t sent = 0;
  char sink[4096];
  // The bound ends the run even if the two sides never fall quiet.
  for (int round = 0; round < 2000; ++round) {
    while (sent < size) {
      ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    // Only the sending side closes, so answers can still be read below.
    if (sent == size) shutdown(fd, SHUT_WR);
    bool busy = server.Poll(0);
    // Pushes the one item whose advise start Answer accepts, after the poll that may have set up
    // the link.
    for (dde::Conversation c = 1; c <= 3; ++c)
      if (server.IsConnected(c)) server.PostAdvise(c, "Name");
    // Reading the answers away keeps the server's sends from filling the socket, and tells whether
    // this round still brought anything.
    bool read = false;
    while (recv(fd, sink, sizeof sink, 0) > 0) read = true;
    // Ends only when the whole input is sent, the poll had nothing to do and no answer came; any
    // one alone may just be a pause.
    if (!busy && !read && sent == size) break;
  }
  close(fd);
  // One more poll after the client's end is closed gives the server the chance to notice it before
  // Close.
  server.Poll(0);
  server.Close();
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  auto message = [](uint8_t kind, uint32_t sequence, std::string item, std::string data) {
    return dde::EncodeMessage(dde::Message{kind, 0, dde::kFormatText, sequence, item, data});
  };
  std::string all;
  uint32_t sequence = 0;
  all += message(dde::kConnect, ++sequence, "KUNDEN.Liste", "CVN");
  all += message(dde::kRequest, ++sequence, "Name", "");
  // The text begins with the prefix Answer accepts, while the next one gets the refusal text. The
  // length 22 is 12 + 9 characters and the zero.
  all += message(dde::kExecute, ++sequence, "", std::string("[ShowRec(3)][PutStar]\0", 22));
  all += message(dde::kExecute, ++sequence, "", std::string("[Fehlt]\0", 8));
  all += message(dde::kAdviseStart, ++sequence, "Name", "");
  all += message(dde::kPoke, ++sequence, "Name", std::string("x\0", 2));
  all += message(dde::kAdviseStop, ++sequence, "Name", "");
  all += message(dde::kDisconnect, ++sequence, "", "");
  seeds.Add("conversation", all);
  // Answer knows no such topic and returns 0, so the request follows a refused connect.
  seeds.Add("refused",
            message(dde::kConnect, 1, "FEHLT", "CVN") + message(dde::kRequest, 2, "x", ""));
  // A request with no connect before it must not reach Answer, whose Check demands a conversation.
  seeds.Add("noconnect", message(dde::kRequest, 1, "Name", ""));
}
