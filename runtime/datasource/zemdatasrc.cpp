// The data source over an engine cursor: every operation goes through the
// exports of zemcore.h, turns the engine's answer into the source's result
// codes and tells the views.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/zemstream.h"
#include "runtime/krlib/krpicval.h"

namespace cvn {

namespace {

constexpr int kTextMax = 255;  // engine texts and macro texts

void CopyOut(char* buffer, int16_t maxLen, const std::string& text) {
  if (buffer == nullptr || maxLen < 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(maxLen));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void Clear(char* buffer, int16_t maxLen) {
  if (buffer != nullptr && maxLen >= 0) buffer[0] = '\0';
}

bool IsEmpty(const char* buffer) {
  return buffer == nullptr || buffer[0] == '\0';
}

// Record numbers and link states travel as int16 results: a large record
// number stays positive.
int16_t Narrow(int32_t result) {
  if (result > SHRT_MAX) return SHRT_MAX;
  if (result < SHRT_MIN) return SHRT_MIN;
  return int16_t(result);
}

}  // namespace

TZemDataSource::TZemDataSource(int8_t table, bool borrowed) : table_(table) {
  borrowed_ = borrowed;
  if (IsOpen()) BuildFieldList();
}

TZemDataSource::TZemDataSource(uint8_t relation) {
  table_ = ZemTableCreate(int8_t(relation));
  if (IsOpen()) {
    ReadFirst();
    BuildFieldList();
  }
}

TZemDataSource::TZemDataSource(const char* relation, TDataSource* master, const char* linkFields)
    : TDataSource(relation) {
  master_ = master;
  if (linkFields != nullptr) {
    linkFields_ = linkFields;
    hasLinkFields_ = true;
  }
  int8_t h = ZemGetRltnHdl(relation != nullptr ? relation : "");
  if (master != nullptr)
    table_ = ZemTableCreateLinkedTable(master->GetTableHandle(), h,
                                       hasLinkFields_ ? linkFields_.c_str() : nullptr);
  else
    table_ = ZemTableCreate(h);
  if (IsOpen()) {
    ReadFirst();
    BuildFieldList();
  } else if (table_ == kDsLockError) {
    // No linked cursor was made: a lock of its making or of its first read
    // gave way. The source stays closed and its views show why.
    KeepReadError();
  }
}

TZemDataSource::~TZemDataSource() {
  if (IsOpen() && !borrowed_) ZemTableDelete(table_);
}

void TZemDataSource::BuildFieldList() {
  fields_.clear();
  int16_t count = ZemTableGetNumFields(table_);
  for (int16_t n = 1; n <= count; ++n) {
    ZemFieldSpec spec{};
    std::unique_ptr<TField> field;
    if (ZemTableGetFieldSpec(table_, n, &spec) == 0) {
      switch (spec.type) {
        case 7:
          field = std::make_unique<TMemoDataField>();
          break;
        case 11:
          field = std::make_unique<TBlobDataField>();
          break;
        case 12:
          break;  // an n:m column holds no value
        default:
          field = std::make_unique<TAlphanumField>();
          break;
      }
    }
    fields_.push_back(std::move(field));
  }
}

void TZemDataSource::ReadFirst() {
  if (ZemTableFirst(table_) == kDsLockError)
    KeepReadError();
  else
    ForgetReadError();
}

void TZemDataSource::Raise(const char* label, int32_t code) const {
  throw XDataSource(table_, code, label);
}

void TZemDataSource::Reattach() {
  if (master_ == nullptr) return;
  if (IsOpen()) ZemTableDelete(table_);
  table_ = ZemTableCreateLinkedTable(master_->GetTableHandle(), ZemGetRltnHdl(name_.c_str()),
                                     hasLinkFields_ ? linkFields_.c_str() : nullptr);
  if (IsOpen())
    ReadFirst();
  else if (table_ == kDsLockError)
    KeepReadError();
  Notify(TDataNotification::Refresh);
}

int16_t TZemDataSource::GetRltnName(char* buffer, int16_t maxLen, bool withExtension) {
  return ZemTableGetRltnName(table_, buffer, maxLen, withExtension ? 1 : 0);
}

int8_t TZemDataSource::GetRltnHdl() {
  return int8_t(ZemTableGetRltnHdl(table_));
}
int32_t TZemDataSource::GetRecNo() {
  return ZemTableGetRecNo(table_);
}
int32_t TZemDataSource::RecordCount() {
  return ZemTableRecordCount(table_);
}
void TZemDataSource::StartProtected() {
  ZemTableStartProtected(table_);
}
void TZemDataSource::EndProtected() {
  ZemTableEndProtected(table_);
}

bool TZemDataSource::GetFormula(const char* field, char* buffer, int16_t maxLen) {
  TAlphanumField* plain = PlainField(field);
  CopyOut(buffer, maxLen, plain != nullptr ? plain->Formula : std::string());
  return plain != nullptr && !plain->Formula.empty();
}

int TZemDataSource::SetFormula(const char* field, const char* formula, bool newRecordsOnly) {
  if (TAlphanumField* plain = PlainField(field)) plain->Formula = formula != nullptr ? formula : "";
  if (!IsOpen()) return 0;
  return ZemTableSetFormula(table_, field, formula != nullptr ? formula : "",
                            newRecordsOnly ? 1 : 0);
}

int16_t TZemDataSource::ApplyInitValues() {
  int8_t relation = GetRltnHdl();
  for (size_t i = 0; i < fields_.size(); ++i) {
    auto* plain = dynamic_cast<TAlphanumField*>(fields_[i].get());
    if (plain == nullptr || plain->InitValue.empty()) continue;
    int16_t n = int16_t(i + 1);
    ZemFieldSpec spec{};
    if (ZemTableGetFieldSpec(table_, n, &spec) != 0) continue;
    std::string name(spec.name, strnlen(spec.name, sizeof spec.name));
    // The macro's result shares its 256-byte buffer with the text: a longer
    // text is skipped, as is any step that fails.
    std::string text = name + " := " + plain->InitValue + "; GetField(" + std::to_string(relation) +
                       ", " + std::to_string(n) + ")";
    if (text.size() > size_t(kTextMax)) continue;
    uint8_t code[256] = {};
    if (ZemTokenize(table_, code, text.c_str()) != 0) continue;
    char result[kTextMax + 1] = {};
    if (ZemExecMacro(table_, result, code, kTextMax, 20) != 0) continue;
    // The value took, but the formulas did not run: the record is not as
    // its formulas would have it.
    if (ZemTableSetStr(table_, name.c_str(), result) == kDsLockError) return kDsLockError;
  }
  return 0;
}

int16_t TZemDataSource::GetNumFields() {
  return ZemTableGetNumFields(table_);
}

int16_t TZemDataSource::GetFieldNo(const char* field) {
  // "$3": the column of that number, as the pending values are written.
  if (field != nullptr && field[0] == '$' && field[1] != 0) {
    int32_t n = 0;
    for (const char* p = field + 1; *p != 0; p++) {
      if (*p < '0' || *p > '9') return 0;
      n = std::min<int32_t>(n * 10 + (*p - '0'), 100000);
    }
    return n >= 1 && n <= GetNumFields() ? int16_t(n) : int16_t(0);
  }
  return ZemTableGetFieldNo(table_, field != nullptr ? field : "");
}

char* TZemDataSource::GetFieldName(int16_t field, char* buffer, int16_t maxLen) {
  ZemFieldSpec spec{};
  std::string name;
  if (GetFieldSpec(field, &spec) == 0) name.assign(spec.name, strnlen(spec.name, sizeof spec.name));
  CopyOut(buffer, maxLen, name);
  return buffer;
}

int16_t TZemDataSource::GetFieldSpec(int16_t field, ZemFieldSpec* spec) {
  return ZemTableGetFieldSpec(table_, field, spec);
}

int16_t TZemDataSource::GetFieldType(int16_t field) {
  ZemFieldSpec spec{};
  int16_t r = GetFieldSpec(field, &spec);
  return r != 0 ? r : spec.type;
}

void TZemDataSource::SetPrimaryTable() {
  ZemSetPrimaryTable(table_);
}

int16_t TZemDataSource::AppendProtocol(int32_t result, const char* label) {
  if (result == 0) {
    state_ = kStateAppend;
    if (ApplyInitValues() == kDsLockError) {
      // No new record begins whose formulas did not run.
      ZemTableAppendCancel(table_);
      state_ = kStateBrowse;
      Raise(label, kDsLockError);
    }
    newRecordStarted_ = RecordContent(newRecordStart_);
    Notify(TDataNotification::MovedTo, 0);
    Notify(TDataNotification::EditStarted, 0);
    return 0;
  }
  if (result == -31) return -31;
  Raise(label, result);
}

// Every operation that leaves the record first writes the pending edit; when
// that fails the operation stops there with the failure, so that the user's
// changes are neither lost nor left behind silently.
#define POST_FIRST()                         \
  do {                                       \
    int posted = Post();                     \
    if (posted != 0) return int16_t(posted); \
  } while (0)

int16_t TZemDataSource::Append() {
  POST_FIRST();
  int16_t r = master_ != nullptr ? ZemTableAppendLinked(table_, master_->GetTableHandle())
                                 : ZemTableAppend(table_);
  return AppendProtocol(r, "Append");
}

int16_t TZemDataSource::AppendDuplicate() {
  POST_FIRST();
  int16_t r = AppendProtocol(ZemTableAppendDuplicate(table_), "AppendDuplicate");
  newRecordStarted_ = false;
  return r;
}

int16_t TZemDataSource::AppendLinked(int8_t master) {
  POST_FIRST();
  return AppendProtocol(ZemTableAppendLinked(table_, master), "AppendLinked");
}

int16_t TZemDataSource::AppendWithLinkInfo(const char* key) {
  POST_FIRST();
  int16_t r = AppendProtocol(ZemTableAppendWithIDInfo(table_, key != nullptr ? key : ""),
                             "AppendWidhLinkInfo");
  newRecordStarted_ = false;
  return r;
}

int16_t TZemDataSource::Edit() {
  POST_FIRST();
  int16_t r = ZemTableEdit(table_);
  if (r == 0) {
    int32_t record = GetRecNo();
    if (record > 0) {
      state_ = kStateEdit;
      Notify(TDataNotification::EditStarted, record);
      return 0;
    }
    // The engine began an edit without a record: end it, or the cursor
    // would stay editing and never hear of other stations' changes.
    ZemTableEditCancel(table_);
    return kDsDuplicate;
  }
  if (r == -1) return kDsRefused;
  Raise("Edit", r);
}

int16_t TZemDataSource::Delete() {
  POST_FIRST();
  int32_t record = GetRecNo();
  int16_t r = ZemTableDeleteRecord(table_);
  if (r >= 0) Notify(TDataNotification::Deleted, record);
  return r;
}

int16_t TZemDataSource::DeleteMarkedRecs(ZemProgressProc progress, bool useTransaction) {
  POST_FIRST();
  int16_t r = ZemTableDeleteMarkedRecs(table_, progress, useTransaction ? 1 : 0);
  if (r == 0 || r == -3) Notify(TDataNotification::Refresh);
  return r;
}

int16_t TZemDataSource::MoveBy(int32_t count) {
  POST_FIRST();
  int32_t r = ZemTableMoveBy(table_, count);
  if (r >= 0) {
    Notify(TDataNotification::MovedBy, count);
    return 0;
  }
  if (r == -11 && count != 1 && count != -1) {
    // A jump ran past the end: the cursor stands on the last record reached.
    int32_t record = GetRecNo();
    if (record > 0) Notify(TDataNotification::MovedTo, record);
    return -1;
  }
  return Narrow(r);
}

int16_t TZemDataSource::GotoMark(int32_t direction) {
  POST_FIRST();
  int32_t r = ZemTableGotoMark(table_, direction);
  int32_t record = GetRecNo();
  if (record > 0) Notify(TDataNotification::MovedTo, record);
  return Narrow(r);
}

int16_t TZemDataSource::MoveTo(int32_t target) {
  POST_FIRST();
  int32_t r;
  switch (target) {
    case kMoveFirst:
      r = ZemTableFirst(table_);
      break;
    case kMovePrevious:
      r = ZemTableMoveBy(table_, -1);
      break;
    case kMoveNext:
      r = ZemTableMoveBy(table_, 1);
      break;
    case kMoveLast:
      r = ZemTableLast(table_);
      break;
    case kMovePreviousMark:
      r = ZemTableGotoMark(table_, -1);
      break;
    case kMoveNextMark:
      r = ZemTableGotoMark(table_, 1);
      break;
    default:
      if (target < 0) Raise("MoveTo", target);
      r = ZemTableSetRecNo(table_, target);
      break;
  }
  if (r >= 0) {
    // The engine lowers a number past the end to the last record: the views
    // hear where the cursor stands.
    int32_t record = GetRecNo();
    if (record > 0) Notify(TDataNotification::MovedTo, record);
  }
  return Narrow(r);
}

#undef POST_FIRST

void TZemDataSource::Cancel() {
  ForgetPendingValues();
  if (state_ == kStateEdit) {
    ZemTableEditCancel(table_);
    state_ = kStateBrowse;
    Notify(TDataNotification::EditCancelled, GetRecNo());
  } else if (state_ == kStateAppend) {
    ZemTableAppendCancel(table_);
    state_ = kStateBrowse;
    Notify(TDataNotification::EditCancelled, 0);
  }
  state_ = kStateBrowse;
}

int TZemDataSource::Post(TLockedRecordProc locked, void* argument) {
  if (state_ == kStateBrowse) {
    // A continuous read shows browse while a record may be edited: its
    // pending values wait for the post that ends the edit.
    if (continuousReads_ == 0 || savedState_ == kStateBrowse) ForgetPendingValues();
    return 0;
  }
  AskBeforePost(GetRecNo());
  // A memo or picture that could not be written fails the post before the
  // record is confirmed; the record stays in its edit.
  if (!WritePendingValues()) Raise("Post", kDsWriteFailed);
  int32_t record = GetRecNo();
  int r = Confirm();
  if (r == kDsLocked && locked != nullptr) {
    r = locked(argument);
    if (r == 2) r = kDsLockGivenUp;
  }
  switch (r) {
    case kDsOk:
      state_ = kStateBrowse;
      if (record >= 0) Notify(TDataNotification::Posted, record);
      return 0;
    case kDsNothingToWrite:
      state_ = kStateBrowse;
      return 0;
    case kDsNewRefused:
      state_ = kStateBrowse;
      Notify(TDataNotification::EditCancelled, 0);
      return 0;
    case kDsRefused:
    case kDsLocked:
    case kDsDuplicate:
    case kDsLockGivenUp:
      return r;
    default:
      // The engine's own code tells more than the mapped one.
      Raise("Post", r == kDsWriteFailed && lastConfirm_ < 0 ? lastConfirm_ : r);
  }
}

int TZemDataSource::Confirm() {
  int32_t r;
  if (state_ == kStateEdit)
    r = ZemTableEditConfirm(table_);
  else if (state_ == kStateAppend)
    r = ZemTableAppendConfirm(table_);
  else
    return 0;
  lastConfirm_ = r;
  if (r >= 0) return kDsOk;
  switch (r) {
    case -31:
      return kDsLocked;
    case -33:
      return kDsNewRefused;
    case -38:
      return kDsNothingToWrite;
    case -26:
      return kDsDuplicate;
    default:
      return kDsWriteFailed;
  }
}

int16_t TZemDataSource::Tokenize(uint8_t* code, const char* text) {
  return ZemTokenize(table_, code, text);
}

int16_t TZemDataSource::Solve(char* buffer, const uint8_t* code, int16_t maxLen, int32_t decimals) {
  return ZemSolve(table_, buffer, code, maxLen, decimals);
}

bool TZemDataSource::PendingValueText(TField* descriptor, char* buffer, int16_t maxLen) {
  if (auto* memo = dynamic_cast<TMemoDataField*>(descriptor)) {
    if (memo->Pending != nullptr) CopyOut(buffer, maxLen, "Memo");
    return true;
  }
  if (auto* blob = dynamic_cast<TBlobDataField*>(descriptor)) {
    if (blob->Pending != nullptr && (blob->Pending->HasPath() || blob->Pending->Picture))
      CopyOut(buffer, maxLen, "Blob");
    return true;
  }
  return false;
}

char* TZemDataSource::GetStr(const char* field, char* buffer, int16_t maxLen) {
  Clear(buffer, maxLen);
  if (buffer == nullptr || maxLen < 0) return buffer;
  if (RecordCount() <= 0 && state_ != kStateAppend) return buffer;
  if (state_ != kStateBrowse &&
      PendingValueText(GetField(GetFieldNo(field != nullptr ? field : "")), buffer, maxLen))
    return buffer;
  if (ZemTableGetStr(table_, field != nullptr ? field : "", buffer, maxLen) < 0)
    Clear(buffer, maxLen);
  return buffer;
}

void TZemDataSource::GetColumnTexts(const std::vector<int16_t>& columns,
                                    std::vector<std::string>& texts, int16_t maxLen) {
  texts.resize(columns.size());
  if (maxLen < 0 || std::none_of(columns.begin(), columns.end(), [](int16_t n) { return n > 0; }))
    return;
  // The record count is asked once for the row, not for every column.
  bool shown = RecordCount() > 0 || state_ == kStateAppend;
  std::vector<char> text(size_t(maxLen) + 1);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] <= 0) continue;
    text[0] = '\0';
    // The engine takes a column by its number written as text.
    if (shown &&
        !(state_ != kStateBrowse && PendingValueText(GetField(columns[i]), text.data(), maxLen)) &&
        ZemTableGetStr(table_, std::to_string(columns[i]).c_str(), text.data(), maxLen) < 0)
      text[0] = '\0';
    texts[i] = text.data();
  }
}

