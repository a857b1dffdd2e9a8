// CGI parameters and HTML helpers. So far only the HTML form of a character,
// which the RAM-text placeholders of the table side also use.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

struct EngineContext;

// The HTML form of one character (at most 10 characters): "&name;" for the
// characters of the entity table, "&#code;" for any other code of 128 or
// above, the character itself below 128.
ShortStr CharToHtmlEntity(uint8_t c);

// Start-up: installs this unit's procedures for the lower layers.
void InitCgiUnit(EngineContext& c);

}  // namespace zem
