/*
 * Runs DDE clients and servers against each other over Unix domain sockets in a temporary
 * directory, and checks the message framing on its own. In the tests with a real server both sides
 * share one thread: while a client waits for its answer, the idle hook polls the server, whose
 * callback decides on the transaction. Other tests replace one side by a bare socket, to have a
 * peer that vanishes or stays silent, and the timeout test swaps the clock so that long waits pass
 * at once.
 */
#include "platform/dde.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "base/temp_dir.h"

namespace zem::dde {
namespace {

using zem::testing::TempDir;

// Every test gets its own socket directory.
class DdeTest : public ::testing::Test {
 protected:
  // A null result must not be assigned to a string, so hadOld_ notes whether the variable was set
  // at all. That also keeps an empty value apart from a missing one on restore.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  // The hooks refer to locals of the test body, which are gone by now, also when an ASSERT ended
  // it early, so they are removed here.
  void TearDown() override {
    SetIdleHook({});
    SetWaiter(nullptr);
    if (hadOld_)
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  TempDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

// Next gives 1 for a complete message, 0 when more bytes are needed and -1 for a broken frame.
TEST(DdeMessage, RoundTripsInPiecesAndRefusesBrokenFrames) {
  Message in;
  in.kind = kAnswer | kRequest;
  in.status = 1;
  in.format = kFormatText;
  in.sequence = 0x01020304;
  in.item = "Name";
  in.data = std::string("M\xFCller\0", 7);
  std::string bytes = EncodeMessage(in) + EncodeMessage(Message{kExecute, 0, 1, 9, "", "x"});
  MessageReader reader;
  std::vector<Message> out;
  // Fed byte by byte, so each possible split of a frame occurs once; the inner loop takes out what
  // is complete.
  for (char c : bytes) {
    reader.Append(&c, 1);
    Message m;
    int state;
    while ((state = reader.Next(m)) == 1) out.push_back(m);
    ASSERT_EQ(state, 0);
  }
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, in.kind);
  EXPECT_EQ(out[0].status, 1);
  EXPECT_EQ(out[0].sequence, in.sequence);
  EXPECT_EQ(out[0].item, "Name");
  EXPECT_EQ(out[0].data, in.data);
  EXPECT_EQ(out[1].data, "x");

  // A frame starts with a four-byte length, low byte first. The first row claims 5 bytes, less
  // than a header. The second claims 0x200000, 2 MiB, and must fail on the length alone, as
  // nothing follows. The third is a bare header of 10 bytes that announces an item of 5.
  struct Case {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"shorter than a header", std::string("\x05\0\0\0", 4) + std::string(5, '\0')},
      {"longer than allowed", std::string("\x00\x00\x20\x00", 4)},
      {"item past the end",
       std::string("\x0A\0\0\0", 4) + std::string(8, '\0') + std::string("\x05\0", 2)},
  };
  for (const Case& c : broken) {
    MessageReader r;
    r.Append(c.bytes.data(), c.bytes.size());
    Message m;
    EXPECT_EQ(r.Next(m), -1) << c.what;
  }
}

TEST_F(DdeTest, ServiceDirectoryIsPrivate) {
  std::string error;
  std::string directory = ServiceDirectory(&error);
  ASSERT_FALSE(directory.empty()) << error;
  struct stat info {};
  ASSERT_EQ(stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Service names are put in upper case, so "cvn" and "CVN" mean the same socket.
  EXPECT_EQ(ServicePath("cvn"), directory + "/CVN");
  // An empty name, a slash or ".." would not name a file inside the directory.
  for (const char* bad : {"", "a/b", ".."}) EXPECT_EQ(ServicePath(bad), "") << bad;
  // The path has to fit into sun_path of a socket address, which 200 characters exceed.
  EXPECT_EQ(ServicePath(std::string(200, 'A')), "");

  // A directory that others may enter is not used.
  chmod(directory.c_str(), 0755);
  EXPECT_EQ(ServiceDirectory(&error), "");
  EXPECT_NE(error.find("not a private directory"), std::string::npos);
  chmod(directory.c_str(), 0700);
}

// A server whose callback serves the topic "Kunden": items are answered with
// their name in lower case, execute texts starting with "ok" are accepted.
struct TestService {
  std::vector<unsigned> calls;
  std::vector<Conversation> confirmed;
  // Declared after the two lists, so they exist before the server does and outlive it.
  Server server{[this](Transaction& t) { return Callback(t); }};

  // The result depends on the type: for a connect or an advise start nonzero accepts, for an
  // execute DDE_FACK does, and for requests 1 says that answer is filled.
  uintptr_t Callback(Transaction& t) {
    calls.push_back(t.type);
    switch (t.type) {
      case XTYP_CONNECT:
        return t.text1 == "Kunden";
      case XTYP_CONNECT_CONFIRM:
        confirmed.push_back(t.conversation);
        return 0;
      case XTYP_EXECUTE:
        if (t.data.rfind("ok", 0) == 0) return DDE_FACK;
        // 24 characters and the terminator; the client hands the text on without the latter.
        t.answer = std::string("Could not execute Macro.\0", 25);
        return 0;
      case XTYP_REQUEST:
      case XTYP_ADVREQ: {
        if (t.format != kFormatText) return 0;
        std::string text = t.text1 + "=" + std::to_string(value);
        t.answer = text + '\0';
        return 1;
      }
      case XTYP_ADVSTART:
        return t.text1 != "Bad";
      default:
        return 0;
    }
  }
  int value = 1;
};

TEST_F(DdeTest, ClientAndServerCarryTheTransactions) {
  TestService service;
  ASSERT_TRUE(service.server.Listen("CVN"));
  // Client and server share this thread. Without the hook nobody would serve the socket while the
  // client waits, and each call would run into its timeout.
  SetIdleHook([&] { service.server.Poll(0); });

  Client refused;
  EXPECT_FALSE(refused.Connect("CVN", "Artikel"));
  EXPECT_EQ(refused.LastError(), ClientError::Refused);
  Client nowhere;
  EXPECT_FALSE(nowhere.Connect("OTHER", "Kunden"));
  EXPECT_EQ(nowhere.LastError(), ClientError::NoService);

  Client client;
  ASSERT_TRUE(client.Connect("cvn", "Kunden"));
  EXPECT_EQ(service.confirmed.size(), 1u);
  EXPECT_EQ(service.server.ConversationCount(), 1u);

  EXPECT_EQ(client.Request("Name"), std::string("Name=1\0", 7));
  EXPECT_EQ(client.Request("Name", 2), std::nullopt);  // not text: no data

  std::string refusal;
  EXPECT_TRUE(client.Execute(std::string("ok A;\0", 6)));
  EXPECT_FALSE(client.Execute(std::string("bad\0", 4), kExecuteTimeout, &refusal));
  EXPECT_EQ(refusal, "Could not execute Macro.");
  // 255 characters with the terminator make 256 bytes: not processed at all.
  size_t executes = std::count(service.calls.begin(), service.calls.end(), XTYP_EXECUTE);
  EXPECT_FALSE(client.Execute("ok" + std::string(253, 'x') + '\0'));
  EXPECT_TRUE(client.Execute("ok" + std::string(252, 'x') + '\0'));
  // Just one more execute than before: the 256-byte text never reached the callback, the 255-byte
  // one did.
  EXPECT_EQ(std::count(service.calls.begin(), service.calls.end(), XTYP_EXECUTE), executes + 1);
  // Pokes are refused without the callback hearing of them.
  EXPECT_FALSE(client.Poke("Name", kFormatText, "x"));
  EXPECT_EQ(std::count(service.calls.begin(), service.calls.end(), XTYP_POKE), 0);

  EXPECT_FALSE(client.StartAdvise("Bad"));
  ASSERT_TRUE(client.StartAdvise("Name"));
  Conversation conversation = service.confirmed[0];
  service.value = 2;
  // Items match without regard to case, and the data arrives under the name the link was started
  // with. The text is fetched from the callback, hence "Name=2" after the change of value.
  EXPECT_TRUE(service.server.PostAdvise(conversation, "NAME"));
  EXPECT_FALSE(service.server.PostAdvise(conversation, "Ort"));  // no link
  std::optional<AdviseData> advise = client.NextAdvise(1000);
  ASSERT_TRUE(advise);
  EXPECT_EQ(advise->item, "Name");
  EXPECT_EQ(advise->data, std::string("Name=2\0", 7));
  // Advise data pushed while a request waits is kept for later.
  EXPECT_TRUE(service.server.PostAdvise(conversation, "Name"));
  // The pushed data comes over the same line as the answer, so Request meets it first and has to
  // set it aside.
  EXPECT_TRUE(client.Request("Ort"));
  EXPECT_TRUE(client.NextAdvise(1000));
  EXPECT_TRUE(client.StopAdvise("Name"));
  EXPECT_FALSE(client.StopAdvise("Name"));
  EXPECT_FALSE(service.server.PostAdvise(conversation, "Name"));

  client.Disconnect();
  // The server learns of the end only by polling; 50 rounds of 20 ms limit the wait to about a
  // second.
  for (int i = 0; i < 50 && service.server.ConversationCount(); ++i) service.server.Poll(20);
  EXPECT_EQ(service.server.ConversationCount(), 0u);
  EXPECT_EQ(service.calls.back(), unsigned(XTYP_DISCONNECT));
}

TEST_F(DdeTest, ServerEndsConversationsAndGoneClientsAreDisconnected) {
  TestService service;
  ASSERT_TRUE(service.server.Listen("CVN"));
  SetIdleHook([&] { service.server.Poll(0); });
  Client a;
  ASSERT_TRUE(a.Connect("CVN", "Kunden"));
  // A second peer that speaks the connect by hand.
  int b = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, ServicePath("CVN").c_str());
  ASSERT_EQ(connect(b, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The item field of a connect carries the topic, the data field the service name.
  std::string hello = EncodeMessage(Message{kConnect, 0, 0, 1, "Kunden", "CVN"});
  ASSERT_EQ(write(b, hello.data(), hello.size()), ssize_t(hello.size()));
  for (int i = 0; i < 50 && service.confirmed.size() < 2; ++i) service.server.Poll(20);
  ASSERT_EQ(service.confirmed.size(), 2u);

  // Ended by the server: no callback, the client finds the line dead.
  size_t calls = service.calls.size();
  service.server.Disconnect(service.confirmed[0]);
  EXPECT_EQ(service.calls.size(), calls);
  EXPECT_FALSE(a.Request("Name", kFormatText, 2000));
  EXPECT_EQ(a.LastError(), ClientError::Broken);
  EXPECT_FALSE(a.Connected());

  // A client that goes without a word is disconnected all the same.
  close(b);
  for (int i = 0; i < 50 && service.server.ConversationCount(); ++i) service.server.Poll(20);
  EXPECT_EQ(service.server.ConversationCount(), 0u);
  EXPECT_EQ(service.calls.back(), unsigned(XTYP_DISCONNECT));
}

TEST_F(DdeTest, PeersOfAnotherUserAreRefused) {
  TestService service;
  // Pretends that the peer runs under another user id. The line is cut before the callback is
  // asked, so the client sees Broken and not Refused.
  service.server.PeerUid = [](int) { return std::optional<uid_t>(geteuid() + 1); };
  ASSERT_TRUE(service.server.Listen("CVN"));
  SetIdleHook([&] { service.server.Poll(0); });
  Client client;
  EXPECT_FALSE(client.Connect("CVN", "Kunden", 2000));
  EXPECT_EQ(client.LastError(), ClientError::Broken);
  EXPECT_TRUE(service.calls.empty());
}

TEST_F(DdeTest, OneLiveServerPerNameAndStaleSocketsAreReplaced) {
  TestService first, second;
  std::string error;
  ASSERT_TRUE(first.server.Listen("CVN", &error)) << error;
  EXPECT_FALSE(second.server.Listen("CVN", &error));
  EXPECT_NE(error.find("served already"), std::string::npos);

  // A socket file whose server died.
  std::string path = ServicePath("STALE");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Closing a bound socket leaves its file behind with nobody listening, just as a dead server
  // does.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  ASSERT_TRUE(second.server.Listen("STALE", &error)) << error;

  first.server.Close();
  EXPECT_NE(access(ServicePath("CVN").c_str(), F_OK), 0);
}

TEST_F(DdeTest, AnOwnerThatGoesDuringATransactionEndsEverything) {
  int calls = 0;
  // Declared before it is made, because the callback refers to it; the pointer is set before
  // Listen allows a first call.
  std::unique_ptr<Server> server;
  server = std::make_unique<Server>([&](Transaction& t) -> uintptr_t {
    ++calls;
    if (t.type == XTYP_CONNECT) return 1;
    // Called from inside the server's own Poll. The server object stays alive, but its
    // conversations and its socket file must be gone afterwards.
    if (t.type == XTYP_EXECUTE) server->Orphan();  // the macro ended the program
    return DDE_FACK;
  });
  ASSERT_TRUE(server->Listen("CVN"));
  SetIdleHook([&] { server->Poll(0); });
  Client client;
  ASSERT_TRUE(client.Connect("CVN", "Kunden"));
  int before = calls;
  EXPECT_FALSE(client.Execute(std::string("EndProg\0", 8), 2000));
  EXPECT_EQ(client.LastError(), ClientError::Broken);
  EXPECT_EQ(calls, before + 1);  // no disconnect is reported to a gone owner
  EXPECT_EQ(server->ConversationCount(), 0u);
  EXPECT_NE(access(ServicePath("CVN").c_str(), F_OK), 0);
}

// A clock that jumps by the whole wait when nothing arrives.
struct JumpingWaiter : Waiter {
  int64_t now = 1000;
  int64_t NowMs() override { return now; }
  // Looks for real data without waiting. If there is none, the clock moves on by the full ms, so a
  // long timeout costs no real time.
  bool WaitReadable(int fd, int ms) override {
    if (Waiter::WaitReadable(fd, 0)) return true;
    now += ms;
    return false;
  }
};

TEST_F(DdeTest, TransactionsTimeOutAgainstASilentServer) {
  // Answers the connect, then reads without a word.
  std::string path = ServicePath("SILENT");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::thread silent([listener] {
    int fd = accept(listener, nullptr, nullptr);
    MessageReader reader;
    char buffer[512];
    Message m;
    bool answered = false;
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
      reader.Append(buffer, size_t(got));
      // Answers the first message only. Later ones are still read, so the client's writes do not
      // block.
      while (!answered && reader.Next(m) == 1) {
        // The sequence number is repeated so that the answer belongs to the client's connect.
        Message answer{uint8_t(kAnswer | kConnect), 1, 0, m.sequence, m.item, ""};
        std::string bytes = EncodeMessage(answer);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        answered = true;
      }
    }
    close(fd);
  });

  Client client;
  // Connects before the jumping clock is installed: the thread needs real time to answer, and
  // jumping waits would use up the 5000 ms at once.
  ASSERT_TRUE(client.Connect("SILENT", "Kunden", 5000));
  JumpingWaiter waiter;
  SetWaiter(&waiter);
  struct Case {
    const char* what;
    std::function<bool()> run;
    int64_t timeout;
  } cases[] = {
      {"request", [&] { return bool(client.Request("Name")); }, kRequestTimeout},
      {"execute", [&] { return client.Execute(std::string("A;\0", 3)); }, kExecuteTimeout},
      {"poke", [&] { return client.Poke("Name", kFormatText, "x"); }, kPokeTimeout},
  };
  for (const Case& c : cases) {
    int64_t start = waiter.now;
    EXPECT_FALSE(c.run()) << c.what;
    EXPECT_EQ(client.LastError(), ClientError::TimedOut) << c.what;
    // The clock moves only by the waits, so the sum has to equal the timeout exactly.
    EXPECT_EQ(waiter.now - start, c.timeout) << c.what;
    // A timeout ends the transaction, not the conversation, so the next row can use the same
    // client.
    EXPECT_TRUE(client.Connected()) << c.what;
  }
  SetWaiter(nullptr);
  // Has to come before the join: the thread leaves its read loop only when the client's end is
  // closed.
  client.Disconnect();
  silent.join();
  close(listener);
}

}  // namespace
}  // namespace zem::dde
