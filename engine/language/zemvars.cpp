/*
 * Keeps the variables, procedures and module names of a program in the expression language, from
 * their declaration through calls to the compiled form. Declare parses source text and fills the
 * table through CreateVariable; SetVariable and ReadVariableValue move the values, and an
 * expression variable is computed by an installed callback. The state is the VarsState of the
 * current language context, which InitVarsUnit has to set up first. A call runs
 * BeginProcedureFrame, CreateParameterInstances, BindReferenceParameter for its reference
 * parameters and EndProcedureFrame, in that order. NoteVariablesChanged stamps changes to the
 * entries, so that decoded code can tell when it is out of date.
 */
#include "engine/language/zemvars.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/base/common.h"
#include "engine/base/stacklib.h"
#include "engine/base/uppercas.h"
#include "engine/language/language_context.h"
#include "engine/storage/zemtable.h"
#include "engine/storage/zemutils.h"

namespace zem {

namespace {

// Looked up again on each use, so a function works on the table of whichever language context is
// current at that moment.
VarsState& St() {
  return LanguageCtx().vars;
}

// The order is fixed: index k is the slot in system, kFirstSystemVariable + k is the variable's
// number, and SetSystemVariableNumber counts from 1. "Zeile" has index 3 and is therefore n = 4
// there.
const char* const kSystemNames[8] = {"Fehler", "heute",    "jetzt",    "Zeile",
                                     "Seite",  "ZEM-Pfad", "ToMargin", "SysBrowser"};

// Token code of DateStr(Today) and TimeStr(Now): group 200 with its code, the
// argument in parentheses, group 207 with the code of the argument function.
const char kTodayCode[] = {char(200), char(5), '(', char(207), char(33), ')'};
// The length is taken with sizeof, since the array has no closing zero.
const char kNowCode[] = {char(200), char(4), '(', char(207), char(34), ')'};

// The section a nested one saves on the state stack.
struct TVarSectionSnapshot {
  // The entries are copied with their record pointers, so while the snapshot is on the stack the
  // records belong to it and not to the table.
  std::array<TVarEntry, kMaxVariables + 1> entries;
  int16_t count;
  int16_t frameBase;
  int16_t scopeTop;
  uint8_t currentModule;
  // Procedures and modules move as whole tables by pointer; the nested section gets new ones of
  // its own.
  TProcedureTable* procedures;
  TModuleList* modules;
};

// Defaults of the procedure variables -------------------------------------

int16_t MissingEvaluator(const ShortStr&, int, TVarValue& out) {
  // The kind is cleared as well as the error reported, so a caller that goes on does not take a
  // left-over kind for a result.
  out.kind = 0;
  ReportEngineErrorArg(52, ShortStr("Ausdrucksauswertung fehlt"));
  return 52;
}

// The default has no use for position and text; an installed handler gets both and can show the
// place of the error.
void PlainExpressionError(int16_t code, int, const ShortStr&) {
  ReportEngineError(code);
}

// Records -------------------------------------------------------------------

uint8_t StoredKind(int32_t kind) {
  // All host object kinds fall together into one stored kind, so the exact kind cannot be read
  // back from the variable.
  if (kind >= kFirstHostObjectKind) return kVarKindObject;
  if (kind == 16) return kVarKindReal;  // INTEGER
  return uint8_t(kind);
}

// Valid only for the storage of a STRING array, where each element is a pointer to a heap string
// and null stands for the empty text.
PShortStr* TextSlots(TVariable& v) {
  return reinterpret_cast<PShortStr*>(v.storage);
}

void FreeArrayStorage(TVariable& v) {
  if (!v.storage) return;
  // The texts go before the block, because the block holds the only pointers to them.
  if (v.kind == kVarKindString)
    for (int32_t i = 0; i < v.elementCount; ++i) DisposeShortStr(TextSlots(v)[i]);
  delete[] v.storage;
  v.storage = nullptr;
}

// Frees what a record owns besides array storage. The mark list is an object of its own, so its
// contents are cleared before it is deleted.
void FreeValue(TVariable& v) {
  DisposeShortStr(v.text);
  BitArrayFree(v.bits);
  if (v.marks) {
    MarkListClear(*v.marks);
    delete v.marks;
    v.marks = nullptr;
  }
}

void FreeVariable(TVariable* v) {
  if (!v) return;
  FreeArrayStorage(*v);
  FreeValue(*v);
  delete v;
}

// Frees the entry's record unless the entry only borrows it.
void FreeEntry(TVarEntry& e) {
  if (!(e.flags & kVarFlagPlaceholder)) FreeVariable(e.var);
  e = TVarEntry{};
}

// Element count and storage bytes of a descriptor; false above 64 KB.
bool ArraySize(uint8_t kind, const uint16_t* bounds, int dims, int32_t& count, uint16_t& elemSize,
               uint16_t& bytes) {
  // A bound is the highest index, counted from 0, so a dimension has bound + 1 elements. Bounds 3
  // and 4 give 4 * 5 = 20 elements, which take 160 bytes as REAL.
  uint64_t n = 1;
  for (int k = 0; k < dims; ++k) {
    n *= uint64_t(bounds[k]) + 1;
    // Tested after each factor, which keeps the product far from overflowing 64 bits. The factor 8
    // leaves room for bit arrays, which put eight elements into a byte.
    if (n > uint64_t(kMaxArrayBytes) * 8) return false;
  }
  elemSize = kind == kVarKindString ? 4 : (kind == kVarKindBits ? 1 : 8);
  // Bits are rounded up to whole bytes: bound 9 means 10 bits and (10 + 7) / 8 = 2 bytes.
  uint64_t size = kind == kVarKindBits ? (n + 7) / 8 : n * elemSize;
  if (size > uint64_t(kMaxArrayBytes)) return false;
  count = int32_t(n);
  bytes = uint16_t(size);
  return true;
}

// Allocates the zero-filled storage for the variable's descriptor.
void AllocateArray(TVariable& v) {
  int32_t count = 0;
  uint16_t elemSize = 0, bytes = 0;
  // The sizes are worked out again from the bounds, whatever the descriptor held. When they do not
  // fit, the array has no elements, and ArrayElement then answers 81 for it.
  if (!ArraySize(v.kind, v.descriptor.bounds, v.dimensions, count, elemSize, bytes)) {
    count = 0;
    bytes = 0;
  }
  v.descriptor.elementSize = elemSize;
  v.descriptor.totalSize = bytes;
  v.elementCount = count;
  // STRING elements are pointer slots here (4 bytes in the stored layout).
  size_t real = v.kind == kVarKindString ? size_t(count) * sizeof(PShortStr) : bytes;
  // At least one byte is allocated, because a non-null storage is what marks a record as an array
  // for ClearVariable and ArrayElement. The zero fill also makes the slots of a STRING array null
  // pointers, that is, empty texts.
  v.storage = new uint8_t[real ? real : 1]();
}

// Table access ----------------------------------------------------------------

// The table entry a number addresses, or 0.
int EntryIndex(int number) {
  return VariableEntryIndex(St(), number);
}

TVariable* SystemRecord(int number) {
  return SystemVariableRecord(St(), number);
}

TVariable* RecordOf(int number) {
  return VariableRecordIn(St(), number);
}

TProcedureTable& Procs() {
  return *St().procedures;
}
TModuleList& Modules() {
  return *St().modules;
}

// Reports a declaration error at its position; answers the code.
int16_t Fail(int16_t code, int position, const ShortStr& text, std::string_view argument = {}) {
  // A blank is set when there is no argument, so the message does not show the argument of an
  // earlier error.
  SetErrorArgument(argument.empty() ? std::string_view(" ") : argument);
  St().procs.expressionError(code, position, text);
  return code;
}

bool NameIs(const ShortStr& a, const char* b) {
  return CompareStrGerman(a, ShortStr(b)) == 0;
}

// A name taken in the region from..count with the module byte.
bool DeclaredInRegion(const ShortStr& name, int from, uint8_t module) {
  // Entry 1 is the input variable made at start-up and stays out of the check, whatever region is
  // asked for.
  for (int i = std::max(from, 2); i <= St().count; ++i) {
    const TVarEntry& e = St().entries[size_t(i)];
    // A borrowed record carries the name of the argument and not that of the parameter, so its
    // name says nothing about this region.
    if (!e.var || (e.flags & kVarFlagPlaceholder)) continue;
    if (e.var->module == module && e.var->name == name) return true;
  }
  return false;
}

// Splits "Modul.name" when the part before the first dot is a listed module:
// answers its module number (list position + 1; the program is module 1).
int SplitQualifier(const ShortStr& name, ShortStr& bare) {
  bare = name;
  int dot = StrCharPos('.', name);
  // No dot, or a dot in first place, leaves the name unqualified. The same holds for a prefix that
  // is not a listed module: bare is then the whole name, dot included.
  if (dot <= 1 || !St().modules) return 0;
  int listed = FindModuleName(ShortStr(name.view().substr(0, size_t(dot - 1))));
  if (!listed) return 0;
  bare = ShortStr(name.view().substr(size_t(dot)));
  // For "Lager.Menge" with "Lager" second in the list, the dot is at position 6, bare becomes
  // "Menge" and the answer is 3.
  return listed + 1;
}

std::string KindName(int32_t kind) {
  switch (kind) {
    case 1:
      return "STRING";
    case 2:
    case 3:
      return "REAL";
    case 7:
      return "MEMO";
    case 11:
      return "PICTURE";
    case 32:
      return "OBJECT";
    case 33:
      return "TBITS";
    case 34:
      return "MARKS";
    default:
      return kind >= kFirstHostObjectKind ? "OBJECT" : std::to_string(kind);
  }
}

// Declarations ------------------------------------------------------------------

struct NameAt {
  ShortStr name;
  int position;
};

// The declaration grammar; proc is the procedure whose parameters these are
// (null for variables), regionStart the first entry of the duplicate check.
int16_t Declare(const ShortStr& text, int& pos, int scope, int proc, int regionStart) {
  bool byRef = false;
  std::vector<NameAt> names;
  for (;;) {
    SkipBlanks(text, pos);
    int at = pos;
    ShortStr name;
    ScanName(text, pos, name);
    if (name.empty()) return Fail(45, at, text);
    if (NameIs(name, "VAR")) {
      // VAR may stand once and only before the first name of the group, as it applies to all its
      // names.
      if (byRef || !names.empty()) return Fail(45, at, text);
      byRef = true;
      continue;
    }
    names.push_back({name, at});
    SkipBlanks(text, pos);
    if (pos <= text.len() && text.at(pos) == ',') {
      ++pos;
      continue;
    }
    break;
  }

  // The kind word.
  uint8_t kind = kVarKindNone;
  bool array = false;
  TArrayDescriptor d;
  uint8_t dims = 0;
  // Kept because the RECORD form is parsed a second time from here when ParseVarTypeSuffix does
  // not know the word.
  int kindPos = pos;
  int code = ParseVarTypeSuffix(text, pos);
  if (code == kVarTypeUnknown) {
    int p = kindPos;
    SkipBlanks(text, p);
    ++p;  // the ':'
    SkipBlanks(text, p);
    int wordPos = p;
    ShortStr word;
    ScanNameOrQuoted(text, p, word);
    if (word.empty()) {
      // A colon without a word after it declares the variables without a kind.
      code = kVarTypeNone;
    } else if (NameIs(word, "RECORD")) {
      SkipBlanks(text, p);
      int relPos = p;
      bool quoted = p <= text.len() && (text.at(p) == '"' || text.at(p) == '\'');
      ShortStr relation;
      ScanNameOrQuoted(text, p, relation);
      if (quoted && p <= text.len()) ++p;
      // RECORD needs a relation that is open at this moment, since the length of the array comes
      // from its record length.
      int h = relation.empty() ? 0 : FindOpenRelationByFile(relation);
      TZemTable* t = h ? Relation(h) : nullptr;
      if (!t) return Fail(58, relPos, text);
      // The record is covered by 8-byte REAL elements, rounded up: 100 bytes give 99 / 8 + 1 = 13
      // elements and the bound 12.
      int32_t elements = (int32_t(t->recordLength) - 1) / 8 + 1;
      code = kVarTypeReal;
      array = true;
      dims = 1;
      d.bounds[0] = uint16_t(std::max<int32_t>(elements - 1, 0));
    } else {
      return Fail(44, wordPos, text, word.view());
    }
    pos = p;
  }
  kind = StoredKind(code);

  // Bounds.
  if (!array) {
    // A RECORD array already has its single dimension, so no bounds are read for it.
    SkipBlanks(text, pos);
    if (pos <= text.len() && text.at(pos) == '[') {
      ++pos;
      array = true;
      for (;;) {
        SkipBlanks(text, pos);
        // Tested before the bound is stored, as d.bounds has no room for a further one.
        if (dims == kMaxArrayDimensions) return Fail(56, pos, text, "]");
        uint16_t bound = 0;
        ScanSmallNumber(text, pos, bound);
        d.bounds[dims++] = bound;
        SkipBlanks(text, pos);
        if (pos <= text.len() && text.at(pos) == ',') {
          ++pos;
          continue;
        }
        if (pos <= text.len() && text.at(pos) == ']') {
          ++pos;
          break;
        }
        return Fail(56, pos, text, "]");
      }
    }
  }
  if (array) {
    int32_t count = 0;
    uint16_t elemSize = 0, bytes = 0;
    // The size is checked before any variable exists, so AllocateArray below cannot fail on it.
    if (!ArraySize(kind, d.bounds, dims, count, elemSize, bytes)) return Fail(127, kindPos, text);
    d.elementSize = elemSize;
    d.totalSize = bytes;
  }
  // Arrays are passed by reference only; an array parameter without VAR is refused with 89 at the
  // first name of its group.
  if (proc && array && !byRef) return Fail(89, names.front().position, text);

  // Variables are created in name order; parameters keep the order written,
  // since the arguments of a call are bound to them by position.
  if (!proc)
    std::stable_sort(names.begin(), names.end(), [](const NameAt& a, const NameAt& b) {
      return CompareStrGerman(a.name, b.name) < 0;
    });
  uint8_t module = scope ? uint8_t(scope) : St().currentModule;
  for (const NameAt& n : names) {
    // Checked name by name after the ones before it were created, so "a, a" fails at the second a.
    // The module counts too: the same name in another module is no clash.
    if (DeclaredInRegion(n.name, regionStart, module)) return Fail(71, n.position, text);
    // A VAR parameter also gets a real record here, so that its name and kind can be looked up.
    // The empty entry to be bound later is made by CreateParameterInstances, which goes by the
    // byReference noted below.
    int number = CreateVariable(n.name, true, false, 0, 0, kind, array, false);
    if (!number) return Fail(53, n.position, text);
    TVariable& v = *St().entries[size_t(number)].var;
    v.module = module;
    if (array) {
      // CreateVariable sets only the array flag; the descriptor has to be in place before
      // AllocateArray reads it.
      v.descriptor = d;
      v.dimensions = dims;
      AllocateArray(v);
    }
    if (proc) {
      // The description outlives the records made here: each call creates its instances from it,
      // in this order.
      TParameter p;
      p.name = n.name;
      p.kind = kind;
      p.byReference = byRef;
      p.isArray = array;
      p.descriptor = d;
      p.dimensions = dims;
      Procs()[size_t(proc - 1)].parameters.push_back(p);
    }
  }
  return 0;
}

// Statistics ----------------------------------------------------------------------

bool IsSingleVariableArgument(const TVariable& v) {
  // code, level, then 255 and an int16 number
  return v.name.len() == 5 && v.name.at(3) == 255;
}

// The two 32-bit extras form one 64-bit set. They pass through uint32_t first, as a negative
// extraA would otherwise fill the upper half with ones.
Set64 MaskOf(const TVariable& v) {
  return Set64(uint32_t(v.extraA)) | (Set64(uint32_t(v.extraB)) << 32);
}

// Writer and reader helpers ------------------------------------------------------------

void PutText(TRamFile& f, const ShortStr& s) {
  // Written with its length byte in front: "ABC" becomes 3, 65, 66, 67, and an empty text is the
  // single byte 0.
  RamFileWrite(f, s.pascal(), s.len() + 1);
}
void PutByte(TRamFile& f, uint8_t b) {
  RamFileWrite(f, &b, 1);
}
// Numbers are written byte by byte, lowest first, so the stored form does not depend on the
// machine: 258 becomes 2, 1.
void PutInt16(TRamFile& f, int16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(uint16_t(v) >> 8)};
  RamFileWrite(f, b, 2);
}
void PutInt32(TRamFile& f, int32_t v) {
  uint32_t u = uint32_t(v);
  uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  RamFileWrite(f, b, 4);
}
void PutDouble(TRamFile& f, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  // The lower half goes first, so the eight bytes follow the same lowest-first order.
  PutInt32(f, int32_t(uint32_t(u)));
  PutInt32(f, int32_t(uint32_t(u >> 32)));
}
void PutDescriptor(TRamFile& f, const TArrayDescriptor& d, uint8_t dims) {
  // All bounds are written, used or not, so a descriptor has a fixed length and dims can come
  // last.
  for (uint16_t b : d.bounds) PutInt16(f, int16_t(b));
  PutInt16(f, int16_t(d.elementSize));
  PutInt16(f, int16_t(d.totalSize));
  PutByte(f, dims);
}

bool GetBytes(TRamFile& f, void* p, int32_t n) {
  RamFileRead(f, p, n);
  return RamStatus() == 0;
}
bool GetByte(TRamFile& f, uint8_t& b) {
  return GetBytes(f, &b, 1);
}
bool GetText(TRamFile& f, ShortStr& s) {
  uint8_t n = 0;
  if (!GetByte(f, n)) return false;
  // The length is set only after the characters have arrived, so a failed read leaves an empty
  // text and not one with undefined contents.
  s.setLen(0);
  if (n && !GetBytes(f, s.data(), n)) return false;
  s.setLen(n);
  return true;
}
bool GetInt16(TRamFile& f, int16_t& v) {
  uint8_t b[2];
  if (!GetBytes(f, b, 2)) return false;
  v = int16_t(uint16_t(b[0] | (b[1] << 8)));
  return true;
}
bool GetInt32(TRamFile& f, int32_t& v) {
  uint8_t b[4];
  if (!GetBytes(f, b, 4)) return false;
  v = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
              (uint32_t(b[3]) << 24));
  return true;
}
bool GetDouble(TRamFile& f, double& d) {
  int32_t lo, hi;
  if (!GetInt32(f, lo) || !GetInt32(f, hi)) return false;
  uint64_t u = uint64_t(uint32_t(lo)) | (uint64_t(uint32_t(hi)) << 32);
  std::memcpy(&d, &u, 8);
  return true;
}
bool GetDescriptor(TRamFile& f, TArrayDescriptor& d, uint8_t& dims) {
  for (uint16_t& b : d.bounds) {
    int16_t v;
    if (!GetInt16(f, v)) return false;
    b = uint16_t(v);
  }
  int16_t e, t;
  if (!GetInt16(f, e) || !GetInt16(f, t) || !GetByte(f, dims)) return false;
  d.elementSize = uint16_t(e);
  d.totalSize = uint16_t(t);
  // Limits the count to the size of the bounds array, because the loops over the dimensions index
  // it with this number.
  if (dims > kMaxArrayDimensions) dims = kMaxArrayDimensions;
  return true;
}

