// zemodbc: the small library through which the program lists ODBC data
// sources and reads the columns of an SQL statement. It stands over the
// driver manager of unixODBC; a system without data sources reports ODBC as
// unavailable, and the program then offers only its native sources.
//
// Texts are CP1252 and zero-terminated; a stated size counts the terminator.
#pragma once

#include <stdint.h>

#include "zemcore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEM_ODBC_API __attribute__((visibility("default")))

/* Result codes. */
#define ZEM_ODBC_OK 0
#define ZEM_ODBC_NO_DRIVER_MANAGER -1 /* the driver manager's environment failed */
#define ZEM_ODBC_NO_DATA_SOURCE -2    /* the driver manager knows no data source */
#define ZEM_ODBC_NOT_OPEN -3          /* ZemOdbcOpen has not succeeded */
#define ZEM_ODBC_CONNECT_FAILED -4    /* the data source refused the connection */
#define ZEM_ODBC_STATEMENT_FAILED -5  /* the statement did not prepare or describe */
#define ZEM_ODBC_BAD_ARGUMENT -6      /* a null argument */

/* The description of a cursor that ZemOdbcCreateCursor fills. Bytes 0..7 are
 * the library's own; the column records are field descriptions as the engine
 * gives them (name at most 40 characters, engine column type). They belong to
 * the library and stay valid until the next ZemOdbcCreateCursor or the last
 * ZemOdbcClose. No file stores this record. */
typedef struct ZemOdbcCursor {
  int32_t number; /* the library's count of cursors described */
  int32_t reserved;
  int16_t columnCount;   /* result columns of the statement */
  ZemFieldSpec* columns; /* columnCount records */
} ZemOdbcCursor;

/* Makes the driver manager's environment. 0 when ODBC can be used: the
 * environment exists and at least one data source is configured; else
 * ZEM_ODBC_NO_DRIVER_MANAGER or ZEM_ODBC_NO_DATA_SOURCE. Calls nest: each
 * successful call is ended by one ZemOdbcClose. */
ZEM_ODBC_API int16_t ZemOdbcOpen(void);
/* Ends one successful ZemOdbcOpen; the last one frees the environment and the
 * column records of the cursor described last. */
ZEM_ODBC_API void ZemOdbcClose(void);
/* Writes the data sources into buffer (size bytes), entries separated by
 * carriage returns, each the name, a tab and the description; entries that do
 * not fit whole are left out. Answers the number of entries written, or
 * ZEM_ODBC_NOT_OPEN. */
ZEM_ODBC_API int16_t ZemOdbcGetDataSources(char* buffer, int32_t size);
/* Connects to the data source with user and password (empty: none), prepares
 * the statement and describes its result columns into cursor. mode is kept for
 * callers that pass 1 (read only). 0, or a negative code whose texts
 * ZemOdbcGetLastError gives. The connection is closed again before the call
 * returns; the description stays. */
ZEM_ODBC_API int16_t ZemOdbcCreateCursor(const char* dataSource, const char* user,
                                         const char* password, const char* statement, int16_t mode,
                                         ZemOdbcCursor* cursor);
/* The caption and text that belong to a code answered by this library: the
 * text names the failing step and, where the driver gave one, its state and
 * message. nativeError (may be null) gets the driver's native error number. */
ZEM_ODBC_API int16_t ZemOdbcGetLastError(int16_t code, char* caption, int32_t captionSize,
                                         int32_t* nativeError, char* text, int32_t textSize);

#ifdef __cplusplus
}
#endif
