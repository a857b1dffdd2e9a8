// The record layer between the views and one engine cursor. A data source
// moves through records, edits, appends, deletes and posts them, marks and
// searches, and tells each attached view of each change. Its field
// descriptors carry formula, validation and init value on top of the table's
// definition; SetStr is the one validated write of a column value.
//
// TDataSource is the interface, TDataView the notification interface of the
// views, TZemDataSource the implementation over an engine cursor (reached
// only through the exports of zemcore.h), XDataSource the exception for
// engine answers an operation does not expect.
//
// Text out: a stated length n means at most n characters and a zero, as for
// the engine's exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/krlib/krobject.h"
#include "zemcore.h"

namespace cvn {

class TDataSource;
class TFormattedText;
class TkrGraphic;

// A control that edits a memo offers its pending text through this (also
// known as TDataSource::IMemoView); the source never owns it.
class TDataSourceMemoView {
 public:
  virtual ~TDataSourceMemoView() = default;
  virtual void WriteMemo(TkrStream& stream) = 0;
};

// Result codes of the editing operations.
inline constexpr int16_t kDsOk = 0;
inline constexpr int16_t kDsRefused = -1;      // Edit: cannot lock; Post: the procedure's answer
inline constexpr int16_t kDsLocked = -2;       // another station holds the record or table
inline constexpr int16_t kDsNewRefused = -3;   // the engine dropped the new record
inline constexpr int16_t kDsWriteFailed = -4;  // any other write failure
inline constexpr int16_t kDsDuplicate = -5;    // duplicate key; Edit: no current record
inline constexpr int16_t kDsNothingToWrite = -6;
inline constexpr int16_t kDsLockGivenUp = -7;  // the user stopped waiting for a lock
// A move whose read lock gave way (engine error 110): the cursor stays.
inline constexpr int16_t kDsLockError = -110;

// Edit state of a source (also the access mode of controls).
inline constexpr int32_t kStateBrowse = 0;
inline constexpr int32_t kStateEdit = 1;
inline constexpr int32_t kStateAppend = 2;

// Targets of MoveTo besides a record number n >= 0.
inline constexpr int32_t kMoveFirst = -1;
inline constexpr int32_t kMovePrevious = -2;
inline constexpr int32_t kMoveNext = -3;
inline constexpr int32_t kMoveLast = -4;
inline constexpr int32_t kMovePreviousMark = -5;
inline constexpr int32_t kMoveNextMark = -6;

// Validation kinds of a plain column.
inline constexpr int32_t kValidateNone = 0;
inline constexpr int32_t kValidateIntRange = 1;  // whole numbers or dates
inline constexpr int32_t kValidateRealRange = 2;
inline constexpr int32_t kValidateCondition = 3;
inline constexpr int32_t kValidatePicture = 4;

// Results of SetStr and the field checks of controls.
inline constexpr int16_t kFieldValid = 0;
inline constexpr int16_t kFieldBadText = -1;  // no valid number, date or time
inline constexpr int16_t kFieldOutOfRange = -2;
inline constexpr int16_t kFieldCondition = -3;
inline constexpr int16_t kFieldPicture = -5;
inline constexpr int16_t kFieldFaultyRule = -99;
// The engine did not take the text: no column of that name, or a text the
// column does not take. Its lock error (kDsLockError) is another answer.
inline constexpr int16_t kFieldWrongFormat = -7;

// The notifications, in the order of TDataView's operations.
enum class TDataNotification : int {
  Refresh,
  MarksChanged,   // record number, 0 for many
  EditCancelled,  // record number, 0 after an append
  EditStarted,    // record number, 0 for a new record
  Posted,         // record number read before the confirmation
  Deleted,        // record number of the deleted record
  MovedBy,        // the count
  MovedTo,        // new record number, 0 for a new record
  BeforePost,     // record number; answers whether to go on asking
  FieldChanged,   // field number
};

// What a view of a data source is told. A view may read the source from a
// notification but must not attach or detach views there. A view is detached
// from every source it is attached to when it is destroyed, and a source
// forgets its views when it is destroyed, so neither is left dangling.
class TDataView {
 public:
  TDataView() = default;
  TDataView(const TDataView&) = delete;
  TDataView& operator=(const TDataView&) = delete;
  virtual ~TDataView();