// Frees the current section's variables (entries 2..count), procedures and
// module names.
void FreeSection() {
  VarsState& s = St();
  // Entry 1 is left out: the input variable lives through all sections. The procedure and module
  // tables are emptied but stay allocated, and CloseVariableSection deletes them itself.
  for (int i = s.count; i >= 2; --i) FreeEntry(s.entries[size_t(i)]);
  s.count = 1;
  NoteVariablesChanged(s);
  s.procedures->clear();
  s.modules->clear();
}

}  // namespace

// Start-up and end ------------------------------------------------------------------

VarsState::~VarsState() {
  // Goes down to entry 1, unlike FreeSection, because the input variable ends with the state as
  // well.
  for (int i = count; i >= 1; --i) FreeEntry(entries[size_t(i)]);
  for (TVariable*& v : system) {
    FreeVariable(v);
    v = nullptr;
  }
  delete procedures;
  delete modules;
}

bool EvaluatorInstalled() {
  // Tells by the function pointer: as long as InitVarsUnit's default is in place, no evaluator has
  // been set.
  return St().procs.evaluateCode != MissingEvaluator;
}

void NoteVariablesChanged(VarsState& s) {
  // One sequence for every table of the process: a fresh context's table
  // never repeats a stamp that code decoded for another one may hold.
  static uint64_t stamps = 0;
  s.changes = ++stamps;
}

