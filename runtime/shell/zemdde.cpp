/*
 * Ties DDE conversations to open data windows. The service resolves a topic through the window
 * finder and makes a conversation that keeps a raw pointer to the window's data frame. The first
 * advise link attaches a view to the frame's data source, and the view turns the source's
 * notifications into PostAdvise. The frame must outlive its conversations, so
 * DropFrameConversations has to run before a frame goes away.
 */
#include "runtime/shell/zemdde.h"

#include <algorithm>
#include <cstring>

#include "runtime/datasource/browsfmt.h"
#include "runtime/datawin/datafram.h"
#include "runtime/datawin/datamdi.h"

namespace cvn {

void TDdeDataView::Post() {
  conversation_->PostAdvise();
}

// Conversations ---------------------------------------------------------------

TZemDdeConversation::TZemDdeConversation(TDataFrame* frame) : frame_(frame) {
  // The destructor takes this count back, so the two calls must stay paired.
  if (frame_) frame_->CountDdeConversation(1);
}

TZemDdeConversation::~TZemDdeConversation() {
  // The view points back to this conversation and hangs on the frame's source, so it is detached
  // while both still exist.
  DropAdviseView();
  Disconnect();
  if (frame_) frame_->CountDdeConversation(-1);
}

bool TZemDdeConversation::Execute(const char* text) {
  // The macro may close the window and with it this conversation: nothing
  // of it is touched afterwards.
  return frame_ && frame_->ExecuteMacroText(text);
}

int TZemDdeConversation::GetData(const char* item, uint16_t format, char* buffer, int size) {
  if (format != kDdeFormatText || !frame_ || !item || !buffer || size <= 0) return -1;
  int8_t cursor = frame_->GetTableHandle();
  TBrowserColumn column(item, 0, -1, nullptr);
  if (column.Prepare(cursor) != 0) return -1;
  // A text whose lock gave way is not sent as an empty one.
  if (column.GetValueText(cursor, buffer, int16_t(std::min(size - 1, 255))) < 0) return -1;
  // The terminator is counted: "12" answers 3.
  return int(std::strlen(buffer)) + 1;
}

bool TZemDdeConversation::StartAdvise(const char* item, uint16_t format) {
  char buffer[kDdeDataSize];
  // A trial evaluation decides whether the item can be linked. Its success also proves that frame_
  // is set, which the code below relies on.
  if (GetData(item, format, buffer, kDdeDataSize) < 0) return false;
  if (FindAdviseItem(item)) return true;  // linked already
  Insert(new TDdeAdviseItem(item));
  if (!view_) {
    view_ = new TDdeDataView(this);
    if (TDataSource* source = frame_->GetDataSource()) source->AttachView(view_);
  }
  return true;
}

void TZemDdeConversation::StopAdvise(const char* item) {
  TDdeAdviseItem* advise = FindAdviseItem(item);
  if (!advise) return;
  Remove(advise);
  delete advise;
  if (Count == 0) DropAdviseView();
}

void TZemDdeConversation::DropAdviseView() {
  if (!view_) return;
  // Detached before it is deleted, or the source would go on notifying a dead view.
  if (frame_)
    if (TDataSource* source = frame_->GetDataSource()) source->DetachView(view_);
  delete view_;
  view_ = nullptr;
}

// The service -----------------------------------------------------------------

TZemDdeService::TZemDdeService(TDataWindowFinder* base, const char* name)
    : TDdeService(name), base_(base) {}

TDdeConversation* TZemDdeService::CreateConversation(const char* topic) {
  if (!base_ || !topic || !*topic) return nullptr;
  auto* child = dynamic_cast<TDataMdiFrame*>(base_->FindDataWindow(topic));
  TDataFrame* frame = child ? child->GetDataFrame() : nullptr;
  return frame ? new TZemDdeConversation(frame) : nullptr;
}

void TZemDdeService::DropFrameConversations(TDataFrame* frame) {
  // Runs backwards because Remove shortens the list. The check against Count covers a deletion
  // that takes further entries with it.
  for (int32_t i = Count - 1; i >= 0; --i) {
    if (i >= Count) continue;
    auto* conversation = dynamic_cast<TZemDdeConversation*>(ConversationAt(i));
    if (!conversation || conversation->GetFrame() != frame) continue;
    Remove(conversation);
    delete conversation;
  }
}

}  // namespace cvn
