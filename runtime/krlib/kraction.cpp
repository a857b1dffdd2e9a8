/*
 * Reads and writes an action's kind and text in the same order, adopting the string read and
 * passing null for an empty text.
 */
#include "runtime/krlib/kraction.h"

#include "runtime/krlib/krstream.h"

namespace cvn {

TkrAction::TkrAction(TkrStream& stream) {
  int32_t kind = 0;
  stream.Read(&kind, 4);
  Kind = kind;
  ActionText.Adopt(stream.ReadString());
}

void TkrAction::Write(TkrStream& stream) const {
  int32_t kind = Kind;
  stream.Write(&kind, 4);
  stream.WriteString(ActionText.Length() ? ActionText.c_str() : nullptr);
}

}  // namespace cvn
