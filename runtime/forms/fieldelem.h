// The field elements: elements that show and edit one column of the form's
// table. TMaskField names the column, decides in which access mode the field
// may be edited, carries the field's event actions and binds to the table;
// TInputField shows, converts and validates text, number, date and time
// values and hands its formula, init value and validation to the data
// source; TAutoNoField is an input field on an auto-number column that is
// never editable.
//
// Stored tail of every field (after the element base record; strings are a
// u16 length and the bytes, 0: none; v is the version of the form body):
//   string column name
//   v >= 31: 1 plain-output flag
//   2 condition mode, string condition
//   v >= 42: three action records (DblClick, Enter, third);
//   v 19..41: three strings, each a text action; v < 19: nothing (empty)
//   Leave: v >= 42 an action record, else a string (a text action)
// Tail of the input field, after it:
//   2 input kind, 1 alignment, 1 lines or decimals, 2 formula mode,
//   string formula (mode 1 only), string init value, 2 validation kind,
//   kind 1: 4 low, 4 high; kind 2: 8 low, 8 high (doubles);
//   kind 3: string rule, v >= 16 string message; kind 4: string rule, string
//   message; 2 list kind, kinds 1, 2: string values (CR LF lines), kinds 3,
//   4: three strings; v >= 37: 1 password flag.
// Tails of the other field classes, after the input field's or (memo and
// picture fields) the field's:
//   choice: v >= 33: 4 count n, n strings (the stored values); before 33
//           nothing (no values until the field is bound)
//   yes/no: string caption
//   link, relation: string panel form name, 2 kept value
//   memo: string caption; v >= 27: 1 save-to-file flag (before: 1)
//   picture: string caption, 2 draw mode; v >= 27: 1 save-to-file flag
// The writers write the newest layout.
//
// Texts typed by the user carry the user's decimal separator; texts handed
// to the data source and the engine carry '.'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/datasource/datasrc.h"
#include "runtime/forms/maskelem.h"
#include "runtime/krlib/kraction.h"
#include "zemcore.h"

namespace cvn {

// Versions from which the field tails gain a field.
constexpr int32_t kFieldEventsVersion = 19;
constexpr int32_t kFieldPlainOutputVersion = 31;
constexpr int32_t kFieldActionsVersion = 42;
constexpr int32_t kConditionMessageVersion = 16;
constexpr int32_t kPasswordVersion = 37;

// Input kinds.
enum : int16_t {
  ikText = 1,
  ikByte = 2,
  ikInt16 = 3,
  ikFloat = 6,
  ikDate = 7,
  ikTime = 8,
};

// List kinds of an input field.
enum : int16_t {
  lkNone = 0,
  lkChoiceFree = 1,    // choice list, free text allowed
  lkChoiceValues = 2,  // choice list, its values only
  lkLookupFree = 3,    // lookup into another table
  lkLookupValues = 4,
};

// Shared value conversions.
// Every ',' becomes '.'.
void CommasToPoints(char* text);
// Dates and times by the engine's texts, other kinds as whole numbers;
// -1 no number, -2 outside low..high, else 0.
int32_t ParseIntegerValue(int16_t inputKind, const char* text, int32_t low, int32_t high,
                          int32_t& value);
// A number with '.': -1 no number, -2 outside low..high, else 0.
int32_t ParseRealValue(const char* text, double low, double high, double& value);
void FormatIntegerValue(int16_t inputKind, int32_t value, char* buffer, int16_t length);
// The engine's number text.
void FormatRealValue(double value, int32_t decimals, char* buffer, int16_t length);

class TMaskField : public TMaskElement {
 public:
  // Frame style 1; an empty column name is none.
  TMaskField(TMaskPage* page, int16_t style, const TRect& rect, const char* column);
  // A column whose formula serves new records only gets condition mode 1.
  TMaskField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  TMaskField(const TMaskField& other);
  TMaskField(TkrStream& stream, int16_t version);
  ~TMaskField() override;

