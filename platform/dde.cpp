/*
 * Carries DDE conversations over Unix stream sockets, as length-prefixed messages between a server
 * and a client. On the server, received bytes go through a peer's MessageReader to Dispatch, which
 * asks the callback and answers through Send and Flush; output the socket will not take stays
 * queued. The client sends a request and waits for the answer with the same sequence number,
 * keeping advise data in a queue of its own. Callbacks can re-enter the server, so a peer whose
 * messages are being handled is only marked dead and removed afterwards.
 */
#include "platform/dde.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/files.h"

namespace zem::dde {

namespace {

// Kind and status take one byte each, format two, sequence four and item length two.
constexpr size_t kHeaderSize = 10;  // after the length word
// Output a peer leaves unread beyond this ends its conversation.
constexpr size_t kMaxPending = 4u << 20;

// Writes the low byte first whatever the machine's byte order: 300 in two bytes becomes 2C 01.
void PutLe(std::string& out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

uint32_t GetLe(const char* p, int width) {
  uint32_t value = 0;
  // The cast to uint8_t comes first, because a plain char may be signed and a byte such as 0x80
  // would then spread ones over the higher bits.
  for (int i = 0; i < width; ++i) value |= uint32_t(uint8_t(p[i])) << (8 * i);
  return value;
}

// Changes ASCII letters only and ignores the locale, so bytes from 0x80 up compare exactly.
// Service file names and advise link keys rest on this folding.
std::string Upper(const std::string& text) {
  std::string result = text;
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return result;
}

bool SameText(const std::string& a, const std::string& b) {
  return Upper(a) == Upper(b);
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The kernel supplies these credentials, recorded when the connection was made, so the peer cannot
// choose them in a message.
std::optional<uid_t> SocketPeerUid(int fd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // A path that fills sun_path completely is refused too, which leaves at least one of the zero
  // bytes set above as terminator.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

Waiter defaultWaiter;
// Not owned: a waiter set here must live until it is replaced. Null selects defaultWaiter.
Waiter* currentWaiter = nullptr;
std::function<void()> idleHook;

}  // namespace

// Messages -------------------------------------------------------------------

std::string EncodeMessage(const Message& message) {
  // The item length travels in two bytes, so a longer item is cut to 65535 bytes; length word and
  // header both use the cut size and stay consistent.
  size_t itemSize = std::min<size_t>(message.item.size(), 0xFFFF);
  std::string out;
  out.reserve(4 + kHeaderSize + itemSize + message.data.size());
  // The length word does not count itself: an item of 2 bytes with 5 bytes of data gives 17, and
  // 21 bytes go out.
  PutLe(out, uint32_t(kHeaderSize + itemSize + message.data.size()), 4);
  out.push_back(char(message.kind));
  out.push_back(char(message.status));
  PutLe(out, message.format, 2);
  PutLe(out, message.sequence, 4);
  PutLe(out, uint32_t(itemSize), 2);
  out.append(message.item, 0, itemSize);
  out.append(message.data);
  return out;
}

// Takes one message off the buffer: 1 when it filled message, 0 when more bytes are needed, -1
// when the stream is malformed. On 0 and -1 nothing is consumed, so a malformed stream stays so
// and the caller has to end the connection.
int MessageReader::Next(Message& message) {
  size_t available = buffer_.size() - start_;
  if (available < 4) return 0;
  const char* p = buffer_.data() + start_;
  uint32_t length = GetLe(p, 4);
  // Checked before waiting for the body, so that an impossible length is reported at once instead
  // of being waited for.
  if (length < kHeaderSize || length > kMaxMessage) return -1;
  if (available < 4 + size_t(length)) return 0;
  p += 4;
  uint32_t itemSize = GetLe(p + 8, 2);
  // The item must lie inside the message: with length 17 an item size of 8 fails, as 10 + 8
  // exceeds it. This also keeps the data size computed below from wrapping around.
  if (kHeaderSize + itemSize > length) return -1;
  message.kind = uint8_t(p[0]);
  message.status = uint8_t(p[1]);
  message.format = uint16_t(GetLe(p + 2, 2));
  message.sequence = GetLe(p + 4, 4);
  message.item.assign(p + kHeaderSize, itemSize);
  message.data.assign(p + kHeaderSize + itemSize, length - kHeaderSize - itemSize);
  start_ += 4 + size_t(length);
  // Consumed bytes are only skipped by start_. The buffer is emptied when nothing is left and
  // shifted once more than 64 KiB lie in front, so that a run of small messages does not move the
  // rest each time.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return 1;
}

// Where services live ------------------------------------------------------------

std::string ServiceDirectory(std::string* error) {
  // A private directory: no stranger gets between client and server.
  return platform::PrivateDirectory(platform::PrivateBase::kRuntime, "zemdde", error);
}

// Turns a service name into its socket path, or answers an empty string and sets the error. The
// name becomes a single file name, so a slash, a zero byte and the two dot names are refused;
// upper-casing makes names that differ only in ASCII case share one socket.
std::string ServicePath(const std::string& service, std::string* error) {
  if (service.empty() || service.find('/') != std::string::npos ||
      service.find('\0') != std::string::npos || service == "." || service == "..") {
    SetError(error, "not a service name: " + service);
    return {};
  }
  std::string directory = ServiceDirectory(error);
  if (directory.empty()) return {};
  std::string path = directory + "/" + Upper(service);
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    SetError(error, "service name too long: " + service);
    return {};
  }
  return path;
}

// The server ------------------------------------------------------------------

struct Server::Peer {
  int fd = -1;
  // 0 before the connect is accepted and again once the conversation has ended; Drop sends
  // XTYP_DISCONNECT only when it is not 0.
  Conversation conversation = 0;
  std::string topic;
  MessageReader reader;
  std::string out;
  // Whether the write side is being watched, so that Flush reports only changes to watch_.
  bool writeWatched = false;
  bool closing = false;  // close once the output is out
  bool busy = false;     // its messages are being handled
  bool dead = false;     // dropped while busy
  // Advise links: the item upper-cased -> (item, format).
  std::map<std::string, std::pair<std::string, uint16_t>> links;
};

Server::Server(ServerCallback callback, WatchFunc watch)
    : callback_(std::move(callback)), watch_(std::move(watch)) {
  // Accept asks this function who is at the other end, and uses SocketPeerUid directly if it is
  // empty.
  PeerUid = SocketPeerUid;
}

Server::~Server() {
  Close();
}

// Starts serving under a name, first ending what this server served before. On failure the server
// is left without a listener, and error says why if it is given.
bool Server::Listen(const std::string& service, std::string* error) {
  Close();
  std::string path = ServicePath(service, error);
  if (path.empty()) return false;
  sockaddr_un address;
  // The result needs no test, since ServicePath has already refused paths that do not fit.
  FillAddress(path, address);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, std::string("socket: ") + std::strerror(errno));
    return false;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) {
      SetError(error, path + ": " + std::strerror(errno));
      close(fd);
      return false;
    }
    // A live server answers; a dead one left its socket file behind.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      SetError(error, "service " + service + " is served already");
      close(fd);
      return false;
    }
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      SetError(error, path + ": " + std::strerror(errno));
      close(fd);
      return false;
    }
  }
  if (listen(fd, 16) != 0) {
    SetError(error, path + ": " + std::strerror(errno));
    close(fd);
    unlink(path.c_str());
    return false;
  }
  // Remembers which file the bind made; CloseListener compares these numbers before it unlinks the
  // path.
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    dev_ = info.st_dev;
    ino_ = info.st_ino;
  }
  listenFd_ = fd;
  service_ = service;
  path_ = path;
  if (watch_) watch_(fd, true, false);
  return true;
}

