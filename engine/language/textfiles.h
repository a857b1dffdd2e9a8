// The macro language's text files: a small handle-based service behind
// Reset, Rewrite, TAppend, Write, Writeln, Read, ReadLn, EoT and Close and
// the file delete function. Three disk files can be open at a time (handles
// 1 to 3); handle 255 is the RAM text and handle 0 the console (standard
// input and output of the process).
//
// Text files are plain bytes (CP1252) with CR LF line ends; writing a line
// always ends it with CR LF. Reading also takes LF or CR alone as a line end,
// as the engine's other text readers do. The console's bytes pass unchanged,
// as CGI output does.
//
// Results of the operations are I/O results: 0 success, the operating-system
// status of platform/files.h (2 not found, 5 access denied, 32 sharing
// violation, ...) or the runtime's file codes 100 read error, 101 write
// error, 103 file not open, 104 not open for input, 105 not open for output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/shortstr.h"

namespace zem {

inline constexpr int kTextFileSlots = 3;
inline constexpr int kRamTextHandle = 255;
inline constexpr int kConsoleHandle = 0;

// Open modes.
inline constexpr int kTextReset = 1;    // read from the start
inline constexpr int kTextRewrite = 2;  // create or overwrite
inline constexpr int kTextAppend = 9;   // write behind the end

// Operations (the codes of the macro functions).
inline constexpr int kTextWrite = 3;
inline constexpr int kTextWriteLn = 4;
inline constexpr int kTextRead = 5;
inline constexpr int kTextReadLn = 6;
inline constexpr int kTextEof = 7;
inline constexpr int kTextClose = 8;

// I/O results of the runtime's file layer.
inline constexpr int16_t kIoReadError = 100;
inline constexpr int16_t kIoWriteError = 101;
inline constexpr int16_t kIoNotOpen = 103;
inline constexpr int16_t kIoNotForInput = 104;
inline constexpr int16_t kIoNotForOutput = 105;

// An open text file: a descriptor with a read buffer. Writes go straight to
// the file, so a write error is the result of the write that met it.
struct TextFileRec {
  ~TextFileRec();
  std::string path;  // the native path it was opened under
  int fd = -1;
  bool input = false;   // opened by Reset
  int64_t offset = 0;   // file offset of the next read or write
  std::string buffer;   // bytes read ahead of the caller
  size_t bufferAt = 0;  // next unread byte in buffer
};

struct TextFileState {
  std::array<std::unique_ptr<TextFileRec>, kTextFileSlots> slots;
};

void InitTextFileUnit(TextFileState& s);

// Opens a text file (or the RAM text) in a mode and answers its handle:
// 255 for the RAM text, 1 to 3 for a disk file, 0 when nothing was opened.
// error becomes 26 for a name without a file part and 0 when a slot was free
// (whether the open then worked or not: the handle tells); it is left alone
// for the RAM text and when all three slots are taken.
int OpenTextFile(const ShortStr& path, int mode, int16_t& error);

// One operation on a handle. text is written by 3 and 4 and receives what
// 5 and 6 read (at most n, at most 255 characters for 5). Answers the I/O
// result; 7 answers 1 at the end of the text, else 0. Unknown handles and
// free slots answer 18.
int16_t TextFileOperation(int handle, int operation, ShortStr& text, int n);

// Deletes a file; answers the I/O result (0 deleted).
int16_t DeleteTextFile(const ShortStr& path);

// Closes the disk files of all slots (errors ignored); the RAM text stays.
void CloseAllTextFiles();

}  // namespace zem
