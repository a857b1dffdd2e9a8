// The data source interface: its views, notification locks, continuous read
// and field descriptors.
#include "runtime/datasource/datasrc.h"

#include <algorithm>
#include <cstring>

#include "runtime/krlib/krassert.h"

namespace cvn {

namespace {

// Copies text into buffer: at most maxLen characters and a zero.
void CopyOut(char* buffer, int16_t maxLen, const std::string& text) {
  // The buffer must hold maxLen + 1 bytes: with maxLen 3, "abcd" is stored as "abc" and a zero,
  // four bytes. A maxLen of 0 still writes the zero; a negative one leaves the buffer untouched.
  if (buffer == nullptr || maxLen < 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(maxLen));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

TDataView::~TDataView() {
  // Each source drops this view; the list is copied as DetachView edits it.
  std::vector<TDataSource*> sources = sources_;
  for (TDataSource* source : sources) source->DetachView(this);
}

// The handle is an int8_t but is promoted to int for the text, so it appears as a number: label
// "Edit", code -4 and table 3 give "Edit: Code = -4, TableHdl = 3".
XDataSource::XDataSource(int8_t table, int32_t code, const char* label)
    : xmsg(std::string(label != nullptr ? label : "") + ": Code = " + std::to_string(code) +
           ", TableHdl = " + std::to_string(table)),
      Table(table),
      Code(code) {}

TDataSource::TDataSource(const char* relation) {
  // Null and an empty name end up alike: GetName answers null for both.
  if (relation != nullptr) name_ = relation;
}

TDataSource::~TDataSource() {
  // Only the views' back links are edited here. DetachView would erase from views_ while this loop
  // walks it.
  for (TDataView* view : views_) {
    auto& list = view->sources_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  views_.clear();
}

void TDataSource::AttachView(TDataView* view) {
  if (view == nullptr) return;
  views_.push_back(view);
  if (std::find(view->sources_.begin(), view->sources_.end(), this) == view->sources_.end())
    view->sources_.push_back(this);
}

void TDataSource::DetachView(TDataView* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  Forget(view);
}

void TDataSource::Forget(TDataView* view) {
  // The back link goes only with the view's last entry in views_; while one remains, the view's
  // destructor must still find this source.
  if (std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  auto& list = view->sources_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool TDataSource::HasView(const TDataView* view) const {
  return std::find(views_.begin(), views_.end(), view) != views_.end();
}

void TDataSource::Notify(TDataNotification what, int32_t argument) {
  // A notification sent under a lock is dropped, not queued; the Refresh of the last resume stands
  // in for it.
  if (locks_ > 0) return;
  std::vector<TDataView*> snapshot = views_;
  for (TDataView* view : snapshot) {
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) continue;
    switch (what) {
      case TDataNotification::Refresh:
        view->Refresh();
        break;
      case TDataNotification::MarksChanged:
        view->MarksChanged(argument);
        break;
      case TDataNotification::EditCancelled:
        view->EditCancelled(argument);
        break;
      case TDataNotification::EditStarted:
        view->EditStarted(argument);
        break;
      case TDataNotification::Posted:
        view->Posted(argument);
        break;
      case TDataNotification::Deleted:
        view->Deleted(argument);
        break;
      case TDataNotification::MovedBy:
        view->MovedBy(argument);
        break;
      case TDataNotification::MovedTo:
        view->MovedTo(argument);
        break;
      case TDataNotification::BeforePost:
        // The answer is ignored on this path; AskBeforePost is the one that heeds it.
        view->BeforePost(argument);
        break;
      case TDataNotification::FieldChanged:
        view->FieldChanged(argument);
        break;
    }
  }
}

void TDataSource::AskBeforePost(int32_t record) {
  if (locks_ > 0) return;
  std::vector<TDataView*> snapshot = views_;
  for (TDataView* view : snapshot) {
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) continue;
    // A false answer only keeps the later views from being asked. Nothing is returned, so the
    // caller does not learn of it.
    if (!view->BeforePost(record)) break;
  }
}

void TDataSource::LockNotifications(bool resume) {
  if (!resume) {
    ++locks_;
    return;
  }
  KR_ASSERT(locks_ > 0, "datasrc", 223);
  // Locks nest: two locks and two resumes count 1, 2, 1, 0 and give one Refresh. A continuous read
  // holds the same count, so a resume inside it does not refresh.
  if (--locks_ == 0) Notify(TDataNotification::Refresh);
}

void TDataSource::KeepReadError() {
  char message[256] = {};
  const int16_t code = ZemGetLastError(message, 255);
  // Zero in readError_ means that nothing is kept, so an engine answer of 0 must be replaced by a
  // real code.
  readError_ = code != 0 ? code : kDsLockError;
  readMessage_ = message;
}

bool TDataSource::TakeReadError(int16_t& code, std::string& message) {
  if (readError_ == 0) return false;
  code = readError_;
  message = readMessage_;
  readError_ = 0;
  return true;
}

bool TDataSource::RefreshIfDirty() {
  // The lock is tested first, so IsDirty is not called while notifications are locked.
  if (locks_ > 0 || !IsDirty()) return false;
  // A source with a master is attached again, since its records depend on the master's current
  // one; any other only has its views read anew, within a protected section.
  if (master_ != nullptr) {
    Reattach();
  } else {
    StartProtected();
    Notify(TDataNotification::Refresh);
    EndProtected();
  }
  return true;
}

int16_t TDataSource::StartContinousRead() {
  // The raised count silences the views during the walk, and the state reads as browse until
  // EndContinousRead restores it. Unlike LockNotifications, that end sends no Refresh.
  ++locks_;
  savedState_ = state_;
  state_ = kStateBrowse;
  return 0;
}

void TDataSource::EndContinousRead() {
  state_ = savedState_;
  KR_ASSERT(locks_ >= 0, "datasrc", 235);
  // A stray end leaves the count at 0 rather than below it.
  if (locks_ > 0) --locks_;
}

void TDataSource::GetColumnTexts(const std::vector<int16_t>& columns,
                                 std::vector<std::string>& texts, int16_t maxLen) {
  texts.resize(columns.size());
  // The list has its new size by now, but the texts already in it stay as they were.
  if (maxLen < 0) return;
  std::vector<char> name(256), text(size_t(maxLen) + 1);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] <= 0) continue;
    GetFieldName(columns[i], name.data(), int16_t(name.size() - 1));
    texts[i] = GetStr(name.data(), text.data(), maxLen);
  }
}

TField* TDataSource::GetField(int16_t n) const {
  // Column 1 is entry 0. Testing n < 1 first keeps a negative number from becoming a huge size_t.
  if (n < 1 || static_cast<size_t>(n) > fields_.size()) return nullptr;
  return fields_[n - 1].get();
}

TAlphanumField* TDataSource::PlainField(const char* field) {
  if (field == nullptr) return nullptr;
  // An unknown name needs no test of its own: a field number below 1 gives null from GetField, and
  // the cast passes null on. Memo and blob descriptors fail the cast.
  return dynamic_cast<TAlphanumField*>(GetField(GetFieldNo(field)));
}

int32_t TDataSource::GetFieldValidation(const char* field, char* rule, int16_t ruleLen,
                                        char* message, int16_t messageLen) {
  // An unknown field leaves both buffers untouched, whereas a memo or blob column below gets empty
  // texts.
  if (field == nullptr || GetFieldNo(field) <= 0) return kValidateNone;
  TAlphanumField* plain = PlainField(field);
  if (plain == nullptr) {
    CopyOut(rule, ruleLen, std::string());
    CopyOut(message, messageLen, std::string());
    return kValidateNone;
  }
  CopyOut(rule, ruleLen, plain->Rule);
  CopyOut(message, messageLen, plain->Message);
  return plain->ValidationKind;
}

void TDataSource::SetFieldValidation(const char* field, int32_t kind, const char* rule,
                                     const char* message) {
  TAlphanumField* plain = PlainField(field);
  if (plain == nullptr) return;
  plain->ValidationKind = kind;
  plain->Rule = rule != nullptr ? rule : "";
  plain->Message = message != nullptr ? message : "";
}

bool TDataSource::GetInitValue(const char* field, char* buffer, int16_t maxLen) {
  TAlphanumField* plain = PlainField(field);
  // The buffer is emptied even when the answer is false. True with an empty text means a plain
  // column without an initial value.
  CopyOut(buffer, maxLen, plain != nullptr ? plain->InitValue : std::string());
  return plain != nullptr;
}

void TDataSource::SetInitValue(const char* field, const char* expression) {
  TAlphanumField* plain = PlainField(field);
  if (plain != nullptr) plain->InitValue = expression != nullptr ? expression : "";
}

}  // namespace cvn
