/*
 * Calls procedures of a real shared library through the engine's external-call layer and checks
 * results, error codes and which library files get loaded. The usual path is a declaration, then
 * Call, which finds the procedure's number by name and hands it to CallNumber; that lays the
 * arguments on the engine's stack, has the argument block built from them and pops the results
 * again. A declaration succeeds whether or not its library exists, so a missing library or name
 * shows only at the call. Declarations and the library cache sit in the shared engine context, so
 * the fixture resets it before a test and releases the libraries afterwards.
 */
#include "engine/language/extcalls.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/print_shortstr.h"
#include "base/temp_dir.h"
#include "engine/base/stacklib.h"
#include "engine/context.h"
#include "engine/language/vellexec.h"
#include "engine/storage/netlock.h"
#include "platform/paths.h"
#include "zemcore.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// Tests copy this file under the names and places they need, so a check on a path tells which copy
// was loaded.
const std::string kBuiltLibrary = std::string(ZEM_HELPERS_DIR) + "/zemextlib.so";

using Value = std::variant<int32_t, double, std::string>;

// Without a result letter, result keeps the variant's default, an int32_t 0. Reading it as another
// type throws std::bad_variant_access.
struct CallOutcome {
  int16_t error = 0;
  Value result;
  std::vector<Value> params;  // after the call (by-reference ones as the procedure left them)
};

// Pushes a call as the dispatcher does, builds the block, calls procedure
// number and pops everything again.
CallOutcome CallNumber(int32_t number, const std::vector<Value>& args) {
  // The first letter is the result type, then each parameter has a pair of mode and type. In "R S
  // R IVRVI", parameter p = 3 has letters[7] = 'V' and letters[8] = 'R', a real by reference. The
  // arguments must fit these letters in number and type.
  CallableInfo sig = GetCallSignature(231, number);
  std::string letters = sig.letters.str();
  TStack& stack = VellStack();
  uint8_t* top = stack.Top();
  char resultType = letters.empty() ? ' ' : letters[0];
  // The result slot is pushed before the parameters, so it lies beneath them and is popped last.
  // Its start value is what a failed call leaves as the result.
  if (resultType == 'I') stack.PushInteger(0);
  if (resultType == 'R') stack.PushReal(0);
  if (resultType == 'S') stack.PushText(ShortStr());
  stack.PushReal(0);  // no object
  for (size_t p = 0; p < args.size(); ++p) {
    char mode = letters[2 * p + 1];
    char type = letters[2 * p + 2];
    // A by-reference parameter carries a small integer beneath its value. The parameter's own
    // position serves as a marker, so the check after the call notices a shifted or overwritten
    // stack.
    if (mode == 'V') stack.PushSmallInt(int16_t(p + 1));
    if (type == 'I') stack.PushInteger(std::get<int32_t>(args[p]));
    if (type == 'R') stack.PushReal(std::get<double>(args[p]));
    if (type == 'S') stack.PushText(ShortStr(std::get<std::string>(args[p])));
  }
  ZemArgEntry block[ZEM_ARG_BLOCK_ENTRIES];
  // The pops below read what the procedure left in the by-reference values, so nothing may be
  // pushed or popped between building this block and the end of the call.
  stack.GetUserStack(sig.letters, block);
  CallOutcome out;
  out.error = RunExternalProcedure(number, block);
  out.params.resize(args.size());
  // Pops in reverse order of the pushes: last parameter first, and within a parameter the value
  // before its marker. The decrement inside the condition lets the unsigned index reach 0 and
  // skips the loop when there are no arguments.
  for (size_t p = args.size(); p-- > 0;) {
    char mode = letters[2 * p + 1];
    char type = letters[2 * p + 2];
    if (type == 'I') out.params[p] = stack.PopInteger();
    if (type == 'R') out.params[p] = stack.PopReal();
    if (type == 'S') out.params[p] = stack.PopText().str();
    if (mode == 'V') {
      EXPECT_EQ(stack.PopSmallInt(), int16_t(p + 1));
    }
  }
  stack.PopReal();
  if (resultType == 'I') out.result = stack.PopInteger();
  if (resultType == 'R') out.result = stack.PopReal();
  if (resultType == 'S') out.result = stack.PopText().str();
  // Pushes and pops must balance even when the procedure failed, or the next call would start on a
  // shifted stack. EXPECT is needed here because ASSERT cannot be used in a function that returns
  // a value.
  EXPECT_EQ(stack.Top(), top);
  return out;
}

