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

#include <stddef.h>
#include <stdint.h>

#if defined(ZEM_BUILDING_LIBRARY)
#define ZEM_EXPORT __attribute__((visibility("default")))
#else
#define ZEM_EXPORT
#endif

#ifdef __cplusplus
#define ZEM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZEM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handles and procedure types ---------------------------------------------
 * Relation handles (ZemRelationHandle) are 1 to 62: the place of an open
 * relation in the open-relation table (a new relation gets the count of open
 * relations plus one; closing relation h closes h and every relation opened
 * after it). Cursor handles (ZemTableHandle, the handle of the ZemTable...
 * functions) are 1 to 50; any number of cursors may stand on one relation,
 * each with its own current record, record buffer, access order, key area,
 * key range and marks. Module handles (ZemModuleHandle) are 1 to 127.
 * - A cursor handle that names no cursor answers -101 (a cursor outlives its
 *   relation: once the relation is closed, or its slot reused, the cursor is
 *   refused with -101 everywhere and may only be deleted).
 * - A relation handle that names no open relation answers -17. */
typedef int8_t ZemRelationHandle;
typedef int8_t ZemTableHandle;
typedef int8_t ZemModuleHandle;

#define ZEM_BAD_CURSOR (-101)
#define ZEM_BAD_RELATION (-17)
/* The character-set value of ZemTableImport for a UTF-8 file. */
#define ZEM_IMPORT_UTF8 2

/* Progress of a long operation: (done, total) -> 1 asks to stop (where the
 * operation allows it), 0 goes on. Called with (0, total) first, then about
 * every 1 %, and (total, total) at the end unless stopped. */
typedef int16_t (*ZemProgressProc)(int32_t done, int32_t total);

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

/* Boundary records ----------------------------------------------------------
 * Records without pointers keep their exact packed byte layout; integers are
 * little-endian. Texts are zero-terminated CP1252. */
#pragma pack(push, 1)

/* The last expression error (301 bytes). Kept until the next expression error
 * that is allowed to replace it, or until the interpreter is reset. */
typedef struct ZemExpressionError {
  uint8_t textLength; /* length of text: the expression, tabs as blanks */
  char text[255];
  int16_t code;       /* engine error number, 0 = none */
  uint8_t nameLength; /* length of name: the failing name or the expected symbol */
  char name[40];
  int16_t position; /* 1-based character position of the error in text */
} ZemExpressionError;

/* One field's description (562 bytes): the host fills one per field when it
 * creates or restructures a table, and the engine fills one when asked for a
 * field. The int32 at 558 (size and sizeHigh) serves only an auto-number
 * field (type 9); every other type needs only the first 560 bytes. */
typedef struct ZemFieldSpec {
  int16_t number;     /* on read: the field ordinal; on restructure: the old field
                         whose values this field takes (0 or less: a new field) */
  char name[41];      /* at most 40 characters */
  uint8_t flags;      /* 1 formula, 2 value range, 4 formula for new records only,
                         8 numeric field may be empty / auto number: unique ID index */
  char extra[256];    /* the formula, or the range: low, CR LF, high */
  char typeText[256]; /* enumeration values separated by commas (type 8), the ID
                         index description (9), the linked relation (10), the
                         relation table (12); else empty */
  int16_t type;       /* 0 character, 1 string, 2 int16, 3 number, 4 byte, 5 yes/no,
                         6 date, 7 memo, 8 enumeration, 9 auto number, 10 link,
                         11 picture or sound, 12 n:m relation, 13 time */
  int16_t size;       /* string: maximum length; number: decimals; type 9: the low
                         half of the counter's start value (1 on read) */
  int16_t sizeHigh;   /* type 9 only: the high half of the start value */
} ZemFieldSpec;

/* The station's network parameters (688 bytes). */
typedef struct ZemNetParams {
  char sharedPaths[257];   /* drives or paths whose tables other stations use;
                              "AUTO": every remote file system */
  char workDirectory[128]; /* this station's private files, at most 127 characters */
  int32_t stationId;       /* nonzero; 0 means none (shared tables then cannot open) */
  char userName[41];       /* 20 characters are kept, 12 shown to other stations */
  char readOnlyPaths[258]; /* tables under these paths open without locking */
} ZemNetParams;

/* Facts about an open relation (290 bytes). */
typedef struct ZemRltnInfo {
  char directory[128]; /* at most 127 characters */
  char fileName[144];  /* at most 143 characters */
  int32_t recordCount;
  int16_t fieldCount;
  int16_t recordLength;
  int32_t dataSizeKb;  /* data file, bytes / 1024 rounded down */
  int32_t totalSizeKb; /* data, open index, memo and blob files, summed first */
  uint8_t firstOptionClear;
  uint8_t secondOptionClear;
} ZemRltnInfo;

/* Facts about an open index (156 bytes, zero when the index is not open). */
typedef struct ZemIndexInfo {
  char name[144];  /* the index's file name, at most 143 characters */
  int16_t keySize; /* stored key length less the 4-byte record number */
  int16_t order;
  int16_t depth;
  int32_t capacity; /* order x 65534 */
  int16_t pageSize;
} ZemIndexInfo;
#pragma pack(pop)

ZEM_STATIC_ASSERT(sizeof(ZemExpressionError) == 301, "ZemExpressionError is 301 bytes");
ZEM_STATIC_ASSERT(offsetof(ZemExpressionError, code) == 256, "ZemExpressionError.code");
ZEM_STATIC_ASSERT(offsetof(ZemExpressionError, nameLength) == 258, "ZemExpressionError.name");
ZEM_STATIC_ASSERT(offsetof(ZemExpressionError, position) == 299, "ZemExpressionError.position");
ZEM_STATIC_ASSERT(sizeof(ZemFieldSpec) == 562, "ZemFieldSpec is 562 bytes");
ZEM_STATIC_ASSERT(offsetof(ZemFieldSpec, name) == 2, "ZemFieldSpec.name");
ZEM_STATIC_ASSERT(offsetof(ZemFieldSpec, flags) == 43, "ZemFieldSpec.flags");
ZEM_STATIC_ASSERT(offsetof(ZemFieldSpec, extra) == 44, "ZemFieldSpec.extra");
ZEM_STATIC_ASSERT(offsetof(ZemFieldSpec, typeText) == 300, "ZemFieldSpec.typeText");
ZEM_STATIC_ASSERT(offsetof(ZemFieldSpec, type) == 556, "ZemFieldSpec.type");
ZEM_STATIC_ASSERT(offsetof(ZemFieldSpec, size) == 558, "ZemFieldSpec.size");
ZEM_STATIC_ASSERT(offsetof(ZemFieldSpec, sizeHigh) == 560, "ZemFieldSpec.sizeHigh");
ZEM_STATIC_ASSERT(sizeof(ZemNetParams) == 688, "ZemNetParams is 688 bytes");
ZEM_STATIC_ASSERT(offsetof(ZemNetParams, workDirectory) == 257, "ZemNetParams.workDirectory");
ZEM_STATIC_ASSERT(offsetof(ZemNetParams, stationId) == 385, "ZemNetParams.stationId");
ZEM_STATIC_ASSERT(offsetof(ZemNetParams, userName) == 389, "ZemNetParams.userName");
ZEM_STATIC_ASSERT(offsetof(ZemNetParams, readOnlyPaths) == 430, "ZemNetParams.readOnlyPaths");
ZEM_STATIC_ASSERT(sizeof(ZemRltnInfo) == 290, "ZemRltnInfo is 290 bytes");
ZEM_STATIC_ASSERT(offsetof(ZemRltnInfo, fileName) == 128, "ZemRltnInfo.fileName");
ZEM_STATIC_ASSERT(offsetof(ZemRltnInfo, recordCount) == 272, "ZemRltnInfo.recordCount");
ZEM_STATIC_ASSERT(offsetof(ZemRltnInfo, fieldCount) == 276, "ZemRltnInfo.fieldCount");
ZEM_STATIC_ASSERT(offsetof(ZemRltnInfo, recordLength) == 278, "ZemRltnInfo.recordLength");
ZEM_STATIC_ASSERT(offsetof(ZemRltnInfo, dataSizeKb) == 280, "ZemRltnInfo.dataSizeKb");
ZEM_STATIC_ASSERT(offsetof(ZemRltnInfo, totalSizeKb) == 284, "ZemRltnInfo.totalSizeKb");
ZEM_STATIC_ASSERT(offsetof(ZemRltnInfo, firstOptionClear) == 288, "ZemRltnInfo.firstOptionClear");
ZEM_STATIC_ASSERT(offsetof(ZemRltnInfo, secondOptionClear) == 289, "ZemRltnInfo.secondOptionClear");
ZEM_STATIC_ASSERT(sizeof(ZemIndexInfo) == 156, "ZemIndexInfo is 156 bytes");
ZEM_STATIC_ASSERT(offsetof(ZemIndexInfo, keySize) == 144, "ZemIndexInfo.keySize");
ZEM_STATIC_ASSERT(offsetof(ZemIndexInfo, order) == 146, "ZemIndexInfo.order");
ZEM_STATIC_ASSERT(offsetof(ZemIndexInfo, depth) == 148, "ZemIndexInfo.depth");
ZEM_STATIC_ASSERT(offsetof(ZemIndexInfo, capacity) == 150, "ZemIndexInfo.capacity");
ZEM_STATIC_ASSERT(offsetof(ZemIndexInfo, pageSize) == 154, "ZemIndexInfo.pageSize");

/* Fills the field description of field number (1..n) for ZemRltnCreate and
 * ZemRltnRestructure; userData is the caller's, passed through. The result is
 * not read. */
typedef int16_t (*ZemFieldSpecProc)(int16_t number, ZemFieldSpec* spec, int32_t userData);

/* Records with pointers: natural layout; the caller owns every text. */

/* A full-text index to build over relation T. */
typedef struct ZemFullTextIndexSpec {
  const char* wordRelation; /* name of the open word relation */
  const char* linkField;    /* T's n:m field (type 12) leading to the word relation */
  const char* fieldNames;   /* names of at most 40 characters, each followed by a
                               zero byte, ended by an empty name */
  const char* wordChars;    /* further characters that belong to words */
  const char* stopWordFile; /* file of words not indexed */
  const char* valueField;   /* a second field of T whose number the build takes */
  int32_t maxOccurrences;   /* 0: no limit */
  int32_t flushLimit;       /* 0: 1,000,000 */
  uint8_t unused;           /* not read by the build */
  uint8_t continueBuild;    /* nonzero: continue an earlier build */
  uint8_t newWordsAllowed;  /* 0: only words already in the word relation */
  uint8_t html;             /* nonzero: the texts are HTML */
  uint8_t noRecordScan;
  uint8_t indexOnly;
  int32_t recordCount; /* out: records of T */
  int32_t wordCount;   /* out: records of the word relation */
  int32_t occurrences; /* out: the build's result, occurrences written */
} ZemFullTextIndexSpec;

/* A full-text query against a word relation and its link tables. */
typedef struct ZemFullTextQuery {
  const char* wordRelation; /* name of the word relation */
  const char* linkTables;   /* names, each followed by a zero byte, ended by an
                               empty name; at most 10 are used */
  const char* query;        /* the search text */
  const char* wordChars;    /* further characters that belong to words */
  const char* operators;    /* the characters for AND, OR, NOT (at most 3) */
  int32_t valueFilter;      /* occurrence value filter, 0 = none */
} ZemFullTextQuery;

/* Host commands and host objects -------------------------------------------
 * The host extends the macro language with commands of its own and with the
 * members of its objects. The engine calls the host back synchronously, on
 * the caller's thread, through the procedures installed here; until a host
 * installs them, defaults answer every call with -1001 (so such a call fails
 * with engine error 1001). A result 0 is success, -n fails the call with
 * engine error n. */

/* One command as the host registers it (packed, 67 bytes). */
#pragma pack(push, 1)
typedef struct ZemCommandSpec {
  int16_t id;            /* command number; its low 8 bits are kept */
  char name[41];         /* at most 40 characters, zero-terminated */
  char paramTypes[21];   /* one letter per parameter ('I', 'R', 'O', 'S'), zero-terminated */
  int16_t requiredCount; /* how many leading parameters must be given */
  char resultType;       /* 'I', 'R', 'O', 'S', or a blank for none */
} ZemCommandSpec;

/* What GetMemberInfo tells of a member of a host class (packed, 100 bytes). */
typedef struct ZemMemberInfo {
  char name[41];      /* at most 40 characters, zero-terminated */
  uint8_t kind;       /* nonzero: property; 0: method */
  int32_t resultType; /* 1 number, 2 text, any other value the class id of an object */
  uint8_t reserved[2];
  char paramText[52]; /* result letter, then a mode (' ' or 'V') and a type letter per parameter */
} ZemMemberInfo;
#pragma pack(pop)