void InitVarsUnit(VarsState& s) {
  NoteVariablesChanged(s);
  s.procs.evaluateCode = MissingEvaluator;
  s.procs.expressionError = PlainExpressionError;
  s.procedures = new TProcedureTable;
  s.modules = new TModuleList;
  s.currentModule = 1;
  s.frameBase = 0;
  s.scopeTop = 0;
  // The input variable takes entry 1 for good. Declared variables start at 2, and the loops over
  // them elsewhere begin there.
  auto* head = new TVariable;
  head->name = ShortStr("T-Eingabe");
  head->kind = kVarKindString;
  s.entries[1] = TVarEntry{head, kVarFlagOwnsName};
  s.count = 1;
  for (int i = 0; i < 8; ++i) {
    auto* v = new TVariable;
    v->name = ShortStr(kSystemNames[i]);
    s.system[size_t(i)] = v;
  }
  s.system[0]->kind = kVarKindSmallInt;
  s.system[1]->kind = kVarKindExpression;
  // The day is stored as code and not as a value, so each read computes it anew through the
  // evaluator; the same goes for the time below.
  NewShortStr(ShortStr(std::string_view(kTodayCode, sizeof kTodayCode)), s.system[1]->text);
  s.system[2]->kind = kVarKindExpression;
  NewShortStr(ShortStr(std::string_view(kNowCode, sizeof kNowCode)), s.system[2]->text);
  s.system[3]->kind = kVarKindReal;
  s.system[4]->kind = kVarKindReal;
  s.system[5]->kind = kVarKindString;
  // The path is copied once, so the program directory has to be known before this runs.
  if (!LanguageCtx().common.programDirectory.empty())
    NewShortStr(LanguageCtx().common.programDirectory, s.system[5]->text);
  s.system[6]->kind = kVarKindSmallInt;
  s.system[6]->smallInt = -2;
  s.system[7]->kind = kVarKindObject;
}

