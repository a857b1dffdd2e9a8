// The stored form: the form file, the form body, the page record and the
// element base record (layouts in maskfile.h).
#include <algorithm>
#include <cstring>

#include "runtime/forms/elemfact.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/maskfile.h"
#include "runtime/forms/textrec.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

// How deep the body being read sits inside other bodies (sub-form records).
thread_local int bodyNesting = 0;

// Counts by scope, so each way out of a body read, an early return included, brings the depth back
// down.
class NestingGuard {
 public:
  NestingGuard() { bodyNesting++; }
  ~NestingGuard() { bodyNesting--; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  // Asked after the constructor has counted the own body: kMaxMaskNesting bodies inside each other
  // still pass, the next one does not.
  bool TooDeep() const { return bodyNesting > kMaxMaskNesting; }
};

// Tells whether a coordinate survives an int16 field; 40000 would come back as -25536.
bool FitsInt16(int32_t value) {
  return value >= INT16_MIN && value <= INT16_MAX;
}

bool FitsInt16(const TRect& r) {
  return FitsInt16(r.left) && FitsInt16(r.top) && FitsInt16(r.right) && FitsInt16(r.bottom);
}

// Counts of the body: a negative one reads as 0.
int32_t ReadCount(TkrStream& stream) {
  // A failed read also gives 0, so a loop over the count does not start on a broken stream.
  int32_t count = 0;
  stream.ReadInt16(count);
  return stream.Status == 0 ? std::max(count, int32_t(0)) : 0;
}

// A refused write: the int16 fields cannot hold what the form has.
void RefuseWrite(TkrStream& stream) {
  // An error already pending stays, so the caller sees the first cause.
  if (stream.Status == 0) stream.Error(-4, 0);
}

}  // namespace

// ---- Element base record ----

TMaskElement::TMaskElement(TkrStream& stream, int16_t version) {
  // Takes the fields in the order Store writes them, leaving out those the given version did not
  // have yet. The type tag is not part of this record, and Page stays null until the form body
  // sets it.
  if (version >= MaskVersion::kNames) Name = stream.ReadString();
  if (version >= MaskVersion::kSecondText) Text = stream.ReadString();
  int32_t value = 0;
  if (version >= MaskVersion::kNames) {
    stream.ReadInt16(value);
    Flags = int16_t(value);
  }
  // Cleared before each field so that the value of the previous one cannot carry over.
  value = 0;
  stream.ReadInt16(value);
  Style = int16_t(value);
  stream.ReadRect(Rect);
  value = 0;
  stream.ReadInt16(value);
  FrameStyle = int16_t(value);
  int32_t color = int32_t(TransparentColor);
  ReadInt32Field(stream, color);
  // The colour field is read for every version to keep the stream in step, but before kPageLayout
  // its value is dropped and the element is transparent.
  Color = version >= MaskVersion::kPageLayout ? Colorref(color) : TransparentColor;
  value = 0;
  stream.ReadInt16(value);
  FormatIndex = int16_t(value);
  if (version >= MaskVersion::kFlagBytes) stream.Read(&EventsOff, 1);
}

void TMaskElement::Store(TkrStream& stream) {
  // Tested before the first field, so a refused element leaves no half-written base record.
  if (!FitsInt16(Rect)) {
    RefuseWrite(stream);
    return;
  }
  stream.WriteString(Name);
  stream.WriteString(Text);
  stream.WriteInt16(Flags);
  stream.WriteInt16(Style);
  stream.WriteRect(Rect);
  stream.WriteInt16(FrameStyle);
  WriteInt32Field(stream, int32_t(Color));
  stream.WriteInt16(FormatIndex);
  stream.Write(&EventsOff, 1);
}

void PutMaskElement(TkrMaskElementFactory* factory, TMaskElement* element, TkrStream& stream) {
  (void)factory;
  // Tag 0 is the default of an element whose class set none; it throws before the tag or the
  // record is written.
  if (element->TypeTag == 0) throw xmsg("Unbekannter Datentyp in PutMaskElement");
  stream.WriteInt16(element->TypeTag);
  element->Store(stream);
}

