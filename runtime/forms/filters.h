// The per-form filters of a bound form: which menu items, tool-bar buttons
// and accelerators a data window shows while it shows that form, each with a
// flag that turns the filter off (the window keeps its standard set). This
// unit holds the filters and their stream records; applying them to a
// window's menu, tool bar and accelerators is in filterapply.cpp.
//
// All three records follow the form body, read with the body's version v.
// Command ids read from bodies before version 19 are translated once through
// the table of old ids (TranslateOldCommandId).
//
// Menu filter record:
//   Width Field
//       2 count (int16); -1: the filter is off and nothing follows; another
//         negative count reads as 0
//   count items, each:
//       2 command id (int16): 0 separator, -1 submenu, -2 added item
//       string caption (the item's text)
//       -2 only: string command text
//       -1 only: the submenu's own menu filter record (at most 16 levels of
//         filters in all; a deeper one is the read error -2)
//
// Tool-bar filter record:
//       2 count (int16), as above
//   count entries, each:
//       2 command id (int16): 0 separator, -2 added command
//     v > 16:
//       2 marker (int16): 99 a glyph follows as a whole BMP file, else none
//     v <= 16, the old device-dependent bitmap:
//       2 type, 2 width, 2 height, 2 bytes per row (int16), 1 planes,
//       1 bits per pixel, 4 ignored; when the width is not 0, bytes per row
//       x height bytes of rows, top row first
//       string command text
//
// Accelerator filter record:
//       2 count (int16), as above
//   count entries, each: 2 command id, 2 key (int16), 1 flags, string text
//
// Writers always write this layout with a version above 16 (-1 for a filter
// that is off). A stream error ends a filter with the entries read so far.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/imaging/krdib.h"
#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstream.h"

namespace zem::ui {
class Menu;
}

namespace cvn {

class TAccTable;
class TToolbar;
class TkrStringList;

// The display names of the filters' entries, loaded at start-up
// (LoadFilterDisplayNames): menu items from strings 52500-52502 (at most 30
// characters), keys from strings 52503-52510 (at most 20); empty before.
constexpr int kMenuFilterDisplayNames = 3;
constexpr int kAccelFilterDisplayNames = 8;
extern char MenuFilterDisplayNames[kMenuFilterDisplayNames][31];
extern char AccelFilterDisplayNames[kAccelFilterDisplayNames][21];
void LoadFilterDisplayNames();

// The command id a body older than version 19 stores for a command, as that
// command's id today; unknown ids stay.
int16_t TranslateOldCommandId(int16_t id);

// How many menu filters may nest in one another, the outermost counted.
constexpr int kMaxMenuFilterDepth = 16;

class TMenuFilter;

class TFilterItem : public TkrObject {
 public:
  static constexpr int16_t kSeparator = 0;
  static constexpr int16_t kSubmenu = -1;
  static constexpr int16_t kAdditional = -2;

  // Takes a copy of the text (null allowed).
  TFilterItem(int16_t id, const char* text);
  ~TFilterItem() override;
  TFilterItem(const TFilterItem&) = delete;
  TFilterItem& operator=(const TFilterItem&) = delete;

  // The part of the record after the id.
  virtual void Write(TkrStream& stream) const;

  int16_t Id;
  char* Text = nullptr;
};

// An item that runs a command text as a macro; its text is the caption.
class TAdditionalFilterItem : public TFilterItem {
 public:
  TAdditionalFilterItem(const char* caption, const char* command);
  ~TAdditionalFilterItem() override;

  void Write(TkrStream& stream) const override;

  char* Command = nullptr;
};

class TMenuFilter : public TkrCollection {
 public:
  // Empty and off.
  TMenuFilter(int32_t limit = 10, int32_t delta = 10) : TkrCollection(limit, delta) {}

  // Replaces the items by the record's. 0, or -2 for filters nested deeper
  // than kMaxMenuFilterDepth (the stream then reports an error too).
  virtual int16_t Read(TkrStream& stream, int32_t version);
  virtual void Write(TkrStream& stream) const;

  TFilterItem* At(int32_t index) { return static_cast<TFilterItem*>(ItemAt(index)); }

  // Every added item (id -2, also in submenus) whose command text is in the
  // list gets the id base + the text's index; the others keep -2.
  void AssignCommandIds(TkrStringList* commands, int32_t base);
  // Rebuilds the menu from the filter's items against a deep copy of the
  // menu as it was (the standard menu): an item without text of its own
  // takes the caption of the standard item with its id (empty when there is
  // none). Nothing happens while the filter is off.
  void ApplyToMenu(zem::ui::Menu& menu);