// The look-up needs only the declaration, so it also succeeds for a procedure whose library cannot
// be loaded; that error then comes back in the outcome. Group 231 holds the external procedures.
CallOutcome Call(const char* name, const std::vector<Value>& args) {
  CallableInfo info = FindCallableByName(ShortStr(name));
  EXPECT_TRUE(info.found) << name;
  EXPECT_EQ(info.group, 231);
  return CallNumber(info.number, args);
}

std::string LastErrorText() {
  char buffer[100];
  ZemGetLastError(buffer, 99);
  return buffer;
}

// RTLD_NOLOAD gives a handle only if the file is already loaded, but it also raises the reference
// count. Without the dlclose, this check would itself keep the library loaded after a release.
bool LoadedInProcess(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Each test gets a fresh object and so its own directory and library copy. TearDown runs before
// the members are destroyed, so the libraries are released while dir_ still exists.
class ExtCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the program directory is set; tests that reset the context again must set the
    // directory again too.
    ResetEngineContext();
    // The library lies in the program directory under another letter case
    // than the programs name it.
    lib_ = dir_.File("ZemExtLib.so");
    fs::copy_file(kBuiltLibrary, lib_);
    Ctx().common.programDirectory = ShortStr(dir_.path() + "/");
  }
  void TearDown() override {
    ReleaseExternalLibraries();
    platform::ClearDriveMappings();
  }
  static int32_t CachedLibraries() { return Ctx().extCalls.libraryCache->Count(); }

  testing::TempDir dir_;
  std::string lib_;
};

TEST_F(ExtCallsTest, EveryParameterAndResultKind) {
  const char* lib = "zemextlib.so";
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(lib), ShortStr("AddInts"), ShortStr("I I I")));
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(lib), ShortStr("Scale"), ShortStr("R R I")));
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(lib), ShortStr("Upcase"), ShortStr("IVS")));
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(lib), ShortStr("Fill"), ShortStr(" VS")));
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(lib), ShortStr("Mix"), ShortStr("R S R IVRVI")));
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(lib), ShortStr("TextResult"), ShortStr("S")));
  // Builds "R" plus nine times " I R", 18 parameters in all. Nine integers and nine reals are more
  // than the usual 64-bit Linux calling conventions pass in registers, so some arguments must
  // travel on the machine stack.
  std::string weighted = "R";
  for (int k = 0; k < 9; ++k) weighted += " I R";
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(lib), ShortStr("Weighted"), ShortStr(weighted)));

  CallOutcome add = Call("AddInts", {int32_t(40), int32_t(-2)});
  EXPECT_EQ(add.error, 0);
  EXPECT_EQ(std::get<int32_t>(add.result), 38);

  CallOutcome scale = Call("Scale", {2.25, int32_t(4)});
  EXPECT_EQ(std::get<double>(scale.result), 9.0);

  CallOutcome up = Call("Upcase", {std::string("abc d")});
  EXPECT_EQ(std::get<int32_t>(up.result), 5);
  EXPECT_EQ(std::get<std::string>(up.params[0]), "ABC D");  // written back into the variable

  // The variable goes in empty and comes back with 255 characters, so the room for writing does
  // not depend on the length passed in. The blank first letter means no result.
  CallOutcome fill = Call("Fill", {std::string("")});
  EXPECT_EQ(std::get<std::string>(fill.params[0]), std::string(255, 'x'));

  CallOutcome mix = Call("Mix", {std::string("vier"), 0.5, int32_t(10), 1.0, int32_t(21)});
  EXPECT_EQ(mix.error, 0);
  EXPECT_EQ(std::get<double>(mix.result), 14.5);
  EXPECT_EQ(std::get<double>(mix.params[3]), 2.5);
  EXPECT_EQ(std::get<int32_t>(mix.params[4]), 42);
  EXPECT_EQ(std::get<double>(mix.params[1]), 0.5);  // by value: unchanged
  EXPECT_EQ(std::get<int32_t>(mix.params[2]), 10);

  CallOutcome text = Call("TextResult", {});
  EXPECT_EQ(text.error, 0);
  EXPECT_EQ(std::get<std::string>(text.result), "");  // a text result stays empty

  std::vector<Value> args;
  double expected = 0;
  for (int k = 0; k < 9; ++k) {
    args.push_back(int32_t(k + 1));
    args.push_back(0.5 * (k + 1));
    // Weights each argument by its position, counted from 1, so that exchanged arguments change
    // the sum. For k = 1 the integer 2 stands third and the real 1.0 fourth: 3 * 2 + 4 * 1.0 = 10.
    // The total is 810, and all steps are exact in a double, so a plain comparison will do.
    expected += (2 * k + 1) * (k + 1) + (2 * k + 2) * 0.5 * (k + 1);
  }
  CallOutcome w = Call("Weighted", args);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(std::get<double>(w.result), expected);

  // All from one library, loaded once.
  EXPECT_EQ(CachedLibraries(), 1);
}

