/*
 * Exercises the automation server from both ends: macro text goes through the engine's tokenizer
 * and evaluator until a recording object's Invoke sees it, and hand-built argument blocks go
 * straight to the dispatch functions. The other tests check the tables behind this, that is, how
 * command rows become fixed 67-byte registration records and how names are looked up in the script
 * type model. Engine context and server are global, so the fixture builds them before each of its
 * tests and tears them down afterwards. An object registers itself when constructed and takes the
 * next free handle, so the order in which a test creates and deletes objects decides which handles
 * it may expect.
 */
#include "runtime/krlib/automation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/language/hostcmds.h"
#include "engine/language/hostprocs.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/krlib/scriptcx.h"
#include "zemcore.h"

namespace cvn {
namespace {

// An addressable object that records the calls it gets and answers as told.
class TestObject : public TAutomatedObject {
 public:
  struct Call {
    int16_t group;
    int16_t id;
    double handle;
  };
  // The call is recorded before anything is thrown, so a test can count calls that ended in an
  // exception. The handle is copied now because the block belongs to the caller. A resultValue of
  // 0 writes nothing, which leaves whatever the dispatcher put into the result visible to the
  // test.
  int16_t Invoke(int16_t group, int16_t id, ZemArgEntry* args) override {
    double handle = 0;
    if (args[1].type == 'R') std::memcpy(&handle, args[1].value, sizeof handle);
    calls.push_back({group, id, handle});
    if (throwText) throw xmsg(throwText);
    if (throwOther) throw std::runtime_error("other");
    if (resultValue && args[0].type == 'R') std::memcpy(args[0].value, &resultValue, 8);
    return answer;
  }
  int8_t GetTableHandle() override { return table; }

  std::vector<Call> calls;
  int16_t answer = 0;
  double resultValue = 0;
  const char* throwText = nullptr;
  bool throwOther = false;
  int8_t table = 0;
};

// A block as the engine hands it: result, object handle, parameters.
struct Block {
  // The entries point at this block's own members, so a copied Block would still refer to the
  // original's storage. The parameter hides the member of the same name, hence this->handle: the
  // dispatcher writes through that pointer after the constructor has returned. Entries from 2 on
  // stay zeroed. The presets 42 and "vorher" show whether a call touched the result.
  explicit Block(char resultType = 'R', double handle = 0) : handle(handle) {
    std::memset(entries, 0, sizeof entries);
    entries[0] = {' ', resultType, resultType == 'S' ? static_cast<void*>(text) : &result};
    entries[1] = {' ', 'R', &this->handle};
  }
  ZemArgEntry entries[ZEM_ARG_BLOCK_ENTRIES];
  double result = 42;
  double handle;
  char text[256] = "vorher";
};

// The buffer is filled with 'x' so that a missing terminator shows up as trailing text. The length
// does not count the terminator: 255 is the most that fits into these 256 bytes.
std::string ErrText(int16_t code, int32_t length = 255) {
  char buffer[256];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(AutomationGetUserErrMsg(code, buffer, length), 0);
  return buffer;
}

class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zem::ResetEngineContext();
    CreateAutomationServer();
  }
  void TearDown() override {
    // Deleting the server also deletes the objects still registered. Objects a test keeps on its
    // stack are gone by now, since the test body has ended; one that outlived the body would be
    // deleted wrongly here. The call must also bear that a test has already deleted the server.
    DeleteAutomationServer();
    zem::ResetEngineContext();
  }
  TAutomationServer& Server() { return *GetAutomationServer(); }
};

// The command table -------------------------------------------------------------

std::string Field(const char* row, int index) {
  // Indexes count from 0: two names, the mark, the parameter letters, the required count, the
  // result letter and the help text.
  char field[256];
  GetSeparatedItem(row, ';', index, field, 255);
  return field;
}