  virtual void Refresh() = 0;
  virtual void MarksChanged(int32_t record) = 0;
  virtual void EditCancelled(int32_t record) = 0;
  virtual void EditStarted(int32_t record) {}
  virtual void Posted(int32_t record) = 0;
  virtual void Deleted(int32_t record) = 0;
  virtual void MovedBy(int32_t count) = 0;
  virtual void MovedTo(int32_t record) = 0;
  virtual bool BeforePost(int32_t record) { return true; }
  virtual void FieldChanged(int32_t field) = 0;
  virtual bool IsSame(const TDataView* other) const { return other == this; }
  // Whether some data source still tells this view (a source that is
  // destroyed forgets its views).
  bool IsAttached() const { return !sources_.empty(); }

 private:
  friend class TDataSource;
  std::vector<TDataSource*> sources_;  // the sources this view is attached to
};

// A column's descriptor: entry n-1 of a source's field list for column n.
class TField {
 public:
  virtual ~TField() = default;
  virtual TField* Clone() const = 0;
};

// The descriptor of every column that is neither memo nor blob.
class TAlphanumField : public TField {
 public:
  TField* Clone() const override { return new TAlphanumField(*this); }

  std::string Formula;
  int32_t ValidationKind = kValidateNone;
  std::string Rule;     // ranges: low CR LF high; condition; picture mask
  std::string Message;  // empty: the standard text
  std::string InitValue;
};

class TBlob;

// Memo and picture/sound columns: their pending values are kept here once
// controls hand them over, until the record is posted or cancelled. The
// descriptor owns neither; a clone starts without one.
class TMemoDataField : public TField {
 public:
  TField* Clone() const override { return new TMemoDataField; }
  TDataSourceMemoView* Pending = nullptr;
};

class TBlobDataField : public TField {
 public:
  TField* Clone() const override { return new TBlobDataField; }
  TBlob* Pending = nullptr;
};

// The value of a picture or sound column: the picture kind (1 bitmap, 2 PCX,
// 3 sound, 4 metafile, 5 GIF, 6 JPEG; 0 empty), whether the data is (to be)
// stored in the column or the column holds the path of a linked file, the
// loaded graphic and the file's absolute path. A copy clones the graphic.
class TBlob {
 public:
  // Copies the path (null: none) and adopts the graphic.
  TBlob(int32_t format, bool embedded, const char* path, TkrGraphic* picture);
  TBlob(const TBlob& other);
  TBlob& operator=(const TBlob&) = delete;
  ~TBlob();

  bool HasPath() const { return !Path.empty(); }
  const char* GetPath() const { return Path.empty() ? nullptr : Path.c_str(); }

  int32_t Format = 0;
  bool Embedded = true;
  TkrGraphic* Picture = nullptr;
  std::string Path;
};

// The exception of the data sources: "<label>: Code = <code>, TableHdl = <h>".
class XDataSource : public xmsg {
 public:
  XDataSource(int8_t table, int32_t code, const char* label);
  int8_t Table;
  int32_t Code;
};

// Called by Post when the record is locked by another station; answers the
// new result (2: the user gave up).
using TLockedRecordProc = int (*)(void* argument);

class TDataSource {
 public:
  using IMemoView = TDataSourceMemoView;

  // relation: the name under which the source was opened, may be null.
  explicit TDataSource(const char* relation = nullptr);
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;
  virtual ~TDataSource();

