// The per-user configuration file of a project (magic "WZEMCF"): the window
// values of every project object, one form list per relation and, per form,
// its browse layout, view and sort order. It lies in the private directory
// under the project file's name with ".CFG".
//
// Layout (little-endian; strings are the stream's u16 count and bytes; an
// empty string ends a section):
//   Width   Field                                     Present
//       7   "WZEMCF" and a zero byte                  always
//       2   version (u16, 12 to 14; written 14)       always
//       4   project window value (int32)              always
//   4 x 2   project window rectangle (int16)          always
//           section 1: object windows                 always
//           section 2: form lists                     version >= 13
//           section 3: form settings                  always
// Section 1 record: full object name ("family.object"), open-at-start
// (byte), window style (int32), x, y, width, height (int16).
// Section 2 record: family name, form-body version (u16: 0 none, else 10 to
// 43), then the family's form list as a sub-form body of that version.
// Section 3 record: full object name, browse layout (read at version 10),
// view (int16), sort order (string, an index name).
#pragma once

#include <cstdint>

namespace cvn {

class TZemProject;

// 0; -1 the file cannot be opened; -4 wrong magic, a version outside 12..14
// or a form-body version outside 10..43; -2 a read error. Values read before
// a failure stay in the project.
int16_t ReadProjectConfiguration(TZemProject* project, const char* path);
// Writes version 14: 0, or -1 when the file cannot be created.
int16_t WriteProjectConfiguration(TZemProject* project, const char* path);

}  // namespace cvn