// Sections ---------------------------------------------------------------------------

void OpenVariableSection() {
  VarsState& s = St();
  // On the heap because it contains the whole entry table, which would be large for a stack frame.
  auto snap = std::make_unique<TVarSectionSnapshot>();
  snap->entries = s.entries;
  snap->count = s.count;
  snap->frameBase = s.frameBase;
  snap->scopeTop = s.scopeTop;
  snap->currentModule = s.currentModule;
  snap->procedures = s.procedures;
  snap->modules = s.modules;
  StateStackPushVar(*snap);
  // The entries are blanked without being freed, since their records now belong to the pushed
  // snapshot. Entry 1 stays and is shared with the nested section.
  for (int i = 2; i <= kMaxVariables; ++i) s.entries[size_t(i)] = TVarEntry{};
  s.count = 1;
  s.frameBase = 0;
  NoteVariablesChanged(s);
  s.scopeTop = 0;
  s.procedures = new TProcedureTable;
  s.modules = new TModuleList;
  ++s.openSections;
}

void CloseVariableSection() {
  VarsState& s = St();
  // Without an open section there is nothing of its own to pop from the state stack, so a surplus
  // call does nothing.
  if (s.openSections <= 0) return;
  // The nested records have to go before the snapshot overwrites the entries that point to them.
  FreeSection();
  delete s.procedures;
  delete s.modules;
  auto snap = std::make_unique<TVarSectionSnapshot>();
  StateStackPopVar(*snap);
  // The current entry 1 is carried over the restore, so flags and record are those in force now
  // and not those of the time of opening.
  TVarEntry head = s.entries[1];
  s.entries = snap->entries;
  s.entries[1] = head;
  s.count = snap->count;
  s.frameBase = snap->frameBase;
  NoteVariablesChanged(s);
  s.scopeTop = snap->scopeTop;
  s.currentModule = snap->currentModule;
  s.procedures = snap->procedures;
  s.modules = snap->modules;
  --s.openSections;
}

// Declarations -------------------------------------------------------------------------

int16_t DeclareVariables(const ShortStr& text, int& pos, int scope, bool parameters) {
  // Parameters are attached to the procedure declared last; without one the call fails with 25.
  int proc = parameters ? ProcedureCount() : 0;
  if (parameters && !proc) return Fail(25, pos, text);
  // Inside a procedure frame only its own entries are checked for duplicates, so a local variable
  // may have the name of a global one.
  int regionStart = St().frameBase > 0 ? St().frameBase + 1 : 2;
  return Declare(text, pos, scope, proc, regionStart);
}

int16_t DeclareProcedure(const ShortStr& text, int32_t entry, int* number) {
  int pos = 1;
  SkipBlanks(text, pos);
  int namePos = pos;
  ShortStr name;
  ScanName(text, pos, name);
  if (name.empty()) return Fail(25, namePos, text);
  if (ProcedureCount() >= kMaxProcedures) return Fail(99, namePos, text);
  TProcedure p;
  p.name = name;
  p.module = St().currentModule;
  p.entry = entry;
  // Added before the parameters are read, because Declare appends them to this table entry.
  Procs().push_back(p);
  int proc = ProcedureCount();
  // The count from before the parameters serves twice: as the start of the duplicate check, so
  // that parameters may hide globals, and as the level to go back to on an error.
  int16_t start = St().count;
  int16_t err = 0;
  SkipBlanks(text, pos);
  if (pos <= text.len() && text.at(pos) == '(') {
    ++pos;
    SkipBlanks(text, pos);
    if (pos <= text.len() && text.at(pos) == ')') {
      ++pos;
    } else {
      for (;;) {
        // Each pass reads one group up to the semicolon or the closing parenthesis, as in "(a, b:
        // REAL; VAR t: STRING)".
        err = Declare(text, pos, 0, proc, start + 1);
        if (err) break;
        SkipBlanks(text, pos);
        if (pos <= text.len() && text.at(pos) == ';') {
          ++pos;
          continue;
        }
        if (pos <= text.len() && text.at(pos) == ')') {
          ++pos;
          break;
        }
        err = Fail(56, pos, text, ")");
        break;
      }
    }
  }
  if (!err) {
    int kindPos = pos;
    int code = ParseVarTypeSuffix(text, pos);
    if (code == kVarTypeUnknown) {
      SkipBlanks(text, kindPos);
      // kindPos counts from 1 and stands on the colon, so the same number used as an offset from 0
      // begins right after it. For " : XY" it is 2, and the message shows " XY".
      err = Fail(44, kindPos + 1, text, ShortStr(text.view().substr(size_t(kindPos))).view());
    } else {
      Procs()[size_t(proc - 1)].resultKind = StoredKind(code);
    }
  }
  if (err) {
    // A failed header leaves neither the procedure nor its parameters behind.
    ReleaseVariablesAbove(start);
    Procs().pop_back();
    return err;
  }
  if (number) *number = proc;
  return 0;
}

