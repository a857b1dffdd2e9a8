// Services of the export layer that the macro language's built-ins and the
// job printer reach through procedure variables: they work on cursors and
// host objects, which only the export layer knows. The export layer fills
// them when the engine starts; until then they are null and the callers stop
// with a clear error.
#pragma once

#include <cstdint>

#include "engine/base/marklist.h"
#include "engine/base/shortstr.h"

namespace zem {

struct CursorServices {
  // A new cursor on the relation holding a copy of the relation's current
  // record; its handle, or <= 0 (-17 bad relation, -2 all cursors in use).
  int (*createCursorOnCurrentRecord)(int relation) = nullptr;
  // A new cursor on the relation that takes over the relation's state (key
  // area, record buffer, current record), as the host's drawing of a blob
  // field reads it; its handle, or <= 0.
  int (*createCursorWithRelationState)(int relation) = nullptr;
  // Deletes a cursor: 0 or -101.
  int16_t (*deleteCursor)(int cursor) = nullptr;
  // Every cursor of the relation loses its marks, access marks, current
  // record and record contents (after the relation was emptied).
  void (*resetRelationCursors)(int relation) = nullptr;
  // The marks of a host object's cursor (object 0 or an object without a
  // cursor of its own: the current cursor): their count, -1 without a cursor;
  // whether a record (0: the current one) is marked (0 without a cursor); the
  // marks replaced by, or copied into, an array of count numbers (0 ends the
  // list given; unused places are 0). The setters answer 0.
  int32_t (*hostObjectMarkCount)(int16_t object) = nullptr;
  int16_t (*hostObjectIsMarked)(int16_t object, int32_t record) = nullptr;
  int16_t (*hostObjectSetMarks)(int16_t object, const double* numbers, int16_t count) = nullptr;
  int16_t (*hostObjectGetMarks)(int16_t object, double* numbers, int16_t count) = nullptr;
  // Of the newest cursor (highest handle) on the relation: its record
  // number, or in mark order the 1-based place of its record among its
  // access marks (0 when absent); the number of its access marks. -1 when the
  // relation has no cursor.
  int32_t (*relationMarkPosition)(int relation) = nullptr;
  int32_t (*relationAccessMarkCount)(int relation) = nullptr;
  // Sorts a mark list of the relation by a key description: 0, 98 the
  // description does not parse, 99 out of memory.
  int16_t (*sortMarkList)(int relation, const ShortStr& description, TMarkList& marks) = nullptr;
  // Loads a picture or sound file into blob field n of the relation's current
  // record buffer: the bytes loaded, 0 on failure.
  int32_t (*loadFileIntoBlob)(int relation, int16_t field, const ShortStr& path) = nullptr;
};

}  // namespace zem