TEST(CommandTable, EveryRowHasItsSevenFieldsWithinTheirLimits) {
  int rows = 0;
  for (int n = 0; n < kCommandStringCount; ++n) {
    SCOPED_TRACE(n);
    const StringTableEntry* e =
        FindTableString(ProgramStringTable(), uint32_t(kFirstCommandString + n));
    // These two numbers are gaps in the table. With 91 rows found, the loop must run over 93
    // numbers, 0 to 92.
    if (n == 33 || n == 78) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    ++rows;
    EXPECT_LE(e->length, 255u);
    ASSERT_EQ(CountSeparatedItems(e->text, ';'), 7) << e->text;
    for (int name = 0; name < 2; ++name) {
      EXPECT_FALSE(Field(e->text, name).empty());
      // A record has 41 bytes for a name and 21 for the letters, terminators included. Longer
      // fields would be cut at registration, so the table must stay within 40 and 20.
      EXPECT_LE(Field(e->text, name).size(), 40u);
    }
    EXPECT_EQ(Field(e->text, 2), "O");
    std::string letters = Field(e->text, 3);
    EXPECT_LE(letters.size(), 20u);
    EXPECT_EQ(letters.find_first_not_of("RSO"), std::string::npos) << letters;
    std::string required = Field(e->text, 4);
    ASSERT_EQ(required.size(), 1u);
    ASSERT_TRUE(required[0] >= '0' && required[0] <= '9');
    // The required parameters are the leading ones, so their count cannot exceed the letters: "SR"
    // allows 0, 1 or 2.
    EXPECT_LE(size_t(required[0] - '0'), letters.size());
    // Only these result letters: the type model has a type for each.
    std::string result = Field(e->text, 5);
    EXPECT_TRUE(result == "R" || result == "S" || result == "O" || result == "X") << result;
    // A description, then one per parameter.
    std::string help = Field(e->text, 6);
    // For "SR" the help needs three parts, one for the command and one for each letter.
    EXPECT_EQ(CountSeparatedItems(help.c_str(), '|'), int(letters.size()) + 1) << help;
  }
  EXPECT_EQ(rows, 91);
}

// The raw bytes are compared, so leftovers behind a terminator or padding in the struct would fail
// the test as surely as a wrong field.
std::string Bytes(const ZemCommandSpec& spec) {
  return std::string(reinterpret_cast<const char*>(&spec), sizeof spec);
}

// The 67 bytes of a record as the engine reads them.
std::string Record(int id, const char* name, const char* letters, int required, char result) {
  // Layout: id at 0, name at 2, letters at 43, required count at 64, result letter at 66. Both
  // numbers are stored low byte first, and unused bytes are zero.
  std::string b(67, '\0');
  b[0] = char(id & 0xFF);
  b[1] = char(id >> 8);
  std::memcpy(&b[2], name, std::strlen(name));
  std::memcpy(&b[43], letters, std::strlen(letters));
  b[64] = char(required & 0xFF);
  b[65] = char(required >> 8);
  b[66] = result;
  return b;
}

TEST(CommandTable, RegistrationBufferOfTheProgramsTable) {
  std::vector<ZemCommandSpec> specs = BuildCommandSpecs(ProgramStringTable());
  // Each of the 91 rows yields two neighbouring records, one per name.
  ASSERT_EQ(specs.size(), 182u);
  for (size_t i = 0; i < specs.size(); i += 2) {
    EXPECT_EQ(int(specs[i].id), int(specs[i + 1].id));
    EXPECT_NE(int(specs[i].id), 33);
    EXPECT_NE(int(specs[i].id), 78);
    // The 24 bytes after the name are 21 for the letters, 2 for the required count and 1 for the
    // result. Both names of a command must agree in all of them.
    EXPECT_EQ(std::memcmp(&specs[i].paramTypes, &specs[i + 1].paramTypes, 24), 0);
    // The step is two, so i - 2 is the previous command. Ids must rise strictly, which also rules
    // out duplicates.
    if (i) {
      EXPECT_GT(int(specs[i].id), int(specs[i - 2].id));
    }
  }
  // An unknown name gives an empty string, which can never equal a 67-byte record, so the
  // comparison fails instead of reading past the end.
  auto find = [&](const char* name) -> std::string {
    for (const ZemCommandSpec& s : specs)
      if (std::strcmp(s.name, name) == 0) return Bytes(s);
    return "";
  };
  // Row 0 fills records 0 and 1, so row 1 starts at record 2.
  EXPECT_EQ(Bytes(specs[2]), Record(1, "Run", "SR", 1, ' '));
  EXPECT_EQ(Bytes(specs[3]), Record(1, "Drucken", "SR", 1, ' '));
  EXPECT_EQ(find("Message"), Record(82, "Message", "SSR", 1, 'R'));
  EXPECT_EQ(find("Mitteilung"), Record(82, "Mitteilung", "SSR", 1, 'R'));
  EXPECT_EQ(find("DdeAusf\xFChren"), Record(11, "DdeAusf\xFChren", "RS", 2, 'R'));
  EXPECT_EQ(find("Master-Pa\xDFwort"), Record(51, "Master-Pa\xDFwort", "", 0, ' '));
  EXPECT_EQ(find("FindDataWnd"), Record(63, "FindDataWnd", "SS", 1, 'O'));
  EXPECT_EQ(find("GibDateiNamen"), Record(81, "GibDateiNamen", "O", 1, 'S'));
  // Parameters that may all be left out.
  EXPECT_EQ(find("ChooseFolder"), Record(87, "ChooseFolder", "S", 0, 'R'));
  EXPECT_EQ(find("DeleteStars"), Record(48, "DeleteStars", "RR", 0, ' '));
}

