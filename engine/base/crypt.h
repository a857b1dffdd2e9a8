// The block cipher that tables with a file key apply to every block on its
// way to disk. It obscures data; it is no protection against a determined
// reader. Its constants are this engine's own: files enciphered by another
// implementation cannot be read.
#pragma once

#include <cstdint>

namespace zem {

// In place; a count of 0 leaves the buffer unchanged. Key 0 is a valid key
// here: the file pool simply does not call the cipher for it.
void EncipherFileBlock(void* buffer, uint16_t count, uint32_t key);
void DecipherFileBlock(void* buffer, uint16_t count, uint32_t key);

}  // namespace zem