// Takes the next free entry and answers its number, or 0 when the table is full; the report is
// left to the caller. A by-reference entry gets no record until BindReferenceParameter gives it
// one. For an array the caller still has to set the descriptor and allocate the storage.
int CreateVariable(const ShortStr& name, bool ownsName, bool statistics, int32_t extraA,
                   int32_t extraB, uint8_t kind, bool array, bool byReference) {
  VarsState& s = St();
  if (s.count >= kMaxVariables) return 0;
  int n = ++s.count;
  NoteVariablesChanged(s);
  uint8_t flags = uint8_t((ownsName ? kVarFlagOwnsName : 0) | (array ? kVarFlagArray : 0) |
                          (statistics ? kVarFlagStatistics : 0));
  if (byReference) {
    // The array flag is kept even without a record, because the binding compares it with that of
    // the argument.
    s.entries[size_t(n)] = TVarEntry{nullptr, uint8_t(flags | kVarFlagPlaceholder)};
    return n;
  }
  auto* v = new TVariable;
  v->name = name;
  v->extraA = extraA;
  v->extraB = extraB;
  v->module = s.currentModule;
  v->kind = StoredKind(kind);
  // A single MARKS variable has its list from the start, so ReadVariableValue can hand it out
  // before the first assignment.
  if (v->kind == kVarKindMarks && !array) {
    v->marks = new TMarkList;
    MarkListInit(*v->marks);
  }
  s.entries[size_t(n)] = TVarEntry{v, flags};
  return n;
}

int16_t DefineConstant(const ShortStr& name, const TVarValue& value, int* number) {
  int regionStart = St().frameBase > 0 ? St().frameBase + 1 : 2;
  if (DeclaredInRegion(name, regionStart, St().currentModule)) {
    ReportEngineError(71);
    return 71;
  }
  int n = CreateVariable(name, true, false, 0, 0, StoredKind(value.kind), false, false);
  if (!n) {
    ReportEngineError(53);
    return 53;
  }
  TVariable& v = *St().entries[size_t(n)].var;
  if (v.kind == kVarKindString || v.kind == kVarKindExpression) {
    // An empty text is held as no heap string at all.
    if (!value.text.empty()) NewShortStr(value.text, v.text);
  } else {
    v.number = value.number;
  }
  St().entries[size_t(n)].flags |= kVarFlagConstant;
  // A second stamp, since the one taken in CreateVariable came before the entry was marked as a
  // constant.
  NoteVariablesChanged(St());
  if (number) *number = n;
  return 0;
}

// Lookup, reading and writing ---------------------------------------------------------------

int FindVariable(const ShortStr& name) {
  VarsState& s = St();
  ShortStr bare;
  int module = SplitQualifier(name, bare);
  // Entries above scopeTop exist but cannot be found yet, which hides the parameters of a call
  // that is still being set up.
  int top = s.scopeTop > 0 ? std::min<int>(s.scopeTop, s.count) : s.count;
  // Searched from the top down, so the newest entry wins and a local variable hides a global one.
  for (int i = top; i >= 1; --i) {
    const TVarEntry& e = s.entries[size_t(i)];
    // Borrowed entries are passed over because their record has the argument's name.
    if (!e.var || (e.flags & kVarFlagPlaceholder)) continue;
    if (!(e.var->name == bare)) continue;
    if (module && e.var->module != module) continue;
    // Locals are answered relative to the frame, so the same code fits each activation of the
    // procedure. With frameBase 40, entry 43 becomes 3 with the relative bit set.
    if (s.frameBase > 0 && i > s.frameBase) return (i - s.frameBase) | kRelativeVariableBit;
    return i;
  }
  // System names come last and are compared with the full name, so a declared variable of the same
  // name hides them.
  for (int k = 0; k < 8; ++k)
    if (name == kSystemNames[k]) return kFirstSystemVariable + k;
  return 0;
}

// The key is the variable's name: the function code, the level and the coded argument. Equal
// aggregates can thus share one variable.
int FindStatisticsVariable(const ShortStr& key) {
  for (int i = St().count; i >= 2; --i) {
    const TVarEntry& e = St().entries[size_t(i)];
    if (e.var && (e.flags & kVarFlagStatistics) && e.var->name == key) return i;
  }
  return 0;
}

// Stores a value and passes on the error that arose while it was computed. The variable takes the
// kind of the value, so what the old kind held is released first.
int16_t SetVariable(int number, const TVarValue& value, int16_t incomingError) {
  VarsState& s = St();
  SetErrorVariable(incomingError);
  // In lenient mode the incoming error is still recorded in the error variable but no longer
  // returned.
  int16_t answer = s.lenientMode ? int16_t(0) : incomingError;
  int i = EntryIndex(number);
  if (!i || !s.entries[size_t(i)].var || s.probeMode) return answer;
  // An array cannot be assigned as a whole; its elements are written through ArrayElement.
  if (s.entries[size_t(i)].flags & kVarFlagArray) {
    ReportEngineErrorArg(56, ShortStr("["));
    return 56;
  }
  TVariable& v = *s.entries[size_t(i)].var;
  int16_t err = 0;
  // An object variable accepts objects and numbers. For another kind 44 is reported and returned,
  // while the steps below still store the value.
  if (v.kind == kVarKindObject && value.kind != kVarKindReal && value.kind != kVarKindObject &&
      value.kind < kFirstHostObjectKind) {
    err = 44;
    ReportEngineErrorArg(44, ShortStr(KindName(value.kind) + "->OBJECT"));
  }
  uint8_t kind = StoredKind(value.kind);
  DisposeShortStr(v.text);
  // Bits and marks are kept when the new kind is the same, because the value may point at this
  // very variable, as ReadVariableValue hands out its own bits and list.
  if (kind != kVarKindBits) BitArrayFree(v.bits);
  if (kind != kVarKindMarks && v.marks) {
    MarkListClear(*v.marks);
    delete v.marks;
    v.marks = nullptr;
  }
  v.kind = kind;
  switch (kind) {
    case kVarKindString:
    case kVarKindExpression:
      if (!value.text.empty()) NewShortStr(value.text, v.text);
      break;
    case kVarKindBits:
      if (value.bits && value.bits != &v.bits) BitArrayCopy(v.bits, *value.bits);
      break;
    case kVarKindMarks:
      if (!v.marks) {
        v.marks = new TMarkList;
        MarkListInit(*v.marks);
      }
      // For an assignment to itself nothing is done; clearing first would empty the source of the
      // copy.
      if (value.marks && value.marks != v.marks) {
        MarkListClear(*v.marks);
        MarkListCopy(*value.marks, *v.marks);
      }
      break;
    case kVarKindSmallInt:
      v.smallInt = int16_t(value.number);
      break;
    default:
      v.number = value.number;
  }
  return err ? err : answer;
}

int16_t SetVariableNumber(int number, double value) {
  // A number variable that holds nothing else takes the number as it is; the
  // general store would free nothing and end the same way.
  int i = EntryIndex(number);
  if (TVariable* v = i ? PlainNumberVariable(St(), i) : nullptr) {
    StoreIntoPlainNumber(St(), *v, value);
    return 0;
  }
  TVarValue real;
  real.kind = kVarKindReal;
  real.number = value;
  return SetVariable(number, real, 0);
}

