// Start-up of the full-text routines for the macro language's built-ins.
#pragma once

namespace zem {

struct LanguageContext;
// Installs ScanRecs, ScanRec and MarkTable into the built-ins' procedure
// variables, and the table clearing and the project directory into the
// full-text unit's.
void InstallFullTextBuiltins(LanguageContext& c);

}  // namespace zem
