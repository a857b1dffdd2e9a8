/*
 * Runs the program's DDE server and the client side of its DDE conversations. Transactions arrive
 * in TDdeService::Callback, which finds the conversation by its handle and passes on executes,
 * requests and advise calls. The service keeps its conversations in its own collection, while a
 * conversation opened with Connect holds a client instead; Disconnect handles both kinds. A handle
 * of 0 means not connected, and code here relies on it to decide whether the server must still be
 * told. Handlers can end a conversation or the whole service while a transaction is running, so
 * pointers are looked up again or copied around such calls.
 */
#include "runtime/shell/ddeservice.h"

#include <strings.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dde.h"
#include "platform/ui/application.h"
#include "platform/ui/eventloop.h"
#include "platform/ui/socketwatch.h"
#include "runtime/datawin/datafram.h"

namespace cvn {

namespace {

// At most one service is current: the constructor deletes the previous one, and the destructor
// clears the pointer if it still refers to itself.
TDdeService* currentService = nullptr;

// A closing data window ends the conversations on its topic and those the
// service holds on the window.
void DataFrameClosing(TDataFrame* frame, const char* viewName) {
  if (viewName) DropDdeTopicConversations(viewName);
  if (currentService) currentService->DropFrameConversations(frame);
}

// Ignores case; b must not be null, which the callers check or ensure.
bool SameText(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// The text of DDE data: up to its terminator.
std::string TextOf(const std::string& data) {
  size_t end = data.find('\0');
  return end == std::string::npos ? data : data.substr(0, end);
}

// Client waits keep the windows and this program's own service working.
void InstallIdleHook() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  zem::dde::SetIdleHook([] {
    // The application is tested on each idle call, not at installation, so the hook may be
    // installed before one exists.
    if (QCoreApplication::instance()) zem::ui::PumpWaitingMessages();
  });
}

}  // namespace

// Conversations ---------------------------------------------------------------

TDdeConversation::TDdeConversation() : TkrCollection(5, 5) {}

TDdeConversation::~TDdeConversation() {
  Disconnect();
}

TDdeAdviseItem* TDdeConversation::FindAdviseItem(const char* item) {
  if (!item) return nullptr;
  for (int32_t i = 0; i < Count; ++i) {
    auto* advise = static_cast<TDdeAdviseItem*>(Items[i]);
    if (SameText(advise->Item, item)) return advise;
  }
  return nullptr;
}

void TDdeConversation::PostAdvise() {
  if (!Service || !Service->Server() || !Handle) return;
  // Copied first: sending may end the conversation.
  std::vector<std::string> items;
  for (int32_t i = 0; i < Count; ++i) items.push_back(static_cast<TDdeAdviseItem*>(Items[i])->Item);
  // Server and handle are copied as well, because this object may be deleted during the loop and
  // no member may be read after the first send.
  zem::dde::Server* server = Service->Server();
  uint32_t handle = Handle;
  // An item that fails is skipped while the conversation is still connected; the loop ends once
  // the connection is gone.
  for (const std::string& item : items)
    if (!server->PostAdvise(handle, item) && !server->IsConnected(handle)) return;
}

bool TDdeConversation::Connect(const char* service, const char* topic) {
  // The old connection is dropped first, so even a failed Connect leaves the conversation
  // disconnected.
  Disconnect();
  if (!service || !topic) return false;
  InstallIdleHook();
  // Held locally until the connection stands, so a failure leaves client_ empty.
  auto client = std::make_unique<zem::dde::Client>();
  if (!client->Connect(service, topic)) return false;
  client_ = std::move(client);
  Topic = topic;
  // The client side has one conversation per connection.
  static uint32_t nextHandle = 0;
  // Skips 0 when the counter wraps, as 0 stands for not connected.
  Handle = ++nextHandle == 0 ? ++nextHandle : nextHandle;
  return true;
}

bool TDdeConversation::Poke(const char* item, uint16_t format, const void* data, int size) {
  if (!client_ || !item || size < 0 || (size > 0 && !data)) return false;
  std::string bytes(static_cast<const char*>(data), size_t(size));
  return client_->Poke(item, format, bytes, kDdePokeTimeout);
}

// Returns the number of bytes copied or -1. A longer reply is cut: 300 bytes into a size of 256
// gives 256. No terminator is added, and a null buffer gives -1 even after a successful request.
int TDdeConversation::Request(const char* item, uint16_t format, char* buffer, int size) {
  if (!client_ || !item) return -1;
  std::optional<std::string> data = client_->Request(item, format, kDdeRequestTimeout);
  if (!data) return -1;
  int count = int(std::min<size_t>(data->size(), size_t(std::max(size, 0))));
  if (count > 0 && buffer) std::memcpy(buffer, data->data(), size_t(count));
  return buffer ? count : -1;
}

bool TDdeConversation::SendExecute(const char* text) {
  if (!client_ || !text) return false;
  std::string data(text, std::strlen(text) + 1);  // with its terminator
  return client_->Execute(data, kDdeExecuteTimeout);
}

// Repeated calls do nothing, since client_ is empty and Handle is 0 after the first. Setting
// Handle to 0 beforehand keeps a server-side conversation from calling the server.
void TDdeConversation::Disconnect() {
  if (client_) {
    client_->Disconnect();
    client_.reset();
  } else if (Handle && Service && Service->Server()) {
    Service->Server()->Disconnect(Handle);
  }
  Handle = 0;
}

// The service -----------------------------------------------------------------

TDdeService::TDdeService(const char* name) : TkrCollection(10, 10), name_(name ? name : "") {
  // Deleted before the pointer is set, as the old service's destructor clears currentService.
  delete currentService;
  currentService = this;
  SetDataFrameClosing(&DataFrameClosing);
  InstallIdleHook();
  auto callback = [this](zem::dde::Transaction& t) { return Callback(t); };
  if (QCoreApplication::instance()) {
    // Created before the server, whose callback uses it to watch sockets. An event can arrive when
    // there is no server, for instance after Listen failed, hence the test.
    watch_ = std::make_unique<zem::ui::SocketWatch>([this](int fd, bool writable) {
      if (!server_) return;
      if (writable)
        server_->HandleWritable(fd);
      else
        server_->HandleReadable(fd);
    });
    server_ = std::make_unique<zem::dde::Server>(
        callback, [this](int fd, bool read, bool write) { watch_->Watch(fd, read, write); });
  } else {
    server_ = std::make_unique<zem::dde::Server>(callback);
  }
  if (!server_->Listen(name_, &Error)) {
    Status = -1;
    // Without a server the service object stays usable: PostAdvise and Disconnect test for one.
    server_.reset();
  }
}

TDdeService::~TDdeService() {
  // The conversations go while the server can still end them.
  FreeAllItems();
  // The server is still on the call stack here, so deleting it would pull it away from under its
  // running transaction. It is released from the members and deleted later from the event loop.
  if (server_ && server_->Dispatching()) {
    // A transaction of this service ended it (a macro that ends the
    // program): the server and its watch outlive the transaction.
    server_->Orphan();
    zem::dde::Server* server = server_.release();
    zem::ui::SocketWatch* watch = watch_.release();
    if (QCoreApplication* app = QCoreApplication::instance())
      zem::ui::PostCall(app, [server, watch] {
        delete server;
        delete watch;
      });
  }
  // The server goes before the watch, because its socket callback calls into the watch.
  if (server_) server_->Close();
  server_.reset();
  watch_.reset();
  if (currentService == this) currentService = nullptr;
}

TDdeConversation* TDdeService::FindConversation(uint32_t handle) {
  // Conversations awaiting confirmation also have handle 0, so a search for 0 must not match them.
  if (!handle) return nullptr;
  for (int32_t i = 0; i < Count; ++i)
    if (ConversationAt(i)->Handle == handle) return ConversationAt(i);
  return nullptr;
}

uintptr_t TDdeService::Callback(zem::dde::Transaction& t) {
  using namespace zem::dde;
  switch (t.type) {
    case XTYP_CONNECT: {
      // The new conversation has no handle yet; XTYP_CONNECT_CONFIRM supplies it. A null result
      // refuses the topic.
      TDdeConversation* conversation = CreateConversation(t.text1.c_str());
      if (!conversation) return 0;
      conversation->Service = this;
      conversation->Topic = t.text1;
      Insert(conversation);
      return 1;
    }
    case XTYP_CONNECT_CONFIRM:
      for (int32_t i = 0; i < Count; ++i) {
        TDdeConversation* conversation = ConversationAt(i);
        // Takes the first conversation on the topic that still lacks a handle, which pairs the
        // confirmation with an earlier connect.
        if (!conversation->Handle && SameText(conversation->Topic, t.text1.c_str())) {
          conversation->Handle = t.conversation;
          break;
        }
      }
      return 0;
    case XTYP_DISCONNECT:
      if (TDdeConversation* conversation = FindConversation(t.conversation)) {
        // Removed before the delete so that the collection keeps no dangling pointer.
        Remove(conversation);
        conversation->Handle = 0;  // the client has gone already
        delete conversation;
      }
      return 0;
    default:
      break;
  }

  TDdeConversation* conversation = FindConversation(t.conversation);
  if (!conversation) return 0;
  switch (t.type) {
    case XTYP_EXECUTE: {
      // Commands of kDdeDataSize bytes or more are refused without being run.
      if (t.data.size() >= size_t(kDdeDataSize)) return 0;
      std::string text = TextOf(t.data);
      if (conversation->Execute(text.c_str())) return DDE_FACK;
      // The conversation may be gone by now.
      conversation = FindConversation(t.conversation);
      if (conversation && conversation->ExecuteRefusal()) t.answer = conversation->ExecuteRefusal();
      return 0;
    }
    case XTYP_REQUEST:
    case XTYP_ADVREQ: {
      char buffer[kDdeDataSize] = {};
      // A negative count means no data. A count above the buffer size is limited below, so the
      // answer cannot read past the buffer.
      int count = conversation->GetData(t.text1.c_str(), t.format, buffer, kDdeDataSize);
      if (count < 0) return 0;
      t.answer = std::string(buffer, size_t(std::min(count, kDdeDataSize)));
      return 1;
    }
    case XTYP_ADVSTART:
      return conversation->StartAdvise(t.text1.c_str(), t.format) ? 1 : 0;
    case XTYP_ADVSTOP:
      conversation->StopAdvise(t.text1.c_str());
      return 0;
    default:
      return 0;
  }
}

void TDdeService::DropTopicConversations(const char* topic) {
  if (!topic) return;
  // Runs backwards so that removing an entry does not shift those still to be visited.
  for (int32_t i = Count - 1; i >= 0; --i) {
    // Deleting a conversation may remove others as well and leave the index beyond the end.
    if (i >= Count) continue;
    TDdeConversation* conversation = ConversationAt(i);
    if (!SameText(conversation->Topic, topic)) continue;
    Remove(conversation);
    // Handle is still set here, so the destructor has the server end the conversation with the
    // client.
    delete conversation;
  }
}

TDdeService* GetDdeService() {
  return currentService;
}

void DeleteDdeService() {
  // Does nothing when no service exists, as deleting null is allowed.
  delete currentService;
  currentService = nullptr;
}

void DropDdeTopicConversations(const char* topic) {
  if (currentService) currentService->DropTopicConversations(topic);
}

}  // namespace cvn