// The single way to the callback. After Orphan it answers 0, which Dispatch takes as a refusal.
uintptr_t Server::Call(Transaction& transaction) {
  return orphaned_ ? 0 : callback_(transaction);
}

// Cuts the server off from its callback for good and lets its connections go, even when called
// from within that callback.
void Server::Orphan() {
  orphaned_ = true;
  std::vector<int> fds;
  for (auto& [fd, peer] : peers_) {
    // The descriptors are collected first because Drop erases from peers_, which would upset a
    // loop running over it.
    peer->conversation = 0;
    fds.push_back(fd);
  }
  for (int fd : fds) Drop(fd);  // a busy one goes when its work is done
  CloseListener();
}

void Server::CloseListener() {
  if (listenFd_ < 0) return;
  // The watch ends before the close, while the number still belongs to this socket; afterwards the
  // system may hand the same number to another descriptor.
  if (watch_) watch_(listenFd_, false, false);
  close(listenFd_);
  listenFd_ = -1;
  // Only the socket this server made goes: a later server may have
  // replaced it.
  struct stat info {};
  if (stat(path_.c_str(), &info) == 0 && info.st_dev == dev_ && info.st_ino == ino_)
    unlink(path_.c_str());
}

void Server::Close() {
  while (!peers_.empty()) {
    Peer& peer = *peers_.begin()->second;
    peer.conversation = 0;  // no callback
    // Drop would only mark a busy peer and leave it in the map, and this loop would never end.
    peer.busy = false;
    Drop(peer.fd);
  }
  CloseListener();
  path_.clear();
}