TEST(CommandTable, RowsThatRegisterNothingAndFieldsOutOfShape) {
  const std::string longName(45, 'L');
  const std::string row4 = longName + ";Lang;O;R;1;R;x|y";
  // The id is the string number less 52201, so 52204 becomes command 3 and the gap at 52203 shifts
  // nothing. "Oja" still counts as marked while "-" does not. Four rows register, which makes
  // eight records.
  const std::pair<uint32_t, std::string> rows[] = {
      {52201, "Eins;Uno;O;RS;zwei;X;a|b|c"},                       // required no number: 0
      {52202, "Zwei;Due;-;R;1;R;a|b"},                             // not marked
      {52204, row4},                                               // name cut at 40
      {52205, "Fuenf;Cinque;Oja;SSSSSSSSSSRRRRRRRRRRSSSS;3;S;a"},  // letters cut at 20
      {52206, "Sechs;Sei;O"},                                      // fields missing
  };
  std::vector<StringTableEntry> entries;
  // The entries keep pointers into the strings of rows, so the loop must bind by reference; with a
  // copy per pass the pointers would dangle.
  for (const auto& [id, text] : rows) entries.push_back({id, uint32_t(text.size()), text.c_str()});
  StringTable table{entries.data(), entries.size()};
  std::vector<ZemCommandSpec> specs = BuildCommandSpecs(&table);
  ASSERT_EQ(specs.size(), 8u);
  EXPECT_EQ(Bytes(specs[0]), Record(0, "Eins", "RS", 0, ' '));
  EXPECT_EQ(Bytes(specs[1]), Record(0, "Uno", "RS", 0, ' '));
  EXPECT_EQ(Bytes(specs[2]), Record(3, std::string(40, 'L').c_str(), "R", 1, 'R'));
  EXPECT_EQ(Bytes(specs[4]), Record(4, "Fuenf", "SSSSSSSSSSRRRRRRRRRR", 3, 'S'));
  // Missing fields fall back to no letters, 0 required and a blank result, the same blank that X
  // gives.
  EXPECT_EQ(Bytes(specs[7]), Record(5, "Sei", "", 0, ' '));
}

// Through the engine: the registered names reach the object's Invoke.
struct Evaluated {
  int16_t error = 0;
  double number = 0;
  std::string message;
};

// Tokenizes the text in place and evaluates it in run mode. If tokenizing fails, the result holds
// just the error code, with number 0 and no message, so a test that expects a message needs text
// that tokenizes.
Evaluated RunMacro(const char* text) {
  Evaluated r;
  zem::ShortStr code(text);
  zem::TRelationMask mask = 0;
  r.error = zem::TokenizeExpression(code, mask);
  if (r.error) return r;
  uint8_t value[zem::kValueBufferSize] = {};
  uint16_t position = 1;
  int16_t status = 0;
  int32_t kind = 0;
  // An error left by an earlier run would otherwise be picked up by TakeLastError below and be
  // taken for this one's.
  zem::ClearExpressionError();
  r.error = zem::EvaluateExpressionCode(code, position, zem::kRunMode, status, kind, value);
  // A text value is not read as a number; number then stays 0.
  if (kind != zem::kValueText) r.number = zem::ValueNumber(value);
  char message[256] = {};
  zem::TakeLastError(message, 255);
  r.message = message;
  return r;
}