// Numbers and texts are copied into out, but bits and marks are pointers into the variable and end
// when it is freed or takes another kind. The mode matters only for an expression, where it goes
// on to the evaluator.
int16_t ReadVariableValue(int number, int mode, TVarValue& out) {
  TVariable* v = RecordOf(number);
  out.readFlags = 0;
  if (!v) {
    ReportEngineError(25);
    return 25;
  }
  switch (v->kind) {
    case kVarKindString:
      out.kind = kVarKindString;
      out.text = ShortStr(HeapStrView(v->text));
      return 0;
    case kVarKindSmallInt:
      out.kind = kVarKindReal;
      // Small integers are widened to REAL, so expressions see a single kind of number.
      out.number = v->smallInt;
      return 0;
    case kVarKindExpression:
      return St().procs.evaluateCode(ShortStr(HeapStrView(v->text)), mode, out);
    case kVarKindBits:
      out.kind = kVarKindBits;
      out.bits = &v->bits;
      return 0;
    case kVarKindMarks:
      out.kind = kVarKindMarks;
      out.marks = v->marks;
      return 0;
    case kVarKindNone:
      out.kind = kVarKindReal;  // never assigned
      out.number = v->number;
      return 0;
    default:
      out.kind = v->kind;
      out.number = v->number;
      return 0;
  }
}

// System variables and constants. SetVariable does not test for a constant itself, so the question
// has to be asked before an assignment.
bool IsReadOnlyVariable(int number) {
  if (SystemRecord(number)) return true;
  int i = EntryIndex(number);
  return i && (St().entries[size_t(i)].flags & kVarFlagConstant);
}

int16_t ArrayElement(int number, const uint16_t* indices, int indexCount, TArrayElement& out) {
  int i = EntryIndex(number);
  TVariable* v = i ? St().entries[size_t(i)].var : nullptr;
  if (!v || !v->storage || !(St().entries[size_t(i)].flags & kVarFlagArray)) {
    ReportEngineError(25);
    return 25;
  }
  int dims = std::min<int>(v->dimensions, indexCount);
  // The last index runs fastest: with bounds 3 and 4, the indices (2, 1) give 2 * 5 + 1 = 11.
  // Surplus indices are ignored.
  uint64_t linear = 0;
  for (int k = 0; k < dims; ++k)
    linear = linear * (uint64_t(v->descriptor.bounds[k]) + 1) + indices[k];
  // Missing trailing indices count as 0, so the index 2 alone gives 2 * 5 = 10, the start of that
  // row.
  for (int k = dims; k < v->dimensions; ++k) linear *= uint64_t(v->descriptor.bounds[k]) + 1;
  out.kind = v->kind;
  // Bits have no address of their own; the caller gets the start of the storage and the number of
  // the bit.
  if (v->kind == kVarKindBits) {
    if (linear >= uint64_t(v->descriptor.totalSize) * 8) {
      ReportEngineError(81);
      return 81;
    }
    out.address = v->storage;
    out.bit = uint32_t(linear);
    return 0;
  }
  uint64_t size = v->descriptor.elementSize;
  // Counted in the stored layout, where a text takes 4 bytes. The real slot is a pointer, hence
  // the further test against elementCount and the separate slot size below.
  if (size == 0 || (linear + 1) * size > v->descriptor.totalSize ||
      linear >= uint64_t(v->elementCount)) {
    ReportEngineError(81);
    return 81;
  }
  size_t slot = v->kind == kVarKindString ? sizeof(PShortStr) : 8;
  out.address = v->storage + linear * slot;
  out.bit = 0;
  return 0;
}

int ArrayBound(int number, int dimension) {
  TVariable* v = RecordOf(number);
  // The failure value is -1 because 0 is a valid bound, that of a single element.
  if (!v || dimension < 1 || dimension > v->dimensions) return -1;
  return v->descriptor.bounds[dimension - 1];
}

int ArrayDimensionCount(int number) {
  TVariable* v = RecordOf(number);
  return v ? v->dimensions : 0;
}

int32_t ArrayStorageSize(int number) {
  TVariable* v = RecordOf(number);
  // The size in the stored layout: a text array answers 4 bytes per element, whatever a pointer
  // takes in memory.
  return v && v->storage ? v->descriptor.totalSize : 0;
}

void ClearVariable(int number) {
  int i = EntryIndex(number);
  TVariable* v = i ? St().entries[size_t(i)].var : nullptr;
  if (!v) return;
  if (v->storage) {
    // Texts are released one by one, because overwriting the slots would lose the strings. The
    // array keeps its size and storage.
    if (v->kind == kVarKindString) {
      for (int32_t k = 0; k < v->elementCount; ++k) DisposeShortStr(TextSlots(*v)[k]);
    } else {
      std::memset(v->storage, 0, v->descriptor.totalSize);
    }
    return;
  }
  DisposeShortStr(v->text);
  BitArrayClearAll(v->bits);
  if (v->marks) MarkListClear(*v->marks);
  v->number = 0;
  v->smallInt = 0;
}

ShortStr ArrayElementText(const TArrayElement& e) {
  if (!e.address || e.kind != kVarKindString) return ShortStr();
  // The pointer is copied out of the byte storage with memcpy, which needs no typed access to
  // those bytes.
  PShortStr p;
  std::memcpy(&p, e.address, sizeof p);
  return ShortStr(HeapStrView(p));
}

void SetArrayElementText(const TArrayElement& e, const ShortStr& text) {
  if (!e.address || e.kind != kVarKindString) return;
  PShortStr p;
  std::memcpy(&p, e.address, sizeof p);
  DisposeShortStr(p);
  if (!text.empty()) NewShortStr(text, p);
  // Written back for an empty text too, because the string the slot pointed to has just been
  // released.
  std::memcpy(e.address, &p, sizeof p);
}

ShortStr VariableName(int number) {
  TVariable* v = RecordOf(number);
  return v ? v->name : ShortStr();
}

uint8_t VariableKind(int number) {
  TVariable* v = RecordOf(number);
  return v ? v->kind : 0;
}

uint8_t VariableFlags(int number) {
  int i = EntryIndex(number);
  return i ? St().entries[size_t(i)].flags : 0;
}

TVariable* VariableRecord(int number) {
  return RecordOf(number);
}

int VariableCount() {
  return St().count;
}

// Procedures and modules ------------------------------------------------------------------

int ProcedureCount() {
  return int(Procs().size());
}

TProcedure* ProcedureAt(int p) {
  if (p < 1 || p > ProcedureCount()) return nullptr;
  // The pointer goes into the table of the current section and must not be kept after that section
  // is closed.
  return &Procs()[size_t(p - 1)];
}

int FindProcedure(const ShortStr& name) {
  ShortStr bare;
  int module = SplitQualifier(name, bare);
  // Searched from the last one down, so of two procedures with the same name the later is found.
  for (int p = ProcedureCount(); p >= 1; --p) {
    const TProcedure& proc = Procs()[size_t(p - 1)];
    if (proc.name == bare && (!module || proc.module == module)) return p;
  }
  return 0;
}

ShortStr ProcedureName(int p) {
  TProcedure* proc = ProcedureAt(p);
  return proc ? proc->name : ShortStr();
}

uint8_t ProcedureResultKind(int p) {
  TProcedure* proc = ProcedureAt(p);
  return proc ? proc->resultKind : 0;
}

