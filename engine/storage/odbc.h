// ODBC import into a relation. This engine carries no ODBC driver manager: the
// import reports that ODBC could not be initialised and imports nothing. The
// texts handed to it (a password among them) are neither kept nor logged.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

// (records done, total); unused while no ODBC source can be opened.
using TOdbcProgressProc = int16_t (*)(int32_t done, int32_t total);

// Imports the rows of an SQL statement on a data source into relation h, the
// field map naming for each source column its target field. Always reports
// engine error 120 with an empty argument and answers -39.
int16_t ImportFromOdbc(int h, const ShortStr& dataSource, const ShortStr& user,
                       const ShortStr& password, const ShortStr& statement, const ShortStr& table,
                       const int16_t* fieldMap, int16_t flag, TOdbcProgressProc progress);

}  // namespace zem
