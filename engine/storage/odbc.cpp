/*
 * Fails every ODBC import at once: the parameters are unnamed because none is read, whatever the
 * caller passes.
 */
#include "engine/storage/odbc.h"

#include "engine/base/common.h"

namespace zem {

int16_t ImportFromOdbc(int, const ShortStr&, const ShortStr&, const ShortStr&, const ShortStr&,
                       const ShortStr&, const int16_t*, int16_t, TOdbcProgressProc) {
  ReportEngineErrorArg(120, ShortStr());
  return -39;
}

}  // namespace zem
