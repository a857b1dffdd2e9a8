// The cursor services lent to the macro language and the job printer (see
// engine/language/cursorsvc.h for what each does).
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

struct EngineContext;
// Fills the procedure variables of the macro language's cursor services.
void InstallCursorServices(EngineContext& c);

int CreateCursorOnCurrentRecord(int r);
void ResetRelationCursors(int r);
int32_t HostObjectMarkCount(int16_t object);
int16_t HostObjectIsMarked(int16_t object, int32_t record);
// Record numbers that are not whole numbers from 1 to 2^31 - 1 are skipped.
int16_t HostObjectSetMarks(int16_t object, const double* numbers, int16_t count);
int16_t HostObjectGetMarks(int16_t object, double* numbers, int16_t count);
int32_t RelationMarkPosition(int r);
int32_t RelationAccessMarkCount(int r);
// The picture or sound kind of a file by its extension (1 BMP/DIB, 2 PCX,
// 3 WAV, 4 WMF, 5 GIF, 6 JPG/JPEG), 0 for any other.
int PictureKindOfPath(const ShortStr& path);
// The blob holds the kind word (kind x 2) and then the file, written in
// blocks of 32767 bytes. Files of 2 GiB or more are refused.
int32_t LoadFileIntoBlob(int r, int16_t field, const ShortStr& path);

}  // namespace zem
