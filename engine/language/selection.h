// Selections: conditions over the records of the primary relation and its
// linked relations, run on tokenized code with three-valued logic.
//
// Truth values: 0 true, 1 false, 2 undetermined (an error, or a value a probe
// cannot know). Every condition carries a state pair: the state to report when
// it ends false (first byte) and when it ends true (second byte); a state is
// the highest linked-read position of the relations a comparison read.
//
// Skip markers: on its first run an and (',') or or ('\') gets the bytes 252,
// n right behind it, n being the length of its right operand's code, so that
// later runs jump over operands that cannot change the result. The code grows
// by 2 bytes per operator, never beyond 255 bytes; it must therefore live in a
// buffer that may grow to 256 bytes (a ShortStr). Code owned by a host goes
// through EvaluateHostSelection, which runs an engine-owned copy.
//
// Modes: 3 runs (flag: the condition is true); 2 checks (flag: it is not
// false); 0 probes: nothing is read or written, and the comparisons of the
// top-level and chain on a field of the primary relation set a key range on
// its current index, with a quality that the index choice compares.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/base/shortstr.h"

namespace zem {

inline constexpr uint8_t kSelTrue = 0;
inline constexpr uint8_t kSelFalse = 1;
inline constexpr uint8_t kSelUndetermined = 2;
inline constexpr uint8_t kSelProbeMode = 0;
inline constexpr uint8_t kSelCheckMode = 2;
inline constexpr uint8_t kSelRunMode = 3;

struct SelectionState {
  // The selection being run (saved and restored around nested ones).
  ShortStr* code = nullptr;
  int position = 1;
  int depth = 0;
  uint8_t mode = kSelRunMode;
  int16_t error = 0;
  uint8_t baseState = 0;
  // Passing over an operand that does not decide: its comparisons are
  // stepped over by their tokens, nothing of them runs.
  bool passing = false;
  // Probe and index choice.
  bool probe = false;
  bool choiceActive = false;
  uint8_t quality = 0;
  // Engine-owned copies of host code, keyed by the code as handed in.
  std::map<std::string, ShortStr> hostCopies;
};

// A selection decoded once for the record loops of marks, searches and
// scans: comparisons of fields of one relation (=, <>, <, <=, >, >=, "von ...
// bis", and for texts contains and like) with constants, or a field on its
// own, joined by and, or, not and parentheses. The fields are read straight
// from the record image. A run gives what EvaluateSelectionCode gives in run
// mode on that record; code outside the form (other relations, expressions,
// memos, links, in-lists, sounds-like, kinds that do not fit, version-1
// tables) is not decoded, and the loops run it as always.
struct TFastSelectionTest {
  uint8_t op = 0;  // the comparison's token; 139 for a field on its own
  uint8_t type = 0;
  bool text = false;
  bool nullable = false;
  int offset = 0;  // of the field in the record
  int size = 0;    // of its value part
  double low = 0, high = 0;
  ShortStr lowText, highText;  // caret turned
  bool plainText = false;      // lowText is plain (PlainText in selection.cpp)
};

struct TFastSelectionStep {
  uint8_t kind = 0;  // 0 test, 1 not, 2 on false go to, 3 on true go to
  int arg = 0;       // the test, or the step to go to
};

struct TFastSelection {
  std::vector<TFastSelectionTest> tests;
  std::vector<TFastSelectionStep> steps;
};

// Decodes the code (skip markers may be in it) for relation h; false when it
// lies outside the form.
bool CompileFastSelection(const ShortStr& code, int h, TFastSelection& out);
// Whether the record image of the relation satisfies the selection.
bool FastSelectionHolds(const TFastSelection& selection, const uint8_t* record);

// error: 0 or the first error (recorded at the position reached); state: the
// first byte of the final state pair (0 on error).
int16_t EvaluateSelectionCode(ShortStr& code, uint8_t mode, uint8_t& state, bool& flag);
// The same for code in a host's buffer (length byte first, nothing read or
// written past it).
int16_t EvaluateHostSelection(const uint8_t* code, uint8_t mode, uint8_t& state, bool& flag);
// Sets the probe flag (nothing written while it is set), evaluates, clears it.
int16_t ProbeSelectionCode(ShortStr& code, uint8_t mode);
// Picks the index and key range of the primary relation for the selection.
void ChooseIndexForSelection(ShortStr& code, uint8_t& savedIndex, uint8_t& savedMode);
void RestoreAccessAfterIndexChoice(uint8_t savedIndex, uint8_t savedMode);
// Scans the primary relation: result 1 when some record satisfies the
// selection (the relation's statistics follow every such record). Answers the
// record layer's error that ended the scan.
int16_t ScanRelationWithSelection(ShortStr& code, int& result);

}  // namespace zem