  uint8_t Off = 1;

 private:
  int16_t ReadLevel(TkrStream& stream, int32_t version, int depth);
};

// A submenu: its text is the caption, its items a filter of their own.
class TSubFilterItem : public TFilterItem {
 public:
  explicit TSubFilterItem(const char* caption);

  void Write(TkrStream& stream) const override;

  TMenuFilter Filter;
};

class TToolDef : public TkrObject {
 public:
  // Takes the glyph (null: the command's standard button) and a copy of the
  // text.
  TToolDef(int16_t id, TkrDib* glyph, const char* text);
  ~TToolDef() override;
  TToolDef(const TToolDef&) = delete;
  TToolDef& operator=(const TToolDef&) = delete;

  bool HasGlyph() const { return Glyph != nullptr && Glyph->Status > 0; }

  int16_t Id;
  TkrDib* Glyph = nullptr;
  char* Text = nullptr;
};

class TToolbarFilter : public TkrCollection {
 public:
  TToolbarFilter(int32_t limit = 10, int32_t delta = 10) : TkrCollection(limit, delta) {}

  virtual void Read(TkrStream& stream, int32_t version);
  virtual void Write(TkrStream& stream) const;

  TToolDef* At(int32_t index) { return static_cast<TToolDef*>(ItemAt(index)); }

  // As the menu filter's: added entries (id -2) by their command text.
  void AssignCommandIds(TkrStringList* commands, int32_t base);
  // The entries in order: separators, new buttons for entries with a glyph,
  // else the bar's own button of that id moved; the standard buttons the
  // filter does not take go. Nothing happens while the filter is off.
  void ApplyToToolbar(TToolbar& toolbar);

  uint8_t Off = 1;
};

// Accelerator flag bits.
constexpr uint8_t kAccelVirtKey = 0x01;
constexpr uint8_t kAccelNoInvert = 0x02;
constexpr uint8_t kAccelShift = 0x04;
constexpr uint8_t kAccelControl = 0x08;
constexpr uint8_t kAccelAlt = 0x10;
// Marks the last entry of a table.
constexpr uint8_t kAccelLast = 0x80;

class TAccelDef : public TkrObject {
 public:
  TAccelDef(int16_t id, int16_t key, uint8_t flags, const char* text);
  ~TAccelDef() override;
  TAccelDef(const TAccelDef&) = delete;
  TAccelDef& operator=(const TAccelDef&) = delete;

  int16_t Id;
  int16_t Key;
  uint8_t Flags;
  char* Text = nullptr;
};

class TAccelFilter : public TkrCollection {
 public:
  TAccelFilter(int32_t limit = 10, int32_t delta = 10) : TkrCollection(limit, delta) {}

  virtual void Read(TkrStream& stream, int32_t version);
  virtual void Write(TkrStream& stream) const;

  TAccelDef* At(int32_t index) { return static_cast<TAccelDef*>(ItemAt(index)); }

  // As the menu filter's: added entries (id -2) by their command text.
  void AssignCommandIds(TkrStringList* commands, int32_t base);
  // One accelerator per entry (flags, key, command), the last marked, in
  // place of the table's.
  void ApplyToTable(TAccTable& table);

  uint8_t Off = 1;
};

// One accelerator of a table: flags, key, command.
struct TAccelEntry {
  uint8_t Flags = 0;
  uint16_t Key = 0;
  uint16_t Command = 0;
  bool operator==(const TAccelEntry&) const = default;
};

// An accelerator table and whether this object owns it: an owned table goes
// with the object or when it is replaced.
class TAccTable : public TkrObject {
 public:
  using Handle = std::vector<TAccelEntry>*;

  TAccTable(Handle handle, bool owns) : handle_(handle), owns_(owns) {}
  ~TAccTable() override;
  TAccTable(const TAccTable&) = delete;
  TAccTable& operator=(const TAccTable&) = delete;

  Handle GetHandle() const { return handle_; }
  bool Owns() const { return owns_; }
  // The entries; none without a table.
  const TAccelEntry* Entries() const;
  int32_t EntryCount() const;
  // Destroys the table held when owned; the new table of the entries is
  // owned.
  void Replace(const TAccelEntry* entries, int32_t count);

 private:
  Handle handle_;
  bool owns_;
};

}  // namespace cvn
