#include "runtime/krlib/krcollate.h"

#include <cstring>
#include <string_view>

#include "engine/base/shortstr.h"
#include "engine/base/uppercas.h"

namespace cvn {

int32_t CompareStringsLocale(const char* a, const char* b) {
  std::string_view x(a ? a : ""), y(b ? b : "");
  // The engine's compare works on texts of at most 255 characters; longer
  // texts are compared piece by piece.
  std::string_view restX = x, restY = y;
  for (;;) {
    std::string_view pieceX = restX.substr(0, zem::ShortStr::kMax);
    std::string_view pieceY = restY.substr(0, zem::ShortStr::kMax);
    zem::ShortStr sx(pieceX), sy(pieceY);
    int16_t c = zem::CompareStrGerman(sx, sy);
    if (c == 0) c = zem::CompareStrGermanExactCase(sx, sy);
    if (c != 0) return c;
    if (restX.size() <= zem::ShortStr::kMax || restY.size() <= zem::ShortStr::kMax) break;
    restX.remove_prefix(zem::ShortStr::kMax);
    restY.remove_prefix(zem::ShortStr::kMax);
  }
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace cvn