  TMaskElement* Clone() const override { return new TMaskField(*this); }
  void Store(TkrStream& stream) override;
  // The events DblClick, Enter and Leave (kind 5).
  TPropertySet* GetPropertySet(int32_t kind) override;
  uint64_t GetRelationMask() override;
  // Access mode 0 browse, 1 edit, 2 append.
  bool IsEditable(int32_t accessMode) override;
  // 0 with the data source's text; without a form "" and -1, without a
  // data source the column name and -1.
  int32_t GetValueText(char* buffer, int16_t length) override;

  virtual void SetColumnName(const char* name);
  virtual int32_t GetPrevValueText(char* buffer, int16_t length);
  // 0 fits, -6 no such column (or none named), -2 a column of another type.
  virtual int32_t BindToTable(TDataSource* source);
  virtual int32_t CheckColumnSpec(const ZemFieldSpec&) { return 0; }

  void GetColumnName(char* buffer, int16_t length) const;
  // DblClick (0), Enter (1), Leave (2); null for any other.
  const char* GetEventText(int32_t which) const;

  // new[]; null for none.
  char* ColumnName = nullptr;
  uint8_t PlainOutput = 0;
  // 0 editable when the condition holds, 1 likewise only while appending,
  // 2 or more never.
  int16_t ConditionMode = 0;
  char* Condition = nullptr;
  TkrAction DblClick{TkrAction::Text, nullptr};
  TkrAction Enter{TkrAction::Text, nullptr};
  TkrAction Third{TkrAction::Text, nullptr};
  TkrAction Leave{TkrAction::Text, nullptr};

 protected:
  // Value text through the data source's current or previous value.
  int32_t ColumnText(char* buffer, int16_t length, bool previous);
  // "<column>" for the layout view, '^' as blanks under the plain flag.
  void PrepareShownText(char* text, int16_t length, bool plain, bool layout);
  // The name under which markup output sends the field: "<column>:<auto
  // number of the record>".
  std::string GetOutputName();
};

class TInputField : public TMaskField {
 public:
  TInputField(TMaskPage* page, int16_t style, int16_t inputKind, const TRect& rect,
              const char* column);
  TInputField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  TInputField(const TInputField& other);
  // A validation kind outside 0..4 or a range rule without a line feed
  // marks the record bad (BadRecord): the reader cannot go on.
  TInputField(TkrStream& stream, int16_t version);
  ~TInputField() override;