ZEM_STATIC_ASSERT(sizeof(ZemCommandSpec) == 67, "ZemCommandSpec is 67 bytes");
ZEM_STATIC_ASSERT(offsetof(ZemCommandSpec, id) == 0, "ZemCommandSpec.id");
ZEM_STATIC_ASSERT(offsetof(ZemCommandSpec, name) == 2, "ZemCommandSpec.name");
ZEM_STATIC_ASSERT(offsetof(ZemCommandSpec, paramTypes) == 43, "ZemCommandSpec.paramTypes");
ZEM_STATIC_ASSERT(offsetof(ZemCommandSpec, requiredCount) == 64, "ZemCommandSpec.requiredCount");
ZEM_STATIC_ASSERT(offsetof(ZemCommandSpec, resultType) == 66, "ZemCommandSpec.resultType");
ZEM_STATIC_ASSERT(sizeof(ZemMemberInfo) == 100, "ZemMemberInfo is 100 bytes");
ZEM_STATIC_ASSERT(offsetof(ZemMemberInfo, kind) == 41, "ZemMemberInfo.kind");
ZEM_STATIC_ASSERT(offsetof(ZemMemberInfo, resultType) == 42, "ZemMemberInfo.resultType");
ZEM_STATIC_ASSERT(offsetof(ZemMemberInfo, paramText) == 48, "ZemMemberInfo.paramText");

/* ExecCommand(group, command number, args): runs a registered command; the
 * engine passes group 230. args points to the ZEM_ARG_BLOCK_ENTRIES entries of
 * the call's argument block. */
typedef int16_t (*ZemCommandExecProc)(int16_t group, int16_t command, ZemArgEntry* args);
/* FindMember(class id, 0 = the global class; name) -> member id, > 0 found. */
typedef int16_t (*ZemFindMemberProc)(int16_t classId, const char* name);
/* GetMemberInfo(class id, member id, info) -> 0, -5 unknown class, -3 unknown member. */
typedef int16_t (*ZemGetMemberInfoProc)(int16_t classId, uint16_t member, ZemMemberInfo* info);
/* GetPropertyValue, the reserved procedure and CallMethod(object handle,
 * member id, args) -> 0 or -n. */
typedef int16_t (*ZemMemberProc)(int16_t object, int16_t member, ZemArgEntry* args);

/* Empties the command registry; the host calls it once before it registers. */
ZEM_EXPORT void InitCommands(void);

/* Frees every registered command and empties the registry. */
ZEM_EXPORT void ExitCommands(void);

/* Registers count records in array order (the records are copied). A name
 * registered before (compared without regard to case) keeps its first
 * registration; a record with more than 18 parameter letters, or with a letter
 * other than I, R, O and S, is not registered (a call's argument block holds
 * 18 parameters). Refusals are not reported. Returns 230, the group of host
 * commands. */
ZEM_EXPORT int16_t ZemRegisterCommands(int16_t count, const ZemCommandSpec* records);

/* Installs the host's ExecCommand; null puts back the engine's default, which
 * sets a number result to 0, leaves a text result empty and returns -1001. */
ZEM_EXPORT void ZemSetExecProc(ZemCommandExecProc proc);

/* Installs the host's object-dispatch procedures in this order; a null
 * procedure stands for the engine's default. Returns 0. */
ZEM_EXPORT int16_t ZemInstallDispatch(ZemFindMemberProc findMember,
                                      ZemGetMemberInfoProc getMemberInfo,
                                      ZemMemberProc getPropertyValue, ZemMemberProc reserved,
                                      ZemMemberProc callMethod);

/* Errors ------------------------------------------------------------------ */

/* Returns the last error code (-n for engine error n, 0 when none is pending),
 * copies its message (CP1252, at most 80 characters) into the caller's buffer
 * (at most size characters and a zero; nothing for a null buffer or size <= 0)
 * and clears both. */
ZEM_EXPORT int16_t ZemGetLastError(char* buffer, int32_t size);

/* Copies the text of the last expression error into buffer (at most size
 * characters and a zero) and returns its position less 1 (0 = the first
 * character). The record stays as it is. */
ZEM_EXPORT int16_t ZemGetLastErrorPos(char* buffer, int32_t size);

/* General ------------------------------------------------------------------ */

/* The engine's version number, 4005. */
ZEM_EXPORT int16_t ZemGetVersion(void);

/* Writes value with decimals decimals (0 to 11; others are clamped), the
 * engine's decimal character and no thousands separator into dest (at most
 * maxLen characters and a zero). */
ZEM_EXPORT void RealToStr(double value, int decimals, char* dest, int maxLen);

/* Enciphers (decipher) length bytes of buffer in place with the engine's
 * block cipher under key; 0. The cipher obscures data; it does not protect it
 * against a determined reader. */
ZEM_EXPORT int16_t ZemEncrypt(char* buffer, int16_t length, int32_t key);
ZEM_EXPORT int16_t ZemDecrypt(char* buffer, int16_t length, int32_t key);

/* Deletes a table file with its index, memo, blob and station files and its
 * relation tables after checking the password (at most 10 characters): 0,
 * -12 wrong password, -20 any other failure. */
ZEM_EXPORT int16_t ZemDeleteDatFile(const char* file, const char* password, int32_t key);

/* The handle of the open relation whose file is file (a name without
 * extension tries the table extension, then the relation-table extension);
 * 0 when none is open. A name with a folder (relative to the current
 * directory) answers only the table of that folder; a bare name the first
 * open table of that name, from whichever folder. */
ZEM_EXPORT ZemRelationHandle ZemGetRltnHdl(const char* file);

/* Saves the primary relation and the state of every linked relation on the
 * engine's state stack; 0. ZemPopState takes back what the matching push
 * saved: 0, or -123 (nothing changed) when the top of the state stack was
 * saved by another bracket. */
ZEM_EXPORT int16_t ZemPushState(void);
ZEM_EXPORT int16_t ZemPopState(void);

/* Page size of indexes and block size of blob files created from now on; a
 * value of 0 or less keeps the setting, and the block size keeps to the range
 * blob files allow. Files that exist keep theirs. Returns indexPageSize. */
ZEM_EXPORT int16_t ZemSetSystemSettings(int16_t indexPageSize, int16_t blobBlockSize);

/* The memory, in kilobytes, that the pages of all open indexes together may
 * keep cached; a value of 0 or less keeps the setting. Until set, the bound
 * follows the open indexes: the size of their files, at least 4096 and at
 * most a quarter of the machine's memory. A smaller bound empties the caches
 * above it at once, their changed pages written first. Returns the bound that
 * held before. */
ZEM_EXPORT int32_t ZemSetIndexCacheSize(int32_t kilobytes);

/* Relations -----------------------------------------------------------------
 * Relations open in stack order: ZemRltnOpen places a table in the slot
 * after the last open one, and closing relation h closes every relation from
 * the last down to h. */

/* Opens a table file (password: its first 10 characters count) with the
 * rights word (1 append, 2 edit, 4 delete, 8 index and structure; 0xFFFF for
 * all), then the link tables of every open n:m field not open yet. Its link
 * fields are bound to the open tables they name, and those of the open tables
 * to it, whichever opened first. Returns the new handle; -2 when 62 relations
 * are open (error 94), -30 no write permission on the file, -12 wrong
 * password, -1 any other failure (the link tables included: then nothing
 * stays open). While another station restructures the table the open waits
 * for the restructure to end, then opens the new table. */
ZEM_EXPORT ZemRelationHandle ZemRltnOpen(const char* file, const char* password, int32_t key,
                                         int16_t rights);

/* Creates a table of version 1 or 2 with count fields, calling proc once per
 * field (1..count) with a cleared ZemFieldSpec to fill; password (at most 10
 * characters) and key as given; parent (0 = none) is an open relation whose
 * n:m link tables are not made again. Link tables of n:m fields are made with
 * the table. Returns 0; -14 when a field record is refused or the file is
 * not written (a 10th link field or an 11th n:m field: error 73; a bad value
 * range: 70 or 61; a link-table name that is no plain file name: 26; nothing
 * is written then); -18 when the ID index description does not parse. */
ZEM_EXPORT int16_t ZemRltnCreate(const char* file, const char* password, int32_t key,
                                 int16_t version, int16_t count, ZemFieldSpecProc proc,
                                 int32_t userData, ZemRelationHandle parent);

/* Rebuilds relation h with the fields proc describes (spec.number: the
 * visible ordinal of the old field whose values the new field takes), a new
 * password, key and version; every record is copied and the relation keeps
 * its handle. progress may be null; 1 from it stops (-21). Needs the rights
 * 1, 2 and 8 and no other station on the table; until the new files have
 * the table's name, a station that opens the table waits (ZemRltnOpen).
 * Returns 0; -21 refused or copy failed (error 1 bad handle, 66 rights, 94
 * more than 60 open, 103 other stations, 115 the table file cannot be
 * written); -18 ID index description not valid; -20 the old files
 * could not be replaced (the table stays as it was); -17 the new table could
 * not be opened again (its slot is then gone); -16 (-110 when its lock could
 * not be had) a user index carried over was not made again: the table is
 * restructured and open, error 4 names the index missing. */
ZEM_EXPORT int16_t ZemRltnRestructure(ZemRelationHandle h, const char* password, int32_t key,
                                      int16_t version, int16_t count, ZemFieldSpecProc proc,
                                      int32_t userData, ZemProgressProc progress);

/* Closes the relations from the last down to h: 0; -17 bad handle; -10 when
 * a close failed (error 10; the relations below it stay open). First the
 * appends that cursors queued on these relations are written, waiting for the
 * write lock as ZemTableDelete does (the wait gives way when another station
 * holding that lock waits for a lock this host holds): when the write lock
 * cannot be had the answer is -110 and no relation closes, the appends stay
 * queued, and closing again writes them; an append that itself fails (a
 * doubled key) is dropped, the answer is its negated error and the relations
 * close all the same. */
ZEM_EXPORT int16_t ZemRltnClose(ZemRelationHandle h);
/* Closes every relation, after writing the appends that cursors queued as
 * ZemRltnClose does: 0; -110 when the write lock cannot be had (no relation
 * closes, the appends stay queued for the next close); or the negated error
 * of a queued append that failed (dropped; every relation closes). */
ZEM_EXPORT int16_t ZemRltnCloseAll(void);
ZEM_EXPORT int16_t ZemGetNumRelations(void);
/* 1 when the relation has an auto-number field; 0 otherwise or for a bad handle. */
ZEM_EXPORT uint8_t ZemRltnIsAdlRltn(ZemRelationHandle h);

/* The relation's file name without directory (withExtension 0: cut before
 * the first "." when that lies within maxLen): 0 or -17. */
ZEM_EXPORT int16_t ZemRltnGetName(ZemRelationHandle h, char* dest, int16_t maxLen,
                                  int8_t withExtension);
/* The relation's directory with its trailing separator: 0 or -17. */
ZEM_EXPORT int16_t ZemRltnGetDir(ZemRelationHandle h, char* dest, int16_t maxLen);
/* The parent through which the relation is linked in the current link tree:
 * its handle, 0 for the primary relation or a relation without parent, -32
 * when the link index is not usable, -17. dest (may be null) receives
 * "CHILD[parts]=PARENT[parts]" (cleared first). */
ZEM_EXPORT int16_t ZemRltnGetParentRltn(ZemRelationHandle h, char* dest, int16_t maxLen);
/* The number of the index through which the relation is linked to its
 * parent; -17 for a bad handle. */
ZEM_EXPORT int16_t ZemRltnGetLinkIndex(ZemRelationHandle h);
/* The file name of the link table of the named n:m field: 0 or -17. */
ZEM_EXPORT int16_t ZemRltnGetRelationTableName(ZemRelationHandle h, const char* fieldName,
                                               char* dest, int16_t maxLen);

/* Renames a table and its companion files in its directory. Returns 0; the
 * negative result of opening it (as ZemRltnOpen); -22 when a file of the new
 * name exists (error 22, nothing renamed); or the negated error of a rename
 * that failed (every file keeps its old name). */
ZEM_EXPORT int16_t ZemRenameDatFile(const char* oldFile, const char* newFile, const char* password,
                                    int32_t key);
/* Writes an empty table of the source's structure (no user indexes, the auto
 * number restarting at 1). Returns 0; -17 when 62 relations are open; -1 the
 * source cannot be opened; else the negated error of the write. */
ZEM_EXPORT int16_t ZemCopyStructure(const char* source, const char* target, const char* password,
                                    int32_t key);
/* For the host's timer: replays other stations' changes of every relation a
 * cursor reads (once per relation) and writes queued appends whose write lock
 * is free. Returns the number of relations replayed; 0 while a long cursor
 * operation runs. */
ZEM_EXPORT int16_t ZemRegisterModifications(void);
/* Imports from an ODBC data source: this engine carries no ODBC driver
 * manager, so it reports error 120 and returns -39. */
