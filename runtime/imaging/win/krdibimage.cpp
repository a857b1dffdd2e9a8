/*
 * Each direction writes a BMP file into memory and lets the other side's BMP reader parse it, so
 * neither class has to know the other's pixel layout.
 */
#include "runtime/imaging/win/krdibimage.h"

#include <QBuffer>
#include <QByteArray>
#include <string>

namespace cvn {

QImage DibToImage(const TkrDib& dib) {
  if (dib.Status != 1 || !dib.GetBlock()) return QImage();
  TMemStream stream(1024, 4096);
  dib.WriteBmp(stream);
  std::string bytes(size_t(stream.GetSize()), '\0');
  stream.Seek(0);
  stream.Read(bytes.data(), int32_t(bytes.size()));
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "BMP");
}

std::unique_ptr<TkrDib> ImageToDib(const QImage& image) {
  if (image.isNull()) return nullptr;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // RGB888 has no alpha channel, so the BMP written is plain 24-bit colour.
  image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP");
  TMemStream stream(int32_t(bytes.size()), 4096);
  stream.Write(bytes.constData(), int32_t(bytes.size()));
  stream.Seek(0);
  return std::make_unique<TkrDib>(stream, pictBitmap);
}

}  // namespace cvn
