// The variables of the macro language: declared variables (global, per module
// and per procedure), procedure parameters and locals, constants, expression
// variables (token code evaluated on every read), the statistics variables
// behind Sum, Max, Min, Count, Mean, ZSum and ZCount, and the eight system
// variables. The unit also keeps the table of macro-language procedures and
// the list of module names that qualify names ("Modul.x").
//
// Variable numbers: 1 to 512 address table entries directly; a number with bit
// 15 set is relative to the current procedure frame (entry = (number AND
// 32767) + frame base); 513 to 520 are the system variables. Entry 1 is the
// fixed list head "T-Eingabe", which every section shares.
//
// Sections nest on the engine's state stack (OpenVariableSection /
// CloseVariableSection); procedure frames nest inside a section.
//
// The tokenizer and the evaluator stand above this unit: an expression
// variable's token code and a statistics variable's argument are evaluated,
// and declaration errors are recorded with their text position, through the
// procedure variables of VarsProcedures, which those units install. Until
// they do, evaluating reports error 52 naming the missing evaluator, and a
// declaration error is reported as a plain engine error.
//
// The variable section of a compiled program (little-endian; a text is a
// length byte and its characters):
//
// Width Field
//     2 int16 N: table entries, entry 1 included
//       for each entry 2..N:
//     n   name (text; a statistics variable's name is its key)
//     4   int32 extra A (relation mask, low half)
//     4   int32 extra B (relation mask, high half)
//     1   module (not used by the reader)
//     1   kind
//     1   flags (kVarFlag...)
//    25   array bit set: array descriptor (24 bytes, below) + dimension count
//     n   constant bit set: STRING a text, REAL 8 bytes (double)
//     n   kind 11 named "G_Neu": its token code as a text
//     2 int16 P: procedures
//       for each procedure:
//     n   name
//     1   module
//     4   int32 entry position of its compiled code
//     2   int16 parameter count
//     1   result kind (0 = none)
//         for each parameter:
//     n     name
//     1     kind
//     1     by-reference flag
//     1     array flag
//     8     two int32 extras
//    25     array flag set: descriptor + dimension count
//     1   an empty name (a zero byte) ends the parameter list
//
// Array descriptor (24 bytes):
// Offset Width Field
//      0    20 ten uint16 upper bounds (dimension k runs 0..bound)
//     20     2 element size: 4 STRING, 8 others, 1 (bit) TBITS
//     22     2 total size in bytes (read as unsigned: up to 65535)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/base/bitarray.h"
#include "engine/base/dynstr.h"
#include "engine/base/marklist.h"
#include "engine/base/ramfile.h"
#include "engine/base/shortstr.h"

