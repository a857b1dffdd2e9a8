// DDE conversations of the program, over the local stand-in of platform/dde:
// the service whose topics other programs connect to (one service at a time,
// reached through GetDdeService), the conversations it holds with their
// advise items, and the client side of a conversation with another service,
// which the main frame's DDE macro commands use.
//
// All of it runs on the window thread: the service's socket is watched by
// the window layer's event loop, and the client's waits keep the windows
// (and a service of this program) working.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/krlib/krobject.h"

namespace zem::dde {
class Client;
class Server;
struct Transaction;
}  // namespace zem::dde
namespace zem::ui {
class SocketWatch;
}

namespace cvn {

class TDataFrame;
class TDdeService;

// The clipboard format of texts (CP1252 with a terminator).
inline constexpr uint16_t kDdeFormatText = 1;
// Client time-outs in milliseconds.
inline constexpr int kDdePokeTimeout = 5000;
inline constexpr int kDdeRequestTimeout = 30000;
inline constexpr int kDdeExecuteTimeout = 30000;
// The buffer of a request's answer, and the limit of execute data.
inline constexpr int kDdeDataSize = 256;

// An advise link of a conversation: its item.
class TDdeAdviseItem : public TkrObject {
 public:
  explicit TDdeAdviseItem(const char* item) : Item(item ? item : "") {}
  std::string Item;
};

// A conversation: on the service's side one per connected client (owning its
// advise items), or a client conversation with another program's service.
class TDdeConversation : public TkrCollection {
 public:
  TDdeConversation();
  // Disconnects when connected.
  ~TDdeConversation() override;

  // ---- The serving side ----
  // Runs the text; true when it was done.
  virtual bool Execute(const char* text) { return false; }
  // The item's data into buffer (at most size bytes): the byte count, or -1
  // for no data.
  virtual int GetData(const char* item, uint16_t format, char* buffer, int size) { return 0; }
  virtual void Log(const char* text) {}
  virtual bool StartAdvise(const char* item, uint16_t format) { return false; }
  virtual void StopAdvise(const char* item) {}
  // The text that a refused execute carries back; null: none.
  virtual const char* ExecuteRefusal() const { return nullptr; }

  // The advise item of that name (without regard to case); null.
  TDdeAdviseItem* FindAdviseItem(const char* item);
  // Sends the current data of every advise item to the client.
  void PostAdvise();

  // ---- The client side ----
  // Opens a conversation with a service's topic; true when connected.
  bool Connect(const char* service, const char* topic);
  // Sends data to an item (kDdePokeTimeout); true when the server took it.
  bool Poke(const char* item, uint16_t format, const void* data, int size);
  // The item's data into buffer, at most size bytes (kDdeRequestTimeout):
  // the bytes copied, -1 without data.
  int Request(const char* item, uint16_t format, char* buffer, int size);
  // Sends a command text with its terminator (kDdeExecuteTimeout); true
  // when the server accepted it.
  bool SendExecute(const char* text);

  // Ends the conversation (both sides); the conversation handle becomes 0.
  void Disconnect();
  bool IsConnected() const { return Handle != 0; }

  // The service that serves it (null for a client conversation).
  TDdeService* Service = nullptr;
  // The topic's name.
  std::string Topic;
  // The conversation handle: 0 until confirmed (served) or connected
  // (client).
  uint32_t Handle = 0;

 private:
  std::unique_ptr<zem::dde::Client> client_;
};

// The program's service. Constructing one destroys the current one and takes
// its place.
class TDdeService : public TkrCollection {
 public:
  // Opens the service name; Status is -1 when that failed (no conversation
  // can start then).
  explicit TDdeService(const char* name);
  ~TDdeService() override;

  // A topic list (the callback does not consult it).
  virtual int TopicCount() { return 0; }
  virtual const char* TopicName(int index) { return nullptr; }
  // A conversation for a topic a client asks for; null refuses it.
  virtual TDdeConversation* CreateConversation(const char* topic) { return nullptr; }
  virtual void Log(const char* text) {}
  // Destroys every conversation held on that data window (the program's own
  // service holds them; this one none).
  virtual void DropFrameConversations(TDataFrame* frame) {}

  // The callback of every transaction of every conversation.
  uintptr_t Callback(zem::dde::Transaction& transaction);
  TDdeConversation* FindConversation(uint32_t handle);
  TDdeConversation* ConversationAt(int32_t index) {
    return static_cast<TDdeConversation*>(ItemAt(index));
  }
  // Destroys every conversation on that topic (without regard to case).
  void DropTopicConversations(const char* topic);

  zem::dde::Server* Server() const { return server_.get(); }
  const std::string& Name() const { return name_; }
  int Status = 0;
  // Why the service could not start (Status -1).
  std::string Error;

 private:
  std::string name_;
  std::unique_ptr<zem::ui::SocketWatch> watch_;
  std::unique_ptr<zem::dde::Server> server_;
};

// The current service; null when none.
TDdeService* GetDdeService();
// Destroys the current service (the program's shutdown).
void DeleteDdeService();
// Destroys every conversation of the current service on that topic.
void DropDdeTopicConversations(const char* topic);

}  // namespace cvn
