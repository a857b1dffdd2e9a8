/*
 * Reads and writes the menu, tool-bar and accelerator filters of a form and turns the accelerator
 * filter into a table. Each Read empties its collection, marks it off, takes the count and builds
 * one owned entry after another until the count or the stream runs out; each Write gives the
 * fields back in the same order. Ids come in through ReadId, so old bodies arrive with current
 * ids. AssignCommandIds then replaces the -2 of added commands by real ids; this has to come
 * before ApplyToTable, which copies the ids as they stand.
 */
#include "runtime/forms/filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

// Old command id, new command id; the first pair that matches wins.
constexpr int16_t kOldCommandIds[][2] = {
    {24320, 24322}, {24321, 24323}, {24322, 24324}, {24323, 24325}, {24324, 24326}, {24325, 24321},
    {24326, 24331}, {24327, 24332}, {24328, 24331}, {24329, 24332}, {24330, 24333}, {24331, 24334},
    {24332, 24364}, {24333, 24362}, {24334, 24361}, {24335, 24365}, {1006, 12008},  {1009, 12009},
    {1084, 12000},  {1091, 12013},  {1092, 12010},  {1099, 12011},  {24340, 12002},
};

// Bodies from this version on store today's command ids.
constexpr int32_t kCurrentCommandIdsVersion = 19;
// Tool-bar entries store their glyph as a BMP file from this version on.
constexpr int32_t kBmpGlyphVersion = 17;
constexpr int16_t kGlyphMarker = 99;

int16_t ReadId(TkrStream& stream, int32_t version) {
  int32_t id = 0;
  stream.ReadInt16(id);
  return version < kCurrentCommandIdsVersion ? TranslateOldCommandId(int16_t(id)) : int16_t(id);
}

// The count of a filter record: -1 turns the filter off; other negative
// counts are empty filters.
int32_t ReadCount(TkrStream& stream, uint8_t& off) {
  // When the read fails, off is left alone, so the 1 the callers set beforehand stands. Otherwise
  // -1 gives off 1 and no entries, while -5 gives off 0 and no entries.
  int32_t count = 0;
  stream.ReadInt16(count);
  if (stream.Status != 0) return 0;
  off = count == -1 ? 1 : 0;
  return std::max(count, int32_t(0));
}

void WriteCount(TkrStream& stream, const TkrCollection& filter, uint8_t off) {
  stream.WriteInt16(off ? -1 : filter.Count);
}

// The 16 colours of the old display driver, as RGBQUAD (blue, green, red, 0).
constexpr uint8_t kVgaColors[16][3] = {
    {0, 0, 0},     {0, 0, 128},     {0, 128, 0},     {0, 128, 128},   {128, 0, 0}, {128, 0, 128},
    {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255},     {0, 255, 0}, {0, 255, 255},
    {255, 0, 0},   {255, 0, 255},   {255, 255, 0},   {255, 255, 255},
};