ZEM_EXPORT int16_t ZemRltnImportFromOdbc(ZemRelationHandle h, const char* dataSource,
                                         const char* user, const char* password,
                                         const char* statement, const char* table,
                                         const int16_t* fieldMap, int16_t flag,
                                         ZemProgressProc progress);

/* dBASE files ---------------------------------------------------------------- */

/* Writes the table as a dBASE III file (".DBF", with a ".DBT" memo file when
 * it has memo fields), its records in record-number order. Returns 0 or the
 * negated error: -3 the table cannot be opened or the file not written, -2 a
 * record or memo cannot be read, -114 cancelled through progress (no file is
 * left). */
ZEM_EXPORT int16_t ZemConvertToDBase(const char* tableFile, const char* dbaseFile,
                                     ZemProgressProc progress);
/* Creates a new table from a dBASE III, dBASE IV or FoxPro file with its memo
 * file; texts are read as OEM unless the file is marked as ANSI. The flag is
 * not used. Returns 0 or the negated error: -22 the table exists, -1 the file
 * cannot be opened or is not understood (error 129 for an unknown version or
 * field type), -117 a header or memo reference that describes no readable
 * file, -31 the memo file is missing, -3 the table cannot be written, -2 a
 * read failed. */
ZEM_EXPORT int16_t ZemConvertFromDBase(const char* dbaseFile, const char* tableFile, int32_t flag);

/* Full-text indexes -------------------------------------------------------------
 * A full-text index of relation T: a word relation W (every word once, with
 * its number) reached from T through an n:m field, whose link table holds
 * one entry per (record of T, word). */

/* Builds the index over every record of relation h as desc describes it: the
 * word relation must be open, the link field an n:m field of h leading to it
 * with its link table open, the field names fields of h. The build's result
 * (the occurrences written, or a negated error) and the record counts of h
 * and of the word relation go into the out fields of desc. progress (may be null)
 * gets (done, total). Returns 0; -17 bad handle, unknown word relation or link
 * table not open; -10 the link field is missing, of another type or leads
 * elsewhere, or the field list names other relations; -7 the field list does
 * not compile; -110 (and -110 in desc's occurrences) a lock or region the
 * build needs could not be had (error 110): the write lock of the word
 * relation or link table or the read lock of h (nothing is done), or a
 * memo's region (the link table is left empty). */
ZEM_EXPORT int16_t ZemRltnCreateFullTextIndex(ZemRelationHandle h, ZemFullTextIndexSpec* desc,
                                              ZemProgressProc progress);
/* Marks the cursor's records that the query selects (the marks are
 * replaced). Returns the number marked; -101 bad cursor; -17 an unknown word
 * relation or link table; -7 the query is faulty (-201 no auto number in the
 * word relation, -202 a relation that is no link table with a relation index,
 * -203 "(" without ")", -204 text after the query): engine error 128 with the
 * query as the expression-error text (ZemGetLastErrorPos). Three operator
 * characters stay in force for later queries. */
ZEM_EXPORT int32_t ZemTableMarkFullText(ZemTableHandle cursor, const ZemFullTextQuery* query);
/* Into dest (maxLen bytes): for every n:m field of h with an open target, the
 * target's file name without its extension, each followed by a zero byte,
 * then an empty name; names that do not fit whole are left out. 0 or -17. */
ZEM_EXPORT int16_t ZemRltnFullTextIndexGetIndexNames(ZemRelationHandle h, char* dest,
                                                     int32_t maxLen);
/* The same list of the names of h's n:m fields that lead to indexRelation.
 * 0 or -17. */
ZEM_EXPORT int16_t ZemRltnFullTextIndexGetRelationNames(ZemRelationHandle h,
                                                        ZemRelationHandle indexRelation, char* dest,
                                                        int32_t maxLen);
/* On the cursor's link relation (two int32 fields from, to; first index by
 * from): oldTo <= 0 appends (from, newTo); else the entry (from, oldTo) is
 * deleted (newTo <= 0) or becomes (from, newTo). oldTo = newTo > 0 changes
 * nothing. Returns 0, -11 no such entry, -110 the search for the entry
 * could not have its read lock (error 110; nothing changed), -101 bad cursor,
 * or the negated status of the append, update or delete. */
ZEM_EXPORT int16_t ZemTableChangeRelEntry(ZemTableHandle cursor, int32_t from, int32_t oldTo,
                                          int32_t newTo);
/* Indexes of a relation -------------------------------------------------------
 * Index slots run from 0 (relations with an auto-number field: 0 is the
 * auto-number index, 1 the ID index) or 1 up to the relation's index count
 * (at most 15). An index is named by its file name ("NAME.IND"); these
 * exports compare names byte for byte (case matters), cut to 44 characters. */

/* The index names in slot order joined by ",": 0 or -17. */
ZEM_EXPORT int16_t ZemRltnGetIndexNames(ZemRelationHandle h, char* dest, int16_t maxLen);
/* The key description of the named index ("(expression)" or the parts joined
 * by ", ", "-" before a descending part, with withLengths ":" and the key
 * length). Returns the unique flag (0 or 1); -16 unknown index; -32 index not
 * usable; -110 the index was not open and its open could not have its read
 * lock or the lock of its file (error 110); -17 (dest then receives an empty text). */
ZEM_EXPORT int16_t ZemRltnGetIndexDesc(ZemRelationHandle h, const char* name, char* dest,
                                       int16_t maxLen, int8_t withLengths);
/* Creates and builds the index name (a plain file name: '/', '\', ':' and
 * ".." are refused) over description (at most 255 characters). progress may
 * be null and may call exports. Returns 0; 1 when asked unique but equal keys
 * exist (error 30; the index stays as a non-unique index); -16 not created
 * (index right missing, the file exists: error 22, the description does not
 * parse, 15 indexes, a bad name: error 26, the build or the index directory
 * not written); -32 the new index is not usable; -110 the read lock of the
 * build or the write lock of the index directory could not be had (error
 * 110; no index file, no directory entry); -17. */
ZEM_EXPORT int16_t ZemRltnCreateIndex(ZemRelationHandle h, const char* name,
                                      const char* description, int8_t unique,
                                      ZemProgressProc progress);
/* Deletes a user index (needs the index right and no other station). Cursors
 * walking a later slot follow the renumbering. 0; -16 unknown index or not
 * deleted (no index right: error 34; another station, or the exclusive lock
 * could not be had: error 103; the index not closed: error 3); -27 a cursor
 * uses it as its access order (error 116); -17. */
ZEM_EXPORT int16_t ZemRltnDeleteIndex(ZemRelationHandle h, const char* name);
/* Rebuilds the named index, or with a null name every index of the relation
 * and then of the open link tables of its n:m fields. Returns 0 or the
 * negated status of the last build (-34 without the index right; -110 its
 * write lock could not be had: error 110, that index as it was, the later
 * ones not rebuilt); -37 unknown index; -17. */
ZEM_EXPORT int16_t ZemRltnRefreshIndex(ZemRelationHandle h, const char* name,
                                       ZemProgressProc progress);

/* Cursors and access orders -------------------------------------------------
 * A cursor is a host's view of one relation (see Handles above). Handle
 * results are signed bytes: -101 bad cursor, -17 bad relation, -2 all 50
 * cursor slots in use (a new cursor takes the lowest free slot). */

/* A cursor on relation h in record-number order (an index-only relation: in
 * the order of its index 1), without a current record, with its own copies of
 * the relation's field flag bytes and formulas. */
ZEM_EXPORT ZemTableHandle ZemTableCreate(ZemRelationHandle h);
/* A new cursor on the cursor's relation with copies of its field flag bytes
 * and formulas, in record-number order, without a current record. */
ZEM_EXPORT ZemTableHandle ZemTableClone(ZemTableHandle cursor);
/* Writes the cursor's queued appends (waiting for the write lock), gives its
 * field flag bytes and formula list back to the relation (so formula changes
 * made through the cursor end with it), releases its edit mark and frees the
 * slot. 0 or -101 (an empty slot); -110 when the write lock cannot be had
 * (the wait gives way as ZemRltnClose's does): the cursor stays, its
 * continuous reads ended, its appends queued, and deleting it again writes
 * them; when a queued append itself fails, its negated error (the last error
 * names it) and the slot is freed all the same, without it. A cursor whose
 * relation was closed is only freed. */
ZEM_EXPORT int16_t ZemTableDelete(ZemTableHandle cursor);
/* The cursor's relation handle, or -101. */
ZEM_EXPORT int16_t ZemTableGetRltnHdl(ZemTableHandle cursor);
/* Attach takes the relation's marks, key area, record buffer, current record,
 * access order and key range into the cursor and makes the relation primary;
 * Restore puts the cursor's into the relation. A bad handle does nothing.
 * Attach whose link tree gives way (error 110, the last error) takes nothing
 * over. */
ZEM_EXPORT void ZemTableAttach(ZemTableHandle cursor);
ZEM_EXPORT void ZemTableRestore(ZemTableHandle cursor);
/* Sets the access order by name, compared without regard to case: "Nummer"
 * (record numbers), "Markierung" (the cursor's marks, which then become its
 * access marks; only with moveMarks) or an index name (of equal names the
 * last index). Leaving mark order with moveMarks gives the access marks back
 * to the marks. The cursor re-reads its record, or moves to the first record
 * when it has none. An index-only relation stays in the order of index 1.
 * 0; -15 unknown name or mark order without moveMarks; -110 the cursor's link
 * tree or a read lock of its read after the change gives way (error 110;
 * nothing changed: the order, the marks and the access marks, the current
 * record and the record as they were); -101. */
ZEM_EXPORT int16_t ZemTableSetAccess(ZemTableHandle cursor, const char* name, int8_t moveMarks);
/* The name of the access order ("Nummer", "Markierung" or the index name),
 * at most 12 characters: 0, or -101 (dest untouched). */
ZEM_EXPORT int16_t ZemTableGetAccess(ZemTableHandle cursor, char* dest, int16_t maxLen);
/* -1 record order, -2 mark order, the index number, -99 another mode, -101. */
ZEM_EXPORT int16_t ZemTableGetAccessIndex(ZemTableHandle cursor);
/* Makes the cursor's relation primary (link tree rebuilt) and the cursor the
 * one that expressions and host object 0 work on. 0; -101; -110 the link tree
 * gives way (error 110; the primary and that cursor as they were). */
ZEM_EXPORT int16_t ZemSetPrimaryTable(ZemTableHandle cursor);

/* The relation set the cursor reads with its record: bit n (of high:low) for
 * relation n. 0 or -101. */
ZEM_EXPORT int16_t ZemTableSetRelationSet(ZemTableHandle cursor, uint32_t low, uint32_t high);
/* Static links: texts "$NAME[key]=$OTHER[key]" (at most 255 characters each)
 * one after the other, each ended by a zero, the list ended by an empty
 * text. The link fields of the open relations are resolved with relation 1
 * primary and the link tree is rebuilt. 0 (also when no relation is open);
 * -17 when a text does not parse or a 63rd link is given (the list stops
 * there); -110 when the tree gives way (error 110: the lock of a static link's
 * temporary index cannot be had; the links stay, the tree as it was). */
ZEM_EXPORT int16_t ZemBuildRelations(const char* staticLinks);
/* Forgets the static links, closes the alias relations that relation sets
 * opened and unbinds the link fields. 0. */
ZEM_EXPORT int16_t ZemUnBuildRelations(void);
/* A new cursor over the link records of the n:m field fieldName of the
 * cursor's current record (in the order of the link index, bounded to the
 * record's ID), standing on the first. Appends go through the cursor as its
 * master. -101; -22 the relation has no auto-number field; -10 no such n:m
 * field (or its link table is not open); -2; -110 the link table's link tree
 * or a read lock of the new cursor's read of its first record gives way
 * (error 110; no cursor is made). */
ZEM_EXPORT ZemTableHandle ZemTableCreateRelTable(ZemTableHandle cursor, const char* fieldName);
/* A new cursor on relation h. When h is linked in the link tree built from
 * the cursor's relation: over the records of h that match the cursor's
 * record, in mark order, sorted by the key description sort when it parses
 * (out of memory for the sort: error 99 and the unsorted records). Else over
 * all records of h, in the order of an index with the key sort (an existing
 * one or a temporary one) when it parses. The new cursor stands on its first
 * record; the positions of all relations stay as they were. -101; -17; -2;
 * -110 the read lock of either relation or of a parent between them, or one
 * of the linked read of the cursor's record (linked), a lock of the
 * temporary index's making, a link tree of the two relations or a read lock
 * of the new cursor's read of its first record cannot be had (error 110; no
 * cursor is made). */
ZEM_EXPORT ZemTableHandle ZemTableCreateLinkedTable(ZemTableHandle cursor, ZemRelationHandle h,
                                                    const char* sort);
