/*
 * Carries a project's configuration between a file and the project's objects in one forward pass,
 * the reader expecting the fields in exactly the order the writer puts them out. Records are tied
 * to the project by name alone: the reader takes in a whole record before it looks the name up, so
 * a record for something the project does not have is skipped and the next one still starts at the
 * right byte. A field added on one side needs its counterpart on the other, and a version test for
 * older files.
 */
#include "runtime/shell/projcfg.h"

#include <cstring>
#include <memory>

#include "engine/base/bytes.h"
#include "runtime/datasource/browsfmt.h"
#include "runtime/forms/multimask.h"
#include "runtime/krlib/krstream.h"
#include "runtime/krlib/krstring.h"
#include "runtime/shell/project.h"
#include "runtime/shell/projio.h"

namespace cvn {

namespace {

constexpr char kConfigurationMagic[7] = {'W', 'Z', 'E', 'M', 'C', 'F', 0};
constexpr uint16_t kOldestVersion = 12;
constexpr uint16_t kCurrentVersion = 14;
constexpr uint16_t kOldestFormVersion = 10;
constexpr uint16_t kFormVersion = 43;
constexpr int16_t kBrowseLayoutVersion = 10;

using projio::ReadI16;
using projio::ReadI32;
using projio::ReadU16;
using projio::WriteI16;
using projio::WriteI32;

// Frees a string of the stream on every way out of a loop pass, including the early returns and
// the continue; copying is barred because two owners would free the same text twice.
struct OwnedText {
  char* text;
  explicit OwnedText(char* t) : text(t) {}
  ~OwnedText() { DeleteStringArray(text); }
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
};

TZemObject* FindByFull(TZemProject* project, const char* fullName) {
  TZemFamily* family = nullptr;
  TZemObject* object = nullptr;
  FindByFullName(project, fullName, family, object);
  return object;
}

// The dot is written even between empty names, so a full name can never look like the empty string
// that ends a section.
void WriteFullName(TkrStream& stream, TZemFamily* family, TZemObject* object) {
  std::string full = std::string(family->GetName()) + "." + object->GetName();
  stream.WriteString(full.c_str());
}

}  // namespace

int16_t ReadProjectConfiguration(TZemProject* project, const char* path) {
  TkrFileStream stream(path, TkrFileStream::kRead);
  if (stream.Status != 0) return -1;
  char magic[7] = {};
  stream.Read(magic, 7);
  uint16_t version = ReadU16(stream);
  // The comparison cannot run past the buffer: it stops at the first difference or at the
  // constant's own zero byte, which is the seventh and last.
  if (stream.Status != 0 || std::strcmp(magic, kConfigurationMagic) != 0 ||
      version < kOldestVersion || version > kCurrentVersion)
    return -4;
  project->WindowValue = ReadI32(stream);
  for (int16_t& value : project->WindowRect) value = ReadI16(stream);
  if (stream.Status != 0) return -2;

  // Section 1: the window values of every kind of object.
  for (;;) {
    OwnedText name(stream.ReadString());
    // The status is tested before the null check, so that a read error is not taken for the
    // regular end of the section.
    if (stream.Status != 0) return -2;
    if (!name.text) break;
    uint8_t openAtStart = 0;
    stream.Read(&openAtStart, 1);
    int32_t style = ReadI32(stream);
    int16_t rect[4];
    for (int16_t& value : rect) value = ReadI16(stream);
    if (stream.Status != 0) return -2;
    if (TZemObject* object = FindByFull(project, name.text)) {
      object->OpenAtStart = openAtStart;
      object->Style = style;
      object->X = rect[0];
      object->Y = rect[1];
      object->Width = rect[2];
      object->Height = rect[3];
    }
  }

  // Section 2: the form list of each relation.
  if (version >= 13) {
    // A file of version 12 goes straight from section 1 to section 3, and the families keep the
    // form lists they have.
    for (;;) {
      OwnedText name(stream.ReadString());
      if (stream.Status != 0) return -2;
      if (!name.text) break;
      uint16_t formVersion = ReadU16(stream);
      if (stream.Status != 0) return -2;
      // Version 0 stands for a family without a form list: no body follows, so the next record
      // begins here and the list the family already has is left alone.
      if (formVersion == 0) continue;
      if (formVersion < kOldestFormVersion || formVersion > kFormVersion) return -4;
      auto list = std::make_unique<TMultiMask>();
      if (list->Read(stream, int16_t(formVersion)) != 0 || stream.Status != 0) return -2;
      // The family takes the list over; with no family of that name the unique_ptr frees it.
      if (TZemFamily* family = FindFamily(project, name.text)) family->SetFormList(list.release());
    }
  }

  // Section 3: browse layout, view and sort order of each form.
  for (;;) {
    OwnedText name(stream.ReadString());
    if (stream.Status != 0) return -2;
    if (!name.text) break;
    std::unique_ptr<TBrowserFormat> layout(new TBrowserFormat(stream, kBrowseLayoutVersion));
    int16_t view = ReadI16(stream);
    char* sort = stream.ReadString();
    if (stream.Status != 0) {
      DeleteStringArray(sort);
      return -2;
    }
    TZemObject* object = FindByFull(project, name.text);
    // The kind is checked before the cast, because the name may now belong to an object of another
    // kind; layout and sort text are then freed unused.
    if (object && object->Kind == kObjectForm) {
      auto* form = static_cast<TFormObject*>(object);
      form->SetBrowseLayout(layout.release());
      form->View = view;
      form->SetSortOrder(sort);
    }
    DeleteStringArray(sort);
  }
  return 0;
}

int16_t WriteProjectConfiguration(TZemProject* project, const char* path) {
  TkrFileStream stream(path, TkrFileStream::kCreate);
  if (stream.Status != 0) return -1;
  stream.Write(kConfigurationMagic, 7);
  uint8_t version[2];
  zem::StoreU16(version, kCurrentVersion);
  stream.Write(version, 2);
  WriteI32(stream, project->WindowValue);
  for (int16_t value : project->WindowRect) WriteI16(stream, value);

  for (int32_t f = 0; f < project->Count; ++f) {
    TZemFamily* family = project->FamilyAt(f);
    for (int32_t o = 0; o < family->Count; ++o) {
      TZemObject* object = family->ObjectAt(o);
      WriteFullName(stream, family, object);
      stream.Write(&object->OpenAtStart, 1);
      WriteI32(stream, object->Style);
      for (int16_t value : {object->X, object->Y, object->Width, object->Height})
        WriteI16(stream, value);
    }
  }
  stream.WriteString(nullptr);

  for (int32_t f = 0; f < project->Count; ++f) {
    TZemFamily* family = project->FamilyAt(f);
    stream.WriteString(family->Name);
    // The version word tells the reader whether a body follows: 43 and the list, or 0 and nothing.
    if (family->FormList) {
      WriteI16(stream, int16_t(kFormVersion));
      family->FormList->WriteBody(stream);
    } else {
      WriteI16(stream, 0);
    }
  }
  stream.WriteString(nullptr);

  for (int32_t f = 0; f < project->Count; ++f) {
    TZemFamily* family = project->FamilyAt(f);
    for (int32_t o = 0; o < family->Count; ++o) {
      TZemObject* object = family->ObjectAt(o);
      if (object->Kind != kObjectForm) continue;
      auto* form = static_cast<TFormObject*>(object);
      WriteFullName(stream, family, object);
      // A form without a layout gets a default one written, since the reader expects a layout
      // between the name and the view in every record.
      if (form->BrowseLayout)
        form->BrowseLayout->Write(stream);
      else
        TBrowserFormat().Write(stream);
      WriteI16(stream, form->View);
      stream.WriteString(form->SortOrder);
    }
  }
  stream.WriteString(nullptr);
  // A failure while writing gives the same -1 as a file that could not be created, and the
  // incomplete file is not removed here.
  return stream.Status != 0 ? -1 : 0;
}

}  // namespace cvn
