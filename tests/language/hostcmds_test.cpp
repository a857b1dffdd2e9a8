/*
 * Exercises the table of commands that a host adds to the interpreter, and the procedures through
 * which those commands are run. Commands enter either as a text such as "Y:R( I I)5" or as
 * fixed-size records, and are then looked up by name or by number. Both the table and the dispatch
 * procedures live in the engine context, which the fixture resets before each test. The later
 * tests call the procedures straight from that context, first with the engine's defaults and then
 * with small host functions put in their place.
 */
#include "engine/language/hostcmds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/print_shortstr.h"
#include "engine/context.h"
#include "zemcore.h"

namespace zem {
namespace {

class HostCommandsTest : public ::testing::Test {
 protected:
  // Commands and installed procedures sit in the shared context; without the reset, a name
  // registered by one test could be refused as a duplicate in the next.
  void SetUp() override { ResetEngineContext(); }
};

// Builds a record as a host would fill it. The struct is zeroed first and at most size - 1
// characters are copied, so both text fields stay terminated even when the source is too long.
ZemCommandSpec Spec(int16_t id, const char* name, const char* params, int16_t required,
                    char result) {
  ZemCommandSpec s;
  std::memset(&s, 0, sizeof s);
  s.id = id;
  std::strncpy(s.name, name, sizeof s.name - 1);
  std::strncpy(s.paramTypes, params, sizeof s.paramTypes - 1);
  s.requiredCount = required;
  s.resultType = result;
  return s;
}

TEST_F(HostCommandsTest, RegistrationTexts) {
  // A null signature means that the name must not be found afterwards. The results tell the
  // failures apart: 1 for a missing colon, 2 for nothing behind it, 3 for a parameter list that is
  // never closed.
  struct Case {
    const char* text;
    int16_t result;
    const char* name;
    const char* signature;
    uint8_t number;
  };
  const Case cases[] = {
      {"X:R", 0, "X", "R", 7},                    // no parameters, default number
      {"Y:R( I I)5", 0, "Y", "R I I", 5},         // the number behind ')' wins
      {"V: ( S R)", 0, "V", "  S R", 7},          // no result
      {"U:S( S)300", 0, "U", "S S", 300 & 0xFF},  // numbers keep 8 bits
      {"T:R( I)abc", 0, "T", "R I", 0},           // an unreadable number is 0
      {"Z:R( I", 3, "Z", nullptr, 0},
      {"NoColon", 1, "NoColon", nullptr, 0},
      {"W:", 2, "W", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Group 230, default number 7, value 1. The signature kept is the character behind the colon
    // followed by what stands between the parentheses, so "Y:R( I I)5" gives "R" + " I I", and a
    // blank result gives the leading space in "  S R".
    EXPECT_EQ(RegisterHostCommandSpec(ShortStr(c.text), 230, 7, 1), c.result);
    FoundHostCommand f = FindHostCommand(ShortStr(c.name));
    ASSERT_EQ(f.found, c.signature != nullptr);
    if (!f.found) continue;
    EXPECT_EQ(f.signature, c.signature);
    EXPECT_EQ(f.number, c.number);
    EXPECT_EQ(f.value, 1);
    EXPECT_EQ(f.group, 230);
  }
}

TEST_F(HostCommandsTest, DuplicateNamesInAnyLetterCaseKeepTheFirst) {
  // "Öffnen" and "öFFNEN": the German compare ignores case, umlauts included.
  EXPECT_EQ(RegisterHostCommandSpec(ShortStr("\xD6"
                                             "ffnen:R( S)"),
                                    230, 1, 1),
            0);
  // The refused entry answers -1 and leaves no trace: the look-up below still yields number 1, and
  // number 2 has no name.
  EXPECT_EQ(RegisterHostCommandSpec(ShortStr("\xF6"
                                             "FFNEN:S"),
                                    230, 2, 0),
            -1);
  FoundHostCommand f =
      FindHostCommand(ShortStr("\xF6"
                               "ffnen"));
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.signature, "R S");
  EXPECT_EQ(f.number, 1);
  // The name comes back in the letter case it was registered with, not the one used for the
  // search.
  EXPECT_EQ(HostCommandName(1),
            "\xD6"
            "ffnen");
  EXPECT_EQ(HostCommandName(2), "");
}

TEST_F(HostCommandsTest, RegisterEnglishAndGermanNamesFromRecords) {
  // Two records may share id 10, which gives one command an English and a German name. It is the
  // name that must be unique, not the number.
  std::vector<ZemCommandSpec> records = {
      Spec(10, "OpenForm", "SR", 1, 'R'),
      Spec(10,
           "Formular\xF6"
           "ffnen",
           "SR", 1, 'R'),
      Spec(11, "Run", "SR", 2, ' '),
      Spec(12, "Beep", "", 0, ' '),
      Spec(13, "openform", "S", 1, 'S'),  // refused: OpenForm exists
  };
  // The answer is the group number, not a count, and the refused fifth record does not change it.
  EXPECT_EQ(ZemRegisterCommands(int16_t(records.size()), records.data()), 230);

  // The text form puts a space before each parameter letter. A blank result letter stays as the
  // space behind the colon, and without parameters the parentheses are dropped.
  EXPECT_EQ(CommandSpecText(records[2]), "Run: ( S R)");
  EXPECT_EQ(CommandSpecText(records[3]), "Beep: ");

  for (const char* name : {"OpenForm", "OPENFORM",
                           "formular\xD6"
                           "FFNEN"}) {
    SCOPED_TRACE(name);
    FoundHostCommand f = FindHostCommand(ShortStr(name));
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.signature, "R S R");
    EXPECT_EQ(f.number, 10);
    EXPECT_EQ(f.value, 1);
  }
  FoundHostCommand run = FindHostCommand(ShortStr("run"));
  ASSERT_TRUE(run.found);
  EXPECT_EQ(run.signature, "  S R");
  EXPECT_EQ(run.value, 2);
  EXPECT_EQ(FindHostCommand(ShortStr("Beep")).signature, " ");
  // The beginning of a registered name is not a match.
  EXPECT_FALSE(FindHostCommand(ShortStr("Open")).found);

