// zemodbc over unixODBC's driver manager: the environment lives between the
// first ZemOdbcOpen and the last ZemOdbcClose; a cursor is described through
// a short-lived connection and a prepared statement, never executed.
#include "runtime/zemodbc/zemodbc.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

// Process-wide state behind the exports. env is non-null only after an open that found a data
// source, opens counts the successful opens not yet closed, and columns owns the records that the
// last described cursor points into.
struct OdbcState {
  SQLHENV env = SQL_NULL_HENV;
  int opens = 0;
  // Closing does not reset this, so cursor numbers go on rising over a later reopen.
  int32_t cursors = 0;
  std::vector<ZemFieldSpec> columns;
  // The texts of the last failure, by code.
  int16_t lastCode = 0;
  std::string lastText;
  int32_t lastNative = 0;
};

OdbcState& State() {
  static OdbcState state;
  return state;
}

// Copies as much of text as fits and terminates it: with size 10, at most 9 characters and the
// zero. A null buffer or a size of 0 or less leaves everything untouched, so callers may pass
// either for an output they do not want.
void CopyOut(char* buffer, int32_t size, const std::string& text) {
  if (!buffer || size <= 0) return;
  size_t n = std::min(text.size(), size_t(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Null is treated as an empty text, which is how a missing user or password reaches SQLConnect.
std::string ToDriver(const char* cp1252) {
  return zem::platform::Cp1252ToUtf8(cp1252 ? cp1252 : "");
}

// Reads up to the first zero but at most n bytes, so a buffer filled to its last byte is not
// overrun.
std::string FromDriver(const SQLCHAR* text, size_t n) {
  return zem::platform::Utf8ToCp1252(
      std::string_view(reinterpret_cast<const char*>(text), strnlen((const char*)text, n)));
}

// Records a failure: the step, then the driver's first diagnostic record.
int16_t Fail(int16_t code, const char* step, SQLSMALLINT handleType = 0,
             SQLHANDLE handle = SQL_NULL_HANDLE) {
  // The code is handed back so that callers can record and return in one statement. Each failure
  // replaces the one before. With a handle, the diagnostic has to be read here, before the caller
  // frees that handle. The text then becomes the step followed by " (08001) " and the driver's
  // message, for example.
  OdbcState& s = State();
  s.lastCode = code;
  s.lastText = step;
  s.lastNative = 0;
  if (handle != SQL_NULL_HANDLE) {
    // An SQLSTATE has five characters; the sixth byte is its terminator.
    SQLCHAR state[6] = {};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof(message),
                                    &length))) {
      s.lastNative = native;
      s.lastText += " (";
      s.lastText += FromDriver(state, sizeof(state));
      s.lastText += ") ";
      s.lastText += FromDriver(message, sizeof(message));
    }
  }
  return code;
}

// The engine column type and size for an ODBC column.
void MapColumnType(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimals,
                   ZemFieldSpec& spec) {
  // Cases that set no size rely on the caller passing a zeroed spec.
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      spec.type = 1;
      // An unknown length (0) and lengths over 255 both become 255: VARCHAR(20) gives 20,
      // VARCHAR(300) gives 255.
      spec.size = int16_t(columnSize == 0 || columnSize > 255 ? 255 : columnSize);
      break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      spec.type = 7;
      break;
    case SQL_SMALLINT:
    case SQL_TINYINT:
      spec.type = 2;
      break;
    case SQL_INTEGER:
    case SQL_BIGINT:
      spec.type = 3;
      break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      spec.type = 3;
      // Here size carries the decimals, not the width: DECIMAL(10,2) gives 2. Values outside 0 to
      // 15 are clamped.
      spec.size = int16_t(std::clamp<int>(decimals, 0, 15));
      break;
    case SQL_BIT:
      spec.type = 5;
      break;
    // The older ODBC 2 codes and the ODBC 3 codes for dates and timestamps are both accepted,
    // since a driver may report either.
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      spec.type = 6;
      break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      spec.type = 13;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      spec.type = 11;
      break;
    default:
      spec.type = 1;
      spec.size = 255;
      break;
  }
}