namespace zem {

// Limits.
inline constexpr int kMaxVariables = 512;
inline constexpr int kMaxProcedures = 512;
inline constexpr int kMaxModuleNames = 32;
inline constexpr int kMaxArrayDimensions = 10;
inline constexpr int32_t kMaxArrayBytes = 65535;

// Variable numbers.
inline constexpr int kRelativeVariableBit = 0x8000;
inline constexpr int kFirstSystemVariable = 513;
inline constexpr int kLastSystemVariable = 520;
inline constexpr int kSysVarError = 513;       // "Fehler"
inline constexpr int kSysVarToday = 514;       // "heute"
inline constexpr int kSysVarNow = 515;         // "jetzt"
inline constexpr int kSysVarLine = 516;        // "Zeile"
inline constexpr int kSysVarPage = 517;        // "Seite"
inline constexpr int kSysVarEnginePath = 518;  // "ZEM-Pfad"
inline constexpr int kSysVarToMargin = 519;    // "ToMargin"
inline constexpr int kSysVarBrowser = 520;     // "SysBrowser"

// Variable kinds (the evaluator's value kinds where they meet).
inline constexpr uint8_t kVarKindNone = 0;  // declared without a kind word
inline constexpr uint8_t kVarKindString = 1;
inline constexpr uint8_t kVarKindSmallInt = 2;  // system variables only
inline constexpr uint8_t kVarKindReal = 3;
inline constexpr uint8_t kVarKindExpression = 11;
inline constexpr uint8_t kVarKindObject = 32;
inline constexpr uint8_t kVarKindBits = 33;
inline constexpr uint8_t kVarKindMarks = 34;
inline constexpr int kFirstHostObjectKind = 1000;

// Flags of a table entry.
inline constexpr uint8_t kVarFlagPlaceholder = 1;  // by-reference parameter: no record of its own
inline constexpr uint8_t kVarFlagArray = 2;
inline constexpr uint8_t kVarFlagOwnsName = 4;
inline constexpr uint8_t kVarFlagStatistics = 8;
inline constexpr uint8_t kVarFlagConstant = 16;

// Statistics built-in codes (first byte of a statistics variable's key).
inline constexpr uint8_t kStatSum = 240;
inline constexpr uint8_t kStatMax = 241;
inline constexpr uint8_t kStatMin = 242;
inline constexpr uint8_t kStatCount = 243;
inline constexpr uint8_t kStatMean = 244;
inline constexpr uint8_t kStatZSum = 245;
inline constexpr uint8_t kStatZCount = 246;

struct TArrayDescriptor {
  uint16_t bounds[kMaxArrayDimensions] = {};
  uint16_t elementSize = 0;
  uint16_t totalSize = 0;  // stored as int16; unsigned here so 32768..65535 work
};
static_assert(sizeof(TArrayDescriptor) == 24);

// A value as it goes into and out of a variable.
struct TVarValue {
  int32_t kind = 0;  // 1, 3, 11 (text holds token code), 32 or >= 1000, 33, 34, ...
  double number = 0;
  ShortStr text;
  TBitArray* bits = nullptr;   // kind 33: the variable's own bit array
  TMarkList* marks = nullptr;  // kind 34: the variable's own mark list
  uint8_t readFlags = 0;       // what the evaluator reports of an expression variable's read
};

struct TVariable {
  ShortStr name;
  int32_t extraA = 0;  // arrays: unused; statistics and expression variables: mask low half
  int32_t extraB = 0;  // mask high half
  uint8_t module = 0;
  uint8_t kind = 0;
  // The value by kind.
  double number = 0;           // 3, 32 and any other numeric kind
  int16_t smallInt = 0;        // 2
  PShortStr text = nullptr;    // 1 and 11 (token code); null = empty
  TBitArray bits;              // 33, scalar
  TMarkList* marks = nullptr;  // 34
  // Arrays.
  TArrayDescriptor descriptor;
  uint8_t dimensions = 0;
  uint8_t* storage = nullptr;  // numbers, bits; STRING arrays: PShortStr slots
  int32_t elementCount = 0;
  // Statistics variables.
  double statSum = 0;
  double statCount = 0;
  uint8_t hasValue = 0;
};

struct TVarEntry {
  TVariable* var = nullptr;  // a placeholder entry borrows the argument's record
  uint8_t flags = 0;
};

struct TParameter {
  ShortStr name;
  uint8_t kind = 0;
  uint8_t byReference = 0;
  uint8_t isArray = 0;
  int32_t extraA = 0;
  int32_t extraB = 0;
  std::vector<int16_t> instances;  // variable numbers created by active calls
  TArrayDescriptor descriptor;
  uint8_t dimensions = 0;
};

struct TProcedure {
  ShortStr name;
  uint8_t module = 0;
  int32_t entry = 0;
  uint8_t resultKind = 0;
  std::vector<TParameter> parameters;
};

using TProcedureTable = std::vector<TProcedure>;  // procedure p at index p - 1
using TModuleList = std::vector<ShortStr>;

// Procedures of the units above (tokenizer, evaluator).
struct VarsProcedures {
  // Evaluates token code from position 1 in the mode; 0 or an engine error
  // (-1 for an undetermined value in check mode).
  int16_t (*evaluateCode)(const ShortStr& code, int mode, TVarValue& out) = nullptr;
  // Checks code as a key or formula run takes it: one expression (a ";" may
  // end it), evaluated in check mode as a stored expression; 0, -1 for an
  // undetermined value, or the engine error.
  int16_t (*checkStoredCode)(const ShortStr& code, TVarValue& out) = nullptr;
  // Records an expression error at a 1-based text position and reports it.
  void (*expressionError)(int16_t code, int position, const ShortStr& text) = nullptr;
};

// A procedure frame as saved by BeginProcedureFrame.
struct TVarFrame {
  int16_t frameBase = 0;
  int16_t scopeTop = 0;
  int16_t count = 0;
};

struct VarsState {
  std::array<TVarEntry, kMaxVariables + 1> entries{};  // 1..count
  int16_t count = 0;
  int16_t frameBase = 0;  // the local-variable base
  int16_t scopeTop = 0;   // 0: lookup starts at the last entry
  uint8_t currentModule = 1;
  TProcedureTable* procedures = nullptr;
  TModuleList* modules = nullptr;
  std::array<TVariable*, 8> system{};  // 513..520
  int32_t openSections = 0;
  // Switches of other units.
  bool probeMode = false;         // selections' probe: nothing is written
  bool lenientMode = false;       // dot code EC: an assignment answers 0
  bool subSelectionScan = false;  // a sub-selection built-in scans its records
  bool statisticsUpdating = false;
  VarsProcedures procs;
  // Raised (to a stamp no other state of any table had) whenever an entry is
  // added, removed or replaced, an entry's flags change or the frame base
  // moves: what a variable number addresses holds as long as it stays.
  uint64_t changes = 0;