  // Both names carry number 10: the look-up by number finds one of them.
  ShortStr name10 = HostCommandName(10);
  EXPECT_TRUE(name10 == "OpenForm" || name10 ==
                                          "Formular\xF6"
                                          "ffnen")
      << name10.view();
  // The look-up cuts its argument to 8 bits too: 11 + 256 = 267 has the low byte 11.
  EXPECT_EQ(HostCommandName(11 + 256), "Run");
  EXPECT_EQ(HostCommandName(99), "");
}

TEST_F(HostCommandsTest, RecordLayoutAsTheHostWritesIt) {
  // Byte positions in the record: id at 0, name at 2 (41 bytes), parameter letters at 43 (21
  // bytes), required count at 64, result letter at 66. Changing a field's size or letting the
  // compiler pad the struct breaks this agreement with the host.
  uint8_t bytes[67] = {};
  bytes[0] = 0x2A;  // id 298: low byte 42
  bytes[1] = 0x01;
  std::memcpy(bytes + 2, "Drucken", 7);
  std::memcpy(bytes + 43, "SI", 2);
  bytes[64] = 1;
  bytes[66] = 'I';
  ZemCommandSpec spec;
  std::memcpy(&spec, bytes, sizeof spec);
  EXPECT_EQ(CommandSpecText(spec), "Drucken:I( S I)");
  EXPECT_EQ(ZemRegisterCommands(1, &spec), 230);
  FoundHostCommand f = FindHostCommand(ShortStr("DRUCKEN"));
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.number, 42);
  EXPECT_EQ(f.value, 1);

  // Texts that fill their fields without a terminator end at the field's end.
  std::memset(bytes + 2, 'N', 41);
  std::memset(bytes + 43, 'S', 21);
  std::memcpy(&spec, bytes, sizeof spec);
  ShortStr text = CommandSpecText(spec);
  EXPECT_EQ(text.view().substr(0, 42), std::string(41, 'N') + ":");
  // 41 name letters, ":" and "I", "(", 21 letters with a space each, ")": 87 characters in all.
  EXPECT_EQ(text.len(), 41 + 2 + 1 + 21 * 2 + 1);
}

// A block carries 18 parameters: a record with more letters, or with a letter
// the interpreter cannot push, is never registered; the answer stays 230.
TEST_F(HostCommandsTest, RecordsABlockCannotCarryAreLeftOut) {
  // Eighteen and Nineteen lie on either side of the limit. In "RSX" a single bad letter is enough
  // to refuse the record, and "r" shows that the letters are case-sensitive.
  std::vector<ZemCommandSpec> records = {
      Spec(1, "Eighteen", std::string(18, 'R').c_str(), 0, 'R'),
      Spec(2, "Nineteen", std::string(19, 'R').c_str(), 0, 'R'),
      Spec(3, "Twenty", std::string(20, 'S').c_str(), 0, 'R'),
      Spec(4, "Letters", "RSX", 1, 'R'),
      Spec(5, "Lower", "r", 1, 'R'),
      Spec(6, "AllKinds", "IROS", 4, 'S'),
  };
  EXPECT_EQ(ZemRegisterCommands(int16_t(records.size()), records.data()), 230);
  EXPECT_TRUE(FindHostCommand(ShortStr("Eighteen")).found);
  EXPECT_TRUE(FindHostCommand(ShortStr("AllKinds")).found);
  for (const char* refused : {"Nineteen", "Twenty", "Letters", "Lower"})
    EXPECT_FALSE(FindHostCommand(ShortStr(refused)).found) << refused;
  EXPECT_EQ(HostCommandName(2), "");
}

