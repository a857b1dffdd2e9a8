// The sub-form element (type tag -1, "Tabelle"): embeds a sub-form that
// shows the records of a table linked to the form's table, or a second view
// of the form's own table (a table name beginning with "#"). It owns the
// sub-form and, while attached, the data source that feeds it (not the
// form's own, which it only borrows).
//
// Tail of the element record (after the base record; v = body version):
//   string table name
//   2     options (int16): 0x01 header, 0x02 navigation buttons, 0x04 row
//         indicator, 0x08 column sizing by the mouse; rights 0x10 new
//         records, 0x20 editing, 0x40 deleting
//         v >= 16: string link-field description
//         v >= 18: the sub-form as a nested form body with the bound form's
//         extras; before: a legacy browse format without the font
//         (datasource/browsfmt.h), converted to a sub-form when read
// The writer writes the newest layout: always a nested body.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/forms/maskelem.h"

namespace cvn {

class TMultiMask;
class TDataSource;

// Option bits of the sub-form element.
constexpr int16_t cfHeader = 0x01;
constexpr int16_t cfNavigation = 0x02;
constexpr int16_t cfRowIndicator = 0x04;
constexpr int16_t cfColumnSizing = 0x08;
constexpr int16_t cfNewRecords = 0x10;
constexpr int16_t cfEditing = 0x20;
constexpr int16_t cfDeleting = 0x40;

// From this body version on the record holds the link, and the nested body.
constexpr int32_t kConnectionLinkVersion = 16;
constexpr int32_t kConnectionBodyVersion = 18;

class TConnectionField : public TMaskElement {
 public:
  // Style -2, white, an empty sub-form, no link.
  TConnectionField(TMaskPage* page, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int16_t options, const char* tableName);
  // A record whose nested body or legacy format cannot be read marks the
  // record bad (BadRecord) and leaves the stream's Status set.
  TConnectionField(TkrStream& stream, int16_t version);
  // Table name, options, link and the base; a new empty sub-form and no data
  // source.
  TConnectionField(const TConnectionField& other);
  // Deletes its own data source (never the form's), the sub-form and the
  // texts.
  ~TConnectionField() override;

  TMaskElement* Clone() const override { return new TConnectionField(*this); }
  void GetTypeName(char* buffer, int16_t length) const override;
  // The element's colour and that of every page of the sub-form.
  void SetColor(Colorref color) override;
  // The sub-form keeps exactly one format: a copy of the parent form's
  // format at that index (an index the parent does not have is taken as 0),
  // used by every element of the sub-form.
  void SetFormatIndex(int16_t index) override;
  void Store(TkrStream& stream) override;
  // The cursor of the element's own data source; 0 while not attached.
  int8_t GetTableHandle() override;
  // Mode 0 never; any other mode when new records or editing are granted.
  bool IsEditable(int32_t accessMode) override;
  // Detaches, then attaches the sub-form to the form's source ("#") or to a
  // new source on the table linked to the form's source.
  void AttachDataSource() override;
  // With a source of its own: follows the master's current record.
  void RefreshData() override;

  // Deletes the old sub-form and owns the new one (null: a new empty one).
  void SetSubForm(TMultiMask* form);
  TMultiMask* GetSubForm() const { return SubForm; }
  // The data source while attached; null otherwise.
  TDataSource* GetSubFormSource() const { return Source; }
  // Told when the source is about to go (the old one, null) and when a new
  // one came (null, the new one): the control that shows the sub-form moves
  // its grid, which must never hear a deleted source.
  std::function<void(TDataSource* old, TDataSource* now)> SourceChanging;
  // Owned copy; null or empty clears. Takes effect at the next attach.
  void SetTableName(const char* name);
  void SetLink(const char* link);
  // Whether the name shows the form's own data source.
  bool ShowsOwnSource() const { return TableName != nullptr && TableName[0] == '#'; }

  // new[]; null for none.
  char* TableName = nullptr;
  TDataSource* Source = nullptr;
  int16_t Options = 0;
  TMultiMask* SubForm = nullptr;
  char* Link = nullptr;
  bool BadRecord = false;

 private:
  void Detach();
  // Whether Source was made here (and is deleted here).
  bool ownsSource_ = false;
};

}  // namespace cvn