// ---- Page record ----

int32_t TMaskPage::Read(TkrStream& stream, int16_t version) {
  // Starts after the page type: TMask::Read has already taken that field to choose the page class,
  // although Write puts it out as part of this record.
  if (version >= MaskVersion::kNames) {
    DeleteStringArray(Name);
    Name = stream.ReadString();
  }
  TSize size;
  stream.ReadSize(size);
  Width = size.cx;
  Height = size.cy;
  int32_t color = 0;
  ReadInt32Field(stream, color);
  Color = Colorref(color);
  int32_t value = 0;
  if (version >= MaskVersion::kPageLayout) {
    stream.ReadInt16(value);
    Layout = int16_t(value);
    value = 50;
    stream.ReadInt16(value);
    Spacing = int16_t(value);
  } else {
    // Older pages get a spacing of 50, not the 40 a newly made page starts with.
    Layout = plFree;
    Spacing = 50;
  }
  if (version >= MaskVersion::kPageCondition) {
    DeleteStringArray(Condition);
    Condition = stream.ReadString();
  }
  if (version >= MaskVersion::kFlagBytes) stream.Read(&PageFlags, 1);
  return stream.Status;
}

void TMaskPage::Write(TkrStream& stream) {
  // The members are int32 but stored as int16; the test comes before the page type so that nothing
  // of a refused page is written.
  if (!FitsInt16(Width) || !FitsInt16(Height)) {
    RefuseWrite(stream);
    return;
  }
  stream.WriteInt16(PageType);
  stream.WriteString(Name);
  stream.WriteSize({Width, Height});
  WriteInt32Field(stream, int32_t(Color));
  stream.WriteInt16(Layout);
  stream.WriteInt16(Spacing);
  stream.WriteString(Condition);
  stream.Write(&PageFlags, 1);
}

int32_t TGroupPage::Read(TkrStream& stream, int16_t version) {
  TMaskPage::Read(stream, version);
  // The expression follows the complete base record in every version; the status answered covers
  // both parts.
  DeleteStringArray(GroupExpression);
  GroupExpression = stream.ReadString();
  return stream.Status;
}

void TGroupPage::Write(TkrStream& stream) {
  TMaskPage::Write(stream);
  stream.WriteString(GroupExpression);
}

// ---- Form body ----

int16_t TMask::Read(TkrStream& stream, int16_t version) {
  NestingGuard nesting;
  // Reading replaces the content: old pages and formats go first, even if the new body then fails.
  FreeAllItems();
  for (int32_t i = 0; i < Formats.Collection.Count; i++)
    delete static_cast<TkrFormat*>(Formats.Collection.Items[i]);
  Formats.Collection.Count = 0;
  Generation = version >= MaskVersion::kGeneration2 ? 2 : 1;
  if (nesting.TooDeep()) {
    // Puts the error into the stream too, so that loops testing its Status stop as well.
    stream.Error(-3, 0);
    return kMaskReadError;
  }

  int32_t formatCount = ReadCount(stream);
  for (int32_t i = 0; i < formatCount && stream.Status == 0; i++) {
    auto* format = new TkrFormat;
    format->Read(stream, version, int16_t(i));
    // Inserted even after a failed read, so that the form owns the format and deletes it later;
    // the loop then ends on the Status.
    Formats.Insert(format);
  }
  for (Colorref& color : CustomColors) {
    // White for a body from before custom colours were stored.
    int32_t value = 0xFFFFFF;
    if (version >= MaskVersion::kCustomColors) ReadInt32Field(stream, value);
    color = Colorref(value);
  }
  if (version >= MaskVersion::kGrid)
    for (int16_t& setting : Grid) {
      // Starts from the present setting; a body without grid fields leaves all six as they are.
      int32_t value = setting;
      stream.ReadInt16(value);
      setting = int16_t(value);
    }

  TkrMaskElementFactory* factory = GetMaskElementFactory();
  int16_t result = 0;
  int32_t pageCount = ReadCount(stream);
  for (int32_t i = 0; i < pageCount && stream.Status == 0 && result == 0; i++) {
    int32_t type = ptStandard;
    if (version >= MaskVersion::kPageType) stream.ReadInt16(type);
    if (stream.Status != 0) break;
    TMaskPage* page =
        type >= INT16_MIN && type <= INT16_MAX ? CreatePage(int16_t(type), true) : nullptr;
    if (page == nullptr) {
      result = kMaskBadPageType;
      break;
    }
    page->Read(stream, version);
    int32_t elementCount = ReadCount(stream);
    for (int32_t n = 0; n < elementCount && stream.Status == 0 && result == 0; n++) {
      TMaskElement* element = factory->ReadElement(stream, version);
      if (element == nullptr) {
        // Ends both loops; the unfinished page is deleted below together with the elements it
        // already holds.
        result = kMaskReadError;
      } else {
        page->Insert(element);
        element->Page = page;
      }
    }
    // Only pages read completely stay with the form.
    if (result != 0 || stream.Status != 0) {
      delete page;
      break;
    }
    page->Mask = this;
    Insert(page);
  }
  // Can be 0 although the stream failed, so a caller must test Status as well, as ReadMaskFile
  // does.
  return result;
}

