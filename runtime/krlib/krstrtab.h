// The string table: the program's texts (CP1252) by resource id, compiled from
// one source file into the program. A "module" is a string table; start-up
// records the program's own as the default module of the string class.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvn {

struct StringTableEntry {
  uint32_t id;
  uint32_t length;
  const char* text;  // CP1252, zero-terminated
};

// Entries sorted by id.
struct StringTable {
  const StringTableEntry* entries;
  size_t count;
};

// The table compiled into this program.
const StringTable* ProgramStringTable();

// The module that string-table loads use when the caller names none
// (null until start-up sets it).
void SetDefaultStringModule(const StringTable* module);
const StringTable* DefaultStringModule();

// The entry's text or null when the id does not exist.
const StringTableEntry* FindTableString(const StringTable* module, uint32_t id);

// Copies at most n characters of entry id into buffer (n + 1 bytes) and answers
// the number copied; an id that does not exist gives "" and 0.
int LoadTableString(const StringTable* module, uint32_t id, char* buffer, int n);

}  // namespace cvn