/* Report bracket: the start saves the positions of all relations and the
 * cursor's relation set and formula relations, sets the relation set to
 * high:low and reads the cursor's record with it; the end puts everything
 * back. Continuous read: the start saves the cursor's position and the
 * primary relation, makes the cursor's relation primary, read-locks its
 * relation, every relation its link tree reaches (the relations its link
 * fields name as they are open now, also those opened after the cursor was
 * made), its formula relations and its relation set (other stations cannot
 * write meanwhile, and their changes are not applied) and marks the engine
 * busy; the end puts back and releases.
 * Brackets share the state stack with ZemPushState and must pair, innermost
 * first. 0; -101; -123 (end) when the top of the state stack is not this
 * cursor's bracket of that kind (nothing is changed); -110 (start of a
 * continuous read) when a read lock cannot be had, and (start of either) when
 * the cursor's link tree gives way (error 110), and (start of a report) when
 * the read of the cursor's record with the new relation set cannot have its
 * read locks (error 110): no bracket begins, nothing stays locked, everything
 * is put back, and the end of that bracket answers -110 (error 110 reported
 * again, nothing changed). */
ZEM_EXPORT int16_t ZemTableStartReport(ZemTableHandle cursor, uint32_t low, uint32_t high);
ZEM_EXPORT int16_t ZemTableEndReport(ZemTableHandle cursor);
ZEM_EXPORT int16_t ZemTableStartContinousRead(ZemTableHandle cursor);
ZEM_EXPORT int16_t ZemTableEndContinousRead(ZemTableHandle cursor);
/* Import, export and replacement -------------------------------------------- */

/* Formats: 0 fields separated by ';', 1 by ',', 2 one field per line and a
 * blank line after every record (any line end between fields; an empty text
 * written as '""'), 3 (export only) by ',' with every field in '"', 4 another
 * table. The cursor's relation
 * must be the primary relation (else -101). condition is a selection (empty:
 * every record); one that does not tokenize answers the tokenizer's negated
 * error. Progress answering 1 stops. */

/* Appends the records of a text file (or, format 4, of the table source opened
 * with password and rights). fieldMap has 1000 entries, entry i the column
 * (table: the source field) that feeds field i, 0 none. headerLine skips the
 * first line; ansi names the file's character set: 0 the OEM code page,
 * ZEM_IMPORT_UTF8 UTF-8 (a byte-order mark at the start is skipped; a
 * character that code page 1252 cannot hold, or a byte that is no UTF-8,
 * becomes '?'), any other value ANSI (code page 1252). A field in '"' may
 * hold separators and line breaks, '""' inside it is one '"'. A file of any
 * size is read to its end. A record that does not parse (a quote not closed
 * before the end of the file, a character other than the separator or a line
 * end after a closing quote, a record, field or line longer than 1 MiB) or
 * that holds a text its field cannot take (a number or a date due) is not
 * imported; the import goes on behind it, keeps the records it read (in a
 * transaction too) and answers the error of the first line it left out: -8
 * a record that does not parse, the field's error for a text (-46 a number,
 * -44 a date; the expression-error text then says "Erfolgreich importiert:
 * n, Feld: text"); ZemGetImportBadLines tells of them. Other answers: 0, or
 * the negated error: -101 the cursor is not valid or its relation not the
 * primary one; a condition's tokenizer error; -30 no append right; -8 format
 * 3 or no format; -1 the file cannot be opened (format 4: the negated error
 * of opening the source, such as -38 a wrong password); -110 a lock that
 * cannot be had (the write lock of a text import, the source's shared lock
 * of a table import, a crossing wait that gave way, or a read lock of a table
 * that the formulas of the new records read); -31 a table import
 * whose table cannot be write-locked; -3 the transaction cannot be begun
 * (nothing imported); -2 a file that cannot be read to its end (the records
 * before stay, in a transaction none) or a source record that cannot be
 * read; -114 stopped through progress; the error of a field other than its
 * text, of an append (-30 a doubled key) or of the condition. These undo the
 * import (the expression-error text as above): in a transaction by its
 * rollback; otherwise a text import removes the records it appended (a
 * removal that fails leaves the rest in) and a table import keeps the
 * records it copied, except after -110. ZemGetImportCounts counts the records
 * that stayed in. A transaction ends with the import whichever way it ends,
 * and the write lock goes with it. Without a transaction a shared table's
 * appends go in batches, each kept whole or not at all by a station killed
 * meanwhile; -3 also when a batch could not be committed (its records undone
 * and not counted). */
ZEM_EXPORT int16_t ZemTableImport(ZemTableHandle cursor, const char* condition, const char* source,
                                  const char* password, int32_t rights, char format,
                                  int16_t* fieldMap, char headerLine, char ansi,
                                  ZemProgressProc progress, char transaction);
/* The counts of the last import of this process (text or table), also of one
 * that failed: the records appended, the records that did not satisfy the
 * condition, and the characters of a UTF-8 file that became '?'. A null
 * pointer is skipped. */
ZEM_EXPORT void ZemGetImportCounts(int32_t* imported, int32_t* refused, int32_t* replaced);
/* The records of the last text import of this process that were not imported
 * (see ZemTableImport): answers how many; firstLine receives the line of the
 * file (from 1, a header line counted) on which the first of them begins, 0
 * for none; reason (at most size characters and a zero) why it was not
 * imported, in the engine's words ("Illegale Zahlenkonstante, Feld: x7").
 * A null pointer is skipped. */
ZEM_EXPORT int32_t ZemGetImportBadLines(int32_t* firstLine, char* reason, int32_t size);
/* Writes the records of the cursor's access order that satisfy the condition:
 * the stored fields with a name, except memo, auto-number and calculated
 * fields, lines ending CR LF, a text that holds the separator, a '"' or a line
 * break enclosed in '"' with each '"' inside doubled (format 3: every text
 * enclosed so); headerLine writes the names first; ansi 0
 * converts to the OEM code page. Format 4 makes a new table of the relation's
 * structure. Returns 0, -3 when the file cannot be written, or the negated
 * error. A stop through progress ends it quietly. */
ZEM_EXPORT int16_t ZemTableExport(ZemTableHandle cursor, const char* condition,
                                  const char* fileName, char format, char ansi, char headerLine,
                                  ZemProgressProc progress);
/* The records the last export of this process wrote (text or table file),
 * also of one that failed or was stopped: those written before. */
ZEM_EXPORT int32_t ZemGetExportCount(void);
/* Checks an assignment list ("field := expression, ...") on the cursor's own
 * relation: 0, or the negated error (-87 for a list that reaches other
 * relations; -110 when the cursor's link tree gives way). */
ZEM_EXPORT int16_t ZemTableCheckReplacement(ZemTableHandle cursor, const char* assignments);
/* Applies the assignment list to every record of the access order that
 * satisfies the condition. Returns the number of records changed, -101, -44
 * for a condition that does not compile, -7 for assignments that do not,
 * -110 the write lock cannot be had, -3 the transaction cannot be begun
 * (nothing changed). A stop through progress, a record that cannot be read
 * or an assignment that fails (one whose link text's look-up gives way too:
 * error 110, that record unchanged) ends the walk: without a transaction the
 * changes made before stay and the answer is their count; in a transaction they are
 * rolled back and the transaction ends (its write lock goes), and the answer
 * is 0 after a stop through progress, else the negated error (-2 a record
 * that cannot be read, an assignment's error such as -30 a doubled key).
 * Without a transaction a shared table's changes go in batches, each kept
 * whole or not at all by a station killed meanwhile; a batch that cannot be
 * committed is undone (error 3) and not counted. */
ZEM_EXPORT int32_t ZemTableReplace(ZemTableHandle cursor, const char* condition,
                                   const char* assignments, ZemProgressProc progress,
                                   char transaction);
/* In the order of an index that allows doubled keys: marks every record whose
 * key equals the one before it (the cursor's marks are replaced). Returns the
 * number marked; 0 with nothing changed for any other access order. */
ZEM_EXPORT int32_t ZemTableMarkDoubles(ZemTableHandle cursor, ZemProgressProc progress);

/* Login, network parameters and monitor -------------------------------------- */

/* Claims the engine for owner (any nonzero number; 0 claims nothing and
 * succeeds): 0, or -1 while another nonzero owner holds it. */
ZEM_EXPORT int16_t ZemLogin(int32_t owner);
/* Releases the engine when owner holds it; otherwise nothing happens. */
ZEM_EXPORT void ZemLogout(int32_t owner);

/* Fills params with the defaults: "AUTO", a per-user work directory, a fresh
 * random nonzero station id, "Undefined", no read-only paths. Returns the
 * station id. */
ZEM_EXPORT int32_t ZemGetDefaultNetParams(ZemNetParams* params);
/* Hands the parameters to the multi-user layer; the work directory is created
 * when missing and ends with '/'. On shared tables a lock or region request
 * waits while other stations hold what it asks for. A station holding a table
 * lock that makes no engine call renews no alive counter: each station
 * waiting for that lock counts it down (10 x the registered stations) by one
 * per pause that ran out from its 11th pause on (a pause 0.2 to 0.7 s, then
 * with another 0.5 s), so after about 20 to 35 seconds silent (two or three
 * stations) the holder is taken for hung and removed, and its release answers
 * error 108; a waiting upgrade (a shared holder asking for the write lock)
 * pauses without the 0.5 s, about 13 to 19 seconds, and a region wait counts
 * from its first pause, about 9 to 14 seconds. A waiting write request makes
 * other stations' new shared requests on that table stand back for that
 * wait, 2 s at most from a station's first request that found it. Of a loop
 * of waits exactly one station answers error 110. A work runs from a
 * station's first lock to letting go of its last: the rest of a work that
 * gave way gives way again in every loop; from its next work on the station
 * has its turn (another of the loop gives way; of those that gave way, the
 * first) until a work of it in which it waited, holding a lock, for another
 * station until it was granted ends without giving way. */
ZEM_EXPORT void ZemSetNetParams(const ZemNetParams* params);

/* The lock message: a wait for another station's table lock that goes on
 * past its 11th pause (some 3 to 8 seconds) calls proc at each further pause
 * with "NAME ist momentan gesperrt.\r\nSperre durch USER (ALIVE).\r\nBitte
 * warten..." (the user of the station last seen holding a lock), then waits
 * another 0.5 s through Idle. A PollBreak answering 1 after a pause ends the
 * wait without the lock (error 110). A wait that called proc calls it with ""
 * when it ends. Null: no message (the default). */
typedef void (*ZemLockMessageProc)(const char* text);
ZEM_EXPORT void ZemSetLockMessageProc(ZemLockMessageProc proc);

/* For the cursor's relation: three counters of the multi-user layer (stations,
 * waiting writers, the relation's lock state; each may be null) and one line
 * per registered station into text (at most maxLen characters and a zero):
 * number, tab, user name ('*' after this station's), tab, state; lines end in
 * CR LF. A relation not opened shared gives counters 0 and "Read only" or
 * "Exklusiv". Returns 0 or -101. */
ZEM_EXPORT int16_t ZemGetNetMonitorInfo(ZemTableHandle cursor, int16_t* a, int16_t* b, int16_t* c,
                                        char* text, int32_t maxLen);

/* Whether another station edits the record (number) of the cursor's relation
 * as its station file says: 1, and user gets that station's user name (at
 * most maxLen characters and a zero); 0 when none does, the relation is not
 * shared or its station file cannot be asked (user ""); -101. */
ZEM_EXPORT int16_t ZemTableRecordEditor(ZemTableHandle cursor, int32_t record, char* user,
                                        int32_t maxLen);

/* 1 once after another station deleted the record the cursor stood on and
 * the cursor was moved off it (onto the record it stands on now), which the
 * host has then been told: edits and deletes act on the record the cursor
 * stands on from then on; 0 otherwise; -101. */
ZEM_EXPORT int16_t ZemTableRecordGone(ZemTableHandle cursor);

/* Adds relation and its parents up the link chain (up to the cursor's own
 * relation) to the cursor's embedded relations; nothing for a bad handle. */
ZEM_EXPORT void ZemTableRegisterEmbeddedRltn(ZemTableHandle cursor, ZemRelationHandle relation);

/* A protected section: the start saves the primary relation, the linked-read
 * state and every open relation's state; the end restores them. Sections nest
 * and pair on one cursor. 0, -101, or (end) -123 when the top of the state
 * stack is not this section's; nothing is then restored. */
ZEM_EXPORT int16_t ZemTableStartProtected(ZemTableHandle cursor);
ZEM_EXPORT int16_t ZemTableEndProtected(ZemTableHandle cursor);

/* 1 when the cursor is not editing, or its record buffer differs from the
 * record as it was when editing began; 0 otherwise; -101. */
ZEM_EXPORT int16_t ZemTableIsDirtyRecord(ZemTableHandle cursor);

/* The directory in front of relative program names (at most 255 characters). */
ZEM_EXPORT void ZemSetProjectDir(const char* path);

/* ZemStopSend flushes pending modification notices to other stations and then
 * holds them back; ZemContSend sends them again. */
