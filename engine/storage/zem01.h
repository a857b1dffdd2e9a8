// Linked reads and saved relation states. A linked read puts every relation
// of a mask on the record that matches its parent's record in the link tree
// (parent, link index and link key of each relation, computed by the link
// tree routines): a join that reads parents before children, looks each child
// up through its link index with the key built from its parent's record and,
// when a required child has no match, backtracks through the earlier
// relations that have further matches. The result is kept in a global
// linked-read state that can be stepped to the next combination of matching
// records. The unit also saves and restores the positions of relations on the
// state stack around nested work.
//
// Linked-read state, 128 bytes, saved and restored as one block:
// Offset Width Field
//      0     1 active: a linked read is in force
//      1     1 count: number of entries after entry 0
//      2   126 63 entries of {state, relation}: entry 0 is {1, primary};
//              state 1 = the relation stands on a matching record (or counts
//              as matched), 0 = no matching record
#pragma once

#include <array>
#include <cstdint>

#include "engine/storage/zemtable.h"

namespace zem {

struct TLinkedReadEntry {
  uint8_t state = 0;
  uint8_t relation = 0;
};

struct TLinkedReadBlock {
  uint8_t active = 0;
  uint8_t count = 0;
  std::array<TLinkedReadEntry, kMaxRelations + 1> entries{};
};
static_assert(sizeof(TLinkedReadBlock) == 128);

struct LinkedReadState {
  TLinkedReadBlock block;
  // Relations of the last linked read without a matching record.
  TRelationMask noMatch = 0;
  // Relations for which a missing match is accepted (set by the job runtime).
  TRelationMask optional = 0;
  // The holder of relation numbers that was installed before this unit.
  void (*previousSlotClosed)(int h) = nullptr;
};

// Installs this unit's part of the reaction to a closed relation slot.
struct StorageContext;
void InstallLinkedReads(StorageContext& c);

// Linked reads ---------------------------------------------------------------------

// Linked read with h as primary over the relations of mask. Answers 0 or the
// status of reading the primary's record (with readPrimary).
int16_t ReadLinkedRecords(int h, bool readPrimary, TRelationMask mask);
// Advances to the next combination of matching records, trying entries k-1
// down to 1 (LinkedReadPosition(0) steps through every combination).
bool ReadNextLinkedCombination(int k);
// Without an active linked read: 1 for the primary, 2 for any other relation.
// With one: h = 0 gives count + 1; else the entry index + 1 at which h was
// read (the primary is 1), 0 when h was not part of it.
int LinkedReadPosition(int h);
// The open relations of the active linked read (the primary and every
// relation it reached), 0 without one.
TRelationMask LinkedReadRelations();
// The first relation of mask in the order of the linked read (the primary
// without one, or when none is in mask).
int FirstLinkedRelationInSet(TRelationMask mask);
void ResetLinkedRead();
// Ends the linked read when a relation it names is no longer open.
void ValidateLinkedRead();

// Saved relation states (pops in the reverse order of the pushes) --------------------

void PushAllRelationStates();
void PopAllRelationStates();
void PushRelationStatesInSet(TRelationMask mask);
void PopRelationStatesInSet(TRelationMask mask);
// Only the linked-read state (protected sections of the interface).
void SaveLinkedReadState();
void RestoreLinkedReadState();
// Every open relation except h: current record, record buffer, key area,
// link index, link key description and parent; with the primary handle and
// the linked-read state.
void SaveRelationsForReport(int h);
void RestoreRelationsForReport(int h);

// Relation numbers ---------------------------------------------------------------------

// The mask after relation h was closed and the relations after it moved one
// slot down: bit h dropped, the bits above it one lower.
TRelationMask MaskAfterSlotClosed(TRelationMask mask, int h);

}  // namespace zem