int16_t AddModuleName(const ShortStr& name) {
  // A name already listed is a success and keeps its place. The place matters, as the module
  // number is the position plus 1.
  if (FindModuleName(name)) return 0;
  if (ModuleNameCount() >= kMaxModuleNames) {
    ReportEngineError(99);
    return 99;
  }
  Modules().push_back(name);
  return 0;
}

int FindModuleName(const ShortStr& name) {
  for (size_t i = 0; i < Modules().size(); ++i)
    if (CompareStrGerman(Modules()[i], name) == 0) return int(i + 1);
  return 0;
}

int ModuleNameCount() {
  return int(Modules().size());
}
uint8_t CurrentModuleNumber() {
  return St().currentModule;
}
void SetCurrentModuleNumber(uint8_t n) {
  St().currentModule = n;
}

// Procedure frames ----------------------------------------------------------------------------

int16_t LocalVariableBase() {
  return St().frameBase;
}
void SetLocalVariableBase(int16_t base) {
  St().frameBase = base;
  // Relative numbers resolve against the base, so a new base can make them mean other entries.
  NoteVariablesChanged(St());
}

void ReleaseVariablesAbove(int16_t count) {
  VarsState& s = St();
  // Entry 1 stays even when a smaller count is asked for.
  if (count < 1) count = 1;
  for (int i = s.count; i > count; --i) FreeEntry(s.entries[size_t(i)]);
  if (s.count > count) s.count = count;
  // scopeTop may not point above the table, or entries created later would become visible too
  // early.
  if (s.scopeTop > s.count) s.scopeTop = s.count;
  NoteVariablesChanged(s);
}

TVarFrame BeginProcedureFrame() {
  VarsState& s = St();
  TVarFrame saved{s.frameBase, s.scopeTop, s.count};
  // Entries created from now on are local. For a count of 40 the first is entry 41, with the
  // relative number 1. The caller has to keep the answer for EndProcedureFrame.
  s.frameBase = s.count;
  NoteVariablesChanged(s);
  s.scopeTop = s.count;
  return saved;
}

// Creates one entry per parameter, in the order declared, directly above the frame base. If the
// table is full, those made so far stay until EndProcedureFrame releases them.
int16_t CreateParameterInstances(int p) {
  TProcedure* proc = ProcedureAt(p);
  if (!proc) return 0;
  for (TParameter& par : proc->parameters) {
    int n = CreateVariable(par.name, false, false, par.extraA, par.extraB, par.kind, par.isArray,
                           par.byReference);
    if (!n) {
      ReportEngineError(53);
      return 53;
    }
    TVarEntry& e = St().entries[size_t(n)];
    if (e.var && par.isArray) {
      e.var->descriptor = par.descriptor;
      e.var->dimensions = par.dimensions;
      AllocateArray(*e.var);
    }
    // A stack of entry numbers, as a recursive call adds further instances while the older ones
    // are still in use.
    par.instances.push_back(int16_t(n));
    // Makes the parameter visible to FindVariable, which BeginProcedureFrame had limited to the
    // entries of the caller.
    St().scopeTop = St().count;
  }
  return 0;
}

int16_t BindReferenceParameter(int parameterNumber, int argumentNumber) {
  int pi = EntryIndex(parameterNumber);
  int ai = EntryIndex(argumentNumber);
  if (!pi || !ai || !St().entries[size_t(ai)].var) {
    ReportEngineError(89);
    return 89;
  }
  TVarEntry& p = St().entries[size_t(pi)];
  const TVarEntry& a = St().entries[size_t(ai)];
  // Both must be arrays or both single variables, as the flag stays with the entry while the
  // record is exchanged.
  if (bool(p.flags & kVarFlagArray) != bool(a.flags & kVarFlagArray)) {
    ReportEngineErrorArg(44, ShortStr("ARRAY"));
    return 44;
  }
  if (!(p.flags & kVarFlagPlaceholder)) FreeVariable(p.var);
  // Both entries now share one record, so an assignment to the parameter changes the argument. The
  // placeholder flag keeps FreeEntry from freeing it when the frame ends.
  p.var = a.var;
  p.flags = uint8_t((p.flags | kVarFlagPlaceholder) & ~kVarFlagOwnsName);
  NoteVariablesChanged(St());
  return 0;
}

void EndProcedureFrame(const TVarFrame& saved, int p) {
  VarsState& s = St();
  // Uses the base of the ending frame, so it has to come before the caller's base is restored.
  ReleaseVariablesAbove(s.frameBase);
  if (TProcedure* proc = ProcedureAt(p))
    for (TParameter& par : proc->parameters)
      while (!par.instances.empty() && par.instances.back() > s.frameBase) par.instances.pop_back();
  s.frameBase = saved.frameBase;
  s.scopeTop = saved.scopeTop;
  NoteVariablesChanged(s);
}

// System variables ------------------------------------------------------------------------------

void SetSystemVariableNumber(int n, double value) {
  if (n < 1 || n > 8) return;
  TVariable& v = *St().system[size_t(n - 1)];
  // A variable of text or expression kind is left unchanged, so the day, the time and the path
  // cannot be set with a number.
  if (v.kind == kVarKindSmallInt)
    v.smallInt = int16_t(value);
  else if (v.kind == kVarKindReal || v.kind == kVarKindObject)
    v.number = value;
}

double SystemVariableNumber(int n) {
  if (n < 1 || n > 8) return 0;
  const TVariable& v = *St().system[size_t(n - 1)];
  return v.kind == kVarKindSmallInt ? v.smallInt : v.number;
}

void SetErrorVariable(int16_t error) {
  SetErrorVariableIn(St(), error);
}

// Statistics --------------------------------------------------------------------------------------

void ResetStatistics(int level, bool onlyZ, Set64 mask) {
  VarsState& s = St();
  // A level other than 0 replaces the given mask by all bits except bit 0; variables with that bit
  // in their own set are then left alone.
  if (level != 0) mask = ~Set64(1);
  uint8_t first = onlyZ ? kStatZSum : kStatSum;
  for (int i = 2; i <= s.count; ++i) {
    const TVarEntry& e = s.entries[size_t(i)];
    if (!e.var || !(e.flags & kVarFlagStatistics)) continue;
    TVariable& v = *e.var;
    if (v.name.len() < 2) continue;
    uint8_t code = v.name.at(1);
    // Relies on the numbering of the codes: the Z functions form the upper end, so moving the
    // lower limit is enough to pick them alone.
    if (code < first || code > kStatZCount) continue;
    // All bits of the variable must lie within the mask; one bit outside keeps its value.
    if (MaskOf(v) & ~mask) continue;
    if (level != 0 && v.name.at(2) != level) continue;
    if (s.subSelectionScan && IsSingleVariableArgument(v)) continue;
    v.number = 0;
    v.statSum = 0;
    v.statCount = 0;
    v.hasValue = 0;
  }
}