  virtual void Reattach() {}
  virtual int StartReport() { return 0; }
  virtual void EndReport() {}
  // For the footers of a report: the record delivered before the current
  // position comes back into the record buffers (1; 0 when there is none);
  // ShowCurrentRecord returns to the current one, from where the walk goes on
  // (0). Either answers kDsLockError when the read again could not have its
  // lock: the buffers then hold some other record, and the run stops.
  virtual int16_t ShowPreviousRecord() { return 0; }
  virtual int16_t ShowCurrentRecord() { return 0; }
  virtual int16_t GetRltnName(char* buffer, int16_t maxLen, bool withExtension) = 0;
  virtual bool IsOpen() = 0;
  virtual int8_t GetTableHandle() = 0;
  virtual int8_t GetRltnHdl() = 0;
  virtual int32_t GetRecNo() = 0;
  virtual int32_t RecordCount() = 0;
  virtual void StartProtected() = 0;
  virtual void EndProtected() = 0;
  virtual void SetReportRange(uint32_t low, uint32_t high) {}
  virtual bool GetFormula(const char* field, char* buffer, int16_t maxLen) = 0;
  virtual int SetFormula(const char* field, const char* formula, bool newRecordsOnly) = 0;
  virtual bool GetInitValue(const char* field, char* buffer, int16_t maxLen);
  virtual void SetInitValue(const char* field, const char* expression);
  // 0; kDsLockError when a formula that runs after an initial value could
  // not have its read lock (the engine's error is pending).
  virtual int16_t ApplyInitValues() = 0;
  virtual int16_t GetNumFields() = 0;
  virtual int16_t GetFieldNo(const char* field) = 0;
  virtual char* GetFieldName(int16_t field, char* buffer, int16_t maxLen) = 0;
  virtual int16_t GetFieldSpec(int16_t field, ZemFieldSpec* spec) = 0;
  virtual int16_t GetFieldType(int16_t field) = 0;
  virtual void SetPrimaryTable() {}
  virtual int16_t Append() = 0;
  virtual int16_t AppendDuplicate() = 0;
  virtual int16_t AppendLinked(int8_t master) = 0;
  virtual int16_t AppendWithLinkInfo(const char* key) = 0;
  virtual int16_t Edit() = 0;
  virtual int16_t Delete() = 0;
  virtual int16_t DeleteMarkedRecs(ZemProgressProc progress, bool useTransaction) = 0;
  virtual int16_t MoveBy(int32_t count) = 0;
  virtual int16_t GotoMark(int32_t direction) = 0;
  virtual int16_t MoveTo(int32_t target) = 0;
  virtual void Cancel() = 0;
  virtual int Post(TLockedRecordProc locked = nullptr, void* argument = nullptr) = 0;
  virtual int Confirm() = 0;
  virtual int16_t Tokenize(uint8_t* code, const char* text) = 0;
  virtual int16_t Solve(char* buffer, const uint8_t* code, int16_t maxLen, int32_t decimals) = 0;
  virtual char* GetStr(const char* field, char* buffer, int16_t maxLen) = 0;
  virtual char* GetPrevStr(const char* field, char* buffer, int16_t maxLen) = 0;
  // The texts GetStr gives for the current record's columns of those
  // numbers, at most maxLen characters each; a number of 0 or less leaves
  // its text as it is. A grid reads its rows this way, with the numbers of
  // its columns found once.
  virtual void GetColumnTexts(const std::vector<int16_t>& columns, std::vector<std::string>& texts,
                              int16_t maxLen);
  // The validated store of a plain column's text: 0, a kField* result with
  // its message, or the engine's refusal; a lock that gave way
  // (kDsLockError) is said with the engine's own message, not as a value
  // of the wrong format.
  virtual int SetStr(const char* field, const char* value, char* message, int16_t maxLen) = 0;
  // Memo and picture/sound values. The caller owns what these return.
  virtual TFormattedText* GetMemoText(const char* field) = 0;
  virtual void SetMemoObject(const char* field, IMemoView* memo) = 0;
  virtual bool IsMemoObject(const char* field, IMemoView* memo) = 0;
  virtual TBlob* GetBlob(const char* field) = 0;
  // The stored value's bytes (the column's data after its header, or the
  // linked file) and its picture kind; null when there is none.
  virtual TkrStream* OpenBlobStream(const char* field, int32_t& format) = 0;
  virtual void SetBlobObject(const char* field, TBlob* blob) = 0;
  virtual bool IsBlobObject(const char* field, TBlob* blob) = 0;
  virtual bool IsMarked(int32_t record) = 0;
  virtual void MarkCurrent() = 0;
  virtual void UnmarkCurrent() = 0;
  virtual void UnmarkAll() = 0;
  virtual int16_t SortMarkedRecs(const char* description) = 0;
  virtual int32_t GetNumMarks() = 0;
  virtual void SetSelection(const char* selection) {}
  virtual int32_t Search(const char* selection, ZemProgressProc progress) = 0;
  virtual int32_t Mark(const char* selection, int16_t operation, ZemProgressProc progress) = 0;
  virtual int32_t MarkDoubles(ZemProgressProc progress) = 0;
  virtual int32_t SearchContinue(ZemProgressProc progress) = 0;
  virtual int32_t Replace(const char* selection, const char* assignments, ZemProgressProc progress,
                          bool useTransaction) = 0;
  virtual int32_t FindRec(const char* index, const char* key, int8_t* exact) = 0;
  virtual void GetIndexNames(char* buffer, int16_t maxLen) = 0;
  virtual void GetAccess(char* buffer, int16_t maxLen) = 0;
  // False for an unknown order, or when the read in the new order gave way
  // (the order and the record as they were, the engine's error kept for the
  // views: KeepReadError).
  virtual bool SetAccess(const char* access) = 0;
  virtual int GetIndexDesc(const char* index, char* buffer, int16_t maxLen, bool format) = 0;
  virtual int16_t GetIdInfo(char* buffer, int16_t maxLen) = 0;
  virtual int32_t GetAutoNo() = 0;
  // 0, or the engine's answer when its continuous read could not begin
  // (kDsLockError: a read lock gave way); then nothing begins and no end
  // follows.
  virtual int16_t StartContinousRead();
  virtual void EndContinousRead();
  virtual bool IsDirty() = 0;
  // Once after another station deleted the record the source stood on and
  // the source was moved off it: true (the record it stands on now is
  // another).
  virtual bool TakeRecordGone() { return false; }
  // Whether a new record is being entered that holds nothing but what the
  // program put there when it began (its link to the master's record, the
  // initial values): such a record counts as empty. Its content decides,
  // memo texts and picture bytes included, not the texts shown for them.
  virtual bool IsUntouchedNew() { return false; }