char* TZemDataSource::GetPrevStr(const char* field, char* buffer, int16_t maxLen) {
  if (buffer == nullptr || maxLen < 0) return buffer;
  if (ZemTableGetPrevStr(table_, field != nullptr ? field : "", buffer, maxLen) < 0)
    Clear(buffer, maxLen);
  return buffer;
}

int TZemDataSource::SetStr(const char* field, const char* value, char* message, int16_t maxLen) {
  if (value == nullptr) value = "";
  if (field == nullptr) field = "";
  // The caller's buffer must not speak for a column that has no message.
  Clear(message, maxLen);
  auto say = [&](const std::string& text, bool always = false) {
    if (always || IsEmpty(message)) CopyOut(message, maxLen, text);
  };
  char rule[kTextMax + 1] = {};
  int32_t kind = GetFieldValidation(field, rule, kTextMax, message, maxLen);

  if (kind == kValidatePicture && MatchPicture(rule, value) != TPictureResult::Match) {
    say("Does not fit picture.");
    return kFieldPicture;
  }
  int16_t r = ZemTableSetStr(table_, field, value);
  if (r == kFieldWrongFormat) {
    say("Has the wrong format.");
    return r;
  }
  if (r != 0) {
    // The value was not the fault (a lock gave way): the engine says what
    // happened, whatever the column's own message says about its values.
    char text[kTextMax + 1] = {};
    const int16_t pending = ZemGetLastError(text, kTextMax);
    say(pending == r && text[0] != '\0'
            ? std::string(text)
            : "The value could not be stored (error " + std::to_string(-r) + ").",
        true);
    return r;
  }
  uint8_t code[256] = {};
  if (kind == kValidateIntRange || kind == kValidateRealRange) {
    const char* cr = std::strchr(rule, '\r');
    if (cr == nullptr) {
      say("Range misses #", true);
      return kFieldFaultyRule;
    }
    std::string low(rule, size_t(cr - rule));
    std::string high(cr[1] == '\n' ? cr + 2 : cr + 1);
    std::string name(field);
    std::string selection = "(" + name + " >= " + low + ") AND (" + name + " <= " + high + ")";
    if (selection.size() > size_t(kTextMax) ||
        ZemTokenizeSelection(table_, code, selection.c_str()) != 0) {
      say("Invalid range.");
      return kFieldFaultyRule;
    }
    ZemTableRestore(table_);
    int16_t e = ZemEvalSelection(table_, code);
    if (e < 0) {
      say("Invalid range.");
      return kFieldFaultyRule;
    }
    if (e > 0) {
      say("Enter a value between " + low + " and " + high + ".");
      return kFieldOutOfRange;
    }
  } else if (kind == kValidateCondition) {
    int16_t e = -1;
    if (ZemTokenizeSelection(table_, code, rule) == 0) {
      ZemTableRestore(table_);
      e = ZemEvalSelection(table_, code);
    }
    if (e < 0) {
      say("Invalid condition.");
      return kFieldFaultyRule;
    }
    if (e > 0) {
      say(std::string("Condition ") + rule + " must be fullfilled.");
      return kFieldCondition;
    }
  }
  Notify(TDataNotification::FieldChanged, ZemTableGetFieldNo(table_, field));
  return kFieldValid;
}