TEST_F(ExtCallsTest, TwoProceduresOfOneLibraryResolveTogether) {
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("AddInts"), ShortStr("I I I")));
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("Scale"), ShortStr("R R I")));
  EXPECT_EQ(Call("AddInts", {int32_t(1), int32_t(2)}).error, 0);
  // Only AddInts has been called, yet Scale must have its address as well. Routines count from 1,
  // libraries from 0.
  TFunctionList& list = *Ctx().extCalls.external;
  EXPECT_EQ(list.LibraryCount(), 1);
  EXPECT_NE(list.LibraryHandle(0), nullptr);
  EXPECT_NE(list.Routine(2)->address, nullptr);  // resolved with the first call
  EXPECT_EQ(CachedLibraries(), 1);
}

TEST_F(ExtCallsTest, NotFoundIsError119NamingTheProcedure) {
  struct Case {
    const char* library;
    const char* procedure;
    // Tells the two failures apart: 1 if the library loaded and only the name was missing, 0 if no
    // library was found.
    int32_t cachedAfter;
  };
  const Case cases[] = {
      {"zemextlib.so", "AddIntz", 1},  // misspelt: the library loads, the name does not resolve
      {"nolib.so", "AddInts", 0},
      {"KUNDE.DLL", "AddInts", 0},                   // a Windows name without a library
      {"C:\\NIRGENDS\\ZEMEXTLIB.SO", "AddInts", 0},  // a drive: only from there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    // A fresh context per case makes the declared procedure number 1 again, which the direct call
    // below relies on.
    ResetEngineContext();
    Ctx().common.programDirectory = ShortStr(dir_.path() + "/");
    platform::SetDriveMapping('C', dir_.path());
    ASSERT_TRUE(
        DeclareExternalProcedure(ShortStr(c.library), ShortStr(c.procedure), ShortStr("I I I")));
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The null block does no harm since no procedure is reached. This layer answers -2; through
      // CallNumber the same failure becomes error 119 with a text.
      EXPECT_EQ(CallExternalProcedure(231, 1, nullptr), -2);
      CallOutcome out = Call(c.procedure, {int32_t(1), int32_t(2)});
      EXPECT_EQ(out.error, 119);
      EXPECT_EQ(LastErrorText(), std::string("Externe Prozedur nicht gefunden: ") + c.procedure);
      // The 0 pushed as the result slot is still there, as no procedure ran.
      EXPECT_EQ(std::get<int32_t>(out.result), 0);
      EXPECT_EQ(CachedLibraries(), c.cachedAfter);  // never loaded a second time
    }
    ReleaseExternalLibraries();
  }
}

TEST_F(ExtCallsTest, FailingProcedureIsError118) {
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("Poke"), ShortStr("I I")));
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("Throws"), ShortStr("I I")));
  // Both failures must come back as an error code and a text naming the procedure, without ending
  // the test process.
  for (const char* name : {"Poke", "Throws"}) {
    SCOPED_TRACE(name);
    CallOutcome out = Call(name, {int32_t(0)});
    EXPECT_EQ(out.error, 118);
    EXPECT_EQ(LastErrorText(),
              std::string("Fataler Fehler beim Aufruf der externen Prozedur: ") + name);
  }
  // The engine goes on: other procedures work, and the next fault is caught again.
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("AddInts"), ShortStr("I I I")));
  EXPECT_EQ(std::get<int32_t>(Call("AddInts", {int32_t(2), int32_t(2)}).result), 4);
  EXPECT_EQ(Call("Poke", {int32_t(0)}).error, 118);
}