// The old device-dependent glyph: its header and rows, made into a picture
// when its format is one a picture can hold. The rows' size is checked
// against what the stream still holds before anything is reserved.
TkrDib* ReadOldGlyph(TkrStream& stream) {
  uint8_t header[14];
  stream.Read(header, sizeof header);
  if (stream.Status != 0) return nullptr;
  int32_t width = int16_t(header[2] | header[3] << 8);
  int32_t height = int16_t(header[4] | header[5] << 8);
  int32_t bytesPerRow = int16_t(header[6] | header[7] << 8);
  int32_t planes = header[8], bitsPerPixel = header[9];
  if (width == 0) return nullptr;
  int64_t rowBytes = int64_t(bytesPerRow) * height;
  if (bytesPerRow <= 0 || height <= 0) return nullptr;
  if (rowBytes > StreamRemaining(stream)) {
    stream.Error(-3, 0);
    return nullptr;
  }
  std::vector<uint8_t> rows(static_cast<size_t>(rowBytes));
  stream.Read(rows.data(), int32_t(rowBytes));
  if (stream.Status != 0) return nullptr;

  int32_t bits = bitsPerPixel;
  // The rows are already taken from the stream here, so an entry whose format is refused still
  // leaves the stream at its text and reading goes on.
  if (planes != 1 || width < 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    return new TkrDib(int16_t(-3));
  int32_t colors = bits <= 8 ? 1 << bits : 0;
  int64_t stride = DibStride(width, bits);
  if (stride < 0) return new TkrDib(int16_t(-3));
  int64_t headerPart = kDibInfoHeaderSize + 4 * colors;
  int64_t total = headerPart + stride * height;
  uint8_t* block = AllocPictureBlock(size_t(total));
  if (block == nullptr) return new TkrDib(int16_t(-5));
  DibInfoHeader info;
  info.biWidth = width;
  info.biHeight = height;
  info.biBitCount = uint16_t(bits);
  info.biSizeImage = uint32_t(stride * height);
  info.biClrUsed = uint32_t(colors);
  info.Store(block);
  uint8_t* table = block + kDibInfoHeaderSize;
  for (int32_t i = 0; i < colors; i++) {
    // Two-colour glyphs take entries 0 and 15, black and white. With 256 colours the 16 repeat, so
    // index 17 shows the same colour as index 1.
    const uint8_t* c = colors == 2 ? kVgaColors[i == 0 ? 0 : 15] : kVgaColors[i % 16];
    table[4 * i] = c[0], table[4 * i + 1] = c[1], table[4 * i + 2] = c[2];
  }
  // The old rows run from the top; a picture's from the bottom.
  size_t copy = size_t(std::min<int64_t>(stride, bytesPerRow));
  // With a height of 3, old row 0 lands in row 2 of the block. The two row lengths may differ by
  // padding, hence only the shorter of them is copied.
  for (int32_t y = 0; y < height; y++)
    std::memcpy(block + headerPart + (height - 1 - y) * stride,
                rows.data() + size_t(y) * bytesPerRow, copy);
  auto* glyph = new TkrDib;
  glyph->Status = glyph->AdoptBlock(block, size_t(total)) ? 1 : -3;
  return glyph;
}

}  // namespace

// The result is not looked up again: 24320 becomes 24322 and stays so, although 24322 is itself an
// old id that becomes 24324. The markers 0, -1 and -2 are not in the table and come through
// unchanged, which the readers rely on to tell the item kinds apart.
int16_t TranslateOldCommandId(int16_t id) {
  for (const auto& pair : kOldCommandIds)
    if (pair[0] == id) return pair[1];
  return id;
}

// ---- Menu filter ----

TFilterItem::TFilterItem(int16_t id, const char* text) : Id(id), Text(NewStringCopy(text)) {}

TFilterItem::~TFilterItem() {
  DeleteStringArray(Text);
}

void TFilterItem::Write(TkrStream& stream) const {
  stream.WriteString(Text);
}

TAdditionalFilterItem::TAdditionalFilterItem(const char* caption, const char* command)
    : TFilterItem(kAdditional, caption), Command(NewStringCopy(command)) {}

TAdditionalFilterItem::~TAdditionalFilterItem() {
  DeleteStringArray(Command);
}

void TAdditionalFilterItem::Write(TkrStream& stream) const {
  stream.WriteString(Text);
  stream.WriteString(Command);
}

TSubFilterItem::TSubFilterItem(const char* caption) : TFilterItem(kSubmenu, caption) {}

void TSubFilterItem::Write(TkrStream& stream) const {
  stream.WriteString(Text);
  Filter.Write(stream);
}

int16_t TMenuFilter::Read(TkrStream& stream, int32_t version) {
  return ReadLevel(stream, version, 1);
}

// Reads one level and calls itself for each submenu. Only too deep nesting gives a result other
// than 0; after another stream error the items read so far stay and 0 comes back, so a caller must
// look at the stream's Status as well.
int16_t TMenuFilter::ReadLevel(TkrStream& stream, int32_t version, int depth) {
  FreeAllItems();
  Off = 1;
  if (depth > kMaxMenuFilterDepth) {
    stream.Error(-3, 0);
    return -2;
  }
  int32_t count = ReadCount(stream, Off);
  for (int32_t i = 0; i < count && stream.Status == 0; i++) {
    int16_t id = ReadId(stream, version);
    if (stream.Status != 0) break;
    char* text = stream.ReadString();
    if (id == TFilterItem::kSubmenu) {
      auto* item = new TSubFilterItem(text);
      DeleteStringArray(text);
      // Inserted before its own filter is read: the parent then owns the item, and a failure
      // further down loses neither it nor the items it already has.
      Insert(item);
      int16_t result = item->Filter.ReadLevel(stream, version, depth + 1);
      if (result != 0) return result;
    } else if (id == TFilterItem::kAdditional) {
      char* command = stream.ReadString();
      Insert(new TAdditionalFilterItem(text, command));
      DeleteStringArray(command);
      DeleteStringArray(text);
    } else {
      Insert(new TFilterItem(id, text));
      DeleteStringArray(text);
    }
  }
  return 0;
}