// In mark order the engine walks the cursor's marks as its records: every
// record the cursor stands on or a view shows is a marked one, and the
// marks are as many as the records.
static bool InMarkOrder(int8_t table) {
  char access[32] = "";
  ZemTableGetAccess(table, access, int16_t(sizeof access - 1));
  return std::strcmp(access, "Markierung") == 0;
}

bool TZemDataSource::IsMarked(int32_t record) {
  if (ZemTableIsMarked(table_, record) != 0) return true;
  return InMarkOrder(table_) && (record == -1 ? GetRecNo() > 0 : record > 0);
}

void TZemDataSource::MarkCurrent() {
  if (ZemTableIsMarked(table_, -1) != 0) return;
  ZemTableToggleMark(table_);
  Notify(TDataNotification::MarksChanged, GetRecNo());
}

void TZemDataSource::UnmarkCurrent() {
  if (ZemTableIsMarked(table_, -1) == 0) return;
  ZemTableToggleMark(table_);
  Notify(TDataNotification::MarksChanged, GetRecNo());
}

void TZemDataSource::UnmarkAll() {
  ZemTableUnmark(table_);
  Notify(TDataNotification::MarksChanged, 0);
}

int16_t TZemDataSource::SortMarkedRecs(const char* description) {
  int16_t r = ZemTableSortMarkedRecs(table_, description != nullptr ? description : "");
  if (r == 0) Notify(TDataNotification::Refresh);
  return r;
}

