// The dispatcher of calls out of expressions: host commands (230), external
// procedures (231), registered functions (232), properties (233) and methods
// (235) of host objects with their arguments over the parameter stack
// (vellexec.h), and program procedures (226) through the statement
// interpreter's procedure variable. It reads the code of the evaluation in
// progress and leaves the result as its current value (zem02.h).
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/language/extcalls.h"
#include "engine/language/hostcmds.h"
#include "engine/language/language_context.h"
#include "engine/language/regfuncs.h"
#include "engine/language/tokens.h"
#include "engine/language/vellexec.h"
#include "engine/language/zem02.h"
#include "engine/language/zem02_internal.h"
#include "engine/language/zemvars.h"
#include "engine/storage/fields.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zem01.h"
#include "engine/storage/zemtable.h"

namespace zem {
namespace eval_internal {
namespace {

// Cuts the parameter stack back to the mark on every exit.
struct StackMark {
  TStack& stack;
  // Taken at construction, so the mark must be made before the call pushes its first value.
  uint8_t* mark;
  explicit StackMark(TStack& s) : stack(s), mark(s.Top()) {}
  ~StackMark() {
    // After a call that popped all it pushed, the top is already at the mark and nothing is cut.
    if (stack.Top() != mark) stack.CutBack(mark);
  }
};

// Whether the next argument is a single reference to a memo field.
bool MemoFieldArgumentNext(int& h, int& n) {
  // The reference takes four bytes: token, relation number and a two-byte field number. The length
  // is checked before the later bytes are peeked; nothing is consumed here. h and n may be set
  // even when the answer is false, so use them only after true.
  if (Peek() != tok::kField || R().position + 3 > CodeLength()) return false;
  h = PeekAt(1);
  // Low byte first: bytes 2 and 1 give 2 + 256 = 258.
  n = int16_t(uint16_t(PeekAt(2) | (PeekAt(3) << 8)));
  TZemTable* t = Relation(h);
  // The range tests must stay ahead of Field(n), which is reached only with n between 1 and
  // fieldCount. A false answer sends the argument through ReadArgument instead.
  return t && h <= OpenRelationCount() && n >= 1 && n <= t->fieldCount &&
         t->Field(n).TypeCode() == kFieldMemo;
}

// Consumes the four bytes that MemoFieldArgumentNext has only peeked at and pushes the memo as a
// line list instead of passing it through a value buffer. Call it only after that test succeeded.
void PushMemoText(TStack& stack, int h, int n) {
  R().position = uint16_t(R().position + 4);
  JoinStatus(int16_t(LinkedReadPosition(h)));
  // Outside run mode no memo is read, but an empty text is still pushed, because the dispatcher
  // later pops one value for this parameter.
  if (R().mode != kRunMode) {
    Undetermined();
    stack.PushText(ShortStr());
    return;
  }
  TZemTable& t = *Relation(h);
  t.recordBuffer.resize(size_t(t.recordLength));
  int32_t block = MemoFieldBlock(t, n);
  TLineNode* lines = nullptr;
  // Block 0 means no read: lines stays null and is pushed like that. After a locking error nothing
  // is pushed; the error set by Fail makes the dispatcher cut the stack back instead of popping.
  if (block && !ReadMemo(h, block, lines) && MemoStatus() == kNetLockingError) {
    // A text that cannot be read is not passed on as an empty one.
    FreeLineList(lines);
    Fail(kNetLockingError);
    return;
  }
  stack.PushTextLines(lines);
  FreeLineList(lines);
}

// What the dispatcher must remember about a parameter between pushing and popping it: the pops
// follow these letters, so they must describe exactly what was pushed.
struct Parameter {
  char mode = ' ';
  char type = ' ';
  int16_t variable = 0;        // by reference
  bool inputVariable = false;  // the absent text that stands for variable 1
};

// Other letters push nothing. The dispatcher relies on this for calls without a result, whose
// result letter is a blank or X: no slot is made and none is popped.
void PushDefault(TStack& stack, char type) {
  switch (type) {
    case 'I':
      stack.PushInteger(0);
      break;
    case 'R':
    case 'O':
      stack.PushReal(0);
      break;
    case 'S':
      stack.PushText(ShortStr());
      break;
  }
}

// Gives an empty text when variable 1 holds no string or cannot be read; neither case raises an
// error.
ShortStr InputVariableText() {
  TVarValue v;
  if (VariableKind(1) == kVarKindString && ReadVariableValue(1, R().mode, v) == 0) return v.text;
  return ShortStr();
}

// Only positive results of SetVariable count as errors.
void WriteBack(int number, const TVarValue& v) {
  int16_t err = SetVariable(number, v, 0);
  if (err > 0) Fail(err);
}

}  // namespace
}  // namespace eval_internal

using namespace eval_internal;

// ---- The dispatcher ----

void ExecuteSystemFuntion(uint8_t group) {
  TEvalRegisters& r = R();
  TStack& stack = VellStack();
  StackMark mark(stack);
  int16_t number = Int16();
  if (r.error > 0) return;

  // The signature.
  ShortStr letters;
  int mandatory = 0;
  // Becomes the kind of an object result. Only properties and methods replace it, with the type
  // their member info names.
  int32_t resultClass = kValueObject;
  ZemMemberInfo info{};
  switch (group) {
    case kCallHostCommand:
      // A host command carries its signature in the code itself, the mandatory count before the
      // letters, so both must be read here to reach the arguments.
      mandatory = Byte();
      letters = Text();
      if (r.error > 0) return;
      break;
    case kCallExternal:
    case kCallRegistered: {
      CallableInfo c = GetCallSignature(group, number);
      letters = c.letters;
      mandatory = c.mandatory;
      break;
    }
    case kCallProperty:
    case kCallMethod: {
      int16_t answer =
          LanguageCtx().hostCommands.getMemberInfo(int16_t(r.kind), uint16_t(number), &info);
      if (answer < 0) {
        // The host reports errors as negative numbers: -5 becomes error 5.
        Fail(int16_t(-answer));
        return;
      }
      resultClass = info.resultType;
      if (group == kCallProperty) {
        letters = info.resultType == 1 ? "R" : info.resultType == 2 ? "S" : "O";
      } else {
        // Ends the text inside its buffer, so that building the string cannot run past it.
        info.paramText[sizeof info.paramText - 1] = 0;
        letters = ShortStr(info.paramText);
        // X is no known result letter, so the method gets no result slot and leaves kValueNone.
        if (letters.empty()) letters = "X";
      }
      break;
    }
    default:
      AssertionFailure("Assertion failure", kUnit);
  }
  int count = letters.len() >= 1 ? (letters.len() - 1) / 2 : 0;
  if (group == kCallProperty) count = mandatory = 0;
  // A method has no optional parameters.
  if (group == kCallMethod) mandatory = count;
  char resultType = letters.len() >= 1 ? char(letters.at(1)) : ' ';

  // Copied before the arguments are read: a nested call with an object result sets r.object
  // itself.
  double object = r.object;
  // Stack order from the bottom: result slot, object number, then the parameters, where one by
  // reference has its variable number below its value. The pops at the end run through this in
  // exact reverse, so a change here needs its counterpart there.
  PushDefault(stack, resultType);
  // Pushed for every group, also those that use no object, so that the final PopReal needs no
  // condition.
  stack.PushReal(object);

  std::vector<Parameter> params(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Parameter& p = params[size_t(i)];
    p.mode = char(letters.at(2 * i + 2));
    p.type = char(letters.at(2 * i + 3));
    // i counts from 0, so i == 3 is the fourth parameter. The flag is cleared once an argument is
    // present and stays set only for an omitted one.
    p.inputVariable =
        group == kCallHostCommand && p.type == 'S' &&
        ((number == kCommandWithInputAt3 && i == 3) || (number == kCommandWithInputAt4 && i == 4));
  }
  // A call with no arguments at all has no opening bracket, and then no closing one is demanded
  // either.
  bool anyPresent = false;
  for (int i = 0; i < count && r.error <= 0; ++i) {
    Parameter& p = params[size_t(i)];
    uint8_t separator = i == 0 ? '(' : ',';
    r.tokenStart = r.position;
    bool present = AcceptToken(separator);
    if (!present && i < mandatory) {
      FailExpected(char(separator));
      break;
    }
    if (p.type != 'I' && p.type != 'R' && p.type != 'O' && p.type != 'S') {
      FailPlain(44);
      break;
    }
    if (!present) {
      // This parameter and every later one take their defaults.
      for (int k = i; k < count; ++k) {
        Parameter& a = params[size_t(k)];
        // Blanking the mode marks an omitted by-reference parameter: no variable number was pushed
        // for it, so none may be popped.
        a.mode = ' ';
        if (a.type != 'I' && a.type != 'R' && a.type != 'O' && a.type != 'S') {
          FailPlain(44);
          break;
        }
        if (a.inputVariable)
          stack.PushText(InputVariableText());
        else
          PushDefault(stack, a.type);
      }
      break;
    }
    p.inputVariable = false;
    anyPresent = true;
    if (p.mode == 'V') {
      r.tokenStart = r.position;
      if (Peek() != tok::kVariable) {
        FailExpected(char(Peek()));
        break;
      }
      Byte();
      p.variable = Int16();
      // Goes below the value, so the pop loop gets the value first and then the variable to store
      // it in.
      stack.PushSmallInt(p.variable);
      TVarValue v;
      int16_t err = ReadVariableValue(p.variable, r.mode, v);
      if (err) Fail(err);
      if (v.readFlags) {
        JoinStatus(v.readFlags);
        Undetermined();
      }
      if (r.error > 0) break;
      // A kind mismatch is no error here: a text variable counts as 0 for a numeric parameter, and
      // a number becomes an empty text for S.
      double number = v.kind == kValueText ? 0 : v.number;
      if (p.type == 'I')
        stack.PushInteger(RoundToInt32(number));
      else if (p.type == 'S')
        stack.PushText(v.kind == kValueText ? v.text : ShortStr());
      else
        stack.PushReal(number);
      continue;
    }
    int h = 0, n = 0;
    // Must be tested before ReadArgument, which would consume the reference.
    if (p.type == 'S' && MemoFieldArgumentNext(h, n)) {
      PushMemoText(stack, h, n);
      continue;
    }
    uint8_t buf[kValueBufferSize];
    int32_t expected = p.type == 'S' ? kValueText : p.type == 'O' ? kValueObject : kValueNumber;
    ReadArgument(expected, buf);
    if (r.error > 0) break;
    if (p.type == 'I')
      stack.PushInteger(RoundToInt32(ValueNumber(buf)));
    else if (p.type == 'S')
      stack.PushText(ValueText(buf));
    else
      stack.PushReal(ValueNumber(buf));
  }
  if (r.error <= 0 && anyPresent && !AcceptToken(')')) {
    r.tokenStart = r.position;
    FailExpected(')');
  }
  if (r.error > 0) {
    // On an error the result slot is dropped with the rest and the current value is not set.
    stack.CutBack(mark.mark);
    if (stack.Top() != mark.mark) AssertionFailure("Assertion failure", kUnit);
    return;
  }

  // Outside run mode nothing is called. The values are still popped below, so the default in the
  // result slot gives the expression a value of the right type.
  if (r.mode == kRunMode) {
    ZemArgEntry block[ZEM_ARG_BLOCK_ENTRIES];
    // A host command may have an empty signature; a blank then stands for "no result, no
    // parameters".
    stack.GetUserStack(letters.len() ? letters : ShortStr(" "), block);
    HostCommandState& host = LanguageCtx().hostCommands;
    int16_t answer = 0;
    switch (group) {
      case kCallRegistered:
        // The outcome as it is: a negative one is a result, not an error.
        answer = CallRegisteredFunction(number, stack);
        if (answer > 0) Fail(answer);
        break;
      case kCallHostCommand:
        answer = host.execCommand(kCallHostCommand, number, block);
        if (answer < 0) Fail(int16_t(-answer));
        break;
      case kCallExternal:
        answer = RunExternalProcedure(number, block);
        // Here a positive answer is the error, unlike the host calls, where a negative one is.
        if (answer > 0) Fail(answer);
        break;
      case kCallProperty:
        answer = host.getPropertyValue(int16_t(RoundToInt32(object)), number, block);
        if (answer < 0) Fail(int16_t(-answer));
        break;
      case kCallMethod:
        answer = host.callMethod(int16_t(RoundToInt32(object)), number, block);
        if (answer < 0) Fail(int16_t(-answer));
        break;
      default:
        AssertionFailure("Unknown Group in ExecuteSystemFuntion", kUnit);
    }
  }

  // Take the parameters back, the last first.
  bool writeBack = r.mode == kRunMode;
  // Runs in every mode, since the result lies below the parameters; only the storing into
  // variables depends on run mode.
  for (int i = count - 1; i >= 0; --i) {
    const Parameter& p = params[size_t(i)];
    bool byReference = p.mode == 'V' && p.variable != 0;
    TVarValue v;
    switch (p.type) {
      case 'I': {
        int32_t x = stack.PopInteger();
        if (byReference) {
          int16_t var = stack.PopSmallInt();
          v.kind = kValueNumber;
          v.number = x;
          if (writeBack) WriteBack(var, v);
        }
        break;
      }
      case 'R':
      case 'O': {
        double x = stack.PopReal();
        if (byReference) {
          int16_t var = stack.PopSmallInt();
          v.kind = kValueNumber;
          v.number = x;
          // An object by reference is not stored back, but its variable number had to be popped
          // all the same.
          if (writeBack && p.type == 'R') WriteBack(var, v);
        }
        break;
      }
      case 'S': {
        ShortStr x = stack.PopText();
        v.kind = kValueText;
        v.text = x;
        if (byReference) {
          int16_t var = stack.PopSmallInt();
          if (writeBack) WriteBack(var, v);
        } else if (p.inputVariable && writeBack) {
          // The omitted text was taken from variable 1, so what the command left in its place goes
          // back there.
          WriteBack(1, v);
        }
        break;
      }
    }
  }
  // Drops the object number that lies on the result slot.
  stack.PopReal();
  switch (resultType) {
    case 'I':
      SetNumber(stack.PopInteger());
      break;
    case 'R':
      SetNumber(stack.PopReal());
      break;
    case 'O': {
      double handle = stack.PopReal();
      SetValueNumber(r.value, handle);
      // r.value keeps the handle as returned, while r.object gets it rounded to a whole number.
      r.object = std::nearbyint(handle);
      r.kind = group == kCallHostCommand ? kValueObject : resultClass;
      break;
    }
    case 'S':
      SetText(stack.PopText());
      break;
    default:
      r.kind = kValueNone;
      SetValueNumber(r.value, 0);
  }
}

// Works in two phases: all arguments are read first, then a frame is opened, the parameters get
// new instances, and the code runs. All parameters are mandatory. The result is collected in a
// local buffer, so it outlives the frame.
void CallProgramProcedure(int16_t p) {
  TEvalRegisters& r = R();
  TProcedure* proc = ProcedureAt(p);
  if (!proc) {
    Fail(25);
    return;
  }
  // The arguments are read in the caller's scope: a relative number names the
  // caller's local, not the new instance of the same parameter.
  struct Argument {
    TVarValue value;
    int variable = 0;  // by reference: the absolute number
  };
  std::vector<Argument> args(proc->parameters.size());
  // Must be taken before BeginProcedureFrame, as it belongs to the caller.
  int16_t callerBase = LocalVariableBase();
  auto absolute = [&](int number) {
    // With a base of 40, relative number 3 becomes 43; a number without the bit is already
    // absolute.
    return (number & kRelativeVariableBit) ? (number & 0x7FFF) + callerBase : number;
  };
  for (size_t i = 0; i < args.size() && r.error <= 0; ++i) {
    const TParameter& par = proc->parameters[i];
    r.tokenStart = r.position;
    if (!ExpectToken(i == 0 ? '(' : ',')) break;
    r.tokenStart = r.position;
    if (par.byReference && par.isArray) {
      if (Peek() != tok::kArrayVar) {
        FailPlain(44);
        break;
      }
      Byte();
      args[i].variable = absolute(uint16_t(Int16()));
      // The array reference has one more byte after its number; it is skipped so that the next
      // separator can be read.
      Byte();
    } else if (par.byReference) {
      if (Peek() != tok::kVariable) {
        FailPlain(89);
        break;
      }
      Byte();
      args[i].variable = absolute(uint16_t(Int16()));
    } else {
      uint8_t buf[kValueBufferSize];
      int32_t expected = par.kind == kValueText     ? kValueText
                         : par.kind == kValueNumber ? kValueNumber
                         : par.kind == kValueObject ? kValueObject
                                                    : 0;
      int32_t kind = ReadArgument(expected, buf);
      if (r.error > 0) break;
      // Saved at once, because buf lasts for this pass only.
      args[i].value = CurrentAsVarValue(kind, buf);
    }
  }
  if (r.error <= 0 && !args.empty()) {
    r.tokenStart = r.position;
    ExpectToken(')');
  }
  uint8_t resultKind = proc->resultKind;
  int32_t entry = proc->entry;
  // Zeroed, so that a failed call or one outside run mode yields 0, block 0 or an empty text.
  uint8_t result[kValueBufferSize] = {};
  if (r.error <= 0) {
    TVarFrame saved = BeginProcedureFrame();
    struct EndFrame {
      TVarFrame saved;
      int p;
      // Closes the frame on leaving the block, also after an error.
      ~EndFrame() { EndProcedureFrame(saved, p); }
    } end{saved, p};
    int16_t err = CreateParameterInstances(p);
    if (err) Fail(err);
    // Fetched anew after the instances are made, and tested for null by the loop.
    proc = ProcedureAt(p);
    for (size_t i = 0; proc && i < args.size() && r.error <= 0; ++i) {
      const TParameter& par = proc->parameters[i];
      if (par.instances.empty()) break;
      // The last instance is the one just created; in a recursive call, those of the outer calls
      // stand before it.
      int instance = par.instances.back();
      if (par.byReference)
        err = BindReferenceParameter(instance, args[i].variable);
      else
        err = SetVariable(instance, args[i].value, 0);
      if (err > 0) Fail(err);
    }
    if (r.error <= 0 && r.mode == kRunMode) {
      if (!St().procs.runCode) {
        FailArg(52, ShortStr("Programmausführung fehlt"));
      } else {
        err = St().procs.runCode(entry, result);
        if (err > 0) Fail(err);
      }
    }
  }
  r.kind = resultKind;
  switch (resultKind) {
    case kValueText:
      SetValueText(r.value, ValueText(result));
      break;
    case kValueMemo:
    case kValueBlob: {
      int32_t block;
      // Memo and blob results arrive as a 4-byte block number at the start of the buffer, not as a
      // number that ValueNumber could read.
      std::memcpy(&block, result, 4);
      SetValueNumber(r.value, block);
      break;
    }
    default:
      SetValueNumber(r.value, ValueNumber(result));
  }
}

}  // namespace zem