void TMenuFilter::Write(TkrStream& stream) const {
  WriteCount(stream, *this, Off);
  if (Off) return;
  for (int32_t i = 0; i < Count; i++) {
    auto* item = static_cast<const TFilterItem*>(Items[i]);
    stream.WriteInt16(item->Id);
    item->Write(stream);
  }
}

// ---- Tool-bar filter ----

TToolDef::TToolDef(int16_t id, TkrDib* glyph, const char* text)
    : Id(id), Glyph(glyph), Text(NewStringCopy(text)) {}

// The entry owns its glyph as well as its text, so the glyph passed to the constructor must not be
// deleted elsewhere.
TToolDef::~TToolDef() {
  delete Glyph;
  DeleteStringArray(Text);
}

void TToolbarFilter::Read(TkrStream& stream, int32_t version) {
  FreeAllItems();
  Off = 1;
  int32_t count = ReadCount(stream, Off);
  for (int32_t i = 0; i < count && stream.Status == 0; i++) {
    int16_t id = ReadId(stream, version);
    TkrDib* glyph = nullptr;
    if (version >= kBmpGlyphVersion) {
      int32_t marker = 0;
      stream.ReadInt16(marker);
      if (stream.Status == 0 && marker == kGlyphMarker) {
        glyph = new TkrDib;
        glyph->ReadBmp(stream);
        // A glyph that is no picture leaves no way to find the text behind
        // it: the record ends here.
        if (glyph->Status <= 0 && stream.Status == 0) stream.Error(-3, 0);
      }
    } else {
      glyph = ReadOldGlyph(stream);
    }
    char* text = stream.ReadString();
    Insert(new TToolDef(id, glyph, text));
    DeleteStringArray(text);
  }
}

void TToolbarFilter::Write(TkrStream& stream) const {
  WriteCount(stream, *this, Off);
  if (Off) return;
  for (int32_t i = 0; i < Count; i++) {
    auto* def = static_cast<const TToolDef*>(Items[i]);
    stream.WriteInt16(def->Id);
    // HasGlyph also wants a Status above 0, so a glyph whose reading failed is stored with marker
    // 0, as if there were none.
    if (def->HasGlyph()) {
      stream.WriteInt16(kGlyphMarker);
      def->Glyph->WriteBmp(stream);
    } else {
      stream.WriteInt16(0);
    }
    stream.WriteString(def->Text);
  }
}

// ---- Accelerator filter ----

TAccelDef::TAccelDef(int16_t id, int16_t key, uint8_t flags, const char* text)
    : Id(id), Key(key), Flags(flags), Text(NewStringCopy(text)) {}

TAccelDef::~TAccelDef() {
  DeleteStringArray(Text);
}

void TAccelFilter::Read(TkrStream& stream, int32_t version) {
  FreeAllItems();
  Off = 1;
  int32_t count = ReadCount(stream, Off);
  // An entry cut short by a stream error is still inserted, and the test at the end of the loop
  // then stops it; a failed count gives no rounds at all.
  for (int32_t i = 0; i < count; i++) {
    int16_t id = ReadId(stream, version);
    int32_t key = 0;
    stream.ReadInt16(key);
    uint8_t flags = 0;
    stream.Read(&flags, 1);
    char* text = stream.ReadString();
    Insert(new TAccelDef(id, int16_t(key), flags, text));
    DeleteStringArray(text);
    if (stream.Status != 0) break;
  }
}

void TAccelFilter::Write(TkrStream& stream) const {
  WriteCount(stream, *this, Off);
  if (Off) return;
  for (int32_t i = 0; i < Count; i++) {
    auto* def = static_cast<const TAccelDef*>(Items[i]);
    stream.WriteInt16(def->Id);
    stream.WriteInt16(def->Key);
    stream.Write(&def->Flags, 1);
    stream.WriteString(def->Text);
  }
}

