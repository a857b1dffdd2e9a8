// The program's stand-in for DDE between programs of one user: a service is a
// Unix-domain stream socket named after the service (upper-cased) in a
// directory of the user's: "$XDG_RUNTIME_DIR/zemdde", else
// "/tmp/zemdde-<uid>", created with mode 0700 and refused when it belongs to
// someone else or others may enter it. The server also checks every peer's
// user id (SO_PEERCRED) and closes connections of other users unread.
//
// One socket connection is one conversation. The client sends a connect
// with the service and topic first; every later request gets exactly one
// answer; the server pushes advise data between answers whenever a linked
// item changes.
//
// Message layout (all integers little-endian):
//   Offset Width Field
//        0     4 length n of what follows (10 .. kMaxMessage)
//        4     1 kind (a transaction; answers carry kAnswer | the kind)
//        5     1 status: 1 done/accepted, 0 refused (requests: 0)
//        6     2 clipboard format (1 text)
//        8     4 sequence number: an answer carries its request's, so that
//                the late answer of a timed-out request is recognised
//       12     2 length k of the item (topic for a connect)
//       14     k item bytes (CP1252)
//     14+k n-10-k data bytes (service name for a connect; text with its
//                terminator for execute, request answers and advise data;
//                the refusal's text for a refused execute)
//
// Nothing here runs on its own thread: the server does its work when its
// owner says a descriptor is ready (the window layer's socket notifiers, or
// Poll), and the client waits for its answers with time-outs through a
// replaceable Waiter whose idle hook keeps the program's windows working.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zem::dde {

inline constexpr uint16_t kFormatText = 1;  // CF_TEXT
inline constexpr int kPokeTimeout = 5000;
inline constexpr int kRequestTimeout = 30000;
inline constexpr int kExecuteTimeout = 30000;
inline constexpr int kConnectTimeout = 30000;
// Largest message that may travel (more ends the connection).
inline constexpr uint32_t kMaxMessage = 1u << 20;

// Transactions (kinds of messages).
enum : uint8_t {
  kConnect = 1,
  kDisconnect = 2,
  kExecute = 3,
  kRequest = 4,
  kAdviseStart = 5,
  kAdviseStop = 6,
  kPoke = 7,
  kAdviseData = 8,  // pushed by the server
  kAnswer = 0x80,
};

struct Message {
  uint8_t kind = 0;
  uint8_t status = 0;
  uint16_t format = 0;
  uint32_t sequence = 0;
  std::string item;
  std::string data;
};

std::string EncodeMessage(const Message& message);

// Collects bytes of a stream and hands out whole messages.
class MessageReader {
 public:
  void Append(const char* bytes, size_t size) { buffer_.append(bytes, size); }
  // 1 a message was taken, 0 more bytes are needed, -1 the stream is broken
  // (a length out of range, an item longer than the message).
  int Next(Message& message);

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// The directory of the service sockets, created (mode 0700) when missing;
// empty with error set when it cannot be made or is not the user's own.
std::string ServiceDirectory(std::string* error = nullptr);
// The socket path of a service; empty (error set) for a name that cannot be
// a service (empty, with '/', too long).
std::string ServicePath(const std::string& service, std::string* error = nullptr);

// Transactions of the server callback, with the numbers DDEML gives them.
enum : unsigned {
  XTYP_ADVSTART = 0x1030,
  XTYP_ADVSTOP = 0x8040,
  XTYP_EXECUTE = 0x4050,
  XTYP_CONNECT = 0x1062,
  XTYP_CONNECT_CONFIRM = 0x8072,
  XTYP_POKE = 0x4090,
  XTYP_ADVREQ = 0x2022,
  XTYP_REQUEST = 0x20B0,
  XTYP_DISCONNECT = 0x80C2,
};
inline constexpr uintptr_t DDE_FACK = 0x8000;

// Conversation handles of the server: 1, 2, ... in the order of connection.
using Conversation = uint32_t;

// One call of the server callback. text1: the topic (connect) or the item;
// text2: the service (connect); data: execute data. The callback may put
// data into answer (request, advise request; the text of a refused execute).
struct Transaction {
  unsigned type = 0;
  uint16_t format = 0;
  Conversation conversation = 0;
  std::string text1;
  std::string text2;
  std::string data;
  std::optional<std::string> answer;
};
using ServerCallback = std::function<uintptr_t(Transaction&)>;

class Server {
 public:
  // Which descriptors its owner should watch: watch(fd, read, write);
  // (fd, false, false) ends the watch.
  using WatchFunc = std::function<void(int fd, bool read, bool write)>;
  // The user id of the peer of a connection; nullopt when unknown.
  using PeerUidFunc = std::function<std::optional<uid_t>(int fd)>;