TEST_F(ExtCallsTest, LibraryPlaces) {
  // With a drive: loaded from the mapped directory, names resolved in any case.
  fs::create_directories(dir_.File("x"));
  // A second copy is a separate file to the loader, so it loads beside the one in the program
  // directory. Its lower-case path must be found from the upper-case name.
  fs::copy_file(kBuiltLibrary, dir_.File("x/lib.so"));
  platform::SetDriveMapping('C', dir_.path());
  void* fromDrive = LoadExternalLibrary(ShortStr("C:\\X\\LIB.SO"));
  EXPECT_NE(fromDrive, nullptr);
  EXPECT_TRUE(LoadedInProcess(dir_.File("x/lib.so")));
  EXPECT_EQ(LoadExternalLibrary(ShortStr("C:\\X\\LIB.SO")), fromDrive);  // from the cache

  // A bare name: the program directory first.
  EXPECT_NE(LoadExternalLibrary(ShortStr("ZEMEXTLIB.SO")), nullptr);
  EXPECT_TRUE(LoadedInProcess(lib_));
  // A relative path outside the program directory is not looked for elsewhere.
  EXPECT_EQ(LoadExternalLibrary(ShortStr("sub\\zemextlib.so")), nullptr);

  // A bare name found by the system's library search.
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr("libm.so.6"), ShortStr("cos"), ShortStr("R R")));
  CallOutcome cosine = Call("cos", {0.0});
  EXPECT_EQ(cosine.error, 0);
  EXPECT_EQ(std::get<double>(cosine.result), 1.0);
  // The three are x/lib.so, ZemExtLib.so and libm; the repeated load came from the cache and the
  // failed path left no entry.
  EXPECT_EQ(CachedLibraries(), 3);
}

// A program names "ZEMEXT.DLL": the settings file's entry comes first and
// alone; without one, "libzemext.so" and "zemext.so" are tried.
TEST_F(ExtCallsTest, WindowsLibraryNames) {
  struct Case {
    const char* what;
    const char* copyAs;  // in the program directory, or null
    const char* entry;   // the settings file's value for ZEMEXT.DLL, or null
    bool found;
  };
  // The cases keep a pointer into this string, so it must outlive them and stay unchanged.
  const std::string copied = dir_.File("woanders/zemextlib.so");
  fs::create_directories(dir_.File("woanders"));
  fs::copy_file(kBuiltLibrary, copied);
  const Case cases[] = {
      {"lib prefix", "libzemext.so", nullptr, true},
      {"plain", "zemext.so", nullptr, true},
      {"mapping entry", nullptr, copied.c_str(), true},
      {"mapping entry, a bare name", nullptr, "ZemExtLib.so", true},
      {"the entry alone counts", "libzemext.so", "fehlt.so", false},
      {"nothing there", nullptr, nullptr, false},
  };
  testing::TempDir work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetEngineContext();
    Ctx().common.programDirectory = ShortStr(dir_.path() + "/");
    ApplyNetParams(0, ShortStr(), ShortStr(), ShortStr(work.path()), ShortStr());
    std::string settings = work.File(Ctx().common.programName.str() + ".INI");
    // Removes the entry of the case before, which would otherwise decide this one too. Removing a
    // file that does not exist is no error.
    fs::remove(settings);
    // Write takes a name relative to the directory, so the path and its slash are cut off. The key
    // is in lower case while the program names ZEMEXT.DLL, so the entry must be found in any case.
    if (c.entry)
      work.Write(settings.substr(work.path().size() + 1),
                 std::string("[Bibliotheken]\r\nzemext.dll=") + c.entry + "\r\n");
    // Clears the copies of earlier cases, but leaves ZemExtLib.so, which the bare-name entry
    // needs.
    for (const char* name : {"libzemext.so", "zemext.so"}) fs::remove(dir_.File(name));
    if (c.copyAs) fs::copy_file(kBuiltLibrary, dir_.File(c.copyAs));

    ASSERT_TRUE(
        DeclareExternalProcedure(ShortStr("ZEMEXT.DLL"), ShortStr("AddInts"), ShortStr("I I I")));
    CallOutcome out = Call("AddInts", {int32_t(20), int32_t(22)});
    if (c.found) {
      EXPECT_EQ(out.error, 0);
      EXPECT_EQ(std::get<int32_t>(out.result), 42);
    } else {
      EXPECT_EQ(out.error, 119);
      EXPECT_EQ(LastErrorText(), "Externe Prozedur nicht gefunden: AddInts");
    }
    ReleaseExternalLibraries();
  }
}