  TMaskElement* Clone() const override { return new TInputField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  bool IsCalculated() const override { return FormulaMode != 0; }
  void Store(TkrStream& stream) override;
  void AdjustRect(TRect& rect) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  // How much wider (form units) the field must be drawn for its one-line
  // number value to show whole, when the room right of it allows; 0 when
  // it fits or is no number, -1 when there is no room for it.
  int32_t NumberOverflow(TSgmlContext& context, const char* text);
  // The frame and the value in the field's rectangle; hashes: "#" across
  // in place of the value; shown: the text to show in place of the value
  // (the lines of it that a page takes).
  void PaintValue(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill,
                  bool plain, bool layout, bool hashes, const char* shown = nullptr);
  // Printed plainly, a one-line field grows for the lines of its value.
  int32_t GrowthOnPage(TSgmlContext& context) override;
  void Output(TSgmlContext& context, TPrintParams& params) override;
  int16_t GetDataType() const override;
  bool IsEditable(int32_t accessMode) override;
  void AttachDataSource() override;
  int32_t GetValueText(char* buffer, int16_t length) override;
  int32_t CheckColumnSpec(const ZemFieldSpec& spec) override;

  virtual int16_t GetLineCount() const { return InputKind == ikText ? LinesOrDecimals : 1; }
  virtual void SetLineCount(uint8_t count) { LinesOrDecimals = count; }
  virtual int32_t CheckFormula(int16_t mode, const char* text);
  // Mode 0 or 1 (others: -1).
  virtual int32_t SetFormula(int16_t mode, const char* text);
  // separator 'A': the text is CR LF lines already.
  virtual void SetChoiceList(const char* text, char separator, bool freeText);
  virtual bool GetChoiceList(char* buffer, char separator, int16_t length, bool& freeText) const;
  virtual void GetChoiceItem(int32_t index, char* buffer, int16_t length) const;
  // 0, -1 no number, date or time, -2 outside the range, -5 picture not met.
  virtual int32_t ValidateText(const char* text);
  virtual int32_t SetValueText(const char* text);
  // What the data source said when it last refused a value here (empty
  // after a value it took): for a lock that gave way, the engine's message.
  const std::string& RefusalMessage() const { return refusal_; }
  virtual void GetButtonRect(TRect& rect) const;

  uint8_t GetAlignment() const { return Alignment; }
  int16_t GetListKind() const { return ListKind; }
  int32_t GetDecimals() const { return InputKind == ikFloat ? LinesOrDecimals : 0; }
  int32_t GetChoiceCount() const;
  int32_t FindChoice(const char* text) const;
  bool GetLookupList(char* relation, char* form, char* column, int16_t relationLength,
                     int16_t formLength, int16_t columnLength, bool& freeText) const;
  void SetLookupList(const char* relation, const char* form, const char* column, bool freeText);
  // From the data source when bound, else the field's own.
  bool GetFormula(char* buffer, int16_t length);
  bool GetInitValue(char* buffer, int16_t length);
  int32_t GetValidation(char* rule, int16_t ruleLength, char* message, int16_t messageLength);
  void SetValidation(int32_t kind, const char* rule, const char* message);
  void SetInitValue(const char* text);
  void GetRangeLimitTexts(char* low, char* high, int16_t length);
  int32_t GetMaxLength();

  int16_t InputKind = ikText;
  int16_t ListKind = lkNone;
  // Choice lists: List[0] holds the values as CR LF lines; lookup lists:
  // relation, form, search column. new[]; null for none.
  char* List[3] = {nullptr, nullptr, nullptr};
  int16_t FormulaMode = 0;
  char* Formula = nullptr;
  char* InitValue = nullptr;
  int16_t ValidationKind = 0;
  int32_t IntLow = 0, IntHigh = 0;
  double RealLow = 0, RealHigh = 0;
  char* Rule = nullptr;
  char* Message = nullptr;
  uint8_t Alignment = 0;
  uint8_t LinesOrDecimals = 1;
  uint8_t Password = 0;
  bool BadRecord = false;

 protected:
  bool IsBound() const;
  void DropList();
  void DropValidation();
  // The field's own validation (not the data source's).
  int32_t OwnValidation(char* rule, int16_t ruleLength, char* message, int16_t messageLength);
  // Formula, init value and validation from the data source.
  void RefreshFromDataSource();

 private:
  std::string refusal_;
};

class TAutoNoField : public TInputField {
 public:
  TAutoNoField(TMaskPage* page, const TRect& rect, const char* column);
  TAutoNoField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  TAutoNoField(const TAutoNoField&) = default;
  TAutoNoField(TkrStream& stream, int16_t version);

  TMaskElement* Clone() const override { return new TAutoNoField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  int16_t GetDataType() const override { return 9; }
  int32_t CheckColumnSpec(const ZemFieldSpec& spec) override { return spec.type == 9 ? 0 : -2; }
};

// Versions from which the tails gain a field.
constexpr int32_t kSaveToFileVersion = 27;
constexpr int32_t kChoiceValuesVersion = 33;

// An enumeration column shown as a list or, with style 4, as a radio group
// of LinesOrDecimals columns. Entry i of the choice list is the text shown
// for the stored value i.
class TSelectionField : public TInputField {
 public:
  TSelectionField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  // Without values: they return when the copy is bound.
  TSelectionField(const TSelectionField& other);
  TSelectionField(TkrStream& stream, int16_t version);