int32_t TZemDataSource::GetNumMarks() {
  int32_t marks = ZemTableGetNumMarks(table_);
  return marks == 0 && InMarkOrder(table_) ? std::max(RecordCount(), 0) : marks;
}

int32_t TZemDataSource::Search(const char* selection, ZemProgressProc progress) {
  int32_t r = ZemTableSearch(table_, selection != nullptr ? selection : "", progress);
  if (r > 0) Notify(TDataNotification::MovedTo, GetRecNo());
  return r;
}

int32_t TZemDataSource::Mark(const char* selection, int16_t operation, ZemProgressProc progress) {
  int32_t r = ZemTableMark(table_, selection != nullptr ? selection : "", operation, progress);
  Notify(TDataNotification::MarksChanged, 0);
  return r;
}

int32_t TZemDataSource::MarkDoubles(ZemProgressProc progress) {
  int32_t r = ZemTableMarkDoubles(table_, progress);
  Notify(TDataNotification::MarksChanged, 0);
  return r;
}

int32_t TZemDataSource::SearchContinue(ZemProgressProc progress) {
  int32_t r = ZemTableSearchContinue(table_, progress);
  if (r > 0) Notify(TDataNotification::MovedTo, GetRecNo());
  return r;
}

int32_t TZemDataSource::Replace(const char* selection, const char* assignments,
                                ZemProgressProc progress, bool useTransaction) {
  return ZemTableReplace(table_, selection != nullptr ? selection : "",
                         assignments != nullptr ? assignments : "", progress,
                         useTransaction ? 1 : 0);
}