TEST_F(AutomationTest, RegisteredCommandsReachTheObjectThroughTheEngine) {
  TestObject frame;
  // The cast is unchecked and relies on CreateAutomationServer having made this very type.
  auto& server = static_cast<TZemAutomationServer&>(Server());
  server.Register();
  EXPECT_EQ(server.CommandGroup, 230);

  // Both names of command 1 must arrive with the same id. The lower-case "run" shows that case
  // does not matter, and its single argument that the second parameter may be left out.
  for (const char* text : {"Drucken('Kunden.Liste', 1)", "run('Kunden.Liste')"}) {
    SCOPED_TRACE(text);
    frame.calls.clear();
    Evaluated r = RunMacro(text);
    EXPECT_EQ(r.error, 0) << r.message;
    ASSERT_EQ(frame.calls.size(), 1u);
    EXPECT_EQ(frame.calls[0].group, 230);
    EXPECT_EQ(frame.calls[0].id, 1);
    EXPECT_EQ(frame.calls[0].handle, 10000);  // no object named: the main frame
  }

  // A number result, and an engine error with the server's texts.
  frame.resultValue = 6;
  // The object's 6 comes back as an operand of the expression, so 6 + 1 gives 7.
  EXPECT_EQ(RunMacro("Mitteilung('Weiter?', 'Frage', 3) + 1").number, 7);
  EXPECT_EQ(frame.calls.back().id, 82);
  frame.resultValue = 0;
  // An answer of -3 becomes -1003 in the dispatcher, and the evaluator reports it as the positive
  // error 1003.
  frame.answer = -3;
  Evaluated r = RunMacro("NextRecord");
  EXPECT_EQ(r.error, 1003);
  EXPECT_EQ(r.message, "Prozedur konnte nicht ausgef\xFChrt werden");
  frame.answer = 0;
  frame.throwText = "boom";
  r = RunMacro("Piepsen(0)");
  EXPECT_EQ(r.error, 1001);
  EXPECT_EQ(r.message, "boom");

  server.Unregister();
  EXPECT_FALSE(zem::FindHostCommand(zem::ShortStr("Drucken")).found);
  EXPECT_NE(RunMacro("Drucken('x')").error, 0);
}

// A host that runs macro text through the engine's exports reaches the same
// commands.
TEST_F(AutomationTest, MacroTextThroughTheExports) {
  TestObject frame;
  Server().Register();
  uint8_t code[256] = {};
  ASSERT_EQ(ZemTokenize(0, code, "Drucken('x')"), 0);
  char dest[256] = "vorher";
  EXPECT_EQ(ZemExecMacro(0, dest, code, 255, 0), 0);
  ASSERT_EQ(frame.calls.size(), 1u);
  EXPECT_EQ(frame.calls[0].id, 1);
  EXPECT_STREQ(dest, "");
  frame.answer = -3;
  // The export returns the code with its minus sign, where the evaluator used by RunMacro gives
  // 1003.
  EXPECT_EQ(ZemExecMacro(0, dest, code, 255, 0), -1003);
}

// Members of the model reach the first slot's object through the engine too.
TEST_F(AutomationTest, ModelMembersThroughTheEngine) {
  TestObject frame;
  Server().Register();
  auto* model = new TScriptContext;
  auto* app = new TScriptClass("Anwendung", 1000, 0);
  // The position in Members is the id that Invoke receives: Anzahl is inserted first and so
  // arrives as 1. Inserting something before it would change the id expected below.
  app->Members.Insert(new TScriptClassProperty("Anzahl", "", kScriptTypeReal));
  app->Members.Insert(new TScriptClassMethod("Zeige", "", "", 0, kScriptTypeString));
  model->Classes.Insert(app);
  Server().SetScriptContext(model);

  frame.resultValue = 41;
  Evaluated r = RunMacro("anzahl + 1");
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_EQ(r.number, 42);
  ASSERT_FALSE(frame.calls.empty());
  EXPECT_EQ(frame.calls.back().group, 233);
  EXPECT_EQ(frame.calls.back().id, 1);
  EXPECT_NE(RunMacro("Fehlt + 1").error, 0);
  Server().Unregister();
}

// Dispatch ------------------------------------------------------------------------

TEST_F(AutomationTest, HandlesAndSlots) {
  // A handle is 10000 plus the slot number, and slots are filled from 0, so the first object
  // created is the main frame.
  auto* frame = new TestObject;
  auto* a = new TestObject;
  auto* b = new TestObject;
  EXPECT_EQ(frame->Handle, 10000);
  EXPECT_EQ(a->Handle, 10001);
  EXPECT_EQ(b->Handle, 10002);
  delete a;
  EXPECT_EQ(Server().GetObject(10001), nullptr);
  // The freed slot goes to the next object, and a macro that kept the old
  // handle reaches it.
  auto* c = new TestObject;
  EXPECT_EQ(c->Handle, 10001);
  Block block('R', 10001);
  EXPECT_EQ(AutomationExecCommand(230, 17, block.entries), 0);
  ASSERT_EQ(c->calls.size(), 1u);
  EXPECT_EQ(c->calls[0].id, 17);
  delete b;
  delete c;
  delete frame;
  // The count covers slots, not living objects: it stays 3 with all of them empty again.
  EXPECT_EQ(Server().SlotCount(), 3);
}