// Asks for the first entry only and drops its texts. A description cut to the buffer still counts,
// because SQL_SUCCEEDED includes success with information; an empty list answers SQL_NO_DATA and
// gives false.
bool HasDataSource(SQLHENV env) {
  SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
  SQLCHAR description[256];
  SQLSMALLINT nameLength = 0, descriptionLength = 0;
  SQLRETURN r = SQLDataSources(env, SQL_FETCH_FIRST, name, sizeof(name), &nameLength, description,
                               sizeof(description), &descriptionLength);
  return SQL_SUCCEEDED(r);
}

}  // namespace

// Only the first open makes the environment; nested opens just raise the count. A failed open
// leaves the count unchanged and so must not be paired with a close.
extern "C" ZEM_ODBC_API int16_t ZemOdbcOpen(void) {
  OdbcState& s = State();
  if (s.env == SQL_NULL_HENV) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
      return Fail(ZEM_ODBC_NO_DRIVER_MANAGER, "Die ODBC-Umgebung kann nicht angelegt werden.");
    // ODBC wants the version declared before the environment is used for anything else, so this
    // comes ahead of the data source query.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!HasDataSource(env)) {
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      return Fail(ZEM_ODBC_NO_DATA_SOURCE, "Es ist keine ODBC-Datenquelle eingerichtet.");
    }
    // Stored only after both checks, so the other exports can take a non-null env as proof of a
    // successful open.
    s.env = env;
  }
  ++s.opens;
  return ZEM_ODBC_OK;
}

extern "C" ZEM_ODBC_API void ZemOdbcClose(void) {
  OdbcState& s = State();
  // A surplus close is ignored, which keeps the count from going below zero.
  if (s.opens == 0) return;
  if (--s.opens > 0) return;
  SQLFreeHandle(SQL_HANDLE_ENV, s.env);
  s.env = SQL_NULL_HENV;
  s.columns.clear();
  s.columns.shrink_to_fit();
}

extern "C" ZEM_ODBC_API int16_t ZemOdbcGetDataSources(char* buffer, int32_t size) {
  OdbcState& s = State();
  // Emptied before the open check, so the caller finds a terminated text even when the call fails.
  if (buffer && size > 0) buffer[0] = '\0';
  if (s.env == SQL_NULL_HENV)
    return Fail(ZEM_ODBC_NOT_OPEN,
                "ODBC ist nicht ge\xF6"
                "ffnet.");
  std::string list;
  int16_t count = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1] = {};
    SQLCHAR description[256] = {};
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    SQLRETURN r = SQLDataSources(s.env, direction, name, sizeof(name), &nameLength, description,
                                 sizeof(description), &descriptionLength);
    if (!SQL_SUCCEEDED(r)) break;
    // Advanced before the fit test below, so that skipping an entry still moves on to the next
    // one.
    direction = SQL_FETCH_NEXT;
    // The data source's own description; the driver's when it has none.
    char own[256] = {};
    SQLGetPrivateProfileString(reinterpret_cast<const char*>(name), "Description", "", own,
                               sizeof(own), "odbc.ini");
    std::string entry = FromDriver(name, sizeof(name)) + '\t' +
                        (own[0] ? FromDriver(reinterpret_cast<SQLCHAR*>(own), sizeof(own))
                                : FromDriver(description, sizeof(description)));
    std::string next = list.empty() ? entry : list + '\r' + entry;
    // With size 20 and 15 characters listed, an entry of 8 would need 24 with its separator and is
    // skipped, while a later one of 3 makes 19 and still fits. Without a buffer there is no limit,
    // and the answer counts all the data sources.
    if (buffer && size > 0 && next.size() > size_t(size - 1)) continue;
    list = std::move(next);
    ++count;
  }
  CopyOut(buffer, size, list);
  return count;
}