  // Views are told in the order they were attached; a view is attached once.
  void AttachView(TDataView* view);
  void DetachView(TDataView* view);
  // false locks, true resumes; the last resume refreshes every view.
  void LockNotifications(bool resume);
  // Refreshes the views when another station changed the table.
  bool RefreshIfDirty();
  // Refreshes every view (record views, grids, advise links) after the table
  // was changed past the data source, as a program's writes are.
  void RefreshViews() { Notify(TDataNotification::Refresh); }
  bool HasView(const TDataView* view) const;
  // A read that leaves the source on no record because its lock gave way
  // (the first read of a source opened or attached again, a linked source
  // that could not be opened for it) or a change of the access order whose
  // read gave way: the engine's error is kept for the views, which show it
  // when they are set up or refreshed. KeepReadError takes the engine's pending error (error 110
  // without a message when none is pending); TakeReadError answers whether
  // one was kept, with its code and message as ZemGetLastError gave them,
  // and forgets it.
  void KeepReadError();
  void ForgetReadError() { readError_ = 0; }
  bool TakeReadError(int16_t& code, std::string& message);

  // Descriptor accessors: a name that is not a plain column answers 0 / false.
  int32_t GetFieldValidation(const char* field, char* rule, int16_t ruleLen, char* message,
                             int16_t messageLen);
  void SetFieldValidation(const char* field, int32_t kind, const char* rule, const char* message);

  int32_t GetState() const { return state_; }
  int32_t GetLockCount() const { return locks_; }
  TDataSource* GetMaster() const { return master_; }
  bool IsBorrowed() const { return borrowed_; }
  const char* GetName() const { return name_.empty() ? nullptr : name_.c_str(); }
  // The descriptor of column n (1-based), null for none.
  TField* GetField(int16_t n) const;

 protected:
  // Sends a notification to every view while notifications are not locked.
  // The list is walked as it was when the walk began; a view that was
  // detached meanwhile is skipped.
  void Notify(TDataNotification what, int32_t argument = 0);
  // Asks BeforePost of the views until one answers false.
  void AskBeforePost(int32_t record);
  // The plain-column descriptor of a name, null otherwise.
  TAlphanumField* PlainField(const char* field);