TEST_F(AutomationTest, DispatchResultsAndCodes) {
  auto* frame = new TestObject;
  auto* other = new TestObject;

  // No handle: the main frame, whose handle goes back into entry 1; a number
  // result is cleared first, a text result stays as it was.
  Block block;
  EXPECT_EQ(AutomationExecCommand(230, 5, block.entries), 0);
  EXPECT_EQ(block.handle, 10000);
  EXPECT_EQ(block.result, 0);
  ASSERT_EQ(frame->calls.size(), 1u);
  Block text('S');
  EXPECT_EQ(AutomationExecCommand(230, 92, text.entries), 0);
  EXPECT_STREQ(text.text, "vorher");

  struct Case {
    double handle;
    int16_t answer;
    int16_t expected;
  };
  // A negative answer is added to -1000, so -3 gives -1003; -32000 would give -33000 and is held
  // at -32768, the lowest 16-bit value. Handles just below the first slot, just past the last,
  // negative or far too large for an integer are all unknown objects, -1002.
  const Case cases[] = {
      {10001, 0, 0},      {10001, -3, -1003}, {10001, -5, -1005},
      {10001, -1, -1001}, {9999, 0, -1002},   {10002, 0, -1002},
      {-10001, 0, -1002}, {1e300, 0, -1002},  {10001, -32000, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    other->answer = c.answer;
    Block b('R', c.handle);
    EXPECT_EQ(AutomationExecCommand(230, 1, b.entries), c.expected);
  }
  EXPECT_EQ(AutomationExecCommand(230, 1, nullptr), -1002);

  delete other;
  delete frame;
}

TEST_F(AutomationTest, ExceptionsAndErrorTexts) {
  auto* frame = new TestObject;
  EXPECT_EQ(ErrText(-1001), "");  // nothing caught yet
  frame->throwText = "boom";
  Block b;
  EXPECT_EQ(AutomationExecCommand(230, 1, b.entries), -1001);
  EXPECT_EQ(ErrText(-1001), "boom");
  frame->throwText = nullptr;
  frame->throwOther = true;
  EXPECT_EQ(AutomationExecCommand(230, 1, b.entries), -1001);
  // An exception of another type does not pass on its own text "other"; a fixed text replaces it.
  EXPECT_EQ(ErrText(-1001), "Unknown exception in CVN service");

  EXPECT_EQ(ErrText(-1002), "Objekt unterst\xFCtzt diese Prozedur nicht");
  EXPECT_EQ(ErrText(-1003), "Prozedur konnte nicht ausgef\xFChrt werden");
  EXPECT_EQ(ErrText(-1000), "KeinFehler");
  EXPECT_EQ(ErrText(-1004), "Allgemeiner Fehler");
  EXPECT_EQ(ErrText(-1), "Allgemeiner Fehler");
  EXPECT_EQ(ErrText(20000), "Allgemeiner Fehler");
  // The length is a count of characters, with the terminator written after them: 6 gives "Objekt"
  // and uses 7 bytes. A length of 0 still writes the terminator.
  EXPECT_EQ(ErrText(-1002, 6), "Objekt");
  EXPECT_EQ(ErrText(-1002, 0), "");
  EXPECT_EQ(AutomationGetUserErrMsg(-1002, nullptr, 10), 0);
  delete frame;
}

TEST_F(AutomationTest, MemberCallsAlwaysGoToTheFirstSlot) {
  auto* frame = new TestObject;
  auto* other = new TestObject;
  using Proc = int16_t (*)(int16_t, int16_t, ZemArgEntry*);
  // The order matters: the index is added to 233 to get the group each procedure must pass on, so
  // the last one arrives as 235. The 7 given as first argument appears nowhere in the recorded
  // call.
  const Proc procs[] = {AutomationGetPropertyValue, AutomationReservedDispatch,
                        AutomationCallMethod};
  for (int i = 0; i < 3; ++i) {
    Block b('R', other->Handle);
    EXPECT_EQ(procs[i](7, int16_t(20 + i), b.entries), 0);
    ASSERT_EQ(frame->calls.size(), size_t(i + 1));
    EXPECT_EQ(frame->calls[i].group, 233 + i);
    EXPECT_EQ(frame->calls[i].id, 20 + i);
    // The block is handed on untouched, so the first object still sees which object was meant.
    EXPECT_EQ(frame->calls[i].handle, other->Handle);
  }
  EXPECT_TRUE(other->calls.empty());
  // Without an object in the first slot there is nobody to ask.
  delete frame;
  // The second slot is still occupied, yet the call is not passed on to it.
  Block b('R', other->Handle);
  EXPECT_EQ(AutomationCallMethod(0, 1, b.entries), -1002);
  delete other;
}

TEST_F(AutomationTest, ObjectTables) {
  auto* frame = new TestObject;
  auto* window = new TestObject;
  window->table = 7;
  // 0 is both the table of an object that names none and the answer for a handle without an
  // object, so callers cannot tell the two apart.
  EXPECT_EQ(AutomationGetObjectTable(10000), 0);
  EXPECT_EQ(AutomationGetObjectTable(int16_t(window->Handle)), 7);
  EXPECT_EQ(AutomationGetObjectTable(10002), 0);
  EXPECT_EQ(AutomationGetObjectTable(0), 0);
  delete window;
  delete frame;
}

// An object that destroys another registered object with itself.
class OwnerObject : public TestObject {
 public:
  // The owner registers in its base constructor, before the child is created, and so has the lower
  // slot. The child does not tell its owner when it dies: the server must reach the owner first
  // and then find the child's slot empty, or the child would be deleted twice.
  ~OwnerObject() override { delete child; }
  TestObject* child = new TestObject;
};

TEST_F(AutomationTest, ServerDestroysTheObjectsStillRegistered) {
  new TestObject;
  new OwnerObject;  // and its child
  EXPECT_EQ(Server().SlotCount(), 3);
  DeleteAutomationServer();
  EXPECT_EQ(GetAutomationServer(), nullptr);
  // Without a server the procedures answer as for an unknown object.
  Block b;
  EXPECT_EQ(AutomationExecCommand(230, 1, b.entries), -1002);
  EXPECT_EQ(AutomationFindMember(0, "x"), -3);
  EXPECT_EQ(ErrText(-1001), "");
  // Construction without a server must work too; the object then has no slot, and its handle is 0.
  TestObject loose;
  EXPECT_EQ(loose.Handle, 0);
}

// The type model ---------------------------------------------------------------

TScriptContext* MakeModel() {
  auto* model = new TScriptContext;
  auto* app = new TScriptClass("Anwendung", 1000, 0);
  // The type 1001 is the id of the class KUNDEN below, which in turn names 1000 as its base.
  app->Members.Insert(new TScriptClassProperty("KUNDEN", "Tabelle Kunden", 1001));
  app->Members.Insert(new TScriptClassMethod("\xC4NDERN", "\xC4ndert|Name|Wert", "SR", 1, 0));
  app->Members.Insert(new TScriptClassMethod(std::string(45, 'M').c_str(), "", "O", 0, 2));
  model->Classes.Insert(app);
  auto* table = new TScriptClass("KUNDEN", 1001, 1000);
  // An empty place still counts as a position, so Name is member 2.
  table->Members.Insert(nullptr);
  table->Members.Insert(new TScriptClassProperty("Name", "", kScriptTypeString));
  model->Classes.Insert(table);
  auto* report = new TScriptClass("Bericht", 2000, 0);
  report->Members.Insert(new TScriptClassProperty("Erster", "", 1));
  model->Classes.Insert(report);
  // Shares its id with the class before it, so its member can never be found by that id.
  auto* second = new TScriptClass("Bericht2", 2000, 0);
  second->Members.Insert(new TScriptClassProperty("Zweiter", "", 1));
  model->Classes.Insert(second);
  // Bases that run in a circle.
  model->Classes.Insert(new TScriptClass("A", 4000, 4001));
  model->Classes.Insert(new TScriptClass("B", 4001, 4000));
  model->Objects.Insert(new TScriptObject("Bereich", kScriptTypeRange));
  return model;
}

TEST_F(AutomationTest, MemberLookups) {
  EXPECT_EQ(AutomationFindMember(0, "KUNDEN"), -3);  // no model yet
  ZemMemberInfo info;
  EXPECT_EQ(AutomationGetMemberInfo(0, 1, &info), -5);

  Server().SetScriptContext(MakeModel());
  struct Case {
    int16_t cls;
    const char* name;
    int16_t expected;
  };
  // Class 0 is answered like class 1000. Case is ignored for umlauts as well: \xE4 matches the
  // stored \xC4. The lookup in 4000 must end although its bases form a circle.
  const Case cases[] = {
      {0, "KUNDEN", 1},    {1000, "KUNDEN", 1},   {0, "kunden", 1}, {0, "\xE4ndern", 2},
      {1001, "name", 2},   {1001, "Kunden", 1},    // found in the base class, at its position there
      {2000, "Erster", 1}, {2000, "Zweiter", -3},  // the first class of an id wins
      {1001, "Fehlt", -3}, {5000, "KUNDEN", -3},  {4000, "x", -3},  {0, nullptr, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(AutomationFindMember(c.cls, c.name), c.expected);
  }

  // The class's own array only: position 1 of the table class is empty.
  EXPECT_EQ(AutomationGetMemberInfo(1001, 1, &info), -3);
  ASSERT_EQ(AutomationGetMemberInfo(1001, 2, &info), 0);
  EXPECT_STREQ(info.name, "Name");
  // Kind is 1 for a property and 0 for a method.
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(int(info.resultType), kScriptTypeString);
  EXPECT_STREQ(info.paramText, "S");
  ASSERT_EQ(AutomationGetMemberInfo(0, 3, &info), 0);
  EXPECT_EQ(std::string(info.name), std::string(40, 'M'));
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(int(info.resultType), 2);
  EXPECT_STREQ(info.paramText, "S");
  EXPECT_EQ(AutomationGetMemberInfo(1000, 4, &info), -3);
  // Positions start at 1. Both 0 and 65535 are refused like a position past the end, with -3,
  // while -5 means that the class or the whole model is absent.
  EXPECT_EQ(AutomationGetMemberInfo(1000, 0, &info), -3);
  EXPECT_EQ(AutomationGetMemberInfo(1000, 65535, &info), -3);
  EXPECT_EQ(AutomationGetMemberInfo(5000, 1, &info), -5);
  EXPECT_EQ(AutomationGetMemberInfo(1000, 1, nullptr), -3);

  // A new model replaces the old one; null leaves none.
  Server().SetScriptContext(new TScriptContext);
  EXPECT_EQ(AutomationFindMember(0, "KUNDEN"), -3);
  Server().SetScriptContext(nullptr);
  EXPECT_EQ(AutomationGetMemberInfo(0, 1, &info), -5);
}

TEST(ScriptModel, MembersKeepTheirTypesAndHelpLines) {
  // Each letter sets one parameter type in order, and each bar in the help becomes a line break.
  TScriptClassMethod method("Mitteilung", "Zeigt|Text|Titel|Schalter", "SSRO", 1, kScriptTypeReal);
  EXPECT_EQ(method.Kind, 0);
  EXPECT_EQ(method.ParamCount, 4);
  EXPECT_EQ(method.ParamTypes[0], kScriptTypeString);
  EXPECT_EQ(method.ParamTypes[2], kScriptTypeReal);
  EXPECT_EQ(method.ParamTypes[3], kScriptTypeObject);
  EXPECT_EQ(method.RequiredCount, 1);
  EXPECT_STREQ(method.Help, "Zeigt\r\nText\r\nTitel\r\nSchalter");
  TScriptClassMethod many("Viele", nullptr, std::string(35, 'R').c_str(), 0, 0);
  // Letters beyond the maximum are dropped without an error, and a null help text stays null.
  EXPECT_EQ(many.ParamCount, kScriptMaxParameters);
  EXPECT_EQ(many.Help, nullptr);
  TScriptClass unnamed("", 1000, 0);
  EXPECT_EQ(unnamed.Name, nullptr);
}

TEST(ScriptModelDeathTest, UnknownParameterLetterIsAnAssertion) {
  // The statement runs in a child process, so the abort does not end the test run. The pattern is
  // looked for in what the child prints to stderr, where the assertion names its source file.
  EXPECT_DEATH(TScriptClassMethod("X", "", "RX", 0, 0), "scriptcx");
}

}  // namespace
}  // namespace cvn