extern "C" ZEM_ODBC_API int16_t ZemOdbcCreateCursor(const char* dataSource, const char* user,
                                                    const char* password, const char* statement,
                                                    int16_t /*mode*/, ZemOdbcCursor* cursor) {
  OdbcState& s = State();
  if (!dataSource || !statement || !cursor)
    return Fail(ZEM_ODBC_BAD_ARGUMENT, "Ung\xFCltiger Aufruf.");
  // Cleared before anything can fail, so after a later error the caller sees no columns instead of
  // stale ones.
  cursor->columnCount = 0;
  cursor->columns = nullptr;
  if (s.env == SQL_NULL_HENV)
    return Fail(ZEM_ODBC_NOT_OPEN,
                "ODBC ist nicht ge\xF6"
                "ffnet.");

  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, s.env, &dbc)))
    return Fail(ZEM_ODBC_CONNECT_FAILED, "Die Verbindung kann nicht angelegt werden.",
                SQL_HANDLE_ENV, s.env);
  std::string dsn = ToDriver(dataSource), uid = ToDriver(user), pwd = ToDriver(password);
  SQLRETURN r = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)uid.c_str(), SQL_NTS,
                           (SQLCHAR*)pwd.c_str(), SQL_NTS);
  if (!SQL_SUCCEEDED(r)) {
    // The diagnostic belongs to dbc, so it is recorded before the handle is freed.
    int16_t code = Fail(ZEM_ODBC_CONNECT_FAILED, "Verbindung zur Datenquelle fehlgeschlagen.",
                        SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return code;
  }

  // From here on, failures set result instead of returning, so that every path runs through the
  // cleanup below.
  int16_t result = ZEM_ODBC_OK;
  // Gathered locally: if a column fails halfway, the records of the previously described cursor
  // stay intact.
  std::vector<ZemFieldSpec> columns;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::string sql = ToDriver(statement);
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    result = Fail(ZEM_ODBC_STATEMENT_FAILED, "Die Anweisung kann nicht angelegt werden.",
                  SQL_HANDLE_DBC, dbc);
  } else if (!SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) ||
             !SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) {
    result =
        Fail(ZEM_ODBC_STATEMENT_FAILED, "Die SQL-Anweisung ist fehlerhaft.", SQL_HANDLE_STMT, stmt);
  } else {
    // ODBC numbers result columns from 1. A statement without a result set, such as an UPDATE, has
    // a count of 0 and ends as a success with no columns.
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(std::max<SQLSMALLINT>(count, 0)); ++i) {
      SQLCHAR name[256] = {};
      SQLSMALLINT nameLength = 0, sqlType = 0, decimals = 0, nullable = 0;
      SQLULEN columnSize = 0;
      if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, i, name, sizeof(name), &nameLength, &sqlType,
                                        &columnSize, &decimals, &nullable))) {
        result = Fail(ZEM_ODBC_STATEMENT_FAILED, "Die Spalten sind nicht lesbar.", SQL_HANDLE_STMT,
                      stmt);
        break;
      }
      ZemFieldSpec spec{};
      spec.number = int16_t(i);
      // Names longer than the engine's 40 characters are cut.
      std::string text = FromDriver(name, sizeof(name));
      std::memcpy(spec.name, text.data(), std::min<size_t>(text.size(), 40));
      MapColumnType(sqlType, columnSize, decimals, spec);
      columns.push_back(spec);
    }
  }
  // The order matters: the statement goes before its connection, and a connection must be
  // disconnected before its handle can be freed.
  if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (result != ZEM_ODBC_OK) return result;

  // Replaces the records that an earlier cursor points to. The pointer given out below is taken
  // after the move, from the vector that outlives this call.
  s.columns = std::move(columns);
  cursor->number = ++s.cursors;
  cursor->reserved = 0;
  cursor->columnCount = int16_t(s.columns.size());
  cursor->columns = s.columns.empty() ? nullptr : s.columns.data();
  return ZEM_ODBC_OK;
}

extern "C" ZEM_ODBC_API int16_t ZemOdbcGetLastError(int16_t code, char* caption,
                                                    int32_t captionSize, int32_t* nativeError,
                                                    char* text, int32_t textSize) {
  OdbcState& s = State();
  CopyOut(caption, captionSize, "ODBC-Fehler");
  // Only the latest failure is kept, and a success does not clear it. Asking for another code
  // gives native error 0 and the generic text.
  if (nativeError) *nativeError = code == s.lastCode ? s.lastNative : 0;
  CopyOut(text, textSize, code == s.lastCode ? s.lastText : "Unbekannter ODBC-Fehler.");
  return 0;
}
