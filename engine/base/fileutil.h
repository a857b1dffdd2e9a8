// File routines of the text helpers that need the operating system or the
// file pool: existence, forced deletion, whole-file transfers and full paths.
// Names are engine names (CP1252, stored Windows forms allowed).
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

// True when the name is a plain file; hidden files (a leading "."), system
// files (devices, pipes, sockets) and directories count as absent.
bool FileExistsStr(const ShortStr& name);

// Makes the file writable, then deletes it; failures are ignored.
void EraseFileForced(const ShortStr& name);

// First makes one handle of the file pool free. Writing creates or empties the
// file and writes size bytes; reading opens it read-only (sharing allowed) and
// reads up to size bytes. Answers 0 or the operating-system status.
int16_t ReadOrWriteWholeFile(const ShortStr& name, bool write, void* buffer, int32_t size);

// The full path of the name, relative to the current directory, with "." and
// ".." components resolved (cut at 255 characters).
void ExpandFileNameStr(const ShortStr& name, ShortStr& out);

}  // namespace zem
