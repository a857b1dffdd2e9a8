// Job sources: what is particular to compiling a database job. Output lines
// (plain, and with inline expressions "$name" and "$(expression)"), "?"
// lines, the conversion of simple tags, dot-code lines and the 33 dot codes
// (applied while compiling and again when the compiled line runs), job fonts,
// the sections of a job with their code offsets, sub levels (SUB ... ENDSUB)
// with their records, SORTBY, and the completion of a job without sections
// into one record loop or a PROLOG.
#pragma once

#include <cstdint>

#include "engine/base/linelist.h"
#include "engine/base/shortstr.h"
#include "engine/language/jobstate.h"
#include "engine/storage/zemtable.h"

namespace zem {

struct LanguageContext;

void InitJobSourceUnit(LanguageContext& c);

// Clears the job header, group value, section offsets and job state as a new
// compilation starts.
void ResetJobState();
// Around a compilation while a program is loaded (pairs nest).
void SaveJobState();
void RestoreJobState();

// Dot codes -------------------------------------------------------------------

// "PA|EC|...|DB|": index 0 to 32, 33 for any other pair.
const char* DotCodeList();
int DotCodeIndex(const ShortStr& pair);
// Applies the dot codes of a line (its text from the first "."); compile is
// the compile pass. first and line place an error for the compiler-error
// record. Answers 0 or the error (82 unknown code, 56 a missing ",").
int16_t ApplyDotLine(const TLineNode* first, const TLineNode* line, const ShortStr& text,
                     bool compile);
// The current value of a dot code for expressions (a leading "." skipped).
int32_t DotCodeValue(const ShortStr& code);

// Fonts ---------------------------------------------------------------------------

// "key = face, size, style": 0 stored, 1 the table is full, 2 no "=".
int DefineFont(const ShortStr& text);
int FindFont(const ShortStr& key);
ShortStr FontKey(int number);
void SelectFont(bool atRunTime, int number);
void FreeFonts();
void DefineDefaultFonts();

// Compile side (the statement compiler reaches these through its procedure variables) --

// Replaces simple tags of a line by inline expressions.
void ConvertTags(ShortStr& line);
// An output line without inline expressions; lineFeed: the source line
// ended with CR LF; intact: the line is the source line as it stands (it may
// then be named by its number instead of copied).
void CompileOutputLine(const ShortStr& line, bool lineFeed, bool intact);
// An output line with "$" expressions.
void CompileInlineLine(ShortStr line, bool lineFeed);
// The blank that joins flowing lines.
void CompileBlankOutput();
void EmitLineFeed(bool lineFeed);
// The job statements: sections, SUB/ENDSUB, SORTBY, FONT, SETFONT, REPORT,
// LETTER, MODULE. keyword is the statement's code.
void CompileJobStatement(uint8_t keyword);
void StartSection(int index);
// The end of a top-level compilation: completes the job's sections.
void CompleteJob();
// The level-0 record after DATA: completed and written into the code.
void CompleteDataLevel();
// The relation of a mask: see the unit.
int SingleRelationOf(TRelationMask mask);

}  // namespace zem