// Takes connections until accept4 fails, which on this non-blocking socket includes having none
// left. A new peer is only watched for reading; its conversation begins in Dispatch.
void Server::Accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::optional<uid_t> uid = PeerUid ? PeerUid(fd) : SocketPeerUid(fd);
    if (!uid || *uid != geteuid()) {
      close(fd);  // another user's program: not served
      continue;
    }
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    peers_[fd] = std::move(peer);
    if (watch_) watch_(fd, true, false);
  }
}

// Reads what a descriptor has to offer and handles the complete messages in it. The listening
// socket goes to Accept, and an unknown descriptor is ignored, as it may have been dropped since
// it was reported.
void Server::HandleReadable(int fd) {
  if (fd == listenFd_ && fd >= 0) {
    Accept();
    return;
  }
  auto found = peers_.find(fd);
  if (found == peers_.end()) return;
  Peer& peer = *found->second;
  // Reached when a callback turns the event loop: handling the next message now would nest it
  // inside the current one.
  if (peer.busy) return;
  // Flush marks a failed peer dead and shuts its socket down, which makes the descriptor report;
  // the removal happens here.
  if (peer.dead) {
    Drop(fd);
    return;
  }
  char buffer[4096];
  bool broken = false;
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      peer.reader.Append(buffer, size_t(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // The end of the stream only sets a flag, so messages that arrived before it are still
    // dispatched below.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) broken = true;
    break;
  }
  // Macros that an execute runs may turn the event loop: the peer's input
  // waits meanwhile.
  peer.busy = true;
  if (watch_) watch_(fd, false, peer.writeWatched);
  Message message;
  int state;
  ++depth_;
  // Both flags are tested before each message, since the one just handled may have ended the
  // conversation. Later messages of such a peer are not dispatched.
  while (!peer.dead && !peer.closing && (state = peer.reader.Next(message)) != 0) {
    if (state < 0) {
      broken = true;
      break;
    }
    Dispatch(peer, message);
  }
  --depth_;
  // Must be cleared before Drop, which would otherwise only mark the peer again.
  peer.busy = false;
  if (peer.dead || broken) {
    Drop(fd);
    return;
  }
  if (watch_) watch_(fd, !peer.closing, peer.writeWatched);
  // If output is still queued, Flush drops the closing peer once the last byte is out.
  if (peer.closing && peer.out.empty()) Drop(fd);
}

void Server::HandleWritable(int fd) {
  auto found = peers_.find(fd);
  if (found != peers_.end()) Flush(*found->second);
}

// One round for a program without an event loop of its own; true means that some descriptor was
// ready. The handlers look descriptors up again, so a peer dropped earlier in the round does no
// harm.
bool Server::Poll(int timeoutMs) {
  std::vector<pollfd> fds;
  if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
  for (auto& [fd, peer] : peers_)
    fds.push_back({fd, short(POLLIN | (peer->out.empty() ? 0 : POLLOUT)), 0});
  if (fds.empty()) return false;
  int ready = poll(fds.data(), fds.size(), timeoutMs);
  if (ready <= 0) return false;
  for (const pollfd& entry : fds) {
    if (entry.revents & POLLOUT) HandleWritable(entry.fd);
    if (entry.revents & (POLLIN | POLLHUP | POLLERR)) HandleReadable(entry.fd);
  }
  return true;
}

// Handles one message of a busy peer. The answer repeats format, sequence and item, and its status
// stays as constructed unless a branch sets it to 1. The peer cannot be freed by a callback here,
// because Drop leaves busy peers in the map.
void Server::Dispatch(Peer& peer, Message& message) {
  Message answer;
  answer.kind = uint8_t(kAnswer | message.kind);
  answer.format = message.format;
  answer.sequence = message.sequence;
  answer.item = message.item;
  Transaction t;
  t.format = message.format;
  t.conversation = peer.conversation;
  t.text1 = message.item;

  if (peer.conversation == 0) {
    // A conversation starts with its connect and nothing else.
    if (message.kind != kConnect) {
      peer.dead = true;
      return;
    }
    uintptr_t accepted = 0;
    // The callback is asked only if the name matches this service, ASCII case aside; otherwise
    // accepted stays 0 and the connection closes after the answer.
    if (SameText(message.data, service_)) {
      t.type = XTYP_CONNECT;
      t.text2 = message.data;
      accepted = Call(t);
    }
    if (accepted) {
      // The number is assigned before the confirmation, so the callback can already use it with
      // the server's methods.
      peer.conversation = next_++;
      peer.topic = message.item;
      Transaction confirm;
      confirm.type = XTYP_CONNECT_CONFIRM;
      confirm.conversation = peer.conversation;
      confirm.text1 = message.item;
      confirm.text2 = message.data;
      Call(confirm);
      answer.status = 1;
    } else {
      peer.closing = true;
    }
    Send(peer, answer);
    return;
  }

  switch (message.kind) {
    case kDisconnect: {
      t.type = XTYP_DISCONNECT;
      // Cleared before the call so that the later Drop does not report the same end twice; t keeps
      // the number for the callback.
      peer.conversation = 0;
      Call(t);
      answer.status = 1;
      peer.closing = true;
      break;
    }
    case kExecute:
      // Execute data of 256 bytes or more is not processed.
      if (message.data.size() < 256) {
        t.type = XTYP_EXECUTE;
        t.data = message.data;
        uintptr_t result = Call(t);
        answer.status = (result & DDE_FACK) ? 1 : 0;
        // Data goes along whatever the status; on a refusal the client's Execute hands it to its
        // caller as the reason.
        if (t.answer) answer.data = *t.answer;
      }
      break;
    case kRequest:
      t.type = XTYP_REQUEST;
      if (Call(t) && t.answer) {
        answer.status = 1;
        answer.data = *t.answer;
      }
      break;
    case kAdviseStart:
      t.type = XTYP_ADVSTART;
      if (Call(t)) {
        answer.status = 1;
        // Starting the same item again, in whatever ASCII case, replaces the link, so the latest
        // format counts.
        peer.links[Upper(message.item)] = {message.item, message.format};
      }
      break;
    case kAdviseStop: {
      auto link = peer.links.find(Upper(message.item));
      if (link != peer.links.end()) {
        peer.links.erase(link);
        t.type = XTYP_ADVSTOP;
        Call(t);
        answer.status = 1;
      }
      break;
    }
    default:
      // Pokes are refused, as are transactions this service does not know.
      break;
  }
  if (!peer.dead) Send(peer, answer);
}

// Flush may free the peer if it is closing and not busy, so a caller must not touch the peer
// afterwards unless it is marked busy.
void Server::Send(Peer& peer, const Message& message) {
  peer.out += EncodeMessage(message);
  Flush(peer);
}

// Sends as much queued output as the socket takes now. The rest stays in order and waits for the
// descriptor to become writable. While the peer is busy the watch is left alone, because
// HandleReadable sets it when the handling ends.
void Server::Flush(Peer& peer) {
  while (!peer.out.empty()) {
    ssize_t sent = send(peer.fd, peer.out.data(), peer.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      peer.out.erase(0, size_t(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && peer.out.size() <= kMaxPending) {
      if (!peer.writeWatched) {
        peer.writeWatched = true;
        if (watch_ && !peer.busy) watch_(peer.fd, !peer.closing, true);
      }
      return;
    }
    // The peer went away, or reads nothing of what it asked for. It is
    // dropped when its descriptor next reports (never from here: a sender
    // may be in the middle of a notification).
    peer.out.clear();
    // A dead peer is no longer found by FindConversation, and the shutdown makes its descriptor
    // readable, so HandleReadable gets to remove it.
    peer.dead = true;
    shutdown(peer.fd, SHUT_RDWR);
    if (watch_ && !peer.busy) watch_(peer.fd, true, false);
    return;
  }
  if (peer.writeWatched) {
    peer.writeWatched = false;
    if (watch_ && !peer.busy) watch_(peer.fd, !peer.closing, false);
  }
  if (peer.closing && !peer.busy) Drop(peer.fd);
}

// Removes a peer, closes its descriptor and reports the end of a conversation that is still open.
// For a busy peer it only leaves a mark, and HandleReadable calls again when the messages are
// done.
void Server::Drop(int fd) {
  auto found = peers_.find(fd);
  if (found == peers_.end()) return;
  Peer& peer = *found->second;
  if (peer.busy) {
    peer.dead = true;
    return;
  }
  // Taken out first: the callback may end conversations itself.
  std::unique_ptr<Peer> gone = std::move(found->second);
  peers_.erase(found);
  if (watch_) watch_(fd, false, false);
  close(fd);
  if (gone->conversation) {
    Transaction t;
    t.type = XTYP_DISCONNECT;
    t.conversation = gone->conversation;
    gone->conversation = 0;
    Call(t);
  }
}

Server::Peer* Server::FindConversation(Conversation conversation) {
  if (conversation == 0) return nullptr;
  for (auto& [fd, peer] : peers_)
    if (peer->conversation == conversation && !peer->dead) return peer.get();
  return nullptr;
}

// Asks the callback for the current value of a linked item and sends it. False means that the
// conversation or link does not exist, or that the conversation ended during the callback; true
// does not promise that data was sent.
bool Server::PostAdvise(Conversation conversation, const std::string& item) {
  Peer* peer = FindConversation(conversation);
  if (!peer) return false;
  auto link = peer->links.find(Upper(item));
  if (link == peer->links.end()) return false;
  Transaction t;
  t.type = XTYP_ADVREQ;
  t.conversation = conversation;
  t.format = link->second.second;
  t.text1 = link->second.first;
  if (!Call(t) || !t.answer) return true;  // nothing to send this time
  // The callback may have ended the conversation.
  peer = FindConversation(conversation);
  if (!peer) return false;
  Message message;
  message.kind = kAdviseData;
  message.status = 1;
  message.format = t.format;
  message.item = t.text1;
  message.data = *t.answer;
  Send(*peer, message);
  return true;
}

void Server::Disconnect(Conversation conversation) {
  Peer* peer = FindConversation(conversation);
  if (!peer) return;
  peer->conversation = 0;  // this side ends it: no callback
  if (peer->busy) {
    peer->dead = true;
  } else {
    Drop(peer->fd);
  }
}

bool Server::IsConnected(Conversation conversation) const {
  for (auto& [fd, peer] : peers_)
    if (conversation && peer->conversation == conversation && !peer->dead) return true;
  return false;
}

size_t Server::ConversationCount() const {
  size_t count = 0;
  for (auto& [fd, peer] : peers_)
    if (peer->conversation && !peer->dead) ++count;
  return count;
}

// Waiting -----------------------------------------------------------------------

int64_t Waiter::NowMs() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set, so deadlines computed from it
  // hold.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until the descriptor is readable or ms have passed. With an idle hook the wait is cut into
// slices of at most 20 ms with the hook before each: 50 ms become about 20, 20 and 10. Even with 0
// ms the hook and one poll run.
bool Waiter::WaitReadable(int fd, int ms) {
  int64_t deadline = NowMs() + ms;
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left < 0) left = 0;
    // The hook first: a server in this program answers before the wait.
    if (idleHook) idleHook();
    int slice = idleHook ? int(std::min<int64_t>(left, 20)) : int(left);
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, slice);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read reports it
    if (NowMs() >= deadline) return false;
  }
}

