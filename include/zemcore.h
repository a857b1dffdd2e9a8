/* zemcore.h: the engine library's public C interface.
 *
 * Conventions for every export:
 * - Results: 0 (or a count, a handle) on success, a negative engine error -n on
 *   failure. The last error's code and German message (CP1252) are kept until
 *   fetched with ZemGetLastError.
 * - Texts are zero-terminated CP1252. The caller owns every buffer it passes.
 * - Text out: a stated length n means at most n characters followed by a
 *   terminating zero, so the caller's buffer holds n + 1 bytes. A length of 0
 *   or less, or a null buffer, writes nothing.
 * - No C++ exception crosses this interface.
 */
#ifndef ZEMCORE_H
#define ZEMCORE_H

#include <stdint.h>

#if defined(ZEM_BUILDING_LIBRARY)
#define ZEM_EXPORT __attribute__((visibility("default")))
#else
#define ZEM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Argument blocks ----------------------------------------------------------
 * How a host command, a procedure of an external library, a registered extra
 * function or a member of a host object sees the arguments of a call: an
 * array of ZEM_ARG_BLOCK_ENTRIES entries. Entry 0 is the result, entry 1 the
 * object id (type 'R'; 0 when the call has no object), entries 2 and up the
 * parameters in the order of the call (at most 18).
 * - mode: 'V' by reference (the callee may write the value; the engine copies
 *   it back into the variable after the call), ' ' by value.
 * - type: 'I' int32, 'R' double, 'S' zero-terminated text in a block of at
 *   least 256 bytes (so up to 255 characters may be written back), ' ' no
 *   value (value is null).
 * - value: points into the engine's parameter stack and is valid only during
 *   the call. Values are not aligned: read and write them with memcpy.
 * The block itself belongs to the engine. */
#define ZEM_ARG_BLOCK_ENTRIES 20
typedef struct ZemArgEntry {
  char mode;
  char type;
  void* value;
} ZemArgEntry;
typedef ZemArgEntry ZemArgBlock[ZEM_ARG_BLOCK_ENTRIES];

/* Errors ------------------------------------------------------------------ */

/* Returns the last error code (-n for engine error n, 0 when none is pending),
 * copies its message (CP1252, at most 80 characters) into the caller's buffer
 * (at most size characters and a zero; nothing for a null buffer or size <= 0)
 * and clears both. */
ZEM_EXPORT int16_t ZemGetLastError(char* buffer, int32_t size);

/* Dates and times ---------------------------------------------------------
 * A packed date is year * 512 + month * 32 + day (0 = no date); a time is
 * minutes since midnight (0..1439, 1440 = 24:00). Texts follow the engine's
 * current date format (dd.mm.yyyy, dd.mm.yy or mm/dd/yy) and time format
 * (hh:mm or hh:mm am/pm). */

/* Reads at most 10 characters of text as a date: "d.m.y" or "m/d/y"; a
 * missing year is 2000, years below 30 are 20xx, 30..99 are 19xx. Returns the
 * packed date; *error (may be null) gets 0, or 1 and the result 0 when the
 * text is no date. An empty or null text is 0 with no error. */
ZEM_EXPORT int32_t DateStrToLongInt(const char* text, int16_t* error);

/* Writes the date's text into dest (at most maxLen characters and a zero). An
 * empty text for date 0, and whenever maxLen is below 10. */
ZEM_EXPORT void LongIntToDateStr(int32_t date, char* dest, int maxLen);

/* Reads at most 5 characters of text as a time ("8", "8:30", "24:00").
 * Returns the minutes; *error (may be null) gets 0, or 1 and the result 0 for
 * a bad time. An empty or null text is 0 with no error. */
ZEM_EXPORT int32_t TimeStrToLongInt(const char* text, int16_t* error);

/* Writes the time's text into dest (at most maxLen characters and a zero). An
 * empty text for 24:00 and later (and for negative minutes), and whenever
 * maxLen is below 10. */
ZEM_EXPORT void LongIntToTimeStr(int32_t minutes, char* dest, int maxLen);

/* Writes today's date (local clock) as text in the current date format into
 * dest (at most maxLen characters and a zero). */
ZEM_EXPORT void ZemGetDate(char* dest, int maxLen);

/* Writes the current time (local clock, rounded to the minute; the last half
 * minute of the day stays 23:59) as text in the current time format into dest
 * (at most maxLen characters and a zero). */
ZEM_EXPORT void ZemGetTime(char* dest, int maxLen);

/* CGI parameters ----------------------------------------------------------
 * The request's parameters from "QUERY_STRING" and, when "CONTENT_LENGTH" is
 * a number above 0, a POST body of that many bytes on standard input (at most
 * 1 MiB; a larger body is not read). Names compare case-insensitively; a name
 * keeps its first value. Values of "TEXT*" parameters and values of more than
 * 255 characters are also kept in full (up to 65534) under the parameter's
 * name as named RAM texts. */

/* Frees the parameters and every named RAM text, then reads them anew. */
ZEM_EXPORT void ZemCgiInitParameters(void);

/* Copies the value of the named parameter into buffer (at most maximum
 * characters and a zero), in full when it is kept as a named RAM text (which
 * is then loaded into the RAM text). Returns 0, or -1 with an empty text when
 * the value is empty or the name unknown. */
ZEM_EXPORT int16_t ZemCgiFindParameter(const char* name, char* buffer, int32_t maximum);

/* Copies the name of parameter index (from 0; the first parameter read is 0)
 * into buffer (at most maximum characters and a zero). Returns 1, or 0 when
 * the index is negative or not below the number of parameters. */
ZEM_EXPORT uint8_t ZemCgiGetParamName(int32_t index, char* buffer, int32_t maximum);

#ifdef __cplusplus
}
#endif

#endif /* ZEMCORE_H */