ZEM_EXPORT void ZemStopSend(void);
ZEM_EXPORT void ZemContSend(void);

/* Lets long operations be broken off by the user (low byte nonzero). */
ZEM_EXPORT void ZemEnableBreak(int32_t on);

/* Waiting, keys and clipboard ---------------------------------------------------
 * What the engine asks of its host while it waits or polls, called on the
 * caller's thread. ZemSetIdleProcs copies the record; a null record or member
 * installs the default of that member.
 * - Idle(ms): every wait that lets the host work (lock waits, pauses) calls it
 *   in steps of at most ms milliseconds; it should return after about ms.
 *   Default: sleeps ms.
 * - PollBreak(): 1 when the user asked to break off (Ctrl+U). Default 0.
 * - NextKey(keys): takes one pending key whose code is among keys (any key
 *   when keys is empty) and returns its code, else 0. Default 0.
 * - GetClipboardText(buffer, size): copies the clipboard's text (CP1252) into
 *   buffer (at most size characters and a zero) and returns the text's full
 *   length, so the engine may ask again with a larger buffer.
 *   SetClipboardText(text) replaces it. Default: a clipboard in memory.
 * - ApplicationActive(): 1 while the host's window is the active one.
 *   Default 1. */
typedef void (*ZemIdleProc)(int32_t milliseconds);
typedef uint8_t (*ZemPollBreakProc)(void);
typedef int16_t (*ZemNextKeyProc)(const char* keys);
typedef int32_t (*ZemGetClipboardTextProc)(char* buffer, int32_t size);
typedef void (*ZemSetClipboardTextProc)(const char* text);
typedef uint8_t (*ZemApplicationActiveProc)(void);
typedef struct ZemIdleProcs {
  ZemIdleProc Idle;
  ZemPollBreakProc PollBreak;
  ZemNextKeyProc NextKey;
  ZemGetClipboardTextProc GetClipboardText;
  ZemSetClipboardTextProc SetClipboardText;
  ZemApplicationActiveProc ApplicationActive;
} ZemIdleProcs;

ZEM_EXPORT void ZemSetIdleProcs(const ZemIdleProcs* procs);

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
 * The request's parameters from "QUERY_STRING" (read through GetEnvVar with a
 * buffer of 1 MiB: longer queries are cut there) and, when "CONTENT_LENGTH" is
 * a number above 0, a POST body of that many bytes on standard input (at most
 * 16 MiB; a larger body is not read). Names compare case-insensitively; a
 * name keeps its first value. Values of "TEXT*" parameters and values of more
 * than 255 characters are also kept in full (up to 65534) under the
 * parameter's name as named RAM texts, unless a program keeps a named RAM
 * text of that name (which a request never replaces) or all named slots are
 * taken. */

/* Frees the parameters and the named RAM texts they made, then reads them
 * anew. */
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

/* Marks, search and find ----------------------------------------------------
 * A cursor keeps a list of marked records (in the order marked); the mark
 * order of ZemTableSetAccess walks them. Selections are conditions of the
 * expression language over the cursor's relation and its linked relations
 * (at most 255 characters); a record satisfies one when some combination of
 * its linked records does. A progress procedure may be null; it may call the
 * engine back. */

/* Walks the cursor's access order from its first record (the cursor does not
 * move) and counts the records that satisfy the selection; operation 1 marks
 * each (once), 2 toggles its mark, 3 removes it, any other only counts.
 * Returns the count, -7 for a selection that does not tokenize or check
 * (ZemGetLastErrorPos tells where), -110 when a read lock of the walk cannot
 * be had (error 110; no record is counted and the marks stay as they were),
 * -101. A stop asked by progress ends the walk with the count so far. */
ZEM_EXPORT int32_t ZemTableMark(ZemTableHandle cursor, const char* selection, int16_t operation,
                                ZemProgressProc progress);
/* Marks the current record, or unmarks it when it was marked: 0 or -101. */
ZEM_EXPORT int16_t ZemTableToggleMark(ZemTableHandle cursor);
/* Removes every mark: 0 or -101. */
ZEM_EXPORT int16_t ZemTableUnmark(ZemTableHandle cursor);
/* 1 when the record (-1: the current one) is marked; 0 otherwise and for a bad
 * cursor. */
ZEM_EXPORT uint8_t ZemTableIsMarked(ZemTableHandle cursor, int32_t record);
/* The number of marks, or -101. */
ZEM_EXPORT int32_t ZemTableGetNumMarks(ZemTableHandle cursor);
/* Sorts the marks (in mark order: the marks walked) by the key the description
 * gives (an index description of the cursor's relation, e.g. "Name,-Betrag").
 * 0; 98 the description does not parse; 99 not enough memory; 110 the read
 * lock of the relation cannot be had (error 110); after 98, 99 and 110 the
 * marks stay as they were; -101. */
ZEM_EXPORT int16_t ZemTableSortMarkedRecs(ZemTableHandle cursor, const char* description);

/* Searches the access order from its first record for a record that
 * satisfies the selection, which the cursor keeps for ZemTableSearchContinue.
 * Found: the cursor stands on it and the answer is its number. 0 when none
 * does or progress stopped the search (the cursor stays where it was); -7 for
 * a bad selection; -110 when a read lock of the search cannot be had (error
 * 110; nothing is searched and the cursor stays); -101. The cursor's relation
 * stays the primary relation. */
ZEM_EXPORT int32_t ZemTableSearch(ZemTableHandle cursor, const char* selection,
                                  ZemProgressProc progress);
/* After ZemTableSearch: moves one record on and searches from there with the
 * kept selection. After ZemTableFindRec: the record whose key follows the key
 * of the cursor's current record in the find's index. Answers the record
 * found (the cursor stands on it), -11 none (the cursor stays), -19 nothing to
 * continue, -110 a read lock of the search (after ZemTableFindRec: of a step
 * of the index or of the linked read of the record found) could not be had
 * (error 110; the cursor stays), -101. */
ZEM_EXPORT int32_t ZemTableSearchContinue(ZemTableHandle cursor, ZemProgressProc progress);
/* Finds the first key at or after the key text (values separated by commas,
 * missing parts lowest) in the index of that name (any letter case; in mark
 * order only keys of marked records). Returns its record number; *exact (may
 * be null) gets 1 when the key equals the text's, else 0. The cursor does not
 * move (an index-only relation: it does). -11 no such key, -16 no index of
 * that name, -110 the read lock, the index's open or the look-up of a linked
 * key part's ID text cannot have its lock (error 110; nothing is sought),
 * -101. */
ZEM_EXPORT int32_t ZemTableFindRec(ZemTableHandle cursor, const char* indexName,
                                   const char* keyText, int8_t* exact);
/* As ZemRltnGetName for the cursor's relation; -101. */
ZEM_EXPORT int16_t ZemTableGetRltnName(ZemTableHandle cursor, char* dest, int16_t maxLen,
                                       int8_t withExtension);
/* The file-format version of the cursor's relation, or -101. */
ZEM_EXPORT int16_t ZemTableGetRltnVersion(ZemTableHandle cursor);
/* Replaces text (its first 10 characters are kept; the buffer holds at least
 * 11 bytes) by the form in which table files store their password; applying
 * it twice gives the text back. It obscures a password, it does not protect
 * it. A null text does nothing. */
ZEM_EXPORT void ZemScrambleString(char* text);

/* Expressions, selections and macros -----------------------------------------
 * Token code is a length byte followed by at most 255 code bytes; a code
 * buffer holds 256 bytes. Code is valid while the same relations are open in
 * the same order. The cursor argument names the cursor whose relation the
 * text is written against; 0 names none (ZemSolve and ZemExecMacro: the
 * cursor of ZemSetPrimaryTable); any other handle that names no cursor
 * answers -101. Texts are read up to 255 characters. Positive answers of the
 * tokenizing exports are 1-based error positions in the text; the message is
 * then ZemGetLastError's and the text ZemGetLastErrorPos's. Every export here
 * whose cursor's link tree gives way (error 110: the lock of a static link's
 * temporary index cannot be had) answers -110, tokenizes and runs nothing
 * (an empty code). */

/* Tokenizes the text and evaluates it once in check mode. 0 valid, > 0 the
 * position of a syntax error, -error for an error found by the check. */
ZEM_EXPORT int16_t ZemCheckExpression(ZemTableHandle cursor, const char* text);

/* Tokenizes the text (blanks trimmed; a lone name is first tried as a field
 * name, "$name"): *kind (may be null) gets 1 for a single field of a
 * relation, 2 for a field reached over links, 3 anything else; *relations
 * (may be null) the set of relations the expression reads (bit n for relation
 * n). 0 or the error position (kind 3, no relations); -110. */
ZEM_EXPORT int16_t ZemAnalizeExpression(ZemTableHandle cursor, const char* text, int16_t* kind,
                                        int64_t* relations);

/* Tokenizes the text into code (256 bytes; empty after an error). 0, the
 * error position or -110. */
ZEM_EXPORT int16_t ZemTokenize(ZemTableHandle cursor, uint8_t* code, const char* text);

/* Evaluates the code's expressions (separated by ";") on the cursor's record
 * with its relation primary and copies the last value as text into dest (at
 * most maxLen characters and a zero): numbers with the given decimals (at most
 * 11) and the engine's decimal character. A code of the three bytes
 * {relation, int16 field} names one field: of the cursor's relation it is read
 * from the cursor's record directly. Assignments write into the relations'
 * record buffers, which come back as they were afterwards; relations the run
 * opened are closed again. 0, -error (dest untouched) or -101. */
ZEM_EXPORT int16_t ZemSolve(ZemTableHandle cursor, char* dest, const uint8_t* code, int16_t maxLen,
                            int32_t decimals);

/* Runs macro code (expressions and host commands separated by ";") as
 * ZemSolve does; a number result is written with a "," before its decimals, a
 * run without a value gives an empty text. Cursor 0 while no cursor is
 * current runs the code without a cursor (host commands, variables). An
 * exception in the run (a full
 * parameter stack, a host procedure's failure) answers -123 with its message
 * as the text of ZemGetLastErrorPos. */
ZEM_EXPORT int16_t ZemExecMacro(ZemTableHandle cursor, char* dest, const uint8_t* code,
                                int16_t maxLen, int32_t decimals);

/* Tokenizes a condition into code (256 bytes) and probes it without reading
 * records. 0, the error position, or -error of the probe. */
ZEM_EXPORT int16_t ZemTokenizeSelection(ZemTableHandle cursor, uint8_t* code, const char* text);

/* Tests the cursor's current record (with its linked records) against the
 * condition. 0 when the record satisfies it; otherwise at least 1 (the
 * position of the linked relation that failed it); -error, or -101. The
 * caller's code is not changed. */
ZEM_EXPORT int16_t ZemEvalSelection(ZemTableHandle cursor, const uint8_t* code);

/* Checks a static link text without keeping it: 0 or -error. */
ZEM_EXPORT int16_t ZemCheckStaticLink(const char* text);

/* Checks an index description for the relation without building anything:
 * 0, the position of an error in an expression part, -error, or -17. */
ZEM_EXPORT int16_t ZemCheckIndexDescription(ZemRelationHandle relation, const char* text);

/* Checks an output format: text constants, fields and parenthesised
 * expressions, each with up to two ":n" widths. 0 or -error (45 for anything
 * else). */
ZEM_EXPORT int16_t ZemCheckFormat(const char* text);
/* The interpreter's error-check flag: 1 while a program or job runs with the
 * dot code EC set (failing assignments answer 0), else 0. */
ZEM_EXPORT uint8_t ZemGetErrorCheck(void);

/* Report variables and statistics ------------------------------------------
 * A report brackets its run with ZemStartReport and ZemEndReport (the same as
 * ZemStartVarSection and ZemEndVarSection): the variables defined in between
 * are dropped at the end and the variables of before come back. Every start
 * must be matched by an end; an end without a start does nothing. */
ZEM_EXPORT void ZemStartVarSection(void);
ZEM_EXPORT void ZemEndVarSection(void);
ZEM_EXPORT void ZemStartReport(void);
ZEM_EXPORT void ZemEndReport(void);

/* Declares a variable in the current section: type 'R' a number, 'S' a text,
 * any other letter a variable without a kind. Returns 0 or -error (for
 * example -71 for a name declared already in the section). */
ZEM_EXPORT int16_t ZemDefineNewVar(const char* name, char type);

/* Evaluates the expression and assigns its value, with its kind, to the
 * variable. Returns 0, -1 when no variable has that name (nothing is
 * evaluated), or -error of the expression or the assignment. */
ZEM_EXPORT int16_t ZemSetVar(const char* name, const char* expression);

/* Assigns the text (at most 255 characters) to the variable as a text value,
 * exactly as it is: nothing of it is evaluated, so quotes and the language's
 * separators stay part of the value. Returns 0, -1 when no variable has that
 * name, or -error of the assignment. */
