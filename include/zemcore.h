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
  int16_t id;             /* command number; its low 8 bits are kept */
  char name[41];          /* at most 40 characters, zero-terminated */
  char paramTypes[21];    /* one letter per parameter ('I', 'R', 'O', 'S'), zero-terminated */
  int16_t requiredCount;  /* how many leading parameters must be given */
  char resultType;        /* 'I', 'R', 'O', 'S', or a blank for none */
} ZemCommandSpec;

/* What GetMemberInfo tells of a member of a host class (packed, 100 bytes). */
typedef struct ZemMemberInfo {
  char name[41];       /* at most 40 characters, zero-terminated */
  uint8_t kind;        /* nonzero: property; 0: method */
  int32_t resultType;  /* 1 number, 2 text, any other value the class id of an object */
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
 * registration; refusals are not reported. Returns 230, the group of host
 * commands. */
ZEM_EXPORT int16_t ZemRegisterCommands(int16_t count, const ZemCommandSpec* records);

/* Installs the host's ExecCommand; null puts back the engine's default. */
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
typedef int16_t (*ZemDrawBlobXYProc)(int8_t cursor, const char* field, int16_t x, int16_t y,
                                     int16_t width, int16_t height);
typedef int16_t (*ZemPlaySoundProc)(int8_t cursor, const char* field);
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
typedef int8_t (*ZemGetObjectTableProc)(int16_t objectId);
typedef int16_t (*ZemGetUserErrMsgProc)(int16_t code, char* buffer, int32_t size);
typedef struct ZemInfoProcs {
  ZemGetObjectTableProc GetObjectTable;
  ZemGetUserErrMsgProc GetUserErrMsg;
} ZemInfoProcs;

/* CGI environment, input and output. Defaults use the process environment
 * (at most 255 characters), standard input and standard output (flushed).
 * GetEnvVar(name, buffer, size): the value's length, 0 or less = missing.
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
typedef int8_t ZemModuleHandle;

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
ZEM_EXPORT int16_t ZemModCreateUniqueProcName(ZemModuleHandle handle, char* name,
                                              int32_t maximum);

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
ZEM_EXPORT int16_t ZemModGetUsedModuleNames(ZemModuleHandle handle, char* buffer,
                                            int32_t maximum);

#ifdef __cplusplus
}
#endif

#endif /* ZEMCORE_H */