  std::string name_;
  bool borrowed_ = false;
  TDataSource* master_ = nullptr;
  int32_t locks_ = 0;
  int32_t state_ = kStateBrowse;
  int32_t savedState_ = kStateBrowse;
  std::vector<TDataView*> views_;
  std::vector<std::unique_ptr<TField>> fields_;

 private:
  int16_t readError_ = 0;
  std::string readMessage_;
  friend class TDataView;
  void Forget(TDataView* view);
};

// Linked files of picture columns: the stored path is relative to the
// relation's directory with '\' ("PICS\A.BMP"); read back it is made
// absolute with '/', letter case resolved against the disk, a drive letter
// of an old absolute path through the drive mapping. At most 259
// characters.
std::string MakeLinkedPathAbsolute(const std::string& directory, const char* stored);
std::string MakeLinkedPathRelative(const std::string& directory, const char* path);

// The data source over one engine cursor.
class TZemDataSource : public TDataSource {
 public:
  // Wraps an existing cursor without moving it; a borrowed cursor is not
  // deleted with the source.
  TZemDataSource(int8_t table, bool borrowed);
  // A new cursor on the relation, on its first record.
  explicit TZemDataSource(uint8_t relation);
  // A new cursor on the relation of that name, on its first record; with a
  // master, a linked cursor over the records that belong to the master's
  // current record (linkFields: the link text, may be null).
  TZemDataSource(const char* relation, TDataSource* master, const char* linkFields);
  ~TZemDataSource() override;
  // A first record whose read lock gave way leaves these and Reattach on no
  // record with the engine's error kept (KeepReadError); so does a linked
  // cursor that could not be made for a lock (kDsLockError), the source then
  // closed.

  void Reattach() override;
  int16_t GetRltnName(char* buffer, int16_t maxLen, bool withExtension) override;
  bool IsOpen() override { return table_ > 0; }
  int8_t GetTableHandle() override { return table_; }
  int8_t GetRltnHdl() override;
  int32_t GetRecNo() override;
  int32_t RecordCount() override;
  void StartProtected() override;
  void EndProtected() override;
  bool GetFormula(const char* field, char* buffer, int16_t maxLen) override;
  int SetFormula(const char* field, const char* formula, bool newRecordsOnly) override;
  int16_t ApplyInitValues() override;
  int16_t GetNumFields() override;
  int16_t GetFieldNo(const char* field) override;
  char* GetFieldName(int16_t field, char* buffer, int16_t maxLen) override;
  int16_t GetFieldSpec(int16_t field, ZemFieldSpec* spec) override;
  int16_t GetFieldType(int16_t field) override;
  void SetPrimaryTable() override;
  int16_t Append() override;
  int16_t AppendDuplicate() override;
  int16_t AppendLinked(int8_t master) override;
  int16_t AppendWithLinkInfo(const char* key) override;
  int16_t Edit() override;
  int16_t Delete() override;
  int16_t DeleteMarkedRecs(ZemProgressProc progress, bool useTransaction) override;
  int16_t MoveBy(int32_t count) override;
  int16_t GotoMark(int32_t direction) override;
  int16_t MoveTo(int32_t target) override;
  void Cancel() override;
  int Post(TLockedRecordProc locked = nullptr, void* argument = nullptr) override;
  int Confirm() override;
  int16_t Tokenize(uint8_t* code, const char* text) override;
  int16_t Solve(char* buffer, const uint8_t* code, int16_t maxLen, int32_t decimals) override;
  char* GetStr(const char* field, char* buffer, int16_t maxLen) override;
  char* GetPrevStr(const char* field, char* buffer, int16_t maxLen) override;
  void GetColumnTexts(const std::vector<int16_t>& columns, std::vector<std::string>& texts,
                      int16_t maxLen) override;
  int SetStr(const char* field, const char* value, char* message, int16_t maxLen) override;
  TFormattedText* GetMemoText(const char* field) override;
  void SetMemoObject(const char* field, IMemoView* memo) override;
  bool IsMemoObject(const char* field, IMemoView* memo) override;
  TBlob* GetBlob(const char* field) override;
  TkrStream* OpenBlobStream(const char* field, int32_t& format) override;
  void SetBlobObject(const char* field, TBlob* blob) override;
  bool IsBlobObject(const char* field, TBlob* blob) override;
  bool IsMarked(int32_t record) override;
  void MarkCurrent() override;
  void UnmarkCurrent() override;
  void UnmarkAll() override;
  int16_t SortMarkedRecs(const char* description) override;
  int32_t GetNumMarks() override;
  int32_t Search(const char* selection, ZemProgressProc progress) override;
  int32_t Mark(const char* selection, int16_t operation, ZemProgressProc progress) override;
  int32_t MarkDoubles(ZemProgressProc progress) override;
  int32_t SearchContinue(ZemProgressProc progress) override;
  int32_t Replace(const char* selection, const char* assignments, ZemProgressProc progress,
                  bool useTransaction) override;
  int32_t FindRec(const char* index, const char* key, int8_t* exact) override;
  void GetIndexNames(char* buffer, int16_t maxLen) override;
  void GetAccess(char* buffer, int16_t maxLen) override;
  bool SetAccess(const char* access) override;
  int GetIndexDesc(const char* index, char* buffer, int16_t maxLen, bool format) override;
  int16_t GetIdInfo(char* buffer, int16_t maxLen) override;
  int32_t GetAutoNo() override;
  int16_t StartContinousRead() override;
  void EndContinousRead() override;
  bool IsDirty() override;
  bool TakeRecordGone() override;
  bool IsUntouchedNew() override;