// Must keep the field order of Read: formats, colours, grid, then each page followed by its
// element count and elements. Everything is written in the current layout, whatever version the
// form was loaded from.
void TMask::WriteBody(TkrStream& stream) {
  stream.WriteInt16(Formats.Collection.Count);
  for (int32_t i = 0; i < Formats.Collection.Count; i++) GetFormat(i)->Write(stream);
  for (Colorref color : CustomColors) WriteInt32Field(stream, int32_t(color));
  for (int16_t setting : Grid) stream.WriteInt16(setting);
  stream.WriteInt16(Count);
  TkrMaskElementFactory* factory = GetMaskElementFactory();
  for (int32_t i = 0; i < Count; i++) {
    TMaskPage* page = PageAt(i);
    page->Write(stream);
    stream.WriteInt16(page->Count);
    for (int32_t n = 0; n < page->Count; n++) PutMaskElement(factory, page->ElementAt(n), stream);
  }
}

// ---- Form file ----

int16_t ReadMaskFile(TMask& mask, TkrStream& stream) {
  char magic[sizeof kMaskFileMagic];
  stream.Read(magic, sizeof magic);
  if (stream.Status != 0) return kMaskReadError;
  if (std::memcmp(magic, kMaskFileMagic, sizeof magic) != 0) return kMaskBadMagic;
  uint8_t version[2];
  stream.Read(version, 2);
  if (stream.Status != 0) return kMaskReadError;
  // Low byte first: the bytes 2 and 1 give 258. The comparison with kCurrent comes before the cast
  // to int16.
  int32_t v = version[0] | version[1] << 8;
  if (v > MaskVersion::kCurrent) return kMaskNewerVersion;
  int16_t result = mask.Read(stream, int16_t(v));
  if (result != 0) return result;
  // Catches a stream failure that the body's own result does not report.
  return stream.Status != 0 ? kMaskReadError : 0;
}

int16_t TMask::Load(const char* path) {
  TkrFileStream stream(path, TkrFileStream::kRead);
  if (stream.Status != 0) return kMaskOpenError;
  return ReadMaskFile(*this, stream);
}

int16_t TMask::Write(TkrStream& stream) {
  stream.Write(kMaskFileMagic, sizeof kMaskFileMagic);
  uint8_t version[2] = {uint8_t(MaskVersion::kCurrent), uint8_t(MaskVersion::kCurrent >> 8)};
  stream.Write(version, 2);
  // Header and body failures get different codes; a write refused for values beyond int16 shows up
  // as a body error through the Status.
  if (stream.Status != 0) return kMaskHeaderWriteError;
  WriteBody(stream);
  return stream.Status != 0 ? kMaskBodyWriteError : 0;
}

}  // namespace cvn
