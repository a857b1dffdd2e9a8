/*
 * Converts picture records between a stream and memory: a flag byte selects either a linked name
 * or a type number followed by that type's data. Record reading goes through ReadGraphicData,
 * which passes bitmap types on to ReadGraphicDib.
 */
#include "runtime/imaging/krpicstore.h"

#include "engine/base/bytes.h"

namespace cvn {

std::unique_ptr<TkrDib> ReadGraphicDib(TkrStream& stream, int16_t type) {
  auto dib = std::make_unique<TkrDib>(stream, type);
  // The old status is read before the assignment destroys the failed picture.
  if (dib->Status < 0) dib = std::make_unique<TkrDib>(dib->Status);
  return dib;
}

bool ReadGraphicData(TkrStream& stream, int type, GraphicData& data) {
  data = GraphicData();
  switch (type) {
    case pictBitmap:
    case pictPCX:
    case pictGIF:
    case pictJPEG:
      data.Dib = ReadGraphicDib(stream, int16_t(type));
      break;
    case pictSound:
      data.Sound = std::make_unique<TSound>(stream);
      break;
    case pictWMF:
      data.Meta = std::make_unique<TMetaFile>(stream);
      break;
    default:
      return false;
  }
  // True means only that the type was known; a failed read shows in the part's own status.
  data.Type = int16_t(type);
  return true;
}

void ReadPictureRecord(TkrStream& stream, PictureRecord& record) {
  record.Graphic = GraphicData();
  record.Name.Clear();
  uint8_t embedded = 0;
  stream.Read(&embedded, 1);
  record.Embedded = embedded != 0;
  if (record.Embedded) {
    uint8_t type[4] = {};
    stream.Read(type, 4);
    uint32_t t = zem::LoadU32(type);
    // Compared while still unsigned, so a huge value cannot turn negative in the cast; types 0 and
    // 7 leave Graphic empty.
    if (t != 0 && t <= 6) ReadGraphicData(stream, int(t), record.Graphic);
  } else {
    record.Name.Adopt(stream.ReadString());
  }
}

void WritePictureRecord(TkrStream& stream, bool embedded, const char* name, const TkrDib* dib,
                        const TMetaFile* meta, const TSound* sound) {
  uint8_t flag = embedded ? 1 : 0;
  stream.Write(&flag, 1);
  if (!embedded) {
    stream.WriteString(name);
    return;
  }
  // The type is settled before anything is written, so number and data agree. A picture without
  // its block falls through to meta, then sound; meta needs no status check because its Write
  // always produces a header.
  uint32_t type = dib && dib->GetBlock()        ? uint32_t(pictBitmap)
                  : meta                        ? uint32_t(pictWMF)
                  : sound && sound->Status == 1 ? uint32_t(pictSound)
                                                : uint32_t(pictNone);
  uint8_t bytes[4];
  zem::StoreU32(bytes, type);
  stream.Write(bytes, 4);
  if (type == pictBitmap) dib->WriteBmp(stream);
  if (type == pictWMF) meta->Write(stream);
  if (type == pictSound) sound->Write(stream);
}

}  // namespace cvn