  VarsState() = default;
  VarsState(const VarsState&) = delete;
  VarsState& operator=(const VarsState&) = delete;
  ~VarsState();
};

// The table entry a variable number addresses (a relative number through the
// frame base), or 0.
inline int VariableEntryIndex(const VarsState& s, int number) {
  number &= 0xFFFF;
  int i = number;
  if (number & kRelativeVariableBit) i = (number & 0x7FFF) + s.frameBase;
  if (i < 1 || i > s.count || i > kMaxVariables) return 0;
  return i;
}
// The record of system variable 513..520, or null.
inline TVariable* SystemVariableRecord(const VarsState& s, int number) {
  number &= 0xFFFF;
  if (number < kFirstSystemVariable || number > kLastSystemVariable) return nullptr;
  return s.system[size_t(number - kFirstSystemVariable)];
}
// The record a variable number addresses: a table entry's or a system
// variable's, or null.
inline TVariable* VariableRecordIn(const VarsState& s, int number) {
  int i = VariableEntryIndex(s, number);
  if (i) return s.entries[size_t(i)].var;
  return SystemVariableRecord(s, number);
}

// Gives the table a new change stamp (VarsState::changes).
void NoteVariablesChanged(VarsState& s);

// The "Fehler" variable as SetErrorVariable sets it.
inline void SetErrorVariableIn(VarsState& s, int16_t error) {
  s.system[0]->smallInt = error == -1 ? int16_t(0) : error;
}
// The variable of table entry i when it holds nothing but a number (or
// nothing) and takes a REAL value as it is, or null.
inline TVariable* PlainNumberVariable(const VarsState& s, int i) {
  TVariable* v = s.entries[size_t(i)].var;
  if (!v || s.probeMode || (s.entries[size_t(i)].flags & kVarFlagArray) || v->text ||
      v->bits.bytes || v->bits.byteCount != 0 || v->marks)
    return nullptr;
  return v;
}
// SetVariable with a REAL value and no incoming error, for a variable that
// PlainNumberVariable gave: there is nothing to free.
inline void StoreIntoPlainNumber(VarsState& s, TVariable& v, double value) {
  SetErrorVariableIn(s, 0);
  v.kind = kVarKindReal;
  v.number = value;
}

// Whether an evaluator has installed evaluateCode.
bool EvaluatorInstalled();

// Start-up: the table with "T-Eingabe" only, the system variables, defaults of
// the procedure variables.
void InitVarsUnit(VarsState& s);

// Sections ---------------------------------------------------------------

void OpenVariableSection();
// Frees the section's variables, procedures and module names and restores the
// saved section. A close without an open section does nothing.
void CloseVariableSection();

// Declarations -------------------------------------------------------------

// ["VAR"] name {"," name} [":" kind [bounds]] from pos; pos ends behind it.
// Creates the names in scope (0 = global: the current module) or, with
// parameters set, as parameters of the procedure declared last. 0 or the
// error, recorded at its position.
int16_t DeclareVariables(const ShortStr& text, int& pos, int scope, bool parameters);
// name ["(" declaration {";" declaration} ")"] [":" kind]. 0 or the error;
// number receives the new procedure's number.
int16_t DeclareProcedure(const ShortStr& text, int32_t entry, int* number = nullptr);
// Answers the new number, 0 when the table is full (the caller reports 53).
int CreateVariable(const ShortStr& name, bool ownsName, bool statistics, int32_t extraA,
                   int32_t extraB, uint8_t kind, bool array, bool byReference);
// Creates a constant (read-only) with the value (kind 1 or 3). 0 or the error
// (53, 71); number receives its number.
int16_t DefineConstant(const ShortStr& name, const TVarValue& value, int* number = nullptr);

// Lookup, reading and writing ----------------------------------------------

int FindVariable(const ShortStr& name);
// The statistics variable with the key, or 0.
int FindStatisticsVariable(const ShortStr& key);
// 0 (or the incoming error / 0 in lenient mode) or the error of the store.
int16_t SetVariable(int number, const TVarValue& value, int16_t incomingError = 0);
// SetVariable with a REAL value and no incoming error.
int16_t SetVariableNumber(int number, double value);
int16_t ReadVariableValue(int number, int mode, TVarValue& out);
// True for constants and the system variables (the macro language may not
// assign them).
bool IsReadOnlyVariable(int number);

// The element of an array variable (its address, kind and bit number for
// TBITS).
struct TArrayElement {
  uint8_t* address = nullptr;  // STRING: a PShortStr slot; numbers: 8 bytes; bits: the byte array
  uint8_t kind = 0;
  uint32_t bit = 0;  // TBITS: the bit number in the storage
};
// 0, 25 for a number that names no array, 81 outside the storage.
int16_t ArrayElement(int number, const uint16_t* indices, int indexCount, TArrayElement& out);
int ArrayBound(int number, int dimension);  // 1-based dimension; -1 when none
int ArrayDimensionCount(int number);
// The storage size in bytes of an array variable (0 for a scalar).
int32_t ArrayStorageSize(int number);
void ClearVariable(int number);
// The text of a STRING array element (empty when never assigned) and its
// replacement.
ShortStr ArrayElementText(const TArrayElement& e);
void SetArrayElementText(const TArrayElement& e, const ShortStr& text);

ShortStr VariableName(int number);  // empty when unknown
uint8_t VariableKind(int number);   // 0 when unknown
uint8_t VariableFlags(int number);
TVariable* VariableRecord(int number);  // null when unknown
int VariableCount();

// Procedures and modules -----------------------------------------------------

int ProcedureCount();
TProcedure* ProcedureAt(int p);  // null when unknown
int FindProcedure(const ShortStr& name);
ShortStr ProcedureName(int p);  // empty when unknown
uint8_t ProcedureResultKind(int p);
// 0, or 99 with 32 names listed.
int16_t AddModuleName(const ShortStr& name);
int FindModuleName(const ShortStr& name);  // list position 1.., 0 when absent
int ModuleNameCount();
uint8_t CurrentModuleNumber();
void SetCurrentModuleNumber(uint8_t n);

// Procedure frames -------------------------------------------------------------

// Compile time: the local-variable base and the release at ENDPROC.
int16_t LocalVariableBase();
void SetLocalVariableBase(int16_t base);
void ReleaseVariablesAbove(int16_t count);
// Run time (a call of procedure p): begin the frame, create the parameter
// instances (0 or 53), bind by-reference parameters, end the frame.
TVarFrame BeginProcedureFrame();
int16_t CreateParameterInstances(int p);
// The parameter instance (a relative or absolute number) shares the
// argument's record from then on. 0, 89 for an argument that is no variable,
// 44 when one is an array and the other not.
int16_t BindReferenceParameter(int parameterNumber, int argumentNumber);
void EndProcedureFrame(const TVarFrame& saved, int p);

// System variables ---------------------------------------------------------------

// n 1..8 (5 = "Seite").
void SetSystemVariableNumber(int n, double value);
double SystemVariableNumber(int n);
// The "Fehler" variable (-1 stored as 0).
void SetErrorVariable(int16_t error);

// Statistics -----------------------------------------------------------------

void ResetStatistics(int level, bool onlyZ, Set64 mask);
void UpdateStatistics(Set64 mask);

// Compiled programs ------------------------------------------------------------

// 0 or RamStatus.
int16_t WriteVariableSection(TRamFile& f);
// 0, RamStatus on a read failure, 53 for more than 512 entries, 99 for more
// than 512 procedures.
int16_t ReadVariableSection(TRamFile& f);

}  // namespace zem
