// The action of an element event: a plain text used literally, or an
// expression evaluated first.
//
// Stream record:
// Offset Width Field
//      0     4 kind (int32: 1 text, 2 expression)
//      4 2 + n text (string)
#pragma once

#include <cstdint>

#include "runtime/krlib/krobject.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

class TkrStream;

class TkrAction : public TkrObject {
 public:
  static constexpr int32_t Text = 1;
  static constexpr int32_t Expression = 2;

  TkrAction(int32_t kind, const char* text) : Kind(kind), ActionText(text) {}
  // Reads the record; a failed read leaves the stream's Status set.
  explicit TkrAction(TkrStream& stream);
  TkrAction(const TkrAction&) = default;
  TkrAction& operator=(const TkrAction&) = default;

  void Write(TkrStream& stream) const;

  int32_t Kind = Text;
  TkrString ActionText;
};

}  // namespace cvn