TEST_F(ExtCallsTest, ReleaseFreesLibrariesAndTheNextCallLoadsAgain) {
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("AddInts"), ShortStr("I I I")));
  EXPECT_EQ(Call("AddInts", {int32_t(1), int32_t(2)}).error, 0);
  EXPECT_TRUE(LoadedInProcess(lib_));

  ReleaseExternalLibraries();
  EXPECT_FALSE(LoadedInProcess(lib_));
  EXPECT_EQ(CachedLibraries(), 0);
  // The declaration survives the release, but its address and handle must go: they would point
  // into an unloaded library, and the next call must resolve them anew.
  EXPECT_EQ(Ctx().extCalls.external->Routine(1)->address, nullptr);
  EXPECT_EQ(Ctx().extCalls.external->LibraryHandle(0), nullptr);

  EXPECT_EQ(std::get<int32_t>(Call("AddInts", {int32_t(3), int32_t(4)}).result), 7);
  EXPECT_TRUE(LoadedInProcess(lib_));

  // Shutting the engine down frees them too.
  ResetEngineContext();
  EXPECT_FALSE(LoadedInProcess(lib_));
}

TEST_F(ExtCallsTest, DeclarationsAndLookUps) {
  Ctx().extCalls.registered->Clear();  // without the engine's own registered functions
  // Registering at number 5 in an empty list leaves 1 to 4 as gaps, which is why number 3 is not
  // found below. The next free number is then 6.
  EXPECT_TRUE(RegisterFunction(5, ShortStr("Extra"), ShortStr("R R"), 1));
  EXPECT_TRUE(RegisterFunction(0, ShortStr("Sechs"), ShortStr("S"), 0));  // count + 1
  // A name may occur once among the registered functions, even under a free number. The external
  // procedures are a separate list, so the same name is accepted there once.
  EXPECT_FALSE(RegisterFunction(7, ShortStr("Extra"), ShortStr("R"), 0));
  EXPECT_TRUE(DeclareExternalProcedure(ShortStr("a.so"), ShortStr("Extra"), ShortStr("I I R S")));
  EXPECT_FALSE(DeclareExternalProcedure(ShortStr("b.so"), ShortStr("Extra"), ShortStr("I")));

  CallableInfo f = FindCallableByName(ShortStr("Extra"));  // the external procedure first
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.group, 231);
  EXPECT_EQ(f.number, 1);
  EXPECT_EQ(f.letters, "I I R S");
  EXPECT_EQ(f.mandatory, 3);
  // Seven letters give (7 - 1) / 2 = 3 parameters, and for an external procedure they are all
  // mandatory.
  EXPECT_EQ(f.paramCount, 3);
  EXPECT_FALSE(FindCallableByName(ShortStr("EXTRA")).found);  // names compare exactly

  CallableInfo g = GetCallSignature(232, 5);
  EXPECT_TRUE(g.found);
  EXPECT_EQ(g.letters, "R R");
  EXPECT_EQ(g.mandatory, 1);
  EXPECT_EQ(g.paramCount, 1);
  CallableInfo sechs = FindCallableByName(ShortStr("Sechs"));
  EXPECT_EQ(sechs.group, 232);
  EXPECT_EQ(sechs.number, 6);
  EXPECT_FALSE(GetCallSignature(232, 3).found);
  EXPECT_FALSE(GetCallSignature(230, 1).found);

  ShortStr name;
  EXPECT_TRUE(GetCallName(232, 6, name));
  EXPECT_EQ(name, "Sechs");
  // The refused second declaration took no number, so the list ends at 1.
  EXPECT_FALSE(GetCallName(231, 2, name));

  // A wrong group is a programming error and throws, while an unknown number in the right group is
  // answered with -2.
  EXPECT_THROW(CallExternalProcedure(232, 5, nullptr), EAssertionFailed);
  EXPECT_EQ(CallExternalProcedure(231, 9, nullptr), -2);
}

