// The value of a picture or sound column.
#include "runtime/datasource/datasrc.h"
#include "runtime/imaging/krpicture.h"

namespace cvn {

TBlob::TBlob(int32_t format, bool embedded, const char* path, TkrGraphic* picture)
    : Format(format), Embedded(embedded), Picture(picture), Path(path ? path : "") {}

TBlob::TBlob(const TBlob& other)
    : Format(other.Format), Embedded(other.Embedded), Path(other.Path) {
  if (other.Picture) Picture = MakeGraphicCopy(*other.Picture);
}

TBlob::~TBlob() {
  delete Picture;
}

}  // namespace cvn