int32_t TZemDataSource::FindRec(const char* index, const char* key, int8_t* exact) {
  int32_t r =
      ZemTableFindRec(table_, index != nullptr ? index : "", key != nullptr ? key : "", exact);
  if (exact != nullptr) *exact = *exact != 0 ? 1 : 0;
  return r;
}

void TZemDataSource::GetIndexNames(char* buffer, int16_t maxLen) {
  int8_t relation = GetRltnHdl();
  Clear(buffer, maxLen);
  if (relation > 0) ZemRltnGetIndexNames(relation, buffer, maxLen);
}

void TZemDataSource::GetAccess(char* buffer, int16_t maxLen) {
  ZemTableGetAccess(table_, buffer, maxLen);
}

bool TZemDataSource::SetAccess(const char* access) {
  int32_t record = GetRecNo();
  int16_t r = ZemTableSetAccess(table_, access != nullptr ? access : "", 1);
  if (r == kDsLockError) {
    // The read in the new order gave way: the order, the marks and the
    // record stay as they were, and the views show why.
    KeepReadError();
    Notify(TDataNotification::Refresh);
    return false;
  }
  // The record stays current when the new order has it (mark order may
  // not); otherwise the order's first record is.
  // A move whose lock gave way leaves the cursor where it stood.
  const int32_t kept = record > 0 ? ZemTableSetRecNo(table_, record) : -11;
  if (kept < 0 && kept != kDsLockError) {
    const int32_t first = record > 0 ? ZemTableFirst(table_) : -11;
    if (first < 0 && first != kDsLockError) ZemTableSetRecNo(table_, 0);
  }
  if (r == 0) Notify(TDataNotification::Refresh);
  return r == 0;
}