TEST_F(HostCommandsTest, CountZeroAndClearing) {
  // With a count of 0 the null record pointer has to be accepted.
  EXPECT_EQ(ZemRegisterCommands(0, nullptr), 230);
  EXPECT_TRUE(Ctx().hostCommands.commands.empty());

  ZemCommandSpec spec = Spec(3, "Eins", "", 0, 'R');
  ZemRegisterCommands(1, &spec);
  // InitCommands empties the table as ExitCommands does, so the same record can be registered
  // again without being taken for a duplicate.
  InitCommands();
  EXPECT_FALSE(FindHostCommand(ShortStr("Eins")).found);
  ZemRegisterCommands(1, &spec);
  EXPECT_TRUE(FindHostCommand(ShortStr("Eins")).found);
  ExitCommands();
  EXPECT_FALSE(FindHostCommand(ShortStr("Eins")).found);
  EXPECT_EQ(HostCommandName(3), "");
}

// An argument block over plain buffers: result, object id, no parameters.
struct Block {
  // The preset text and number show whether a procedure wrote to the result. The entries point
  // into the Block itself, so a copied Block would still refer to the buffers of the first one.
  ZemArgEntry entries[ZEM_ARG_BLOCK_ENTRIES] = {};
  char text[256] = "unchanged";
  double number = 7.5;
  double object = 0;
  // Entry 0 takes the result and entry 1 the object id. Every result type except 'S' points at the
  // double, which is also how the 'I' case can be seen to stay untouched.
  Block(char resultType) {
    entries[0] = {' ', resultType, resultType == 'S' ? static_cast<void*>(text) : &number};
    entries[1] = {' ', 'R', &object};
  }
};

TEST_F(HostCommandsTest, DefaultProceduresAnswerMinus1001) {
  RegisterHostCommandSpec(ShortStr("Zahl:R"), 230, 1, 0);
  RegisterHostCommandSpec(ShortStr("Text:S( S)"), 230, 2, 0);
  RegisterHostCommandSpec(ShortStr("Ganz:I"), 230, 3, 0);
  auto& s = Ctx().hostCommands;

  Block r('R');
  EXPECT_EQ(s.execCommand(230, 1, r.entries), -1001);
  EXPECT_EQ(r.number, 0.0);
  Block t('S');
  EXPECT_EQ(s.execCommand(230, 2, t.entries), -1001);
  EXPECT_STREQ(t.text, "");
  Block i('I');
  EXPECT_EQ(s.execCommand(230, 3, i.entries), -1001);
  EXPECT_EQ(i.number, 7.5);  // untouched
  // Number 77 is not registered, so the result keeps its 7.5 although the block itself says 'R'.
  Block unknown('R');
  EXPECT_EQ(s.execCommand(230, 77, unknown.entries), -1001);
  EXPECT_EQ(unknown.number, 7.5);

  ZemMemberInfo info;
  EXPECT_EQ(s.findMember(0, "Caption"), -1001);
  EXPECT_EQ(s.getMemberInfo(0, 1, &info), -1001);
  for (ZemMemberProc p : {s.getPropertyValue, s.reserved, s.callMethod})
    EXPECT_EQ(p(1000, 1, r.entries), -1001);
}

// Answers with the sum of both numbers, so the test can tell that they arrived: 230 + 4 gives
// 234.0.
int16_t HostExec(int16_t group, int16_t command, ZemArgEntry* args) {
  double v = group + command;
  std::memcpy(args[0].value, &v, sizeof v);
  return 0;
}
int16_t HostFind(int16_t, const char*) {
  return 5;
}
// The negated sum shows which ids were passed and cannot be mistaken for the default -1001 here.
int16_t HostMember(int16_t object, int16_t member, ZemArgEntry*) {
  return int16_t(-(object + member));
}

TEST_F(HostCommandsTest, HostInstallsItsProcedures) {
  // A reference, not a copy: procedures installed further down must show up through it.
  auto& s = Ctx().hostCommands;
  ZemSetExecProc(HostExec);
  Block r('R');
  EXPECT_EQ(s.execCommand(230, 4, r.entries), 0);
  EXPECT_EQ(r.number, 234.0);

  EXPECT_EQ(ZemInstallDispatch(HostFind, nullptr, HostMember, nullptr, HostMember), 0);
  EXPECT_EQ(s.findMember(0, "x"), 5);
  EXPECT_EQ(s.getPropertyValue(1, 2, r.entries), -3);
  EXPECT_EQ(s.callMethod(3, 4, r.entries), -7);
  // A null procedure is the default, never a call through null.
  ZemMemberInfo info;
  EXPECT_EQ(s.getMemberInfo(0, 1, &info), -1001);
  EXPECT_EQ(s.reserved(1, 1, r.entries), -1001);
  ZemSetExecProc(nullptr);
  EXPECT_EQ(s.execCommand(230, 4, r.entries), -1001);
}

}  // namespace
}  // namespace zem