// ---- Accelerator table ----

char MenuFilterDisplayNames[kMenuFilterDisplayNames][31] = {};
char AccelFilterDisplayNames[kAccelFilterDisplayNames][21] = {};

void LoadFilterDisplayNames() {
  constexpr int kFirstName = 52500;
  for (int i = 0; i < kMenuFilterDisplayNames; ++i)
    CopyStringBounded(MenuFilterDisplayNames[i], TkrString(kFirstName + i).c_str(), 30);
  for (int i = 0; i < kAccelFilterDisplayNames; ++i)
    CopyStringBounded(AccelFilterDisplayNames[i],
                      TkrString(kFirstName + kMenuFilterDisplayNames + i).c_str(), 20);
}

// Applying the filters (the menu and tool-bar parts are in filterapply.cpp)

namespace {

// The id of the command text in the list; the old id when it is not there.
int16_t IdOfCommand(int16_t id, const char* command, TkrStringList* list, int32_t base) {
  // Only -2 is replaced, so ids given earlier stay put when this runs again.
  if (id != TFilterItem::kAdditional || !list || !command) return id;
  int32_t index = list->Find(command);
  // The sum is kept in 16 bits and may turn negative: base 40000 and index 2 are stored as -25534,
  // which ApplyToTable casts back to 40002.
  return index < 0 ? id : int16_t(uint16_t(base + index));
}

}  // namespace

// Ids are replaced in place, and Write stores whatever Id holds. The reader expects a command text
// only behind -2, so a filter meant for a stream has to be written before this runs.
void TMenuFilter::AssignCommandIds(TkrStringList* commands, int32_t base) {
  for (int32_t i = 0; i < Count; ++i) {
    TFilterItem* item = At(i);
    if (auto* added = dynamic_cast<TAdditionalFilterItem*>(item))
      item->Id = IdOfCommand(item->Id, added->Command, commands, base);
    else if (auto* sub = dynamic_cast<TSubFilterItem*>(item))
      sub->Filter.AssignCommandIds(commands, base);
  }
}

// A tool-bar entry has no separate command field: for id -2 its Text is the command itself.
void TToolbarFilter::AssignCommandIds(TkrStringList* commands, int32_t base) {
  for (int32_t i = 0; i < Count; ++i) {
    TToolDef* def = At(i);
    def->Id = IdOfCommand(def->Id, def->Text, commands, base);
  }
}

void TAccelFilter::AssignCommandIds(TkrStringList* commands, int32_t base) {
  for (int32_t i = 0; i < Count; ++i) {
    TAccelDef* def = At(i);
    def->Id = IdOfCommand(def->Id, def->Text, commands, base);
  }
}

// Off is not looked at here: a filter without entries replaces the table by an empty one.
void TAccelFilter::ApplyToTable(TAccTable& table) {
  std::vector<TAccelEntry> entries;
  for (int32_t i = 0; i < Count; ++i) {
    TAccelDef* def = At(i);
    entries.push_back({def->Flags, uint16_t(def->Key), uint16_t(def->Id)});
  }
  // The mark is added to the last entry alone, so flags 0x09 become 0x89. An empty list has no
  // last entry to mark.
  if (!entries.empty()) entries.back().Flags |= kAccelLast;
  table.Replace(entries.data(), int32_t(entries.size()));
}

const TAccelEntry* TAccTable::Entries() const {
  return handle_ && !handle_->empty() ? handle_->data() : nullptr;
}

int32_t TAccTable::EntryCount() const {
  return handle_ ? int32_t(handle_->size()) : 0;
}

TAccTable::~TAccTable() {
  if (owns_) delete handle_;
}

// The old table is freed before the entries are copied, so entries must not point into an owned
// table's own storage, such as the result of Entries(). A table that is not owned is just let go
// of, and a negative count gives an empty table.
void TAccTable::Replace(const TAccelEntry* entries, int32_t count) {
  if (owns_) delete handle_;
  handle_ = new std::vector<TAccelEntry>(entries, entries + std::max(count, int32_t(0)));
  owns_ = true;
}

}  // namespace cvn
