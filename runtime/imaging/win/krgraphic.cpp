#include "runtime/imaging/win/krgraphic.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "engine/base/bytes.h"
#include "platform/ui/dc.h"
#include "runtime/krlib/krpath.h"

namespace cvn {

namespace {

// Type t (t >= 1) uses entry t + 1, type 0 entry 0.
const char* const kExtensions[8] = {".*", ".DIB", ".BMP", ".PCX", ".WAV", ".WMF", ".GIF", ".JPG"};
const char* const kNames[7] = {"Unbekanntes Format", "Bitmap",          "Paintbrush-Bild", "Klang",
                               "Meta-Datei",         "Compuserve-Bild", "JPEG-Bild"};

bool IsDibType(int type) {
  return type == pictBitmap || type == pictPCX || type == pictGIF || type == pictJPEG;
}

constexpr int kMaxPath = 259;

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
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  for (int i = 7; i >= 0; i--)
    if (strcasecmp(dot, kExtensions[i]) == 0) return i > 1 ? i - 1 : i;
  return 0;
}

void BuildPictureFilter(char* buffer, int size, int typeMask) {
  if (!buffer || size <= 0) return;
  buffer[0] = 0;
  int n = size - 1;
  for (int type = 1; type <= 6; type++) {
    if (!(typeMask & (1 << type))) continue;
    const char* extension = GetPictureTypeExtension(type);
    for (const char* piece : {GetPictureTypeName(type), " (*", extension, ")|*", extension, "|"})
      AppendStringBounded(buffer, piece, n);
  }
  size_t length = std::strlen(buffer);
  if (length) buffer[length - 1] = 0;
}

void TkrGraphic::Draw(zem::ui::DC&, zem::ui::DC& output, const PicRect& rect, int16_t) {
  zem::ui::Rect r{rect.left, rect.top, rect.right, rect.bottom};
  output.DrawText("Unbekanntes Datenformat", r, 0);
}

TkrDibGraphic::TkrDibGraphic() : Dib(new TkrDib) {
  Type = pictBitmap;
}

TkrDibGraphic::TkrDibGraphic(TkrDib* dib, int16_t type) : Dib(dib) {
  Type = type;
}

TkrDibGraphic::TkrDibGraphic(TkrStream& stream, int16_t type) {
  Type = type;
  Dib = new TkrDib(stream, type);
  if (Dib->Status < 0) {
    int16_t status = Dib->Status;
    delete Dib;
    Dib = new TkrDib(status);
  }
}

void TkrDibGraphic::Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                         int16_t mode) {
  if (Dib)
    Dib->Draw(attribute, output, int16_t(rect.left), int16_t(rect.top), int16_t(rect.Width()),
              int16_t(rect.Height()), mode);
}

void TkrDibGraphic::Render(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                           int16_t mode) {
  if (Dib) Dib->DrawRect(attribute, output, rect.left, rect.top, rect.right, rect.bottom, mode);
}

int TkrDibGraphic::Write(TkrStream& stream) {
  if (Dib) Dib->WriteBmp(stream);
  return 0;
}

TkrWMFGraphic::TkrWMFGraphic() : Meta(new TMetaFile) {
  Type = pictWMF;
}

TkrWMFGraphic::TkrWMFGraphic(TMetaFile* meta) : Meta(meta ? meta : new TMetaFile) {
  Type = pictWMF;
}

TkrWMFGraphic::TkrWMFGraphic(TkrStream& stream, int16_t type) : Meta(new TMetaFile(stream)) {
  Type = type;
}

TkrGraphic* LoadGraphicFromStream(TkrStream& stream, int type) {
  if (IsDibType(type)) return new TkrDibGraphic(stream, int16_t(type));
  if (type == pictWMF) return new TkrWMFGraphic(stream, pictWMF);
  return nullptr;
}

TkrGraphic* LoadGraphicFromFile(const char* path) {
  int type = GetPictureTypeOfFile(path);
  if (!IsDibType(type) && type != pictWMF) return nullptr;
  TkrFileStream file(path, TkrFileStream::kRead);
  if (file.Handle < 0) {
    // Nothing to read: a bitmap carries the failure, a metafile stays empty.
    if (type == pictWMF) return new TkrWMFGraphic();
    return new TkrDibGraphic(new TkrDib(int16_t(-1)), int16_t(type));
  }
  return LoadGraphicFromStream(file, type);
}

TkrGraphic* ClonePicture(const TkrGraphic& graphic) {
  if (IsDibType(graphic.Type)) {
    if (auto* source = dynamic_cast<const TkrDibGraphic*>(&graphic)) {
      TkrDib* copy = source->Dib ? new TkrDib(*source->Dib) : new TkrDib;
      // A picture that could not be read stays one in its copy.
      if (source->Dib && source->Dib->Status < 0) copy->Status = source->Dib->Status;
      return new TkrDibGraphic(copy, pictBitmap);
    }
  } else if (graphic.Type == pictWMF) {
    if (auto* source = dynamic_cast<const TkrWMFGraphic*>(&graphic))
      return new TkrWMFGraphic(new TMetaFile(*source->Meta));
  }
  throw xmsg("Unknown picture type in ClonePicture.");
}

TkrPicture::TkrPicture(const TkrPicture& other) : Name(other.Name), Embedded(other.Embedded) {
  if (other.Graphic) Graphic = ClonePicture(*other.Graphic);
}

TkrGraphic* TkrPicture::GetGraphic() {
  if (!Graphic && !Embedded && Name.Length() > 0) Graphic = LoadGraphicFromFile(Name.c_str());
  return Graphic;
}

void TkrPicture::SetGraphic(TkrGraphic* graphic) {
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
  Graphic = nullptr;
  uint8_t embedded = 0;
  stream.Read(&embedded, 1);
  Embedded = embedded != 0;
  if (Embedded) {
    uint8_t type[4] = {};
    stream.Read(type, 4);
    uint32_t t = zem::LoadU32(type);
    if (t != 0 && t <= 6) Graphic = LoadGraphicFromStream(stream, int(t));
  } else {
    Name.Adopt(stream.ReadString());
  }
  return 0;
}

void TkrPicture::Write(TkrStream& stream) {
  uint8_t embedded = Embedded ? 1 : 0;
  stream.Write(&embedded, 1);
  if (Embedded) {
    uint32_t t = !Graphic                                ? 0
                 : dynamic_cast<TkrDibGraphic*>(Graphic) ? uint32_t(pictBitmap)
                                                         : uint32_t(uint16_t(Graphic->Type));
    uint8_t type[4];
    zem::StoreU32(type, t);
    stream.Write(type, 4);
    if (t != 0) Graphic->Write(stream);
  } else {
    stream.WriteString(Name.c_str());
  }
}

}  // namespace cvn