// A byte stream for the stream form.
class MemStream : public TStream {
 public:
  std::string bytes;
  // Position for reading only. Write appends without moving it, so a stream just written can be
  // read from its start without a seek.
  size_t pos = 0;
  // Near the end it returns fewer bytes than asked for, which is how the cut streams below show
  // up: with 3 bytes left, a request for 4 gives 3. pos must not lie beyond the end.
  int32_t Read(void* buffer, int32_t count) override {
    size_t n = std::min(size_t(count), bytes.size() - pos);
    std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    return int32_t(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    bytes.append(static_cast<const char*>(buffer), size_t(count));
    return count;
  }
  // Takes the offset from the start, whatever origin is passed.
  int32_t Seek(int32_t offset, uint16_t) override { return int32_t(pos = size_t(offset)); }
};

TEST_F(ExtCallsTest, StreamForm) {
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("AddInts"), ShortStr("I I I")));
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr(""), ShortStr("Los"), ShortStr("R")));
  // Gives the list a live handle and address before it is written, so the comparison shows that
  // neither gets into the stream.
  EXPECT_EQ(Call("AddInts", {int32_t(1), int32_t(1)}).error, 0);  // a loaded library

  MemStream out;
  WriteExternalProcedures(out);
  using namespace std::string_literals;
  // Numbers are little-endian: four bytes for counts, library index and handle, two for text
  // lengths, procedure numbers and mandatory counts. The s suffix is needed because a plain
  // literal would end at its first zero byte.
  const std::string expected =
      "\x02\0\0\0"s  // two names
      "\x07\0AddInts\x01\0"s
      "\x03\0Los\x02\0"s                         // name, number
      "\x02\0\0\0"s                              // two routines
      "\x07\0AddInts\x05\0I I I\x02\0\0\0\0\0"s  // name, letters, mandatory, library 0
      "\x03\0Los\x01\0R\0\0\xFF\xFF\xFF\xFF"s    // no library: -1
      "\x01\0\0\0"s                              // one library
      "\x0C\0zemextlib.so\0\0\0\0"s;             // handle written as 0
  EXPECT_EQ(out.bytes, expected);

  ReleaseExternalLibraries();
  ASSERT_TRUE(DeclareExternalProcedure(ShortStr("other.so"), ShortStr("Weg"), ShortStr("I")));
  ReadExternalProcedures(out, 0);  // replaces the list
  EXPECT_FALSE(FindCallableByName(ShortStr("Weg")).found);
  EXPECT_EQ(FindCallableByName(ShortStr("Los")).letters, "R");
  EXPECT_EQ(Ctx().extCalls.external->LibraryName(0), "zemextlib.so");
  EXPECT_EQ(std::get<int32_t>(Call("AddInts", {int32_t(2), int32_t(3)}).result), 5);

  // Cut anywhere, or with a library index outside the table: the read error.
  for (size_t cut : {size_t(0), size_t(3), size_t(20), expected.size() - 1}) {
    MemStream in;
    in.bytes = expected.substr(0, cut);
    EXPECT_THROW(ReadExternalProcedures(in, 0), EExtCallsReadError) << cut;
  }
  MemStream bad;
  bad.bytes = expected;
  // Skips the five letters and the two-byte mandatory count to reach the low byte of the library
  // index. It becomes 4, while the table has only library 0.
  bad.bytes[expected.find("I I I") + 7] = 4;
  EXPECT_THROW(ReadExternalProcedures(bad, 0), EExtCallsReadError);

  TFunction named("X", "R", 0, -1);
  MemStream any;
  any.bytes = expected;
  // A function that already has its name and letters refuses to load, with an assertion and not
  // the read error.
  EXPECT_THROW(named.Load(any), EAssertionFailed);
}

TEST_F(ExtCallsTest, SaveAndRestoreAroundAnotherProgram) {
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("AddInts"), ShortStr("I I I")));
  // Restore must take off exactly what save put on the state stack, so the top has to be this
  // entry again at the end.
  TStateEntry* mark = StateStackTop();
  SaveExternalProcedures();

  MemStream other;
  // Clearing the current list must not touch the saved one, which comes back complete below.
  Ctx().extCalls.external->Clear();
  ASSERT_TRUE(
      DeclareExternalProcedure(ShortStr("zemextlib.so"), ShortStr("Scale"), ShortStr("R R I")));
  WriteExternalProcedures(other);
  // Reads back what was just written, as the load of another program's declarations would.
  ReadExternalProcedures(other, 0);
  EXPECT_EQ(std::get<double>(Call("Scale", {1.5, int32_t(2)}).result), 3.0);
  EXPECT_FALSE(FindCallableByName(ShortStr("AddInts")).found);

  RestoreExternalProcedures();
  // Forces the last call to load the library again, using nothing but the restored declaration.
  ReleaseExternalLibraries();
  EXPECT_EQ(StateStackTop(), mark);
  EXPECT_FALSE(FindCallableByName(ShortStr("Scale")).found);
  EXPECT_EQ(std::get<int32_t>(Call("AddInts", {int32_t(20), int32_t(22)}).result), 42);
}

}  // namespace
}  // namespace zem