ZEM_EXPORT int16_t ZemSetVarText(const char* name, const char* value);

/* The page number (the system variable "Seite"): set it, or add 1 to it. */
ZEM_EXPORT void ZemVarsSetPageNo(int32_t n);
ZEM_EXPORT void ZemVarsIncPageNo(void);

/* Statistic functions (Sum, Max, Min, Count, Mean, ZSum, ZCount) over every
 * relation: the reset clears those of the group level (0: all of them); the
 * update adds the current records to each. */
ZEM_EXPORT void ZemVarsResetStatFuncs(int32_t level);
ZEM_EXPORT void ZemVarsUpdateStatFuncs(void);

/* Relation and index information ---------------------------------------------
 * ZemRltnGetInfo fills the record (sizes from the files as they are now); for
 * a relation handle that names no open relation the record is zeroed.
 * ZemIndexGetInfo zeroes the record, then fills it for the open index whose
 * file name (as the relation lists it, at most 44 characters, case-sensitive)
 * is indexName; the built-in orders ("Nummer", "Markierung"), unknown names,
 * indexes that are not open and bad handles leave it zero. */
ZEM_EXPORT void ZemRltnGetInfo(ZemRelationHandle relation, ZemRltnInfo* info);
ZEM_EXPORT void ZemIndexGetInfo(ZemRelationHandle relation, const char* indexName,
                                ZemIndexInfo* info);

/* Built-in names ------------------------------------------------------------
 * The expression language's built-in names, German and English, by group: 0
 * operators and special words, 200 to 209 the built-in function groups. */

/* The number of names of the group (both languages); 0 for an unknown group. */
ZEM_EXPORT int16_t ZemGetFunctionCount(int16_t group);

/* Copies the n-th name (from 1, in the table's order) of the group into buffer
 * (at most maxLen characters and a zero) and sets *language (may be null) to 1
 * German or 2 English. Past the end: an empty text and language 0. Returns the
 * length of the name, 0 past the end. */
ZEM_EXPORT int16_t ZemGetFunctionName(int16_t group, int16_t n, char* buffer, int16_t maxLen,
                                      int16_t* language);

/* Describes a built-in or star-function name (any case): *kind (may be null)
 * gets 1 function for any expression, 2 operator or special word, 3 routine for
 * programs and jobs; the German description goes into description (at most
 * descLen characters and a zero), the signature into signature (at most sigLen
 * characters and a zero): the result letter and the parameter letters
 * separated by blanks (R number, S text, T relation, A array variable, M memo
 * field, B blob field, F field, X no result; optional parameters in brackets).
 * *hasSignature (may be null) gets 1 when there is one, else 0. Returns 0, or
 * -203 when the name or its description is unknown (nothing is written). */
ZEM_EXPORT int16_t ZemGetFunctionDescription(const char* name, int16_t* kind, char* description,
                                             int16_t descLen, char* signature, int16_t sigLen,
                                             uint8_t* hasSignature);

/* Host procedures -----------------------------------------------------------
 * The engine draws, prints, plays sounds, asks for error texts and talks to a
 * CGI caller only through these procedures, called synchronously on the
 * caller's thread in the middle of a job or macro run; a procedure may call
 * exports that start no other job (ZemBreakExecution). Each setter takes its
 * group's procedures in the order of its record and may be called at any time;
 * a null procedure installs the engine's own for that member. Page positions
 * and sizes are in the host's page units; texts are zero-terminated CP1252 and
 * valid only during the call. */

/* Print-job and page brackets.
 * BeginPrinting: once per job run before its code runs; negative = do not run.
 * BeginPage: when a job page begins (result ignored).
 * EndPage(state): state 0 more pages follow, 1 last page, -n ended with
 *   engine error n, -1 broken off; a negative result breaks the job off.
 * EndPrinting: after the run, when BeginPrinting was not negative.
 * Defaults: 0 results, EndPrinting does nothing. */
typedef int16_t (*ZemBeginPrintingProc)(void);
typedef int16_t (*ZemBeginPageProc)(void);
typedef int16_t (*ZemEndPageProc)(int16_t state);
typedef void (*ZemEndPrintingProc)(void);
typedef struct ZemPrintCtlProcs {
  ZemBeginPrintingProc BeginPrinting;
  ZemBeginPageProc BeginPage;
  ZemEndPageProc EndPage;
  ZemEndPrintingProc EndPrinting;
} ZemPrintCtlProcs;

/* Page geometry, text and lines.
 * GetPageSize(width, height): once per run on the first page; default 10000
 *   by 10000.
 * PrintXY(x, y, text): one piece of a job text line.
 * GetCharCell: accepted by the setter and never called.
 * GetTextSize(text, width, height): measures a text (result ignored).
 * MoveTo, LineTo: start and end of a ruled line.
 * Without a host, PrintXY, MoveTo and LineTo do nothing and GetTextSize
 * measures 100 by 200 units per character. */
typedef void (*ZemGetPageSizeProc)(int16_t* width, int16_t* height);
typedef void (*ZemPrintXYProc)(int16_t x, int16_t y, const char* text);
typedef void (*ZemGetCharCellProc)(int16_t* width, int16_t* height);
typedef int16_t (*ZemGetTextSizeProc)(const char* text, int16_t* width, int16_t* height);
typedef void (*ZemMoveToProc)(int16_t x, int16_t y);
typedef void (*ZemLineToProc)(int16_t x, int16_t y);
typedef struct ZemPrintProcs {
  ZemGetPageSizeProc GetPageSize;
  ZemPrintXYProc PrintXY;
  ZemGetTextSizeProc GetTextSize;
  ZemMoveToProc MoveTo;
  ZemLineToProc LineTo;
} ZemPrintProcs;

/* Fonts. SetBoldFace, SetItalic(1 on, 0 off): do nothing without a host.
 * SetFont(face, size in points, italic, bold, underline): result ignored;
 * default returns 0. */
typedef void (*ZemSetFaceProc)(uint8_t on);
typedef int16_t (*ZemSetFontProc)(const char* face, int16_t size, uint8_t italic, uint8_t bold,
                                  uint8_t underline);
typedef struct ZemFontProcs {
  ZemSetFaceProc SetBoldFace;
  ZemSetFaceProc SetItalic;
  ZemSetFontProc SetFont;
} ZemFontProcs;

/* Pictures and sounds of blob fields, handed over as a temporary cursor and
 * the field's name. DrawBlobXY: 0 drawn, -1 not drawn. PlaySound: the macro
 * function's result. Defaults return 0. */
typedef int16_t (*ZemDrawBlobXYProc)(ZemTableHandle cursor, const char* field, int16_t x, int16_t y,
                                     int16_t width, int16_t height);
typedef int16_t (*ZemPlaySoundProc)(ZemTableHandle cursor, const char* field);
typedef struct ZemOutputProcs {
  ZemDrawBlobXYProc DrawBlobXY;
  ZemPlaySoundProc PlaySound;
} ZemOutputProcs;

/* Host objects and host error texts.
 * GetObjectTable(object id): the cursor behind a host object, 0 none (the
 *   engine then uses its current cursor); 0 without a host.
 * GetUserErrMsg(-code, buffer, size): the text of a host error code (engine
 *   errors 1000 and up) into buffer (at most size characters and a zero; the
 *   engine passes 255). */
typedef ZemTableHandle (*ZemGetObjectTableProc)(int16_t objectId);
typedef int16_t (*ZemGetUserErrMsgProc)(int16_t code, char* buffer, int32_t size);
typedef struct ZemInfoProcs {
  ZemGetObjectTableProc GetObjectTable;
  ZemGetUserErrMsgProc GetUserErrMsg;
} ZemInfoProcs;

/* CGI environment, input and output. Defaults use the process environment,
 * standard input and standard output (flushed).
 * GetEnvVar(name, buffer, size): copies the value into buffer (at most size
 *   characters and a zero; a longer value is cut) and answers a number above
 *   0 (its length up to 32767), or 0 or less when the variable is missing.
 * WriteOutput(text), ReadInput(buffer, count): results ignored. */
typedef int16_t (*ZemGetEnvVarProc)(const char* name, char* buffer, int32_t size);
typedef int16_t (*ZemWriteOutputProc)(const char* text);
typedef int16_t (*ZemReadInputProc)(char* buffer, int16_t count);
typedef struct ZemCgiProcs {
  ZemGetEnvVarProc GetEnvVar;
  ZemWriteOutputProc WriteOutput;
  ZemReadInputProc ReadInput;
} ZemCgiProcs;

ZEM_EXPORT void ZemSetPrintCtlProcs(ZemBeginPrintingProc beginPrinting, ZemBeginPageProc beginPage,
                                    ZemEndPageProc endPage, ZemEndPrintingProc endPrinting);
/* getCharCell is accepted and dropped. */
ZEM_EXPORT void ZemSetPrintProcs(ZemGetPageSizeProc getPageSize, ZemPrintXYProc printXY,
                                 ZemGetCharCellProc getCharCell, ZemGetTextSizeProc getTextSize,
                                 ZemMoveToProc moveTo, ZemLineToProc lineTo);
ZEM_EXPORT void ZemSetFontProcs(ZemSetFaceProc setBoldFace, ZemSetFaceProc setItalic,
                                ZemSetFontProc setFont);
ZEM_EXPORT void ZemSetOutputProcs(ZemDrawBlobXYProc drawBlobXY, ZemPlaySoundProc playSound);
ZEM_EXPORT void ZemSetInfoProcs(ZemGetObjectTableProc getObjectTable,
                                ZemGetUserErrMsgProc getUserErrMsg);
ZEM_EXPORT void ZemSetCGIProcs(ZemGetEnvVarProc getEnvVar, ZemWriteOutputProc writeOutput,
                               ZemReadInputProc readInput);

/* The last compiler error: the first error of the last compile, check or
 * module parse. Returns 0 and writes nothing when there was none. Otherwise
 * copies the source name (at most maximum characters and a zero) into buffer,
 * sets *line (from 1) and *column (either may be null) and returns the engine
 * error number as a positive number (300 after ZemBreakExecution). */
ZEM_EXPORT int16_t ZemGetCompilerError(int16_t* line, int16_t* column, char* buffer,
                                       int16_t maximum);

/* Programs and jobs ---------------------------------------------------------
 * Macro-language programs and database jobs are compiled into compiled files
 * (".PRG" for programs, ".DBJ" for jobs), loaded, queried, run and unloaded.
 * Loads nest: every load puts the loaded program aside and the matching unload
 * takes it back exactly; loads and unloads pair like brackets. Results are 0
 * or a negative engine error. Path texts are used up to 255 characters. */

/* Loads a compiled file: 0, -2 (missing, unreadable, too large or corrupt:
 * every part of the file is checked before it can run), -29 (wrong version) or
 * -99. A failed load leaves the loaded program as it was; the last error names
 * the path. */
ZEM_EXPORT int16_t ZemLoadProgram(const char* path);
/* Removes the program loaded last (nothing when none is). */
ZEM_EXPORT void ZemUnloadProgram(void);

/* Compiles a source file into its compiled file beside it: a ".JOB" or ".TXT"
 * source (any case) gives NAME.DBJ, any other NAME.PRG (the name upper-cased,
 * the directory as given). relation (1 to the number of open relations) is
 * primary during the compile, 0 none. Returns 0, -3 (source unreadable:
 * compiler error 2; target not written: compiler error 3) or minus the
 * compile error (ZemGetCompilerError); -110 when the link tree of the
 * relation, or of one a line makes primary, gives way (error 110: the lock of
 * a static link's temporary index cannot be had; the compile ends). A failed compile leaves
 * an earlier compiled file as it was. The loaded program stays loaded. */
ZEM_EXPORT int16_t ZemRltnCompileProgram(ZemRelationHandle relation, const char* path);
/* Compiles module text (CR LF lines) as a program without writing anything;
 * errors name directory + "CurrentModule". Returns 0 or minus the first
 * error (-110 as for ZemRltnCompileProgram). */
ZEM_EXPORT int16_t ZemRltnCheckModule(ZemRelationHandle relation, const char* module,
                                      const char* directory);

/* The procedures of the program loaded last (not those of its modules).
 * ZemGetProcInfo copies the name of the index-th (from 1; empty past the last)
 * and returns 0, or -43 for an index below 1 or above the number of entries of
 * the program's variable table (the buffer is unchanged). ZemGetProcParams
 * copies its parameter letters: 'A' array, 's'/'r' text/number by reference,
 * 'S'/'R' by value, '?' other; empty when there is no such procedure. */
ZEM_EXPORT int16_t ZemGetNumProcs(void);
ZEM_EXPORT int16_t ZemGetProcInfo(int16_t index, char* buffer, int16_t maximum);
ZEM_EXPORT void ZemGetProcParams(int16_t index, char* buffer, int16_t maximum);

