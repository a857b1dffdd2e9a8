// Field values through a cursor: the field named by a host (its name, its
// visible ordinal as text, or a field of a linked relation), the link text
// of a linked record with the relation's cache of them, and the memo and
// blob chains a cursor's transfers put into its record while an edit is
// open.
//
// Chains written during an edit replace the field's block number only in the
// cursor's record buffer. The stored record keeps naming the old chain until
// the edit is confirmed, so the old chain is given up only then; a cancelled
// edit frees the new chains instead. A second transfer into the same field
// frees the chain of the first at once (no stored record names it).
#pragma once

#include <cstdint>

#include "engine/api/frame.h"
#include "engine/base/shortstr.h"

namespace zem {

struct EngineContext;
// Installs the link text of a linked record into the record layer's
// procedure variable (browser columns show it for link fields).
void InstallFieldValueExports(EngineContext& c);

// A field named by a host for cursor c: found in c's relation (by name or
// visible ordinal), or, with linked, a field of another relation written as
// an expression that names just that field.
struct TNamedField {
  int relation = 0;  // 0: not found
  int field = 0;
  bool found() const { return relation != 0; }
};
TNamedField FindNamedField(const TTableCursor& c, const char* text, bool linked);

// The slot of relation h's ID index (the first index).
int IdIndexSlot(const TZemTable& t);
// The key-field values of the ID index for record (a record of h's length),
// joined by ", ".
ShortStr IdKeyTextOf(int h, const uint8_t* record);

// The ID key text of the record of relation r whose auto number is id, from
// r's cache of 50 entries or through its auto-number index. Empty for id 0,
// r 0 or no such record; error 98 and empty when r has no auto number.
// status: 0, or 110 when the look-up's lock gave way (the text is empty and
// stands for nothing).
ShortStr LinkTextOf(int r, int32_t id, int16_t& status);

// A transfer into field n of c's record: the chain the buffer named before
// and the new one. Inside an append the replaced chain belongs to the new
// record alone and is freed at once; otherwise it is remembered until the
// edit ends (an earlier new chain of the same field is freed at once).
void NoteChainReplaced(TTableCursor& c, int n, uint8_t file, int32_t before, int32_t after);
// The edit was stored: the chains the record named before are freed.
void EditChainsStored(TTableCursor& c);
// The edit ended without storing the buffer: the new chains are freed.
void EditChainsDropped(TTableCursor& c);

}  // namespace zem