 protected:
  // One descriptor per column, from the engine's field descriptions.
  void BuildFieldList();
  // The first record of a cursor opened or attached again.
  void ReadFirst();
  [[noreturn]] void Raise(const char* label, int32_t code) const;
  // After the engine began (or refused) a new record.
  int16_t AppendProtocol(int32_t result, const char* label);
  // The pending values' writes of Post, in column order; false when a blob
  // could not be written.
  bool WritePendingValues();
  void ForgetPendingValues();
  bool WriteBlob(int16_t column, TBlob& blob);
  // While a record is edited or appended, a memo or picture column shows
  // whether a control handed a value over: true when the descriptor is such
  // a column (buffer then holds its text).
  bool PendingValueText(TField* descriptor, char* buffer, int16_t maxLen);
  // The descriptor of a memo (blob) column of that name, null otherwise.
  TMemoDataField* MemoField(const char* field, int16_t* number = nullptr);
  TBlobDataField* BlobField(const char* field, int16_t* number = nullptr);
  // The relation's directory with its separator.
  std::string RelationDirectory();
  // "$3": the name through which the engine reaches column 3.
  static std::string ColumnName(int16_t column);
  // The name through which the engine reaches the field: "$n" for a column
  // of the source, the text itself for anything else (a linked field).
  std::string ColumnAddress(const char* field);

  // What every column of the current record holds: the text of a plain
  // column, the text of a memo and the stored bytes of a picture or sound
  // (a value a control handed over in their place); false when a value's
  // content cannot be known.
  bool RecordContent(std::vector<std::string>& content);
  // A memo's text, a blob column's bytes, as the record holds them.
  std::string StoredMemo(int16_t column);
  std::string StoredBlob(int16_t column);
  // The bytes a pending blob would give its column; false when they cannot
  // be known (a file that cannot be read, a picture kind that cannot write
  // itself).
  bool PendingBlobBytes(TBlob& blob, std::string& bytes);

  std::string linkFields_;
  // A new record's column contents as the append left them (none for a
  // duplicate or a record begun from a typed ID: those hold the user's
  // values from the start).
  std::vector<std::string> newRecordStart_;
  bool newRecordStarted_ = false;
  bool hasLinkFields_ = false;
  int8_t table_ = 0;
  int32_t lastConfirm_ = 0;  // the engine's answer to the last confirmation
  int32_t continuousReads_ = 0;
};

}  // namespace cvn