void UpdateStatistics(Set64 mask) {
  VarsState& s = St();
  // Evaluating an argument can lead back here. The flag makes such an inner call do nothing, so no
  // value is counted twice.
  if (s.statisticsUpdating) return;
  s.statisticsUpdating = true;
  // An argument's evaluation may create variables; the table is read by
  // number, never through a held reference.
  for (int i = 2; i <= s.count; ++i) {
    TVarEntry e = s.entries[size_t(i)];
    if (!e.var || !(e.flags & kVarFlagStatistics) || e.var->name.len() < 2) continue;
    Set64 own = MaskOf(*e.var);
    // The variable's bits must lie within the mask, and bit 0 must be equal in both. A set of 6
    // passes with mask 14 but not with mask 7, where only the mask has bit 0.
    if ((own & ~mask) || ((own ^ mask) & 1)) continue;
    if (s.subSelectionScan && IsSingleVariableArgument(*e.var)) continue;
    uint8_t code = e.var->name.at(1);
    if (code < kStatSum || code > kStatZCount) continue;
    // The first two characters are the function code and the level; the rest is the argument as
    // code for the evaluator.
    ShortStr argument(e.var->name.view().substr(2));
    TVarValue value;
    int16_t err = s.procs.evaluateCode(argument, 3, value);
    // Fetched again by number, because the evaluation may have changed the table.
    TVariable* v = s.entries[size_t(i)].var;
    if (!v || err > 0) continue;
    bool counts = code == kStatCount || code == kStatZCount;
    // Counting accepts a value of any kind, the other functions need a number.
    if (value.kind != kVarKindReal && !counts) continue;
    switch (code) {
      case kStatSum:
      case kStatZSum:
        v->number += value.number;
        break;
      case kStatMax:
        // The first value is taken as it is. Compared with the initial 0, a maximum over negative
        // numbers alone would stay 0.
        if (!v->hasValue || value.number > v->number) v->number = value.number;
        break;
      case kStatMin:
        if (!v->hasValue || value.number < v->number) v->number = value.number;
        break;
      case kStatCount:
      case kStatZCount:
        v->number += 1;
        break;
      case kStatMean:
        v->statSum += value.number;
        v->statCount += 1;
        // Recomputed from sum and count at each step, so the mean can be read at any time: 4 and
        // then 8 give 12 / 2 = 6.
        v->number = v->statSum / v->statCount;
        break;
    }
    v->hasValue = 1;
  }
  s.statisticsUpdating = false;
}

// ---- Compiled programs ----

int16_t WriteVariableSection(TRamFile& f) {
  VarsState& s = St();
  PutInt16(f, s.count);
  for (int i = 2; i <= s.count; ++i) {
    const TVarEntry& e = s.entries[size_t(i)];
    static const TVariable kEmpty;
    // An entry without a record is written as an empty one, so the entries after it keep their
    // numbers.
    const TVariable& v = e.var ? *e.var : kEmpty;
    PutText(f, v.name);
    PutInt32(f, v.extraA);
    PutInt32(f, v.extraB);
    PutByte(f, v.module);
    PutByte(f, v.kind);
    PutByte(f, e.flags);
    if (e.flags & kVarFlagArray) PutDescriptor(f, v.descriptor, v.dimensions);
    if (e.flags & kVarFlagConstant) {
      if (v.kind == kVarKindString)
        PutText(f, ShortStr(HeapStrView(v.text)));
      else
        PutDouble(f, v.number);
    }
    if (v.kind == kVarKindExpression && v.name == "G_Neu")
      PutText(f, ShortStr(HeapStrView(v.text)));
  }
  PutInt16(f, int16_t(ProcedureCount()));
  for (const TProcedure& p : Procs()) {
    PutText(f, p.name);
    PutByte(f, p.module);
    PutInt32(f, p.entry);
    PutInt16(f, int16_t(p.parameters.size()));
    PutByte(f, p.resultKind);
    for (const TParameter& par : p.parameters) {
      PutText(f, par.name);
      PutByte(f, par.kind);
      PutByte(f, par.byReference);
      PutByte(f, par.isArray);
      PutInt32(f, par.extraA);
      PutInt32(f, par.extraB);
      if (par.isArray) PutDescriptor(f, par.descriptor, par.dimensions);
    }
    // An empty name in place of the next parameter; the reader ends the list there.
    PutByte(f, 0);
  }
  return RamStatus();
}

// Adds what it reads to the current section through CreateVariable, so the variables keep their
// numbers only if the section was empty before. On an error, the entries read up to then stay in
// the table.
int16_t ReadVariableSection(TRamFile& f) {
  // A failure for which the stream reports no status still answers a non-zero code.
  auto failed = []() { return RamStatus() ? RamStatus() : int16_t(2); };
  int16_t n = 0;
  if (!GetInt16(f, n)) return failed();
  if (n > kMaxVariables) return 53;
  for (int i = 2; i <= n; ++i) {
    ShortStr name;
    int32_t a = 0, b = 0;
    uint8_t module = 0, kind = 0, flags = 0;
    if (!GetText(f, name) || !GetInt32(f, a) || !GetInt32(f, b) || !GetByte(f, module) ||
        !GetByte(f, kind) || !GetByte(f, flags))
      return failed();
    TArrayDescriptor d;
    uint8_t dims = 0;
    bool array = flags & kVarFlagArray;
    if (array && !GetDescriptor(f, d, dims)) return failed();
    int number = CreateVariable(name, true, flags & kVarFlagStatistics, a, b, kind, array, false);
    if (!number) return 53;
    TVariable& v = *St().entries[size_t(number)].var;
    if (array) {
      v.descriptor = d;
      v.dimensions = dims;
      // Only the shape of an array is stored, so it starts with zeros or empty texts.
      AllocateArray(v);
    }
    if (flags & kVarFlagConstant) {
      if (kind == kVarKindString) {
        ShortStr t;
        if (!GetText(f, t)) return failed();
        if (!t.empty()) NewShortStr(t, v.text);
      } else if (!GetDouble(f, v.number)) {
        return failed();
      }
      // Set afterwards, because CreateVariable has no argument for this flag.
      St().entries[size_t(number)].flags |= kVarFlagConstant;
      NoteVariablesChanged(St());
    }
    if (kind == kVarKindExpression && name == "G_Neu") {
      ShortStr code;
      if (!GetText(f, code)) return failed();
      if (!code.empty()) NewShortStr(code, v.text);
    }
  }
  int16_t pc = 0;
  if (!GetInt16(f, pc)) return failed();
  if (pc > kMaxProcedures) return 99;
  for (int k = 0; k < pc; ++k) {
    TProcedure p;
    int16_t count = 0;
    if (!GetText(f, p.name) || !GetByte(f, p.module) || !GetInt32(f, p.entry) ||
        !GetInt16(f, count) || !GetByte(f, p.resultKind))
      return failed();
    for (;;) {
      TParameter par;
      if (!GetText(f, par.name)) return failed();
      if (par.name.empty()) break;
      if (!GetByte(f, par.kind) || !GetByte(f, par.byReference) || !GetByte(f, par.isArray) ||
          !GetInt32(f, par.extraA) || !GetInt32(f, par.extraB))
        return failed();
      if (par.isArray && !GetDescriptor(f, par.descriptor, par.dimensions)) return failed();
      p.parameters.push_back(par);
    }
    // Added only when complete, so a stream that breaks off leaves no half-read procedure in the
    // table.
    Procs().push_back(p);
  }
  return 0;
}

}  // namespace zem