  Server(ServerCallback callback, WatchFunc watch = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the service's socket. False (error set) when the directory or the
  // socket cannot be made or a live server holds the name already; a
  // socket left behind by a dead server is replaced.
  bool Listen(const std::string& service, std::string* error = nullptr);
  bool Listening() const { return listenFd_ >= 0; }
  const std::string& Path() const { return path_; }
  // Closes every conversation (without callback) and removes the socket.
  void Close();

  // The owner's event loop: a watched descriptor is ready.
  void HandleReadable(int fd);
  void HandleWritable(int fd);
  // Without an event loop (tools, tests): waits up to timeoutMs for any
  // descriptor and handles what is ready; false when nothing was.
  bool Poll(int timeoutMs);

  // Sends the advise data of an item to a conversation that holds a link to
  // it (the callback is asked with XTYP_ADVREQ). False when it holds none.
  bool PostAdvise(Conversation conversation, const std::string& item);
  // Ends a conversation from this side; the server callback is not called.
  void Disconnect(Conversation conversation);
  bool IsConnected(Conversation conversation) const;
  size_t ConversationCount() const;

  // Whether a callback runs now (the server must then outlive it).
  bool Dispatching() const { return depth_ > 0; }
  // For an owner that goes while a callback runs: the callback is never
  // called again, the socket goes at once and every conversation ends as
  // soon as its transaction is over. The server is deleted afterwards.
  void Orphan();

  // Tests replace the check of the peer's user (default SO_PEERCRED).
  PeerUidFunc PeerUid;

 private:
  struct Peer;
  void Accept();
  uintptr_t Call(Transaction& transaction);
  void Dispatch(Peer& peer, Message& message);
  void Send(Peer& peer, const Message& message);
  void Flush(Peer& peer);
  void Drop(int fd);
  Peer* FindConversation(Conversation conversation);

  ServerCallback callback_;
  WatchFunc watch_;
  std::string service_;
  std::string path_;
  int listenFd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  Conversation next_ = 1;
  int depth_ = 0;
  bool orphaned_ = false;
  std::map<int, std::unique_ptr<Peer>> peers_;
};

// How a client waits. NowMs: a steady clock in milliseconds; WaitReadable:
// up to ms for input on fd, true when there is some.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual int64_t NowMs();
  virtual bool WaitReadable(int fd, int ms);
};
// The waiter of new clients (null: the default, which calls the idle hook and
// then waits in slices of at most 20 ms).
void SetWaiter(Waiter* waiter);
Waiter* GetWaiter();
// Called while a client waits (the program's windows keep working and a
// server in the same program keeps answering); empty: nothing.
void SetIdleHook(std::function<void()> hook);

// Results of the client's transactions besides success.
enum class ClientError { None, NotConnected, Refused, TimedOut, Broken, NoService };

struct AdviseData {
  std::string item;
  uint16_t format = 0;
  std::string data;
};

// A client conversation with one topic of one service.
class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connect(const std::string& service, const std::string& topic,
               int timeoutMs = kConnectTimeout);
  bool Connected() const { return fd_ >= 0; }
  // Ends the conversation (the server hears a disconnect).
  void Disconnect();

  // The data of an item, nullopt without.
  std::optional<std::string> Request(const std::string& item, uint16_t format = kFormatText,
                                     int timeoutMs = kRequestTimeout);
  bool Poke(const std::string& item, uint16_t format, const std::string& data,
            int timeoutMs = kPokeTimeout);
  // data is sent as it is (a text with its terminator); true when the
  // server acknowledged. A refusal's text goes to *refusal.
  bool Execute(const std::string& data, int timeoutMs = kExecuteTimeout,
               std::string* refusal = nullptr);
  bool StartAdvise(const std::string& item, uint16_t format = kFormatText,
                   int timeoutMs = kRequestTimeout);
  bool StopAdvise(const std::string& item, uint16_t format = kFormatText,
                  int timeoutMs = kRequestTimeout);
  // The next advise data that arrived or arrives within timeoutMs.
  std::optional<AdviseData> NextAdvise(int timeoutMs);

  ClientError LastError() const { return error_; }
  const std::string& Topic() const { return topic_; }

 private:
  // Sends a request and waits for its answer (advise data meanwhile is
  // queued). nullopt on a time-out or a broken connection.
  std::optional<Message> Transact(const Message& request, int timeoutMs);
  // Reads what is there; false when the connection broke.
  bool ReadSome();
  bool SendAll(const std::string& bytes);
  void Fail(ClientError error);

  int fd_ = -1;
  std::string topic_;
  MessageReader reader_;
  std::deque<Message> pending_;
  std::deque<AdviseData> advises_;
  ClientError error_ = ClientError::None;
  uint32_t sequence_ = 0;
};

}  // namespace zem::dde