  TMaskElement* Clone() const override { return new TSelectionField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  int16_t GetDataType() const override { return 8; }
  int32_t CheckColumnSpec(const ZemFieldSpec& spec) override { return spec.type == 8 ? 0 : -2; }
  void Store(TkrStream& stream) override;
  void SetStyle(int16_t style) override;
  void AdjustRect(TRect& rect) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  void Output(TSgmlContext& context, TPrintParams& params) override;
  // Brings the values in line with the column's enumeration.
  void AttachDataSource() override;
  int32_t GetValueText(char* buffer, int16_t length) override;
  int32_t SetValueText(const char* text) override;

  int32_t GetCountSelections() const { return int32_t(Values.size()); }
  // index < GetCountSelections().
  const char* GetSelectionValue(int32_t index) const { return Values[size_t(index)].c_str(); }
  // The current column value's index; -1 when it is none of the values.
  int32_t GetSelectionIndex();
  // The radio group's columns; a stored 0 counts as 1.
  int32_t GetColumnCount() const { return LinesOrDecimals ? LinesOrDecimals : 1; }

  std::vector<std::string> Values;
};

class TYesNoField : public TInputField {
 public:
  // A text field; style 5 shows "Nein" and "Ja" in a list, other styles a
  // check box captioned with the column name.
  TYesNoField(TMaskPage* page, int16_t style, const TRect& rect, const char* column);
  TYesNoField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  TYesNoField(const TYesNoField&) = default;
  TYesNoField(TkrStream& stream, int16_t version);

  TMaskElement* Clone() const override { return new TYesNoField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  int16_t GetDataType() const override { return 5; }
  int32_t CheckColumnSpec(const ZemFieldSpec& spec) override { return spec.type == 5 ? 0 : -2; }
  void GetCaption(char* buffer, int16_t length) const override;
  void SetCaption(const char* text) override { Caption = text ? text : ""; }
  void Store(TkrStream& stream) override;
  void Output(TSgmlContext& context, TPrintParams& params) override;
  // With a choice list: its line 0 for a value beginning with 'N', else
  // line 1.
  int32_t GetValueText(char* buffer, int16_t length) override;
  bool GetChoiceList(char* buffer, char separator, int16_t length, bool& freeText) const override;
  int32_t SetValueText(const char* text) override;

  std::string Caption;

 private:
  void Setup(int16_t style);
};

// The base of link and relation fields: the form through which their
// controls show the linked table.
class TAdlField : public TInputField {
 public:
  TAdlField(TMaskPage* page, int16_t style, const TRect& rect, const char* column);
  TAdlField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  TAdlField(const TAdlField&) = default;
  TAdlField(TkrStream& stream, int16_t version);

  TMaskElement* Clone() const override { return new TAdlField(*this); }
  void Store(TkrStream& stream) override;
  int16_t GetLineCount() const override { return LinesOrDecimals; }

  std::string PanelForm;
  int16_t Kept = 0;
};

class TLinkField : public TAdlField {
 public:
  TLinkField(TMaskPage* page, int16_t style, const TRect& rect, const char* column);
  TLinkField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  TLinkField(const TLinkField&) = default;
  TLinkField(TkrStream& stream, int16_t version);

  TMaskElement* Clone() const override { return new TLinkField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  int16_t GetDataType() const override { return 10; }
  int32_t CheckColumnSpec(const ZemFieldSpec& spec) override { return spec.type == 10 ? 0 : -2; }
  // The linked record's text (or the engine's negative code).
  int32_t GetValueText(char* buffer, int16_t length) override;
  void GetButtonRect(TRect& rect) const override;

  // The link column's value read as a record number.
  int32_t GetLinkRecordNo();
};

class TRelationField : public TAdlField {
 public:
  TRelationField(TMaskPage* page, int16_t style, const TRect& rect, const char* column);
  TRelationField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  // With the link column, without a relation source.
  TRelationField(const TRelationField& other);
  TRelationField(TkrStream& stream, int16_t version);
  ~TRelationField() override;

