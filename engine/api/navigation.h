// Moving cursors and keeping them consistent: a cursor's first and last record
// and its steps through its access order (record numbers within a key range,
// its access marks, an index within a key range; the read with links is
// cursors.h's), and the routines the record layer calls
// after a change (other cursors follow a deleted or moved record and re-read
// what another cursor changed). Also the queue of appends a cursor confirmed
// while its table's write lock was busy.
#pragma once

#include <cstdint>

#include "engine/api/frame.h"

namespace zem {

struct EngineContext;
// Installs the cursor routines into the record layer and the frame.
void InstallNavigation(EngineContext& c);

// The first or last record of the cursor's access order; false at the end
// (empty relation or nothing within the range). In index order the key found
// is left in the cursor's key area.
bool CursorFirstLast(TTableCursor& c, bool first, int32_t& record);
// One step forward or backward; false at the end, the position unchanged.
bool CursorStep(TTableCursor& c, bool forward);

// Record d of relation h was deleted and record n moved into its place:
// cursors on d move on, cursors on n stand on d, every mark list follows.
// elsewhere: another station deleted d; a cursor that stood on d is marked
// (currentGone) so that it deletes or writes nothing it was moved onto.
void AdjustCursorsAfterDelete(int h, int32_t d, int32_t n, bool elsewhere);
// Every cursor other than except that reads relation h is flagged dirty and
// re-reads its current record (unless it is editing).
void RefreshOtherCursors(int h, int except);
// Another cursor of this station edits the current record of relation h.
bool IsEditedElsewhere(int except, int h);

// Takes the write lock (waiting) and appends the queued images in order; an
// image that failed for the lock stays queued. Answers 0 or the first error.
int16_t FlushPendingAppends(int cursor);

}  // namespace zem