int TZemDataSource::GetIndexDesc(const char* index, char* buffer, int16_t maxLen, bool format) {
  int16_t r = ZemRltnGetIndexDesc(GetRltnHdl(), index != nullptr ? index : "", buffer, maxLen,
                                  format ? 1 : 0);
  if (r < 0) CopyOut(buffer, maxLen, index != nullptr ? index : "");
  return r;
}

int16_t TZemDataSource::GetIdInfo(char* buffer, int16_t maxLen) {
  return ZemTableGetIdInfo(table_, buffer, maxLen);
}

int32_t TZemDataSource::GetAutoNo() {
  return ZemTableGetAutoNo(table_);
}

int16_t TZemDataSource::StartContinousRead() {
  // A read that could not begin leaves the source as it was.
  const int16_t r = ZemTableStartContinousRead(table_);
  if (r < 0) return r;
  ++continuousReads_;
  TDataSource::StartContinousRead();
  return 0;
}

void TZemDataSource::EndContinousRead() {
  ZemTableEndContinousRead(table_);
  TDataSource::EndContinousRead();
  if (continuousReads_ > 0) --continuousReads_;
}

bool TZemDataSource::RecordContent(std::vector<std::string>& content) {
  content.clear();
  char text[kTextMax + 1];
  for (int16_t n = 1, count = GetNumFields(); n <= count; ++n) {
    TField* field = GetField(n);
    std::string value;
    if (auto* memo = dynamic_cast<TMemoDataField*>(field)) {
      if (memo->Pending == nullptr) {
        value = StoredMemo(n);
      } else {
        TMemStream stream(1024, 1024);
        memo->Pending->WriteMemo(stream);
        value.resize(size_t(std::max(stream.GetSize(), 0)));
        stream.Seek(0);
        if (!value.empty()) stream.Read(value.data(), int32_t(value.size()));
      }
    } else if (auto* blob = dynamic_cast<TBlobDataField*>(field)) {
      if (blob->Pending == nullptr)
        value = StoredBlob(n);
      else if (!PendingBlobBytes(*blob->Pending, value))
        return false;
    } else {
      text[0] = '\0';
      if (ZemTableGetStr(table_, std::to_string(n).c_str(), text, kTextMax) < 0) text[0] = '\0';
      value = text;
    }
    content.push_back(std::move(value));
  }
  return true;
}

bool TZemDataSource::IsUntouchedNew() {
  if (state_ != kStateAppend || !newRecordStarted_) return false;
  std::vector<std::string> now;
  return RecordContent(now) && now == newRecordStart_;
}

bool TZemDataSource::TakeRecordGone() {
  return ZemTableRecordGone(table_) == 1;
}

bool TZemDataSource::IsDirty() {
  // A closed source (-101) has nothing to refresh.
  return ZemTableIsDirty(table_) > 0;
}

}  // namespace cvn
