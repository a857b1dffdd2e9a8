// The stored form: the form file, the form body, the page record and the
// element base record. Until their reader and writer are in place every
// reading answers its read error and writing stores nothing, so that no
// caller takes an unread form for a good one.
#include "runtime/forms/mask.h"

namespace cvn {

TMaskElement::TMaskElement(TkrStream& stream, int16_t) {
  stream.Error(-3, 0);
}

void TMaskElement::Store(TkrStream&) {}

int32_t TMaskPage::Read(TkrStream& stream, int16_t) {
  stream.Error(-3, 0);
  return stream.Status;
}

void TMaskPage::Write(TkrStream&) {}

int32_t TGroupPage::Read(TkrStream& stream, int16_t version) {
  return TMaskPage::Read(stream, version);
}

void TGroupPage::Write(TkrStream& stream) {
  TMaskPage::Write(stream);
}

int16_t TMask::Load(const char*) {
  return -2;
}

int16_t TMask::Read(TkrStream&, int16_t) {
  return -2;
}

int16_t TMask::Write(TkrStream&) {
  return -3;
}

void TMask::WriteBody(TkrStream&) {}

}  // namespace cvn