/* Runs a job for a cursor: a path ending in ".DBJ" (any case) is loaded and
 * run, any other (".JOB", ".TXT") is compiled in memory and run, nothing is
 * written. Marks of the cursor are the job's record set. textFlag goes to the
 * line reader (it matters for the RAM text "RAMTEXT"); output names a text
 * file that receives the job's lines (created or overwritten), empty for the
 * host's print procedures; dosText is kept for the run. Returns 0, -101 (bad
 * cursor), -37 (empty path or missing source), -3 (output file not made;
 * nothing runs), the load, compile or run error negated (-110 too when the
 * cursor's link tree gives way: nothing runs; and when a read lock of a walk
 * over the records or their linked records gives way: the job stops there,
 * a line of a sub-list fails); 0 when the host's BeginPrinting refused
 * (nothing runs). */
ZEM_EXPORT int16_t ZemExecuteJob(ZemTableHandle cursor, const char* path, uint8_t textFlag,
                                 const char* output, uint8_t dosText);

/* Stops the running job or program before its next statement: last error
 * -300, compiler error 300. Meant for host procedures called during a run. */
ZEM_EXPORT void ZemBreakExecution(void);

/* The 68 statement keywords (sorted; German and English) and the 33 dot codes
 * of jobs. ZemGetCommand copies keyword index (1 to 68; an empty text
 * outside); ZemGetDotCmd copies the two letters of dot code index (an index
 * below 1 gives the first, past 33 an empty text), at most maximum letters. */
ZEM_EXPORT int16_t ZemGetCountCommands(void);
ZEM_EXPORT void ZemGetCommand(int16_t index, char* buffer, int16_t maximum);
ZEM_EXPORT int16_t ZemGetCountDotCmds(void);
ZEM_EXPORT void ZemGetDotCmd(int16_t index, char* buffer, int16_t maximum);

/* Kept for hosts that call them: they do nothing and return -1, -1 and 0. */
ZEM_EXPORT int16_t ZemGetProgramPath(char* buffer, int16_t maximum);
ZEM_EXPORT int16_t ZemIncrementModuleLevel(void);
ZEM_EXPORT int16_t ZemExecProc(const char* procedure);

/* Module editing ------------------------------------------------------------
 * A host edits macro-language modules (".MOD" sources: procedures, USES and
 * INCLUDE lines, comments, constants, dot commands) as structures: the engine
 * parses a source into a module and keeps it under a handle 1 to 127 until
 * ZemModDelete (modules still held when the engine goes are freed). Edits
 * change only the module until ZemModGetText or ZemModWriteToFile writes it
 * out as source text with CR LF line ends. Names and procedure names are
 * texts of at most 255 characters (longer ones are cut), compared without
 * regard to case; a null text counts as empty.
 * Results of the family: -41 no module of that handle; -40 no procedure of
 * that name; -42 the new name is used already; -43 the name is no valid
 * procedure name (1 to 40 characters: a letter, umlaut or "\xDF" first, then
 * those, digits, "_" or "-"; no module keyword such as USES or ENDPROC); -3 a
 * procedure of that name exists; -14 the text or file cannot be opened, read
 * or created; -2 all 127 handles are taken. An exception inside the engine
 * answers -99 (out of memory) or -123. */

/* Parses a module from source text (zero-terminated, CR LF line ends) or from
 * an existing file. Returns its handle, or -14 (also for a null text), -2, or
 * -41 when the source does not parse: the parse error is then the last error
 * and the compiler error (ZemGetCompilerError: line and column from 1). Every
 * create clears the compiler error first. */
ZEM_EXPORT ZemModuleHandle ZemModCreate(const char* text);
ZEM_EXPORT ZemModuleHandle ZemModCreateFromFile(const char* path);

/* Frees the module and its handle. Returns 0 or -41. */
ZEM_EXPORT int16_t ZemModDelete(ZemModuleHandle handle);

/* Returns the length of the module's source text (or -41) and copies the
 * text into buffer (at most maximum characters and a zero; a null buffer
 * gets nothing, so a first call may ask for the length). */
ZEM_EXPORT int32_t ZemModGetText(ZemModuleHandle handle, char* buffer, int32_t maximum);

/* Writes the module's source text into a file created or emptied. Returns 0,
 * -41 (the file is not touched) or -14. */
ZEM_EXPORT int16_t ZemModWriteToFile(ZemModuleHandle handle, const char* path);

/* Appends an empty procedure of that name (a "PROCEDURE name;" line and an
 * "ENDPROC;" line), two blank lines after the module's last element. Returns
 * 0, -41, -43 or -3. */
ZEM_EXPORT int16_t ZemModAddProcedure(ZemModuleHandle handle, const char* name);

/* name holds a wanted procedure name. The first of name, name_1 .. name_99
 * that no procedure has is copied back into name (at most maximum characters
 * and a zero) and the result is 0; -1 leaves name unchanged when that name is
 * longer than maximum or all are taken; -41. */
ZEM_EXPORT int16_t ZemModCreateUniqueProcName(ZemModuleHandle handle, char* name, int32_t maximum);

/* Removes the first procedure of that name (a comment before it stays); an
 * unknown name is no error. Returns 0 or -41. */
ZEM_EXPORT int16_t ZemModDeleteProcedure(ZemModuleHandle handle, const char* name);

/* Renames a procedure. Checked in this order: -41, -40 (old name unknown),
 * -43 (new name), -42 (new name used, also by the procedure itself in other
 * letter case); else 0. */
ZEM_EXPORT int16_t ZemModRenameProcedure(ZemModuleHandle handle, const char* oldName,
                                         const char* newName);

/* Copies the procedure's body, its lines verbatim each with its CR LF, into
 * buffer (at most maximum characters and a zero). Returns 0, -40 or -41. */
ZEM_EXPORT int16_t ZemModGetProcBody(ZemModuleHandle handle, const char* name, char* buffer,
                                     int32_t maximum);

/* Replaces the procedure's body; CR LF is appended to a body of fewer than
 * two characters or one that does not end in a line feed. Returns 0, -40 or
 * -41. */
ZEM_EXPORT int16_t ZemModSetProcBody(ZemModuleHandle handle, const char* name, const char* body);

/* Copies the comment directly before the procedure (its lines joined without
 * separators; empty when there is none or the name is unknown) into buffer
 * (at most maximum characters and a zero). Returns 0 or -41. */
ZEM_EXPORT int16_t ZemModGetProcComment(ZemModuleHandle handle, const char* name, char* buffer,
                                        int32_t maximum);

/* Replaces or creates the comment before the procedure (lines separated by
 * CR LF); an empty comment removes it; an unknown name changes nothing.
 * Returns 0 or -41. */
ZEM_EXPORT int16_t ZemModSetProcComment(ZemModuleHandle handle, const char* name,
                                        const char* comment);

/* Lists, in module order and separated by ",", the names of the procedures
 * without parameters in buffer (at most maximum characters and a zero; only
 * whole names, up to the first that does not fit). filter is not used.
 * Returns the number of names listed, or -41. */
ZEM_EXPORT int16_t ZemModFindFittingProcedures(ZemModuleHandle handle, const char* filter,
                                               char* buffer, int32_t maximum);

/* The same for the module names of every USES and INCLUDE line, in the order
 * written. */
ZEM_EXPORT int16_t ZemModGetUsedModuleNames(ZemModuleHandle handle, char* buffer, int32_t maximum);

/* Field values -------------------------------------------------------------
 * A field argument is the field's name (at most 40 characters) or its visible
 * ordinal as text. The read exports marked "linked" also take a field of
 * another relation written as an expression that names just that field
 * ("ORT.Name"); it is read from that relation's current record. Visible fields
 * are the named stored fields and the n:m fields, counted from 1. */

/* The field's display text from the cursor's record (linked): yes/no as
 * "Ja"/"Nein", dates and times in the current formats, an empty number as
 * blanks. 0; -7 unknown field; -101. */
ZEM_EXPORT int16_t ZemTableGetStr(ZemTableHandle cursor, const char* field, char* dest,
                                  int16_t maxLen);
/* The same from the record as it was when the edit began; a link field gives
 * the link text of the record it named then. Fields of the cursor's relation
 * only: 0; -10 unknown field; -110 the read lock of the link text's look-up
 * could not be had (error 110; dest empty); -101. */
ZEM_EXPORT int16_t ZemTableGetPrevStr(ZemTableHandle cursor, const char* field, char* dest,
                                      int16_t maxLen);
/* Parses text (at most 255 characters) into the field of the cursor's record,
 * then runs the relation's formulas on it (for a stored record while the
 * cursor edits, else for a new record). 0; -7 unknown field or a text the
 * field does not take (the formulas still run); -110 the field took the text
 * but the formulas did not complete: a read lock of the tables they read, or
 * a lock of a link text's look-up that a formula stores into a link field,
 * could not be had (error 110; nothing of the record is stored); -101. */
ZEM_EXPORT int16_t ZemTableSetStr(ZemTableHandle cursor, const char* field, const char* text);
/* A number field's value (linked): 1 when the field may be empty and is, 0
 * otherwise; -23 not a number field; -7 unknown field; -101. */
ZEM_EXPORT int16_t ZemTableGetReal(ZemTableHandle cursor, const char* field, double* value);

/* Record images: record-size bytes as stored. GetRecord copies the record of
 * the last operation on the cursor's relation; SetRecord copies image into
 * the cursor's record and runs the formulas as ZemTableSetStr. 0; -110 as
 * for ZemTableSetStr (the image is copied); -101. */
ZEM_EXPORT int16_t ZemTableGetRecord(ZemTableHandle cursor, void* image);
ZEM_EXPORT int16_t ZemTableSetRecord(ZemTableHandle cursor, const void* image);
/* Field number field (not an ordinal) of image (null: the relation's record)
 * by mode: 1 an int32 into value, 2 a double, 3 the display text zero-
 * terminated (at most maxLen - 1 characters), 4 the display text as a length
 * byte and characters (at most maxLen bytes in all). length (may be null)
 * receives the text's length in modes 3 and 4, else 0. 0; -203 mode not 1 to
 * 4, or a string or n:m field in modes 1 and 2; -10 no such field; -101. */
ZEM_EXPORT int16_t ZemTableGetRecordField(ZemTableHandle cursor, const void* image, int32_t field,
                                          int16_t mode, void* value, int32_t maxLen,
                                          int32_t* length);
/* Stores a raw field value (the stored form; a double for numbers) into the
 * caller's image at the field of the visible ordinal; an empty flag is
 * cleared. 0; -10 ordinal out of range; -101. */
ZEM_EXPORT int16_t ZemTableSetField(ZemTableHandle cursor, int16_t ordinal, void* image,
                                    const void* value);
/* Sets (or, with an empty text, removes) the formula of a stored field; the
 * formula (at most 255 characters) is tried once on the cursor's record. The
 * change lasts until the cursor is deleted. 0; -10 unknown field; -23 field
 * not stored; -n the formula's engine error n (-110 when the cursor's link
 * tree gives way: the formula is neither tokenized nor tried); -101. */
ZEM_EXPORT int16_t ZemTableSetFormula(ZemTableHandle cursor, const char* field, const char* formula,
                                      int8_t newRecordsOnly);
/* Describes the field of the visible ordinal as ZemRltnCreate takes it: a
 * character field as a string of size 1, an auto number with 1 at offset 558,
 * enumeration values with "_" for blanks, a range as low CR LF high. 0; -10
 * ordinal out of range; -101. */
ZEM_EXPORT int16_t ZemTableGetFieldSpec(ZemTableHandle cursor, int16_t ordinal, ZemFieldSpec* spec);
/* The number of visible fields; -101. */
ZEM_EXPORT int16_t ZemTableGetNumFields(ZemTableHandle cursor);
/* The visible ordinal of a field; 0 when unknown or when the name has a ".";
 * -101. */
ZEM_EXPORT int16_t ZemTableGetFieldNo(ZemTableHandle cursor, const char* name);
/* The record size in bytes; -101. */
ZEM_EXPORT int16_t ZemTableGetRecordSize(ZemTableHandle cursor);
/* In mark order the number of records in the cursor's order, else the
 * relation's record count (1 for an index-only relation); -101. */
ZEM_EXPORT int32_t ZemTableRecordCount(ZemTableHandle cursor);
/* The relation's record count (1 for an index-only relation); -17. */
ZEM_EXPORT int32_t ZemRltnRecordCount(ZemRelationHandle h);
/* The text of a browser column for the cursor's record. column is token code
 * (a length byte, then the codes) of a column "$n", a field name reached over
 * links, or "(expression)", each optionally with ":width:decimals". dest
 * receives at most maxLen characters and a zero (empty for an unusable
 * column or cursor). 0; -110 with dest empty: a lock the text needs (the
 * link text of a link field, an expression's read) could not be had (error
 * 110). */
ZEM_EXPORT int16_t ZemTableGetBrowserCol(ZemTableHandle cursor, const char* column, char* dest,
                                         int16_t maxLen);
