// The character rules of object names (forms, reports, modules and the like
// inside a project): a name starts with a letter and goes on with letters,
// digits, '-', '_' and 'ß'. Letters are A-Z, a-z and the umlauts of code
// page 1252 (ä ö ü Ä Ö Ü).
#pragma once

namespace cvn {

// True when c may not stand in an object name.
bool IsNotNameChar(char c);
// True when c is not a letter.
bool IsNotNameLetter(char c);

}  // namespace cvn
