/*
 * Maps picture types to names and file extensions, and implements the picture value that owns one
 * graphic. Graphics are created only through a shared table of function pointers, which must be
 * installed before anything can be loaded, copied or built from a record. A linked picture keeps
 * just its name until GetGraphic, also reached through Render, loads the file.
 */
#include "runtime/imaging/krpicture.h"

#include <strings.h>

#include <cstring>

#include "runtime/krlib/krpath.h"

namespace cvn {

namespace {

// Type t (t >= 1) uses entry t + 1, type 0 entry 0.
const char* const kExtensions[8] = {".*", ".DIB", ".BMP", ".PCX", ".WAV", ".WMF", ".GIF", ".JPG"};
const char* const kNames[7] = {"Unbekanntes Format", "Bitmap",          "Paintbrush-Bild", "Klang",
                               "Meta-Datei",         "Compuserve-Bild", "JPEG-Bild"};

// Longest path passed to the path functions; their buffers hold one byte more for the terminator.
constexpr int kMaxPath = 259;

const TGraphicMakers* makers = nullptr;

}  // namespace

const char* GetPictureTypeExtension(int type) {
  return type >= 1 && type <= 6 ? kExtensions[type + 1] : kExtensions[0];
}

const char* GetPictureTypeName(int type) {
  return type >= 0 && type <= 6 ? kNames[type] : kNames[0];
}

int GetPictureTypeOfFile(const char* path) {
  if (!path) return 0;
  const char* name = path;
  // Starts after the last separator, so a dot in a directory name does not count: "a.bmp/file"
  // gives 0.
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  // Undoes the table's shift: ".bmp" matches entry 2 and gives 1, ".jpg" entry 7 gives 6, while
  // ".dib" at entry 1 stays 1.
  for (int i = 7; i >= 0; i--)
    if (strcasecmp(dot, kExtensions[i]) == 0) return i > 1 ? i - 1 : i;
  return 0;
}

void InstallGraphicMakers(const TGraphicMakers* installed) {
  // Only the pointer is kept, so the table must outlive its use.
  makers = installed;
}

const TGraphicMakers* GetGraphicMakers() {
  return makers;
}

TkrGraphic* MakeGraphicFromStream(TkrStream& stream, int type) {
  return makers && makers->FromStream ? makers->FromStream(stream, type) : nullptr;
}

TkrGraphic* MakeGraphicFromFile(const char* path) {
  return makers && makers->FromFile ? makers->FromFile(path) : nullptr;
}

TkrGraphic* MakeGraphicCopy(const TkrGraphic& graphic) {
  return makers && makers->Clone ? makers->Clone(graphic) : nullptr;
}

void TkrGraphic::Draw(zem::ui::DC&, zem::ui::DC& output, const PicRect& rect, int16_t) {
  if (makers && makers->DrawUnknown) makers->DrawUnknown(output, rect);
}

TkrPicture::TkrPicture(const TkrPicture& other) : Name(other.Name), Embedded(other.Embedded) {
  if (other.Graphic) Graphic = MakeGraphicCopy(*other.Graphic);
}

TkrPicture::~TkrPicture() {
  delete Graphic;
}

TkrGraphic* TkrPicture::GetGraphic() {
  // An embedded picture is never loaded by name; it returns what it holds, possibly null.
  if (!Graphic && !Embedded && Name.Length() > 0) Graphic = MakeGraphicFromFile(Name.c_str());
  return Graphic;
}

void TkrPicture::SetGraphic(TkrGraphic* graphic) {
  // Passing the graphic already held must not delete it, as it is stored again below.
  if (graphic != Graphic) delete Graphic;
  Name.Clear();
  Graphic = graphic;
}

void TkrPicture::MakePathAbsolute(const char* base) {
  if (Name.Length() == 0) return;
  char path[kMaxPath + 1] = {};
  if (MakeAbsolutePath(path, Name.c_str(), base, kMaxPath) == -1) return;  // nothing written
  Name.Assign(path);
}

void TkrPicture::MakePathRelative(const char* base) {
  if (Name.Length() == 0 || !base) return;
  char path[kMaxPath + 1] = {};
  MakeRelativePath(path, Name.c_str(), base, kMaxPath);
  Name.Assign(path);
}

void TkrPicture::Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                        int16_t mode) {
  if (TkrGraphic* graphic = GetGraphic()) graphic->Render(attribute, output, rect, mode);
}

int TkrPicture::Read(TkrStream& stream) {
  delete Graphic;
  // Cleared at once, since a linked record or absent makers assign no new graphic.
  Graphic = nullptr;
  PictureRecord record;
  ReadPictureRecord(stream, record);
  Embedded = record.Embedded;
  if (Embedded) {
    // The maker takes the parts out of the local record; whatever it leaves is freed on return.
    if (makers && makers->FromData) Graphic = makers->FromData(record.Graphic);
  } else {
    Name = record.Name;
  }
  return 0;
}

void TkrPicture::Write(TkrStream& stream) {
  const TkrDib* dib = nullptr;
  const TMetaFile* meta = nullptr;
  const TSound* sound = nullptr;
  // Uses Graphic directly, so writing does not load a linked file; without a graphic the parts
  // stay null and an embedded record gets type 0.
  if (Graphic) Graphic->GetRecordParts(dib, meta, sound);
  WritePictureRecord(stream, Embedded, Name.c_str(), dib, meta, sound);
}

}  // namespace cvn