/* The ID key's field values of the cursor's record, joined by ", ". 0; -101;
 * -110 with dest empty: the ID key's index was not open and its open could
 * not have its lock (error 110). */
ZEM_EXPORT int16_t ZemTableGetIdInfo(ZemTableHandle cursor, char* dest, int16_t maxLen);
/* The ID key text of the record a link field names (empty for 0). 0; -7
 * unknown field or not a link field; -110 the read lock of the look-up could
 * not be had (error 110; dest empty); -101. */
ZEM_EXPORT int16_t ZemTableGetLinkInfo(ZemTableHandle cursor, const char* field, char* dest,
                                       int16_t maxLen);
/* The auto number of the cursor's record, 0 without an auto-number field;
 * -101. */
ZEM_EXPORT int32_t ZemTableGetAutoNo(ZemTableHandle cursor);
/* The auto number of the one record whose ID key equals the key text (values
 * separated by commas); 0 when none or several match or the relation has no
 * auto number; -22 the ID index is not usable; -110 the read lock, or that of
 * the ID index's open or of the look-up of a linked key part's ID text,
 * cannot be had (error 110); -17. */
ZEM_EXPORT int32_t ZemRltnGetAutoNo(ZemRelationHandle h, const char* key);

/* Memo and blob transfer ---------------------------------------------------
 * A host moves a memo text or a blob in blocks of its own size: begin on a
 * cursor and a field, blocks, end on the cursor and the field again. The
 * field is written as an expression; "A_B-" stands for "A.B". A memo field
 * named "RAMTEXT" stands for the engine's RAM text. The block calls work on
 * the transfer of their kind begun last. The end of a write puts the new
 * block number into the cursor's record (for a field of a linked relation:
 * into that relation's record); the record is written when the host confirms
 * its edit or append, and only then is the old text freed (a cancel frees the
 * new one). Begin and end answer -7 (not a field), -23 (not a memo or blob
 * field) or -101 besides what is listed. */

/* The memo's size in bytes (a line end counting as CR LF, a wrapped line end
 * as one blank); -1 block number out of range; -110 the region lock of the
 * memo and blob files cannot be had (nothing is read). */
ZEM_EXPORT int32_t ZemTableInitGetMemo(ZemTableHandle cursor, const char* field);
/* Copies the next at most size bytes; the count, 0 at the end. */
ZEM_EXPORT int16_t ZemTableGetMemoBlock(char* buffer, int16_t size);
ZEM_EXPORT void ZemTableDoneGetMemo(void);
/* Begins writing the field's memo: 0; -25 the memo cannot be written. While a
 * memo is written, ZemTableIsDirty answers 0 and ZemRegisterModifications
 * does nothing. */
ZEM_EXPORT int16_t ZemTableInitPutMemo(ZemTableHandle cursor, const char* field);
/* Adds text (lines longer than 70 characters are broken at a blank); 0. */
ZEM_EXPORT int16_t ZemTablePutMemoBlock(const char* text, int16_t size);
/* Ends the write: 0; -25 no write begun or the memo could not be written (the
 * field keeps its text); -110 the region lock cannot be had (nothing is
 * written, the field keeps its text). */
ZEM_EXPORT int16_t ZemTableDonePutMemo(ZemTableHandle cursor, const char* field);
/* The blob's length in bytes. From begin to end the relation's region lock for
 * memo and blob files is held, so other stations wait; -110 when it cannot be
 * had (nothing is read). */
ZEM_EXPORT int32_t ZemTableInitGetBlob(ZemTableHandle cursor, const char* field);
/* Copies the next at most size bytes; the count. */
ZEM_EXPORT int16_t ZemTableGetBlobBlock(char* buffer, int16_t size);
ZEM_EXPORT void ZemTableDoneGetBlob(void);
/* Begins a blob of total bytes: 0; -25 the blob cannot be written (the lock
 * is released again); -110 the lock cannot be had (no write begins). */
ZEM_EXPORT int16_t ZemTableInitPutBlob(ZemTableHandle cursor, const char* field, int32_t total);
/* Appends bytes; 0. */
ZEM_EXPORT int16_t ZemTablePutBlobBlock(const char* data, int16_t size);
/* Ends the write: 0; -25 no write begun, or the blob could not be written
 * (fewer bytes than announced, a file error: the field keeps its blob). A
 * failed resolution discards the written blob. The lock is released. */
ZEM_EXPORT int16_t ZemTableDonePutBlob(ZemTableHandle cursor, const char* field);
/* Navigation and record editing ------------------------------------------------
 * A cursor walks its access order: record numbers (within its key range),
 * its access marks, or an index (within its key range). Every move reads the
 * record with the matching records of the cursor's relation set and link set;
 * the link state is 1 when every one of them had a match, 0 when one had none
 * or the cursor has no record. Other cursors and stations stay consistent: a
 * cursor whose record another cursor or station changed re-reads it and is
 * reported once by ZemTableIsDirty. A read whose link tree gives way (the lock
 * of a static link's temporary index cannot be had) is a read lock that
 * cannot be had: -110, the cursor where it was. */

/* The first / last record of the access order: the link state; -201 when the
 * order holds no record; -11 when reading it failed; -110 when a read lock
 * cannot be had (error 110; the cursor stays where it was); -101. */
ZEM_EXPORT int32_t ZemTableFirst(ZemTableHandle cursor);
ZEM_EXPORT int32_t ZemTableLast(ZemTableHandle cursor);
/* n records forward (n > 0) or back; n = 0 reads the record again. The link
 * state; -11 when the end of the order came first (the cursor stands on the
 * last record reached); -201 when reading failed; -110 when a read lock cannot
 * be had (error 110; the cursor stays where it was); -101. */
ZEM_EXPORT int32_t ZemTableMoveBy(ZemTableHandle cursor, int32_t n);
/* To the next (direction > 0) or previous record of the order that is among
 * the cursor's marks: the link state; -11 when there is none (the cursor stays
 * where it was); -110 when a read lock cannot be had (error 110; the cursor
 * stays where it was); -101. */
ZEM_EXPORT int32_t ZemTableGotoMark(ZemTableHandle cursor, int32_t direction);
/* To record n (lowered to the record count): n; -11 for 0, for a record not
 * among the access marks in mark order, or when reading failed; -110 when a
 * read lock cannot be had (error 110; the cursor stays where it was); -101. */
ZEM_EXPORT int32_t ZemTableSetRecNo(ZemTableHandle cursor, int32_t n);
/* The current record number, 0 when the relation is empty; -101. */
ZEM_EXPORT int32_t ZemTableGetRecNo(ZemTableHandle cursor);
/* The next combination of matching linked records of the last linked read,
 * looked for from position backwards (0: from the last), read under the read
 * locks of the relations that read reached: 1 when one was read, else 0 (also
 * for a bad cursor); -110 when a read lock cannot be had (error 110; nothing
 * read, the relations stay on their combination). */
ZEM_EXPORT int16_t ZemTableReadNextLinked(ZemTableHandle cursor, int16_t position);

/* Appends begin a new record in the cursor's buffer (no record number yet,
 * the next auto number given, the formulas for new records evaluated): empty
 * (through the master cursor when the cursor has one); a copy of the current
 * record with copies of its memos and pictures (-11 without a current
 * record); empty with the ID-key fields from keyText (values separated by
 * ","); empty with the link-key fields from the master cursor's record (-16,
 * error 16, nothing begun when master's relation is not the parent). 0;
 * -110 (error 110) when the auto number's region, a read lock of the tables
 * the formulas read, (with keyText) the look-up of a linked key part's ID
 * text or (through a master cursor) the lock of a static link's temporary
 * index in the master's link tree cannot be had: nothing begun; -101. */
ZEM_EXPORT int16_t ZemTableAppend(ZemTableHandle cursor);
ZEM_EXPORT int16_t ZemTableAppendDuplicate(ZemTableHandle cursor);
ZEM_EXPORT int16_t ZemTableAppendWithIDInfo(ZemTableHandle cursor, const char* keyText);
ZEM_EXPORT int16_t ZemTableAppendLinked(ZemTableHandle cursor, ZemTableHandle master);
/* Writes the new record: 0 (the cursor stands on it); -33 the record is empty
 * (the append is cancelled); -26 duplicate key (error 30); -25 another write
 * error (its error, e.g. 36 without the append right); -101. When the table's
 * write lock is busy the record is queued in the cursor (after the duplicate
 * test that other stations' shared locks allow) and written by the next
 * confirm, ZemRegisterModifications, the cursor's deletion or the close of
 * its relation (ZemRltnClose, ZemRltnCloseAll); the cursor goes back to the
 * record it stood on and the answer is 0. A queued record lives in the host's
 * process until it is written: if the process ends first, it is lost. A
 * queued record that later fails sets the cursor's dirty flag and leaves its
 * error as the last error (the deletion and the close answer it). Without an
 * append in progress nothing happens (0). */
ZEM_EXPORT int16_t ZemTableAppendConfirm(ZemTableHandle cursor);
/* Drops the new record, gives back its auto number when no other was given
 * since and frees its memos and pictures; the cursor goes back to the record
 * it stood on. 0 or -101. */
ZEM_EXPORT int16_t ZemTableAppendCancel(ZemTableHandle cursor);

/* Begins (or nests) an edit of the current record: 0; -1 when another cursor
 * or station edits it (error 105); -110 when the station file cannot be asked
 * (error 110; no edit begins); -101. */
ZEM_EXPORT int16_t ZemTableEdit(ZemTableHandle cursor);
/* While editing: takes the write lock without waiting and holds it until the
 * edit ends: 0; -31 when busy (the cursor is counted as a waiting writer). */
ZEM_EXPORT int16_t ZemTableStartCommit(ZemTableHandle cursor);
/* Writes the edited record: 0; -38 nothing changed, no current record, not
 * editing, or no edit right (the edit ends; without the right the buffer goes
 * back to the record as stored and error 36 is set); -26 duplicate key (error
 * 30); -25 another write error, among them error 19 when another station
 * deleted the record (the cursor was moved off it; nothing is written); -31
 * the write lock is busy; -101. After -26, -25 and -31 the edit goes on. */
ZEM_EXPORT int16_t ZemTableEditConfirm(ZemTableHandle cursor);
/* Ends an edit level with the record as it was before the edit. 0; -101. */
ZEM_EXPORT int16_t ZemTableEditCancel(ZemTableHandle cursor);

/* Deletes the current record (the last record takes its number): 0 the
 * cursor stands on the record that followed; 1 the deleted record was the
 * last of the order; -31 the write lock is busy or the record is edited
 * elsewhere; -5 the delete failed (no current record, no delete right: error
 * 36; another station deleted the record and the cursor was moved off it
 * since the host last read or moved it: error 19, nothing is deleted and the
 * cursor stays where it was moved); -101. */
ZEM_EXPORT int16_t ZemTableDeleteRecord(ZemTableHandle cursor);
/* Deletes every marked record (the access marks in mark order); progress (may
 * be null) gets (done, total) about every 1 % and stops the deleting with 1.
 * With useTransaction the deletes are undone when one fails or progress
 * stops them, and the transaction ends either way (its write lock goes).
 * 0 (also after a stop through progress), or the negated error of the delete
 * that failed; -19 index-only relation; -31 write lock busy; -101; with
 * useTransaction the negated status when the transaction cannot be begun.
 * Without useTransaction a shared table's deletes go in batches, each kept
 * whole or not at all by a station killed meanwhile; -3 a batch that could
 * not be committed (its deletes undone). */
ZEM_EXPORT int16_t ZemTableDeleteMarkedRecs(ZemTableHandle cursor, ZemProgressProc progress,
                                            int8_t useTransaction);
/* 1 once after another cursor or station changed what the cursor reads; 0
 * otherwise, while it edits or appends, while the engine is busy or waits
 * for a lock, and (with the foreground-only option) while the host is not
 * the active application; -101. */
ZEM_EXPORT int16_t ZemTableIsDirty(ZemTableHandle cursor);

/* Exports kept for old hosts: each does nothing and returns 0. */
ZEM_EXPORT int16_t ZemTableCalcFileSet(ZemTableHandle cursor, int32_t a, int32_t b, int32_t c);
ZEM_EXPORT int16_t ZemTableGetFormat(ZemTableHandle cursor, char* dest, int16_t maxLen);
ZEM_EXPORT int16_t ZemTableSetFormat(ZemTableHandle cursor, const char* format);
ZEM_EXPORT int16_t ZemTableGetMaxStrLen(ZemTableHandle cursor, int16_t field);
ZEM_EXPORT int16_t ZemTableGetLine(ZemTableHandle cursor, char* dest, int16_t maxLen);
ZEM_EXPORT int16_t ZemTableIsInvalidStr(ZemTableHandle cursor, int16_t field, const char* text);

#ifdef __cplusplus
}
#endif

#endif /* ZEMCORE_H */