void SetWaiter(Waiter* waiter) {
  currentWaiter = waiter;
}
Waiter* GetWaiter() {
  return currentWaiter ? currentWaiter : &defaultWaiter;
}
void SetIdleHook(std::function<void()> hook) {
  idleHook = std::move(hook);
}

// The client ------------------------------------------------------------------

Client::~Client() {
  Disconnect();
}

// Records the error; only Broken gives up the socket. After a refusal or a timeout the
// conversation stays usable.
void Client::Fail(ClientError error) {
  error_ = error;
  if (error == ClientError::Broken && fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool Client::Connect(const std::string& service, const std::string& topic, int timeoutMs) {
  Disconnect();
  error_ = ClientError::None;
  std::string path = ServicePath(service);
  sockaddr_un address;
  if (path.empty() || !FillAddress(path, address)) {
    error_ = ClientError::NoService;
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = ClientError::NoService;
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    error_ = ClientError::NoService;
    return false;
  }
  fd_ = fd;
  // Bytes, answers and advise data of an earlier conversation must not reach the new one. The
  // sequence number runs on across connections.
  reader_ = MessageReader();
  pending_.clear();
  advises_.clear();
  Message request;
  request.kind = kConnect;
  request.item = topic;
  request.data = service;
  std::optional<Message> answer = Transact(request, timeoutMs);
  if (!answer || answer->status != 1) {
    // Without an answer, Transact has already recorded whether it timed out or broke, and that
    // error is kept.
    if (answer) error_ = ClientError::Refused;
    // The socket may be closed already, by Transact or Fail, hence the test.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }
  topic_ = topic;
  return true;
}

// Announces the end and closes without waiting for the answer. Advise data already queued stays
// readable through NextAdvise until the next Connect.
void Client::Disconnect() {
  if (fd_ < 0) return;
  Message request;
  request.kind = kDisconnect;
  request.sequence = ++sequence_;
  SendAll(EncodeMessage(request));
  close(fd_);
  fd_ = -1;
}

bool Client::SendAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished server into an error return instead of a SIGPIPE that could
    // end the program. A partial send continues from done.
    ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += size_t(sent);
  }
  return true;
}

// Reads what is there without blocking and sorts whole messages into advise data and answers.
// False means that the stream ended or is malformed; messages queued before that remain for the
// caller.
bool Client::ReadSome() {
  char buffer[4096];
  bool ended = false;
  for (;;) {
    ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      reader_.Append(buffer, size_t(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
    break;
  }
  // What came before the end still counts.
  Message message;
  int state;
  while ((state = reader_.Next(message)) > 0) {
    if (message.kind == kAdviseData)
      advises_.push_back({message.item, message.format, message.data});
    else
      pending_.push_back(message);
  }
  return !ended && state == 0;
}

// Sends a request under a new sequence number and waits for its answer. A refusal is still
// returned as an answer, with error_ set to Refused; nullopt means that there was none. After a
// timeout the connection stays open, so the answer may still arrive during a later call.
std::optional<Message> Client::Transact(const Message& request, int timeoutMs) {
  if (fd_ < 0) {
    error_ = ClientError::NotConnected;
    return std::nullopt;
  }
  Message sent = request;
  sent.sequence = ++sequence_;
  if (!SendAll(EncodeMessage(sent))) {
    Fail(ClientError::Broken);
    return std::nullopt;
  }
  Waiter* waiter = GetWaiter();
  int64_t deadline = waiter->NowMs() + timeoutMs;
  for (;;) {
    while (!pending_.empty()) {
      Message answer = std::move(pending_.front());
      pending_.pop_front();
      // Answers of requests that timed out before are late: dropped.
      if (answer.sequence == sent.sequence && answer.kind == (kAnswer | sent.kind)) {
        error_ = answer.status ? ClientError::None : ClientError::Refused;
        return answer;
      }
    }
    int64_t left = deadline - waiter->NowMs();
    if (left <= 0) {
      error_ = ClientError::TimedOut;
      return std::nullopt;
    }
    if (waiter->WaitReadable(fd_, int(std::min<int64_t>(left, INT32_MAX))) && !ReadSome()) {
      // What arrived with the end still counts.
      if (pending_.empty()) {
        Fail(ClientError::Broken);
        return std::nullopt;
      }
      // The connection is over, but the server may have answered just before closing, as it does
      // when it refuses a connect, so the queue is searched once more.
      close(fd_);
      fd_ = -1;
      for (Message& answer : pending_)
        if (answer.sequence == sent.sequence && answer.kind == (kAnswer | sent.kind)) {
          error_ = answer.status ? ClientError::None : ClientError::Refused;
          return answer;
        }
      error_ = ClientError::Broken;
      return std::nullopt;
    }
  }
}

// Gives the item's data, or nullopt for a refusal, a timeout or a lost connection alike; error_
// tells them apart.
std::optional<std::string> Client::Request(const std::string& item, uint16_t format,
                                           int timeoutMs) {
  Message request;
  request.kind = kRequest;
  request.format = format;
  request.item = item;
  std::optional<Message> answer = Transact(request, timeoutMs);
  if (!answer || answer->status != 1) return std::nullopt;
  return std::move(answer->data);
}

// The server above refuses pokes, so against it this answers false with error_ set to Refused.
bool Client::Poke(const std::string& item, uint16_t format, const std::string& data,
                  int timeoutMs) {
  Message request;
  request.kind = kPoke;
  request.format = format;
  request.item = item;
  request.data = data;
  std::optional<Message> answer = Transact(request, timeoutMs);
  return answer && answer->status == 1;
}

bool Client::Execute(const std::string& data, int timeoutMs, std::string* refusal) {
  Message request;
  request.kind = kExecute;
  request.format = kFormatText;
  request.data = data;
  std::optional<Message> answer = Transact(request, timeoutMs);
  if (answer && answer->status == 1) return true;
  // The refusal text ends at its first zero byte, and is empty when no answer came, so the caller
  // never sees an old value.
  if (refusal) {
    *refusal = answer ? answer->data : std::string();
    size_t end = refusal->find('\0');
    if (end != std::string::npos) refusal->resize(end);
  }
  return false;
}

bool Client::StartAdvise(const std::string& item, uint16_t format, int timeoutMs) {
  Message request;
  request.kind = kAdviseStart;
  request.format = format;
  request.item = item;
  std::optional<Message> answer = Transact(request, timeoutMs);
  return answer && answer->status == 1;
}

bool Client::StopAdvise(const std::string& item, uint16_t format, int timeoutMs) {
  Message request;
  request.kind = kAdviseStop;
  request.format = format;
  request.item = item;
  std::optional<Message> answer = Transact(request, timeoutMs);
  return answer && answer->status == 1;
}

// Hands out advise data in order of arrival. The queue is looked at before the connection and the
// deadline, so data already received is delivered even after a disconnect or with a timeout of 0.
std::optional<AdviseData> Client::NextAdvise(int timeoutMs) {
  Waiter* waiter = GetWaiter();
  int64_t deadline = waiter->NowMs() + timeoutMs;
  for (;;) {
    if (!advises_.empty()) {
      AdviseData data = std::move(advises_.front());
      advises_.pop_front();
      return data;
    }
    if (fd_ < 0) {
      error_ = ClientError::NotConnected;
      return std::nullopt;
    }
    int64_t left = deadline - waiter->NowMs();
    if (left <= 0) {
      error_ = ClientError::TimedOut;
      return std::nullopt;
    }
    // If the stream ended but data came with it, the loop goes round and delivers that first; a
    // later call finds the end again and reports Broken.
    if (waiter->WaitReadable(fd_, int(left)) && !ReadSome() && advises_.empty()) {
      Fail(ClientError::Broken);
      return std::nullopt;
    }
  }
}

}  // namespace zem::dde
