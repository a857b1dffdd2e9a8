// Browser columns and the browse format: the older, column-list description
// of a table display. A column names a field or an expression with a width
// in characters, a number of decimals and a title; a format is the ordered
// list of columns with a font. Old sub-form records of form bodies carry a
// format without the font, the project configuration one with the font.
//
// Column record (little-endian; a string is a u16 length and the bytes,
// length 0 for none):
//   string title, string name or expression, int16 width, int16 decimals
// Format record:
//   50    with the font only: the font-description record (krlib/krfont.h)
//   2     column count n (int16; negative reads as 0)
//         n column records
//
// A column prepared for a cursor holds the engine's token code of its
// column text ("$field", a name over links or "(expression)", each
// with ":0:decimals" when decimals are given) and yields its text for the
// cursor's current record.
#pragma once

#include <cstdint>

#include "platform/ui/logfont.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"

namespace cvn {

class TBrowserColumn : public TkrObject {
 public:
  // Copies both texts (null or empty: none); unprepared.
  TBrowserColumn(const char* name, int16_t width, int16_t decimals, const char* title);
  // A column record; the version is not used. A failed read leaves the
  // stream's Status set.
  TBrowserColumn(TkrStream& stream, int16_t version);
  TBrowserColumn(const TBrowserColumn&) = delete;
  TBrowserColumn& operator=(const TBrowserColumn&) = delete;
  // Frees the prepared code, the title and the name.
  ~TBrowserColumn() override;

  virtual void Write(TkrStream& stream);

  // Builds the prepared code for that cursor: 0, or the engine's answer of
  // the analysis or the tokenizing (the column is then unprepared). A
  // column text of more than 255 characters leaves the column
  // unprepared and answers -1.
  int16_t Prepare(int8_t cursor);
  // The column's text for the cursor's current record (at most length
  // characters); an empty text when unprepared. ZemTableGetBrowserCol's
  // answer: 0, or -110 with an empty text when a lock it needs gave way.
  int16_t GetValueText(int8_t cursor, char* buffer, int16_t length);
  bool IsPrepared() const { return Code != nullptr; }

  int16_t Width = 0;
  // Negative: none given.
  int16_t Decimals = -1;
  // new[]; null for none.
  char* Title = nullptr;
  char* Name = nullptr;
  // new[]: the code's length byte, then that many bytes; null unprepared.
  uint8_t* Code = nullptr;
};

// The column text the engine tokenizes for a column: a field of the cursor's table
// (field: its name as the table holds it, null for none) is named as the
// engine's field reference "$name"; otherwise the analysis kind (3 an
// expression) decides the form. Decimals of 0 and more are written as
// ":0:decimals". False when the text would not fit into 255 characters
// (buffer: 256 bytes).
bool FormatBrowserColumnSpec(char* buffer, const char* field, int16_t kind, const char* name,
                             int16_t decimals);

// Owns its columns, in column order.
class TBrowserFormat : public TkrCollection {
 public:
  // An empty format with an all-zero font.
  TBrowserFormat();
  // A format record with the font.
  TBrowserFormat(TkrStream& stream, int16_t version);
  // A format record without the font (withoutFont is not looked at: the
  // overload decides).
  TBrowserFormat(TkrStream& stream, int16_t version, bool withoutFont);
  ~TBrowserFormat() override;

  // The record with the font.
  virtual void Write(TkrStream& stream);
  // The record without the font.
  virtual void WriteColumns(TkrStream& stream);

  TBrowserColumn* ColumnAt(int32_t index) {
    return static_cast<TBrowserColumn*>(TkrCollection::ItemAt(index));
  }
  // For an index from 0 to Count - 1: the column's name and title (empty
  // for none; at most nameLength and titleLength characters), width and
  // decimals, and true. Any other index writes nothing and answers false.
  bool GetColumnInfo(int32_t index, char* name, int16_t nameLength, int16_t& width,
                     int16_t& decimals, char* title, int16_t titleLength);

  zem::ui::LogFont Font;

 private:
  void ReadColumns(TkrStream& stream, int16_t version);
};

}  // namespace cvn
