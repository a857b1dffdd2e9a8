// ADL entries: one pending record prompt each. A form control (a link edit,
// a relation control, a lookup edit) or a data window makes an entry when
// the user must choose or enter a record in another table, hands it to the
// main window (UM_RUN_ADL_ENTRY), which runs it in a data window of its own,
// and deletes it after the run. The entry carries the table and form of the
// prompt, its text, the record actions allowed and the operations through
// which the data window hands the chosen record back to the control.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/krlib/krobject.h"

namespace cvn {

class TDataSource;
class TMaskCtl;

// What the entries ask of the controls that make them: the lookup edit
// (maskedit), the link edit and the relation control (linkedit) implement
// these.
class TAdlValueEdit {
 public:
  // The editor's text (CP1252).
  virtual std::string GetText() const = 0;
  // Sets the text; the modify flag is cleared.
  virtual void SetText(const char* cp1252) = 0;
  virtual void SetModified(bool modified) = 0;

 protected:
  ~TAdlValueEdit() = default;
};

class TAdlLinkEdit {
 public:
  // The record the edit points to (0 none) and the text it shows.
  virtual int32_t GetLinkValue() = 0;
  virtual std::string GetLinkText() const = 0;
  virtual void SetLinkValue(int32_t record, const char* text) = 0;

 protected:
  ~TAdlLinkEdit() = default;
};

class TAdlRowControl {
 public:
  virtual void AddRow(int32_t target, const char* text) = 0;
  virtual void SetRowValue(int32_t row, int32_t target, const char* text) = 0;
  // False when there is no such row.
  virtual bool GetRowText(int32_t row, char* buffer, int16_t length) = 0;
  virtual int32_t CountRows() const = 0;
  // The record the n-th present row points to (-1 typed, not bound yet);
  // 0 past the end.
  virtual int32_t GetRowTarget(int32_t row) const = 0;

 protected:
  ~TAdlRowControl() = default;
};

// Entry states: 0 ready; the data window refuses the others.
inline constexpr int16_t kAdlReady = 0;
inline constexpr int16_t kAdlTableNotOpen = -1;
inline constexpr int16_t kAdlNoAutoNumber = -2;
inline constexpr int16_t kAdlNoSearchColumn = -99;

// The kinds of entries.
inline constexpr int16_t kAdlLinkLookup = 1;        // TLinkEntry: a link edit's F4
inline constexpr int16_t kAdlRelationLookup = 2;    // TRelationEntry: records to add as rows
inline constexpr int16_t kAdlLinkText = 3;          // TLinkEntry: a typed link text
inline constexpr int16_t kAdlRelationRows = 4;      // TRelationEntry: typed rows, one by one
inline constexpr int16_t kAdlLinkedView = 5;        // TAdlLinkedView: linked records shown
inline constexpr int16_t kAdlLinkedAppend = 6;      // TAdlLinkedView: linked records entered
inline constexpr int16_t kAdlValueLookup = 7;       // TSTableEntry: a lookup edit's F4
inline constexpr int16_t kAdlValueText = 8;         // TSTableEntry: a typed lookup value
inline constexpr int16_t kAdlModal = 9;             // TModalExecution
inline constexpr int16_t kAdlModalOne = 10;         // TModalExecution
inline constexpr int16_t kAdlModalNoPanel = 11;     // TModalExecution
inline constexpr int16_t kAdlLinkedAppendOne = 12;  // TAdlLinkedView: one linked record

class TAdlEntry : public TkrObject {
 public:
  // Copies the names. State -1 when the relation is not open.
  TAdlEntry(int16_t kind, TDataSource* master, const char* relation, const char* form);
  ~TAdlEntry() override;
  TAdlEntry(const TAdlEntry&) = delete;
  TAdlEntry& operator=(const TAdlEntry&) = delete;

  // The caption when it is not empty, else the kind's default prompt,
  // appended within length characters; a kind without one leaves the
  // buffer as it is.
  virtual void GetPrompt(char* buffer, int16_t length);
  // A new data source over the entry's table in its ".ID" order on the
  // first record (the caller deletes it); null when the table is not open.
  virtual TDataSource* OpenDataSource();