  TMaskElement* Clone() const override { return new TRelationField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  int16_t GetDataType() const override { return 12; }
  int32_t CheckColumnSpec(const ZemFieldSpec& spec) override { return spec.type == 12 ? 0 : -2; }
  // The related texts, a line each, as far as the lines go.
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  bool TakeReadFailure() override;
  void AttachDataSource() override;
  // A new relation source over the related records of the current record.
  void RefreshData() override;
  // "RELATION" when the current record has related records.
  int32_t GetValueText(char* buffer, int16_t length) override;
  // At least 2.
  void SetLineCount(uint8_t count) override;
  // Non-null: the link column "2"; null: none.
  virtual void SetLinkColumn(const char* column);

  // The text of the first (next) related record; a negative answer when
  // there is none (kDsLockError when a read, or the making of the related
  // cursor in RefreshData, gave way); record gets its number.
  int32_t GetFirstRelatedText(char* buffer, int16_t length, int32_t& record);
  int32_t GetNextRelatedText(char* buffer, int16_t length, int32_t& record);

  TDataSource* Source = nullptr;  // owned
  std::string LinkColumn;         // empty: none

 private:
  int32_t RelatedText(char* buffer, int16_t length, int32_t& record);
  bool readFailed_ = false;
  bool sourceGaveWay_ = false;  // no Source: the related cursor's lock gave way
};

class TMemoField : public TMaskField, public TDataSourceMemoView {
 public:
  // Style 2: light grey, else transparent.
  TMemoField(TMaskPage* page, const TRect& rect, const char* column, int16_t style = 2);
  TMemoField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  // Without the held text.
  TMemoField(const TMemoField& other);
  TMemoField(TkrStream& stream, int16_t version);
  ~TMemoField() override;

  TMaskElement* Clone() const override { return new TMemoField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  int16_t GetDataType() const override { return 7; }
  int32_t CheckColumnSpec(const ZemFieldSpec& spec) override { return spec.type == 7 ? 0 : -2; }
  void GetCaption(char* buffer, int16_t length) const override;
  void SetCaption(const char* text) override { Caption = text ? text : ""; }
  void Store(TkrStream& stream) override;
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  // Continues over pages by character offset under the plain-output flag.
  void Output(TSgmlContext& context, TPrintParams& params) override;
  void RefreshData() override;
  // The held text in its stored form; nothing without one.
  void WriteMemo(TkrStream& stream) override;

  std::string Caption;
  uint8_t SaveToFile = 1;
  TFormattedText* Held = nullptr;  // owned
};

class TBlob;

class TPictureField : public TMaskField {
 public:
  TPictureField(TMaskPage* page, int16_t style, const TRect& rect, const char* column);
  TPictureField(TMaskPage* page, int16_t style, const TRect& rect, const ZemFieldSpec& spec);
  // Without the held picture.
  TPictureField(const TPictureField& other);
  TPictureField(TkrStream& stream, int16_t version);
  ~TPictureField() override;

  TMaskElement* Clone() const override { return new TPictureField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  int16_t GetDataType() const override { return 11; }
  int32_t CheckColumnSpec(const ZemFieldSpec& spec) override { return spec.type == 11 ? 0 : -2; }
  void GetCaption(char* buffer, int16_t length) const override;
  void SetCaption(const char* text) override { Caption = text ? text : ""; }
  void Store(TkrStream& stream) override;
  // Style 6 draws the column's picture; output paints at the position.
  void Paint(TSgmlContext& context, int32_t dx, int32_t dy, TPoint& corner, bool fill, bool plain,
             bool layout) override;
  void RefreshData() override;

  std::string Caption;
  int16_t DrawMode = 1;  // 0 natural size, 1 fit, 2 stretch
  uint8_t SaveToFile = 1;
  TBlob* Held = nullptr;  // owned

 private:
  // The column's picture of the current record into the rectangle; false
  // when the column holds none.
  bool DrawColumnPicture(TSgmlContext& context, const TRect& rect);
};

}  // namespace cvn
