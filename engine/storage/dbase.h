// dBASE conversion: a table written as a dBASE III ".DBF" file (with a DBT
// memo file when it has memo fields), and a dBASE III, dBASE IV or FoxPro
// ".DBF" file (with its DBT or FPT memo file) read into a new table.
//
// .DBF header, 32 bytes, little-endian:
// Offset Width Field
//      0     1 version: 3, or 0x83 with a DBT memo file (read: also 0x8B
//              dBASE IV with memo, 0xF5 FoxPro with memo)
//      1     3 date of last update, year - 1900, month, day (written 90 6 26)
//      4     4 number of records
//      8     2 header length: 32 x fields + 33 (the first record's offset)
//     10     2 record length: 1 + the sum of the field widths
//     12    20 zero, but byte 29 (the language driver) 0x03 = code page 1252
//              when written from a version-2 table; such a file is read as
//              ANSI whatever the OEM flag says
// Then one field descriptor per field, the terminator 0x0D, the records at
// header length + (n - 1) x record length, and one 0x1A at the end. Reading
// takes the descriptors up to the terminator, at most (header length - 32)
// div 32 of them (FoxPro headers hold more after the terminator).
//
// Field descriptor, 32 bytes:
// Offset Width Field
//      0    11 name, at most 10 characters, padded with zero bytes; names
//              that fall together when cut get a number at their end
//     11     1 type letter: C, N, L, D or M (read: also F)
//     12     4 written: the field's offset in the record after the deletion
//              byte; ignored when read
//     16     1 width
//     17     1 decimals
//     18    14 zero
// A record is the deletion byte (written as a blank) and the fields' texts,
// each exactly its width: C left-aligned text, N right-aligned number, L "T"
// or "F", D "yyyymmdd" or blanks, M the memo's first block, right-aligned.
// A number wider than its field is written as '*' over the whole width.
//
// DBT memo file, 512-byte blocks:
// Offset Width Field
//      0     4 block 0: the next free block (little-endian); the rest empty
// A memo fills consecutive blocks from a fresh one: dBASE III: its text,
// ended by 0x1A (the rest of the last block is 0x1A); dBASE IV: an 8-byte
// header (bytes 4-7 the memo's length with this header, little-endian), then
// the text. FPT memo file: the block size big-endian in bytes 6-7 of the
// header; each memo an 8-byte header (bytes 4-7 the text length, big-endian)
// and the text.
//
// Texts in the .DBF and its memos are in the OEM code page (850) when the
// table is a version-1 table (writing) or the OEM flag is given (reading).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/shortstr.h"

namespace zem {

// The caller's progress procedure: (records done, total); answering 1
// cancels the conversion.
using TDBaseProgressProc = int16_t (*)(int32_t done, int32_t total);

// Writes the first fieldCount fields (0 = all) of every record of the table,
// in the relation's current access order, as a dBASE file. The table file
// name gets ".DAT" and the dBASE name ".DBF", whatever extensions they carry.
// Answers 0, or the error (reported): 3 the table cannot be opened or the
// dBASE file not written, 2 a record or memo cannot be read, 114 cancelled.
// A conversion that does not succeed leaves no .DBF or DBT file behind.
int16_t ExportTableToDBase(const ShortStr& tableFile, const ShortStr& dbaseFile,
                           TDBaseProgressProc progress, int fieldCount);

// Creates a new table (version 2) from a dBASE file and its memo file.
// Answers 0, or the error (reported): 22 the table file exists; 1 the dBASE
// file cannot be opened, or has an unknown version or a field type without
// an engine field (both reported as 129, before anything is made); 117 a
// header, descriptor or memo reference that does not describe a readable
// file; 31 the memo file cannot be opened; 3 the table cannot be created or
// written; 2 a record cannot be read; 114 cancelled (the new table's files
// are deleted); or the error of opening the new table. A failure after the
// table was made keeps it with the records converted so far.
int16_t ReadDBaseIntoTable(const ShortStr& dbaseFile, const ShortStr& tableFile,
                           TDBaseProgressProc progress, bool oem);

// The file-name rules: name with its extension replaced; the memo file of a
// .DBF name (its last three characters replaced by "DBT" or "FPT").
ShortStr ReplaceFileExtension(const ShortStr& name, std::string_view ext);
ShortStr DBaseMemoFileName(const ShortStr& dbfName, std::string_view kind);

}  // namespace zem