  const char* GetFormName() const { return FormName ? FormName : ""; }
  const char* GetRelationName() const { return RelationName ? RelationName : ""; }
  int16_t GetActionMask() const { return ActionMask; }
  void SetActionMask(int16_t mask) { ActionMask = mask; }
  // Replaces the caption; an empty one brings the default prompt back.
  void SetCaption(const char* text);

  int16_t Kind;
  int16_t State = kAdlReady;
  int16_t ActionMask = -1;
  int16_t EntryClass = 1;
  char* RelationName = nullptr;  // "@": the master source's own table
  char* FormName = nullptr;
  char* Caption = nullptr;
  TDataSource* Master;  // not owned
  // The view the data window starts in: 0 as the form says, 1 the form
  // view, 2 the table view.
  int16_t View = 0;

 protected:
  // The master source's relation name without extension.
  void MasterRelationName(char* buffer, int16_t length) const;
};

// Kinds 7 and 8: a lookup edit's value from another table's search column.
class TSTableEntry : public TAdlEntry {
 public:
  TSTableEntry(int16_t kind, TDataSource* master, const char* ownColumn, const char* relation,
               const char* form, const char* searchColumn, TAdlValueEdit* edit);
  ~TSTableEntry() override;
  void GetPrompt(char* buffer, int16_t length) override;

  // The search column's name ("" without an own column).
  void GetSearchValue(char* buffer, int16_t length);
  // The edit's text becomes the value, marked modified.
  void SetEditValue(const char* text);

  char* OwnColumn = nullptr;
  char* SearchColumn = nullptr;
  TAdlValueEdit* Edit;
};

// Kinds 1 and 3: the record a link edit points to.
class TLinkEntry : public TAdlEntry {
 public:
  // State -2 when the table is open but has no auto numbers.
  TLinkEntry(int16_t kind, TDataSource* master, const char* ownColumn, const char* relation,
             const char* form, TAdlLinkEdit* edit);
  ~TLinkEntry() override;
  void GetPrompt(char* buffer, int16_t length) override;

  // The edit's record and, when it is not 0, its text.
  void GetLinkValue(int32_t& record, char* buffer, int16_t length);
  void GetEditText(char* buffer, int16_t length);
  void SetLinkValue(int32_t record, const char* text);

  char* OwnColumn = nullptr;
  TAdlLinkEdit* Edit;
};

// Kinds 2 and 4: the rows of a relation control.
class TRelationEntry : public TAdlEntry {
 public:
  TRelationEntry(int16_t kind, TDataSource* master, const char* ownColumn, const char* relation,
                 const char* form, TAdlRowControl* control);
  ~TRelationEntry() override;
  void GetPrompt(char* buffer, int16_t length) override;
  // The current row's target and text.
  virtual void SetRowValue(int32_t record, const char* text);

  void AddRelationRow(int32_t record, const char* text);
  void GetCurrentRowText(char* buffer, int16_t length);
  // The current row was typed and is bound to no record yet.
  bool IsCurrentRowNew();
  // On to the next row; false at the last present row.
  bool NextRow();

  char* OwnColumn = nullptr;
  TAdlRowControl* Control;
  int16_t CurrentRow = 0;
};

// Kinds 5, 6 and 12: the records linked to the master's current record.
class TAdlLinkedView : public TAdlEntry {
 public:
  TAdlLinkedView(int16_t kind, TDataSource* master, const char* relation, const char* form);
  void GetPrompt(char* buffer, int16_t length) override;
  // A linked source over the records of the master's current record,
  // linked through the index "<relation up to its first '.'>.ID".
  TDataSource* OpenDataSource() override;
};

// Kinds 9 to 11: a data window's own form run modally.
class TModalExecution : public TAdlEntry {
 public:
  TModalExecution(int16_t kind, const char* relation, const char* form, const char* caption);
  void GetPrompt(char* buffer, int16_t length) override;
};

// Command 10555 on a record view's current control: a link edit opens its
// panel; false for any other control.
bool IsLinkEdit(TMaskCtl* control);
bool OpenLinkLookup(TMaskCtl* control);

// The index of the relation whose name equals `name` without regard to case
// (the engine's index names are upper case); false when it has none. index:
// at least 45 bytes.
bool FindIndexName(int8_t relation, const char* name, char* index);

}  // namespace cvn
